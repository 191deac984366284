#pragma once
// Recording connections and collocations whose answers a test sets, for the real data service
// controller. Connections, collocations and the stand-ins write one journal, so a test sees the
// order of the calls across them.
//
//   bindDataConnectionFactory(&makeRecordingConnection);
//   madeConnections()[kDataConnectionMMS]->fCode = 5;   // MMS cannot activate
//   journal().starting("MMS.");                         // what the controller asked of it

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/DataDriver.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"

namespace wdtest::controller {

// Every call the fakes and the stand-ins saw, in one order.
class Journal {
 public:
  void add(const std::string& entry) {
    if (!fOn.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> held(fLock);
    fEntries.push_back(entry);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> held(fLock);
    return fEntries;
  }
  // The entries that begin with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : entries())
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  // The entries without the agents' refreshes that every recalculation makes.
  std::vector<std::string> withoutRefreshes() const {
    std::vector<std::string> out;
    for (const auto& e : entries())
      if (e.find(".availabilityRecalculated") == std::string::npos && e.find(".updateAgentState") == std::string::npos &&
          e.find("updateAgentState(") != 0)
        out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fEntries.clear();
  }

  // Off: nothing is kept (a benchmark's loop).
  void setOn(bool on) { fOn.store(on); }

 private:
  std::atomic<bool> fOn{true};
  mutable std::mutex fLock;
  std::vector<std::string> fEntries;
};
inline Journal& journal() {
  static Journal j;
  return j;
}

// "MMS" for kDataConnectionMMS.
inline std::string shortName(DataConnectionType type) { return std::string(asString(type)).substr(15); }

// A real connection whose answers to the controller the test sets; it journals what the
// controller asks of it as "<short name>.<call>".
class RecordingConnection : public DataConnection {
 public:
  RecordingConnection(DataConnectionObserver& observer, DataConnectionType type)
      : DataConnection(observer, shortName(type), type), fShort(shortName(type)) {}

  int32_t canActivate(bool) override { return fCode; }
  void activateConnection(DataProtocolFamily family, const std::string& reason, const std::string& requester) override {
    note(std::string("activateConnection(") + asString(family) + ", " + reason + ", " + requester + ")");
  }
  void deactivateConnection(DataProtocolFamily family, const std::string& reason,
                            const std::string& requester) override {
    note(std::string("deactivateConnection(") + asString(family) + ", " + reason + ", " + requester + ")");
  }
  bool setDataSettings(DataContextType type, const std::shared_ptr<DataSettings>&, bool& changed) override {
    note(std::string("setDataSettings(") + asString(type) + ")");
    changed = true;
    return true;
  }
  void dataServiceConfigStateDidChange(bool techDriver) override {
    note(std::string("dataServiceConfigStateDidChange(") + asString(techDriver) + ")");
  }
  void availabilityRecalculated() override { note("availabilityRecalculated"); }
  void getContextInfo(int32_t& contextId, bool& active, bool, DataContextType& activeOver) override {
    contextId = fInfoId;
    active = fInfoActive;
    activeOver = fInfoOver;
  }
  bool isContextActive() override { return fActive; }
  bool isContextInUse() override { return fInUse; }
  int32_t getContextId() override { return fContextId; }
  bool hasDataSettings(DataContextType type) override { return type == kDataContextBB ? fBB : fTech; }
  bool getContextIdTrigger(int32_t& contextId) override {
    if (fTriggerId < -2) return false;
    contextId = fTriggerId;
    return true;
  }
  bool reactivationRequired(int32_t& contextId, int32_t& priority, bool force) override {
    if (fJournalReactivationQuestion) note(std::string("reactivationRequired(") + asString(force) + ")");
    contextId = fReactivateId;
    priority = fPriority;
    return fReactivate;
  }
  bool prepareToReactivate() override { return fPrepare; }
  void updateAssertionState(bool flag) override { note(std::string("updateAssertionState(") + asString(flag) + ")"); }
  void updateInactivityTimeout(double seconds) override {
    note("updateInactivityTimeout(" + std::to_string(static_cast<int>(seconds)) + ")");
  }
  void reactivateConnection() override { note("reactivateConnection"); }
  void setConnectionAsserted(bool asserted) override {
    note(std::string("setConnectionAsserted(") + asString(asserted) + ")");
  }
  int32_t setForceContextType(bool set, DataContextType type, bool switchNow) override {
    note(std::string("setForceContextType(") + asString(set) + ", " + asString(type) + ", " + asString(switchNow) + ")");
    return 0;
  }
  bool enableBBContext(bool enable) override {
    note(std::string("enableBBContext(") + asString(enable) + ")");
    return fEnableChanges;
  }
  bool enableiWLanContext(bool enable) override {
    note(std::string("enableiWLanContext(") + asString(enable) + ")");
    return fEnableChanges;
  }
  void setDeactivateDelay(bool delay) override { note(std::string("setDeactivateDelay(") + asString(delay) + ")"); }
  void fallbackActivate(DataContextType type) override { note(std::string("fallbackActivate(") + asString(type) + ")"); }
  void updateAgentState(bool active, bool available) override {
    note(std::string("updateAgentState(") + asString(active) + ", " + asString(available) + ")");
  }
  std::string getInterfaceName(bool) override { return fInterface; }
  bool needToWaitForBringUpComplete() override { return fWait; }
  void processDataTransferFailure() override { note("processDataTransferFailure"); }
  bool resetUnsubscribe() override {
    note("resetUnsubscribe");
    return fResetChanges;
  }
  DataContextType getTransportType() override { return fTransport; }
  int32_t requestQos(DataProtocolFamily family, DataQosFlowType type, const vemo::dict& request,
                     int32_t flowIndex) override {
    note(std::string("requestQos(") + asString(family) + ", " + asString(type) + ", " + request.description() + ", " +
         std::to_string(flowIndex) + ")");
    return fQosAnswer;
  }
  void setPacketNotificationFilter(bool enable, const vemo::dict& filter) override {
    note(std::string("setPacketNotificationFilter(") + asString(enable) + ", " + filter.description() + ")");
  }
  void dropIPPackets(const vemo::array& packets) override { note("dropIPPackets(" + packets.description() + ")"); }
  void setQuality(bool good, int32_t value) override {
    note(std::string("setQuality(") + asString(good) + ", " + std::to_string(value) + ")");
  }
  void handleShutdown() override {
    note("handleShutdown");
    DataConnection::handleShutdown();
  }

