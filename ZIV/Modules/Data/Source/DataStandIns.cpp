// Stand-ins of what the data service controller drives before the subsystems behind it exist:
// the Wi-Fi data driver, the keep-alive controller, the inter-RAT controller and the Wi-Fi policy
// controller. Each call is recorded with the queue it ran on.
#include "ZIV/Modules/Data/Includes/DataStandIns.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInterface.h"
#include "ZIV/Modules/Data/Includes/DataDriver.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"

namespace {

std::mutex gQueueLock;
// Weak, so this record does not keep the controller's queue alive. Once the last owner lets it go,
// lock() gives null and the code below behaves as if no controller had been set.
std::weak_ptr<dispatch::Queue> gControllerQueue;

std::string text(bool value) { return value ? "true" : "false"; }

}  // namespace

namespace {
// The controller's queue; a serial queue of its own before there is a controller.
dispatch::QueueRef controllerQueue() {
  std::lock_guard<std::mutex> held(gQueueLock);
  // The lock turns the weak reference into a strong one in one step, so the queue cannot vanish
  // between the test and the return.
  if (dispatch::QueueRef queue = gControllerQueue.lock()) return queue;
  // The fallback is not stored in gControllerQueue. Each call without a controller makes a new
  // queue, and recordControllerStandInCall knows nothing of it.
  return dispatch::createSerialQueue("DataServiceInterface");
}
}  // namespace

void setDataControllerQueue(const dispatch::QueueRef& queue) {
  std::lock_guard<std::mutex> held(gQueueLock);
  gControllerQueue = queue;
}

// Marks a call made away from the controller's queue, so a test can check threading from the
// record alone. With a queue set, a dump from another queue is recorded as "TechDataDriver::dump
// [off queue]", and on the queue as plain "TechDataDriver::dump". With no live queue there is
// nothing to compare with, so the call stays unmarked.
void recordControllerStandInCall(const std::string& call) {
  dispatch::QueueRef queue;
  {
    // Held just long enough to take a strong reference. The queue check and the recording then run
    // without gQueueLock, and the reference keeps the queue alive for them.
    std::lock_guard<std::mutex> held(gQueueLock);
    queue = gControllerQueue.lock();
  }
  recordPacketDataStandInCall(queue && !queue->isCurrent() ? call + " [off queue]" : call);
}

// --- the Wi-Fi data driver ---------------------------------------------------------------------

namespace {

std::atomic<int32_t> gHOPreferredMode{0};
std::atomic<int32_t> gTechActiveContexts{0};

class TechDataDriverStandIn final : public DataDriverInterface {
 public:
  explicit TechDataDriverStandIn(const hvu::concurrency::Monitor& parent) : fMonitor("TechDataDriver", &parent) {}

  hvu::concurrency::Monitor& getMonitor() override { return fMonitor; }
  void refreshAllDataSettings(DataSettingsUpdateReason reason) override {
    record(std::string("refreshAllDataSettings(") + asString(reason) + ")");
  }
  void iRatChanged(int32_t applicationType, DataContextType linkType, int32_t reasonCode) override {
    record("iRatChanged(" + std::to_string(applicationType) + ", " + asString(linkType) + ", " +
           std::to_string(reasonCode) + ")");
  }
  void iWLanPolicyChanged(uint32_t typeMask, bool flag) override {
    record("iWLanPolicyChanged(" + std::to_string(typeMask) + ", " + text(flag) + ")");
  }
  void handleCallActive() override { record("handleCallActive"); }
  void handleCallInactive() override { record("handleCallInactive"); }
  void deactivateAllDataContexts(DataContextDeactivateReason reason) override {
    record(std::string("deactivateAllDataContexts(") + asString(reason) + ")");
  }
  // Logs on change but announces on every call. With the count set to 2, the first call logs and
  // sends 2, and the second only sends 2. The exchange reads the old value and stores the new one
  // in a single step, so two threads seeing the same change log it once.
  int32_t countActiveContexts() override {
    record("countActiveContexts");
    const int32_t count = gTechActiveContexts.load();
    // Counted often (each dump and state change): a line only when the count moved.
    if (count != fLoggedCount.exchange(count)) {
      HVU_LOG(makeLogger("DATA:TechDataDriver:countActiveContexts"), 40, "fActiveContextsCnt = %d", count);
    }
    event::pdpContextActiveCountChangediWLAN(count);  // each count is announced, as the real driver does
    return count;
  }
  void shutDownDriver() override { record("shutDownDriver"); }
  void releaseQos(int32_t flowIndex) override { record("releaseQos(" + std::to_string(flowIndex) + ")"); }
  void enterLowPower(std::function<void(bool)> completion) override {
    record("enterLowPower");
    // Runs before enterLowPower returns, on the caller's own thread, and reports success. The test
    // is needed because calling an empty std::function throws.
    if (completion) completion(true);
  }
  // Only the number of types enters the record: {1, 4} gives "addiRatSubscription(2)", and so does
  // any other pair.
  void addiRatSubscription(const std::vector<int32_t>& types) override {
    record("addiRatSubscription(" + std::to_string(types.size()) + ")");
  }
  void removeiRatSubscription(const std::vector<int32_t>& types) override {
    record("removeiRatSubscription(" + std::to_string(types.size()) + ")");
  }
  int32_t getHOPreferredMode() override {
    record("getHOPreferredMode");
    return gHOPreferredMode.load();
  }
  void dump() override {
    record("dump");
    // Reads the counter directly, since countActiveContexts would add its own record and send an
    // event from a mere dump.
    HVU_LOG(makeNamedLogger("DATA:"), 40, "TechDataDriver: fActiveContextsCnt = %d", gTechActiveContexts.load());
  }

