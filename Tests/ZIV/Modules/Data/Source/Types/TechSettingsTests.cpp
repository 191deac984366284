// The two Wi-Fi calling switches the connection types read from the carrier's tech settings.
#include <gtest/gtest.h>

#include <string>

#include "Tests/ZIV/Modules/Data/Source/Types/TypesFixture.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

using namespace wdtest::types;

using TechSettingsTest = TypesTest;

// Without the key (or without any settings) over-cell is off and in-call handover allowed.
TEST_F(TechSettingsTest, BothSwitchesReadTheirKeyAndAnswerTheirDefaultWhenAbsent) {
  struct Case {
    const char* name;
    const char* body;  // null: no TechSettings at all
    bool overCell;
    bool handover;
  } cases[] = {
      {"no settings", nullptr, false, true},
      {"keys absent", "<key>Other</key><true/>", false, true},
      {"both true", "<key>SupportOverCell</key><true/><key>SupportCallHandover</key><true/>", true, true},
      {"both false", "<key>SupportOverCell</key><false/><key>SupportCallHandover</key><false/>", false, false},
      {"not booleans", "<key>SupportOverCell</key><string>yes</string><key>SupportCallHandover</key><integer>1</integer>",
       false, true},
      {"only over cell", "<key>SupportOverCell</key><true/>", true, true},
      {"handover refused", "<key>SupportCallHandover</key><false/>", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    techSettings(c.body);
    EXPECT_EQ(TechSettings::isSupportOverCell(), c.overCell);
    EXPECT_EQ(TechSettings::isInCallHandoverAllowed(), c.handover);
  }
  EXPECT_EQ(fLog->count("In Call Handover is blocked"), 0u);
}

TEST_F(TechSettingsTest, ABlockedInCallHandoverWinsOverTheCarrier) {
  techSettings("<key>SupportCallHandover</key><true/>");
  radio().fService.fInCallHandoverBlocked = true;
  EXPECT_FALSE(TechSettings::isInCallHandoverAllowed());
  EXPECT_EQ(lines("data"), std::vector<std::string>{"In Call Handover is blocked"});
  radio().fService.fInCallHandoverBlocked = false;
  EXPECT_TRUE(TechSettings::isInCallHandoverAllowed());
  EXPECT_EQ(fLog->count("In Call Handover is blocked"), 1u);
}

TEST(CanonicalEAPMethod, AnyCaseGivesTheOneSpellingAndOtherNamesNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"eap-sim", "EAP-SIM"}, {"EAP-AKA", "EAP-AKA"}, {"Eap-MsChapV2", "EAP-MSCHAPv2"}, {"eap-gtc", "EAP-GTC"},
      {"EAP-tls", "EAP-TLS"}, {"ANY", "Any"},         {"none", "None"},                {"EAP-FOO", nullptr},
      {"", nullptr},          {"EAP-AKA'", nullptr},  {"EAP-AK", nullptr},
  };
  for (const auto& [name, expected] : cases) {
    const char* got = canonicalEAPMethod(name);
    if (expected) {
      ASSERT_TRUE(got) << name;
      EXPECT_STREQ(got, expected) << name;
    } else {
      EXPECT_EQ(got, nullptr) << name;
    }
  }
}

}  // namespace
