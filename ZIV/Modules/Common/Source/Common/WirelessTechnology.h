#pragma once
// The wireless technologies a module can serve, as bits of a 32-bit mask, and their printed
// names.

#include <cstdint>
#include <string>

enum WirelessTechnology : uint32_t {
  kWirelessTechnologyUnknown = 0,
  kWirelessTechnologyBaseband = 1,
  kWirelessTechnologyWireless = 2,
  kWirelessTechnologyGsmUmts = 4,
  kWirelessTechnologyCdma = 8,
  kWirelessTechnologyLte = 32,
  kWirelessTechnology1xLte = 40,  // CDMA 1x beside LTE: two bits
};

// A set of technology bits.
struct WirelessTechnologyList {
  uint32_t fMask = 0;

  constexpr WirelessTechnologyList() = default;
  constexpr explicit WirelessTechnologyList(uint32_t mask) : fMask(mask) {}
  constexpr bool empty() const { return fMask == 0; }
  constexpr bool operator==(const WirelessTechnologyList& other) const = default;
  constexpr bool contains(WirelessTechnology t) const { return (fMask & t) == t && t != 0; }
  friend constexpr WirelessTechnologyList operator|(WirelessTechnologyList a, WirelessTechnologyList b) {
    return WirelessTechnologyList(a.fMask | b.fMask);
  }
  friend constexpr WirelessTechnologyList operator&(WirelessTechnologyList a, WirelessTechnologyList b) {
    return WirelessTechnologyList(a.fMask & b.fMask);
  }
  friend constexpr WirelessTechnologyList operator~(WirelessTechnologyList a) {
    return WirelessTechnologyList(~a.fMask);
  }
};

// "unknown", "baseband", "wireless", "GSM/UMTS", "CDMA", "LTE", "1xLTE"; "???" otherwise.
const char* asString(WirelessTechnology technology);
// "(" + the names of the set bits, lowest first, each as the technology of that one bit,
// separated by ", " + ")"; "(nothing)" for the empty list.
std::string asString(WirelessTechnologyList list);
