#include "ZIV/Modules/Data/Source/APNStorage/CellProfile.h"

#include <sys/stat.h>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"
#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"

using namespace apn_storage;
using hvu::ts::TsSharedRef;

namespace {

constexpr const char* kLog = "DATA:viru";
constexpr const char* kKey = "profile";
constexpr uint32_t kProfileTechnologies = 0x2C;  // GSM/UMTS, CDMA, LTE

TsStringRef domain() { return TsStringGetConstant(kCellProfileDomain); }

TsSharedRef<TsDictionaryRef> storedProfile() {
  return hvu::ts::adoptCast<TsDictionaryRef>(
      TsPreferencesCopyValue(TsStringGetConstant(kKey), domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
}

TsDictionaryRef firstDictionary(TsArrayRef array) {
  return TsArrayGetCount(array) > 0 ? hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(array, 0)) : nullptr;
}

// The APN of an older system's profile file, logged on "DATA:".
TsSharedRef<TsDictionaryRef> readOldStyleAPN() {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "Pulling APN settings for %d from profile or carrier settings", 0);
  TsSharedRef<TsDictionaryRef> found;
  struct stat st {};
  if (::stat(plat::path(kOldStyleProfilePath).c_str(), &st) != 0) {
    HVU_LOG(log, 40, "VIRU file DOES NOT exist - old style profile reading skipped");
  } else if (auto file = TsSharedRef<TsDictionaryRef>::adopt(TsPropertyListCopyDictionaryFromFile(kOldStyleProfilePath));
             !file) {
    HVU_LOG(log, 40, "VIRU old style file is of incompatible format - skipped");
  } else {
    TsTypeRef apns = TsDictionaryGetValueForKey(file.get(), "apns");
    if (TsArrayRef list = hvu::ts::as<TsArrayRef>(apns)) {
      HVU_LOG(log, 40, "Found a list of APN settings in the managed profile");
      found = TsSharedRef<TsDictionaryRef>(firstDictionary(list));
    } else if (TsDictionaryRef one = hvu::ts::as<TsDictionaryRef>(apns)) {
      HVU_LOG(log, 40, "Found a dictionary of APN settings in the managed profile");
      found = TsSharedRef<TsDictionaryRef>(one);
    } else {
      HVU_LOG(log, 40, "Found garbage for the APN settings in the managed profile");
    }
  }
  HVU_LOG(log, 40, "VIRU APN %sfound (old style)", found ? "" : "not ");
  return found;
}

}  // namespace

VIRU_CellProfileImpl::VIRU_CellProfileImpl() {
  TsPreferencesRegisterPrivateDomain(kCellProfileDomain);
  refresh();
}

TsSharedRef<TsDictionaryRef> VIRU_CellProfileImpl::readAPN_locked() {
  hvu::StaticLogger log = logger(kLog, "readAPN");
  auto profile = storedProfile();
  TsSharedRef<TsDictionaryRef> apn;
  if (!profile) {
    HVU_LOG(log, 40, "No VIRU profile or missing key '%s'", kKey);
  } else {
    apn = TsSharedRef<TsDictionaryRef>(firstDictionary(valueOf<TsArrayRef>(profile.get(), "APNs")));
    if (!apn) HVU_LOG(log, 40, "No APN in VIRU profile");
  }
  if (!apn) apn = readOldStyleAPN();
  return apn;
}

TsSharedRef<TsDictionaryRef> VIRU_CellProfileImpl::readAttachAPN_locked() {
  hvu::StaticLogger log = logger(kLog, "readAttachAPN");
  auto profile = storedProfile();
  if (!profile) {
    HVU_LOG(log, 40, "No VIRU profile or missing key '%s'", kKey);
    return {};
  }
  TsSharedRef<TsDictionaryRef> attach(valueOf<TsDictionaryRef>(profile.get(), "AttachAPN"));
  if (!attach) HVU_LOG(log, 40, "No AttachAPN in VIRU profile");
  return attach;
}

TsSharedRef<TsDictionaryRef> VIRU_CellProfileImpl::copyAPNDictionary(bool forAttach) {
  if (forAttach) return {};
  std::lock_guard<std::mutex> held(fLock);
  return readAPN_locked();
}

