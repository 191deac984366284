#pragma once
// A radio module and a packet-data service that record what the daemon asks of them, for tests
// that install the module with installRadioModuleForTesting before the first getRadioModule.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Support/NoOpDataService.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/BatteryMeasurementModel.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

namespace wdtest {

// What the fakes were asked, in order ("deactivateNonAsserted", "waitForDeactivateNonAsserted 4").
class CallRecord {
 public:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fCalls.push_back(std::move(call));
    }
    fCond.notify_all();
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fCalls;
  }
  size_t count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(fLock);
    size_t n = 0;
    for (const auto& c : fCalls) n += c == call;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(fLock);
    fCalls.clear();
  }
  // Until `call` was recorded `times` times (true) or `timeout` passed (false).
  bool waitFor(const std::string& call, size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& c : fCalls) n += c == call;
      return n >= times;
    });
  }

 private:
  mutable std::mutex fLock;
  mutable std::condition_variable fCond;
  std::vector<std::string> fCalls;
};

class FakeDataService final : public wdtest::NoOpDataService {
 public:
  explicit FakeDataService(CallRecord& record) : fRecord(record) {}
  // "setConnectionDeactivateDelay 17 true", "setConnectionForceContextType 17 true 1 true".
  void setConnectionDeactivateDelay(DataConnectionType type, bool delay) override {
    fRecord.add("setConnectionDeactivateDelay " + std::to_string(type) + (delay ? " true" : " false"));
  }
  void setConnectionForceContextType(DataConnectionType type, bool set, DataContextType context, bool flag) override {
    fRecord.add("setConnectionForceContextType " + std::to_string(type) + (set ? " true " : " false ") +
                std::to_string(context) + (flag ? " true" : " false"));
  }
  // The radio module's calls: "start", "activateController", "enterLowPower". With
  // holdLowPower set, the completion waits until completeLowPower.
  void start() override { fRecord.add("start"); }
  void activateController(dispatch::GroupRef) override { fRecord.add("activateController"); }
  void enterLowPower(std::function<void(bool)> completion) override {
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(fHeldLock);
      if (fHoldLowPower) {
        fHeld = std::move(completion);
        held = true;
      }
    }
    fRecord.add("data enterLowPower");  // after keeping it: a test that saw the call may complete it
    if (!held && completion) completion(true);
  }
  void holdLowPower(bool hold) {
    std::lock_guard<std::mutex> lock(fHeldLock);
    fHoldLowPower = hold;
  }
  // Runs the held completion with `result`; false when none was held.
  bool completeLowPower(bool result) {
    std::function<void(bool)> held;
    {
      std::lock_guard<std::mutex> lock(fHeldLock);
      held = std::move(fHeld);
      fHeld = nullptr;
    }
    if (!held) return false;
    held(result);
    return true;
  }
  // Contexts configured: the connection-type mask and the data context type (0 baseband, 1
  // Wi-Fi) a test sets; none by default. Not recorded.
  std::atomic<uint32_t> configuredMask{0};
  std::atomic<int32_t> configuredContext{-1};
  bool getContextConfiguredByMask(uint32_t mask, DataContextType context) override {
    return (mask & configuredMask.load()) != 0 && static_cast<int32_t>(context) == configuredContext.load();
  }
  // The client assertions' calls: "assertionUpdate 16 false", "setAssertionHolders 1 [A, B]".
  void assertionUpdate(uint32_t mask, bool asserted) override {
    fRecord.add("assertionUpdate " + std::to_string(mask) + (asserted ? " true" : " false"));
  }
  void resetNetworkSettings(dispatch::GroupHold) override { fRecord.add("data resetNetworkSettings"); }
  void setTetheringAssertion(bool held) override {
    fRecord.add(std::string("setTetheringAssertion ") + (held ? "true" : "false"));
  }
  void setHighPriorityCellularDataAssertion(bool held) override {
    fRecord.add(std::string("setHighPriorityCellularDataAssertion ") + (held ? "true" : "false"));
  }
  void setContextAssertions(int32_t context, const std::vector<std::string>& holders) override {
    std::lock_guard<std::mutex> held(fHoldersLock);
    fHolders[context] = holders;
    recordHolders(context);
  }
  // Recorded as the list the change leaves, as a data service would hold it.
  void changeContextAssertions(int32_t context, const std::string& holder, bool added) override {
    std::lock_guard<std::mutex> held(fHoldersLock);
    std::vector<std::string>& list = fHolders[context];
    if (added) {
      list.push_back(holder);
    } else if (auto it = std::find(list.begin(), list.end(), holder); it != list.end()) {
      list.erase(it);
    }
    recordHolders(context);
  }
  // Under fHoldersLock: each context's assertion changes on a queue of its own.
  void recordHolders(int32_t context) {
    std::string list;
    for (const auto& h : fHolders[context]) list += (list.empty() ? "" : ", ") + h;
    fRecord.add("setAssertionHolders " + std::to_string(context) + " [" + list + "]");
  }
  void deactivateNonAsserted() override { fRecord.add("deactivateNonAsserted"); }
  // "setAsserted 2 true": the connection type and the assertion.
  void setAsserted(DataConnectionType type, bool asserted) override {
    fRecord.add("setAsserted " + std::to_string(static_cast<uint32_t>(type)) + (asserted ? " true" : " false"));
  }
  // "deactivateAllContexts kDataContextDeactivateCarrierBundleChange", "setInterfaceAvailabilityForAll false 8".
  void deactivateAllContexts(DataContextDeactivateReason reason, bool) override {
    fRecord.add(std::string("deactivateAllContexts ") + asString(reason));
  }
  void setInterfaceAvailabilityForAll(InterfaceAvailabilitySource source, bool available) override {
    fRecord.add(std::string("setInterfaceAvailabilityForAll ") + (available ? "true " : "false ") +
                std::to_string(static_cast<uint32_t>(source)));
  }
  void waitForDeactivateNonAsserted(uint32_t seconds) override {
    fRecord.add("waitForDeactivateNonAsserted " + std::to_string(seconds));
  }
  void wakeUpTimers() override { fRecord.add("wakeUpTimers"); }
  void reInitThrottleTimer(const std::string& reason, int32_t index, bool reset) override {
    fRecord.add("reInitThrottleTimer " + reason + " " + std::to_string(index) + (reset ? " true" : " false"));
  }
  void reactivateAsserted(const std::string& reason, bool force) override {
    fRecord.add("reactivateAsserted " + reason + (force ? " forced" : ""));
  }
  // Context 0 reports three status words: 7, 8, 9.
  uint32_t getDataStatusById(int32_t context, DataStatusWords& status) override {
    if (context != 0) return 0;
    status[0] = 7;
    status[1] = 8;
    status[2] = 9;
    return 3;
  }
  // The protocol family of the last setConnectionActive (-1 before any), and every one in order.
  std::atomic<int> lastConnectionFamily{-1};
  void setConnectionActive(uint32_t mask, bool active, DataProtocolFamily family, const std::string& reason) override {
    lastConnectionFamily.store(static_cast<int>(family));
    {
      std::lock_guard<std::mutex> lock(fHeldLock);
      fFamilies.push_back(family);
    }
    fRecord.add("setConnectionActive " + std::to_string(mask) + (active ? " active " : " inactive ") + reason);
  }
  std::vector<DataProtocolFamily> connectionFamilies() {
    std::lock_guard<std::mutex> lock(fHeldLock);
    return fFamilies;
  }
  void clearConnectionFamilies() {
    std::lock_guard<std::mutex> lock(fHeldLock);
    fFamilies.clear();
  }
  // Scripted answers, not recorded: the context id of every mask (0 by default), whether a
  // connection waits for its bring-up to complete, its context type, and the availability list
  // (empty by default).
  std::atomic<int32_t> idByMask{0};
  std::atomic<bool> waitForBringUpComplete{false};
  std::atomic<int32_t> connectionContextType{kDataContextUnknown};
  void setAvailability(std::vector<DataConnectionAvailability> list) {
    std::lock_guard<std::mutex> lock(fHeldLock);
    fAvailability = std::move(list);
  }
  bool shouldWaitForBringUpComplete(DataConnectionType) override { return waitForBringUpComplete.load(); }
  DataContextType getConnectionContextType(DataConnectionType) override {
    return static_cast<DataContextType>(connectionContextType.load());
  }
  std::vector<DataConnectionAvailability> getDataServiceAvailability() override {
    std::lock_guard<std::mutex> lock(fHeldLock);
    return fAvailability;
  }
  void resetUnsubscribe() override { fRecord.add("resetUnsubscribe"); }
  // The iRAT controller handed out (none unless a test sets one); subscriptions and assertions
  // are recorded: "addiRatSubscription 1", "assertConnection SIP/TLS over Cellular 0",
  // "releaseConnectionAssertion 0".
  std::shared_ptr<DataiRatControllerInterface> iRatController;
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return iRatController; }
  void addiRatSubscription(const std::vector<int32_t>& types) override { fRecord.add("addiRatSubscription" + listed(types)); }
  void removeiRatSubscription(const std::vector<int32_t>& types) override {
    fRecord.add("removeiRatSubscription" + listed(types));
  }
  void assertConnection(const std::shared_ptr<DataConnectionAssertion>& assertion) override {
    fRecord.add("assertConnection " + assertion->getName() + " " + std::to_string(assertion->getConnectionType()));
  }
  void releaseConnectionAssertion(DataConnectionType type) override {
    fRecord.add("releaseConnectionAssertion " + std::to_string(type));
  }
  static std::string listed(const std::vector<int32_t>& types) {
    std::string out;
    for (int32_t t : types) {
      out += ' ';
      out += std::to_string(t);
    }
    return out;
  }
  // Active connections: the connection-type mask a test sets (none by default), reported with
  // the context id and the data context type set. Not recorded.
  std::atomic<uint32_t> activeMask{0};
  std::atomic<int32_t> activeContextId{0};
  std::atomic<int32_t> activeContextType{kDataContextBB};
  bool getActiveByMask(uint32_t mask) override { return (mask & activeMask.load()) != 0; }
  void getActiveAndIdByMask(uint32_t mask, int32_t& id, bool& active, DataContextType& over) override {
    if ((mask & activeMask.load()) == 0) return;
    id = activeContextId.load();
    active = true;
    over = static_cast<DataContextType>(activeContextType.load());
  }
  // The interface name of every connection type (empty by default).
  std::string getNetworkInterfaceByConnection(DataConnectionType) override {
    std::lock_guard<std::mutex> lock(fHeldLock);
    return interfaceName;
  }
  void setInterfaceName(std::string name) {
    std::lock_guard<std::mutex> lock(fHeldLock);
    interfaceName = std::move(name);
  }
  int32_t getIdByMask(uint32_t) override { return idByMask.load(); }
  void resetThrottlingByConnection(uint32_t mask) override {
    fRecord.add("resetThrottlingByConnection " + std::to_string(mask));
  }
  // "setBlockInCallHandover true".
  void setBlockInCallHandover(bool blocked) override {
    fRecord.add(std::string("setBlockInCallHandover ") + (blocked ? "true" : "false"));
  }

 private:
  CallRecord& fRecord;
  std::mutex fHeldLock;
  std::mutex fHoldersLock;
  std::map<int32_t, std::vector<std::string>> fHolders;  // under fHoldersLock
  std::string interfaceName;
  std::vector<DataProtocolFamily> fFamilies;               // under fHeldLock
  std::vector<DataConnectionAvailability> fAvailability;  // under fHeldLock
  bool fHoldLowPower = false;
  std::function<void(bool)> fHeld;
};

