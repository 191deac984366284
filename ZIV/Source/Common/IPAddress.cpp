#include "ZIV/Source/Common/IPAddress.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ostream>

namespace {

constexpr uint8_t kTopBits[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

}  // namespace

IPAddress::IPAddress() : fAddress{}, fFamily(AF_INET), fPrefixLength(kNoPrefix) {}

IPAddress::IPAddress(const char* text) : IPAddress() { parse(text); }

IPAddress::IPAddress(const std::string& text) : IPAddress() { parse(text.c_str()); }

void IPAddress::parse(const char* text) {
  fPrefixLength = kNoPrefix;
  fFamily = AF_INET;
  std::memset(fAddress, 0, sizeof fAddress);
  if (text == nullptr || *text == '\0') return;
  if (std::strchr(text, ':') != nullptr) {
    uint8_t v6[16];
    if (::inet_pton(AF_INET6, text, v6) == 1) {
      fFamily = AF_INET6;
      std::memcpy(fAddress, v6, sizeof v6);
      return;
    }
  }
  uint8_t v4[4];
  if (::inet_pton(AF_INET, text, v4) == 1) {
    std::memcpy(fAddress, v4, sizeof v4);
  }
}

size_t IPAddress::addressLength() const { return fFamily == AF_INET6 ? 16 : 4; }

uint8_t IPAddress::maxPrefix() const { return fFamily == AF_INET6 ? 128 : 32; }

std::string IPAddress::toString() const {
  char buffer[INET6_ADDRSTRLEN] = {};  // 46 bytes, enough for either family
  if (fFamily != AF_INET && fFamily != AF_INET6) return std::string();
  if (::inet_ntop(fFamily, fAddress, buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

bool IPAddress::operator==(const IPAddress& other) const {
  if (fFamily != other.fFamily) return false;
  size_t n = fFamily == AF_INET ? 4 : 16;
  return std::memcmp(fAddress, other.fAddress, n) == 0;
}

uint32_t IPAddress::toIPv4Word() const {
  if (fFamily != AF_INET) return 0xFFFFFFFFu;
  uint32_t word;
  std::memcpy(&word, fAddress, sizeof word);
  return word;
}

void IPAddress::setIPv6Bytes(const uint8_t* bytes, size_t length) {
  fFamily = AF_INET6;
  fPrefixLength = kNoPrefix;
  std::memset(fAddress, 0, sizeof fAddress);
  if (bytes != nullptr) std::memcpy(fAddress, bytes, std::min<size_t>(length, sizeof fAddress));
}

void IPAddress::setPrefixLength(uint8_t n) { fPrefixLength = std::min(n, maxPrefix()); }

void IPAddress::setPrefixLength(uint8_t n, bool mask) {
  setPrefixLength(n);
  if (!mask) return;
  size_t i = fPrefixLength / 8;
  size_t length = addressLength();
  if (i >= length) return;
  fAddress[i] &= kTopBits[fPrefixLength % 8];
  std::memset(fAddress + i + 1, 0, length - i - 1);
}

bool IPAddress::isIPv4() const { return fFamily == AF_INET; }

bool IPAddress::isIPv6() const { return fFamily == AF_INET6; }

bool IPAddress::isZero() const {
  return std::all_of(std::begin(fAddress), std::end(fAddress), [](uint8_t b) { return b == 0; });
}

uint8_t IPAddress::prefixLengthOfMask() const {
  size_t length = addressLength();
  uint8_t count = 0;
  size_t i = 0;
  while (i < length && fAddress[i] == 0xFF) {
    count += 8;
    ++i;
  }
  if (i == length) return count;
  for (uint8_t bit = 0x80; bit != 0 && (fAddress[i] & bit) != 0; bit >>= 1) ++count;
  return count;
}

bool IPAddress::copyInterfaceId(const IPAddress& other) {
  if (!isIPv6() || !other.isIPv6()) return false;
  std::memcpy(fAddress + 8, other.fAddress + 8, 8);
  return true;
}

bool IPAddress::sameNetwork(const IPAddress& other) const {
  if (fFamily != other.fFamily || fPrefixLength != other.fPrefixLength) return false;
  // Without a prefix there is no network part to compare: only the same address qualifies.
  if (fPrefixLength > maxPrefix()) return *this == other;
  size_t whole = fPrefixLength / 8;
  if (std::memcmp(fAddress, other.fAddress, whole) != 0) return false;
  unsigned rest = fPrefixLength % 8;
  if (rest != 0) {
    uint8_t mask = kTopBits[rest];
    if ((fAddress[whole] & mask) != (other.fAddress[whole] & mask)) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const IPAddress& address) {
  return out << address.toString();
}
