/*
 * Holds the subscriptions and one state per voice application type, and tells the manager about
 * them through the client. Calls from the interface run directly on the caller's queue and send a
 * message only when something has changed, except for a failure, which is always sent. Reports
 * from the client arrive on its queue and are posted to the controller's own before they touch any
 * state. Since subscriptions and states are kept here, a new registration can replay them in full.
 * A derived class starts the client with postLoginSession() and ends all work with stopWork().
 */
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatControllerBase.h"

#include <utility>

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;

#define REQUIRE_IRAT_CLIENT() \
  ZIV_ASSERT_MSG("DATA:iRatController", fiRatClient, "iRat Client should be valid")

// Guards the index into fAppStates; findAppState() tests it itself, while appState() and
// statusEntry() rely on their callers.
bool isKnownType(int32_t applicationType) { return applicationType >= 0 && applicationType < kiRatTypeTotal; }

}  // namespace

DataiRatControllerBase::DataiRatControllerBase(DataServiceInterface& service, const hvu::concurrency::Monitor* parent,
                                               const ClientMaker& maker)
    : hvu::concurrency::Monitor("iRatController", parent), fService(service) {
  // The client is handed this object before the derived part exists. DataiRatClient only stores
  // the pointer, and nothing is reported before postLoginSession() starts it.
  fiRatClient = maker ? maker(*this) : std::make_shared<DataiRatClient>(*this);
}

void DataiRatControllerBase::postLoginSession() {
  post([this] {
    HVU_LOG(logger("handleLoginSession_sync"), kLevel, "Session is logged in. Start iRatClient");
    fiRatClient->start();
  });
}

DataiRatControllerBase::~DataiRatControllerBase() {
  stopWork();
  // Waits for the client's queue, so a report being delivered there ends before the states and the
  // client are released.
  if (fiRatClient) fiRatClient->shutdown();
  for (auto& state : fAppStates) state.reset();
  fSubscriptions.clear();
  fiRatClient.reset();
}

void DataiRatControllerBase::stopWork() {
  // exchange() returns the old value, so only the first call gets past this line and later ones
  // return at once.
  if (!fWorking->exchange(false)) return;
  for (const event::Connection& c : fEventConnections) c.disconnect();
  // From the monitor's own chain of queues nothing of it runs beside this; from elsewhere a
  // block may be running: it finishes first, and the ones after it are skipped.
  for (dispatch::QueueRef q = getQueue(); q; q = q->target()) {
    // Waiting on the queue from a block that runs on it, or on one it targets, would never end.
    if (q->isCurrent()) return;
  }
  // The empty block does nothing itself; waiting for it is what lets a running block finish.
  getQueue()->sync([] {});
}

void DataiRatControllerBase::post(std::function<void()> work) {
  // The block takes its own copy of fWorking and tests that before the work, so work reached after
  // stopWork() is skipped without a look at the controller.
  executeBlock([working = fWorking, work = std::move(work)] {
    if (working->load()) work();
  });
}

const dispatch::QueueRef& DataiRatControllerBase::callerQueue() const {
  // The controller's queue runs its blocks on its parent's queue if it has one. Asserting the
  // parent therefore accepts direct callers on that queue as well as the controller's own blocks,
  // and the two do not run side by side. Without a parent the own queue is used.
  const dispatch::QueueRef& parent = getQueue()->target();
  return parent ? parent : getQueue();
}

hvu::StaticLogger DataiRatControllerBase::logger(const char* method) const {
  return makeLogger(std::string("DATA:iRatController:") + method);
}

// --- the interface -----------------------------------------------------------------------------

void DataiRatControllerBase::subscribeLineTypes(const iRatSubscriptionSet& types) {
  REQUIRE_IRAT_CLIENT();
  subscribeLineTypes_sync(types);
}

bool DataiRatControllerBase::reportServiceStatus(int32_t applicationType, int32_t state) {
  REQUIRE_IRAT_CLIENT();
  // Called directly and not posted, which is what allows the result to be returned; the callers
  // must already be on callerQueue().
  return reportServiceStatus_sync(applicationType, state);
}

