#pragma once
// Small real parts for the data connection, settings and context tests: an observer of the
// connections with its own serial queue, a collocation that records what its contexts ask, a
// context whose state a test sets, settings of a chosen context type, and a settings observer
// that records every call and whether it ran on the queue.
//
//   wdtest::data::TestConnectionObserver observer;
//   observer.run([&] { connection->setActivateFromIdle(true); });   // on the observer's queue

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogMessage.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInterface.h"
#include "ZIV/Modules/Data/Includes/DataContext.h"
#include "ZIV/Modules/Data/Includes/DataSettings.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace wdtest::data {

// Copies every log line to stderr from now on: a death test's child calls it so that the
// expected text of an assertion banner reaches the output the test matches.
class StderrLogWriter : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& message) override {
    std::fprintf(stderr, "%s: %s\n", message.getName().c_str(), message.getText().c_str());
  }
  std::string getName() const override { return "TestStderr"; }
};
inline void logToStderr() { factoryLogServer()->addWriter(std::make_shared<StderrLogWriter>()); }

// An APN record of that name.
inline std::shared_ptr<APNInfo> apnNamed(const std::string& name) {
  auto apn = std::make_shared<APNInfo>();
  apn->fApn = name;
  return apn;
}

class TestConnectionObserver : public DataConnectionObserver {
 public:
  TestConnectionObserver() : fQueue(dispatch::createSerialQueue("test.connections")) {}
  void handleActivateConnectionFailed(DataConnectionType, ZIVError, DataContextType) override {}
  int32_t handleOTAAPNSettingsChange(int32_t) override { return 0; }
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return nullptr; }
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return nullptr; }
  dispatch::QueueRef getQueue() override { return fQueue; }
  std::string getName() override { return "TestConnectionObserver"; }

  // Runs `work` on the queue and waits for it.
  void run(const std::function<void()>& work) { fQueue->sync(work); }

 private:
  dispatch::QueueRef fQueue;
};

// A real no-baseband collocation that also records the calls its contexts make, in order.
class RecordingCollocation : public NoBBDataCollocation {
 public:
  RecordingCollocation(int32_t index, const hvu::concurrency::Monitor& parent) : NoBBDataCollocation(index, parent) {}
  void postPdpContextStateChangeNotification(const std::string& reason, bool notify, bool force) override {
    note("postPdpContextStateChangeNotification(" + reason + ", " + asString(notify) + ", " + asString(force) + ")");
  }
  void setProtocolAvailable(const std::string& reason) override { note("setProtocolAvailable(" + reason + ")"); }
  int32_t dataCollocationAssertionUpdate(bool tearDownNow, bool honourAssertionGone) override {
    note(std::string("assertionUpdate(") + asString(tearDownNow) + ", " + asString(honourAssertionGone) + ")");
    return 0;
  }

  // Refuses every bring-online with this error when it is set.
  ZIVError bringOnline(DataProtocolFamily family, DataCollocationObserver& observer) override {
    if (fBringOnlineError != kNoError) return fBringOnlineError;
    return NoBBDataCollocation::bringOnline(family, observer);
  }

  // Takes every network disconnect over, as when another context picks the families up, when set.
  bool handleDataContextNetworkDisconnect(DataProtocolFamily family, DataCollocationObserver& observer) override {
    if (!fTakesNetworkDisconnect) return NoBBDataCollocation::handleDataContextNetworkDisconnect(family, observer);
    note(std::string("handleDataContextNetworkDisconnect(") + asString(family) + ")");
    return true;
  }

  std::vector<std::string> fCalls;
  std::function<void(const std::string&)> fOnCall;  // also told each call, when set
  ZIVError fBringOnlineError = kNoError;
  bool fTakesNetworkDisconnect = false;

 private:
  void note(const std::string& call) {
    fCalls.push_back(call);
    if (fOnCall) fOnCall(call);
  }
};

