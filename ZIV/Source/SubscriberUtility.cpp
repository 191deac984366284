#include "ZIV/Source/SubscriberUtility.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Events/SubscriberEvents.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/ZIVRadioModule.h"

using hvu::ts::TsTypeSharedRef;

namespace {

constexpr uint32_t kMaskMatchInfoCodes = 0x2000 | 0x100000;
constexpr uint32_t kMaskSimModel = 0x8000;
constexpr size_t kSimValueBuffer = 32;

std::string stringValue(TsDictionaryRef dict, const char* key) {
  TsTypeRef value = TsDictionaryGetValue(dict, TsStringGetConstant(key));
  if (!value || TsGetTypeID(value) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

// A SIM-model value through the caller's 32-byte buffer: 32 characters or more give "".
template <typename F>
std::string throughBuffer(F copy) {
  char buffer[kSimValueBuffer] = {};
  return copy(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

const SubscriberMccFacade kFacade{
    [] { return SubscriberUtility::instance()->getSubscriberMcc(); },
    [] { return SubscriberUtility::instance()->getSubscriberMnc(); },
    [] { return SubscriberUtility::instance()->getLastKnownSubscriberMcc(); },
};

const bool kBound = [] {
  bindSubscriberMccFacade(&kFacade);
  return true;
}();

}  // namespace

SubscriberUtility::SubscriberUtility() : SharedLoggable("SubscriberUtility", "subutil") {
  (void)kBound;
  fRoam.fIsPrimary = false;
}

SubscriberUtility::~SubscriberUtility() = default;

std::shared_ptr<SubscriberUtility> SubscriberUtility::create() {
  std::shared_ptr<SubscriberUtility> utility = make_shared_ptr(new SubscriberUtility);
  utility->execute([utility] { utility->bootstrap_sync(); });
  return utility;
}

void SubscriberUtility::bootstrap_sync() {
  assertSynchronized();
  hvu::connect(*this, event::carrier_bundle_setup_info, &SubscriberUtility::handleCarrierBundleSetupInfo_sync);
  hvu::connect(*this, event::secondary_carrier_bundle_setup_info,
               &SubscriberUtility::handleSecondaryCarrierBundleSetupInfo_sync);
  hvu::connect(*this, event::dumpState, &SubscriberUtility::dumpState_sync);
  std::shared_ptr<CarrierBundleInterface> bundles = CarrierBundleInterface::instance();
  BundleMatchInfo primary = bundles->getCarrierBundleMatchInfo();
  handleCarrierBundleSetupInfo_sync(primary.fTechnologyType, BundleChangeType{}, primary.fMatchCriteria,
                                    primary.fProvisioningInfo);
  BundleMatchInfo secondary = bundles->getSecondaryCarrierBundleMatchInfo();
  handleSecondaryCarrierBundleSetupInfo_sync(secondary.fTechnologyType, BundleChangeType{}, secondary.fMatchCriteria,
                                             secondary.fProvisioningInfo);
}

std::string SubscriberUtility::getSubscriberMcc() const {
  ZIV_ASSERT(!isSynchronized());
  std::string value = executeSync([this] { return fHome.fSubscriberMcc; });
  HVU_LOG_STREAM(fLogger, 20) << "[home] Returning Subscriber MCC: " << value;
  return value;
}

std::string SubscriberUtility::getSubscriberMnc() const {
  ZIV_ASSERT(!isSynchronized());
  std::string value = executeSync([this] { return fHome.fSubscriberMnc; });
  HVU_LOG_STREAM(fLogger, 20) << "[home] Returning Subscriber MNC: " << value;
  return value;
}

std::string SubscriberUtility::getLastKnownSubscriberMcc() const {
  ZIV_ASSERT(!isSynchronized());
  std::string value = executeSync([this] { return fHome.fLastKnownMcc; });
  HVU_LOG_STREAM(fLogger, 20) << "[home] Returning Last known subscriber MCC: " << value;
  return value;
}

std::pair<SubscriberMccMncInfo, SubscriberMccMncInfo> SubscriberUtility::copyRecords() const {
  return executeSync([this] { return std::make_pair(fHome, fRoam); });
}

void SubscriberUtility::handleCarrierBundleSetupInfo_sync(BundleTechnologyType type, BundleChangeType, DictRef matchInfo,
                                                          DictRef technology) {
  assertSynchronized();
  refreshMccMnc_sync("[home]", fHome, type, matchInfo.get(), technology.get());
  event::subscriber_mcc_mnc_computed(fHome.fSubscriberMcc, fHome.fSubscriberMnc);
  event::subscriber_mcc_mnc_computed_info(fHome.fSubscriberMcc, fHome.fExtractedMnc, technology);
}

void SubscriberUtility::handleSecondaryCarrierBundleSetupInfo_sync(BundleTechnologyType type, BundleChangeType,
                                                                   DictRef matchInfo, DictRef technology) {
  assertSynchronized();
  refreshMccMnc_sync("[roam]", fRoam, type, matchInfo.get(), technology.get());
  event::sec_subscriber_mcc_mnc_computed(fRoam.fSubscriberMcc, fRoam.fSubscriberMnc);
  event::sec_subscriber_mcc_mnc_computed_info(fRoam.fSubscriberMcc, fRoam.fExtractedMnc, technology);
}

void SubscriberUtility::refreshMccMnc_sync(const char* label, SubscriberMccMncInfo& info, BundleTechnologyType type,
                                           TsDictionaryRef matchInfo, TsDictionaryRef technology) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << label
                              << " Carrier bundle setup event received, refreshing MCC, MNC and Last known MCC values";
  if (!matchInfo || !technology) {
    HVU_LOG_STREAM(fLogger, 40) << label << " Matching info is not present";
    return;
  }
  if (type != info.fBundleType) {
    HVU_LOG_STREAM(fLogger, 40) << label << " Bundle type is changing from " << asString(info.fBundleType) << " to "
                                << asString(type);
    info.fBundleType = type;
  }
  info.fLastKnownMcc = info.fSubscriberMcc;

  std::shared_ptr<SimModel> sim;
  if (modelMaskContains(kMaskMatchInfoCodes)) {
    if (type == kBundleTechnologySimBased) {
      info.fSubscriberMcc = stringValue(matchInfo, "MCC");
      info.fSubscriberMnc = stringValue(matchInfo, "MNC");
      const std::string imsi = stringValue(matchInfo, "InternationalMobileSubscriberIdentity");
      if (info.fSubscriberMcc.empty() && info.fSubscriberMnc.empty() && !imsi.empty()) {
        std::tie(info.fSubscriberMcc, info.fSubscriberMnc) = copyMccMncStringsFromImsi(imsi);
      }
    }
    HVU_LOG_STREAM(fLogger, 40) << label << " Matching info provided the Subscriber MCC: " << info.fSubscriberMcc
                                << ", Last known MCC: " << info.fLastKnownMcc << " MNC: " << info.fSubscriberMnc;
  } else if (modelMaskContains(kMaskSimModel) && getRadioModule() && (sim = getRadioModule()->getSimModel())) {
    info.fSubscriberMcc = throughBuffer([&](char* b, size_t n) { return subscriber::copyImsiMcc(*sim, b, n); });
    info.fLastKnownMcc = throughBuffer([&](char* b, size_t n) { return subscriber::copyLastKnownMcc(*sim, b, n); });
    info.fSubscriberMnc = throughBuffer([&](char* b, size_t n) { return subscriber::copyImsiMnc(*sim, b, n); });
    HVU_LOG_STREAM(fLogger, 40) << label << " SIM Model provided the Subscriber MCC: " << info.fSubscriberMcc
                                << ", Last known MCC: " << info.fLastKnownMcc << " MNC: " << info.fSubscriberMnc;
  }

  if (info.fSubscriberMcc.empty() || info.fSubscriberMnc.empty()) return;
  info.fExtractedMnc = info.fSubscriberMnc;
  if (type != kBundleTechnologySimBased) return;
  std::optional<std::pair<std::string, std::string>> found = findSupportedSimPlmn_sync(info);
  if (!found || found->first == info.fSubscriberMcc) return;
  HVU_LOG_STREAM(fLogger, 40) << label << " Extracted MCC " << found->first << " is not matching "
                              << info.fSubscriberMcc << ". Setting Extracted MNC from " << info.fExtractedMnc << " to "
                              << found->second;
  info.fSubscriberMcc = found->first;
  info.fExtractedMnc = found->second;
}

std::optional<std::pair<std::string, std::string>> SubscriberUtility::findSupportedSimPlmn_sync(
    const SubscriberMccMncInfo& info) {
  assertSynchronized();
  // The primary bundle's name, for either record.
  if (!CarrierBundleInterface::instance()->copyCarrierBundleName()) {
    HVU_LOG(fLogger, 80, "Failed to get bundle name");
    return std::nullopt;
  }
  TsStringRef domain = info.fIsPrimary ? TSSTR("com.vorlane.carrier") : TSSTR("com.vorlane.carrier_2");
  auto value = TsTypeSharedRef::adopt(carrierSettings().copyValueFromDomain(domain, TSSTR("SupportedSIMs"), nullptr, false));
  if (!value || TsGetTypeID(value.get()) != kTsTypeIDArray) return std::nullopt;
  auto sims = static_cast<TsArrayRef>(value.get());

  std::vector<std::pair<std::string, std::string>> candidates;
  for (TsIndex i = 0; i < TsArrayGetCount(sims); ++i) {
    TsTypeRef element = TsArrayGetValueAtIndex(sims, i);
    if (!element || TsGetTypeID(element) != kTsTypeIDString) continue;
    std::string entry(TsStringGetView(static_cast<TsStringRef>(element)));
    if (entry.rfind("bs-", 0) == 0) entry.erase(0, 3);
    if (entry.find("ID-") != std::string::npos || entry.find("GID1-") != std::string::npos ||
        entry.find("GID2-") != std::string::npos) {
      continue;
    }
    if (entry.size() >= 4) {
      candidates.emplace_back(entry.substr(0, 3), entry.substr(3));
    } else {
      HVU_LOG_STREAM(fLogger, 80) << "PLMN name length is less than 3? : " << entry;
    }
  }
  if (candidates.empty()) return std::nullopt;

  IsoMccCache& isos = IsoMccCache::instance();
  const std::string& firstMcc = candidates.front().first;
  const std::string firstIso = isos.copyIsoForMcc(firstMcc);
  for (const auto& candidate : candidates) {
    const std::string iso = isos.copyIsoForMcc(candidate.first);
    if (iso != firstIso) {
      HVU_LOG_STREAM(fLogger, 80) << "There is mismatch in the MCCs (" << candidate.first << ", " << firstMcc
                                  << "), ISOs (" << iso << ", " << firstIso << ")";
      return std::nullopt;
    }
  }
  HVU_LOG_STREAM(fLogger, 40) << "Found subscriber's MCC " << firstMcc << ", MNC " << candidates.front().second
                              << " from bundle";
  return candidates.front();
}

void SubscriberUtility::dumpState_sync() {
  assertSynchronized();
  for (const auto* entry : {&fHome, &fRoam}) {
    HVU_LOG_STREAM(fLogger, 40) << (entry == &fHome ? "[home]" : "[roam]") << " Subscriber MCC: "
                                << entry->fSubscriberMcc << ", MNC: " << entry->fSubscriberMnc
                                << ", Extracted MNC: " << entry->fExtractedMnc << ", Last known MCC: "
                                << entry->fLastKnownMcc << ", bundle type: " << asString(entry->fBundleType);
  }
}
