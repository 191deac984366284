#include "ZIV/Modules/Data/Includes/APNInfo.h"

#include <cstdio>

const char* asString(APNSource source) {
  switch (source) {
    case kAPNSourceEULBO: return "EU-LBO";
    case kAPNSourceUI: return "UI";
    case kAPNSourceVIRU: return "VIRU";
    case kAPNSourceOMA: return "OMA";
    case kAPNSourceCB: return "CB";
    case kAPNSourceSpecial: return "Special";
  }
  return "???";
}

std::string APNInfo::toString() const {
  std::string out = "apn=" + fAPN + ", source=" + asString(fSource);
  out += ", user=" + fUsername + ", password=" + (fPassword.empty() ? "no" : "yes");
  out += ", auth=" + fAuthType;
  char masks[512];
  snprintf(masks, sizeof masks,
           ", tech-type-mask=0x%x, AllowedProtocolMask=%u, AllowedProtocolMaskInRoaming=%u, "
           "DefaultProtocolMask=%u, support SwitchOver=%s, need to wait for bring up complete=%s, "
           "Pco Container Id=%u",
           fTechTypeMask, fAllowedProtocolMask, fAllowedProtocolMaskInRoaming, fDefaultProtocolMask,
           fSupportSwitchOver ? "true" : "false", fNeedToWaitForBringUpComplete ? "true" : "false",
           static_cast<unsigned>(fPcoContainerId));
  return out + masks;
}
