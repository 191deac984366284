#include "ZIV/Modules/Data/Source/APNStorage/UIAPNStorage.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"

using namespace apn_storage;
using hvu::ts::TsSharedRef;

namespace {

constexpr const char* kLog = "DATA:ui-apn";
constexpr const char* kPerIccid = "apns.per.iccid";
constexpr const char* kLastIccid = "last.iccid";
constexpr const char* kLegacy = "apns stuff";

TsStringRef domain() { return TsStringGetConstant(kUserAPNsDomain); }

hvu::ts::TsTypeSharedRef copyPreference(const char* key) {
  return hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(TsStringGetConstant(key), domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
}
void setPreference(const char* key, TsTypeRef value) {
  TsPreferencesSetValue(TsStringGetConstant(key), value, domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
}
bool synchronize() { return TsPreferencesSynchronize(domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost); }

}  // namespace

UI_APN_StorageImpl::UI_APN_StorageImpl() {
  TsPreferencesRegisterPrivateDomain(kUserAPNsDomain);
  auto perIccid = copyPreference(kPerIccid);
  TsStringRef last = valueOf<TsStringRef>(perIccid.get(), kLastIccid);
  refresh(last ? std::string(TsStringGetView(last)) : std::string());
}

bool UI_APN_StorageImpl::refresh(const std::string& iccid) {
  std::lock_guard<std::mutex> held(fLock);
  const bool isNew = !iccid.empty() && iccid != fIccid;
  if (isNew) fIccid = iccid;
  HVU_LOG(logger(kLog, "refresh"), 40, "refresh for subscriber:'%s'%s", fIccid.c_str(), isNew ? " (new one)" : " (same)");
  auto apns = load_locked();
  apply_locked(apns.get());
  return isNew;
}

TsSharedRef<TsDictionaryRef> UI_APN_StorageImpl::load_locked() {
  auto legacy = hvu::ts::cast<TsDictionaryRef>(copyPreference(kLegacy).get());
  if (fIccid.empty()) return legacy;
  if (legacy) {
    // The single dictionary of older releases now belongs to the SIM in use.
    setPreference(kLegacy, nullptr);
    save_locked(legacy.get());
    return legacy;
  }
  auto perIccid = copyPreference(kPerIccid);
  return TsSharedRef<TsDictionaryRef>(valueOf<TsDictionaryRef>(perIccid.get(), fIccid));
}

bool UI_APN_StorageImpl::save_locked(TsDictionaryRef apns) {
  hvu::StaticLogger log = logger(kLog, "save");
  if (fIccid.empty()) {
    if (apns) {
      HVU_LOG(log, 40, "UI APN(s) cannot be stored, no ICCID to tie to");
      return false;
    }
    HVU_LOG(log, 40, "reset UI APN storage completely");
    setPreference(kLegacy, nullptr);
    setPreference(kPerIccid, nullptr);
    return synchronize();
  }
  auto stored = hvu::ts::cast<TsDictionaryRef>(copyPreference(kPerIccid).get());
  if (!apns && !stored) return true;
  auto updated = TsSharedRef<TsMutableDictionaryRef>::adopt(stored ? TsDictionaryCreateMutableCopy(stored)
                                                                  : TsDictionaryCreateMutable());
  if (apns) {
    TsDictionarySetValueForKey(updated, fIccid, apns);
    auto iccid = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(fIccid));
    TsDictionarySetValueForKey(updated, kLastIccid, iccid);
    HVU_LOG(log, 40, "saved UI APNs for subscriber:%s", fIccid.c_str());
  } else {
    auto key = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(fIccid));
    TsDictionaryRemoveValue(updated, key);
    HVU_LOG(log, 40, "removed UI APNs for subscriber:%s", fIccid.c_str());
  }
  setPreference(kPerIccid, updated);
  return synchronize();
}

