#pragma once
// The phone number of the message stack, as the MMS To address of an SMS sent as MMS: digits
// kept as given apart from characters that are not valid, and whether it is a short code.
//
//   HvPhoneNumber n = HvPhoneNumber::phoneNumberWithDigits("+4915112345678", "");
//   n.encodedString();   // "+4915112345678/TYPE=PLMN"; a short code gives its digits alone

#include <cstdint>
#include <string>

class HvPhoneNumber {
 public:
  static HvPhoneNumber phoneNumberWithDigits(const std::string& digits, const std::string& countryCode);
  // A short code when the given text (UTF-16 units, before filtering) is no longer than
  // numberOfDigitsForShortCodeNumber and that is at least 1.
  HvPhoneNumber(const std::string& digits, const std::string& countryCode);

  // The carrier's "MMS"/"ShortCodeNumberLength" preference (mobile user), 6 without one.
  static int numberOfDigitsForShortCodeNumber();
  // Letters and digits (Unicode classes above 127), "#", "*" and "+".
  static bool isValidPhoneNumberChar(uint32_t character);
  // Every character valid (so the empty text too).
  static bool isValidPhoneNumber(const std::string& text);

  std::string canonicalFormat() const { return fDigits; }
  std::string formatForCallingCountry(const std::string& /*country*/) const { return fDigits; }
  std::string encodedString() const;

  bool isShortCode() const { return fIsShortCode; }
  void setIsShortCode(bool isShortCode) { fIsShortCode = isShortCode; }
  const std::string& digits() const { return fDigits; }
  const std::string& countryCode() const { return fCountryCode; }

 private:
  std::string fDigits;
  std::string fCountryCode;
  bool fIsShortCode = false;
};