// Makes the process's collocation list, for one scope, of `count` collocations that `maker`
// makes (recording ones by default), children of a monitor of the scope's own; afterwards the
// list is empty again and the factory makes the product configuration's variants.
class ScopedCollocations {
 public:
  explicit ScopedCollocations(int32_t count = 2, data_collocations::testing::Maker maker = recording())
      : fParent("test.DataServiceInterface") {
    data_collocations::testing::reset(std::move(maker));
    ProductConfiguration& config = getProductConfiguration();
    const uint32_t saved = config.fPdpContextCount;
    config.fPdpContextCount = static_cast<uint32_t>(count);
    createDataCollocations(fParent);
    config.fPdpContextCount = saved;
  }
  ~ScopedCollocations() { data_collocations::testing::reset(); }
  ScopedCollocations(const ScopedCollocations&) = delete;
  ScopedCollocations& operator=(const ScopedCollocations&) = delete;

  // The recording collocation of the index (the default maker's).
  RecordingCollocation& operator[](int32_t index) const {
    return dynamic_cast<RecordingCollocation&>(*getDataCollocation(index));
  }
  const hvu::concurrency::Monitor& parent() const { return fParent; }

  static data_collocations::testing::Maker recording() {
    return [](int32_t id, const hvu::concurrency::Monitor& parent) -> std::unique_ptr<DataCollocationCommon> {
      return std::make_unique<RecordingCollocation>(id, parent);
    };
  }

 private:
  hvu::concurrency::Monitor fParent;
};

// A PDP manager that records each call as "PDPManager<index>::<call>" in the packet-data
// stand-ins' record and answers as set.
class RecordingPDPManager : public ZIVPDPManager {
 public:
  explicit RecordingPDPManager(int32_t index) : fIndex(index) {}
  bool goOnline(const IPAddress& address, const IPAddress& dns1, const IPAddress& dns2, DataProtocolFamily family,
                bool resume) override {
    note("goOnline(" + address.toString() + ", " + dns1.toString() + ", " + dns2.toString() + ", " +
         asString(family) + ", " + asString(resume) + ")");
    return fAnswer;
  }
  void goOffline(DataProtocolFamily family) override { note(std::string("goOffline(") + asString(family) + ")"); }
  void updateStatistics() override { note("updateStatistics"); }
  PDPInterfaceStatus isAvailable() override { return note("isAvailable"), kPDPInterfaceStatusAvailable; }
  void setProtocolAvailability(int32_t family, const std::string& reason) override {
    note("setProtocolAvailability(" + std::to_string(family) + ", " + reason + ")");
  }
  void getStatistics(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override {
    note("getStatistics");
    a = fStatistics[0], b = fStatistics[1], c = fStatistics[2], d = fStatistics[3];
  }
  bool refreshIPv6() override { return note("refreshIPv6"), fAnswer; }
  bool refreshDNS(DataProtocolFamily family, const IPAddress& dns1, const IPAddress& dns2) override {
    note(std::string("refreshDNS(") + asString(family) + ", " + dns1.toString() + ", " + dns2.toString() + ")");
    return fAnswer;
  }
  void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) override {
    note(std::string("setInterfaceAvailability(") + asString(available) + ", " + asString(source) + ")");
  }
  void setInterfaceRank(bool isDefault) override { note(std::string("setInterfaceRank(") + asString(isDefault) + ")"); }
  int32_t getMTU() override { return note("getMTU"), 1450; }
  IPAddress getContextAddress(DataProtocolFamily family) override {
    note(std::string("getContextAddress(") + asString(family) + ")");
    return fAddress;
  }
  bool updateServiceEntry(bool apnListChanged, bool dataModeKnown, int32_t dataMode) override {
    note(std::string("updateServiceEntry(") + asString(apnListChanged) + ", " + asString(dataModeKnown) + ", " +
         std::to_string(dataMode) + ")");
    return true;
  }
  void dump() override { note("dump"); }

