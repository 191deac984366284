#pragma once
// An IPv4 or IPv6 address with an optional prefix length, copied by value. The packet-data code
// passes addresses around in this form: parsed from text, printed, compared, masked to a prefix
// and split into network part and interface identifier.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

class IPAddress {
 public:
  static constexpr uint8_t kNoPrefix = 255;

  // AF_INET, all bytes zero, no prefix.
  IPAddress();
  // Text that parses as neither family gives the zero IPv4 address (never an error).
  explicit IPAddress(const char* text);
  explicit IPAddress(const std::string& text);

  // inet_ntop text of the address; empty for a family other than AF_INET or AF_INET6.
  std::string toString() const;

  // Same family and the same 4 (IPv4) or 16 (IPv6) bytes; the prefix length does not count.
  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }

  // The first 4 bytes as stored (network order) for IPv4; 0xFFFFFFFF for any other family.
  uint32_t toIPv4Word() const;
  uint8_t getPrefixLength() const { return fPrefixLength; }
  int32_t getFamily() const { return fFamily; }
  const uint8_t* bytes() const { return fAddress; }

  // Makes this an IPv6 address without prefix from min(length, 16) bytes, zero-filling the rest.
  void setIPv6Bytes(const uint8_t* bytes, size_t length);
  // Stores n, capped at 32 (IPv4) or 128 (IPv6); with `mask` also clears the bits after it.
  void setPrefixLength(uint8_t n);
  void setPrefixLength(uint8_t n, bool mask);

  bool isIPv4() const;
  bool isIPv6() const;
  // All 16 bytes zero, whatever the family.
  bool isZero() const;

  // Reads the address as a netmask: the count of its leading one bits (a hole is not detected).
  uint8_t prefixLengthOfMask() const;
  // Between two IPv6 addresses: copies bytes 8..15 of `other` here. False (nothing changed)
  // otherwise.
  bool copyInterfaceId(const IPAddress& other);
  // Same family, same prefix length and equal bits within that prefix. Addresses without a prefix
  // (255) are in the same network only when they are equal.
  bool sameNetwork(const IPAddress& other) const;

 private:
  void parse(const char* text);
  size_t addressLength() const;
  uint8_t maxPrefix() const;

  uint8_t fAddress[16];
  int32_t fFamily;
  uint8_t fPrefixLength;
};

std::ostream& operator<<(std::ostream& out, const IPAddress& address);
