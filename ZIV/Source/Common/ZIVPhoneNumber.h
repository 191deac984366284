#pragma once
// A number that is dialled, received or compared: the text as given beside its normalised
// digits, its type of number (3GPP TS 24.008: 145 international, 129 unknown, both ISDN plan),
// and what the dialled-string handling learned about it.

#include <cstdint>
#include <string>

#include "ZIV/Source/Common/PhoneNumberType.h"

class ZIVPhoneNumber {
 public:
  static constexpr int32_t kTypeOfNumberUnknown = 129;        // 0x81
  static constexpr int32_t kTypeOfNumberInternational = 145;  // 0x91
  static constexpr int32_t kClirSuppressed = 1;  // the user dialled "*31#"
  static constexpr int32_t kClirInvoked = 2;     // the user dialled "#31#"
  static constexpr int32_t kClirNotGiven = 3;

  ZIVPhoneNumber() : ZIVPhoneNumber(std::string()) {}
  ZIVPhoneNumber(const std::string& text);  // NOLINT: numbers are built from text everywhere
  ZIVPhoneNumber(const char* text);         // NOLINT
  ZIVPhoneNumber(const std::string& text, PhoneNumberType type);
  // Digits taken as they are, without normalisation.
  ZIVPhoneNumber(int32_t typeOfNumber, const std::string& digits);

  // Equal digits, type and type of number; the other fields do not count.
  bool operator==(const ZIVPhoneNumber& other) const;
  bool operator!=(const ZIVPhoneNumber& other) const { return !(*this == other); }

  std::string getDialString() const { return dialString(fDigits); }
  std::string getOriginalDialString() const { return dialString(fOriginal); }

  const std::string& getDigits() const { return fDigits; }
  void setDigits(const std::string& digits) { fDigits = digits; }
  const std::string& getOriginal() const { return fOriginal; }
  int32_t getTypeOfNumber() const { return fTypeOfNumber; }
  PhoneNumberType getType() const { return fType; }
  void setType(PhoneNumberType type) { fType = type; }
  uint32_t getCategory() const { return fCategory; }
  void setCategory(uint32_t category) { fCategory = category; }
  const std::string& getPostDialDigits() const { return fPostDialDigits; }
  void setPostDialDigits(const std::string& digits) { fPostDialDigits = digits; }
  const std::string& getExtraText() const { return fExtraText; }
  void setExtraText(const std::string& text) { fExtraText = text; }
  bool isWhitelisted() const { return fWhitelisted; }
  void setWhitelisted(bool whitelisted) { fWhitelisted = whitelisted; }
  int32_t getClirMode() const { return fClirMode; }
  void setClirMode(int32_t mode) { fClirMode = mode; }

  // Recomputes the type of number and the digits from the original text.
  void normalize();

 private:
  std::string dialString(const std::string& text) const;

  PhoneNumberType fType = PhoneNumberType::Normal;
  int32_t fTypeOfNumber = kTypeOfNumberUnknown;
  std::string fDigits;
  std::string fOriginal;
  uint32_t fCategory = 0;
  std::string fPostDialDigits;
  std::string fExtraText;
  bool fWhitelisted = false;
  int32_t fClirMode = kClirNotGiven;
};