 private:
  static void record(const std::string& call) { recordControllerStandInCall("TechDataDriver::" + call); }
  hvu::concurrency::Monitor fMonitor;
  // Starts at -1, a value no real count has, so that a first count of 0 is logged too.
  std::atomic<int32_t> fLoggedCount{-1};
};

std::atomic<TechDataDriver::Maker> gTechDriverMaker{nullptr};

}  // namespace

std::shared_ptr<DataDriverInterface> TechDataDriver::create(DataDriverObserver& observer, DataServiceInterface& service,
                                                            const hvu::concurrency::Monitor& parent) {
  // Loaded once into a local, so the pointer tested is the pointer called even if bindMaker runs
  // meanwhile.
  if (Maker maker = gTechDriverMaker.load()) return maker(observer, service, parent);
  recordControllerStandInCall("TechDataDriver::create");
  return createStandIn(parent);
}

std::shared_ptr<DataDriverInterface> TechDataDriver::createStandIn(const hvu::concurrency::Monitor& parent) {
  return std::make_shared<TechDataDriverStandIn>(parent);
}

void TechDataDriver::bindMaker(Maker maker) { gTechDriverMaker.store(maker); }

void TechDataDriver::testing::setHOPreferredMode(int32_t mode) { gHOPreferredMode.store(mode); }
// Sends no event by itself. The new count is announced at the next countActiveContexts call.
void TechDataDriver::testing::setActiveContextCount(int32_t count) { gTechActiveContexts.store(count); }

// --- the keep-alive controller ------------------------------------------------------------------

namespace {

// Records each call where it is made, so the record keeps the caller's order with the other
// stand-ins' calls.
class TechKeepAliveStandIn final : public TechKeepAliveInterface {
 public:
  // The constructor records the creation, so it shows up through createStandIn as well as create.
  // Three contexts give "TechKeepAliveController(3)".
  explicit TechKeepAliveStandIn(int32_t contextCount) : TechKeepAliveInterface("DATA:TechKeepAlive") {
    recordControllerStandInCall("TechKeepAliveController(" + std::to_string(contextCount) + ")");
  }
  void createScheduler(int32_t contextId) override { record("createScheduler", contextId); }
  void releaseScheduler(int32_t contextId) override { record("releaseScheduler", contextId); }
  void startKeepAlive(int32_t contextId) override { record("startKeepAlive", contextId); }
  void stopKeepAlive(int32_t contextId) override { record("stopKeepAlive", contextId); }
  void growKeepAliveInterval(int32_t contextId) override { record("growKeepAliveInterval", contextId); }
  void shrinkKeepAliveInterval(int32_t contextId) override { record("shrinkKeepAliveInterval", contextId); }

