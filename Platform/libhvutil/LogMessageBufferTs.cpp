// The Tessaline pieces of LogMessageBuffer, apart so the core needs no Tessaline header.
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/LogMessageBuffer.h"

namespace hvu {

LogMessageBuffer& LogMessageBuffer::operator<<(const TsString* string) {
  if (string == nullptr || TsGetTypeID(string) != kTsTypeIDString) {
    fText.append("(null)");
  } else {
    fText.append(TsStringGetView(string));
  }
  return *this;
}

LogMessageBuffer& LogMessageBuffer::operator<<(const TsNumber* number) {
  if (number == nullptr || TsGetTypeID(number) != kTsTypeIDNumber) {
    fText.append("(null)");
  } else {
    fText.append(TsDescription(number));
  }
  return *this;
}

}  // namespace hvu
