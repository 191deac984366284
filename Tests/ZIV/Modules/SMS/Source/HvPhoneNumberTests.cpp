// The phone-number value: filtering, the short-code rule against the carrier's "MMS" preference
// (written as the mobile user's under a temporary root), and the encoded MMS address.
#include "ZIV/Modules/SMS/Source/HvPhoneNumber.h"

#include <gtest/gtest.h>

#include <functional>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/DaemonUtilities.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

namespace {

class HvPhoneNumberTest : public ::testing::Test {
 public:
  // "MMS" = `value` (null removes it); takes the caller's retain.
  void setMmsPreference(TsTypeRef value) {
    TsPreferencesSetValue(TSSTR("MMS"), value, TSSTR("com.vorlane.carrier"), _TsStringGetMobileUser(),
                          kTsPreferencesAnyHost);
    TsPreferencesSynchronize(TSSTR("com.vorlane.carrier"), _TsStringGetMobileUser(), kTsPreferencesAnyHost);
    if (value != nullptr) TsRelease(value);
  }
  void setShortCodeLength(TsTypeRef length) {
    TsMutableDictionaryRef mms = TsDictionaryCreateMutable();
    TsDictionarySetValueForKey(mms, "ShortCodeNumberLength", length);
    TsRelease(length);
    setMmsPreference(mms);
  }

 protected:
  void TearDown() override { setMmsPreference(nullptr); }

  wdtest::TempRoot fRoot;
};

TEST_F(HvPhoneNumberTest, WithoutAPreferenceSixOrFewerCharactersAreAShortCode) {
  HvPhoneNumber number = HvPhoneNumber::phoneNumberWithDigits("12-34", "");
  EXPECT_EQ(number.digits(), "1234");
  EXPECT_TRUE(number.isShortCode());  // five characters before filtering
  EXPECT_EQ(number.encodedString(), "1234");

  HvPhoneNumber international("+4915112345678", "49");
  EXPECT_FALSE(international.isShortCode());
  EXPECT_EQ(international.encodedString(), "+4915112345678/TYPE=PLMN");
  EXPECT_EQ(international.countryCode(), "49");
  EXPECT_EQ(international.canonicalFormat(), "+4915112345678");
  EXPECT_EQ(international.formatForCallingCountry("us"), "+4915112345678");
  EXPECT_EQ(copyHvPhoneNumberEncodedString("5551234567890"), "5551234567890/TYPE=PLMN");
}

TEST_F(HvPhoneNumberTest, TheCarriersShortCodeLength) {
  struct Case {
    const char* name;
    std::function<void(HvPhoneNumberTest&)> set;
    int length;
  };
  const Case cases[] = {
      {"0", [](HvPhoneNumberTest& t) { t.setShortCodeLength(TsNumberCreateInt32(0)); }, 0},
      {"-1", [](HvPhoneNumberTest& t) { t.setShortCodeLength(TsNumberCreateInt32(-1)); }, -1},
      {"8", [](HvPhoneNumberTest& t) { t.setShortCodeLength(TsNumberCreateInt32(8)); }, 8},
      {"text 8", [](HvPhoneNumberTest& t) { t.setShortCodeLength(TsStringCreateWithCString("8 digits")); }, 8},
      {"text without digits", [](HvPhoneNumberTest& t) { t.setShortCodeLength(TsStringCreateWithCString("x")); }, 0},
      {"MMS not a dictionary", [](HvPhoneNumberTest& t) { t.setMmsPreference(TsNumberCreateInt32(8)); }, 6},
      {"key mistyped", [](HvPhoneNumberTest& t) { t.setShortCodeLength(TsRetain(kTsBooleanTrue)); }, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(*this);
    EXPECT_EQ(HvPhoneNumber::numberOfDigitsForShortCodeNumber(), c.length);
    EXPECT_EQ(HvPhoneNumber("12345678", "").isShortCode(), c.length >= 8);
    EXPECT_EQ(HvPhoneNumber("1", "").isShortCode(), c.length >= 1);
  }
}

TEST_F(HvPhoneNumberTest, ValidCharactersAndCopies) {
  HvPhoneNumber arabic("١٢٣€", "");
  EXPECT_EQ(arabic.digits(), "١٢٣");
  EXPECT_TRUE(HvPhoneNumber::isValidPhoneNumber(""));
  EXPECT_TRUE(HvPhoneNumber::isValidPhoneNumber("+1*2#aZ١"));
  EXPECT_FALSE(HvPhoneNumber::isValidPhoneNumber("1-2"));
  EXPECT_FALSE(HvPhoneNumber::isValidPhoneNumber("€"));
  EXPECT_FALSE(HvPhoneNumber::isValidPhoneNumber("1\xff"));

  HvPhoneNumber number("+4915112345678", "");
  number.setIsShortCode(true);
  HvPhoneNumber copy = number;
  EXPECT_TRUE(copy.isShortCode());
  EXPECT_EQ(copy.digits(), number.digits());
  EXPECT_EQ(copy.encodedString(), "+4915112345678");
}

}  // namespace
