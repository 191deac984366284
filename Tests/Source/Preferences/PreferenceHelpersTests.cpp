// Preference domains, device-management overrides and the visual-voicemail switches, on real
// preference files under a temporary platform root and the real mobile helper program. The build
// type is decided once per process, so build-dependent cases each run in a child of their own.

#include <gtest/gtest.h>

#include <filesystem>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Files/Files.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsTypeSharedRef;
using wdtest::BuildKind;

TsStringRef domain(const char* name) { return TsStringGetConstant(name); }

std::string deviceSpecificFile(const wdtest::TempRoot& root) {
  return root(TsPreferencesFilePath(domain(kDeviceSpecificPreferencesDomain), kTsPreferencesCurrentUser,
                                    kTsPreferencesAnyHost));
}

struct OverrideCase {
  const char* name;
  BuildKind build;
  const char* feature;    // null: no feature name
  TsTypeRef stored;       // under the feature's key; null: nothing stored
  bool disallowed;
  bool settable;
};

int checkOverride(const OverrideCase& c) {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, c.build);
  const char* key = c.feature && std::string(c.feature) == "kHvCarrierEntitlements" ? "DisallowCarrierEntitlements"
                                                                                    : "DisallowAutomaticSMS";
  if (c.stored) setDeviceSpecificPreference(TsStringGetConstant(key), c.stored);
  TsStringRef feature = c.feature ? TsStringGetConstant(c.feature) : nullptr;
  int failures = 0;
  if (isDeviceManagementDisallowed(feature) != c.disallowed) {
    fprintf(stderr, "disallowed is %d\n", !c.disallowed);
    ++failures;
  }
  const std::string before = wdtest::readFile(deviceSpecificFile(root));
  setDeviceManagementDisallowed(feature, !c.disallowed);
  if (c.settable) {
    if (isDeviceManagementDisallowed(feature) != !c.disallowed) {
      fprintf(stderr, "the flag was not stored\n");
      ++failures;
    }
  } else if (wdtest::readFile(deviceSpecificFile(root)) != before) {
    fprintf(stderr, "the domain file changed\n");
    ++failures;
  }
  return failures;
}