bool DataiRatControllerBase::reportConnStatus(DataConnectionType type, DataContextType contextType,
                                              DataContextType transportType, const std::string& identifier) {
  REQUIRE_IRAT_CLIENT();
  return reportConnStatus_sync(type, contextType, transportType, identifier);
}

bool DataiRatControllerBase::reportConnFailure(DataConnectionType type) {
  REQUIRE_IRAT_CLIENT();
  return reportConnFailure_sync(type);
}

DataContextType DataiRatControllerBase::getiRatAppLinkType(int32_t applicationType) {
  REQUIRE_IRAT_CLIENT();
  return getiRatAppLinkType_sync(applicationType);
}

void DataiRatControllerBase::subscribeLineTypes_sync(const iRatSubscriptionSet& types) {
  callerQueue()->assertCurrent();
  std::string text;
  for (const auto& [app, algorithm] : types) text += std::to_string(app) + ":" + std::to_string(algorithm) + " ";
  HVU_LOG(logger("subscribeLineTypes_sync"), kLevel, "with app Types (%s)", text.c_str());
  if (types == fSubscriptions) {
    HVU_LOG(logger("subscribeLineTypes_sync"), kLevel, "Subscribe app Types not changed");
    return;
  }
  // Stored before the list is built, because subscriptionList() reads the member. An empty set, or
  // one with unknown types only, is remembered but not sent.
  fSubscriptions = types;
  IRatMessageListRef list = subscriptionList();
  if (!list->empty()) fiRatClient->sendSubscriptionMsg(list);
}

bool DataiRatControllerBase::reportServiceStatus_sync(int32_t applicationType, int32_t state) {
  callerQueue()->assertCurrent();
  if (!isKnownType(applicationType) || !isVoiceAppType(applicationType)) return false;
  HVU_LOG(logger("reportServiceStatus_sync"), kLevel, "Report for critical appType %d with service State %d",
          applicationType, state);
  iRatAppState& s = appState(applicationType);
  // True means that the type was accepted, not that a message went out: an unchanged state is not
  // sent again.
  if (state == s.fServiceState) return true;
  s.fServiceState = state;
  sendStatus(applicationType);
  return true;
}

bool DataiRatControllerBase::reportConnStatus_sync(DataConnectionType type, DataContextType contextType,
                                                   DataContextType transportType, const std::string& identifier) {
  callerQueue()->assertCurrent();
  const int32_t applicationType = static_cast<int32_t>(iRatAppTypeForConnection(type));
  if (!isKnownType(applicationType) || !isVoiceAppType(applicationType)) return false;
  HVU_LOG(logger("reportConnStatus_sync"), kLevel,
          "Report for critical appType %d with contextType %s, transportType %s and connection ID %s",
          applicationType, asString(contextType), asString(transportType), identifier.c_str());
  iRatAppState& s = appState(applicationType);
  s.fContextType = contextType;  // the manager does not hear of the context type alone
  // Transport and identifier are compared one after the other and share one message: if both
  // change, the manager gets a single status with both new values.
  bool changed = false;
  if (transportType != s.fTransportType) {
    s.fTransportType = transportType;
    changed = true;
  }
  if (identifier != s.fConnectionId) {
    s.fConnectionId = identifier;
    changed = true;
  }
  if (changed) sendStatus(applicationType);
  return true;
}

bool DataiRatControllerBase::reportConnFailure_sync(DataConnectionType type) {
  callerQueue()->assertCurrent();
  const int32_t applicationType = static_cast<int32_t>(iRatAppTypeForConnection(type));
  if (!isKnownType(applicationType) || !isVoiceAppType(applicationType)) return false;
  HVU_LOG(logger("reportConnFailure_sync"), kLevel, "Report for critical appType %d with failure", applicationType);
  // Called for its side effect: statusEntry() dereferences the slot, which is still null if this
  // type was not reported before.
  appState(applicationType);
  sendStatus(applicationType);  // reporting again is how the manager learns of the failure
  return true;
}

