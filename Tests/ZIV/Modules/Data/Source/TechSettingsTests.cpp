// The tech settings of the tunnel: the framework's defaults merged with the carrier's set, the
// token replacement, and the readers of single keys (the tunnel MTU among them), over a fixture
// framework bundle under a temporary root and a carrier bundle that answers what a test sets.
#include "ZIV/Modules/Data/Includes/TechSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr const char* kFramework = "/System/Library/PrivateFrameworks/Halvessa.framework";

std::string plistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// A dictionary of `body` (its keys and values), with mutable containers.
TsSharedRef<TsDictionaryRef> dict(const std::string& body) {
  const std::string text = plistText(body);
  return TsSharedRef<TsDictionaryRef>::adopt(static_cast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListMutableContainers, nullptr, nullptr)));
}

class TechSettingsCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;
    bindCarrierSettings(&fCarrier);
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
  }
  // The framework bundle, with "Support/default_tech.plist" of `defaults` unless null.
  void framework(const char* defaults) {
    const std::string folder = fRoot(kFramework);
    std::filesystem::create_directories(folder + "/Support");
    std::ofstream(folder + "/Info.plist") << plistText("<key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string>");
    if (defaults) std::ofstream(folder + "/Support/default_tech.plist") << defaults;
  }
  void carrier(const char* body) { fCarrier.set("TechSettings", body ? TsRetain(dict(body).get()) : nullptr); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeCarrierSettings fCarrier;
  bool fWasPhone = false;
};

TEST_F(TechSettingsCoreTest, DeepMergeAddsMergesByKeyAndIndexAndRefusesTypeClashes) {
  struct Case {
    const char* name;
    const char* target;
    const char* source;  // null: none
    bool merged;
    const char* result;  // the target afterwards, when merged
    const char* line;    // logged when refused
  };
  const Case cases[] = {
      {"a new key", "<key>a</key><integer>1</integer>", "<key>b</key><string>x</string>", true,
       "<key>a</key><integer>1</integer><key>b</key><string>x</string>", nullptr},
      {"nested dictionaries", "<key>d</key><dict><key>x</key><integer>1</integer><key>y</key><integer>2</integer></dict>",
       "<key>d</key><dict><key>y</key><integer>3</integer><key>z</key><dict><key>q</key><true/></dict></dict>", true,
       "<key>d</key><dict><key>x</key><integer>1</integer><key>y</key><integer>3</integer><key>z</key><dict><key>q</key>"
       "<true/></dict></dict>",
       nullptr},
      {"a shorter array replaces the first elements", "<key>l</key><array><integer>1</integer><integer>2</integer>"
       "<integer>3</integer></array>",
       "<key>l</key><array><integer>9</integer></array>", true,
       "<key>l</key><array><integer>9</integer><integer>2</integer><integer>3</integer></array>", nullptr},
      {"a longer array appends", "<key>l</key><array><integer>1</integer></array>",
       "<key>l</key><array><integer>7</integer><integer>8</integer></array>", true,
       "<key>l</key><array><integer>7</integer><integer>8</integer></array>", nullptr},
      {"dictionaries inside arrays merge", "<key>l</key><array><dict><key>a</key><integer>1</integer></dict></array>",
       "<key>l</key><array><dict><key>b</key><integer>2</integer></dict></array>", true,
       "<key>l</key><array><dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer></dict></array>", nullptr},
      {"a type clash at a key", "<key>IKE</key><dict/>", "<key>IKE</key><string>x</string>", false, nullptr,
       "deepMerge Faled, cannot merge string -> dictionary for key IKE"},
      {"a type clash at an index", "<key>l</key><array><integer>1</integer></array>",
       "<key>l</key><array><string>a</string></array>", false, nullptr,
       "deepMerge Faled, cannot merge string -> number at index 0"},
      {"a nested clash fails the whole merge", "<key>d</key><dict><key>e</key><array/></dict>",
       "<key>d</key><dict><key>e</key><true/></dict>", false, nullptr,
       "deepMerge Faled, cannot merge boolean -> array for key e"},
      {"no source", "<key>a</key><integer>1</integer>", nullptr, true, "<key>a</key><integer>1</integer>", nullptr},
  };
  for (const Case& c : cases) {
    auto target = dict(c.target);
    auto source = c.source ? dict(c.source) : TsSharedRef<TsDictionaryRef>();
    fLog->clear();
    EXPECT_EQ(deepMerge(target.get(), source.get()), c.merged) << c.name;
    if (c.result) {
      EXPECT_TRUE(TsEqual(target.get(), dict(c.result).get())) << c.name << ": " << TsDescription(target.get());
    }
    if (c.line) {
      EXPECT_EQ(fLog->count(c.line), 1u) << c.name;
    }
  }
  EXPECT_FALSE(deepMerge(nullptr, dict("<key>a</key><true/>").get()));
  EXPECT_EQ(fLog->count("deepMerge Faled, cannot merge when source is NULL"), 1u);
}

