// The daemon with one more service for tests: when WD_TEST_BOOTSTRAP_HOLD names a FIFO, a
// service holds its bootstrap until a byte can be read from it, so a test can act while the
// daemon is bootstrapping. It also makes the carrier settings at start (the daemon itself makes
// them only when the bundle handler first asks), so their REST bindings can be tried. Its
// request "kTestAssertion" ({"kName": <assertion>, "kRelease": bool}) takes (or releases) the
// named client assertion for the calling connection, as the packet-data and registration
// requests will.
//
// For the request-server watchdog: WD_TEST_WATCHDOG_PERIOD_US shortens its period, and the test
// requests {"kRequest":"kTestHoldCallbackQueue","kSeconds":N} and "kTestHoldServerQueue" hold
// that queue for N seconds (at most 600).
//
// Its request {"kRequest":"kTestSetHeartbeat","kEnable":bool,"kSeconds":N} switches the mobile
// helper's heartbeat as an over-the-air activation would, through a new helper connection.
//
// Its request {"kRequest":"kTestDataContext","kAction":"online"|"offline"|"failed","kFamily":F,
// "kAddress":"<IP>","kMask":M,"kError":E} plays a data context on PDP context 0: its double
// registers with collocation 0 on first use; on the data service controller's queue "online"
// brings it online on family F (1 IPv4, 2 IPv6, 3 both) with that address and connection mask
// and posts the collocation's data status, "offline" has it lose family F and posts the status,
// "failed" reports activation error E (default 15) on F. The reply's "kResult" is the
// collocation's answer (bringOnline's error code, or 1/0 for the two reports).
//
// When WD_TEST_REGISTRATIONS names a file, the name of every service registered with the service
// manager is appended to it, one a line, in registration order.
//
// WD_TEST_TECH_ACTIVE_CONTEXTS=N has the Wi-Fi data driver report N active contexts.
//
// WD_TEST_TECH_DATA_DRIVER=1 binds a Wi-Fi data driver that, when the data service starts, gives
// the Internet connection settings (type mask 1) on a data context of PDP context 0. Activated,
// the context goes Active on IPv4 with 192.0.2.10 as "kTestDataContext" brings its double
// online; deactivated, it goes Idle. It holds the QoS flows the connection asks for until the
// data service releases them ("TestTechDataDriver: releaseQos(<index>)"), then hands each back.
// The driver's other answers are the stand-in's. The data service starts once Wi-Fi is
// available: {"kRequest":"kTestWifiAvailable","kAvailable":bool} says so (or not) as the Wi-Fi
// monitor would, on interface "en0".
//
// WD_TEST_REPORTING_CALL_DRIVER=1 gives the call controller an IMS driver that can dial and
// plays the network's part: each dial is reported with a call id, alerting, then active; each
// call it is told to end is reported ended.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Helper/Shared/Client/WdHelper.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Heartbeat/HeartBeatInactivityTimer.h"
#include "Source/ServiceManager.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/WendmireMain.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationDoubles.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataDriver.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

class BootstrapHolder {
 public:
  explicit BootstrapHolder(std::string fifo) : fFifo(std::move(fifo)) {}
  std::string getName() const { return "BootstrapHolder"; }
  std::vector<uint8_t> getShutdownStages() const { return {}; }
  void shutdown(uint8_t, ShutdownStageGroups&) {}
  void bootstrap(GroupHold hold) {
    std::string fifo = fFifo;
    dispatch::startDetachedThread("BootstrapHolder", [fifo, hold]() mutable {
      int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      char byte;
      if (fd >= 0) {
        while (::read(fd, &byte, 1) < 0) {
        }
        ::close(fd);
      }
      hold.reset();
    });
  }

 private:
  std::string fFifo;
};

void handleTestAssertion(const vemo::dict& request) {
  const vemo::object connection = request.remoteConnection();
  const std::string name = request.getString("kName");
  if (request.getBool("kRelease")) {
    WdVemoServer::removeAssertion(name, connection);
  } else {
    WdVemoServer::addAssertion(name, connection, WdVemoServer::getClientNameForMessage(request));
  }
}
void installTestHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestAssertion", &handleTestAssertion, kPermissionNone);
}
const bool kTestHandlersInstalled = WdVemoServer::registerInstaller(&installTestHandlers);

