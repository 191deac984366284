#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"

#include <optional>

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "ZIV/Modules/Data/Includes/BundleTechMask.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"

using namespace apn_storage;

namespace {

constexpr const char* kLog = "DATA:cb-apn";

// Connection types the cellular-data bundle leaves to the carrier bundle in dual-bundle mode:
// VVM, MMS, OTA activation, OMA-DM, OTA Internet, IM, Em and UT.
constexpr uint32_t kCarrierOnlyTypes = (1u << 1) | (1u << 2) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 17) |
                                       (1u << 18) | (1u << 20);
constexpr uint32_t kIMTypeMask = 1u << 17;

// Modern: sections of "technology-mask" and "configuration", told by the first element.
bool isModernFormat(TsArrayRef apns) {
  TsDictionaryRef first = hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(apns, 0));
  return first && TsDictionaryGetValueForKey(first, "technology-mask") &&
         TsDictionaryGetValueForKey(first, "configuration");
}

}  // namespace

CB_APN_StorageImpl::CB_APN_StorageImpl() { refresh(); }

void CB_APN_StorageImpl::refresh() {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = logger(kLog, "refresh");
  fList.clear();
  fIsLegacy = false;
  int32_t counter = 0;

  auto bundles = CarrierBundleInterface::instance();
  std::optional<std::string> dataName = bundles->copyActiveCarrierBundleName();
  std::optional<std::string> carrierName = bundles->copyCarrierBundleName();
  if (dataName && carrierName) {
    HVU_LOG(log, 40, "cellularDataBundleName: %s", dataName->c_str());
    HVU_LOG(log, 40, "carrierBundleName: %s", carrierName->c_str());
  }
  const bool dual = dataName && carrierName && *dataName != *carrierName;
  std::vector<const char*> domains{kCarrierDataDomain};
  if (dual) domains.push_back(kCarrierDomain);

  for (size_t d = 0; d < domains.size(); ++d) {
    const char* domain = domains[d];
    const bool fromDataBundle = d == 0;
    // The counter counts the records added only.
    auto add = [&](TsArrayRef records, uint32_t techMask) {
      forEachAPNDictionary(records, log, std::string("CB (") + domain + ")", [&](TsDictionaryRef dict, TsIndex) {
        auto apn = APNInfo::fromDictionary(kAPNInfoSourceCB, dict, counter++);
        apn->fTechMask = techMask;
        restrictWirelessModemTypes(*apn);
        if (dual && fromDataBundle) {
          apn->fTypeMask &= ~kCarrierOnlyTypes;
          apn->fTechTypeMask = 0;
        } else if (dual) {
          apn->fTypeMask = 0;
          apn->fTechTypeMask &= kIMTypeMask;
        }
        fList.push_back(std::move(apn));
      });
    };

    HVU_LOG(log, 40, "reading APNs from: %s", domain);
    auto value = carrierValue(domain, "apns", true);
    TsArrayRef apns = hvu::ts::as<TsArrayRef>(value.get());
    if (TsArrayGetCount(apns) == 0) {
      HVU_LOG(log, 40, "No APNS in %s", domain);
      continue;
    }
    const bool modern = isModernFormat(apns);
    if (fromDataBundle) fIsLegacy = !modern;
    if (!modern) {
      add(apns, kAllCellularTechnologies);
      continue;
    }
    HVU_LOG(log, 40, "Found %zu APNS in %s", static_cast<size_t>(TsArrayGetCount(apns)), domain);
    for (TsIndex i = 0; i < TsArrayGetCount(apns); ++i) {
      TsTypeRef section = TsArrayGetValueAtIndex(apns, i);
      TsNumberRef mask = valueOf<TsNumberRef>(section, "technology-mask");
      if (!mask) {
        HVU_LOG(log, 40, "No technology mask for CB APN configuration %ld, - ignore whole section", static_cast<long>(i));
        continue;
      }
      int64_t bundleMask = 0;
      TsNumberGetInt64(mask, &bundleMask);
      const uint32_t techMask = bundleTechMaskToWirelessTechnology(static_cast<BundleTechMask>(bundleMask)).fMask;
      add(valueOf<TsArrayRef>(section, "configuration"), techMask);
    }
  }
  HVU_LOG(log, 40, "%zu APN(s) in CB of %s format.%s", fList.size(), fIsLegacy ? "legacy" : "modern",
          dual ? "dual bundle" : "single bundle");
  logRecords(log, fList);
}

std::shared_ptr<APNInfo> CB_APN_StorageImpl::getAPN(uint32_t typeMask, uint32_t techMask, bool useTechTypeMask) {
  std::lock_guard<std::mutex> held(fLock);
  for (const auto& apn : fList) {
    if ((apn->fTechMask & techMask) && ((useTechTypeMask ? apn->fTechTypeMask : apn->fTypeMask) & typeMask)) return apn;
  }
  if (useTechTypeMask || typeMask != 1 || fList.empty()) return nullptr;
  // Internet falls back to the first record on the technology, which then serves Internet. The
  // record may be held elsewhere, read without this lock: a copy with the bit takes its place.
  for (auto& apn : fList) {
    if (!(apn->fTechMask & techMask)) continue;
    auto internet = std::make_shared<APNInfo>(*apn);
    internet->fTypeMask |= 1;
    apn = internet;
    return internet;
  }
  return nullptr;
}

bool CB_APN_StorageImpl::isLegacy() {
  std::lock_guard<std::mutex> held(fLock);
  return fIsLegacy;
}

void CB_APN_StorageImpl::dump() {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "CB_APN_Storage:");
  HVU_LOG(log, 40, "\t%lu APN(s) found, fIsLegacy: %s", static_cast<unsigned long>(fList.size()),
          fIsLegacy ? "true" : "false");
  dumpRecords(fList);
}

WirelessTechnology CB_APN_StorageImpl::getTechnology() {
  std::lock_guard<std::mutex> held(fLock);
  for (const auto& apn : fList) {
    if (apn->fTechMask & kWirelessTechnologyGsmUmts) continue;
    if (apn->fTechMask & kWirelessTechnologyCdma) return kWirelessTechnologyCdma;
    if (apn->fTechMask & kWirelessTechnologyLte) return kWirelessTechnologyLte;
    return kWirelessTechnologyGsmUmts;
  }
  return kWirelessTechnologyGsmUmts;
}

std::shared_ptr<CB_APN_Storage> getCBAPNStorage() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used from any thread at exit
  static auto* storage = new std::shared_ptr<CB_APN_Storage>;
  std::lock_guard<std::mutex> held(*lock);
  if (!*storage) *storage = std::make_shared<CB_APN_StorageImpl>();
  return *storage;
}