 private:
  // The context id is written as given, with no check against the count passed at construction:
  // startKeepAlive for context 1 gives "TechKeepAliveController::startKeepAlive(1)".
  static void record(const char* call, int32_t contextId) {
    recordControllerStandInCall(std::string("TechKeepAliveController::") + call + "(" + std::to_string(contextId) + ")");
  }
};

std::atomic<TechKeepAliveInterface::Maker> gKeepAliveMaker{nullptr};

}  // namespace

std::shared_ptr<TechKeepAliveInterface> TechKeepAliveInterface::create(int32_t contextCount) {
  if (Maker maker = gKeepAliveMaker.load()) return maker(contextCount);
  return createStandIn(contextCount);
}

std::shared_ptr<TechKeepAliveInterface> TechKeepAliveInterface::createStandIn(int32_t contextCount) {
  return make_shared_ptr(new TechKeepAliveStandIn(contextCount));
}

void TechKeepAliveInterface::bindMaker(Maker maker) { gKeepAliveMaker.store(maker); }

// --- the inter-RAT controller ------------------------------------------------------------------

namespace {

class DataiRatControllerStandIn final : public DataiRatControllerInterface {
 public:
  // It runs on the controller's queue, as the real controller runs its _sync work on its own.
  explicit DataiRatControllerStandIn(dispatch::QueueRef queue) : fQueue(std::move(queue)) {}
  void subscribeLineTypes(const iRatSubscriptionSet& types) override {
    record("subscribeLineTypes(" + std::to_string(types.size()) + ")");
  }
  // Must be called on the queue handed over at construction. The assertion comes before the
  // recording; the other calls here do not assert, and rely on the "[off queue]" mark instead.
  bool reportServiceStatus(int32_t applicationType, int32_t state) override {
    fQueue->assertCurrent();
    record("reportServiceStatus(" + std::to_string(applicationType) + ", " + std::to_string(state) + ")");
    return false;
  }
  bool reportConnStatus(DataConnectionType type, DataContextType contextType, DataContextType transportType,
                        const std::string& identifier) override {
    record(std::string("reportConnStatus(") + asString(type) + ", " + asString(contextType) + ", " +
           asString(transportType) + ", " + identifier + ")");
    return false;
  }
  bool reportConnFailure(DataConnectionType type) override {
    record(std::string("reportConnFailure(") + asString(type) + ")");
    return false;
  }
  // Answers unknown for every application type and leaves no record.
  DataContextType getiRatAppLinkType(int32_t) override { return kDataContextUnknown; }

 private:
  static void record(const std::string& call) { recordControllerStandInCall("DataiRatController::" + call); }
  // A strong reference, unlike gControllerQueue, so the queue lives at least as long as this
  // object.
  dispatch::QueueRef fQueue;
};

std::atomic<DataiRatControllerInterface::Maker> gIRatMaker{nullptr};

}  // namespace

std::shared_ptr<DataiRatControllerInterface> DataiRatControllerInterface::create(
    DataServiceInterface& service, const hvu::concurrency::Monitor* parent) {
  if (Maker maker = gIRatMaker.load()) return maker(service, parent);
  recordControllerStandInCall("DataiRatControllerInterface::create");
  return std::make_shared<DataiRatControllerStandIn>(controllerQueue());
}

void DataiRatControllerInterface::bindMaker(Maker maker) { gIRatMaker.store(maker); }

DataiRatControllerInterface::Maker DataiRatControllerInterface::boundMaker() { return gIRatMaker.load(); }

// --- the Wi-Fi policy controller ---------------------------------------------------------------

namespace {

// Guards the pointer only. Calls on the policy itself run outside this lock.
std::mutex gPolicyLock;
// Released at exit; the plain policy has no state a late caller could miss.
std::shared_ptr<iWLANPolicyInterface> gPolicy;

}  // namespace

std::shared_ptr<iWLANPolicyInterface> iWLANPolicyInterface::getInstance() {
  // Covers both the test and the creation, so two first callers get the same policy.
  std::lock_guard<std::mutex> held(gPolicyLock);
  if (!gPolicy) gPolicy = std::make_shared<iWLANPolicyInterface>();
  return gPolicy;
}

// Callers that already hold the earlier policy keep it alive and go on using it; only later
// getInstance calls see the new one. Installing null makes the next getInstance create a fresh
// plain policy.
void iWLANPolicyInterface::install(std::shared_ptr<iWLANPolicyInterface> policy) {
  std::lock_guard<std::mutex> held(gPolicyLock);
  gPolicy = std::move(policy);
}
