// Carrier notification strings: the parse of each edge of the format (type, stored entries, and
// for texts that are no known notification whether they read as a URL), the data-plan value forms
// with dates in GMT when the carrier names no zone, the unchanged text given back byte for byte,
// and the text rebuilt after a tracked change.
#include "ZIV/Modules/SMS/Source/NetworkNotification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// The entries as "key=value" (strings as they are, numbers in decimal, booleans true/false,
// dates as seconds since 1970).
std::map<std::string, std::string> entries(const NetworkNotification& n) {
  std::map<std::string, std::string> out;
  TsDictionaryApply(n.parsedNotification(), [&](TsStringRef key, TsTypeRef value) {
    std::string text;
    const TsTypeID type = TsGetTypeID(value);
    if (type == kTsTypeIDString) {
      text = std::string(TsStringGetView(static_cast<TsStringRef>(value)));
    } else if (type == TsBooleanGetTypeID()) {
      text = TsBooleanGetValue(static_cast<TsBooleanRef>(value)) ? "true" : "false";
    } else if (type == TsDateGetTypeID()) {
      text = std::to_string(static_cast<int64_t>(TsDateGetAbsoluteTime(static_cast<TsDateRef>(value)) +
                                                 kTsAbsoluteTimeIntervalSince1970));
    } else if (type == kTsTypeIDNumber) {
      int64_t v = 0;
      TsNumberGetInt64(static_cast<TsNumberRef>(value), &v);
      text = std::to_string(v);
    }
    out[std::string(TsStringGetView(key))] = text;
  });
  return out;
}

class NetworkNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override { NetworkNotification::resetDateZoneForTesting(); }
  void TearDown() override { NetworkNotification::resetDateZoneForTesting(); }
  wdtest::TempRoot fRoot;
};

