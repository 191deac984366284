// The entitlements controller's results: merging answers, the snapshot clients see, the change
// events (`entitlement_changed`, client event 136) and the set-entitlement answers.

#include <map>

#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/EntitlementTypes.h"
#include "entitlements/ParsedEntitlementResponses.h"

namespace entitlements {

namespace {

constexpr _EntitlementType kClientVisible[] = {kEntitlementVistacall, kEntitlementTethering, kEntitlementAgent,
                                               kEntitlementVoWiFi, kEntitlementKeswold};

bool settled(EntitlementResult r) {
  return r == kEntitlementResultForbidden || r == kEntitlementResultAllowed || r == kEntitlementResultProvisioning ||
         r == kEntitlementResultIncompatible;
}

const std::string kBannerLine(96, '=');

}  // namespace

CarrierEntitlementsController::Snapshot CarrierEntitlementsController::fillEntitlementsResults(
    const EntitlementResults& results, const EntitlementTypeSet& supported) {
  Snapshot snapshot;
  snapshot.results = results;
  if (isRelay()) return snapshot;
  bool mustLoad = false;
  for (_EntitlementType type : kClientVisible) {
    if (!supported.contains(type)) {
      HVU_LOG_STREAM(fLogger, 40) << "Adding " << asString(type) << " to not supported";
      snapshot.notSupported.add(type);
      snapshot.results.setResult(type, kEntitlementResultUnknown);
    } else if (settled(results.getResult(type))) {
      snapshot.queried.add(type);
      HVU_LOG_STREAM(fLogger, 40) << "Adding " << asString(type) << " to entitlement mask queried";
    } else {
      snapshot.cached.add(type);
      EntitlementResult cached = getCachedResult(type);
      snapshot.results.setResult(type, cached);
      HVU_LOG_STREAM(fLogger, 40) << "Adding " << asString(type) << " to entitlement mask cached";
      if (cached == kEntitlementResultUnknown) mustLoad = true;
    }
  }
  if (mustLoad) scheduleCacheLoad();
  return snapshot;
}

void CarrierEntitlementsController::sendEntitlementChangedEvents_sync(bool mark) {
  assertSynchronized();
  Snapshot snapshot = fillEntitlementsResults(fResults, fSupportedEntitlements);
  if (fLastQueried && fLastCached && fLastNotSupported && fLastResults && *fLastQueried == snapshot.queried &&
      *fLastCached == snapshot.cached && *fLastNotSupported == snapshot.notSupported &&
      *fLastResults == snapshot.results.results()) {
    HVU_LOG(fLogger, 40, "Entitlement results have not changed, not sending entitlement_changed event");
    return;
  }
  fLastQueried = snapshot.queried;
  fLastCached = snapshot.cached;
  fLastNotSupported = snapshot.notSupported;
  fLastResults = snapshot.results.results();
  HVU_LOG_STREAM(fLogger, 40) << "";
  HVU_LOG(fLogger, 40, "Generating entitlement changed events");
  HVU_LOG_STREAM(fLogger, 40) << "";
  pick(event::entitlement_changed, event::entitlement_changed_kw)(snapshot.queried, snapshot.cached,
                                                                   snapshot.notSupported, snapshot.results);
  EntitlementTypeSet mask = snapshot.queried;
  if (mark) {
    HVU_LOG(fLogger, 40, "Marking cached entitlements as queried");
    mask = mask | snapshot.cached;
  }
  sendNotification_sync(mask, snapshot.results);
}

void CarrierEntitlementsController::sendNotification_sync(const EntitlementTypeSet& mask,
                                                          const EntitlementResults& results) {
  assertSynchronized();
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!mask.contains(type)) continue;
    const char* key = GetCarrierEntitlementNameById(type);
    if (!key) continue;
    TsDictionarySetValue(dict.get(), TsStringGetConstant(key),
                         TsStringGetConstant(GetCarrierEntitlementResultString(results.getResult(type))));
  }
  vemo::dict data(hvu::ts_to_vemo(dict.get()));
  clientEventSink().sendEventToClients(kHvEventCarrierEntitlementsQueryComplete, data, vemo::object());
}

void CarrierEntitlementsController::handleEntitlementQuery_sync(const EntitlementResults& answer) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << kBannerLine;
  HVU_LOG(fLogger, 40, "Received entitlement query response, processing it");
  HVU_LOG_STREAM(fLogger, 40) << kBannerLine;
  const EntitlementResult tethering = fResults.getResult(kEntitlementTethering);
  if (fResults.updateResultWith(answer)) {
    publishResults_sync();
    sendEntitlementChangedEvents_sync(false);
    if (tethering != kEntitlementResultUnknown) refreshCachedResult_sync(kEntitlementTethering);
    saveCachedEntitlements_sync();
  }
  bool provisioning = false;
  for (const auto& [type, result] : answer.results()) {
    if (result != kEntitlementResultProvisioning) continue;
    HVU_LOG_STREAM(fLogger, 40) << "Type " << asString(type) << " get entitlement response is provisioning";
    provisioning = true;
  }
  if (provisioning) {
    startShortCheckTimer_sync();
  } else {
    stopShortCheckTimer_sync();
  }
}