// Records "setRegNotificationStatus true|false", "setRATSelectionNoReturn <selection> <bands>",
// "sendLTEEnabledSetting <source>" and "send3GEnabledSetting <source>".
class FakeRegistrationModel final : public RegistrationInterface {
 public:
  explicit FakeRegistrationModel(CallRecord& record) : fRecord(record) {}
  // "updateImsStatus <rat> <data mode> <services>".
  void updateImsStatus(int32_t status, int32_t dataMode, uint64_t services) override {
    fRecord.add("updateImsStatus " + std::to_string(status) + " " + std::to_string(dataMode) + " " +
                std::to_string(services));
  }
  void setRegNotificationStatus(bool on) override {
    fRecord.add(std::string("setRegNotificationStatus ") + (on ? "true" : "false"));
  }
  void setRATSelectionNoReturn(RATSelection s) override {
    fRecord.add("setRATSelectionNoReturn " + std::to_string(s.fSelection) + " " + std::to_string(s.fBands));
  }
  void sendLTEEnabledSetting(SetMaxRateSource source) override {
    fRecord.add(std::string("sendLTEEnabledSetting ") + asString(source));
  }
  void send3GEnabledSetting(SetMaxRateSource source) override {
    fRecord.add(std::string("send3GEnabledSetting ") + asString(source));
  }
  // Scripted; unknown until a test sets it. Not recorded.
  std::atomic<uint32_t> mobileCountryCode{kUnknownCode};
  uint32_t getMobileCountryCode() override { return mobileCountryCode.load(); }
  // Scripted; the interface's defaults until a test sets them.
  std::atomic<int32_t> radioAccessTechnology{0};
  std::atomic<bool> emergencyOverIMS{false};
  std::atomic<bool> lteLimitedService{false};
  int32_t getRadioAccessTechnology() override { return radioAccessTechnology.load(); }
  bool isEmergencyOverIMSEnabled() override { return emergencyOverIMS.load(); }
  bool isLteLimitedService() override { return lteLimitedService.load(); }
  // Scripted as well: 0 (not registered) until a test sets it.
  std::atomic<uint32_t> registrationStatus{0};
  uint32_t getRegistrationStatus() override { return registrationStatus.load(); }