std::chrono::seconds heldFor(const vemo::dict& request) {
  int64_t n = request.getInt64("kSeconds", 60);
  return std::chrono::seconds(n < 0 ? 0 : n > 600 ? 600 : n);
}

// Runs on the callback queue, so the queue is held while it sleeps.
void handleHoldCallbackQueue(const vemo::dict& request, vemo::dict&) {
  dispatch::BlockingWait waiting;
  std::this_thread::sleep_for(heldFor(request));
}

void handleHoldServerQueue(const vemo::dict& request, vemo::dict&) {
  const auto held = heldFor(request);
  if (auto server = WdVemoServer::getInstance()) server->getQueue()->async([held] {
    dispatch::BlockingWait waiting;
    std::this_thread::sleep_for(held);
  });
}

void installWatchdogTestHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kTestHoldCallbackQueue", &handleHoldCallbackQueue, kPermissionPublic);
  registry.addReplyHandler("kTestHoldServerQueue", &handleHoldServerQueue, kPermissionPublic);
}
const bool kWatchdogHandlers = registerRequestHandlerInstaller(&installWatchdogTestHandlers);

void handleTestSetHeartbeat(const vemo::dict& request) {
  const int64_t seconds = request.getInt64("kSeconds");
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), request.getBool("kEnable"),
                              static_cast<unsigned>(seconds < 0 ? 0 : seconds > 86400 ? 86400 : seconds));
}

void installHeartbeatTestHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestSetHeartbeat", &handleTestSetHeartbeat, kPermissionPublic);
}
const bool kHeartbeatHandlers = registerRequestHandlerInstaller(&installHeartbeatTestHandlers);

// The data context of "kTestDataContext": made and registered on first use, never freed (the
// collocation keeps a pointer to it); touched only on the controller's queue.
wdtest::data::RecordingObserver* testDataContext(DataCollocationCommon& collocation) {
  static wdtest::data::RecordingObserver* context = nullptr;
  if (!context) {
    context = new wdtest::data::RecordingObserver("TestDataContext:0");
    context->fApn = "internet";
    context->fState4 = kDataContextStateIdle;
    context->fState6 = kDataContextStateIdle;
    collocation.registerObserver(*context);
  }
  return context;
}

void handleTestDataContext(const vemo::dict& request, vemo::dict& reply) {
  auto* collocation = dynamic_cast<DataCollocationCommon*>(getDataCollocation(0));
  if (!collocation) {
    reply.set_value("kError", vemo::makeString("no collocation 0"));
    return;
  }
  const std::string action = request.getString("kAction");
  const int64_t familyValue = request.getInt64("kFamily", kDataProtocolFamilyIPv4);
  const auto family = static_cast<DataProtocolFamily>(familyValue < 0 || familyValue > 3 ? 1 : familyValue);
  const std::string address = request.getString("kAddress", "10.0.0.1");
  const auto mask = static_cast<uint32_t>(request.getInt64("kMask", 1));
  const auto error = static_cast<ZIVError>(request.getInt64("kError", kProtocolErrorUnspecified));
  int64_t result = -1;
  // The collocation's queue targets the controller's: its work runs there.
  collocation->getQueue()->sync([&] {
    wdtest::data::RecordingObserver& context = *testDataContext(*collocation);
    context.fMask = mask;
    if (family & kDataProtocolFamilyIPv4) context.fAddress4 = IPAddress(address);
    if (family & kDataProtocolFamilyIPv6) context.fAddress6 = IPAddress(address);
    const auto setState = [&](DataContextState state) {
      if (family & kDataProtocolFamilyIPv4) context.fState4 = state;
      if (family & kDataProtocolFamilyIPv6) context.fState6 = state;
    };
    if (action == "online") {
      context.fMetricInfo.fActivationStartMs = kmd::metrics::getTimeOfDayMs();
      setState(kDataContextStateActive);
      context.fState = kDataContextStateActive;
      context.fFamilies |= static_cast<uint32_t>(family);
      result = collocation->bringOnline(family, context);
      collocation->postPdpContextStateChangeNotification("kTestDataContext", false, false);
    } else if (action == "offline") {
      setState(kDataContextStateIdle);
      context.fFamilies &= ~static_cast<uint32_t>(family);
      if (context.fFamilies == 0) context.fState = kDataContextStateIdle;
      result = collocation->handleDataContextIPOffline(family, context) ? 1 : 0;
      collocation->postPdpContextStateChangeNotification("kTestDataContext", false, false);
    } else if (action == "failed") {
      setState(kDataContextStateActivateFailed);
      if (context.fFamilies == 0) context.fState = kDataContextStateActivateFailed;
      collocation->postPdpContextActivateError(family, error, context, 0);
      result = collocation->handleDataContextActivateFailed(family, context) ? 1 : 0;
    }
  });
  if (result < 0) {
    reply.set_value("kError", vemo::makeString("unknown kAction"));
    return;
  }
  reply.set_value("kResult", vemo::makeInt64(result));
}

void installDataContextTestHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kTestDataContext", &handleTestDataContext, kPermissionPublic);
}
const bool kDataContextHandlers = registerRequestHandlerInstaller(&installDataContextTestHandlers);

// ---- the Wi-Fi data driver of WD_TEST_TECH_DATA_DRIVER

hvu::StaticLogger testDriverLogger() { return makeNamedLogger("DATA:TestTechDataDriver"); }

constexpr const char* kTestTechAddress = "192.0.2.10";

// PDP context 0 as the Wi-Fi path would carry it; it runs under the driver's monitor, on the
// data service controller's queue. Its reports go out as later work on that queue, as a real
// context's do, so the settings never hear back inside their own call.
class TestTechContext final : public wdtest::data::TestContext {
 public:
  explicit TestTechContext(const hvu::concurrency::Monitor& parent) : TestContext(0, &parent) {
    fName = "TestTechContext:0";
    fLoggerName = "DATA:" + fName;
    fQueue = dynamic_cast<DataCollocationCommon&>(*fCollocation).getQueue();
    fCollocation->registerObserver(*this);
  }

  void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                           bool) override {
    HVU_LOG(logger("activateDataContext"), 40, "%s for %s by %s", asString(family), reason.c_str(), requester.c_str());
    fQueue->async([this] {
      if (fState == kDataContextStateActive) {  // already up: only the settings hear it again
        if (DataSettingsInterfaceRef settings = fActiveDataSettings) settings->handleDataContextActivated();
        return;
      }
      fState = kDataContextStateActive;
      fFamilies = kDataProtocolFamilyIPv4;
      fCollocation->bringOnline(kDataProtocolFamilyIPv4, *this);
      if (DataSettingsInterfaceRef settings = fActiveDataSettings) settings->handleDataContextActivated();
      fCollocation->postPdpContextStateChangeNotification(fName, false, false);
    });
  }
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override {
    HVU_LOG(logger("deactivateDataContext"), 40, "%s for %s by %s", asString(family), asString(reason),
            requester.c_str());
    if (fState == kDataContextStateIdle) return false;
    fQueue->async([this] {
      if (fState == kDataContextStateIdle) return;
      fState = kDataContextStateIdle;
      fFamilies = 0;
      fCollocation->handleDataContextIPOffline(kDataProtocolFamilyIPv4, *this);
      if (DataSettingsInterfaceRef settings = fActiveDataSettings) settings->handleDataContextDeactivated();
      fCollocation->postPdpContextStateChangeNotification(fName, false, false);
      dataContextBecameIdle();
    });
    return true;
  }
  // The flow is the Wi-Fi path's until the data service releases it.
  int32_t requestQos(uint32_t family, uint32_t flowType, const vemo::dict&, int32_t flowIndex) override {
    HVU_LOG(logger("requestQos"), 40, "holding flow %d (family %u, type %u)", flowIndex, family, flowType);
    return kDataContextTech;
  }
  uint32_t getActiveIPFamilies() override { return fFamilies; }
  IPAddress getIPAddress(DataProtocolFamily family) override {
    return family == kDataProtocolFamilyIPv4 && fFamilies ? IPAddress(kTestTechAddress) : IPAddress();
  }
  IPAddress getDNS1Address(DataProtocolFamily) override { return IPAddress("192.0.2.53"); }

 private:
  dispatch::QueueRef fQueue;
  uint32_t fFamilies = 0;
};