  bool fAnswer = true;
  IPAddress fAddress;
  uint32_t fStatistics[4] = {1, 2, 3, 4};

 private:
  void note(const std::string& call) { recordPacketDataStandInCall("PDPManager" + std::to_string(fIndex) + "::" + call); }
  int32_t fIndex;
};

// The process's PDP managers, for one scope: recording ones, one per PDP context of the product
// configuration (set it first), made by the registry through a test maker. Their creation fires
// "OstrelPdpReady" as at start-up.
class ScopedPDPManagers {
 public:
  ScopedPDPManagers() {
    pdp_manager_registry::testing::reset();
    bindPDPManagerMaker([](bool, int32_t unit) -> ZIVPDPManager* { return new RecordingPDPManager(unit); });
    createPDPManagers();
  }
  ~ScopedPDPManagers() {
    pdp_manager_registry::testing::reset();
    bindPDPManagerMaker(nullptr);
  }
  ScopedPDPManagers(const ScopedPDPManagers&) = delete;
  ScopedPDPManagers& operator=(const ScopedPDPManagers&) = delete;
  RecordingPDPManager& operator[](int32_t index) const {
    return dynamic_cast<RecordingPDPManager&>(*getPDPManager(index));
  }
};

// A context whose state the test sets; it records its deactivations.
class TestContext : public DataContext {
 public:
  explicit TestContext(int32_t index, const hvu::concurrency::Monitor* parent = nullptr) : DataContext(index, parent) {
    fName = "TestContext:" + std::to_string(index);
    fLoggerName = "DATA:" + fName;
  }

  // The context reached Idle: what the Wi-Fi context does at each Idle.
  void becomeIdle() {
    fState = kDataContextStateIdle;
    dataContextBecameIdle();
  }
  using DataContext::fActivateErrorCount;
  using DataContext::fActiveDataSettings;
  using DataContext::fLastActivateError;
  using DataContext::fPendingDataSettings;

  DataContextState getContextState(DataProtocolFamily) override { return fState; }
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override {
    fDeactivations.push_back(std::string(asString(family)) + ", " + asString(reason) + ", " + requester);
    return true;
  }
  uint64_t getImsPref() override { return fImsPref; }
  int32_t requestQos(uint32_t family, uint32_t flowType, const vemo::dict&, int32_t flowIndex) override {
    fCalls.push_back("requestQos(" + std::to_string(family) + ", " + std::to_string(flowType) + ", " +
                     std::to_string(flowIndex) + ")");
    return 2;
  }
  void setPacketNotificationFilter(uint32_t enable, const vemo::dict&) override {
    fCalls.push_back("setPacketNotificationFilter(" + std::to_string(enable) + ")");
  }
  void dropIPPackets(const vemo::array&) override { fCalls.push_back("dropIPPackets"); }
  int32_t setQuality(uint32_t good, uint32_t value) override {
    fCalls.push_back("setQuality(" + std::to_string(good) + ", " + std::to_string(value) + ")");
    return 0;
  }
  void processDataTransferFailure() override {
    DataContext::processDataTransferFailure();
    fCalls.push_back("processDataTransferFailure");
  }

