#include "ZIV/Modules/SMS/Source/Technology/SmsTextEncoding.h"

#include "ZIV/Source/Common/ZIVAssert.h"

namespace sms {

std::string asString(TextEncoding encoding) {
  static constexpr const char* kNames[] = {"7bitGSM", "Unicode", "Korean",    "Latin1",    "Binary",
                                           "Latin5",  "Greek",   "7bitASCII", "BestGuess", "Unknown"};
  auto index = static_cast<unsigned>(encoding);
  return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : std::to_string(index);
}

hvu::TextConverter::Ucs2ToGsm7Tables gsm7Table(TextEncoding encoding) {
  ZIV_ASSERT(encoding >= sms::TextEncoding::kGsm7 && encoding <= sms::TextEncoding::kBestGuess);
  switch (encoding) {
    case kISOLatin1: return hvu::TextConverter::kGsm7Latin1;
    case kISOLatin5: return hvu::TextConverter::kGsm7TurkishShift;
    case kISOLatinGreek: return hvu::TextConverter::kGsm7Greek;
    default: return hvu::TextConverter::kGsm7Default;
  }
}

}  // namespace sms
