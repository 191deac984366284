// The dialled-number classification over the process's emergency-number store, with carrier
// bundle files under the test's root and, where the SIM is asked, a scripted subscriber interface.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"

namespace {

class SimInTray final : public SubscriberInterface {
 public:
  explicit SimInTray(int32_t cardType) : fCardType(cardType) {}
  int32_t getSimTrayStatus() override { return 3; }
  int32_t getSimCardType(int32_t) override { return fCardType; }

 private:
  int32_t fCardType;
};

class NumberClassification : public calltest::ControllerFixture {};

TEST_F(NumberClassification, ClassifiesDialledStrings) {
  const std::string forty(40, '5');
  struct Row {
    std::string text;
    bool emergencyOnly = false;
    std::optional<int32_t> simCardType;  // a SIM in the tray of this card type
    std::string sarText;
    bool noSimSlot = false;
    std::string carrier;  // plist entries of "com.vorlane.carrier"
    PhoneNumberType type = PhoneNumberType::Normal;
    std::string digits;
    std::string postDial;
    int32_t clir = ZIVPhoneNumber::kClirNotGiven;
    bool whitelisted = false;
    std::vector<std::string> lines;
  };
  // Each row names only what differs from an ordinary number; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  const std::vector<Row> rows = {
      {.text = "", .type = PhoneNumberType::Error},
      {.text = forty, .digits = forty},
      {.text = forty + "5", .type = PhoneNumberType::Error, .digits = forty + "5", .lines = {"Phone number's length invalid"}},
      {.text = forty + ",1234567890", .digits = forty, .postDial = ",1234567890"},
      {.text = "*31#", .digits = "*31#"},
      {.text = "*31#123", .digits = "123", .clir = 1, .lines = {"User dialed with CLIR suppressed"}},
      {.text = "#31#5551234", .digits = "5551234", .clir = 2, .lines = {"User dialed with CLIR invoked"}},
      {.text = "911",
       .type = PhoneNumberType::Emergency,
       .digits = "911",
       .lines = {"We found that our number [911] IS emergency: with cat: [0]", "It is an emergency number"}},
      {.text = "5551234", .digits = "5551234", .lines = {"Our number [5551234] is NOT an emergency number"}},
      {.text = "*#06#",
       .type = PhoneNumberType::MMI,
       .digits = "*#06#",
       .lines = {"SIM card can be present, processing to show IMEI", "MMI validity result: MMIValidity::kValid",
                 "It is an MMI or USSD number"}},
      {.text = "*#06#",
       .emergencyOnly = true,
       .type = PhoneNumberType::Error,
       .digits = "*#06#",
       .lines = {"It is an MMI or USSD number, but we are in emergency only mode, cannot dial"}},
      {.text = "*#06#",
       .noSimSlot = true,
       .digits = "*#06#",
       .lines = {"SIM card can not be present, not handling MMI to show IMEI"}},
      {.text = "*#07#",
       .emergencyOnly = true,
       .sarText = "1.18 W/kg(1g)",
       .type = PhoneNumberType::MMI,
       .digits = "*#07#",
       .lines = {"Regulatory MMI, SAR value present, handling it", "It is an regulatory MMI or USSD number",
                 "MMI validity result: MMIValidity::kValidRegulatory"}},
      {.text = "*#07#",
       .digits = "*#07#",
       .lines = {"No SIM card present, not handling MMI or USSD", "MMI validity result: MMIValidity::kNotValid"}},
      {.text = "**04*1234*5678*5678#",
       .simCardType = 2,
       .type = PhoneNumberType::MMI,
       .digits = "**04*1234*5678*5678#",
       .lines = {"SIM card Related MMIs"}},
      {.text = "**04*1234*5678*5678#",
       .simCardType = 3,
       .digits = "**04*1234*5678*5678#",
       .lines = {"GW SIM card is not of type SIM or USIM, not handling MMI"}},
      {.text = "*21#", .simCardType = 1, .digits = "*21#", .lines = {"MMI validity result: MMIValidity::kNotValid"}},
      {.text = "*##", .digits = "*##", .lines = {"Failed to find the service code start"}},
      {.text = "*#12", .digits = "*#12", .lines = {"Not an MMI as it does start with * or # or end with #"}},
      {.text = "*22899",
       .carrier = "<key>OTANumber</key><string>*228</string>",
       .type = PhoneNumberType::OTASP,
       .digits = "*22899",
       .lines = {"It is an OTASP number"}},
      {.text = "1*228", .carrier = "<key>OTANumber</key><string>*228</string>", .digits = "1*228"},
      {.text = "##80461#", .type = PhoneNumberType::OMADM_Clear, .digits = "##80461#"},
      {.text = "5551234",
       .emergencyOnly = true,
       .carrier = "<key>e_only_enabled</key><false/>",
       .digits = "5551234",
       .whitelisted = true,
       .lines = {"e_only_enabled present. Asking to opt-in to blind dialing while in lock screen/ECBM. Letting call "
                 "though as Normal voice call"}},
      {.text = "5551234",
       .emergencyOnly = true,
       .carrier = "<key>e_only_whitelist</key><array><string>5551234</string></array>",
       .digits = "5551234",
       .whitelisted = true,
       .lines = {"Phone number is whitelisted. Going to dial it as a normal call"}},
      {.text = "5551234",
       .emergencyOnly = true,
       .carrier = "<key>e_only_whitelist</key><array><string>555123</string></array>",
       .type = PhoneNumberType::Error,
       .digits = "5551234",
       .lines = {"We are in Emergency Only mode and it is not an emergency number OR a whitelisted number. Don't dial."}},
      {.text = "5551234",
       .emergencyOnly = true,
       .type = PhoneNumberType::Error,
       .digits = "5551234",
       .lines = {"e_only_whitelist is NOT present, so this non-emergency number cannot be dialed right now"}},
      {.text = "911", .emergencyOnly = true, .type = PhoneNumberType::Emergency, .digits = "911"},
  };
#pragma GCC diagnostic pop
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"" + (row.emergencyOnly ? " emergency-only " : " ") + row.carrier);
    loadBundleDomain("com.vorlane.carrier", row.carrier);
    installSubscriberInterfaceForTesting(row.simCardType ? std::make_shared<SimInTray>(*row.simCardType) : nullptr);
    getProductConfiguration().fSarText = row.sarText;
    getProductConfiguration().fNoSimSlot = row.noSimSlot;
    fLines->clear();
    ZIVPhoneNumber number;
    CallPhoneNumberUtil::classify(number, row.text, row.emergencyOnly);
    EXPECT_EQ(number.getType(), row.type) << asString(number.getType());
    EXPECT_EQ(number.getDigits(), row.digits);
    EXPECT_EQ(number.getPostDialDigits(), row.postDial);
    EXPECT_EQ(number.getClirMode(), row.clir);
    EXPECT_EQ(number.isWhitelisted(), row.whitelisted);
    for (const std::string& line : row.lines) EXPECT_TRUE(hasLine(line)) << line;
  }
}

TEST_F(NumberClassification, TheValidityCheckNamesEveryAnswer) {
  EXPECT_STREQ(asString(MMIValidity::kUnknown), "MMIValidity::kUnknown");
  EXPECT_STREQ(asString(MMIValidity::kValidRegulatory), "MMIValidity::kValidRegulatory");
  EXPECT_EQ(checkMMIValidity("*#06#"), MMIValidity::kValid);
  EXPECT_EQ(checkMMIValidity("*12345"), MMIValidity::kNotValid);
  // A code too long for a number is refused, not read.
  installSubscriberInterfaceForTesting(std::make_shared<SimInTray>(1));
  EXPECT_EQ(checkMMIValidity("*99999999999999999999999#"), MMIValidity::kNotValid);
}

}  // namespace
