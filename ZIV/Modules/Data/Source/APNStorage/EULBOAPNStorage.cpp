#include "ZIV/Modules/Data/Source/APNStorage/EULBOAPNStorage.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"

using namespace apn_storage;

namespace {

constexpr const char* kLog = "DATA:eu-apn";
constexpr const char* kEnabledKey = "EULBOEnabled";
constexpr uint32_t kDefaultReroutable = 49;  // Internet and the two wireless-modem types
constexpr const char* kBreakOut = "EULocalBreakOut";

std::string servingMcc() {
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> model = radio ? radio->getRegistrationModel() : nullptr;
  return model ? model->getNetworkMcc() : std::string();
}

// The property-list text of a carrier value, secrets redacted: an operator's APNs may carry
// passwords.
std::string describe(TsTypeRef value) { return redactedDescription(hvu::ts_to_vemo(value)); }

}  // namespace

bool EULBO_APN_StorageImpl::refresh(bool atHome, bool force) {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = logger(kLog, "refresh");
  const std::string homeMcc = subscriberMcc();
  if (homeMcc.empty()) {
    HVU_LOG(log, 40, "no own MCC detected yet - opt-out");
    return false;
  }
  const std::string networkMcc = servingMcc();
  IsoMccCache& isos = IsoMccCache::instance();
  const std::string homeIso = isos.copyIsoForMcc(homeMcc);
  const std::string networkIso = isos.copyIsoForMcc(networkMcc);
  const bool homeIsEU = isos.isEUCountry(homeIso);
  const bool networkIsEU = isos.isEUCountry(networkIso);
  if (fInitialised && !force) return false;

  const bool wasEnabled = fEnabled;
  const uint32_t wasAllowed = fAllowed;
  const bool wasEmpty = fList.empty();

  bool stored = false;
  const bool found = ZIVPersistentProperties::instance()->getPersistentHexByte(kEnabledKey, stored);
  auto breakOut = carrierValue(kCarrierDataDomain, kBreakOut, false);
  fEnabled = found ? stored : boolValue(valueOf<TsBooleanRef>(breakOut.get(), "EnableByDefault"), false);
  HVU_LOG(log, 40, "EULBO switch state %sfound, so is set to %s", found ? "" : "not ", fEnabled ? "true" : "false");

  auto carrierBreakOut = carrierValue(kCarrierDataDomain, kBreakOut, true);
  TsTypeRef carrierReroutable = valueOf<TsTypeRef>(carrierBreakOut.get(), "ReroutableServices");
  const bool allowedForCarrier = carrierReroutable != nullptr;
  fAllowed = 0;
  if (homeIsEU || allowedForCarrier) {
    fAllowed = kDefaultReroutable;
    int64_t v = 0;
    if (TsNumberRef n = valueOf<TsNumberRef>(breakOut.get(), "ReroutableServices")) {
      TsNumberGetInt64(n, &v);
      fAllowed = static_cast<uint32_t>(v);
    }
  }

  fList.clear();
  auto operatorBreakOut = carrierValue(kOperatorDomain, kBreakOut, true);
  TsTypeRef operatorAPNs = valueOf<TsTypeRef>(operatorBreakOut.get(), "apns");
  const bool allowedForOperator = operatorAPNs != nullptr;
  auto yes = [](bool b) { return b ? "true" : "false"; };
  HVU_LOG(log, 40,
          "EULBO params: Home {MCC '%s', ISO '%s', isEU:%s, allowedForCarrier:%s}, Network {MCC '%s', ISO '%s', "
          "isEU:%s, allowedForOperator:%s}, atHome:%s",
          homeMcc.c_str(), homeIso.c_str(), yes(homeIsEU), yes(allowedForCarrier), networkMcc.c_str(),
          networkIso.c_str(), yes(networkIsEU), yes(allowedForOperator), yes(atHome));
  HVU_LOG(log, 40, "EULBO CB/OB: allowed:%s, apns:%s", describe(carrierReroutable).c_str(), describe(operatorAPNs).c_str());

  if (!atHome && (networkIsEU || allowedForOperator)) {
    auto operatorValue = carrierValue(kOperatorDomain, kBreakOut, false);
    if (TsArrayRef apns = valueOf<TsArrayRef>(operatorValue.get(), "apns")) {
      forEachAPNDictionary(apns, log, "EU-LBO", [&](TsDictionaryRef element, TsIndex i) {
        auto apn = APNInfo::fromDictionary(kAPNInfoSourceEULBO, element, static_cast<int32_t>(i));
        apn->fTechMask = kAllCellularTechnologies;
        restrictWirelessModemTypes(*apn);
        fList.push_back(std::move(apn));
      });
    } else {
      auto empty = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(nullptr, nullptr, 0));
      auto apn = APNInfo::fromDictionary(kAPNInfoSourceEULBO, empty, 0);
      apn->fTypeMask = kDefaultReroutable;
      apn->fApn = "EUInternet";
      apn->fTechMask = kAllCellularTechnologies;
      restrictWirelessModemTypes(*apn);
      fList.push_back(std::move(apn));
    }
  }
  HVU_LOG(log, 40, "%zu APN(s), fEnabled = %s, fAllowed = %s", fList.size(), yes(fEnabled),
          connectionMaskToString(fAllowed).c_str());
  logRecords(log, fList);
  if (!fInitialised) fInitialised = !networkMcc.empty();
  if (wasEnabled != fEnabled || wasAllowed != fAllowed) return true;
  return wasEmpty != fList.empty();
}

std::shared_ptr<APNInfo> EULBO_APN_StorageImpl::getAPN(uint32_t typeMask, uint32_t, bool useTechTypeMask) {
  std::lock_guard<std::mutex> held(fLock);
  if (!(typeMask & fAllowed) || !fEnabled || fList.empty()) return nullptr;
  return firstServing(fList, typeMask, useTechTypeMask);
}

void EULBO_APN_StorageImpl::dump() {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "EULBO_APN_Storage:");
  HVU_LOG(log, 40, "\t%lu APN(s) found, fEnabled = %s, fAllowed = %s", static_cast<unsigned long>(fList.size()),
          fEnabled ? "true" : "false", connectionMaskToString(fAllowed).c_str());
  dumpRecords(fList);
}

bool EULBO_APN_StorageImpl::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> held(fLock);
  if (enabled == fEnabled) return false;
  // A switch that could not be stored is not changed: it would come back at the next start.
  if (!ZIVPersistentProperties::instance()->setPersistentHexByte(kEnabledKey, enabled ? 1 : 0)) {
    HVU_LOG(logger(kLog, "setEnabled"), 40, "EULBO switch could not be stored, stays %s", fEnabled ? "true" : "false");
    return false;
  }
  fEnabled = enabled;
  return fAllowed != 0 && !fList.empty();
}

bool EULBO_APN_StorageImpl::isEnabled() {
  std::lock_guard<std::mutex> held(fLock);
  return fEnabled;
}

bool EULBO_APN_StorageImpl::isAllowed() {
  std::lock_guard<std::mutex> held(fLock);
  return fAllowed != 0;
}
