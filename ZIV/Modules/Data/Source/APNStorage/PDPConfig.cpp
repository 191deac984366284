#include "ZIV/Modules/Data/Source/APNStorage/PDPConfig.h"

#include <algorithm>
#include <strings.h>

#include "Platform/Confluxa/QcxNetworkSet.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Source/Common/ZIVAssert.h"

using namespace apn_storage;

namespace {

constexpr const char* kLog = "DATA:ot-apn";
constexpr uint32_t kLastTypeBit = 0x200000;
constexpr uint32_t kWirelessModemTraffic = 0x10;
constexpr uint32_t kWirelessModemAuthentication = 0x20;
constexpr uint32_t kNimbrelCallServicesType = 0x20000;

const char* yesNo(bool b) { return b ? "true" : "false"; }

bool sameRecords(const APNList& a, const APNList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return *x == *y; });
}

}  // namespace

PDPConfigSources PDPConfigSources::process() {
  return {getCBAPNStorage(), getOMADMAPNStorage(), getUIAPNStorage(), getEULBOAPNStorage(), getCellProfile()};
}

OstrelPDPConfigImpl::OstrelPDPConfigImpl(PDPConfigSources sources) : fSources(std::move(sources)) {
  hvu::StaticLogger log = logger(kLog, "OstrelPDPConfig");
  HVU_LOG(log, 40, "%s", "");
  migrateUISettingsIfNeeded();
  migrateOMADMSettingsIfNeeded();
  const WirelessTechnology technology = fSources.fCB->getTechnology();
  HVU_LOG(log, 40, "Default wireless technology is %s", asString(technology));
  {
    std::lock_guard<std::mutex> held(fLock);
    fIsInHomeCountry = true;
  }
  fSources.fEULBO->refresh(true, true);
  reconfigure(technology, false);
}

std::shared_ptr<APNInfo> OstrelPDPConfigImpl::chooseCellular_locked(uint32_t bit, uint32_t technology) {
  auto cb = fSources.fCB->getAPN(bit, technology, false);
  if (auto ui = fSources.fUI->getAPN(bit, technology, cb, false)) return ui;
  if (!NAISelector::isSelectionAllowed()) {
    if (auto viru = fSources.fVIRU->getAPN(bit, technology)) return viru;
  }
  if (!cb) return nullptr;  // the OMA-DM storage only renames what the carrier bundle serves
  if (auto oma = fSources.fOMA->getAPN(bit, technology, cb)) return oma;
  return cb;
}

std::shared_ptr<APNInfo> OstrelPDPConfigImpl::chooseWifi_locked(uint32_t bit, uint32_t technology) {
  auto cb = fSources.fCB->getAPN(bit, technology, true);
  if (auto ui = fSources.fUI->getAPN(bit, technology, cb, true)) return ui;
  if (cb) return cb;
  if (auto ims = PhoneServicesInterface::getInstance()->getIMSAPNSettings(bit, technology, cb)) return ims;
  return TechTestConfig::getInstance()->findAPN(bit);
}

void OstrelPDPConfigImpl::merge_locked(APNList& list, const std::shared_ptr<APNInfo>& chosen, uint32_t bit, bool wifi) const {
  if (!chosen) return;
  for (auto& entry : list) {
    if (::strcasecmp(entry->fApn.c_str(), chosen->fApn.c_str()) != 0) continue;
    if (fAllowsDupApnNames && entry->fId != chosen->fId) continue;
    // Entries of the list being built are this list's own copies, not yet handed out.
    (wifi ? entry->fTechTypeMask : entry->fTypeMask) |= bit;
    return;
  }
  auto copy = std::make_shared<APNInfo>(*chosen);
  copy->fTypeMask = wifi ? 0 : bit;
  copy->fTechTypeMask = wifi ? bit : 0;
  list.push_back(std::move(copy));
}

bool OstrelPDPConfigImpl::isCorporate_locked(const std::shared_ptr<APNInfo>& internet, uint32_t technology) {
  if (!internet || internet->fSource != kAPNInfoSourceVIRU) return false;
  auto cb = fSources.fCB->getAPN(1, technology, false);
  if (!cb) return true;
  if (cb->fApn == internet->fApn) return false;
  auto oma = fSources.fOMA->getAPN(1, technology, cb);
  return !(oma && oma->fApn == internet->fApn);
}

bool OstrelPDPConfigImpl::reconfigure(WirelessTechnology technology, bool forced) {
  hvu::StaticLogger log = logger(kLog, "reconfigure");
  HVU_LOG(log, 40, "tech:%s, forced:%s", asString(technology), yesNo(forced));
  std::lock_guard<std::mutex> held(fLock);
  uint32_t tech = technology;
  bool rebuild = false;
  if (tech == 0 && !forced) {
    HVU_LOG(log, 40, "skipped - compatible technology (%s), no forced", asString(technology));
  } else if (tech == 0) {
    tech = fTechnology;
    if (tech == 0) {
      HVU_LOG(log, 40, "skipped - forced but wireless technology is not detected");
    } else {
      rebuild = true;
    }
  } else if (forced || !(tech & fCompatibleTechnologies)) {
    rebuild = true;
  } else {
    HVU_LOG(log, 40, "skipped - compatible technology (%s), no forced", asString(technology));
  }

  bool changed = false;
  if (rebuild) {
    APNList list;
    auto internet = chooseCellular_locked(1, tech);
    merge_locked(list, internet, 1, false);
    fIsCorporateInternetAPN = isCorporate_locked(internet, tech);
    const bool modem = fSources.fOMA->allowsWirelessModem();
    for (uint32_t bit = 2; bit <= kLastTypeBit; bit <<= 1) {
      if ((bit == kWirelessModemTraffic || bit == kWirelessModemAuthentication) && !modem) continue;
      merge_locked(list, chooseCellular_locked(bit, tech), bit, false);
    }
    if (list.size() > 1)
      std::stable_sort(list.begin() + 1, list.end(), [](const auto& a, const auto& b) { return a->fId < b->fId; });
    // The Wi-Fi data path never serves the Internet type: bit 0 is left out.
    for (uint32_t bit = 2; bit <= kLastTypeBit; bit <<= 1) merge_locked(list, chooseWifi_locked(bit, tech), bit, true);

    if (sameRecords(list, fApnList)) {
      HVU_LOG(log, 40, "skipped - no changes detected");
      fCompatibleTechnologies |= tech;
    } else {
      fApnList = std::move(list);
      HVU_LOG(log, 40, "APNs updated");
      fCompatibleTechnologies = tech;
      changed = true;
    }
    fTechnology = tech;
  }
  for (size_t i = 0; i < fApnList.size(); ++i) HVU_LOG(log, 40, "APN %zu, %s", i, fApnList[i]->toString().c_str());
  return changed;
}