TsSharedRef<TsDictionaryRef> VIRU_CellProfileImpl::readAttachAPN() {
  std::lock_guard<std::mutex> held(fLock);
  return readAttachAPN_locked();
}

void VIRU_CellProfileImpl::refresh() {
  std::lock_guard<std::mutex> held(fLock);
  fAPN.reset();
  fVIRUApnTypemask = 1;
  auto mask = carrierValue(kCarrierDomain, "VIRUApnTypemask", false);
  int64_t v = 0;
  if (TsNumberRef n = hvu::ts::as<TsNumberRef>(mask.get()); n && TsNumberGetInt64(n, &v)) fVIRUApnTypemask = static_cast<uint32_t>(v);
  if (auto apn = readAPN_locked()) {
    fAPN = APNInfo::fromDictionary(kAPNInfoSourceVIRU, apn.get(), 0);
    fIPFamilyFromCB = true;
  }
}

std::shared_ptr<APNInfo> VIRU_CellProfileImpl::getAPN(uint32_t typeBit, uint32_t techMask) {
  std::unique_lock<std::mutex> held(fLock);
  if (!fAPN) return nullptr;
  if (!(fAPN->fTechMask & techMask)) {
    // Completed as a copy: the record may already be in a caller's hands.
    const std::shared_ptr<APNInfo> start = fAPN;
    auto completed = std::make_shared<APNInfo>(*start);
    completed->fTypeMask = fVIRUApnTypemask;
    completed->fTechMask = kProfileTechnologies;
    completed->fAllowNoDNS = true;
    const bool fromCB = fIPFamilyFromCB;
    held.unlock();  // the carrier-bundle storage has a mutex of its own
    if (fromCB) {
      if (auto cb = getCBAPNStorage()->getAPN(1, techMask, false)) {
        completed->fAllowedProtocolMask = cb->fAllowedProtocolMask;
        completed->fDefaultProtocolMask = cb->fDefaultProtocolMask;
        completed->fTechMask = cb->fTechMask;
      }
    }
    restrictWirelessModemTypes(*completed);
    held.lock();
    if (fAPN == start) fAPN = completed;  // a refresh in between wins
    if (!fAPN) return nullptr;
  }
  return (fAPN->fTypeMask & typeBit) ? fAPN : nullptr;
}

void VIRU_CellProfileImpl::store_locked(TsDictionaryRef profile) {
  TsPreferencesSetValue(TsStringGetConstant(kKey), nullptr, domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
  if (profile)
    TsPreferencesSetValue(TsStringGetConstant(kKey), profile, domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
  if (!TsPreferencesSynchronize(domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost))
    HVU_LOG(logger(kLog, "flushStorage"), 40, "FAILED");
}

bool VIRU_CellProfileImpl::addProfile(TsDictionaryRef profile) {
  {
    std::lock_guard<std::mutex> held(fLock);
    store_locked(profile);
    HVU_LOG(logger(kLog, "addProfile"), 40, "VIRU cellular profile added");
  }
  refresh();
  return true;
}

bool VIRU_CellProfileImpl::delProfile() {
  {
    std::lock_guard<std::mutex> held(fLock);
    store_locked(nullptr);
    HVU_LOG(logger(kLog, "delProfile"), 40, "VIRU cellular profile removed");
  }
  refresh();
  return true;
}

TsSharedRef<TsDictionaryRef> VIRU_CellProfileImpl::copyProfile() {
  std::lock_guard<std::mutex> held(fLock);
  return storedProfile();
}

void VIRU_CellProfileImpl::dump() {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "VIRU_CellProfile:");
  HVU_LOG(log, 40, "\tAPN: %s", fAPN ? fAPN->toString().c_str() : "not present");
  HVU_LOG(log, 40, "\tfVIRUApnTypemask: 0x%X", fVIRUApnTypemask);
  HVU_LOG(log, 40, "\tIPFamilyFromCB:   %s", fIPFamilyFromCB ? "true" : "false");
}
