// The cellular data plan look-ups against the mobile helper program (a child process serving the
// mobile user's preferences under a temporary platform root) and a carrier file loaded into the
// carrier settings; and the network-cause mapping the not-subscribed test uses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/CarrierSettings/CellularDataPlanSettings.h"
#include "Source/NetworkCauseMapping.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsTypeSharedRef;

constexpr const char* kNoSettings = "Warning: Cellular Data Plan Settings not found or not a dictionary";
constexpr const char* kHelperError = "Error reading cellular data plan preferences";

class CellularDataPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    for (const char* folder : {"/var/mobile/Library/Preferences", "/bundles", "/tmp"}) fs::create_directories(fRoot(folder));
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
    fMobile = WdMobileHelperCreate();
    ASSERT_TRUE(fMobile);
  }

  // The carrier file: `body` is the inside of its top-level dictionary.
  void carrier(const std::string& body) {
    wdtest::writeFile(fRoot("/bundles/carrier.plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
                          "</dict></plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
    settings->executeSync([] {});
  }
  // The mobile user's data-plan preference (none removes it).
  void preference(const char* key, TsPropertyListRef value) {
    ASSERT_TRUE(WdHelperSucceeded(
        WdMobileHelperSetPreference(fMobile.get(), TSSTR("com.vorlane.cellulardataplan"), TsStringGetConstant(key), value)));
  }
  void timeZonePreference(TsPropertyListRef value) { preference("CellularDataPlanNotificationTimeZone", value); }
  void errorPreference(TsPropertyListRef value) { preference("CellularDataPlanNotSubscribedError", value); }

  std::string zoneName() {
    hvu::ts::TsTimeZoneSharedRef zone = copyCellularDataPlanNotificationTimeZone();
    return zone ? std::string(TsStringGetView(TsTimeZoneGetName(zone))) : "none";
  }
  size_t count(const std::string& line) { return fLogs.count("cs", line); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  WdHelperRef fMobile;
};

std::string settingsWithZone(const std::string& zoneValue) {
  return "<key>CellularDataPlanSettings</key><dict><key>CellularDataPlanNotificationTimeZone</key>" + zoneValue +
         "</dict>";
}

TEST_F(CellularDataPlan, TheNotificationTimeZoneComesFromThePreferenceElseTheCarrier) {
  auto five = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(5));
  struct Case {
    const char* name;
    std::string carrierFile;
    TsPropertyListRef preferred;  // none: absent
    const char* zone;
    bool noSettingsLine;
  } cases[] = {
      {"the preference wins", settingsWithZone("<string>Europe/Berlin</string>"), TSSTR("America/New_York"),
       "America/New_York", false},
      {"a preference that is a number gives none, not the carrier's", settingsWithZone("<string>Europe/Berlin</string>"),
       five.get(), "none", false},
      {"a preference naming no zone gives none", settingsWithZone("<string>Europe/Berlin</string>"), TSSTR("Nowhere"),
       "none", false},
      {"no preference: the carrier's", settingsWithZone("<string>Europe/Berlin</string>"), nullptr, "Europe/Berlin",
       false},
      {"an unknown name", settingsWithZone("<string>Mars/Olympus_Mons</string>"), nullptr, "none", false},
      {"an ambiguous abbreviation", settingsWithZone("<string>CST</string>"), nullptr, "none", false},
      {"an abbreviation of the table", settingsWithZone("<string>EST</string>"), nullptr, "America/New_York", false},
      {"a carrier value that is no string", settingsWithZone("<integer>3</integer>"), nullptr, "none", false},
      {"settings without a zone", "<key>CellularDataPlanSettings</key><dict/>", nullptr, "none", false},
      // Without the settings dictionary the helper is not asked.
      {"no settings", "", TSSTR("America/New_York"), "none", true},
      {"settings that are no dictionary", "<key>CellularDataPlanSettings</key><string>EST</string>",
       TSSTR("America/New_York"), "none", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    carrier(c.carrierFile);
    timeZonePreference(c.preferred);
    const size_t warnings = count(kNoSettings);
    EXPECT_EQ(zoneName(), c.zone);
    EXPECT_EQ(count(kNoSettings), warnings + (c.noSettingsLine ? 1 : 0));
  }
  EXPECT_EQ(count(kHelperError), 0u);
}

TEST_F(CellularDataPlan, AHelperErrorCountsAsNoPreference) {
  carrier(settingsWithZone("<string>Europe/Berlin</string>") +
          "<key>CellularDataPlanNotSubscribedErrors</key><array><integer>33</integer></array>");
  timeZonePreference(TSSTR("America/New_York"));
  errorPreference(TSSTR("unused"));
  // The helper refuses a preferences folder that is a link.
  fs::rename(fRoot("/var/mobile/Library/Preferences"), fRoot("/var/mobile/Library/Elsewhere"));
  fs::create_directory_symlink(fRoot("/var/mobile/Library/Elsewhere"), fRoot("/var/mobile/Library/Preferences"));
  EXPECT_EQ(zoneName(), "Europe/Berlin");
  EXPECT_EQ(count(kHelperError), 1u);
  EXPECT_TRUE(isCellularDataPlanNotSubscribedError(33, 0));
  EXPECT_EQ(count(kHelperError), 2u);
  EXPECT_EQ(count("Found array of not-subscribed errors in com.vorlane.carrier bundle"), 1u);

  // A helper that has gone fails the same way.
  fHelper->stop(SIGTERM);
  EXPECT_EQ(zoneName(), "Europe/Berlin");
  EXPECT_EQ(count(kHelperError), 3u);
}

TEST_F(CellularDataPlan, NotSubscribedErrorsFollowThePreferenceElseTheCarrierListElse61) {
  auto number = [](int32_t n) { return TsTypeSharedRef::adopt(TsNumberCreateInt32(n)); };
  const std::string settings = "<key>CellularDataPlanSettings</key><dict/>";
  auto list = [](const std::string& items) {
    return "<key>CellularDataPlanNotSubscribedErrors</key><array>" + items + "</array>";
  };
  struct Case {
    const char* name;
    std::string carrierFile;
    TsTypeSharedRef preferred;
    int32_t code;
    int32_t family;
    bool expected;
    bool matchLine;  // "Found matching ..." (a configured code matched)
  } cases[] = {
      {"no settings, 61", "", number(33), 61, 0, true, false},
      {"no settings, 33 (the preference is not asked)", "", number(33), 33, 0, false, false},
      {"settings without a list, 61", settings, {}, 61, 0, true, false},
      {"settings without a list, 33", settings, {}, 33, 0, false, false},
      {"the carrier list [33], 61", settings + list("<integer>33</integer>"), {}, 61, 0, false, false},
      {"the carrier list [33], 33", settings + list("<integer>33</integer>"), {}, 33, 0, true, true},
      {"the preference 33 over the list [61], 33", settings + list("<integer>61</integer>"), number(33), 33, 0, true,
       true},
      {"the preference 33 over the list [61], 61", settings + list("<integer>61</integer>"), number(33), 61, 0, false,
       false},
      {"a preference that is no number leaves the list", settings + list("<integer>61</integer>"),
       TsTypeSharedRef(TSSTR("33")), 61, 0, true, true},
      {"the list [133] in family 1, 61", settings + list("<integer>133</integer>"), {}, 61, 1, true, true},
      {"the list [133] in family 1, 133", settings + list("<integer>133</integer>"), {}, 133, 1, false, false},
      {"the list [133] in family 0, 61", settings + list("<integer>133</integer>"), {}, 61, 0, false, false},
      {"elements that are no whole numbers", settings + list("<string>61</string><real>61.5</real>"), {}, 61, 0,
       false, false},
      {"a list that is no array", settings + "<key>CellularDataPlanNotSubscribedErrors</key><integer>33</integer>",
       {}, 61, 0, true, false},
      {"the unknown error is never a match", settings + list("<integer>1</integer>"), number(1), 1, 0, false, false},
      {"the unknown error in family 1", settings, {}, 1, 1, false, false},
  };
  const std::string unknownLine =
      "Got a kUnknownError activation error, always consider kUnknownError as not matching not-subscriber error";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    carrier(c.carrierFile);
    errorPreference(c.preferred);
    const std::string matchLine =
        "Found matching not-subscriber error code during activate failure: " + std::to_string(c.code);
    const size_t matches = count(matchLine);
    const size_t unknown = count(unknownLine);
    EXPECT_EQ(isCellularDataPlanNotSubscribedError(c.code, c.family), c.expected);
    EXPECT_EQ(count(matchLine), matches + (c.matchLine ? 1 : 0));
    EXPECT_EQ(count(unknownLine), unknown + (c.code == 1 ? 1 : 0));
  }
  EXPECT_EQ(count("Found not-subscribed error in com.vorlane.cellulardataplan bundle"), 2u);
}

TEST(NetworkCauseMapping, Family2CausesMapToTheirErrorsAndEveryOtherPairToUnknown) {
  struct Case {
    int32_t family;
    int32_t cause;
    int32_t error;
  } cases[] = {
      {2, 10, 33},   {2, 11, 34},   {2, 12, 35},  {2, 13, 36},  {2, 15, 36},  {2, 16, 40},  {2, 23, 37},
      {2, 29, 63},   {2, 149, 63},  {2, 30, 23},  {2, 103, 53}, {2, 106, 54}, {2, 107, 55}, {2, 111, 56},
      {2, 112, 57},  {2, 113, 58},  {2, 127, 59}, {2, 132, 60}, {2, 133, 61}, {2, 134, 62}, {2, 148, 65},
      {2, 150, 64},  {2, 1279, 39}, {2, 14, 1},   {2, 0, 1},    {2, -10, 1},  {3, 10, 1},   {3, 133, 1},
      {3, 12345, 1}, {1, 133, 1},   {0, 10, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapNetworkCauseToError(c.family, c.cause), c.error) << c.family << ", " << c.cause;
  }
}

}  // namespace
