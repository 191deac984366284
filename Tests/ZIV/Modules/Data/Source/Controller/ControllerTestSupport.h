#pragma once
// The real data service controller over recording connections and collocations whose answers a
// test sets. Connections, collocations and the stand-ins write one journal, so a test sees the
// order of the calls across them.
//
//   ControllerTest: fData (the controller), connectionOf(kDataConnectionMMS)->fCode = 5,
//   collocation(0).fActive = true, moduleCreated(), onQueue([&] { ... }), journal().

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Source/Base/RadioStartServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"

namespace wdtest::controller {

// Every call the fakes and the stand-ins saw, in one order.
class Journal {
 public:
  void add(const std::string& entry) {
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

 private:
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

// A collocation whose state the test sets; it journals as "Collocation<n>.<call>".
class FakeCollocation : public wdtest::data::RecordingCollocation {
 public:
  explicit FakeCollocation(int32_t index) : RecordingCollocation(index), fIndex(index) {}
  void postPdpContextStateChangeNotification(const std::string& reason, bool notify, bool force) override {
    note("postPdpContextStateChangeNotification(" + reason + ", " + asString(notify) + ", " + asString(force) + ")");
  }
  void zapDataStatusCache() override { note("zapDataStatusCache"); }
  uint32_t getDataStatus(int32_t (&status)[16]) override {
    std::lock_guard<std::mutex> held(fLock);
    std::copy(fStatus.begin(), fStatus.end(), status);
    return fStatusCount;
  }
  uint32_t getActiveIPFamilies() override { return fFamilies; }
  uint32_t getAvailableProtocolMask() override { return fAvailable; }
  bool isActive() override {
    std::lock_guard<std::mutex> held(fLock);
    return fActive;
  }
  bool isAsserted() override { return fAsserted; }
  void setInactivityTimeout(double seconds) override {
    note("setInactivityTimeout(" + std::to_string(static_cast<int>(seconds)) + ")");
  }
  void clearThrottling(bool resetCounter) override {
    note(std::string("clearThrottling(") + asString(resetCounter) + ")");
  }
  int32_t tearDownUnasserted() override {
    note("tearDownUnasserted");
    return fTearDown;
  }
  void setActive(bool active) {
    std::lock_guard<std::mutex> held(fLock);
    fActive = active;
  }
  void setStatus(std::vector<int32_t> words) {
    std::lock_guard<std::mutex> held(fLock);
    fStatus.fill(0);
    std::copy(words.begin(), words.end(), fStatus.begin());
    fStatusCount = static_cast<uint32_t>(words.size());
  }

  uint32_t fFamilies = 0;
  uint32_t fAvailable = 0;
  bool fAsserted = false;
  int32_t fTearDown = 0;

 private:
  void note(const std::string& call) { journal().add("Collocation" + std::to_string(fIndex) + "." + call); }
  int32_t fIndex;
  std::mutex fLock;
  bool fActive = false;
  std::array<int32_t, 16> fStatus{};
  uint32_t fStatusCount = 0;
};

// A PDP manager that journals its votes.
class JournalingPDPManager final : public ZIVPDPManager {
 public:
  explicit JournalingPDPManager(int32_t index) : fIndex(index) {}
  void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) override {
    journal().add("PDPManager" + std::to_string(fIndex) + ".setInterfaceAvailability(" + asString(available) + ", " +
                  asString(source) + ")");
  }

 private:
  int32_t fIndex;
};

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

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fPdpContextCount = 2;
    getRadioModule();  // its first use fires "moduleCreated": before the controller exists
    journal().clear();
    madeConnections().fill(nullptr);
    packet_data_standins::testing::clear();
    packet_data_standins::testing::setObserver([](const std::string& call) { journal().add(call); });
    bindDataConnectionFactory(&makeRecordingConnection);
    for (int32_t i = 0; i < 2; ++i) {
      fCollocations[i] = std::make_shared<FakeCollocation>(i);
      installDataCollocation(i, fCollocations[i]);
    }
    fData = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    ASSERT_NE(fData, nullptr);
  }
  void TearDown() override {
    drain();
    bindDataConnectionFactory(nullptr);
    for (int32_t i = 0; i < 2; ++i) installDataCollocation(i, nullptr);
    for (int32_t i = 0; i < 2; ++i) installPDPManager(i, nullptr);
    packet_data_standins::testing::setObserver(nullptr);
    missingConnections().clear();
  }

  // Public: table cases act on the fixture.
 public:
  // Waits until what the controller's queue was given so far has run.
  void drain() { fData->getQueue()->sync([] {}); }
  void onQueue(const std::function<void()>& work) { fData->getQueue()->sync(work); }
  // The radio module announced itself and the forced first recalculation ran.
  void moduleCreated() {
    event::moduleCreated();
    drain();
    drain();
  }
  bool recalculate(const std::string& reason, bool force = false) {
    bool result = false;
    onQueue([&] { result = fData->recalculateConnectionAvailability(force, reason); });
    return result;
  }
  RecordingConnection& connectionOf(DataConnectionType type) { return *madeConnections()[type]; }
  FakeCollocation& collocation(int32_t index) { return *fCollocations[static_cast<size_t>(index)]; }
  std::vector<std::string> texts(const std::string& operation) {
    return fLogs.texts("DATA:ServiceController:" + operation);
  }

 protected:

  wdtest::ScopedDefaultLogServer fLogs;
  std::array<std::shared_ptr<FakeCollocation>, 2> fCollocations;
  DataServiceController* fData = nullptr;
};

}  // namespace wdtest::controller