class TestTechSettings final : public DataSettings {
 public:
  explicit TestTechSettings(DataContextInterface& context) : DataSettings(context, "tech", 0) {
    auto apn = std::make_shared<APNInfo>();
    apn->fApn = "internet";
    apn->fTypeMask = 1;  // Internet
    apn->fTechTypeMask = 1;
    apn->fAllowedProtocolMask = kDataProtocolFamilyIPv4;
    apn->fAllowedProtocolMaskInRoaming = kDataProtocolFamilyIPv4;
    apn->fDefaultProtocolMask = kDataProtocolFamilyIPv4;
    fAPN = std::move(apn);
    fName = dataSettingsName(fDataContext->getContextId(), fKind, fAPN.get());
    fLoggerName = "DATA:" + fName;
  }
  DataContextType getDataContextType() override { return kDataContextTech; }
  uint32_t getTypeMask() override { return fAPN->fTechTypeMask; }
};

class TestTechDataDriver final : public DataDriverInterface {
 public:
  TestTechDataDriver(DataDriverObserver& observer, DataServiceInterface& service,
                     const hvu::concurrency::Monitor& parent)
      : fObserver(observer), fService(service), fStandIn(TechDataDriver::createStandIn(parent)) {}

  hvu::concurrency::Monitor& getMonitor() override { return fStandIn->getMonitor(); }
  void refreshAllDataSettings(DataSettingsUpdateReason reason) override {
    fStandIn->refreshAllDataSettings(reason);
    if (fSettings) return;
    // Made once, on the controller's queue, and never freed: the collocation and the connection
    // keep them for the process's life.
    fContext = new TestTechContext(getMonitor());
    fSettings = new std::shared_ptr<TestTechSettings>(std::make_shared<TestTechSettings>(*fContext));
    bool changed = false;
    fObserver.setDataSettingsForConnection(this, kDataConnectionInternet, *fSettings, changed);
    HVU_LOG(testDriverLogger(), 40, "Internet settings given on PDP context 0 (changed=%d)", changed ? 1 : 0);
  }
  void iRatChanged(int32_t applicationType, DataContextType linkType, int32_t reasonCode) override {
    fStandIn->iRatChanged(applicationType, linkType, reasonCode);
  }
  void iWLanPolicyChanged(uint32_t typeMask, bool flag) override { fStandIn->iWLanPolicyChanged(typeMask, flag); }
  void handleCallActive() override { fStandIn->handleCallActive(); }
  void handleCallInactive() override { fStandIn->handleCallInactive(); }
  void deactivateAllDataContexts(DataContextDeactivateReason reason) override {
    fStandIn->deactivateAllDataContexts(reason);
    if (fContext) fContext->deactivateDataContext(kDataProtocolFamilyAny, reason, "Wendmire");
  }
  int32_t countActiveContexts() override { return fStandIn->countActiveContexts(); }
  void shutDownDriver() override { fStandIn->shutDownDriver(); }
  // The flow goes back to the data service's table once the Wi-Fi path let it go.
  void releaseQos(int32_t flowIndex) override {
    HVU_LOG(testDriverLogger(), 40, "TestTechDataDriver: releaseQos(%d)", flowIndex);
    fService.QosReleased(flowIndex);
  }
  void enterLowPower(std::function<void(bool)> completion) override { fStandIn->enterLowPower(std::move(completion)); }
  void addiRatSubscription(const std::vector<int32_t>& types) override { fStandIn->addiRatSubscription(types); }
  void removeiRatSubscription(const std::vector<int32_t>& types) override { fStandIn->removeiRatSubscription(types); }
  int32_t getHOPreferredMode() override { return fStandIn->getHOPreferredMode(); }
  void dump() override { fStandIn->dump(); }

 private:
  DataDriverObserver& fObserver;
  DataServiceInterface& fService;
  std::shared_ptr<DataDriverInterface> fStandIn;
  // Process-wide, so that they stay reachable after the driver.
  static inline TestTechContext* fContext = nullptr;
  static inline std::shared_ptr<TestTechSettings>* fSettings = nullptr;
};

void handleTestWifiAvailable(const vemo::dict& request) {
  const bool available = request.getBool("kAvailable", true);
  event::dataWifiAvailable(available, available ? std::vector<std::string>{"en0"} : std::vector<std::string>{});
}

void installWifiTestHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestWifiAvailable", &handleTestWifiAvailable, kPermissionPublic);
}
const bool kWifiHandlers = registerRequestHandlerInstaller(&installWifiTestHandlers);