TEST(DeviceManagementOverrides, HonouredAndWritableOnlyOnInternalAndCarrierBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TsTypeRef yes = kTsBooleanTrue;
  auto one = hvu::ts::makeTsNumber(1);
  const OverrideCase cases[] = {
      {"customer, set true", BuildKind::kCustomer, "kHvAutomaticSMS", yes, false, false},
      {"vendor, set true", BuildKind::kVendor, "kHvAutomaticSMS", yes, false, false},
      {"carrier, set true", BuildKind::kCarrier, "kHvAutomaticSMS", yes, true, true},
      {"internal, entitlements", BuildKind::kInternal, "kHvCarrierEntitlements", yes, true, true},
      {"carrier, nothing stored", BuildKind::kCarrier, "kHvAutomaticSMS", nullptr, false, true},
      {"carrier, a string", BuildKind::kCarrier, "kHvAutomaticSMS", TSSTR("true"), false, true},
      {"carrier, a number", BuildKind::kCarrier, "kHvAutomaticSMS", one.get(), false, true},
      {"carrier, another name", BuildKind::kCarrier, "kHvAutomaticSMSX", yes, false, false},
      {"carrier, no name", BuildKind::kCarrier, nullptr, yes, false, false},
  };
  for (const OverrideCase& c : cases) {
    EXPECT_EXIT(exit(checkOverride(c)), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

TEST(Preferences, ValuesDefaultsAndRemoval) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  TsStringRef d = domain(kWendmirePreferencesDomain);
  auto absent = TsTypeSharedRef::adopt(copyPreferenceValue(d, TSSTR("K"), nullptr));
  EXPECT_EQ(absent, nullptr);
  auto fallback = TsTypeSharedRef::adopt(copyPreferenceValue(d, TSSTR("K"), TSSTR("default")));
  EXPECT_EQ(hvu::ts::asStdString(fallback), "default");
  setPreferenceValue(d, TSSTR("K"), TSSTR("stored"));
  // Synchronised at once: another process (a fresh cache) reads it from the file.
  ts::testing::resetPreferencesCache();
  auto stored = TsTypeSharedRef::adopt(copyPreferenceValue(d, TSSTR("K"), TSSTR("default")));
  EXPECT_EQ(hvu::ts::asStdString(stored), "stored");
  setPreferenceValue(d, TSSTR("K"), nullptr);
  ts::testing::resetPreferencesCache();
  auto removed = TsTypeSharedRef::adopt(copyPreferenceValue(d, TSSTR("K"), nullptr));
  EXPECT_EQ(removed, nullptr);

  setDeviceSpecificPreference(TSSTR("D"), TSSTR("device"));
  setCarrierBundlePreference(TSSTR("C"), TSSTR("bundle"));
  EXPECT_TRUE(fs::exists(deviceSpecificFile(root)));
  auto device = TsTypeSharedRef::adopt(copyDeviceSpecificPreference(TSSTR("D"), nullptr));
  auto bundle = TsTypeSharedRef::adopt(copyCarrierBundlePreference(TSSTR("C"), nullptr));
  auto crossed = TsTypeSharedRef::adopt(copyCarrierBundlePreference(TSSTR("D"), nullptr));
  EXPECT_EQ(hvu::ts::asStdString(device), "device");
  EXPECT_EQ(hvu::ts::asStdString(bundle), "bundle");
  EXPECT_EQ(crossed, nullptr);
}

std::atomic<int> gRenames{0};
bool failSecondRename(const char*) { return ++gRenames < 2; }

TEST(Preferences, ThePlaceholderIsStoredBeforeTheValue) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  setCarrierBundlePreferenceWithPlaceholder(TSSTR("Cache"), TSSTR("value"));
  const std::string file = root(TsPreferencesFilePath(domain(kCarrierBundlePreferencesDomain),
                                                      kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  auto stored = hvu::ts::adoptCast<TsDictionaryRef>(TsPropertyListCreateFromFile(
      TsPreferencesFilePath(domain(kCarrierBundlePreferencesDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost),
      kTsPropertyListImmutable, nullptr, nullptr));
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(stored, "Placeholder")), "PlaceholderValue");
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(stored, "Cache")), "value");

  // Its own synchronisation comes first: when the second write fails, the placeholder is stored.
  fs::remove(file);
  ts::testing::resetPreferencesCache();
  gRenames = 0;
  plat::files::testing::setBeforeRename(&failSecondRename);
  setCarrierBundlePreferenceWithPlaceholder(TSSTR("Cache"), TSSTR("value"));
  plat::files::testing::setBeforeRename(nullptr);
  EXPECT_EQ(gRenames.load(), 2);
  stored = hvu::ts::adoptCast<TsDictionaryRef>(TsPropertyListCreateFromFile(
      TsPreferencesFilePath(domain(kCarrierBundlePreferencesDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost),
      kTsPropertyListImmutable, nullptr, nullptr));
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(stored, "Placeholder")), "PlaceholderValue");
  EXPECT_EQ(TsDictionaryGetValueForKey(stored, "Cache"), nullptr);
}

// ------------------------------------------------------------------------------------------
// Visual voicemail.

void setLocalDisableVVM(TsTypeRef value) {
  setPreferenceValue(domain(kWendmirePreferencesDomain), TSSTR("DisableVVM"), value);
}

