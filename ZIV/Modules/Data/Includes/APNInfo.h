#pragma once
// One APN record as the data settings read it, held by shared pointer and copied by value: the
// settings never share a record with the APN store. The packet-data platform's APN storages fill
// it; until they exist only tests and the Wi-Fi data path make records.
//
//   auto apn = std::make_shared<APNInfo>();
//   apn->fAPN = "ims";
//   apn->fTechTypeMask = connectionTypeToMask(kDataConnectionIM);

#include <cstdint>
#include <string>

// Where a record came from.
enum APNSource : uint32_t {
  kAPNSourceEULBO = 0,    // "EU-LBO"
  kAPNSourceUI = 1,       // "UI"
  kAPNSourceVIRU = 2,     // "VIRU"
  kAPNSourceOMA = 3,      // "OMA"
  kAPNSourceCB = 4,       // "CB"
  kAPNSourceSpecial = 5,  // "Special"
};
// The source's name above; "???" for another value.
const char* asString(APNSource source);

struct APNInfo {
  std::string fAPN;  // "apn"
  std::string fUsername;
  std::string fPassword;
  std::string fAuthType;  // empty: none
  APNSource fSource = kAPNSourceCB;
  uint32_t fTechTypeMask = 0;                  // "tech-type-mask", a connection-type mask
  uint32_t fAllowedProtocolMask = 1;           // "AllowedProtocolMask", protocol-family bits
  uint32_t fAllowedProtocolMaskInRoaming = 1;  // "AllowedProtocolMaskInRoaming"
  uint32_t fDefaultProtocolMask = 1;           // "DefaultProtocolMask"
  bool fSupportSwitchOver = false;             // "support SwitchOver"
  bool fNeedToWaitForBringUpComplete = false;  // "need to wait for bring up complete"
  uint16_t fPcoContainerId = 0;                // "Pco Container Id"

  // One line for dumps; the password is never shown, only whether there is one.
  std::string toString() const;
};
