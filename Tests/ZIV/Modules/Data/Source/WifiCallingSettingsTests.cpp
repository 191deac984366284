// The Wi-Fi calling settings that the IMS helpers and the Wi-Fi data path share: whether the user
// lets the calling application use cellular data, the carrier's Wi-Fi service mask and the
// P-CSCF override.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

using hvu::ts::TsTypeSharedRef;

TEST(WifiCallingSettings, TheCallingApplicationsCellularDataSwitch) {
  struct Case {
    const char* name;
    bool phoneClass;
    rest::blacklisted_apps apps;
    bool expected;
  };
  const Case cases[] = {
      {"only the application, data off", false, {{"com.vorlane.vistacall", false}}, false},
      {"mixed case", false, {{"Com.Vorlane.VISTACALL", false}}, false},
      {"data on", false, {{"com.vorlane.vistacall", true}}, true},
      {"another application", false, {{"com.vorlane.other", false}}, true},
      {"empty list", false, {}, true},
      {"allowed, then forbidden", false, {{"com.vorlane.vistacall", true}, {"COM.vorlane.vistacall", false}}, false},
      {"a prefix only", false, {{"com.vorlane.vistacall2", false}}, true},
      {"phone class", true, {{"com.vorlane.vistacall", false}}, true},
  };
  for (const Case& c : cases) {
    getProductConfiguration().configureForDevice(c.phoneClass ? 39 : kDeviceKindWearable, "", "");
    EXPECT_EQ(isIWLanOverCellularAllowedForApps(c.apps), c.expected) << c.name;
  }
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
}

// The relay's tech settings on the wearable.
class RelayedTechSettings final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  TsDictionaryRef copyTechSettings() override { return static_cast<TsDictionaryRef>(TsRetain(fSettings.get())); }
  hvu::ts::TsDictionarySharedRef fSettings;
};

TEST(WifiCallingSettings, TheServiceMaskIsTheCarriersNumberElseTheDefault) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  auto relay = std::make_shared<RelayedTechSettings>();
  PhoneServicesInterface::bind(relay);
  struct Case {
    const char* name;
    TsTypeSharedRef value;  // under "5wiServiceMask"; null: absent
    bool withSettings;
    uint32_t expected;
  };
  const Case cases[] = {
      {"no tech settings", {}, false, 3},
      {"absent", {}, true, 3},
      {"a string", TsTypeSharedRef(TSSTR("1")), true, 3},
      {"a number", TsTypeSharedRef::adopt(TsNumberCreateInt32(1)), true, 1},
  };
  for (const Case& c : cases) {
    relay->fSettings = {};
    if (c.withSettings) {
      TsMutableDictionaryRef d = TsDictionaryCreateMutable();
      if (c.value) TsDictionarySetValueForKey(d, "5wiServiceMask", c.value.get());
      relay->fSettings = hvu::ts::TsDictionarySharedRef::adopt(d);
    }
    EXPECT_EQ(getWiServiceMaskFromCarrier(3), c.expected) << c.name;
  }
  PhoneServicesInterface::bind(nullptr);
}

// The carrier's "Sipvale" "pcscf", when set.
class PcscfConfig final : public ImsConfigLookup {
 public:
  TsTypeRef copyValue(TsStringRef section, TsStringRef key, TsTypeRef defaultValue, bool) override {
    if (fPcscf.empty() || TsStringGetView(section) != "Sipvale" || TsStringGetView(key) != "pcscf") {
      return TsRetain(defaultValue);
    }
    return TsStringCreateWithStdString(fPcscf);
  }
  std::string fPcscf;
};

TEST(WifiCallingSettings, ThePcscfOverrideOfInternalBuildsComesFirst) {
  struct Case {
    wdtest::BuildKind build;
    const char* pref;
    const char* carrier;
    const char* expected;
    bool foundLine;
  };
  const Case cases[] = {
      {wdtest::BuildKind::kInternal, "10.1.1.1", "10.2.2.2", "10.1.1.1", true},
      {wdtest::BuildKind::kCarrier, "10.1.1.1", "", "10.1.1.1", true},
      {wdtest::BuildKind::kInternal, "", "10.2.2.2", "10.2.2.2", false},
      {wdtest::BuildKind::kCustomer, "10.1.1.1", "10.2.2.2", "10.2.2.2", false},
      {wdtest::BuildKind::kCustomer, "", "", "", false},
  };
  PcscfConfig config;
  bindImsConfigLookup(&config);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(wdtest::buildKindName(c.build)) + " pref '" + c.pref + "' carrier '" + c.carrier + "'");
    wdtest::TempRoot root;
    wdtest::ScopedDefaultLogServer logs;
    wdtest::setBuildKind(root, c.build);
    build_type::testing::reset();
    std::filesystem::create_directories(root("/var/wireless/Library/Preferences"));
    if (*c.pref) {
      TsPreferencesSetAppValue(TSSTR("pcscf"), TsStringGetConstant(c.pref), TsStringGetConstant(kTelephonyPreferencesDomain));
      ASSERT_TRUE(TsPreferencesAppSynchronize(TsStringGetConstant(kTelephonyPreferencesDomain)));
    }
    config.fPcscf = c.carrier;
    EXPECT_EQ(copyPcscfFromPrefs(), c.expected);
    EXPECT_EQ(logs.capture().count(std::string("Found proxy in the prefs. Value = ") + c.pref), c.foundLine ? 1u : 0u);
    ts::testing::resetPreferencesCache();
  }
  bindImsConfigLookup(nullptr);
  build_type::testing::reset();
}

}  // namespace
