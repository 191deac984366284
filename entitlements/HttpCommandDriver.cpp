#include "entitlements/HttpCommandDriver.h"

#include <sstream>

#include "Platform/Latrix/LxJSON.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/LogValueForms.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/EAPPayload.h"
#include "entitlements/EntitlementRequestActions.h"
#include "entitlements/SubscriberTransactionElement.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace entitlements {

namespace {

constexpr hvu::LogLevel kInfo = hvu::kLogLevelInfo;
constexpr hvu::LogLevel kError = hvu::kLogLevelError;
const std::string kSeparator(96, '=');
constexpr uint32_t kEntitlementMask = 1u << kDataConnectionEntitlementTraffic;
// The service type's text, as the packet-data library names its entitlement connection.
constexpr const char* kEntitlementServiceType = "kHvDataConnectionServiceTypeEntitlementTraffic";

std::string suffixOf(int instance) { return instance == 1 ? ".1" : instance == 2 ? ".2" : ""; }

std::string loggerNameOf(int source, int instance) {
  if (source == 0) return "enkw.dri";
  return source == 1 ? "ent.dri" + suffixOf(instance) : "ent.dri";
}

template <typename T>
std::string textOf(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

const char* boolText(bool value) { return value ? "true" : "false"; }

int64_t wallMicros() { return dispatch::Time::wallNow().nanos() / 1000; }

// The body for a log line: a JSON body with its credentials masked, anything else as it came.
std::string loggableBody(const hvu::Http::HttpResponse& response) {
  const std::string text = response.getBodyText();
  hvu::ts::TsTypeSharedRef parsed = lx::createWithJSONData(text);
  if (!parsed) return text;
  return maskedDescription(parsed.get());
}

}  // namespace

HttpCommandDriver::HttpCommandDriver(int configSource, int instance)
    : BaseCommandDriver("HttpCommandDriver" + suffixOf(instance), loggerNameOf(configSource, instance), configSource,
                        getCarrierBundleDomain(instance)),
      fInstance(static_cast<uint8_t>(instance)),
      fQueryPrefix(configSource == 0 ? "enkw." : "ent."),
      fSuffix(suffixOf(instance)),
      fHeaderLogger(fQueryPrefix + "dri") {
  // The query model sets itself up on the queue it is given; the new queue is idle.
  getQueue()->sync([this] { fPendingQuery = newQuery(); });
}

HttpCommandDriver::~HttpCommandDriver() {
  if (fBackoffTimer) fBackoffTimer->cancel();
  // The binding writes into this object; no update may reach it after it is gone.
  if (fActiveSidBound) fRestModule->stopObserving(rest::paths::kActiveSid);
}

std::unique_ptr<HTTPEntitlementQueryModel> HttpCommandDriver::newQuery() const {
  return std::make_unique<HTTPEntitlementQueryModel>(fQueryPrefix, fSuffix, getQueue());
}

std::string HttpCommandDriver::protocolVersion() const {
  return getProtocolVersion(fConfigSource, fBundleDomain.get());
}

bool HttpCommandDriver::isRelayRoute() const { return fConfigSource != 1 || !modelMaskContains(0x1000); }

bool HttpCommandDriver::entitlementAllowedOnInternet_sync() const {
  assertSynchronized();
  return isRelayRoute() || isEntitlementTrafficAllowedOnInternet(fConfigSource, fBundleDomain.get());
}

int HttpCommandDriver::parseInstanceNumber(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int value = std::stoi(text);
  return value == 1 || value == 2 ? value : 0;
}

int HttpCommandDriver::subscriberInstance_sync() const {
  assertSynchronized();
  const ProductConfiguration& config = getProductConfiguration();
  if (config.multiSimInstances()) return fInstance > 2 ? 0 : fInstance;
  if (config.activeSubscriptionFromRest()) return fActiveSubscriptionId;
  return 1;
}

bool HttpCommandDriver::instanceCheckFails_sync() const {
  assertSynchronized();
  return getProductConfiguration().multiSimInstances() && fInstance != fRadioSimMode;
}

void HttpCommandDriver::grabRadioSimModeAssertion_sync() {
  assertSynchronized();
  if (!getProductConfiguration().multiSimInstances() || fInstance != 2 || fRadioSimModeAssertion) return;
  if (fWifiAvailable && entitlementAllowedOnInternet_sync()) return;
  // Instance 2 works in the radio SIM mode of the same number.
  const auto mode = static_cast<RadioSimMode>(fInstance);
  HVU_LOG(fLogger, kInfo, "Grabbing radio SIM mode assertion: %s", radio_sim_mode::asString(fInstance));
  fRadioSimModeAssertion = RestAssertionManager<rest::radio_mode_toggle>::instance()->createAssertion(mode, fName);
}

void HttpCommandDriver::releaseRadioSimModeAssertion_sync() {
  assertSynchronized();
  fRadioSimModeAssertion.reset();
}

void HttpCommandDriver::activeSubscriptionChanged_sync(int64_t) {
  assertSynchronized();
  fActiveSubscriptionId = static_cast<int32_t>(fActiveSid.get());
}

bool HttpCommandDriver::isForced_sync() const {
  assertSynchronized();
  return (fPendingQuery && fPendingQuery->isForced()) || (fRequestedQuery && fRequestedQuery->isForced());
}

// ---- public operations: one block each on the queue ----

void HttpCommandDriver::queryEntitlements(const EntitlementTypeSet& set) {
  execute([=, this] {
    queryEntitlements_sync(set);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::setEntitlement(const EntitlementTypeSet& set) {
  execute([=, this] {
    setEntitlement_sync(set);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::getProvisioning(const EntitlementTypeSet& set) {
  execute([=, this] {
    getProvisioning_sync(set);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::setProvisioning(const SetProvisioningRequest& request) {
  execute([=, this] {
    setProvisioning_sync(request);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::getRegisteredLocationStatus(const RegisteredLocationStatusRequest& request,
                                                    const EntitlementTypeSet& alsoQuery) {
  execute([=, this] {
    HVU_LOG_STREAM(fLogger, kInfo) << "getRegisteredLocationStatus with " << textOf(alsoQuery);
    getRegisteredLocationStatus_sync(request);
    if (alsoQuery.any()) queryEntitlements_sync(alsoQuery);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::enablePushNotification(const std::vector<PushTokenChange>& changes) {
  execute([=, this] {
    enablePushNotification_sync(changes);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::disablePushNotification(const std::vector<PushTokenEntry>& entries) {
  execute([=, this] {
    disablePushNotification_sync(entries);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::getPhoneNumber(const std::vector<uint8_t>& nonce) {
  execute([=, this] {
    getPhoneNumber_sync(nonce);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::getSubscriptionAndUsageStatus(uint8_t subscriptionKinds, uint8_t usageKinds, uint8_t force) {
  execute([=, this] {
    fPendingQuery->requestSubscriptionAndUsageStatus(subscriptionKinds != 0, usageKinds != 0);
    if (force == 1) fPendingQuery->setForced(true);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::getVVMAccountStatus(const std::set<VVMNotificationType>& commands) {
  execute([=, this] {
    fPendingQuery->addVVMCommands(commands);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::updatePushToken(const std::string& token) {
  execute([=, this] {
    updatePushToken_sync(token);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::dataSupportChanged() {
  execute([=, this] {
    if (instanceCheckFails_sync()) return;
    HVU_LOG(fLogger, kInfo, "Data Support Changed");
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::dataAttached() {
  execute([=, this] { handleDataAttached_sync(); });
}

void HttpCommandDriver::radioModeChanged(int radioSimMode) {
  execute([=, this] {
    if (radioSimMode == fRadioSimMode) return;
    HVU_LOG(fLogger, kInfo, "Radio mode is changing from %s, to %s", radio_sim_mode::asString(fRadioSimMode),
            radio_sim_mode::asString(static_cast<uint32_t>(radioSimMode)));
    fRadioSimMode = static_cast<uint8_t>(radioSimMode);
  });
}

void HttpCommandDriver::simStateChanged(const std::vector<rest::sim_record>& sims) {
  execute([=, this] {
    const int instance = subscriberInstance_sync();
    const rest::sim_record* match = nullptr;
    for (const auto& sim : sims) {
      if (parseInstanceNumber(sim.fId) == instance) {
        match = &sim;
        break;
      }
    }
    if (match == nullptr) return;
    if (match->fImsi == fCurrentImsi && fAuthSettingsReady) return;
    HVU_LOG(fLogger, kInfo, "SIM state is changing to %u, with IMSI = %s", match->fState, match->fImsi.c_str());
    updateAuthenticationSettings_sync(match->fImsi);
    sendPendingQuery_sync();
  });
}

void HttpCommandDriver::resetFailures() {
  execute([=, this] {
    HVU_LOG(fLogger, kInfo, "reset failures & backouff timer");
    clearFailureCounts();
    if (fBackoffTimer) fBackoffTimer->cancel();
    fBackoffTimer.reset();
    sendPendingQuery_sync();
  });
}

// ---- the _sync bodies that add transactions ----

void HttpCommandDriver::queryEntitlements_sync(const EntitlementTypeSet& set) {
  assertSynchronized();
  if (set.none()) {
    HVU_LOG(fLogger, kError, "No entitlements to query");
    return;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "queryEntitlements_sync with " << textOf(set);
  auto names = makeEntitlementNames(set);
  hvu::ts::TsArraySharedRef rest(names.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedGetEntitlementNames(names.get());
  bool added = rest && fPendingQuery->appendGetEntitlementNames(rest.get());
  if (!added) fPendingQuery->addAuthOnly(set);
}

void HttpCommandDriver::setEntitlement_sync(const EntitlementTypeSet& set) {
  assertSynchronized();
  if (set.none()) {
    HVU_LOG(fLogger, kError, "No entitlements to query");
    return;
  }
  auto names = makeSetEntitlementNames(set);
  hvu::ts::TsArraySharedRef rest(names.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedSetEntitlementNames(names.get());
  if (rest) fPendingQuery->appendSetEntitlementNames(rest.get());
}

void HttpCommandDriver::getProvisioning_sync(const EntitlementTypeSet& set) {
  assertSynchronized();
  if (set.none()) {
    HVU_LOG(fLogger, kError, "No entitlements to get provisioning");
    return;
  }
  auto names = makeProvisioningNames(set);
  hvu::ts::TsArraySharedRef rest(names.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedGetProvisioningNames(names.get());
  if (rest) fPendingQuery->appendGetProvisioningNames(rest.get());
}

void HttpCommandDriver::setProvisioning_sync(const SetProvisioningRequest& request) {
  assertSynchronized();
  if (request.empty()) {
    HVU_LOG(fLogger, kError, "No entitlements to get provisioning");
    return;
  }
  auto elements = makeProvisioningElements(request);
  hvu::ts::TsArraySharedRef rest(elements.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedSetProvisioning(elements.get());
  if (rest) fPendingQuery->appendSetProvisioning(rest.get());
}

void HttpCommandDriver::getRegisteredLocationStatus_sync(const RegisteredLocationStatusRequest& request) {
  assertSynchronized();
  const bool versionOne = protocolVersion() == "1";
  if (!isValid(request, !versionOne)) {
    HVU_LOG(fLogger, kError, "Get registration location status is not valid");
    return;
  }
  auto payload = makePhoneServicesAccountStatusPayload(request, versionOne ? fUniqueId : std::string());
  hvu::ts::TsDictionarySharedRef rest(payload.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedGetPhoneServicesAccountStatus(payload.get());
  if (rest) fPendingQuery->replaceGetPhoneServicesAccountStatus(rest.get());
}

void HttpCommandDriver::enablePushNotification_sync(const std::vector<PushTokenChange>& changes) {
  assertSynchronized();
  if (!isValid(changes)) {
    HVU_LOG(fLogger, kError, "Enable push notificaiton request is not valid");
    return;
  }
  // The entries' types only: their tokens are credentials.
  std::string types;
  for (const auto& change : changes) types += std::string(types.empty() ? "" : ", ") + asString(change.type);
  HVU_LOG_STREAM(fLogger, kInfo) << "Adding enable push notification with " << changes.size() << " entries ("
                                 << types << ")";
  fEnablePushNotification.request = changes;
  auto entries = makeEnableNotifications(changes);
  hvu::ts::TsArraySharedRef rest(entries.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedEnablePushNotification(entries.get());
  if (rest) fPendingQuery->appendEnablePushNotification(rest.get());
}

void HttpCommandDriver::disablePushNotification_sync(const std::vector<PushTokenEntry>& entries) {
  assertSynchronized();
  if (!isValid(entries)) {
    HVU_LOG(fLogger, kError, "Disable push notificaiton request is not valid");
    return;
  }
  std::string types;
  for (const auto& entry : entries) types += std::string(types.empty() ? "" : ", ") + asString(entry.type);
  HVU_LOG_STREAM(fLogger, kInfo) << "Adding disable push notification with " << entries.size() << " entries ("
                                 << types << ")";
  fDisablePushNotification.request = entries;
  auto list = makeDisableNotifications(entries);
  hvu::ts::TsArraySharedRef rest(list.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedDisablePushNotification(list.get());
  if (rest) fPendingQuery->appendDisablePushNotification(rest.get());
}

void HttpCommandDriver::getPhoneNumber_sync(const std::vector<uint8_t>& nonce) {
  assertSynchronized();
  if (nonce.empty()) {
    HVU_LOG(fLogger, kError, "Ignoring getPhoneNumber request because empty nonce was given");
    return;
  }
  auto payload = makePhoneNumberPayload(std::string(nonce.begin(), nonce.end()));
  hvu::ts::TsDictionarySharedRef rest(payload.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedGetPhoneNumber(payload.get());
  if (rest) fPendingQuery->replaceGetPhoneNumber(rest.get());
}

void HttpCommandDriver::updatePushToken_sync(const std::string& token) {
  assertSynchronized();
  if (token.empty()) {
    HVU_LOG(fLogger, kError, "empty token");
    return;
  }
  auto payload = makeUpdatePushTokenPayload(token);
  hvu::ts::TsDictionarySharedRef rest(payload.get());
  if (fRequestedQuery) rest = fRequestedQuery->filterQueriedUpdatePushToken(payload.get());
  if (rest) fPendingQuery->replaceUpdatePushToken(rest.get());
}

// ---- events ----

void HttpCommandDriver::init_sync() {
  assertSynchronized();
  reset_sync(3);
  if (getProductConfiguration().activeSubscriptionFromRest() && !fActiveSidBound) {
    fActiveSid.bind_impl(*fRestModule, this, &HttpCommandDriver::activeSubscriptionChanged_sync);
    fActiveSidBound = true;
  }
  std::weak_ptr<BaseCommandDriver> weak = weak_from_this();
  auto self = std::static_pointer_cast<HttpCommandDriver>(shared_from_this());
  getQueue()->async([self, weak] {
    auto bind = [&](auto& event, auto handler) {
      event.connect(hvu::makeDispatchSlot(self->getQueue(),
                                          [weak, handler](auto&... args) {
                                            if (auto strong = weak.lock()) {
                                              hvu::LogTag tag;
                                              handler(static_cast<HttpCommandDriver&>(*strong), args...);
                                            }
                                          }),
                    std::weak_ptr<void>(self));
    };
    bind(event::wifiAvailable, [](HttpCommandDriver& d, bool on) { d.handleWifiAvailable_sync(on); });
    bind(event::dataAttached, [](HttpCommandDriver& d) { d.handleDataAttached_sync(); });
    bind(event::serviceProvisioned, [](HttpCommandDriver& d, bool) { d.handleServiceProvisioned_sync(); });
    bind(event::connectionAvailability, [](HttpCommandDriver& d, bool, const std::vector<DataConnectionAvailability>& l) {
      d.handleConnectionAvailability_sync(l);
    });
    bind(event::pdpContextStateChange, [](HttpCommandDriver& d, int context, packet::State state, int mask, bool,
                                          IPFamily) { d.handlePdpContextStateChange_sync(context, static_cast<int>(state), mask); });
    bind(event::pdpContextActivateError, [](HttpCommandDriver& d, int, ZIVError, int mask, IPFamily) {
      d.handlePdpContextActivateError_sync(mask);
    });
    self->fProximityMonitor = VyrProximityMonitor::create(self->getQueue(), [weak](uint32_t devicesCount) {
      if (auto strong = weak.lock()) {
        hvu::LogTag tag;
        static_cast<HttpCommandDriver&>(*strong).handleProximityChange_sync(devicesCount != 0);
      }
    });
    self->fHandrelInProximity = self->fProximityMonitor->isNearby();
    self->handleWifiAvailable_sync(SystemObserver::instance()->isWiFiAvailable());
    if (DataServiceInterface* data = getDataServiceInterface()) {
      self->handleConnectionAvailability_sync(data->getDataServiceAvailability());
    }
  });
}

void HttpCommandDriver::handleWifiAvailable_sync(bool available) {
  assertSynchronized();
  if (available == fWifiAvailable) return;
  HVU_LOG(fLogger, kInfo, "Wifi availability is changing from %s to %s", boolText(fWifiAvailable), boolText(available));
  fWifiAvailable = available;
  if (!available) return;
  if (!fRequestedQuery) releaseRadioSimModeAssertion_sync();
  clearFailureCounts();
  HVU_LOG(fLogger, kInfo, "Became WiFi attached, issuing any pending transactions");
  sendPendingQuery_sync();
}

void HttpCommandDriver::handleProximityChange_sync(bool nearby) {
  assertSynchronized();
  if (nearby == fHandrelInProximity) return;
  HVU_LOG(fLogger, kInfo, "Handrel proximity is changing from %s to %s", boolText(fHandrelInProximity),
          boolText(nearby));
  fHandrelInProximity = nearby;
  if (!nearby) return;
  clearFailureCounts();
  HVU_LOG(fLogger, kInfo, "Handrel is in proximity, issuing any pending transactions");
  sendPendingQuery_sync();
}

void HttpCommandDriver::handleDataAttached_sync() {
  assertSynchronized();
  if (instanceCheckFails_sync()) return;
  clearFailureCounts();
  HVU_LOG(fLogger, kInfo, "Became data attached, issuing any pending transactions");
  sendPendingQuery_sync();
}

void HttpCommandDriver::handleServiceProvisioned_sync() {
  assertSynchronized();
  fBBReady = true;
  HVU_LOG(fLogger, kInfo, "Baseband activated, initiating any pending transactions");
  sendPendingQuery_sync();
}

void HttpCommandDriver::handleConnectionAvailability_sync(const std::vector<DataConnectionAvailability>& list) {
  assertSynchronized();
  if (list.size() <= kDataConnectionEntitlementTraffic) return;
  const bool internet = list[kDataConnectionInternet].fAvailable;
  const bool entitlement = list[kDataConnectionEntitlementTraffic].fAvailable;
  if (internet == fCellularInternetAvailable && entitlement == fEntitlementConnectionAvailable) return;
  HVU_LOG(fLogger, kInfo,
          "Connection availability changed. Internet: %s -> %s, Entitlement: %s -> %s. Issuing any pending "
          "transactions",
          boolText(fCellularInternetAvailable), boolText(internet), boolText(fEntitlementConnectionAvailable),
          boolText(entitlement));
  fCellularInternetAvailable = internet;
  fEntitlementConnectionAvailable = entitlement;
  sendPendingQuery_sync();
}

void HttpCommandDriver::handlePdpContextStateChange_sync(int, int state, int mask) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kEntitlementMask) == 0 || state != 2 || instanceCheckFails_sync() ||
      !fPendingQuery->hasRequests()) {
    return;
  }
  HVU_LOG(fLogger, kInfo, "Initiate pending query on context activate");
  if (!performRequest_sync()) {
    handleRequestFailure_sync(*fPendingQuery);
    HVU_LOG(fLogger, kError, "Failed to start entitlement query on context activation");
  }
}

void HttpCommandDriver::handlePdpContextActivateError_sync(int mask) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kEntitlementMask) == 0 || instanceCheckFails_sync() || !fRequestedQuery ||
      !fRequestedQuery->hasRequests()) {
    return;
  }
  HVU_LOG(fLogger, kError, "Data Context Error");
  handleTransactionFailure_sync();
}

// ---- readiness and the back-off decision ----

void HttpCommandDriver::sendPendingQuery_sync() {
  assertSynchronized();
  if (!fPendingQuery->hasRequests() || fRequestedQuery) return;
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  HVU_LOG(fLogger, kInfo, "Sending Request for pending query");
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  performRequest_sync();
  HVU_LOG(fLogger, kInfo, " ");
}

bool HttpCommandDriver::canSendRequest_sync(bool& waiting) {
  assertSynchronized();
  waiting = false;
  if (!modelMaskContains(0x1000) && fWifiAvailable) {
    HVU_LOG(fLogger, kInfo, "Non-BB device and wifi is available, marking BB as ready");
  } else if (fConfigSource != 1) {
    if (fWifiAvailable) {
      HVU_LOG(fLogger, kInfo, "Keswold profile and wifi is available, marking BB as ready");
    } else if (fHandrelInProximity) {
      HVU_LOG(fLogger, kInfo, "Keswold profile and Handrel is in proximity, marking BB as ready");
    }
  }
  auto wait = [&](const char* line) {
    waiting = true;
    HVU_LOG(fLogger, kInfo, "%s", line);
    return false;
  };
  if (!fAuthSettingsReady) return wait("waiting for authentication settings");
  if (fWaitForToken) return wait("waiting for auth token");
  if (fWaitForServiceToken) return wait("waiting for service token");
  if (fWaitForUniqueId && protocolVersion() != "1") return wait("waiting for unique id");
  if (!fPendingQuery->hasRequests()) return wait("No transactions to initiate");
  if (fHttpRequest) return wait("Existing Request in place, delaying subsequent transactions");
  if (!isForced_sync() && isFailureLimitReached()) {
    HVU_LOG(fLogger, kError, "Too many entitlement failures");
    return false;
  }
  if (fServerAddress.empty()) {
    HVU_LOG(fLogger, kError, "No server address to check entitlements with");
    return false;
  }
  if (isRelayRoute()) {
    if (fWifiAvailable || fCellularInternetAvailable || fHandrelInProximity) return true;
    HVU_LOG(fLogger, kInfo, "No WiFi or Cellular Internet for Keswold device");
    return false;
  }
  if (fWifiAvailable && entitlementAllowedOnInternet_sync()) return true;
  if (!fEntitlementConnectionAvailable || instanceCheckFails_sync()) {
    HVU_LOG(fLogger, kInfo, "Entitlement is not reachable over WiFi or no Entitlement APN configured");
    return false;
  }
  DataServiceInterface* data = getDataServiceInterface();
  if (data != nullptr && data->getActiveByMask(kEntitlementMask)) return true;
  HVU_LOG(fLogger, kInfo, "Need to activate entitlement service type.");
  if (data != nullptr) data->setConnectionActive(kEntitlementMask, true, kDataProtocolFamilyAny, "Carrier Entitlement Query");
  waiting = true;
  return false;
}

int HttpCommandDriver::backoffDelaySeconds_sync() {
  assertSynchronized();
  int delay = 0;
  if (fFailures != 0) {
    delay = fFailures * kBackoffStepSeconds;
    if (fLastTransactionStats && fInterimFailures < kMaxInterimFailures) {
      const int32_t code = fLastTransactionStats->errorCode;
      const double seconds =
          static_cast<double>(fLastTransactionStats->end - fLastTransactionStats->start) / 1000000.0;
      if ((code == -1009 || code == -1006 || code == -1003) && seconds < kShortFailureSeconds) {
        fFailures = 0;
        ++fInterimFailures;
        delay = kFastRetrySeconds;
      }
    }
  }
  return delay;
}

bool HttpCommandDriver::performRequest_sync() {
  assertSynchronized();
  bool waiting = false;
  if (!canSendRequest_sync(waiting)) {
    HVU_LOG(fLogger, kInfo, "Unable to perform request");
    return waiting;
  }
  bool now = false;
  if (fHasAlreadyWaitedForBackOff) {
    HVU_LOG(fLogger, kInfo, "already waited for backoff");
    now = true;
  } else if (isForced_sync()) {
    HVU_LOG(fLogger, kInfo, "Forced to make a request");
    now = true;
  }
  if (!now) {
    if (fBackoffTimer) {
      HVU_LOG(fLogger, kInfo, "already have a back off timer in place");
      return true;
    }
    const int delay = backoffDelaySeconds_sync();
    fLastTransactionStats.reset();
    HVU_LOG(fLogger, kInfo, "adding backoff timer in %d seconds, fFailures:%d, fInterimFailures:%d, transactionContinuation:%s",
            delay, fFailures, fInterimFailures, "false");
    std::weak_ptr<BaseCommandDriver> weak = weak_from_this();
    fBackoffTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
        "EntitlementsHttpRequest", hvu::TimerService::kMonotonic, int64_t{delay} * 1000000, getQueue(), [weak] {
          if (auto strong = weak.lock()) static_cast<HttpCommandDriver&>(*strong).handleBackoffTimer_sync();
        });
    return true;
  }
  if (fBackoffTimer) {
    HVU_LOG(fLogger, kInfo, "reset backoff timer");
    fBackoffTimer->cancel();
    fBackoffTimer.reset();
  }
  initiateAndSendHttpRequest_sync();
  return true;
}

void HttpCommandDriver::handleBackoffTimer_sync() {
  assertSynchronized();
  fBackoffTimer.reset();
  fHasAlreadyWaitedForBackOff = true;
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  HVU_LOG(fLogger, kInfo, "Backoff Timer has fired, sending HTTP Request");
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  bool waiting = false;
  if (canSendRequest_sync(waiting)) {
    initiateAndSendHttpRequest_sync();
  } else {
    HVU_LOG(fLogger, kError, "Unable to perform request after backoff timer expiry.");
  }
  HVU_LOG(fLogger, kInfo, " ");
}

// ---- sending ----

void HttpCommandDriver::initiateAndSendHttpRequest_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, kInfo, "initiateAndSendHttpRequest_sync");
  fHasAlreadyWaitedForBackOff = false;
  if (fRequestedQuery) {
    HVU_LOG(fLogger, kError, "There is already a requested query");
    return;
  }
  grabRadioSimModeAssertion_sync();
  fRequestedQuery = std::move(fPendingQuery);
  fPendingQuery = newQuery();
  addAuthentication_sync();
  sendHttpRequest_sync();
}

void HttpCommandDriver::addAuthentication_sync() {
  assertSynchronized();
  if (!fRequestedQuery) return;
  const bool versionOne = protocolVersion() == "1";
  const std::string uniqueId = versionOne ? std::string() : fUniqueId;
  const std::string accountId =
      !versionOne && fDeviceAccountId != fUniqueId && isDeviceAccountIdentifierEnabled(fConfigSource, fBundleDomain.get())
          ? fDeviceAccountId
          : std::string();
  if (fAuthType == kAuthenticationTypeEapAka) {
    fRequestedQuery->addGetAuthentication(kAuthenticationTypeEapAka, fEapIdentity, uniqueId, accountId, fAuthToken, "");
    fRequestedQuery->removePostChallenge();
  } else if (fAuthType == kAuthenticationTypeNone) {
    if (fServiceToken.empty() || fSubscriberId.empty()) {
      HVU_LOG(fLogger, kInfo, "Service token or Subscriber-ID is empty");
      return;
    }
    HVU_LOG(fLogger, kInfo, "Service tokens are non-empty, so will be including them in get authentication");
    fRequestedQuery->addGetAuthentication(kAuthenticationTypeNone, fSubscriberId, uniqueId, accountId, "", fServiceToken);
    fRequestedQuery->removePostChallenge();
  }
}

void HttpCommandDriver::sendHttpRequest_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, kInfo, "sendHttpRequest_sync: Trying to send out request");
  if (!fRequestedQuery) {
    HVU_LOG(fLogger, kError, "No Requested Query Object");
    return handleSendFailure_sync();
  }
  HVU_LOG(fLogger, kInfo, "Sending to Server Address: %s", fServerAddress.c_str());
  const std::string version = protocolVersion();
  const std::string agent = getUserAgent(fConfigSource, fBundleDomain.get());
  hvu::Http::HeaderMap headers{{"Accept", "application/json"},
                               {"Accept-Encoding", "gzip"},
                               {"Content-Type", "application/json"},
                               {"Content-Encoding", "gzip"},
                               {"x-protocol-version", version}};
  HVU_LOG(fHeaderLogger, hvu::kLogLevelDebug, "Entitlement headers protocol version: %s", version.c_str());
  if (!agent.empty()) {
    headers["User-Agent"] = agent;
    HVU_LOG(fHeaderLogger, hvu::kLogLevelDebug, "Entitlement user agent: %s", agent.c_str());
  }
  auto request = hvu::Http::HttpRequest::create(hvu::Http::RequestType::kPost, fServerAddress, headers);
  if (!request) {
    HVU_LOG(fLogger, kError, "Unable to allocate request");
    return handleSendFailure_sync();
  }
  fHttpRequest = request;
  std::vector<uint8_t> body;
  fRequestedQuery->generateRequest(body);
  request->setBody(std::move(body));
  request->setCompletionQueue(getQueue());
  auto self = std::static_pointer_cast<HttpCommandDriver>(shared_from_this());
  std::weak_ptr<hvu::Http::HttpRequest> sent = request;
  request->setCompletionHandler([self, sent](std::shared_ptr<hvu::Http::HttpResponse> response) {
    self->handleHttpRequestCompletion_sync(sent.lock(), response);
  });
  if (!fBindingInterface.empty()) {
    HVU_LOG(fLogger, kInfo, "Issuing Request (bound to interface '%s')", fBindingInterface.c_str());
  }
  if (isRelayRoute()) {
    if (fWifiAvailable) {
      HVU_LOG(fLogger, kInfo, "Issuing Request without interface or service type restrictions (over WiFi) *");
    } else if (fHandrelInProximity) {
      HVU_LOG(fLogger, kInfo, "Issuing Request without interface or service type restrictions (over Handrel) *");
    } else if (fCellularInternetAvailable) {
      HVU_LOG(fLogger, kInfo,
              "Issuing Request without interface or service type restrictions (over Cellular Internet) *");
    }
  } else if (fWifiAvailable && entitlementAllowedOnInternet_sync()) {
    HVU_LOG(fLogger, kInfo, "Issuing Request without interface or service type restrictions (over WiFi)");
  } else if (!fEntitlementConnectionAvailable || instanceCheckFails_sync()) {
    HVU_LOG(fLogger, kError, "no-go. Device cannot use BB and do not have WiFi available");
    fHttpRequest.reset();
    return handleSendFailure_sync();
  } else {
    HVU_LOG(fLogger, kInfo, "Issuing Request (over Entitlement service)");
    request->setServiceType(kEntitlementServiceType);
  }
  const int timeout = getRequestTimeout(fConfigSource, fBundleDomain.get());
  if (timeout != 0) {
    HVU_LOG(fLogger, kInfo, "Request timeout set to %d seconds", timeout);
    request->setTimeout(timeout);
  }
  submitRequestMetric_sync();
  if (!fLastTransactionStats) {
    const int64_t now = wallMicros();
    fLastTransactionStats = std::make_shared<TransactionStats>(TransactionStats{now, now, 0});
  }
  fRequestedQuery->markSent();
  request->send(std::string(fBindingInterface));
}

void HttpCommandDriver::submitRequestMetric_sync() {
  assertSynchronized();
  if (fRequestedQuery) submitEntitlementRequestMetric(*fRequestedQuery);
}

void HttpCommandDriver::submitResponseMetric_sync(const EntitlementResponseMetric& metric) {
  assertSynchronized();
  submitEntitlementResponseMetric(metric);
}

void HttpCommandDriver::handleSendFailure_sync() {
  assertSynchronized();
  if (!fRequestedQuery) {
    HVU_LOG(fLogger, kError, "Request is no longer valid");
    return;
  }
  HVU_LOG(fLogger, kError, "Unable to send http request");
  handleTransactionFailure_sync();
}

// ---- responses ----

void HttpCommandDriver::handleHttpRequestCompletion_sync(const std::shared_ptr<hvu::Http::HttpRequest>& request,
                                                         const std::shared_ptr<hvu::Http::HttpResponse>& response) {
  assertSynchronized();
  // A reset dropped this exchange; its answer must not be read against a newer one.
  if (!request || request != fHttpRequest) {
    HVU_LOG(fLogger, kInfo, "Dropping the response of an exchange that is no longer in flight");
    return;
  }
  if (fRequestedQuery && fRequestedQuery->hasRequests()) fRequestedQuery->markReceived();
  handleHttpResponse_sync(response);
}

void HttpCommandDriver::handleHttpResponse_sync(const std::shared_ptr<hvu::Http::HttpResponse>& response) {
  assertSynchronized();
  HVU_LOG(fLogger, kInfo, "Received the HTTP response, processing it");
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  if (fLastTransactionStats) fLastTransactionStats->end = wallMicros();
  bool ok = false;
  if (!response) {
    HVU_LOG(fLogger, kInfo, "Response: <nil>");
    submitResponseMetric_sync({.outcome = EntitlementOutcome::kNoResponse});
  } else {
    const bool completed = response->getResultKind() == hvu::Http::ResultKind::kCompleted;
    const long status = response->getStatusCode();
    const char* kind = hvu::Http::asString(response->getResultKind());
    const std::string line = "Response: '" + response->getDescription() + "', Result: " + kind + " (" + kind +
                             "), Status: '" + std::to_string(status) + " (" + hvu::Http::asString(status) +
                             "), Response: '" + loggableBody(*response) + "'";
    if (!completed || status != 200) {
      HVU_LOG(fLogger, kInfo, "%s ErrorCode: %d", line.c_str(), response->getErrorCode());
      if (fLastTransactionStats) fLastTransactionStats->errorCode = response->getErrorCode();
      submitResponseMetric_sync({.status = static_cast<int32_t>(status), .errorCode = response->getErrorCode()});
    } else {
      HVU_LOG(fLogger, kInfo, "%s", line.c_str());
      ParsedEntitlementResponses parsed;
      if (!fRequestedQuery || !fRequestedQuery->hasRequests()) {
        HVU_LOG(fLogger, kError, "Unsolicited Response, ignoring");
        submitResponseMetric_sync({.status = 200, .outcome = EntitlementOutcome::kUnsolicited});
      } else if (!fRequestedQuery->parseResponse(response->getBodyBytes(), parsed)) {
        HVU_LOG(fLogger, kError, "Couldn't parse responses");
        submitResponseMetric_sync({.status = 200, .outcome = EntitlementOutcome::kNotParsable});
      } else {
        submitResponseMetric_sync({.status = 200,
                                   .outcome = EntitlementOutcome::kParsed,
                                   .durationMs = fRequestedQuery->elapsedMs(),
                                   .parsed = &parsed});
        ok = postResults_sync(parsed, *response);
      }
    }
  }
  if (ok) {
    clearFailureCounts();
  } else {
    HVU_LOG(fLogger, kError, "HTTP response invalid or authentication failed, invalidate request and try again");
    handleTransactionFailure_sync();
  }
  fRequestedQuery.reset();
  fHttpRequest.reset();
  HVU_LOG(fLogger, kInfo, " ");
  if (!fPendingQuery || !fPendingQuery->hasRequests()) releaseRadioSimModeAssertion_sync();
  sendPendingQuery_sync();
}

bool HttpCommandDriver::handleAuthenticationResponse_sync(const AuthenticationResponse& auth) {
  assertSynchronized();
  if (!auth.valid) {
    HVU_LOG(fLogger, kError, "Authentication Failure");
    fAuthStage = 0;
    return false;
  }
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  HVU_LOG(fLogger, kInfo, "Received Authentication Response");
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  if (auth.challenge) {
    handleEapAkaChallenge_sync(*auth.challenge);
    fAuthStage = 0;
    return false;
  }
  std::optional<AuthenticationResponseData> data = auth.details;
  if (data) data->subId = fEapIdentity;
  postAuthenticationResponse_sync(auth.token, auth.appToken, data);
  fAuthStage = 1;
  // The server authenticated this device anew: later exchanges start on fresh connections.
  fHttpRequest.reset();
  hvu::Http::HttpRequest::dropCachedConnections();
  return true;
}

void HttpCommandDriver::postAuthenticationResponse_sync(const std::optional<std::string>& token,
                                                        const std::optional<std::string>& appToken,
                                                        const std::optional<AuthenticationResponseData>& data) {
  assertSynchronized();
  std::optional<std::vector<uint8_t>> tokenBytes;
  std::optional<std::vector<uint8_t>> appTokenBytes;
  if (token) {
    std::vector<uint8_t> bytes;
    if (vemo::base64Decode(*token, bytes)) {
      fAuthToken = *token;
      tokenBytes = std::move(bytes);
    } else {
      HVU_LOG(fLogger, kError, "Unable to base64 decode auth token");
    }
  }
  if (appToken) {
    std::vector<uint8_t> bytes;
    if (vemo::base64Decode(*appToken, bytes)) {
      appTokenBytes = std::move(bytes);
    } else {
      HVU_LOG(fLogger, kError, "Unable to base64 decode app token");
    }
  }
  withClient_sync([&](ICommandDriverClient& c) { c.handleAuthenticationResponse(tokenBytes, appTokenBytes, data); });
}

void HttpCommandDriver::handleEapAkaChallenge_sync(const std::string& challenge) {
  assertSynchronized();
  if (fAuthType != kAuthenticationTypeEapAka) {
    HVU_LOG(fLogger, kError, "Unsupported Authentication Type");
    return;
  }
  HVU_LOG(fLogger, kInfo, "Received an EAP_AKA challenge");
  hvu::ts::TsSharedRef<TsStringRef> text =
      hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithBytes(challenge.data(), challenge.size(), kTsStringEncodingUTF8));
  if (!text) {
    HVU_LOG(fLogger, kError, "Invalid Authentication challenge");
    return;
  }
  std::vector<uint8_t> octets;
  if (!vemo::base64Decode(challenge, octets)) {
    HVU_LOG(fLogger, kError, "Unable to decode Base64");
    return;
  }
  std::shared_ptr<EAP::Payload> packet = EAP::Payload::deserialize(octets);
  if (!packet) {
    HVU_LOG(fLogger, kError, "EAP deserialization failed");
    return;
  }
  auto aka = std::dynamic_pointer_cast<EAP::AKA::Payload>(packet);
  if (!aka) {
    HVU_LOG(fLogger, kError, "Payload is not an AKA payload");
    return;
  }
  HVU_LOG(fLogger, kInfo, "EAP payload: %s", aka->toString().c_str());
  if (aka->fAttributes.count(EAP::AKA::kAttributeRand) == 0 || aka->fAttributes.count(EAP::AKA::kAttributeAutn) == 0) {
    HVU_LOG(fLogger, kError, "EAP-AKA payload does not contain needed attributes");
  }
}

bool HttpCommandDriver::postResults_sync(const ParsedEntitlementResponses& parsed,
                                         const hvu::Http::HttpResponse& response) {
  assertSynchronized();
  if (parsed.authentication.second && !handleAuthenticationResponse_sync(*parsed.authentication.second)) return false;
  auto announce = [&](const char* line) {
    HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
    HVU_LOG(fLogger, kInfo, "%s", line);
    HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  };
  const HTTPEntitlementQueryModel& asked = *fRequestedQuery;
  if (parsed.getEntitlement.second) {
    announce("Received Get Entitlement Response");
    HVU_LOG(fLogger, kInfo, "Posting entitlement query result");
    withClient_sync([&](ICommandDriverClient& c) { c.handleEntitlementQueryResponse(*parsed.getEntitlement.second); });
  }
  if (parsed.setEntitlement.second) {
    announce("Received Set Entitlement Response");
    HVU_LOG(fLogger, kInfo, "Posting set entitlement, cause=%s", asString(kComplete));
    withClient_sync([&](ICommandDriverClient& c) { c.handleSetEntitlementResponse(kComplete, *parsed.setEntitlement.second); });
  } else if (asked.hasSetEntitlementRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting set entitlement, cause=%s", asString(kRequestFailed));
    withClient_sync([&](ICommandDriverClient& c) { c.handleSetEntitlementResponse(kRequestFailed, nullptr); });
  }
  if (parsed.getProvisioning.second) {
    announce("Received Get Provisioning Response");
    HVU_LOG(fLogger, kInfo, "Posting get provisioning, cause=%s", asString(kComplete));
    withClient_sync([&](ICommandDriverClient& c) { c.handleGetProvisioningResponse(kComplete, *parsed.getProvisioning.second); });
  } else if (asked.hasGetProvisioningRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting get provisioning, cause=%s", asString(kRequestFailed));
    withClient_sync([&](ICommandDriverClient& c) { c.handleGetProvisioningResponse(kRequestFailed, nullptr); });
  }
  if (parsed.setProvisioning.second) {
    announce("Received Set Provisioning Response");
    HVU_LOG(fLogger, kInfo, "Posting set provisioning, cause=%s", asString(kComplete));
    withClient_sync([&](ICommandDriverClient& c) { c.handleSetProvisioningResponse(kComplete, *parsed.setProvisioning.second); });
  } else if (asked.hasSetProvisioningRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting set provisioning, cause=%s", asString(kRequestFailed));
    withClient_sync([&](ICommandDriverClient& c) { c.handleSetProvisioningResponse(kRequestFailed, nullptr); });
  }
  if (parsed.getPhoneServicesAccountStatus.second) {
    announce("Received Phone Services Account Status Response");
    HVU_LOG(fLogger, kInfo, "Posting get emergency address status, cause=%s", asString(kComplete));
    withClient_sync([&](ICommandDriverClient& c) {
      c.handleRegisteredLocationStatusResponse(kComplete, *parsed.getPhoneServicesAccountStatus.second);
    });
  } else if (asked.hasGetPhoneServicesAccountStatusRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting get emergency address status, cause=%s", asString(kRequestFailed));
    withClient_sync([&](ICommandDriverClient& c) { c.handleRegisteredLocationStatusResponse(kRequestFailed, nullptr); });
  }
  if (parsed.enablePushNotification.second) {
    announce("Received Enable Push Notification Response");
    fEnablePushNotification.response = *parsed.enablePushNotification.second;
    HVU_LOG(fLogger, kInfo, "Posting enable push notification, cause=%s", asString(kComplete));
    withClient_sync([&](ICommandDriverClient& c) { c.handleEnablePushNotificationResponse(kComplete, fEnablePushNotification); });
  }
  if (parsed.disablePushNotification.second) {
    announce("Received Disable Push Notification Response");
    fDisablePushNotification.response = *parsed.disablePushNotification.second;
    HVU_LOG(fLogger, kInfo, "Posting disable push notification, cause=%s", asString(kComplete));
    withClient_sync([&](ICommandDriverClient& c) { c.handleDisablePushNotificationResponse(kComplete, fDisablePushNotification); });
  }
  if (parsed.getPhoneNumber.second) {
    announce("Received Phone Number Response");
    fPhoneNumberInfo.phoneNumber = parsed.getPhoneNumber.second->phoneNumber;
    fPhoneNumberInfo.signature = parsed.getPhoneNumber.second->signature;
    fPhoneNumberInfo.imsi = parsed.getPhoneNumber.second->imsi;
    auto header = response.getHeaders().find("x-protocol-version");
    if (header != response.getHeaders().end()) {
      HVU_LOG(fLogger, kInfo, "Extracted protocol version from HTTP header: %s", header->second.c_str());
      fPhoneNumberInfo.signatureVersion = header->second;
    } else {
      fPhoneNumberInfo.signatureVersion = protocolVersion();
    }
    HVU_LOG(fLogger, kInfo, "Posting phone number query result, success=%d", 1);
    withClient_sync([&](ICommandDriverClient& c) { c.handlePhoneNumberResponse(fPhoneNumberInfo); });
  } else if (asked.hasGetPhoneNumberRequest()) {
    fPhoneNumberInfo.clear();
  }
  if (parsed.getSubscriptionAndUsageStatus.second && *parsed.getSubscriptionAndUsageStatus.second) {
    announce("Received Account Usage Status Response");
    HVU_LOG(fLogger, kInfo, "Posting usage status query result, success=%d", 1);
    withClient_sync([&](ICommandDriverClient& c) {
      c.handleSubscriptionAndUsageStatusResponse(**parsed.getSubscriptionAndUsageStatus.second, 1);
    });
  } else if (asked.hasGetSubscriptionAndUsageStatusRequest()) {
    announce("type is usage and subscription but no element posting failure");
    HVU_LOG(fLogger, kInfo, "Posting usage status query result, success=%d", 0);
    withClient_sync([&](ICommandDriverClient& c) { c.handleSubscriptionAndUsageStatusResponse(SubscriptionAndUsageStatus(), 0); });
  }
  if (parsed.updatePushToken.second) {
    announce("Received Update Push Token Response");
    HVU_LOG(fLogger, kInfo, "Posting update push token result, success=%d", 1);
    const int acknowledged = *parsed.updatePushToken.second ? 1 : 0;
    withClient_sync([&](ICommandDriverClient& c) { c.handleUpdatePushTokenResponse(acknowledged); });
  }
  if (parsed.getVVMAccountStatus.second) {
    announce("Received Get VVM Account Status Response");
    withClient_sync([&](ICommandDriverClient& c) { c.handleVVMAccountStatusResponse(*parsed.getVVMAccountStatus.second); });
  }
  return true;
}

// ---- failures ----

void HttpCommandDriver::cancelTransactions_sync(EventCause cause, const HTTPEntitlementQueryModel& query) {
  assertSynchronized();
  if (query.hasSetEntitlementRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting set entitlement, cause=%s", asString(cause));
    withClient_sync([&](ICommandDriverClient& c) { c.handleSetEntitlementResponse(cause, nullptr); });
  }
  if (query.hasGetProvisioningRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting get provisioning, cause=%s", asString(cause));
    withClient_sync([&](ICommandDriverClient& c) { c.handleGetProvisioningResponse(cause, nullptr); });
  }
  if (query.hasSetProvisioningRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting set provisioning, cause=%s", asString(cause));
    withClient_sync([&](ICommandDriverClient& c) { c.handleSetProvisioningResponse(cause, nullptr); });
  }
  if (query.hasGetSubscriptionAndUsageStatusRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting usage status query result, success=%d", 0);
    withClient_sync([&](ICommandDriverClient& c) { c.handleSubscriptionAndUsageStatusResponse(SubscriptionAndUsageStatus(), 0); });
  }
  if (query.hasGetPhoneNumberRequest()) fPhoneNumberInfo.clear();
  if (query.hasGetPhoneServicesAccountStatusRequest()) {
    HVU_LOG(fLogger, kInfo, "Posting get emergency address status, cause=%s", asString(cause));
    withClient_sync([&](ICommandDriverClient& c) { c.handleRegisteredLocationStatusResponse(cause, nullptr); });
  }
}

void HttpCommandDriver::handleRequestFailure_sync(HTTPEntitlementQueryModel& query) {
  assertSynchronized();
  fAuthStage = 0;
  if (!isForced_sync()) {
    ++fFailures;
    HVU_LOG(fLogger, hvu::kLogLevelFatal, "Http Request Failure, %d Total Failures", fFailures);
    if (isFailureLimitReached()) {
      HVU_LOG(fLogger, kError, "Exceeded Max Failures, clearing pending transactions");
      cancelTransactions_sync(kRequestFailed, *fPendingQuery);
      if (fRequestedQuery) cancelTransactions_sync(kRequestFailed, *fRequestedQuery);
      fPendingQuery = newQuery();
      fRequestedQuery.reset();
      releaseRadioSimModeAssertion_sync();
      return;
    }
  }
  cancelTransactions_sync(kAttemptFailed, query);
}

void HttpCommandDriver::handleTransactionFailure_sync() {
  assertSynchronized();
  if (!fRequestedQuery) return;
  handleRequestFailure_sync(*fRequestedQuery);
  mergeBackRequestedQuery_sync();
  fPendingQuery->setForced(false);
}

void HttpCommandDriver::mergeBackRequestedQuery_sync() {
  assertSynchronized();
  if (fRequestedQuery && fRequestedQuery->hasRequests()) {
    HVU_LOG(fLogger, kInfo, "Merge back into pending query");
    fRequestedQuery->mergeRequestsFrom(*fPendingQuery);
    fPendingQuery = std::move(fRequestedQuery);
  }
  fRequestedQuery.reset();
}

// ---- reset and dump ----

void HttpCommandDriver::reset_sync(int reason) {
  assertSynchronized();
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  HVU_LOG(fLogger, kInfo, "Reset called on driver. Cancelling all transactions.");
  HVU_LOG(fLogger, kInfo, "%s", kSeparator.c_str());
  BaseCommandDriver::reset_sync(reason);
  fServerAddress = getServerAddress(fConfigSource, fBundleDomain.get());
  fBindingInterface = getBindingInterface(fConfigSource, fBundleDomain.get());
  if (fPendingQuery) cancelTransactions_sync(kRequestCanceled, *fPendingQuery);
  if (fRequestedQuery) cancelTransactions_sync(kRequestCanceled, *fRequestedQuery);
  fPendingQuery = newQuery();
  fHttpRequest.reset();
  fRequestedQuery.reset();
  if (fBackoffTimer) fBackoffTimer->cancel();
  fBackoffTimer.reset();
  fHasAlreadyWaitedForBackOff = false;
  releaseRadioSimModeAssertion_sync();
  fLastTransactionStats.reset();
}

void HttpCommandDriver::dumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, kInfo, "HttpCommand Driver Info");
  BaseCommandDriver::dumpState_sync();
  HVU_LOG(fLogger, kInfo, "Server Address: %s", fServerAddress.c_str());
  HVU_LOG(fLogger, kInfo, "fBBReady: %s, fWifiAvailable: %s, fHandrelInProximity: %s, fHasAlreadyWaitedForBackOff: %s",
          boolText(fBBReady), boolText(fWifiAvailable), boolText(fHandrelInProximity),
          boolText(fHasAlreadyWaitedForBackOff));
  fPendingQuery->dumpState();
}

}  // namespace entitlements