  void reservedOperation(int32_t) override {}
  ZIVError canActivate(const DataSettingsInterfaceRef&, int32_t, int32_t, int32_t, int32_t) override {
    return kNoError;
  }
  bool reservedContextQuery() override { return false; }
  DataProtocolFamily getSwitchOverFamily() override { return kDataProtocolFamilyAny; }
  void activateDataContext(DataProtocolFamily, const std::string&, const std::string&, bool) override {}
  uint64_t getTechError() override { return 0; }
  void ipv6ServiceUp(DataProtocolFamily) override {}
  uint32_t getContextPriority() override { return 0; }
  bool shouldHandoverBePended() override { return false; }
  void suspendDataContext() override {}
  void resumeDataContext() override {}
  DataContextType getContextType() override { return kDataContextTech; }
  uint32_t getActiveIPFamilies() override { return 0; }
  bool isTransitionalState() override { return false; }
  bool isTearDownOnAssertionGone() override { return false; }
  uint32_t getProtocolMask() override { return 0; }
  IPAddress getIPAddress(DataProtocolFamily) override { return {}; }
  IPAddress getDNS1Address(DataProtocolFamily) override { return {}; }
  IPAddress getDNS2Address(DataProtocolFamily) override { return {}; }
  uint64_t getDataContextStateInfo() override { return 0; }
  uint64_t getDataContextStateFlags() override { return 0; }
  DataContextMetricInfo getContextMetricInfo(DataProtocolFamily) override { return {}; }
  void handlePeerOnline() override {}
  ZIVError checkCanActivate() override { return kNoError; }

  DataContextState fState = kDataContextStateIdle;
  uint64_t fImsPref = 0;
  std::vector<std::string> fDeactivations;
  std::vector<std::string> fCalls;
};

// Settings of one context type; they record what their context answers and the failures they
// would post.
class TestSettings : public DataSettings {
 public:
  TestSettings(DataContextInterface& context, const std::string& kind, uint32_t priority,
               DataContextType type = kDataContextTech, std::shared_ptr<APNInfo> apn = nullptr)
      : DataSettings(context, kind, priority), fType(type) {
    setAPN(std::move(apn));
  }
  // Sets the record and names the settings after it, as the APN refresh does.
  void setAPN(std::shared_ptr<APNInfo> apn) {
    fAPN = std::move(apn);
    fName = dataSettingsName(fDataContext->getContextId(), fKind, fAPN.get());
    fLoggerName = "DATA:" + fName;
  }
  DataContextType getDataContextType() override { return fType; }
  uint32_t getTypeMask() override { return fAPN ? fAPN->fTechTypeMask : 0; }
  DataSettingsState handleDataContextGrabbed(DataContextInterface& context) override {
    fEvents.push_back("grabbed");
    return DataSettings::handleDataContextGrabbed(context);
  }
  void handleDataContextGrabRejected(DataContextInterface& context) override {
    fEvents.push_back("rejected");
    DataSettings::handleDataContextGrabRejected(context);
  }
  void onDeactivated() override { fEvents.push_back("onDeactivated"); }
  void onAborted() override { fEvents.push_back("onAborted"); }
  using DataSettings::setDataSettingsState;

  DataContextType fType;
  std::vector<std::string> fEvents;
  std::vector<std::string> fPosts;

 protected:
  void postDataSettingsActivateFailed(DataProtocolFamily family, ZIVError error, uint32_t mask) override {
    fPosts.push_back(std::string(asString(family)) + ", " + ZIVErrorString(error) + ", " + std::to_string(mask));
  }
};

// A connection as the settings see it: records each call by name, answers as set, and counts
// the calls that did not run on its queue.
class RecordingSettingsObserver : public DataSettingsObserver {
 public:
  RecordingSettingsObserver(std::string name, DataConnectionType type, dispatch::QueueRef queue)
      : fName(std::move(name)), fType(type), fQueue(std::move(queue)) {}

