#include "mms/MmsPduDecoder.h"

#include <algorithm>
#include <cstring>

#include "mms/MmsCharsets.h"

MmsPduDecoder MmsPduDecoder::subDecoder(const MmsPduDecoder& parent, size_t maxLength) {
  MmsPduDecoder sub = parent;
  sub.fData = parent.fData + parent.fPosition;
  sub.fLength = std::min(maxLength, parent.remaining());
  sub.fPosition = 0;
  return sub;
}

void MmsPduDecoder::reset(const uint8_t* data, size_t length) {
  fData = data;
  fLength = length;
  fPosition = 0;
}

bool MmsPduDecoder::peekByte(uint8_t& out) const {
  if (atEnd()) return false;
  out = fData[fPosition];
  return true;
}

bool MmsPduDecoder::readByte(uint8_t& out) {
  if (!peekByte(out)) return false;
  ++fPosition;
  return true;
}

void MmsPduDecoder::skipByte() {
  if (!atEnd()) ++fPosition;
}

void MmsPduDecoder::skip(size_t n) { fPosition += std::min(n, remaining()); }

bool MmsPduDecoder::readString(std::string& out) {
  out.clear();
  if (atEnd()) return false;
  const void* nul = std::memchr(fData + fPosition, 0, remaining());
  if (nul == nullptr) return false;
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (fData + fPosition));
  out.assign(reinterpret_cast<const char*>(fData + fPosition), n);
  fPosition += n + 1;
  return true;
}

bool MmsPduDecoder::readString(std::string& out, size_t n) {
  out.clear();
  if (n == 0) return true;
  if (n > remaining()) return false;
  out.assign(reinterpret_cast<const char*>(fData + fPosition), n - 1);
  fPosition += n;
  return true;
}

bool MmsPduDecoder::readTextString(std::string& out) {
  uint8_t first = 0;
  if (!peekByte(first)) {
    out.clear();
    return false;
  }
  if (first == 0x7F) ++fPosition;
  return readString(out);
}

bool MmsPduDecoder::readTokenText(std::string& out) { return readString(out); }

bool MmsPduDecoder::readUintvar(uint32_t& out) {
  uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = 0;
    if (!readByte(b)) return false;
    value = (value << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      out = value;
      return true;
    }
  }
  return false;
}

bool MmsPduDecoder::readValueLength(uint32_t& out) {
  uint8_t b = 0;
  if (!readByte(b)) return false;
  if (b <= 30) {
    out = b;
    return true;
  }
  if (b == 31) return readUintvar(out);
  return false;
}

bool MmsPduDecoder::readShortInteger(uint8_t& out) {
  uint8_t b = 0;
  if (!readByte(b) || (b & 0x80) == 0) return false;
  out = b & 0x7F;
  return true;
}

bool MmsPduDecoder::readLongInteger(uint32_t& out) {
  uint8_t n = 0;
  if (!readByte(n)) return false;
  if (n >= 31 || n > remaining()) return false;
  uint32_t value = 0;
  for (uint8_t i = 0; i < n; ++i) value = (value << 8) | fData[fPosition++];
  out = value;
  return true;
}

bool MmsPduDecoder::readIntegerValue(uint32_t& out) {
  uint8_t b = 0;
  if (!peekByte(b)) return false;
  if (b & 0x80) {
    uint8_t v = 0;
    if (!readShortInteger(v)) return false;
    out = v;
    return true;
  }
  return readLongInteger(out);
}

bool MmsPduDecoder::readEncodedString(std::string& text, uint32_t& charset, uint32_t* pduCharset) {
  uint8_t first = 0;
  if (!peekByte(first)) return false;
  uint32_t stated = 0;
  if (first == 0x7F) {
    ++fPosition;
    if (!readString(text)) return false;
    stated = 4;
  } else if (first == 0x00) {
    ++fPosition;
    text.clear();
    charset = fTargetCharset != 0 ? fTargetCharset : 106;
    if (pduCharset != nullptr) *pduCharset = charset;
    return true;
  } else {
    const size_t start = fPosition;
    uint32_t length = 0;
    if (!readValueLength(length)) {
      fPosition = start;
      stated = 106;
      if (!readTextString(text)) return false;
    } else {
      if (length < 2 || length > remaining()) return false;
      const size_t valueStart = fPosition;
      if (!readIntegerValue(stated)) return false;
      uint8_t quote = 0;
      if (peekByte(quote) && quote == 0x7F) ++fPosition;
      const size_t used = fPosition - valueStart;
      if (used > length) return false;  // the charset ran past the value
      if (!readString(text, length - used)) return false;
    }
  }
  charset = stated;
  if (pduCharset != nullptr) *pduCharset = stated;
  if (convertCharset(text, stated, fTargetCharset)) charset = fTargetCharset;
  return true;
}

void MmsPduDecoder::hexDump(const uint8_t* from, const uint8_t* to, std::string& out) {
  static const char kDigits[] = "0123456789abcdef";
  for (const uint8_t* p = from; p < to; ++p) {
    if (p != from) out += ' ';
    out += kDigits[*p >> 4];
    out += kDigits[*p & 0x0F];
  }
}