void CarrierEntitlementsController::setEntitlement_sync(const EntitlementTypeSet& requested) {
  assertSynchronized();
  auto answer = std::make_shared<SetEntitlementResults>();
  EntitlementTypeSet request = requested;
  if (fDriver) {
    for (int t = 0; t < kEntitlementEnd; ++t) {
      auto type = static_cast<_EntitlementType>(t);
      if (!requested.contains(type)) continue;
      if (!fSupportedEntitlements.contains(type)) {
        HVU_LOG_STREAM(fLogger, 40) << asString(type) << " entitlement is not supported";
      } else if (type != kEntitlementAgent && type != kEntitlementVoWiFi) {
        HVU_LOG_STREAM(fLogger, 40) << "Ignoring " << asString(type) << " entitlement for 'set entitlement'";
        answer->results[type] = fResults.getResult(type);
        request.reset(static_cast<size_t>(type));
      }
    }
    if (request.any()) fDriver->setEntitlement(request);
  } else {
    HVU_LOG(fLogger, 80, "no driver");
    for (int t = 0; t < kEntitlementEnd; ++t) {
      auto type = static_cast<_EntitlementType>(t);
      if (requested.contains(type)) answer->results[type] = fResults.getResult(type);
    }
  }
  if (!answer->results.empty()) {
    pick(event::set_entitlement_result, event::set_entitlement_result_kw)(
        kRequestCanceled, std::shared_ptr<const SetEntitlementResults>(answer));
  }
}

void CarrierEntitlementsController::handleSetEntitlementResponse_sync(
    EventCause cause, std::shared_ptr<const SetEntitlementResults> answer) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << kBannerLine;
  HVU_LOG(fLogger, 40, "Received set entitlement response, processing it");
  HVU_LOG_STREAM(fLogger, 40) << kBannerLine;
  bool provisioning = false;
  std::shared_ptr<const SetEntitlementResults> fired = answer;
  if (answer && answer->serverStatus && *answer->serverStatus == kStatusSuccess) {
    // The driver's answer is shared and const: subscribers get a rewritten copy.
    auto copy = std::make_shared<SetEntitlementResults>(*answer);
    for (auto& [type, result] : copy->results) {
      if (type < 0 || type >= kEntitlementEnd) continue;
      switch (result) {
        case kEntitlementResultRequested:
          HVU_LOG_STREAM(fLogger, 40) << "No response in set entitlement for type: " << asString(type)
                                      << ", assuming forbidden";
          fResults.setResult(type, kEntitlementResultForbidden);
          break;
        case kEntitlementResultProvisioning:
          HVU_LOG_STREAM(fLogger, 40) << "Type " << asString(type) << " set entitlement response is provisioning";
          provisioning = true;
          [[fallthrough]];
        case kEntitlementResultForbidden:
        case kEntitlementResultAllowed:
        case kEntitlementResultIncompatible:
          HVU_LOG_STREAM(fLogger, 40) << "Updating Entitlement response for type: " << asString(type) << " to "
                                      << asString(result);
          fResults.setResult(type, result);
          break;
        default:
          break;
      }
      result = fResults.getResult(type);
    }
    publishResults_sync();
    fired = copy;
  }
  pick(event::set_entitlement_result, event::set_entitlement_result_kw)(cause, fired);
  saveCachedEntitlements_sync();
  sendEntitlementChangedEvents_sync(false);
  if (provisioning) {
    startShortCheckTimer_sync();
  } else {
    stopShortCheckTimer_sync();
  }
}

void CarrierEntitlementsController::invalidateEntitlementsState_sync(CheckEntitlementsReason reason) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Invalidating Entitlements State with reason " << asString(reason);
  const EntitlementResult agent = fResults.getResult(kEntitlementAgent);
  const EntitlementResult vowifi = fResults.getResult(kEntitlementVoWiFi);
  const EntitlementResult keswold = fResults.getResult(kEntitlementKeswold);
  fResults.clear();
  if (reason != kSIMCardSwapped) {
    fResults.setResult(kEntitlementAgent, agent);
    fResults.setResult(kEntitlementVoWiFi, vowifi);
    fResults.setResult(kEntitlementKeswold, keswold);
  }
  publishResults_sync();
}

TsDictionaryRef CarrierEntitlementsController::copyEntitlements() {
  TsMutableDictionaryRef dict = TsDictionaryCreateMutable();
  if (!dict) {
    HVU_LOG(fLogger, 80, "getEntitlements: Unable to allocate entitlements dictionary");
    return nullptr;
  }
  EntitlementTypeSet supported;
  EntitlementResults results;
  {
    std::lock_guard<std::mutex> held(fMutex);
    supported = fPublicSupportedEntitlements;
    results = fPublicResults;
  }
  bool mustLoad = false;
  for (_EntitlementType type : kClientVisible) {
    if (!supported.contains(type)) continue;
    EntitlementResult result = results.getResult(type);
    if (!settled(result)) {
      result = getCachedResult(type);
      if (result == kEntitlementResultUnknown) mustLoad = true;
    }
    TsDictionarySetValue(dict, TsStringGetConstant(getClientKeyForEntitlementType(type)),
                         TsStringGetConstant(GetCarrierEntitlementResultString(result)));
  }
  if (mustLoad) scheduleCacheLoad();
  std::shared_ptr<CarrierEntitlementsController> self = shared_from_this();
  getQueue()->async([self] {
    if (self->shouldUpdateResults_sync(kSelfInitiated)) self->checkEntitlementsAndScheduleUpdate_sync(kSelfInitiated);
  });
  TsDictionaryRef copy = TsDictionaryCreateCopy(dict);
  TsRelease(dict);
  return copy;
}

hvu::ts::TsDictionarySharedRef CarrierEntitlementsController::getEntitlements() {
  return hvu::ts::TsDictionarySharedRef::adopt(copyEntitlements());
}

CarrierEntitlementsController::Snapshot CarrierEntitlementsController::getEntitlementResults() {
  EntitlementTypeSet supported;
  EntitlementResults results;
  {
    std::lock_guard<std::mutex> held(fMutex);
    supported = fPublicSupportedEntitlements;
    results = fPublicResults;
  }
  return fillEntitlementsResults(results, supported);
}

}  // namespace entitlements