TEST_F(TechSettingsCoreTest, TheMergedSetIsTheDefaultsUnderTheCarriersSet) {
  framework(plistText("<key>IKE</key><dict><key>RemoteAddress</key><string>epdg.example</string>"
                      "<key>MOBIKESupported</key><false/></dict><key>IPSecMTU</key><integer>1300</integer>")
                .c_str());
  auto merged = TsSharedRef<TsDictionaryRef>::adopt(copyTechSettings());
  ASSERT_TRUE(merged) << "without carrier settings: the defaults";
  EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(merged.get(), "IPSecMTU"),
                      TsDictionaryGetValueForKey(dict("<key>x</key><integer>1300</integer>").get(), "x")));
  carrier("<key>IKE</key><dict><key>MOBIKESupported</key><true/></dict>");
  merged = TsSharedRef<TsDictionaryRef>::adopt(copyTechSettings());
  ASSERT_TRUE(merged);
  EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(merged.get(), "IKE"),
                      dict("<key>RemoteAddress</key><string>epdg.example</string><key>MOBIKESupported</key><true/>").get()));
  carrier("<key>IKE</key><string>not a dictionary</string>");
  EXPECT_EQ(copyTechSettings(), nullptr);
  EXPECT_EQ(fLog->count("Merge Tech Plist failed"), 1u);
}

TEST_F(TechSettingsCoreTest, EachMissingOrBrokenDefaultIsLoggedAndGivesNone) {
  EXPECT_EQ(copyDefaultTechPlist("default_tech"), nullptr);
  EXPECT_EQ(fLog->count("Unable to locate the bundle"), 1u);
  framework(nullptr);
  EXPECT_EQ(copyDefaultTechPlist("default_tech"), nullptr);
  EXPECT_EQ(fLog->count("Unable to create default tech plist file URL"), 1u);
  framework("this is no property list");
  EXPECT_EQ(copyDefaultTechPlist("default_tech"), nullptr);
  EXPECT_EQ(fLog->count("Failed to create kTsPropertyListErrorDomain PropertyList: 3840: "), 1u);
  EXPECT_EQ(copyTechSettings(), nullptr);
  // Larger than any tech settings: not read at all.
  std::filesystem::resize_file(fRoot(std::string(kFramework) + "/Support/default_tech.plist"), 8u << 20);
  EXPECT_EQ(copyDefaultTechPlist("default_tech"), nullptr);
  EXPECT_EQ(fLog->count("Failed to reading default tech plist file"), 1u);
}

TEST(ReplaceSubstitutionToken, OnlyTheFirstOccurrenceAndOnlyWithAValue) {
  std::string text = "$imsi@$imsi.example";
  EXPECT_TRUE(replaceSubstitutionToken(text, "$imsi", [] { return std::optional<std::string>("001011234567890"); }));
  EXPECT_EQ(text, "001011234567890@$imsi.example");
  EXPECT_FALSE(replaceSubstitutionToken(text, "$mnc", [] { return std::optional<std::string>("010"); }));
  EXPECT_FALSE(replaceSubstitutionToken(text, "$imsi", nullptr));
  EXPECT_FALSE(replaceSubstitutionToken(text, "$imsi", [] { return std::optional<std::string>(); }));
  EXPECT_EQ(text, "001011234567890@$imsi.example");
  EXPECT_FALSE(replaceSubstitutionToken(text, "$IMSI", [] { return std::optional<std::string>("x"); }))
      << "tokens are case-sensitive";
}