void UI_APN_StorageImpl::apply_locked(TsDictionaryRef apns) {
  hvu::StaticLogger log = logger(kLog, "apply");
  fList.clear();
  if (apns) {
    TsStringRef source = valueOf<TsStringRef>(apns, "source");
    const bool userEntered = !source || TsStringGetView(source) == "usersettings";
    bool editable = false;
    uint32_t editableTypes = 5;  // Internet and MMS
    if (userEntered) {
      editable = boolValue(carrierValue(kCarrierDataDomain, "AllowEDGEEditing", false).get(), false);
      auto typemask = carrierValue(kCarrierDataDomain, "APNEditabilityTypemask", true);
      int64_t v = 0;
      if (TsNumberRef n = hvu::ts::as<TsNumberRef>(typemask.get())) TsNumberGetInt64(n, &v);
      if (v != 0) editableTypes = static_cast<uint32_t>(v);
    }
    TsArrayRef list = valueOf<TsArrayRef>(apns, "apns");
    if (!list) HVU_LOG(log, 40, "Invalid UI dictionary");
    forEachAPNDictionary(list, log, "UI", [&](TsDictionaryRef element, TsIndex i) {
      auto apn = APNInfo::fromDictionary(kAPNInfoSourceUI, element, static_cast<int32_t>(i));
      apn->fTechMask = kAllCellularTechnologies;
      if (userEntered) {
        if (!editable) return;  // later records keep their positions
        apn->fTypeMask &= editableTypes;
      }
      restrictWirelessModemTypes(*apn);
      fList.push_back(std::move(apn));
    });
  }
  HVU_LOG(log, 40, "%zu APN(s)", fList.size());
  logRecords(log, fList);
}

bool UI_APN_StorageImpl::setAPNs(TsDictionaryRef apns) {
  std::lock_guard<std::mutex> held(fLock);
  HVU_LOG(logger(kLog, "setAPNs"), 40, "UI APN(s) update for ICCID:'%s'", fIccid.c_str());
  if (fIccid.empty() && apns) {
    // Nothing to tie them to: they are used until the next refresh, and the caller hears that
    // they were not stored.
    save_locked(apns);
    apply_locked(apns);
    return false;
  }
  if (!save_locked(apns)) {
    // The preferences layer dropped the change: what is stored stays in use, and the caller
    // hears of the failure.
    HVU_LOG(logger(kLog, "setAPNs"), 40, "UI APN(s) could not be stored");
    auto stored = load_locked();
    apply_locked(stored.get());
    return false;
  }
  apply_locked(apns);
  return true;
}

TsSharedRef<TsDictionaryRef> UI_APN_StorageImpl::getAPNs() {
  std::lock_guard<std::mutex> held(fLock);
  HVU_LOG(logger(kLog, "getAPNs"), 40, "reading UI configuration from storage");
  return load_locked();
}

std::shared_ptr<APNInfo> UI_APN_StorageImpl::getAPN(uint32_t typeMask, uint32_t, const std::shared_ptr<APNInfo>& reference,
                                                    bool useTechTypeMask) {
  std::lock_guard<std::mutex> held(fLock);
  auto found = firstServing(fList, typeMask, useTechTypeMask);
  if (!found) return nullptr;
  auto apn = std::make_shared<APNInfo>(*found);
  for (uint32_t APNInfo::*field : {&APNInfo::fAllowedProtocolMask, &APNInfo::fDefaultProtocolMask,
                                    &APNInfo::fAllowedProtocolMaskInRoaming}) {
    if ((*apn).*field == 0 && reference) (*apn).*field = (*reference).*field;
    if ((*apn).*field == 0) (*apn).*field = 1;  // IPv4
  }
  if (!found->fAllowNoDNS && reference && reference->fAllowNoDNS) apn->fAllowNoDNS = true;
  return apn;
}

std::shared_ptr<APNInfo> UI_APN_StorageImpl::getAttachAPN() {
  HVU_LOG(logger(kLog, "getAttachAPN"), 40, "not implemented yet");
  return nullptr;
}

void UI_APN_StorageImpl::dump() {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "UI_APN_Storage:");
  HVU_LOG(log, 40, "\t%lu APN(s) found", static_cast<unsigned long>(fList.size()));
  dumpRecords(fList);
}
