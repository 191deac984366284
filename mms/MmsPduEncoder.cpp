#include "mms/MmsPduEncoder.h"

#include <algorithm>
#include <cstring>

#include "mms/MmsCharsets.h"

void MmsPduEncoder::writeLongInteger(uint32_t v) {
  uint8_t n = 1;
  while (n < 4 && (v >> (8 * n)) != 0) ++n;
  fBytes.push_back(n);
  for (int i = n - 1; i >= 0; --i) fBytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void MmsPduEncoder::writeIntegerValue(uint32_t v) {
  if (v <= 127) {
    writeShortInteger(static_cast<uint8_t>(v));
  } else {
    writeLongInteger(v);
  }
}

void MmsPduEncoder::writeUintvar(uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v != 0);
  while (n > 0) {
    --n;
    fBytes.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
  }
}

void MmsPduEncoder::writeValueLength(uint32_t n) {
  if (n <= 30) {
    fBytes.push_back(static_cast<uint8_t>(n));
  } else {
    fBytes.push_back(31);
    writeUintvar(n);
  }
}

void MmsPduEncoder::writeString(std::string_view s) {
  const size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  fBytes.insert(fBytes.end(), s.begin(), s.end());
  fBytes.push_back(0);
}

void MmsPduEncoder::writeTextString(std::string_view s) {
  if (!s.empty() && static_cast<uint8_t>(s[0]) >= 0x80) fBytes.push_back(0x7F);
  writeString(s);
}

void MmsPduEncoder::writeEncodedString(const std::string& text, uint32_t charset) {
  if (charset == 3 || text.empty()) {
    writeString(text);
    return;
  }
  std::string written = text;
  if (fCharset != 0 && fCharset != charset && convertCharset(written, charset, fCharset)) charset = fCharset;
  if (charset == 106) {
    const size_t end = std::min(written.find('\0'), written.size());
    bool ascii = true;
    for (size_t i = 0; i < end && ascii; ++i) ascii = static_cast<uint8_t>(written[i]) < 0x80;
    if (ascii) charset = 3;  // still the long form
  }
  MmsPduEncoder value;
  value.writeIntegerValue(charset);
  value.writeTextString(written);
  appendWithValueLength(value);
}