  std::string getName() override { return note("getName"), fName; }
  uint32_t getConnectionMask(const DataSettingsRef& settings) override {
    note(settings ? "getConnectionMask(these)" : "getConnectionMask(all)");
    return fMask;
  }
  bool hasDataAssertions(const DataSettingsRef&) override { return note("hasDataAssertions"), fAsserted; }
  void handleDataSettingsActivating(const DataSettingsRef&) override { note("activating"); }
  void handleDataSettingsActivated(const DataSettingsRef&) override { note("activated"); }
  bool handleDataSettingsActivateFailed(const DataSettingsRef&, ZIVError error, uint64_t tech) override {
    note(std::string("activateFailed(") + ZIVErrorString(error) + ", " + std::to_string(tech) + ")");
    return fAffected;
  }
  void handleDataSettingsDeactivated(const DataSettingsRef&) override { note("deactivated"); }
  void handleDataSettingsNetworkDisconnect(const DataSettingsRef&, uint32_t cause, uint8_t flag,
                                           uint16_t code) override {
    note("networkDisconnect(" + std::to_string(cause) + ", " + std::to_string(flag) + ", " + std::to_string(code) +
         ")");
  }
  void handleDataSettingsAborted(const DataSettingsRef&) override { note("aborted"); }
  void handleDataSettingsNoEffect(const DataSettingsRef&) override { note("noEffect"); }
  uint32_t handleDataSettingsBeforeActive(const DataSettingsRef&, bool, bool&, bool) override { return 0; }
  bool handleDataSettingsInternationalDataRoaming(const DataSettingsRef&, bool, int32_t&, uint32_t& mask,
                                                  bool) override {
    return failure("internationalDataRoaming", mask);
  }
  bool isDeactivationAllowed(const DataSettingsRef&) override {
    return note("isDeactivationAllowed"), fAllowsDeactivation;
  }
  bool handleDataSettingsInThrottling(const DataSettingsRef&, uint32_t& mask, bool) override {
    return failure("inThrottling", mask);
  }
  bool handleDataSettingsDataOff(const DataSettingsRef&, uint32_t& mask, bool) override {
    return failure("dataOff", mask);
  }
  bool handleDataSettingsBearerUnavailability(const DataSettingsRef&, uint32_t& mask, bool) override {
    return failure("bearerUnavailability", mask);
  }
  void handleDataSettingsMOBIKEDone(const DataSettingsRef&, bool) override { note("mobikeDone"); }
  void handleDataSettingsDidGetPcoInfo(const DataSettingsRef&, uint32_t, uint16_t) override { note("pco"); }
  bool isInternalUse(const DataSettingsRef&) override { return false; }
  bool isOriginator(const DataSettingsRef&) override { return false; }
  bool needsInternetIfSamePdp(const DataSettingsRef&) override { return false; }
  bool requiresImsPref() override { return note("requiresImsPref"), fRequiresImsPref; }
  bool allowsReactivation() override { return true; }
  bool skipsIPv6DataModeCheck() override { return false; }
  bool getDeactivateDelay(int32_t&) override { return false; }
  DataContextType handoverPossible(DataContextType) override { return kDataContextUnknown; }
  bool dataPlanQueryTrigger(uint32_t, DataProtocolFamily) override { return false; }
  DataConnectionType getConnectionType() override { return note("getConnectionType"), fType; }
  DataContextType getForceContextType() override { return kDataContextUnknown; }
  void updateCurrentImsPref(const DataSettingsRef&, bool) override { note("updateCurrentImsPref"); }
  bool deactivateWithReasonAllowed(DataContextDeactivateReason) override {
    return note("deactivateWithReasonAllowed"), fAllowsReason;
  }
  bool isImsService() override { return false; }
  bool needToSwitchAPN(const DataSettingsRef&, uint32_t, DataContextType) override { return false; }
  bool isCurrentSettings(const DataSettingsRef&) override { return false; }
  bool hasDataSettings(DataContextType) override { return false; }

  // The calls of the kind that change something (not the name and type queries), in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& c : fCalls)
      if (c != "getName" && c != "getConnectionType") out.push_back(c);
    return out;
  }

  std::string fName;
  DataConnectionType fType;
  uint32_t fMask = 0;
  bool fAsserted = false;
  bool fAffected = false;
  bool fAllowsDeactivation = true;
  bool fAllowsReason = true;
  bool fRequiresImsPref = false;
  std::function<void()> fOnCall;  // run at each event call, for observers that (un)register
  std::vector<std::string> fCalls;
  int fOffQueue = 0;

 private:
  void note(const std::string& call) {
    fCalls.push_back(call);
    if (!fQueue->isCurrent()) ++fOffQueue;
    if (fOnCall && call != "getName" && call != "getConnectionType") {
      auto once = std::move(fOnCall);
      fOnCall = nullptr;
      once();
    }
  }
  bool failure(const char* call, uint32_t& mask) {
    note(call);
    if (fAffected) mask |= connectionTypeToMask(fType);
    return fAffected;
  }
  dispatch::QueueRef fQueue;
};

