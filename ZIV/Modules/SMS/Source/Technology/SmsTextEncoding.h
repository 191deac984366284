#pragma once
// The text encodings of a short message, their printable names, and the GSM 7-bit table each
// converts with.

#include <string>

#include "Platform/libhvutil/TextConverter.h"

namespace sms {

enum TextEncoding : int {
  kGsm7 = 0,
  kUcs2 = 1,
  kKsc5601 = 2,
  kISOLatin1 = 3,
  kBinary = 4,
  kISOLatin5 = 5,
  kISOLatinGreek = 6,
  k7BitAscii = 7,
  kBestGuess = 8,
  kUnknown = 9,
};

// "7bitGSM" ... "Unknown"; a value above 9 as its number.
std::string asString(TextEncoding encoding);

// The GSM 7-bit table of an encoding up to kBestGuess (asserts for any other value).
hvu::TextConverter::Ucs2ToGsm7Tables gsm7Table(TextEncoding encoding);

// The GSM 7-bit family: kGsm7, kISOLatin1, kISOLatin5, kISOLatinGreek.
inline bool isGsm7Family(TextEncoding encoding) {
  return encoding == kGsm7 || encoding == kISOLatin1 || encoding == kISOLatin5 || encoding == kISOLatinGreek;
}

}  // namespace sms
