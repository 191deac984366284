#pragma once
// EAP packets for the codec's tests and its fuzz replay, written as hex text.

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace eaptest {

using Bytes = std::vector<uint8_t>;

// "01 2a 00 44" -> the octets.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string octet;
  while (in >> octet) out.push_back(static_cast<uint8_t>(std::stoul(octet, nullptr, 16)));
  return out;
}

// `count` octets counting up from `first`.
inline Bytes range(uint8_t first, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(first + i));
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The packet with `tail` appended and its Length covering it.
inline Bytes withTail(Bytes packet, const Bytes& tail) {
  packet.insert(packet.end(), tail.begin(), tail.end());
  packet[2] = static_cast<uint8_t>(packet.size() >> 8);
  packet[3] = static_cast<uint8_t>(packet.size() & 0xFF);
  return packet;
}

// An EAP-Request/AKA-Challenge in RFC 4187's layout: RAND 00..0f, AUTN 10..1f, MAC 20..2f.
inline Bytes challenge() {
  return concat({hex("01 2a 00 44 17 01 00 00"), hex("01 05 00 00"), range(0x00, 16), hex("02 05 00 00"),
                 range(0x10, 16), hex("0b 05 00 00"), range(0x20, 16)});
}

// RFC 4186 Appendix A.4's EAP-Response/SIM/Start, its Type octet made EAP-AKA's.
inline Bytes simStart() {
  return hex("02 01 00 20 17 0a 00 00 07 05 00 00 01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10 10 01 00 01");
}

}  // namespace eaptest
