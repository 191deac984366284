/*
 * Checks how a phone number is built, either from free text or from ready digits with a type of
 * number. Free text is normalised into digits and a type of number, and the dial string is worked
 * out from those two, while the text as given is kept beside them. Equality, copies and the enum's
 * names follow.
 */
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

#include <gtest/gtest.h>

namespace {

TEST(ZIVPhoneNumber, Normalisation) {
  // Letters become keypad digits, so "12ab-CD" gives 1 and 2, then 2, 2 for ab and 2, 3 for CD.
  // Spaces, brackets, hyphens, dots, tabs and non-ASCII bytes drop out, but * # , ; ? stay. A
  // leading plus leaves the digits, sets 145 and returns in the dial string, unless no digits are
  // left.
  struct Case {
    const char* text;
    int32_t typeOfNumber;
    const char* digits;
    const char* dial;
  } cases[] = {
      {"+1 (23)", 145, "123", "+123"},
      {"12ab-CD", 129, "122223", "122223"},
      {"011 44", 129, "01144", "01144"},
      {"*31#123", 129, "*31#123", "*31#123"},
      {"12,34", 129, "12,34", "12,34"},
      {"12;34", 129, "12;34", "12;34"},
      {"1?+2", 129, "1?+2", "1?+2"},
      {"PQRS tuv WXYZ", 129, "77778889999", "77778889999"},
      {"+", 145, "", ""},
      {"", 129, "", ""},
      {"1.2\t3\xC3\xA9", 129, "123", "123"},
      {" +1", 129, "+1", "+1"},  // only a plus in first position says international
  };
  for (const Case& c : cases) {
    ZIVPhoneNumber n(c.text);
    EXPECT_EQ(n.getTypeOfNumber(), c.typeOfNumber) << c.text;
    EXPECT_EQ(n.getDigits(), c.digits) << c.text;
    EXPECT_EQ(n.getDialString(), c.dial) << c.text;
    EXPECT_EQ(n.getOriginal(), c.text);
    EXPECT_EQ(n.getType(), PhoneNumberType::Normal);
    EXPECT_EQ(n.getClirMode(), 3);
    EXPECT_EQ(n.getCategory(), 0u);
    EXPECT_FALSE(n.isWhitelisted());
  }
}

TEST(ZIVPhoneNumber, InternationalDialString) {
  // With 145, a leading 011 or +011 is cut before one plus goes in front. Emptiness is tested
  // before the cut, so "011" ends as a bare plus while "" stays empty.
  struct Case {
    int32_t typeOfNumber;
    const char* digits;
    const char* dial;
  } cases[] = {
      {145, "01144", "+44"},
      {129, "01144", "01144"},
      {145, "+01144", "+44"},
      {145, "44011", "+44011"},
      {145, "", ""},
      {145, "011", "+"},
      {0x11, "44", "+44"},   // international is bits 4..6 = 001, whatever the plan
      {0x90, "44", "+44"},
      {0xA1, "44", "44"},    // national
      {0x81, "+44", "+44"},  // unknown type: unchanged, even with a plus
  };
  for (const Case& c : cases) {
    ZIVPhoneNumber n(c.typeOfNumber, c.digits);
    EXPECT_EQ(n.getDigits(), c.digits) << "no normalisation";
    EXPECT_EQ(n.getDialString(), c.dial) << c.typeOfNumber << " " << c.digits;
    // This constructor keeps the digits passed in as the original text too, so both dial strings
    // agree.
    EXPECT_EQ(n.getOriginalDialString(), c.dial);
  }
}

TEST(ZIVPhoneNumber, OriginalDialStringUsesTheOriginalText) {
  ZIVPhoneNumber n("+1 (23)");
  EXPECT_EQ(n.getOriginalDialString(), "++1 (23)");
  // Replacing the digits leaves the type of number at 145, so the plus still comes out.
  n.setDigits("999");
  EXPECT_EQ(n.getDialString(), "+999");
}

TEST(ZIVPhoneNumber, EqualityCountsDigitsTypeAndTypeOfNumberOnly) {
  ZIVPhoneNumber a("+1 (555) 0100");
  ZIVPhoneNumber b("+15550100");
  EXPECT_EQ(a, b) << "different originals";
  b.setCategory(4);
  b.setClirMode(ZIVPhoneNumber::kClirSuppressed);
  b.setPostDialDigits(",123");
  b.setWhitelisted(true);
  b.setExtraText("x");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a != b);

  // Without the plus the text gets 129 instead of 145, though the digits are equal.
  EXPECT_NE(ZIVPhoneNumber("15550100"), a) << "type of number differs";
  EXPECT_NE(ZIVPhoneNumber("+15550100", PhoneNumberType::Emergency), a) << "type differs";
  EXPECT_NE(ZIVPhoneNumber("+15550101"), a) << "digits differ";
}

TEST(ZIVPhoneNumber, ConstructorsAndCopies) {
  ZIVPhoneNumber fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.getDigits(), "");
  ZIVPhoneNumber def;
  EXPECT_EQ(def, fromNull);
  ZIVPhoneNumber typed("911", PhoneNumberType::Emergency);
  EXPECT_EQ(typed.getType(), PhoneNumberType::Emergency);
  typed.setPostDialDigits("1");
  ZIVPhoneNumber copy = typed;
  EXPECT_EQ(copy.getPostDialDigits(), "1");
  EXPECT_EQ(copy.getType(), PhoneNumberType::Emergency);
}

TEST(PhoneNumberType, Names) {
  EXPECT_STREQ(asString(PhoneNumberType::Error), "PhoneNumberType::Error");
  EXPECT_STREQ(asString(PhoneNumberType::Normal), "PhoneNumberType::Normal");
  EXPECT_STREQ(asString(PhoneNumberType::Emergency_Test), "PhoneNumberType::Emergency_Test");
  EXPECT_STREQ(asString(PhoneNumberType::WPS), "PhoneNumberType::WPS");
  EXPECT_STREQ(asString(static_cast<PhoneNumberType>(12)), "Unknown");
  EXPECT_STREQ(asString(static_cast<PhoneNumberType>(-1)), "Unknown");
}

}  // namespace