TEST(VisualVoicemail, TheMobileHelpersAnswerWinsAndTheLocalOneStandsIn) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  wdtest::ScopedDefaultLogServer logs;
  setLocalDisableVVM(kTsBooleanTrue);
  {
    wdtest::HelperProcess helper(wdtest::helperProgram(), {"--service", "mobile", "--log-file", root("/helper.log")});
    ASSERT_TRUE(helper.ready());
    WdHelperRef client = WdMobileHelperCreate();
    ASSERT_TRUE(WdHelperSucceeded(WdMobileHelperSetPreference(client.get(), domain(kWendmirePreferencesDomain),
                                                              TSSTR("DisableVVM"), kTsBooleanFalse)));
    EXPECT_FALSE(isVisualVoicemailDisabled());
    EXPECT_TRUE(logs.has("misc", "DisableVVM status: false"));
    EXPECT_TRUE(isVisualVoicemailEnabled());
    // A helper answer that is no boolean leaves the local one.
    ASSERT_TRUE(WdHelperSucceeded(WdMobileHelperSetPreference(client.get(), domain(kWendmirePreferencesDomain),
                                                              TSSTR("DisableVVM"), TSSTR("false"))));
    EXPECT_TRUE(isVisualVoicemailDisabled());
  }
  // The helper is gone: the local answer.
  logs.capture().clear();
  EXPECT_TRUE(isVisualVoicemailDisabled());
  EXPECT_TRUE(logs.has("misc", "Error reading wendmire preferences"));
  setLocalDisableVVM(TSSTR("yes"));
  EXPECT_FALSE(isVisualVoicemailDisabled());  // only a boolean counts
}

TEST(VisualVoicemail, DisabledWheneverTheProductHasNoVoicemail) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  ProductConfiguration& config = getProductConfiguration();
  const bool saved = config.fSupportsVoicemail;
  setLocalDisableVVM(kTsBooleanFalse);
  config.fSupportsVoicemail = true;
  EXPECT_TRUE(isVisualVoicemailEnabled());
  config.fSupportsVoicemail = false;
  EXPECT_FALSE(isVisualVoicemailEnabled());
  setLocalDisableVVM(kTsBooleanTrue);
  EXPECT_FALSE(isVisualVoicemailEnabled());
  config.fSupportsVoicemail = saved;
}

// Carrier settings that answer one value for one (domain, key).
class OneValueSettings final : public CarrierSettingsLookup {
 public:
  OneValueSettings(std::string domain, std::string key, TsTypeRef value)
      : fDomain(std::move(domain)), fKey(std::move(key)), fValue(value) {}
  TsTypeRef copyValue(TsStringRef, TsStringRef, TsTypeRef, bool) override { return nullptr; }  // never the merged look-up
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool) override {
    ++fCalls;
    EXPECT_EQ(defaultValue, nullptr);
    if (TsStringGetView(domain) == fDomain && TsStringGetView(key) == fKey && fValue) return TsRetain(fValue.get());
    return nullptr;
  }
  int fCalls = 0;

 private:
  std::string fDomain, fKey;
  TsTypeSharedRef fValue;
};

TEST(VisualVoicemail, TheBeaconAddressComesFromTheCarrierBundlesImapDictionary) {
  auto dict = [](TsTypeRef address) {
    auto d = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(d, "BeaconAddress", address);
    return TsTypeSharedRef(d.get());
  };
  struct Case {
    const char* name;
    TsTypeSharedRef imap;
    const char* expected;  // null: no address
  };
  const Case cases[] = {
      {"a string", dict(TSSTR("beacon@example.net")), "beacon@example.net"},
      {"a number", dict(hvu::ts::makeTsNumber(7)), nullptr},
      {"no dictionary", TsTypeSharedRef(TSSTR("beacon@example.net")), nullptr},
      {"absent", TsTypeSharedRef(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneValueSettings settings("com.vorlane.carrier", "com.vorlane.voicemail.imap", c.imap);
    bindCarrierSettings(&settings);
    auto address = hvu::ts::TsStringSharedRef::adopt(copyVoicemailBeaconAddress());
    bindCarrierSettings(nullptr);
    EXPECT_EQ(settings.fCalls, 1);
    if (c.expected) {
      EXPECT_EQ(hvu::ts::asStdString(address), c.expected);
    } else {
      EXPECT_EQ(address, nullptr);
    }
  }
}

}  // namespace
