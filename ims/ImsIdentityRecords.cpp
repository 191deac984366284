#include "ims/ImsIdentityRecords.h"

namespace ims {

bool isUsable(const IsimFilesState& state) {
  return state.present && state.readable && !state.files.privateIdentity.empty() &&
         !state.files.publicIdentities.empty() && !state.files.domain.empty();
}

bool operator==(const IsimFilesState& a, const IsimFilesState& b) {
  return a.present == b.present && a.readable == b.readable && a.files.privateIdentity == b.files.privateIdentity &&
         a.files.publicIdentities == b.files.publicIdentities && a.files.domain == b.files.domain &&
         a.files.simProxies == b.files.simProxies;
}

bool operator==(const UsimIdentity& a, const UsimIdentity& b) {
  return a.imsi == b.imsi && a.mcc == b.mcc && a.mnc == b.mnc && a.phoneNumber == b.phoneNumber &&
         a.deviceIdentity == b.deviceIdentity && a.softwareVersion == b.softwareVersion;
}

bool isMsisdnPresent(const UsimIdentity& identity) {
  // Until the manager's own sufficiency rule: IMSI, MCC and MNC are enough.
  const bool sufficient = !identity.imsi.empty() && !identity.mcc.empty() && !identity.mnc.empty();
  return sufficient && identity.phoneNumber != ZIVPhoneNumber();
}

void RegistrationStateCache::update(const RegistrationReport& report) {
  QrsMutex::Guard held(fLock);
  fLastReport = report;
  const std::string name = fCurrent.name;
  fCurrent = report.snapshot;
  fCurrent.name = name;
  fTransport = report.transport;
}

void RegistrationStateCache::markNotified() {
  QrsMutex::Guard held(fLock);
  const std::string name = fNotified.name;
  fNotified = fCurrent;
  fNotified.name = name;
}

RegistrationSnapshot RegistrationStateCache::current() const {
  QrsMutex::Guard held(fLock);
  return fCurrent;
}

RegistrationSnapshot RegistrationStateCache::notified() const {
  QrsMutex::Guard held(fLock);
  return fNotified;
}

RegistrationReport RegistrationStateCache::lastReport() const {
  QrsMutex::Guard held(fLock);
  return fLastReport;
}

}  // namespace ims