  int32_t fQosAnswer = kDataContextTech;
  int32_t fCode = 0;
  int32_t fContextId = -1;
  int32_t fTriggerId = -3;  // below -2: the hook supplies nothing
  bool fBB = false;
  bool fTech = false;
  int32_t fInfoId = -1;
  bool fInfoActive = false;
  DataContextType fInfoOver = kDataContextUnknown;
  bool fActive = false;
  bool fInUse = false;
  std::string fInterface;
  bool fWait = false;
  DataContextType fTransport = kDataContextUnknown;
  bool fReactivate = false;
  int32_t fReactivateId = -1;
  int32_t fPriority = 0;
  bool fPrepare = true;
  bool fJournalReactivationQuestion = false;
  bool fEnableChanges = false;
  bool fResetChanges = false;

 private:
  void note(const std::string& call) { journal().add(fShort + "." + call); }
  std::string fShort;
};

// The connections the maker made, by type; the types it leaves empty.
inline std::array<RecordingConnection*, kDataConnectionTotal>& madeConnections() {
  static std::array<RecordingConnection*, kDataConnectionTotal> made{};
  return made;
}
inline std::set<DataConnectionType>& missingConnections() {
  static std::set<DataConnectionType> missing;
  return missing;
}
inline std::shared_ptr<DataConnectionInterface> makeRecordingConnection(DataConnectionObserver& observer,
                                                                       DataConnectionType type) {
  if (type >= kDataConnectionTotal || missingConnections().count(type)) return nullptr;
  auto c = std::make_shared<RecordingConnection>(observer, type);
  madeConnections()[type] = c.get();
  return c;
}

// A real no-baseband collocation that journals, as "Collocation<n>.<call>", what the controller
// asks of it; a test may set the answers of a few queries in place of the real ones.
class FakeCollocation : public NoBBDataCollocation {
 public:
  FakeCollocation(int32_t index, const hvu::concurrency::Monitor& parent)
      : NoBBDataCollocation(index, parent), fIndex(index) {}
  void postPdpContextStateChangeNotification(const std::string& reason, bool notify, bool force) override {
    note("postPdpContextStateChangeNotification(" + reason + ", " + asString(notify) + ", " + asString(force) + ")");
    NoBBDataCollocation::postPdpContextStateChangeNotification(reason, notify, force);
  }
  void zapDataStatusCache() override {
    note("zapDataStatusCache");
    NoBBDataCollocation::zapDataStatusCache();
  }
  uint32_t getDataStatus(int32_t (&status)[16]) override {
    std::lock_guard<std::mutex> held(fLock);
    if (fStatusCount == 0) return NoBBDataCollocation::getDataStatus(status);
    std::copy(fStatus.begin(), fStatus.end(), status);
    return fStatusCount;
  }
  uint32_t getActiveIPFamilies() override {
    return fFamilies ? *fFamilies : NoBBDataCollocation::getActiveIPFamilies();
  }
  uint32_t getAvailableProtocolMask() override {
    return fAvailable ? *fAvailable : NoBBDataCollocation::getAvailableProtocolMask();
  }
  bool isActive() override {
    std::lock_guard<std::mutex> held(fLock);
    return fActive ? *fActive : NoBBDataCollocation::isActive();
  }
  bool isAsserted() override { return fAsserted ? *fAsserted : NoBBDataCollocation::isAsserted(); }
  void setInactivityTimeout(double seconds) override {
    note("setInactivityTimeout(" + std::to_string(static_cast<int>(seconds)) + ")");
    NoBBDataCollocation::setInactivityTimeout(seconds);
  }
  void clearThrottling(bool resetCounter) override {
    note(std::string("clearThrottling(") + asString(resetCounter) + ")");
    NoBBDataCollocation::clearThrottling(resetCounter);
  }
  int32_t tearDownUnasserted() override {
    note("tearDownUnasserted");
    const int32_t real = NoBBDataCollocation::tearDownUnasserted();
    if (!fTearDowns.empty()) {
      const int32_t next = fTearDowns.front();
      fTearDowns.pop_front();
      return next;
    }
    return fTearDown ? *fTearDown : real;
  }
  void shutDownCollocation() override {
    note("shutDownCollocation");
    NoBBDataCollocation::shutDownCollocation();
  }
  void setAssertions(const std::vector<std::string>& assertions) override {
    note("setAssertions(" + std::to_string(assertions.size()) + ")");
    NoBBDataCollocation::setAssertions(assertions);
  }
  void setActive(bool active) {
    std::lock_guard<std::mutex> held(fLock);
    fActive = active;
  }
  // The words getDataStatus answers from now on (none: the real ones).
  void setStatus(std::vector<int32_t> words) {
    std::lock_guard<std::mutex> held(fLock);
    fStatus.fill(0);
    std::copy(words.begin(), words.end(), fStatus.begin());
    fStatusCount = static_cast<uint32_t>(words.size());
  }

