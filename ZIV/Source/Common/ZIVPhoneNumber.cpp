/*
 * Turns the text of a number into the digits that are dialled and compared. The constructors given
 * text alone run normalize(), which fills the type of number and fDigits from fOriginal; the one
 * given a type of number skips it and stores its digits in both strings. dialString() reads that
 * type of number to decide on the leading plus.
 */
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

#include <cstring>

const char* asString(PhoneNumberType value) {
  static constexpr const char* kNames[] = {
      "PhoneNumberType::Error",    "PhoneNumberType::Normal",      "PhoneNumberType::Emergency",
      "PhoneNumberType::Emergency_Test", "PhoneNumberType::MMI",   "PhoneNumberType::USSD",
      "PhoneNumberType::Settings", "PhoneNumberType::OTASP",       "PhoneNumberType::Voicemail",
      "PhoneNumberType::STK_QXDM", "PhoneNumberType::OMADM_Clear", "PhoneNumberType::WPS",
  };
  auto v = static_cast<uint32_t>(value);
  return v < sizeof kNames / sizeof kNames[0] ? kNames[v] : "Unknown";
}

namespace {

// Telephone keypad digit of a letter; 0 for anything else.
char keypadDigit(char c) {
  static constexpr char kLetters[26] = {'2', '2', '2', '3', '3', '3', '4', '4', '4',
                                        '5', '5', '5', '6', '6', '6', '7', '7', '7',
                                        '7', '8', '8', '8', '9', '9', '9', '9'};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  return 0;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

ZIVPhoneNumber::ZIVPhoneNumber(const std::string& text) : fOriginal(text) { normalize(); }

ZIVPhoneNumber::ZIVPhoneNumber(const char* text)
    : ZIVPhoneNumber(std::string(text != nullptr ? text : "")) {}

ZIVPhoneNumber::ZIVPhoneNumber(const std::string& text, PhoneNumberType type)
    : ZIVPhoneNumber(text) {
  fType = type;
}

ZIVPhoneNumber::ZIVPhoneNumber(int32_t typeOfNumber, const std::string& digits)
    : fTypeOfNumber(typeOfNumber), fDigits(digits), fOriginal(digits) {}

bool ZIVPhoneNumber::operator==(const ZIVPhoneNumber& other) const {
  return fDigits == other.fDigits && fType == other.fType && fTypeOfNumber == other.fTypeOfNumber;
}

void ZIVPhoneNumber::normalize() {
  size_t i = 0;
  if (!fOriginal.empty() && fOriginal[0] == '+') {
    fTypeOfNumber = kTypeOfNumberInternational;
    i = 1;
  } else {
    fTypeOfNumber = kTypeOfNumberUnknown;
  }
  fDigits.clear();
  // Spaces, dashes and other characters drop out: "+1 800-CALL" gives type of number 145 and the
  // digits "18002255".
  for (; i < fOriginal.size(); ++i) {
    char c = fOriginal[i];
    if (c >= '0' && c <= '9') {
      fDigits.push_back(c);
    } else if (char d = keypadDigit(c)) {
      fDigits.push_back(d);
    } else if (std::strchr("#*+,;?", c) != nullptr && c != '\0') {
      // strchr also matches the terminating NUL, so the second test keeps an embedded NUL out of
      // the digits.
      fDigits.push_back(c);
    }
  }
}

std::string ZIVPhoneNumber::dialString(const std::string& text) const {
  // Bits 4 to 6 tell the type: 145 is 0x91, and 0x91 & 0x70 is 0x10, while 129 (0x81) gives 0.
  bool international = (fTypeOfNumber & 0x70) == 0x10;
  if (!international || text.empty()) return text;
  // The plus takes the place of the prefix 011: international digits "01144207" become "+44207".
  size_t skip = startsWith(text, "+011") ? 4 : startsWith(text, "011") ? 3 : 0;
  std::string out = "+";
  out.append(text, skip, std::string::npos);
  return out;
}