 private:
  CallRecord& fRecord;
};

class FakeRadioModule : public ZIVRadioModule {
 public:
  CallRecord record;
  uint32_t mask = 0;
  bool withDataService = true;
  bool withBatteryModel = true;
  BatteryMeasurementModel battery;
  FakeDataService data{record};
  // The call model handed out (none unless a test sets one).
  std::shared_ptr<CallController> callModel;
  std::shared_ptr<CallController> getCallModel() override { return callModel; }

  // Set before the radio is asked: how many canEnterLowPower answers are false, how many
  // enterLowPower calls fail.
  void setLowPowerRefusals(int refusals, int failures) {
    std::lock_guard<std::mutex> lock(fLock);
    fRefusals = refusals;
    fFailures = failures;
  }
  // Back to a radio that enters low power at once, for the next case.
  void reset() {
    record.clear();
    setLowPowerRefusals(0, 0);
    mask = 0;
    withDataService = true;
    withBatteryModel = true;
    testMode = 0;
    testModeOptions = 0;
    callModel.reset();
    subscriberId.clear();
    cellularDataUsed = false;
    dataPlanDeviceInfo.reset();
    setMobileEquipmentInfo(nullptr);
  }
  // The process's one fake, installed as its radio module on first use.
  static FakeRadioModule& installed() { return installedRadio<FakeRadioModule>(); }
  // The same for a test's own kind of fake: one per process, made and installed on first use.
  template <typename Radio>
  static Radio& installedRadio() {
    static Radio* radio = [] {
      auto* r = new Radio;  // lives as long as the process, as the real module
      installRadioModuleForTesting(r);
      return r;
    }();
    return *radio;
  }
  // Never lets the radio enter low power.
  void refuseLowPowerForever() { setLowPowerRefusals(1 << 30, 0); }

