#pragma once
// One access point as the daemon dials it, held by shared pointer. The APN storages build
// records from property-list dictionaries and publish them; a published record is never changed
// (a storage that needs another value publishes a changed copy).
//
//   auto apn = APNInfo::fromDictionary(kAPNInfoSourceCB, dict, 1);   // id 41, "CB.41"
//   apn->fTechMask = 32;                                             // the storage sets it
//   auto out = apn->toDictionary();                                  // for the network store
//   isSameAPN(*a, *b, false, true);                                  // may a connection go on?

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

// Which storage produced a record.
enum APNInfoSource : int32_t {
  kAPNInfoSourceEULBO = 0,    // "EU-LBO"
  kAPNInfoSourceUI = 1,       // "UI"
  kAPNInfoSourceVIRU = 2,     // "VIRU"
  kAPNInfoSourceOMA = 3,      // "OMA"
  kAPNInfoSourceCB = 4,       // "CB"
  kAPNInfoSourceSpecial = 5,  // "Special"
};
// The source's printed name above; "???" for another value.
const char* asString(APNInfoSource source);

struct APNInfo {
  std::string fApn;       // "apn"
  std::string fUsername;  // "username"
  std::string fPassword;  // "password": never in a log line
  std::string fAuthType;  // "auth_type"; empty: not given
  APNInfoSource fSource = kAPNInfoSourceEULBO;
  int32_t fId = 0;                             // source * 10 + position in the source's list
  uint32_t fTypeMask = 0;                      // "type-mask": bit n is DataConnectionType n
  uint32_t fTechTypeMask = 0;                  // "tech-type-mask": the same bits, for the Wi-Fi path
  uint32_t fAllowedProtocolMask = 0;           // "AllowedProtocolMask": 1 IPv4, 2 IPv6
  uint32_t fAllowedProtocolMaskInRoaming = 0;  // "AllowedProtocolMaskInRoaming"
  uint32_t fDefaultProtocolMask = 0;           // "DefaultProtocolMask"
  uint32_t fInactivity = 0;                    // OMA-DM only
  uint32_t fTechMask = 0;                      // WirelessTechnologyList bits; set by the storage
  bool fAllowNoDNS = false;                    // "AllowNoDNS" == 1
  bool fSupportSwitchOver = false;             // "SupportSwitchOver"
  bool fWaitForBringUpComplete = false;        // "WaitForBringUpComplete"
  uint16_t fPcoContainerId = 0;                // "PcoContainerId"; 0: none
  hvu::ts::TsSharedRef<TsDictionaryRef> fProxyConfiguration;  // "ProxyConfiguration"; shared by copies

  APNInfo() = default;
  APNInfo(const APNInfo&) = default;  // the proxy dictionary is shared, not duplicated
  APNInfo& operator=(const APNInfo&) = default;

  // A new record of `source` at `position` in that source's list; absent or mistyped keys give
  // the defaults (the protocol masks: 0 for the user's source, IPv4 otherwise). Never fails.
  static std::shared_ptr<APNInfo> fromDictionary(APNInfoSource source, TsDictionaryRef dict, int32_t position);
  // The dictionary form (without the inactivity, technology, source, id and proxy).
  hvu::ts::TsSharedRef<TsMutableDictionaryRef> toDictionary() const;
  // "apn", "username", "password" and "auth_type" (when set) alone.
  hvu::ts::TsSharedRef<TsMutableDictionaryRef> credentialsToDictionary() const;
  // Reads those four keys into the record; absent or mistyped ones give empty strings.
  void credentialsFromDictionary(TsDictionaryRef dict);

  // Full equality, the inactivity and technology masks aside; proxies compare as property lists.
  bool operator==(const APNInfo& other) const;

  // "src:CB.41, name:'…', username:'…', auth-type:'…', type-mask:[…](0x…), …": no password.
  std::string toString() const;
  // "CB.41".
  std::string shortName() const;
  // "name:'…', username:'…', auth-type:'…'".
  std::string credentialsToString() const;
};

// Whether a connection on `a` may go on using `b`: the credentials and the default protocols,
// the tech-type (or type) mask and the protocols at home (or in roaming).
bool isSameAPN(const APNInfo& a, const APNInfo& b, bool compareTechTypeMask, bool atHome);

// The keys of an older user APN dictionary that a migrated candidate keeps.
hvu::ts::TsSharedRef<TsMutableDictionaryRef> makeUIAPNCandidate(TsDictionaryRef source);
