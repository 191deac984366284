#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

const char* asString(WirelessTechnology technology) {
  switch (technology) {
    case kWirelessTechnologyUnknown: return "unknown";
    case kWirelessTechnologyBaseband: return "baseband";
    case kWirelessTechnologyWireless: return "wireless";
    case kWirelessTechnologyGsmUmts: return "GSM/UMTS";
    case kWirelessTechnologyCdma: return "CDMA";
    case kWirelessTechnologyLte: return "LTE";
    case kWirelessTechnology1xLte: return "1xLTE";
  }
  return "???";
}

std::string asString(WirelessTechnologyList list) {
  if (list.empty()) return "(nothing)";
  std::string text = "(";
  bool first = true;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t one = uint32_t{1} << bit;
    if ((list.fMask & one) == 0) continue;
    if (!first) text += ", ";
    text += asString(static_cast<WirelessTechnology>(one));
    first = false;
  }
  text += ")";
  return text;
}
