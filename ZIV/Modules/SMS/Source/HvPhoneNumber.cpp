#include "ZIV/Modules/SMS/Source/HvPhoneNumber.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <string_view>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUnicode.h"
#include "Source/DaemonUtilities.h"

namespace {

constexpr int kDefaultShortCodeLength = 6;

// Calls `f` with each code point of `text`; a malformed byte is U+FFFD.
template <typename F>
void forEachCodePoint(std::string_view text, F f) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    if (!ts::unicode::decodeOne(text, i, cp)) {
      cp = 0xFFFD;
      ++i;
    }
    f(cp);
  }
}

// An integer answer: a number, or a text read as its leading decimal integer (0 without one).
bool integerOf(TsTypeRef value, int& out) {
  if (TsGetTypeID(value) == kTsTypeIDNumber) {
    int64_t n = 0;
    TsNumberGetInt64(static_cast<TsNumberRef>(value), &n);
    out = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int>(n);
    return true;
  }
  if (TsGetTypeID(value) == kTsTypeIDString) {
    std::string text(TsStringGetView(static_cast<TsStringRef>(value)));
    out = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return true;
  }
  return false;
}

}  // namespace

HvPhoneNumber HvPhoneNumber::phoneNumberWithDigits(const std::string& digits, const std::string& countryCode) {
  return HvPhoneNumber(digits, countryCode);
}

HvPhoneNumber::HvPhoneNumber(const std::string& digits, const std::string& countryCode) : fCountryCode(countryCode) {
  size_t units = 0;
  forEachCodePoint(digits, [&](uint32_t cp) {
    units += cp > 0xFFFF ? 2 : 1;
    if (isValidPhoneNumberChar(cp)) ts::unicode::append(fDigits, cp);
  });
  int shortCodeLength = numberOfDigitsForShortCodeNumber();
  fIsShortCode = shortCodeLength >= 1 && units <= static_cast<size_t>(shortCodeLength);
}

int HvPhoneNumber::numberOfDigitsForShortCodeNumber() {
  TsPropertyListRef mms =
      TsPreferencesCopyValue(TSSTR("MMS"), TSSTR("com.vorlane.carrier"), _TsStringGetMobileUser(), kTsPreferencesAnyHost);
  int length = kDefaultShortCodeLength;
  if (TsGetTypeID(mms) == kTsTypeIDDictionary) {
    int value = 0;
    if (integerOf(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(mms), "ShortCodeNumberLength"), value)) {
      length = value;
    }
  }
  TsRelease(mms);
  return length;
}

bool HvPhoneNumber::isValidPhoneNumberChar(uint32_t c) {
  if (c == '#' || c == '*' || c == '+') return true;
  if (c < 128) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

bool HvPhoneNumber::isValidPhoneNumber(const std::string& text) {
  bool valid = true;
  forEachCodePoint(text, [&](uint32_t cp) { valid = valid && isValidPhoneNumberChar(cp); });
  return valid;
}

std::string HvPhoneNumber::encodedString() const {
  return fIsShortCode ? canonicalFormat() : canonicalFormat() + "/TYPE=PLMN";
}