// A context of a collocation as far as the collocation asks it: its answers are the test's.
class FakeObserver : public DataCollocationObserver {
 public:
  explicit FakeObserver(std::string name) : fName(std::move(name)) {}
  std::string getLoggerName() override { return "DATA:" + fName; }
  std::string getName() override { return fName; }
  uint32_t getContextPriority() override { return 0; }
  uint32_t getConnectionMask() override { return fMask; }
  bool isAsserted() override { return fAsserted; }
  uint32_t getActiveIPFamilies() override { return fFamilies; }
  uint32_t getActivationFailureCause() override { return 0; }
  void activateDataContext(DataProtocolFamily, const std::string&, const std::string&, bool) override {}
  bool deactivateDataContext(DataProtocolFamily, DataContextDeactivateReason, const std::string&) override {
    return false;
  }
  bool isTransitionalState() override { return false; }
  void resetActivationErrors() override {}
  bool isTearDownOnAssertionGone() override { return false; }
  uint32_t getProtocolMask() override { return fProtocols; }
  DataContextState getContextState(DataProtocolFamily family) override {
    return family == kDataProtocolFamilyIPv4v6 ? fState : fFamilyState;
  }
  IPAddress getIPAddress(DataProtocolFamily family) override {
    return family == kDataProtocolFamilyIPv6 ? fAddress6 : fAddress;
  }
  IPAddress getDNS1Address(DataProtocolFamily) override { return IPAddress("9.9.9.9"); }
  IPAddress getDNS2Address(DataProtocolFamily) override { return IPAddress("8.8.8.8"); }
  DataContextType getContextType() override { return fType; }
  std::string getApnName() override { return fApn; }
  uint64_t getDataContextStateInfo() override { return 0; }
  uint64_t getDataContextStateFlags() override { return 0; }
  bool handOverToOther(DataProtocolFamily, bool) override { return false; }
  bool handOverToOtherFailed(DataProtocolFamily) override { return false; }
  bool isPolicyAllowed() override { return true; }
  DataContextType getPreferredContextType(DataContextType type) override { return type; }
  bool isHandoverAllowed() override { return false; }
  DataContextMetricInfo getContextMetricInfo(DataProtocolFamily) override { return {}; }
  void handlePeerOnline() override {}
  ZIVError checkCanActivate() override { return kNoError; }
  bool hasPendingWork() override { return fPending; }

  std::string fName;
  uint32_t fMask = 0;
  uint32_t fProtocols = 0;
  uint32_t fFamilies = 0;
  bool fAsserted = false;
  bool fPending = false;
  DataContextState fState = kDataContextStateIdle;        // for IPv4v6
  DataContextState fFamilyState = kDataContextStateIdle;  // for the other families
  DataContextType fType = kDataContextTech;
  IPAddress fAddress{"10.0.0.1"};
  IPAddress fAddress6{"fe80::1"};
  std::string fApn;
};

// Drops the test's reference to `object` on the object's own queue, where its REST observers and
// event slots run: made elsewhere, its destruction could free it under one of them.
template <typename T>
void releaseOnItsQueue(std::shared_ptr<T>& object) {
  if (!object) return;
  dispatch::QueueRef queue = object->getQueue();
  std::shared_ptr<T> last = std::move(object);
  queue->sync([&last] { last.reset(); });
}

}  // namespace wdtest::data