// --- the client's reports ----------------------------------------------------------------------

void DataiRatControllerBase::handleVEMORegistered() {
  // Called on the client's queue, so the work moves to the controller's own.
  post([this] { handleVEMORegistered_sync(); });
}

void DataiRatControllerBase::handleiRatPrefNotification(IRatMessageListRef list) {
  // One block handles the whole list, which keeps the entries in order with no other block of this
  // queue between them. Null entries are skipped.
  post([this, list = std::move(list)] {
    if (!list) return;
    for (const IRatMessageRef& m : *list) {
      if (m) handleNewiRatMsg_sync(*m);
    }
  });
}

void DataiRatControllerBase::handleVEMORegistered_sync() {
  assertSynchronized();
  // Subscriptions are handed over first and the client keeps the order, so the manager gets them
  // before the status.
  IRatMessageListRef subscriptions = subscriptionList();
  if (!subscriptions->empty()) fiRatClient->sendSubscriptionMsg(subscriptions);
  auto status = std::make_shared<IRatMessageList>();
  for (int32_t type = 0; type < kiRatTypeTotal; ++type) {
    // Only types with a state are replayed, together in one message; before the first report there
    // is none and nothing is sent.
    if (isVoiceAppType(type) && findAppState(type)) status->push_back(statusEntry(type));
  }
  if (!status->empty()) fiRatClient->sendStatusMsg(std::move(status));
}

// --- states and lists --------------------------------------------------------------------------

iRatAppState* DataiRatControllerBase::findAppState(int32_t applicationType) const {
  // Null stands both for a number out of range and for a type not reported yet.
  return isKnownType(applicationType) ? fAppStates[applicationType].get() : nullptr;
}

iRatAppState& DataiRatControllerBase::appState(int32_t applicationType) {
  // The caller must have checked the range. The state is created on first use and keeps its
  // address until the destructor resets it.
  std::unique_ptr<iRatAppState>& slot = fAppStates[applicationType];
  if (!slot) {
    slot = std::make_unique<iRatAppState>();
    const DataConnectionType type = connectionTypeForiRatAppType(applicationType);
    std::shared_ptr<iWLANPolicyInterface> policy =
        type < kDataConnectionTotal ? fService.getPolicyController() : nullptr;
    // Asked once, at creation; later changes come through the policy event. Type 2 maps to
    // kDataConnectionTotal, so no policy is looked up and the flag is false.
    slot->fIWLanPolicy = policy && policy->isTechConnectionAllowed(type);
  }
  return *slot;
}

IRatMessageListRef DataiRatControllerBase::subscriptionList() {
  auto list = std::make_shared<IRatMessageList>();
  for (const auto& [app, algorithm] : fSubscriptions) {
    if (!isKnownType(app)) continue;
    auto m = std::make_shared<IRatMessage>();
    m->fAppType = app;
    m->fHoAlgorithmType = algorithm;
    // Read anew for each list, so a replay carries the value that holds at that time.
    m->fPolicyServiceType = getPolicyServiceType();
    list->push_back(std::move(m));
  }
  return list;
}

IRatMessageRef DataiRatControllerBase::statusEntry(int32_t applicationType) const {
  // The slot must be set: callers go through appState() or findAppState() first.
  const iRatAppState& s = *fAppStates[applicationType];
  auto m = std::make_shared<IRatMessage>();
  m->fAppType = applicationType;
  // The link reported is the transport in use; the context type is not part of the message.
  m->fLinkeType = s.fTransportType;
  m->fConnIdentifier = s.fConnectionId;
  m->fServiceStatus = s.fServiceState;
  return m;
}

void DataiRatControllerBase::sendStatus(int32_t applicationType) {
  fiRatClient->sendStatusMsg(std::make_shared<const IRatMessageList>(IRatMessageList{statusEntry(applicationType)}));
}