  std::optional<uint32_t> fFamilies;
  std::optional<uint32_t> fAvailable;
  std::optional<bool> fAsserted;
  std::optional<int32_t> fTearDown;
  std::deque<int32_t> fTearDowns;  // answered first, one per call

 private:
  void note(const std::string& call) { journal().add("Collocation" + std::to_string(fIndex) + "." + call); }
  int32_t fIndex;
  std::mutex fLock;
  std::optional<bool> fActive;
  std::array<int32_t, 16> fStatus{};
  uint32_t fStatusCount = 0;
};
inline std::array<FakeCollocation*, 2>& madeCollocations() {
  static std::array<FakeCollocation*, 2> made{};
  return made;
}

// A data driver that journals, as "<name>.<call>", what the controller asks of it; its count of
// active contexts is the test's to set (it announces nothing by itself).
class RecordingDriver final : public DataDriverInterface {
 public:
  RecordingDriver(std::string name, const hvu::concurrency::Monitor& parent)
      : fName(std::move(name)), fMonitor(fName, &parent) {}
  hvu::concurrency::Monitor& getMonitor() override { return fMonitor; }
  void refreshAllDataSettings(DataSettingsUpdateReason) override {}
  void iRatChanged(int32_t, DataContextType, int32_t) override {}
  void iWLanPolicyChanged(uint32_t, bool) override {}
  void handleCallActive() override {}
  void handleCallInactive() override {}
  void deactivateAllDataContexts(DataContextDeactivateReason reason) override {
    note(std::string("deactivateAllDataContexts(") + asString(reason) + ")");
  }
  int32_t countActiveContexts() override { return fActive.load(); }
  void shutDownDriver() override { note("shutDownDriver"); }
  void releaseQos(int32_t flowIndex) override { note("releaseQos(" + std::to_string(flowIndex) + ")"); }
  void enterLowPower(std::function<void(bool)> completion) override {
    note("enterLowPower");
    if (completion) completion(false);
  }
  void addiRatSubscription(const std::vector<int32_t>& types) override {
    note("addiRatSubscription(" + std::to_string(types.size()) + ")");
  }
  void removeiRatSubscription(const std::vector<int32_t>& types) override {
    note("removeiRatSubscription(" + std::to_string(types.size()) + ")");
  }
  int32_t getHOPreferredMode() override { return 0; }
  void dump() override { HVU_LOG(makeNamedLogger("DATA:"), 40, "%s dump", fName.c_str()); }
  void setHighPriorityCellularDataAssertion(bool held) override {
    note(std::string("setHighPriorityCellularDataAssertion(") + asString(held) + ")");
  }
  uint64_t queryBasebandDriver() override { return 77; }

  std::atomic<int32_t> fActive{0};

 private:
  void note(const std::string& call) { journal().add(fName + "." + call); }
  std::string fName;
  hvu::concurrency::Monitor fMonitor;
};

using FakeObserver = wdtest::data::FakeObserver;

// The cellular entitlements controller, journalling what the data service tells it.
class JournalingEntitlements final : public CarrierEntitlementsInterface {
 public:
  void clearPnrSignature() override {}
  void handleCellularDataEnabled(bool enabled) override {
    journal().add(std::string("Entitlements.handleCellularDataEnabled(") + asString(enabled) + ")");
  }
  void handleDataSupportChanged() override { journal().add("Entitlements.handleDataSupportChanged"); }
  std::string getUniqueId() override { return {}; }
  std::string getPhoneNumber(const std::string&) override { return {}; }
};

}  // namespace wdtest::controller
