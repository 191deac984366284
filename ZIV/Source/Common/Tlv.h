#pragma once
// The length guard of the TLV readers: before each read they check that enough bytes remain,
// and a short buffer is reported by an exception that the readers catch.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tlv {

class TlvParseException : public std::out_of_range {
 public:
  // "TLV parsing failed; expected <expected> bytes; got <available> bytes."
  TlvParseException(size_t expected, std::ptrdiff_t available);
  size_t expected() const { return fExpected; }
  std::ptrdiff_t available() const { return fAvailable; }

 private:
  size_t fExpected;
  std::ptrdiff_t fAvailable;
};

// Returns when at least `needed` bytes lie between `position` and `end`; throws
// TlvParseException(needed, end - position) otherwise (also when position is past end).
void checkLength(const uint8_t* position, const uint8_t* end, size_t needed);

}  // namespace tlv
