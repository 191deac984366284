#pragma once
// The system determination manager's IMS identity records and registration snapshots: the rules
// that decide whether an ISIM reading lets IMS register and whether a new reading is a change,
// the identity derived from the USIM, and the block holding the registration state last seen
// ("Current Cache") and last announced ("Notified Cache"). The manager publishes the state as
// "/wd/props/ims_registration_state" and "/wd/props/ims_registration_mode".

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"
#include "ims/ImsAuthTypes.h"

namespace ims {

// The ISIM reading the manager holds.
struct IsimFilesState {
  bool present = false;   // an ISIM application is present
  bool readable = false;  // its files could be read
  IsimFiles files;
};
// Present and readable, with a private identity, at least one public identity and a domain.
bool isUsable(const IsimFilesState& state);
// Every field but the proxies of the network's protocol configuration: a change of those alone
// is no new reading.
bool operator==(const IsimFilesState& a, const IsimFilesState& b);
inline bool operator!=(const IsimFilesState& a, const IsimFilesState& b) { return !(a == b); }

// The identity derived from the USIM when the carrier allows the fallback.
struct UsimIdentity {
  std::string imsi;
  std::string mcc;
  std::string mnc;
  ZIVPhoneNumber phoneNumber;
  std::string deviceIdentity;
  std::string softwareVersion;
};
bool operator==(const UsimIdentity& a, const UsimIdentity& b);
inline bool operator!=(const UsimIdentity& a, const UsimIdentity& b) { return !(a == b); }
// The identity is sufficient (IMSI, MCC and MNC present) and its phone number is not empty.
bool isMsisdnPresent(const UsimIdentity& identity);

// One registration state.
struct RegistrationSnapshot {
  std::string name;
  int32_t accessIdentifier = -1;
  bool registered = false;
  uint64_t servicesMask = 0;
  bool operator==(const RegistrationSnapshot&) const = default;
};

// A registration report as the manager receives it.
struct RegistrationReport {
  int32_t state = 0;
  std::vector<std::string> services;
  RegistrationSnapshot snapshot;  // what it reports: access, registered, services mask
  double seconds = 0;             // when, in seconds
  int32_t transport = 2;
};

class RegistrationStateCache {
 public:
  // Copies the report over the stored one and its snapshot into "Current Cache", at once for
  // readers on other threads.
  void update(const RegistrationReport& report);
  // Marks the current state as announced ("Notified Cache").
  void markNotified();
  // Copies, taken under the lock.
  RegistrationSnapshot current() const;
  RegistrationSnapshot notified() const;
  RegistrationReport lastReport() const;

 private:
  mutable QrsMutex fLock{""};
  RegistrationSnapshot fCurrent{"Current Cache"};
  RegistrationSnapshot fNotified{"Notified Cache"};
  uint8_t fFlags = 0;
  int32_t fTransport = 2;
  RegistrationReport fLastReport;
};

}  // namespace ims
