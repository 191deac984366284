#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateRestValues.h"

#include <string>

namespace maxrate {

bool parseDecimal(const vemo::object& value, uint64_t& out) {
  if (!value.isString()) return false;
  const std::string text = value.stringValue();
  if (text.empty()) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

uint8_t decodePdcRefreshResult(const vemo::object& value) {
  vemo::dict d(value);
  uint64_t n = 0;
  if (!d || !parseDecimal(d.get_value("result"), n)) return 0;
  return static_cast<uint8_t>(n);
}

}  // namespace maxrate