  std::shared_ptr<FakeRegistrationModel> registration = std::make_shared<FakeRegistrationModel>(record);
  void suspendFastDormancy(bool suspend) override {
    record.add(std::string("suspendFastDormancy ") + (suspend ? "true" : "false"));
  }
  void restartFastDormancyTimer() override { record.add("restartFastDormancyTimer"); }
  void resetNetworkSettings(dispatch::GroupHold) override { record.add("resetNetworkSettings"); }
  // "enableFastDormancySupport false false"
  void enableFastDormancySupport(bool enable, bool flag) override {
    record.add(std::string("enableFastDormancySupport ") + (enable ? "true" : "false") + (flag ? " true" : " false"));
  }
  // The test mode getTestMode answers; "setTestMode 3 4".
  int64_t testMode = 0;
  int64_t testModeOptions = 0;
  void getTestMode(int64_t& mode, int64_t& options) override {
    mode = testMode;
    options = testModeOptions;
  }
  void setTestMode(int64_t mode, int64_t options) override {
    record.add("setTestMode " + std::to_string(mode) + " " + std::to_string(options));
  }
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return registration; }

  void start(uint32_t, const std::string&, const std::string&) override { record.add("start"); }
  uint32_t getModelMask() const override { return mask; }
  DataServiceInterface* getDataServiceInterface() override { return withDataService ? &data : nullptr; }
  // None unless a test installs a SIM toolkit model.
  std::shared_ptr<SimToolkitInterface> simToolkit;
  std::shared_ptr<SimToolkitInterface> getSimToolkitModel() override { return simToolkit; }
  BatteryMeasurementModel* getBatteryMeasurementModel() override { return withBatteryModel ? &battery : nullptr; }
  std::shared_ptr<ZIVSettingsModel> settings = std::make_shared<ZIVSettingsModel>();
  std::shared_ptr<ZIVSettingsModel> getSettingsModel() override { return settings; }

  bool canEnterLowPower() override {
    std::lock_guard<std::mutex> lock(fLock);
    if (fRefusals > 0) {
      --fRefusals;
      return false;
    }
    return true;
  }
  bool enterLowPower(std::function<void(int)> completion, uint32_t, intptr_t) override {
    {
      std::lock_guard<std::mutex> lock(fLock);
      if (fFailures > 0) {
        --fFailures;
        record.add("enterLowPower failed");
        return false;
      }
    }
    record.add("enterLowPower");
    completion(1);
    return true;
  }
  void exitLowPower() override { record.add("exitLowPower"); }
  void powerOff() override { record.add("powerOff"); }
  void setLowLevelTrace(const std::string& text) override { record.add("setLowLevelTrace " + text); }
  void setDisableModemResetDetect(bool disable) override {
    record.add(std::string("setDisableModemResetDetect ") + (disable ? "1" : "0"));
  }
  void setEventSender(ZIVEventSender* sender) override { record.add(sender ? "setEventSender" : "clearEventSender"); }
  void reset(const std::string& reason, bool) override { record.add("reset " + reason); }
  void forceFastDormancyAfterDelay() override { record.add("forceFastDormancyAfterDelay"); }
  void dumpState(const std::string&) override {}
  // "requestDumpState <reason> <first> <second> <copy flag>".
  void requestDumpState(const char* reason, bool copyToMobileLogs, int32_t a, int32_t b) override {
    record.add(std::string("requestDumpState ") + (reason ? reason : "") + " " + std::to_string(a) + " " +
               std::to_string(b) + (copyToMobileLogs ? " true" : " false"));
  }
  bool setTraceEnabled(const std::string&, bool) override { return true; }
  bool setTraceProperty(const std::string&, const std::string&, const std::string&) override { return false; }
  bool getTraceProperty(const std::string&, const std::string&, std::string*) override { return false; }
  // The mobile-equipment dictionary handed out (a retained copy); none unless a test sets one.
  void setMobileEquipmentInfo(hvu::ts::TsDictionarySharedRef info) {
    std::lock_guard<std::mutex> lock(fLock);
    fMobileEquipmentInfo = std::move(info);
  }
  TsDictionaryRef copyMobileEquipmentInfo() override {
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<TsDictionaryRef>(TsRetain(fMobileEquipmentInfo.get()));
  }
  // Scripted data-plan answers: the subscriber ID, whether data was used for it (the ID asked
  // is recorded as "hasCellularDataBeenUsedForSubscriberIDs <id>") and the plan's device
  // information (any property list; a retained copy is handed out).
  std::string subscriberId;
  bool cellularDataUsed = false;
  hvu::ts::TsTypeSharedRef dataPlanDeviceInfo;
  std::string getSubscriberID() override { return subscriberId; }
  bool hasCellularDataBeenUsedForSubscriberIDs(const std::string& id) override {
    record.add("hasCellularDataBeenUsedForSubscriberIDs " + id);
    return cellularDataUsed;
  }
  TsPropertyListRef copyCellularDataPlanDeviceInfo() override { return TsRetain(dataPlanDeviceInfo.get()); }
  std::string getFirmwareVersion() override { return {}; }
  std::string getOsVersion() override { return {}; }
  std::string getDeviceSoftwareVersion() override { return {}; }

 private:
  std::mutex fLock;
  int fRefusals = 0;
  int fFailures = 0;
  hvu::ts::TsDictionarySharedRef fMobileEquipmentInfo;  // under fLock
};

// A radio module with a SIM model a test may set (the model-mask bit 0x8000 is the test's own).
class SimRadioModule : public FakeRadioModule {
 public:
  std::shared_ptr<SimModel> getSimModel() override {
    std::lock_guard<std::mutex> held(fSimLock);
    return fSim;
  }
  void setSim(std::shared_ptr<SimModel> sim) {
    std::lock_guard<std::mutex> held(fSimLock);
    fSim = std::move(sim);
  }
  static SimRadioModule& installed() { return installedRadio<SimRadioModule>(); }

 private:
  std::mutex fSimLock;
  std::shared_ptr<SimModel> fSim;
};

}  // namespace wdtest
