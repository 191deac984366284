#include "ZIV/Source/Common/Tlv.h"

#include <string>

namespace tlv {

TlvParseException::TlvParseException(size_t expected, std::ptrdiff_t available)
    : std::out_of_range("TLV parsing failed; expected " + std::to_string(expected) +
                        " bytes; got " + std::to_string(available) + " bytes."),
      fExpected(expected),
      fAvailable(available) {}

void checkLength(const uint8_t* position, const uint8_t* end, size_t needed) {
  // Pointer difference rather than comparing position + needed, which could point far past
  // the buffer.
  std::ptrdiff_t available = end - position;
  if (available < 0 || static_cast<size_t>(available) < needed) {
    throw TlvParseException(needed, available);
  }
}

}  // namespace tlv