std::shared_ptr<DataDriverInterface> makeStandInTechDataDriver(DataDriverObserver&, DataServiceInterface&,
                                                               const hvu::concurrency::Monitor& parent) {
  return TechDataDriver::createStandIn(parent);
}

std::shared_ptr<DataDriverInterface> makeTestTechDataDriver(DataDriverObserver& observer, DataServiceInterface& service,
                                                            const hvu::concurrency::Monitor& parent) {
  return std::make_shared<TestTechDataDriver>(observer, service, parent);
}


// The recording IMS driver that also answers as the network would, a step at a time on its queue.
class ReportingCallDriver final : public calltest::RecordingDriver {
 public:
  static std::shared_ptr<IMSCommandDriver> make(dispatch::QueueRef queue, std::string name,
                                                std::shared_ptr<CallControllerCommandDriverDelegate> delegate) {
    std::shared_ptr<ReportingCallDriver> driver =
        make_shared_ptr(new ReportingCallDriver(std::move(queue), std::move(name), std::move(delegate)));
    driver->fCanDial = true;
    driver->setCapabilityForTesting(kMaxSupportedCallCountKey, 6);
    driver->setCapabilityForTesting(kMaxMultiPartyCallCountKey, 5);
    return driver;
  }
  void dial(const CallInfo& call) override {
    RecordingDriver::dial(call);
    CallInfo info = call;
    info.fCallId = ++fLastCallId;
    std::shared_ptr<DelegateBase> delegate = getDelegate();
    getQueue()->async([delegate, info] { delegate->dialError(info); });
    getQueue()->async([delegate, info] { delegate->callAlerting(info); });
    getQueue()->async([delegate, info] { delegate->callActive(info, 1); });
  }
  void endThisCall(const CallInfo& call) override {
    RecordingDriver::endThisCall(call);
    std::shared_ptr<DelegateBase> delegate = getDelegate();
    getQueue()->async([delegate, call] { delegate->callEnded(call, false); });
  }

 private:
  ReportingCallDriver(dispatch::QueueRef queue, std::string name,
                      std::shared_ptr<CallControllerCommandDriverDelegate> delegate)
      : RecordingDriver(std::move(queue), std::move(name), CallCommandDriverType::IMS, std::move(delegate)) {}
  uint32_t fLastCallId = 0;  // on the driver's queue
};

void appendRegistration(const std::string& name) {
  const char* path = std::getenv("WD_TEST_REGISTRATIONS");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = name + "\n";
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("WD_TEST_REGISTRATIONS")) ServiceManager::setRegistrationHookForTesting(&appendRegistration);
  if (const char* period = std::getenv("WD_TEST_WATCHDOG_PERIOD_US")) {
    const long long micros = std::atoll(period);
    if (micros > 0) VemoServerWatchdog::setPeriodForTesting(micros);
  }
  // The Wi-Fi data driver's active contexts, which the data service waits for at shutdown.
  // The daemon's own Wi-Fi driver has idle contexts: the stand-in reports the count.
  if (const char* active = std::getenv("WD_TEST_TECH_ACTIVE_CONTEXTS")) {
    TechDataDriver::testing::setActiveContextCount(std::atoi(active));
    TechDataDriver::bindMaker(&makeStandInTechDataDriver);
  }
  if (const char* driver = std::getenv("WD_TEST_TECH_DATA_DRIVER"); driver && std::string(driver) == "1") {
    TechDataDriver::bindMaker(&makeTestTechDataDriver);
  }
  if (const char* reporting = std::getenv("WD_TEST_REPORTING_CALL_DRIVER"); reporting && *reporting == '1') {
    IMSCommandDriver::bindMaker(&ReportingCallDriver::make);
  }
  WendmireStartupHooks hooks;
  hooks.beforeBootstrap = [] {
    CarrierSettings::instance();
    const char* fifo = std::getenv("WD_TEST_BOOTSTRAP_HOLD");
    if (!fifo) return;
    ServiceManager::instance()->registerService(
        std::make_unique<ServiceManager::FullService<BootstrapHolder>>(
            std::make_shared<BootstrapHolder>(fifo)));
  };
  return wendmireMain(argc, argv, hooks);
}