TEST_F(TechSettingsCoreTest, TheTunnelMTUFitsTheUnderlayUnlessTheCarrierGivesOne) {
  struct Case {
    const char* settings;  // null: none
    uint32_t underlay;
    uint32_t mtu;
  };
  const Case cases[] = {
      {nullptr, 1500, 1392},
      {nullptr, 1280, 1172},
      {nullptr, 0, 1392},  // unknown underlay: 1500
      {"<key>IPSecMTU</key><integer>1400</integer>", 1500, 1400},
      {"<key>IPSecMTU</key><integer>1400</integer>", 1280, 1400},
      {"<key>IPSecMTU</key><integer>0</integer>", 1500, 1392},
      {"<key>IPSecMTU</key><string>1400</string>", 1500, 1392},
  };
  for (const Case& c : cases) {
    carrier(c.settings);
    EXPECT_EQ(TechSettings::getIPSecMTU(c.underlay), c.mtu) << (c.settings ? c.settings : "none") << " " << c.underlay;
  }
  EXPECT_EQ(fLog->count("got IPSecMTU value as 1400.\n"), 2u);
}

TEST_F(TechSettingsCoreTest, ReadersAnswerTheirKeyOrTheirDefault) {
  carrier(nullptr);
  EXPECT_TRUE(TechSettings::isWifiCallingAllowedInRoaming());
  EXPECT_FALSE(TechSettings::disconnectPreviousPathWhenHandover());
  EXPECT_FALSE(TechSettings::wifiCallingControlsAllIWLanServices());
  EXPECT_EQ(TechSettings::getIRatPolicies(false), "");
  carrier("<key>WifiCallingAllowedInRoaming</key><false/><key>DisconnectPreviousPathWhenHandover</key><true/>"
          "<key>WiFiCallingControlsAlliWLanServices</key><true/><key>SupportOverCell</key><true/>"
          "<key>iRatPolicies</key><dict><key>PreferredTechnology</key><string>Wifi</string>"
          "<key>PreferredTechnologyRoaming</key><string>Cellular</string></dict>");
  EXPECT_FALSE(TechSettings::isWifiCallingAllowedInRoaming());
  EXPECT_TRUE(TechSettings::disconnectPreviousPathWhenHandover());
  EXPECT_TRUE(TechSettings::wifiCallingControlsAllIWLanServices());
  EXPECT_TRUE(TechSettings::isSupportOverCell());
  EXPECT_EQ(TechSettings::getIRatPolicies(false), "Wifi");
  EXPECT_EQ(TechSettings::getIRatPolicies(true), "Cellular");
  for (const char* line : {"got SupportOverCell value as true.\n", "got WifiCallingAllowedInRoaming value as false.\n",
                           "got DisconnectPreviousPathWhenHandover value as true.\n",
                           "got WiFiCallingControlsAlliWLanServices value as true.\n"}) {
    EXPECT_EQ(fLog->count(line), 1u) << line;
  }
  for (const auto& line : fLog->lines()) {
    if (line.text.rfind("got ", 0) == 0) {
      EXPECT_EQ(line.name, "data");
    }
  }
}

TEST_F(TechSettingsCoreTest, InCallHandoverFollowsThePreferenceThenTheCarrier) {
  carrier(nullptr);
  EXPECT_TRUE(TechSettings::isInCallHandoverAllowed()) << "no carrier settings";
  carrier("<key>Other</key><true/>");
  EXPECT_TRUE(TechSettings::isInCallHandoverAllowed());
  EXPECT_EQ(fLog->count("SupportCallHandover is not found in TechSettings"), 1u);
  carrier("<key>SupportCallHandover</key><true/>");
  ASSERT_TRUE(setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("WiFiCallingInCallHandover"), kTsBooleanFalse));
  EXPECT_FALSE(TechSettings::isInCallHandoverAllowed());
  EXPECT_EQ(fLog->count("SupportCallHandover override is present = in call handover allowed = false"), 1u);
  ASSERT_TRUE(setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("WiFiCallingInCallHandover"), nullptr));
  EXPECT_TRUE(TechSettings::isInCallHandoverAllowed());
}

TEST(AllowHandOverFromDataModeList, TheListNamesTheModeWithoutItsK) {
  EXPECT_TRUE(TechSettings::allowHandOverFromDataModeList(nullptr, kLTE));
  EXPECT_TRUE(TechSettings::allowHandOverFromDataModeList(dict("<key>Other</key><true/>").get(), kLTE));
  auto settings = dict("<key>AllowHandOverFromDataModeList</key><array><string>LTE</string></array>");
  EXPECT_TRUE(TechSettings::allowHandOverFromDataModeList(settings.get(), kLTE));
  EXPECT_FALSE(TechSettings::allowHandOverFromDataModeList(settings.get(), kLTEiTech));
}

}  // namespace