void OstrelPDPConfigImpl::refresh(const char* iccid) {
  HVU_LOG(logger(kLog, "refresh"), 40, "%s", "");
  bool atHome = false;
  {
    std::lock_guard<std::mutex> held(fLock);
    atHome = fIsInHomeCountry;
  }
  fSources.fCB->refresh();
  fSources.fOMA->refresh();
  fSources.fVIRU->refresh();
  fSources.fUI->refresh(iccid ? iccid : "");
  fSources.fEULBO->refresh(atHome, true);
}

bool OstrelPDPConfigImpl::refreshUIStorage(const std::string& subscriberId) { return fSources.fUI->refresh(subscriberId); }

std::shared_ptr<APNInfo> OstrelPDPConfigImpl::apnAtIndex(int index) {
  std::lock_guard<std::mutex> held(fLock);
  if (index < 0 || static_cast<size_t>(index) >= fApnList.size()) return nullptr;
  return fApnList[static_cast<size_t>(index)];
}

bool OstrelPDPConfigImpl::migrateUISettingsIfNeeded() {
  hvu::StaticLogger log = logger(kLog, "migrateUISettingsIfNeeded");
  auto candidates = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const QcxNetworkService& service : QcxCopyCurrentSetServices("com.vorlane.Wendmire:migrateUISettingsIfNeeded")) {
    if (service.fInterfaceType != "com.vorlane.Wendmire") continue;
    TsDictionaryRef config = service.fInterfaceConfiguration.get();
    // The older settings hold the user's password: printed redacted.
    HVU_LOG(log, 40, "previous config: %s", redactedDescription(hvu::ts_to_vemo(config)).c_str());
    TsDictionaryRef setup = valueOf<TsDictionaryRef>(config, "Setup");
    if (!TsDictionaryGetValueForKey(config, "SettingsHaveBeenAlteredByPreferences") || !setup) continue;
    auto candidate = makeUIAPNCandidate(setup);
    if (!candidate || TsDictionaryGetCount(candidate.get()) == 0) continue;
    HVU_LOG(log, 40, "added to UI APN candidates");
    TsArrayAppendValue(candidates.get(), candidate.get());
  }
  const TsIndex count = TsArrayGetCount(candidates.get());
  if (count == 0) return false;
  auto dict = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  ZIV_ASSERT(dict);
  TsDictionarySetValue(dict.get(), TSSTR("apns"), candidates.get());
  fSources.fUI->setAPNs(dict.get());
  HVU_LOG(log, 40, "%d APN(s) were migrated to UI_APN_Storage", static_cast<int>(count));
  return true;
}

void OstrelPDPConfigImpl::migrateOMADMSettingsIfNeeded() {
  if (!usingOMADM() || fSources.fOMA->getAPNCount() != 0) return;
  hvu::StaticLogger log = logger(kLog, "migrateOMADMSettingsIfNeeded");
  auto list = DMManager::instance().copyOMADMAPNList();
  if (!list) {
    HVU_LOG(log, 40, "no old OMA APNs");
    return;
  }
  HVU_LOG(log, 40, "got old OMA APNs");
  fSources.fOMA->setAPNs(list.get());
}

void OstrelPDPConfigImpl::dump() {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  {
    std::lock_guard<std::mutex> held(fLock);
    HVU_LOG(log, 40, "OstrelPDPConfig:");
    HVU_LOG(log, 40,
            "\t%lu APN(s) found, fAllowsDupApnNames: %s, fIsInHomeCountry: %s, fIsCorporateInternetAPN: %s, "
            "fCompatibleTechnologies: %s",
            static_cast<unsigned long>(fApnList.size()), yesNo(fAllowsDupApnNames), yesNo(fIsInHomeCountry),
            yesNo(fIsCorporateInternetAPN), asString(WirelessTechnologyList(fCompatibleTechnologies)).c_str());
    for (size_t i = 0; i < fApnList.size(); ++i) HVU_LOG(log, 40, "\tAPNx%zu, %s", i, fApnList[i]->toString().c_str());
  }
  fSources.fUI->dump();
  fSources.fVIRU->dump();
  fSources.fOMA->dump();
  fSources.fCB->dump();
  fSources.fEULBO->dump();
  auto ims = PhoneServicesInterface::getInstance()->getIMSAPNSettings(kNimbrelCallServicesType, 0, nullptr);
  HVU_LOG(log, 40, "NimbrelCallServicesCfg:");
  HVU_LOG(log, 40, "\tAPN %sfound", ims ? "" : "not ");
  if (ims) HVU_LOG(log, 40, "\tAPN: %s", ims->toString().c_str());
}
