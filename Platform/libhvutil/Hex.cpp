/*
 * Turns bytes into lower-case hex, two digits a byte with the high half first, so 0x0a gives "0a".
 * Null or empty input gives an empty string.
 */
#include "Platform/libhvutil/Hex.h"

#include <cstdint>

namespace hvu {

namespace {
const char kDigits[] = "0123456789abcdef";
}  // namespace

std::string hexContiguous(const void* bytes, size_t length) {
  std::string out;
  if (bytes == nullptr || length == 0) return out;
  out.reserve(length * 2);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0xf]);
  }
  return out;
}

std::string hex(const void* bytes, size_t length) {
  std::string out;
  if (bytes == nullptr || length == 0) return out;
  out.reserve(length * 3);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    // The space goes before each byte but the first, so none trails: three bytes give eight
    // characters.
    if (i) out.push_back(' ');
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0xf]);
  }
  return out;
}

}  // namespace hvu