TEST_F(NetworkNotificationTest, TheEdgesOfTheFormat) {
  struct Case {
    const char* text;
    NetworkNotification::Type type;
    std::map<std::string, std::string> stored;  // empty: no dictionary
    bool url;
  };
  // 2015-01-31 23:59:00 GMT
  const std::string end = "1422748740";
  const Case cases[] = {
      {"STATE?state=Active;server=host;port=143", NetworkNotification::kVoicemail,
       {{"notification", "STATE"}, {"state", "Active"}, {"server", "host"}, {"port", "143"}}, false},
      {"STATE?state=Active;;port=143", NetworkNotification::kVoicemail,
       {{"notification", "STATE"}, {"state", "Active"}, {"port", "143"}}, false},
      {"STATE?state", NetworkNotification::kVoicemail, {}, true},
      {"STATE?state=", NetworkNotification::kVoicemail, {}, true},
      {"STATE?=x", NetworkNotification::kVoicemail, {}, true},
      {"STATE?bogus=1", NetworkNotification::kVoicemail, {{"notification", "STATE"}}, false},
      {"STATE", NetworkNotification::kVoicemail, {{"notification", "STATE"}}, false},
      {"DATA-USAGE?used=12;autorenew=YES;end=01:31:2015:23:59:00", NetworkNotification::kDataPlan,
       {{"notification", "DATA-USAGE"}, {"used", "12"}, {"autorenew", "true"}, {"end", end}}, false},
      {"DATA-USAGE?autorenew=y;intl=No;used=-3;delay=9223372036854775808;end=1:31:2015:23:59:00",
       NetworkNotification::kDataPlan,
       {{"notification", "DATA-USAGE"}, {"intl", "false"}, {"used", "-3"}}, false},
      {"REG-RESP?n=%2B1555;s=sig;v=3", NetworkNotification::kRegistration,
       {{"notification", "REG-RESP"}, {"n", "%2B1555"}, {"s", "sig"}, {"v", "3"}}, false},
      {"FOO?x=1", NetworkNotification::kVoicemail, {}, true},
      {"imap://user@host:143/INBOX", NetworkNotification::kVoicemail, {}, true},
      {"FOO?x=a b", NetworkNotification::kInvalid, {}, false},
      {"FOO?x=%G1", NetworkNotification::kInvalid, {}, false},
      {"1http://x", NetworkNotification::kInvalid, {}, false},
      {"", NetworkNotification::kInvalid, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NetworkNotification n{std::string_view(c.text)};
    EXPECT_EQ(n.getType(), c.type);
    EXPECT_EQ(n.hasUrl(), c.url);
    if (c.stored.empty()) {
      EXPECT_EQ(n.parsedNotification(), nullptr);
      EXPECT_FALSE(n.name().has_value());
    } else {
      EXPECT_EQ(entries(n), c.stored);
    }
    // Unchanged, the text comes back byte for byte.
    EXPECT_EQ(n.notificationString(), c.text);
  }
}

TEST_F(NetworkNotificationTest, DatesAreReadInTheCarriersZoneFixedAtTheFirstConversion) {
  // The carrier's zone; no mobile helper runs, so no user preference is found.
  fs::create_directories(fRoot("/bundles"));
  wdtest::writeFile(fRoot("/bundles/carrier.plist"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>CellularDataPlanSettings</key><dict><key>CellularDataPlanNotificationTimeZone</key>"
                    "<string>America/New_York</string></dict></dict></plist>\n");
  auto settings = CarrierSettings::instance();
  settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
  settings->executeSync([] {});
  // 2015-01-31 23:59:00 in New York is five hours after the same time in GMT.
  EXPECT_EQ(NetworkNotification::parseDate("01:31:2015:23:59:00"), 1422748740 + 5 * 3600);
  // The zone stays what the first conversion found.
  wdtest::writeFile(fRoot("/bundles/carrier.plist"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
  settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
  settings->executeSync([] {});
  EXPECT_EQ(NetworkNotification::parseDate("01:31:2015:23:59:00"), 1422748740 + 5 * 3600);
  NetworkNotification::resetDateZoneForTesting();
  EXPECT_EQ(NetworkNotification::parseDate("01:31:2015:23:59:00"), 1422748740);
  for (const char* bad : {"1:31:2015:23:59:00", "13:01:2015:00:00:00", "01:31:2015:23:59", "01:31:2015:23:59:00:00",
                          "01-31-2015-23-59-00", "ab:31:2015:23:59:00"}) {
    EXPECT_FALSE(NetworkNotification::parseDate(bad).has_value()) << bad;
  }
}

TEST_F(NetworkNotificationTest, ATrackedChangeRebuildsTheText) {
  NetworkNotification n{std::string_view("STATE?state=Active;server=host")};
  EXPECT_TRUE(n.setValueForKey("1700000000", "_timestamp", NetworkNotification::kTrackChanges));
  // The entries' order is the dictionary's: the rebuilt text parses back to the same entries.
  const std::string rebuilt = n.notificationString();
  EXPECT_EQ(rebuilt.rfind("STATE?", 0), 0u) << rebuilt;
  EXPECT_EQ(rebuilt.size(), std::string("STATE?state=Active;server=host;_timestamp=1700000000").size());
  NetworkNotification again{std::string_view(rebuilt)};
  EXPECT_EQ(entries(again), (std::map<std::string, std::string>{
                                {"notification", "STATE"}, {"state", "Active"}, {"server", "host"},
                                {"_timestamp", "1700000000"}}));
  EXPECT_FALSE(n.setValueForKey("", "state", NetworkNotification::kTrackChanges));

  NetworkNotification plan{std::string_view("DATA-USAGE?used=12")};
  EXPECT_FALSE(plan.setValueForKey("maybe", "autorenew", NetworkNotification::kTrackChanges));
  EXPECT_EQ(plan.notificationString(), "DATA-USAGE?used=12");
  NetworkNotification url{std::string_view("FOO?x=1")};
  EXPECT_FALSE(url.setValueForKey("1", "_timestamp", NetworkNotification::kTrackChanges));
}

}  // namespace
