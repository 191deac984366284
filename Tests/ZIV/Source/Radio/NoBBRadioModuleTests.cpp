// The no-baseband radio module in the test process, on a temporary platform root: its start
// with the services it creates (bound to recording creators here), every fixed answer and its
// line, Wi-Fi availability turned into radio events, the low-power handshake, the state dump
// and the trace properties.

#include "ZIV/Source/NoBBRadioModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Confluxa/Reachability.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/ZIVNotificationSignals.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"

namespace {

using wdtest::CallRecord;

// What the start's creators were asked, in order; the data service they hand out.
CallRecord& starts() {
  static auto* record = new CallRecord;  // the creators are plain functions
  return *record;
}
// Kept apart from starts() so that each list can be compared whole. Neither record is freed, so a
// late call still finds it.
CallRecord& dataCalls() {
  static auto* record = new CallRecord;
  return *record;
}
// One service serves the whole process. The creator hands out its plain address, so it has to
// outlive each module, and its state carries over from test to test until SetUp resets it.
wdtest::FakeDataService& dataService() {
  static auto* data = new wdtest::FakeDataService(dataCalls());
  return *data;
}
// Read inside the packet data creator, so a test must change it before it starts the module. False
// makes the creator return null.
std::atomic<bool> gWithDataService{true};

// The bindings belong to the process, not to a module, and the lambdas capture nothing, so they
// stay valid after the test that bound them.
void bindRecordingCreators() {
  bindCallControlCreator([]() -> std::shared_ptr<CallController> {
    starts().add("call control");
    return nullptr;
  });
  bindPacketDataCreator([](const ModuleParameters& p) -> DataServiceInterface* {
    // The text packs the parameters into one entry: "packet data 0 0 0 config" means first 0, last
    // 0, no shared entries and a configuration present.
    starts().add("packet data " + std::to_string(p.fFirst) + " " + std::to_string(p.fLast) + " " +
                 std::to_string(p.fShared.size()) + (p.fConfiguration ? " config" : " none"));
    return gWithDataService ? &dataService() : nullptr;
  });
  bindRadioStartService(RadioStartService::kSystemDetermination, [] { starts().add("system determination"); });
  bindRadioStartService(RadioStartService::kPhoneNumberRegistration, [] { starts().add("phone number registration"); });
  bindRadioStartService(RadioStartService::kPhoneServices, [] { starts().add("phone services"); });
}

// The radio events and ZIV notifications of a test, in order.
class EventTrace {
 public:
  // Each handler turns its event into one line with the arguments as numbers, so a whole sequence
  // can be compared as a list of strings.
  EventTrace() {
    fConnections = {
        event::RATChanged.connect([this](RadioAccessTechnology r) { fRecord.add("RATChanged " + std::to_string(r)); }),
        event::dataAttached.connect([this] { fRecord.add("dataAttached"); }),
        event::dataNotAttached.connect([this] { fRecord.add("dataNotAttached"); }),
        event::dataModeChanged.connect([this](DataMode a, DataMode b) {
          fRecord.add("dataModeChanged " + std::to_string(a) + " " + std::to_string(b));
        }),
        event::bearerAvailable.connect([this](bool on, DataMode m) {
          fRecord.add(std::string("bearerAvailable ") + (on ? "true " : "false ") + std::to_string(m));
        }),
        event::WiFiOffInAirplaneMode.connect(
            [this](bool off) { fRecord.add(std::string("WiFiOffInAirplaneMode ") + (off ? "true" : "false")); }),
        gZIVNotificationsOut.connect([this](ZIVNotificationHandler::NotificationType t, int a, int b, void* p) {
          // Type, two integers and whether a pointer came along: type 17 with zeros and no pointer
          // becomes "17 0 0 null".
          fNotifications.add(std::to_string(t) + " " + std::to_string(a) + " " + std::to_string(b) +
                             (p ? " pointer" : " null"));
        }),
    };
  }
  ~EventTrace() {
    // The handlers capture this object while the signals live on in the process; one left
    // connected would write into a destroyed trace.
    for (const auto& c : fConnections) c.disconnect();
  }
  // Two records, because a test compares either the radio events or the notifications and the
  // other kind must not appear in between.
  CallRecord fRecord;
  CallRecord fNotifications;

 private:
  std::vector<event::Connection> fConnections;
};

const std::vector<std::string> kUp = {"RATChanged 7", "dataAttached", "dataModeChanged 14 14", "bearerAvailable true 14"};
// The reverse order of kUp: the bearer goes first and the access technology changes last. Tests
// wait for "RATChanged 10" as the sign that the whole block has been sent.
const std::vector<std::string> kDown = {"bearerAvailable false 0", "dataModeChanged 0 0", "dataNotAttached",
                                        "RATChanged 10"};

// Gives each test a new module that is constructed but not started, with its log, its events and
// the calls to its services recorded. A test calls started() when it needs a running one.
class NoBBModule : public ::testing::Test {
 protected:
  // The trace settings live in the process's persistent store, which keeps the path it was made
  // with: made once, in the process's root, not in the first test's root that goes after it.
  static void SetUpTestSuite() {
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    ZIVPersistentProperties::instance();
  }
  void SetUp() override {
    ASSERT_TRUE(ZIVPersistentProperties::instance()->clear());  // no settings of an earlier test
    // Wi-Fi off, whatever this machine's routes say: the system observer's first reachability
    // report would otherwise race the start's look at it.
    TsNotifySetStateForName(confluxa::kReachabilityNotification, 0);
    TsNotifyPost(confluxa::kReachabilityNotification);  // to an observer an earlier test made
    // The module has already been constructed here, as members are built before SetUp runs.
    // Clearing the records after that leaves a test with just the calls its own actions cause.
    bindRecordingCreators();
    gWithDataService = true;
    starts().clear();
    dataCalls().clear();
    // The shared fake may still be told to hold its low-power completion by an earlier test.
    dataService().holdLowPower(false);
  }
  // Runs before the members are destroyed, so whatever the module logs or signals while it goes
  // still finds fLogs and fEvents alive.
  void TearDown() override { delete fModule; }

  // Started, with the trace module's start completed (its completion writes a line).
  NoBBRadioModule& started() {
    fModule->start(33, "W42AP", "Wristlet4,2");
    // The trace module completes after start has returned. Without this wait its line could arrive
    // later, in a log that a test has just cleared and expects to stay empty.
    EXPECT_TRUE(fLogs.capture().waitForLine("NOBB:NoBBRadioModule:handleTraceStart", ""));
    return *fModule;
  }
  // Every text of logger `name`.
  std::vector<std::string> texts(const std::string& name) {
    // Lines reach the capture asynchronously; the flush brings in what was written before this
    // call.
    fLogs.server()->flush()->wait(std::chrono::seconds(10));
    return fLogs.texts(name);
  }
  bool waitForText(const std::string& text, size_t times = 1) { return fLogs.capture().waitFor(text, times); }
  // A completion that records "completion <result>".
  std::function<void(int)> completion() {
    // The function captures the fixture, so the module must have called or dropped it before the
    // test ends. The tests see 1 for an entry that succeeded and 0 for one that failed.
    return [this](int result) { fCompletions.add("completion " + std::to_string(result)); };
  }

  // Declaration order matters: the root, the log and the event trace are in place before the
  // module is constructed, and the line its constructor writes is checked by a test.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  EventTrace fEvents;
  CallRecord fCompletions;
  NoBBRadioModule* fModule = new NoBBRadioModule(0, "");
};

TEST_F(NoBBModule, StartCreatesTheServicesInOrderWithItsLinesAndTheMaskGrowsToItsFinalValue) {
  EXPECT_EQ(fModule->getDataServiceInterface(), nullptr);  // before start
  // One line with an empty text: the logger's name alone tells what ran.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:NoBBRadioModule"), std::vector<std::string>{""});
  started();
  EXPECT_EQ(starts().calls(), (std::vector<std::string>{"call control", "packet data 0 0 0 config", "system determination",
                                                        "phone number registration", "phone services"}));
  EXPECT_EQ(dataCalls().calls(), std::vector<std::string>{"start"});  // the module-controller start, once
  EXPECT_EQ(fModule->getDataServiceInterface(), &dataService());
  std::vector<std::string> rm;
  // Other code may write to "rm" as well, so just the banner lines and the mask line are kept. A
  // result of 0 from rfind with position 0 means that the text starts with the prefix.
  for (const std::string& t : texts("rm")) {
    if (t.rfind("-----", 0) == 0 || t.rfind("Model Mask", 0) == 0) rm.push_back(t);
  }
  EXPECT_EQ(rm, (std::vector<std::string>{"----------------- Starting NoBBRadioModule ----------------",
                                          "----------------- Created traceModule ----------------",
                                          "Model Mask is 1040200", "----------------- created  models ----------------"}));
  EXPECT_NE(fModule->getTraceModule(), nullptr);
  EXPECT_NE(fModule->getRegistrationModel(), nullptr);
  // Asked twice, because the value must be stable once start is over and each query writes its own
  // line.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fModule->getModelMask(), 0x1040200u);
  // The query logs the mask in binary, the start line above in hexadecimal. 0x1040200 has bits 24,
  // 18 and 9 set, which gives 25 digits without leading zeros.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:getModelMask"),
            (std::vector<std::string>{"returning 1000001000000001000000000", "returning 1000001000000001000000000"}));
  // Wi-Fi is off at start: no Wi-Fi events, and the radio counts as on once.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:handleWifiAvailable"), std::vector<std::string>{"available = false"});
  EXPECT_EQ(fEvents.fRecord.calls(), std::vector<std::string>{"WiFiOffInAirplaneMode false"});
  // The flag is still true at the first check. As airplane mode is off, the check takes the radio
  // as on and sends the single event compared above; later checks find nothing to change.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:checkNoBBRadioDownCondition"),
            (std::vector<std::string>{"fNoBBWiFiOffInAirplaneMode true. fNoBBAirplaneMode false  fWiFiAvailable false",
                                      "Pretending that NoBB Radio is on. fNoBBAirplaneMode false  fWiFiAvailable false"}));
}

// One operation with its expected answer as text, so that booleans, numbers, pointers and calls
// without a result fit into one table.
struct OperationRow {
  char kind;  // 'N' not supported, 'E' entry line, 'S' silent
  // Also the last part of the logger's name, so it has to match the name under which the module
  // logs the call.
  const char* operation;
  std::function<std::string(NoBBRadioModule&)> call;
  std::string answer;
};

std::string b(bool v) { return v ? "true" : "false"; }
std::string n(int64_t v) { return std::to_string(v); }
template <typename P>
std::string isNull(const P& p) {
  // Only the presence of an object is compared, so one helper serves each pointer-like type.
  return p == nullptr ? "null" : "set";
}
// Stands for a call that returns nothing. The rows use the comma operator: the operation runs
// first, then "-" becomes the answer.
std::string none() { return "-"; }

std::vector<OperationRow> operationRows() {
  using M = NoBBRadioModule;
  // The rows run in this order on one module, which gives the getters their meaning:
  // setCellularDataIsEnabled(false, true) comes before a getter that still answers true, and
  // setActiveBands(3) before one that still answers 0. The rows that expect "set" need a module
  // that was started with a data service.
  return {
      {'N', "setEventSender", [](M& m) { return m.setEventSender(nullptr), none(); }, "-"},
      {'E', "getRegistrationModel", [](M& m) { return isNull(m.getRegistrationModel()); }, "set"},
      {'S', "getCallModel", [](M& m) { return isNull(m.getCallModel()); }, "null"},
      {'N', "getTxPowerModel", [](M& m) { return isNull(m.getTxPowerModel()); }, "null"},
      {'N', "getAudioRoutingModel", [](M& m) { return isNull(m.getAudioRoutingModel()); }, "null"},
      {'N', "getBatteryMeasurementModel", [](M& m) { return isNull(m.getBatteryMeasurementModel()); }, "null"},
      {'N', "getPhoneBookModel", [](M& m) { return isNull(m.getPhoneBookModel()); }, "null"},
      {'N', "getSimToolkitModel", [](M& m) { return isNull(m.getSimToolkitModel()); }, "null"},
      {'N', "getSettingsModel", [](M& m) { return isNull(m.getSettingsModel()); }, "null"},
      {'N', "getCellMonitorModel", [](M& m) { return isNull(m.getCellMonitorModel()); }, "null"},
      {'N', "getSimModel", [](M& m) { return isNull(m.getSimModel()); }, "null"},
      {'S', "getFileTransferModel", [](M& m) { return isNull(m.getFileTransferModel()); }, "null"},
      {'N', "getSubscriberOverrideModel", [](M& m) { return isNull(m.getSubscriberOverrideModel()); }, "null"},
      {'N', "getKmdModel", [](M& m) { return isNull(m.getKmdModel()); }, "null"},
      {'N', "canEnterLowPower", [](M& m) { return b(m.canEnterLowPower()); }, "true"},
      {'N', "enterAirplaneMode", [](M& m) { return m.enterAirplaneMode(), none(); }, "-"},
      {'N', "exitAirplaneMode", [](M& m) { return m.exitAirplaneMode(), none(); }, "-"},
      {'N', "inAirplaneMode", [](M& m) { return b(m.inAirplaneMode()); }, "false"},
      {'N', "disableRadio", [](M& m) { return n(m.disableRadio()); }, "1"},
      {'N', "enableRadio", [](M& m) { return n(m.enableRadio()); }, "1"},
      {'N', "setCellularDataIsEnabled", [](M& m) { return m.setCellularDataIsEnabled(false, true), none(); }, "-"},
      {'N', "getCellularDataIsEnabled", [](M& m) { return b(m.getCellularDataIsEnabled()); }, "true"},
      {'N', "getCellularDataIsEnabledByUser", [](M& m) { return b(m.getCellularDataIsEnabledByUser()); }, "true"},
      {'N', "resetNetworkSettings", [](M& m) { return m.resetNetworkSettings({}), none(); }, "-"},
      {'N', "inResetState", [](M& m) { return b(m.inResetState()); }, "false"},
      {'N', "getLastCrashReason", [](M& m) { return "'" + m.getLastCrashReason() + "'"; }, "''"},
      {'N', "getFirmwareVersion", [](M& m) { return "'" + m.getFirmwareVersion() + "'"; }, "''"},
      {'N', "getFirmwareBaselineVersion", [](M& m) { return "'" + m.getFirmwareBaselineVersion() + "'"; }, "''"},
      {'N', "getBootloaderVersion", [](M& m) { return "'" + m.getBootloaderVersion() + "'"; }, "''"},
      {'N', "getFirmwareNonce", [](M& m) { return m.getFirmwareNonce(), none(); }, "-"},
      {'N', "getDeviceId", [](M& m) { return "'" + m.getDeviceId() + "'"; }, "''"},
      {'N', "getDeviceSoftwareVersion", [](M& m) { return "'" + m.getDeviceSoftwareVersion() + "'"; }, "''"},
      {'N', "getOsVersion", [](M& m) { return "'" + m.getOsVersion() + "'"; }, "''"},
      {'N', "getFirmwareSecurityInfo", [](M& m) { return m.getFirmwareSecurityInfo(), none(); }, "-"},
      {'N', "getFirmwarePreflightInfo", [](M& m) { return m.getFirmwarePreflightInfo(), none(); }, "-"},
      {'N', "getFirmwareManifestStatus", [](M& m) { return m.getFirmwareManifestStatus(), none(); }, "-"},
      {'N', "getFirmwareManifestData", [](M& m) { return m.getFirmwareManifestData(), none(); }, "-"},
      {'N', "reset", [](M& m) { return m.reset("why", true), none(); }, "-"},
      {'N', "requestReset", [](M& m) { return m.requestReset(), none(); }, "-"},
      {'N', "powerOff", [](M& m) { return m.powerOff(), none(); }, "-"},
      {'N', "setActiveBands", [](M& m) { return m.setActiveBands(3), none(); }, "-"},
      {'N', "getActiveBands", [](M& m) { return n(m.getActiveBands()); }, "0"},
      {'N', "getSupportedBands", [](M& m) { return n(m.getSupportedBands()); }, "0"},
      {'N', "requestCoreDump", [](M& m) { return m.requestCoreDump(), none(); }, "-"},
      {'N', "addReasonToLastDump", [](M& m) { return m.addReasonToLastDump("r"), none(); }, "-"},
      {'N', "flushStats", [](M& m) { return m.flushStats(), none(); }, "-"},
      {'N', "runBasebandDiagnostics", [](M& m) { return n(m.runBasebandDiagnostics()); }, "1"},
      {'N', "abortBasebandDiagnostics", [](M& m) { return n(m.abortBasebandDiagnostics()); }, "1"},
      {'N', "setTEMSProperty", [](M& m) { return n(m.setTEMSProperty()); }, "1"},
      {'N', "getTEMSProperty", [](M& m) { return n(m.getTEMSProperty()); }, "0"},
      {'N', "isTraceEnabled", [](M& m) { return b(m.isTraceEnabled()); }, "true"},
      {'N', "queryTraceFullStatus", [](M& m) { return "'" + m.queryTraceFullStatus() + "'"; }, "''"},
      {'N', "getDeviceThumbprint", [](M& m) { return n(static_cast<int64_t>(m.getDeviceThumbprint().size())); }, "0"},
      {'N', "getDeviceMasterKeyHash", [](M& m) { return n(static_cast<int64_t>(m.getDeviceMasterKeyHash().size())); }, "0"},
      {'N', "enablePeripheralPowerBlocking", [](M& m) { return m.enablePeripheralPowerBlocking(), none(); }, "-"},
      {'N', "setLowLevelTrace", [](M& m) { return m.setLowLevelTrace("l1"), none(); }, "-"},
      {'N', "requestFastDormancy", [](M& m) { return m.requestFastDormancy(), none(); }, "-"},
      {'N', "forceFastDormancyAfterDelay", [](M& m) { return m.forceFastDormancyAfterDelay(), none(); }, "-"},
      {'N', "setFastDormancyTimeouts", [](M& m) { return m.setFastDormancyTimeouts(), none(); }, "-"},
      {'N', "enableFastDormancySupport", [](M& m) { return m.enableFastDormancySupport(true, false), none(); }, "-"},
      {'N', "suspendFastDormancy", [](M& m) { return m.suspendFastDormancy(true), none(); }, "-"},
      {'N', "isFastDormancySupportEnabled", [](M& m) { return b(m.isFastDormancySupportEnabled()); }, "true"},
      {'N', "hasCellularDataBeenUsedForSubscriberIDs",
       [](M& m) { return b(m.hasCellularDataBeenUsedForSubscriberIDs("")); }, "true"},
      {'N', "setCellularDataUsedForSubscriberIDs", [](M& m) { return m.setCellularDataUsedForSubscriberIDs(), none(); },
       "-"},
      {'N', "getSubscriberID", [](M& m) { return "'" + m.getSubscriberID() + "'"; }, "''"},
      {'N', "setDisableModemResetDetect", [](M& m) { return m.setDisableModemResetDetect(true), none(); }, "-"},
      {'N', "copyWakeCommand", [](M& m) { return n(static_cast<int64_t>(m.copyWakeCommand().size())); }, "0"},
      {'N', "activateChannelBypass", [](M& m) { return m.activateChannelBypass(), none(); }, "-"},
      {'N', "deactivateChannelBypass", [](M& m) { return m.deactivateChannelBypass(), none(); }, "-"},
      {'N', "initProxSensor", [](M& m) { return m.initProxSensor(), none(); }, "-"},
      {'N', "destroyProxSensor", [](M& m) { return m.destroyProxSensor(), none(); }, "-"},
      {'N', "proximityEvent", [](M& m) { return m.proximityEvent(), none(); }, "-"},
      {'N', "setProxProperty", [](M& m) { return n(m.setProxProperty()); }, "1"},
      {'N', "getProxProperty", [](M& m) { return n(m.getProxProperty()); }, "1"},
      {'N', "HandleManufacturerMMI", [](M& m) { return n(m.HandleManufacturerMMI("*#06#", 5, 0, nullptr)); }, "1"},
      {'N', "setPingParameters", [](M& m) { return m.setPingParameters(), none(); }, "-"},
      {'N', "unblockReset", [](M& m) { return m.unblockReset(), none(); }, "-"},
      {'S', "testModeChanged", [](M& m) { return m.testModeChanged(), none(); }, "-"},
      {'S', "auxiliaryHookA", [](M& m) { return m.auxiliaryHookA(), none(); }, "-"},
      {'S', "auxiliaryHookB", [](M& m) { return m.auxiliaryHookB(), none(); }, "-"},
      {'N', "getTestMode",
       [](M& m) {
         // Arbitrary starting values. The call takes both as outputs and must leave them alone, so
         // "7,8" comes back.
         int64_t mode = 7, options = 8;
         m.getTestMode(mode, options);
         return n(mode) + "," + n(options);
       },
       "7,8"},
      {'N', "copyMobileEquipmentInfo", [](M& m) { return isNull(m.copyMobileEquipmentInfo()); }, "null"},
      {'N', "setTestMode", [](M& m) { return m.setTestMode(1, 2), none(); }, "-"},
      {'N', "getLastTraceFileNamePrefix", [](M& m) { return "'" + m.getLastTraceFileNamePrefix() + "'"; }, "''"},
      {'N', "isDeviceProvisioned", [](M& m) { return b(m.isDeviceProvisioned()); }, "true"},
      {'N', "provisionDevice", [](M& m) { return m.provisionDevice(), none(); }, "-"},
      {'N', "copyCellularDataPlanDeviceInfo", [](M& m) { return isNull(m.copyCellularDataPlanDeviceInfo()); }, "null"},
      {'N', "restartFastDormancyTimer", [](M& m) { return m.restartFastDormancyTimer(), none(); }, "-"},
      {'N', "setRadioLinkQualityMetric", [](M& m) { return m.setRadioLinkQualityMetric(), none(); }, "-"},
      {'S', "queryIntegerDefault", [](M& m) { return n(m.queryIntegerDefault()); }, "-1"},
      {'S', "queryStringDefault", [](M& m) { return "'" + m.queryStringDefault() + "'"; }, "''"},
      {'N', "setTrafficCategoryLimit", [](M& m) { return m.setTrafficCategoryLimit(), none(); }, "-"},
      {'S', "getDataServiceInterface", [](M& m) { return isNull(m.getDataServiceInterface()); }, "set"},
      {'N', "setCampOnlyMode", [](M& m) { return n(m.setCampOnlyMode()); }, "0"},
      {'N', "inOperatingMode", [](M& m) { return b(m.inOperatingMode(8)); }, "true"},
      {'N', "sendTestCommand", [](M& m) { return m.sendTestCommand(), none(); }, "-"},
      {'N', "resetStoredLogs", [](M& m) { return m.resetStoredLogs(), none(); }, "-"},
  };
}

TEST_F(NoBBModule, EveryOperationGivesItsFixedAnswerAndWritesItsLineOnlyWhileLevel40IsOn) {
  NoBBRadioModule& radio = started();
  // The answers are checked in both passes, so they must not depend on whether the line is
  // written.
  for (bool on : {true, false}) {
    for (const OperationRow& row : operationRows()) {
      // Unsupported operations log under a separate prefix; the other two kinds share the plain
      // one.
      const std::string name = std::string(row.kind == 'N' ? "NOBB:NoBBRadioModule_NOSUPPORT:" : "NOBB:NoBBRadioModule:") +
                               row.operation;
      SCOPED_TRACE(name + (on ? " on" : " off"));
      // The level is a threshold: at 40 a line of level 40 passes, at 41 it is held back.
      fLogs.server()->setDomainLevel(name, on ? 40 : 41);
      // Flush first, then clear: a line still on its way from the previous row would otherwise be
      // counted for this one.
      fLogs.server()->flush()->wait(std::chrono::seconds(10));
      fLogs.capture().clear();
      EXPECT_EQ(row.call(radio), row.answer);
      fLogs.server()->flush()->wait(std::chrono::seconds(10));
      const std::vector<wdtest::LogLine> lines = fLogs.capture().linesOf(name);
      if (on && row.kind != 'S') {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "");
        EXPECT_EQ(lines[0].level, 40);
        // Counts the lines of all loggers, so an operation that wrote a second line somewhere else
        // would fail here.
        EXPECT_EQ(fLogs.capture().texts().size(), 1u) << ::testing::PrintToString(fLogs.capture().texts());
      } else {
        EXPECT_TRUE(fLogs.capture().texts().empty()) << ::testing::PrintToString(fLogs.capture().texts());
      }
    }
  }
}

TEST_F(NoBBModule, WiFiComingAndGoingGivesTheEventsOfARegisteredRadioAndARepeatGivesNothing) {
  started();
  // From Wi-Fi off, whatever the system observer said at start.
  event::dataWifiAvailable(false, {});
  // An empty block that waits its turn on the module's queue: when it returns, the report before
  // it has been handled and the records can be cleared without a late entry.
  fModule->executeBlockAndWait([] {});
  fEvents.fRecord.clear();
  dataCalls().clear();
  fLogs.capture().clear();
  event::dataWifiAvailable(true, {"en0"});
  // The activation follows the four events, so once it is recorded the list can be compared in
  // full without another wait.
  ASSERT_TRUE(dataCalls().waitFor("activateController"));
  EXPECT_EQ(fEvents.fRecord.calls(), kUp);
  event::dataWifiAvailable(true, {"en0"});  // a repeat
  event::dataWifiAvailable(false, {});
  ASSERT_TRUE(fEvents.fRecord.waitFor("RATChanged 10"));
  fModule->executeBlockAndWait([] {});  // the last report's check runs after its events
  // Four events up and four down. The repeated report between them must add none.
  std::vector<std::string> expected = kUp;
  expected.insert(expected.end(), kDown.begin(), kDown.end());
  EXPECT_EQ(fEvents.fRecord.calls(), expected);
  // The controller is activated on the change from off to on, not for each report that says on.
  EXPECT_EQ(dataCalls().count("activateController"), 1u);
  // Here the repeat does show: the line is written for each report, before it is known whether
  // anything changed.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:handleWifiAvailable"),
            (std::vector<std::string>{"available = true", "available = true", "available = false"}));
  // With airplane mode off each check only looks: the radio stays on.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:checkNoBBRadioDownCondition").size(), 2u);
}

// Wi-Fi reports that arrive while start is running are handled on the module's queue with the
// start's own first value and check, never beside them: the events come in whole blocks.
TEST_F(NoBBModule, WiFiReportsRacingStartGiveWholeBlocksOfEventsInTurn) {
  std::atomic<bool> done{false};
  // Sends reports without a pause for as long as start runs, so that they fall between its steps.
  std::thread firing([&] {
    while (!done) event::dataWifiAvailable(true, {});
  });
  started();
  done = true;
  firing.join();
  // One more report after the thread has ended, so the last word is "available" however the race
  // went.
  event::dataWifiAvailable(true, {});
  ASSERT_TRUE(fEvents.fRecord.waitFor("bearerAvailable true 14"));
  fModule->executeBlockAndWait([] {});  // every report has been handled
  std::vector<std::string> calls = fEvents.fRecord.calls();
  // Sent once, however many reports came in. Its place among the others depends on the race, so it
  // is taken out before the rest is cut into blocks.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "WiFiOffInAirplaneMode false"), 1);
  calls.erase(std::remove(calls.begin(), calls.end(), "WiFiOffInAirplaneMode false"), calls.end());
  size_t ups = 0;
  // After that, entries come in fours and alternate, beginning with up: index 0 starts block 0
  // (up), 4 starts block 1 (down), 8 starts block 2 (up).
  for (size_t i = 0; i < calls.size(); i += 4) {
    const std::vector<std::string>& block = (i / 4) % 2 == 0 ? kUp : kDown;
    // Stops at an incomplete last block, before the iterators below would run past the end.
    ASSERT_LE(i + 4, calls.size()) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(i), calls.begin() + static_cast<long>(i) + 4),
              block)
        << ::testing::PrintToString(calls);
    // Adds one for each up block, as the comparison counts as 1 when true. The controller must
    // have been activated exactly that often.
    ups += (i / 4) % 2 == 0;
  }
  EXPECT_EQ(dataCalls().count("activateController"), ups);
}

TEST_F(NoBBModule, LowPowerWithoutADataServiceCompletesAtOnceAndASecondEntryIsSkipped) {
  // Has to come before started(), because the creator reads it during start.
  gWithDataService = false;
  started();
  // The return value says only that the request was taken; the outcome arrives through the
  // completion.
  EXPECT_TRUE(fModule->enterLowPower(completion(), 3, 4));
  ASSERT_TRUE(fCompletions.waitFor("completion 1"));
  // Type 17 announces the entry and type 18 the exit.
  ASSERT_TRUE(fEvents.fNotifications.waitFor("17 0 0 null"));
  // The skipped entry also returns true, but its completion is dropped: the list checked below
  // holds one. A caller must not wait for an answer to a second entry.
  EXPECT_TRUE(fModule->enterLowPower(completion(), 3, 4));
  ASSERT_TRUE(waitForText("We are already in low power, skipping"));
  fModule->exitLowPower();
  ASSERT_TRUE(fEvents.fNotifications.waitFor("18 0 0 null"));
  // The module is no longer in low power, so this exit writes its line and sends no notification.
  fModule->exitLowPower();
  ASSERT_TRUE(waitForText("NOT exiting low power mode due to the wrong power mode"));
  EXPECT_EQ(fCompletions.calls(), std::vector<std::string>{"completion 1"});
  EXPECT_EQ(fEvents.fNotifications.calls(), (std::vector<std::string>{"17 0 0 null", "18 0 0 null"}));
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:finishEnterLowPower_sync"),
            std::vector<std::string>{"calling low power callback, result is 1"});
  // The entry line comes before the mode is looked at, so skipped calls are counted as well.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:enterLowPower").size(), 2u);
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:exitLowPower").size(), 2u);
  // Without a completion the entry still completes.
  EXPECT_TRUE(fModule->enterLowPower(nullptr, 0, 0));
  ASSERT_TRUE(waitForText("low power callback is empty, result is 1"));
}

TEST_F(NoBBModule, AFailedDataServiceEntryLeavesLowPowerAndALateOneAfterAnExitIsNotPassedOn) {
  started();
  // From here the fake keeps the completion it is given until the test calls completeLowPower,
  // which lets the test choose the result and the moment.
  dataService().holdLowPower(true);
  EXPECT_TRUE(fModule->enterLowPower(completion(), 0, 0));
  // The request reaches the service asynchronously; completing before it has arrived would find
  // nothing to complete.
  ASSERT_TRUE(dataCalls().waitFor("data enterLowPower"));
  ASSERT_TRUE(dataService().completeLowPower(false));
  ASSERT_TRUE(fCompletions.waitFor("completion 0"));
  ASSERT_TRUE(fEvents.fNotifications.waitFor("18 0 0 null"));
  // 17 is sent before the outcome is known, so a failed entry is taken back with 18, the same
  // notification as an ordinary exit.
  EXPECT_EQ(fEvents.fNotifications.calls(), (std::vector<std::string>{"17 0 0 null", "18 0 0 null"}));

  // The flag was cleared: a new entry is not skipped. An exit before its completion wins.
  EXPECT_TRUE(fModule->enterLowPower(completion(), 0, 0));
  ASSERT_TRUE(dataCalls().waitFor("data enterLowPower", 2));
  // Leaves low power while the data service still owes its answer. The late success must not reach
  // the caller, who has already asked to leave.
  fModule->exitLowPower();
  ASSERT_TRUE(fEvents.fNotifications.waitFor("18 0 0 null", 2));
  ASSERT_TRUE(dataService().completeLowPower(true));
  ASSERT_TRUE(waitForText("NOT calling low power callback due to the mode change; result is 1"));
  // The overtaken entry is not completed at all, not even with a failure; the only completion is
  // that of the first attempt.
  EXPECT_EQ(fCompletions.calls(), std::vector<std::string>{"completion 0"});
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:finishEnterLowPower_sync"),
            (std::vector<std::string>{"calling low power callback, result is 0",
                                      "NOT calling low power callback due to the mode change; result is 1"}));
  // Both answers of the data service arrive here; whether to pass one on is decided in the step
  // after it.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:finishEnterLowPower").size(), 2u);
}

TEST_F(NoBBModule, AStateDumpWritesItsLinesSendsItsNotificationAndWaitsOneSecondOnTheDispatchClock) {
  started();
  // Installed after the start has finished, so that the start is not left waiting on a clock that
  // moves only when the test advances it.
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  // 301 characters. The request line carries the reason in full, the "Reason:" line is cut to 255:
  // the r and 254 times x.
  const std::string reason = "r" + std::string(300, 'x');
  std::atomic<bool> returned{false};
  // dumpState blocks until its second is over, so it runs on a thread of its own while this one
  // moves the clock.
  std::thread dumping([&] {
    fModule->dumpState(reason);
    returned = true;
  });
  // The clock may be advanced only once the dump is waiting; time that passed before would not
  // count towards its second.
  ASSERT_TRUE(clock->waitForWaiters(1));
  EXPECT_FALSE(returned.load());
  // 999 ms are not enough; the one millisecond that follows completes the second and lets the
  // thread end.
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(returned.load());
  clock->advance(std::chrono::milliseconds(1));
  dumping.join();
  std::vector<std::string> rm = texts("rm");
  auto from = std::find(rm.begin(), rm.end(), "ZIV state dump requested: " + reason);
  // Guards the step to from + 1, which would go past the end if the request line were absent.
  ASSERT_NE(from, rm.end());
  // Takes everything after the request line up to the end of the log, so the dump must write
  // exactly these three lines.
  EXPECT_EQ(std::vector<std::string>(from + 1, rm.end()),
            (std::vector<std::string>{"--------------  STATE DUMP --------------------", "Reason: " + reason.substr(0, 255),
                                      "LowPowerMode: 0"}));
  EXPECT_EQ(fEvents.fNotifications.calls(), std::vector<std::string>{"21 0 0 null"});
}

TEST_F(NoBBModule, WithoutATraceModuleTracePropertiesFailAndADumpRequestDoesNothing) {
  // Not started: no trace module.
  EXPECT_FALSE(fModule->setTraceProperty("ZIVLog", "history", "16"));
  std::string value = "kept";
  EXPECT_FALSE(fModule->getTraceProperty("ZIVLog", "history", &value));
  // A failed read leaves the caller's string as it was.
  EXPECT_EQ(value, "kept");
  // Reports success although there is no trace module, and writes no line, as checked below.
  EXPECT_TRUE(fModule->setTraceEnabled("ZIVLog", true));
  fModule->requestDumpState(nullptr, true, 0, 0);
  // The request is logged on entry, before the module finds that there is nothing to dump; the
  // handler for a finished dump is not reached.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:requestDumpState"), std::vector<std::string>{""});
  EXPECT_TRUE(texts("NOBB:NoBBRadioModule:setTraceEnabled").empty());
  EXPECT_TRUE(texts("NOBB:NoBBRadioModule:handleDumpStateCompleteAndCopyToMobileLogs").empty());
}

TEST_F(NoBBModule, TheScratchRetentionAliasesReachTheZivLogTraceAndOtherNamesPassUnchanged) {
  NoBBRadioModule& radio = started();
  // Two trace names and two keys give four spellings of one property.
  struct Case {
    const char* trace;
    const char* key;
  } aliases[] = {{"ZIVLog", "KeepScratchLogs"}, {"ZIVLog", "preserve_scratch_logs_enabled"},
                 {"Zrk", "KeepScratchLogs"}, {"Zrk", "preserve_scratch_logs_enabled"}};
  // Flipped after each round, so that each write changes the value: true, false, true, false. A
  // write that went elsewhere would leave the previous value and show.
  bool on = true;
  for (const Case& c : aliases) {
    SCOPED_TRACE(std::string(c.trace) + "/" + c.key);
    ASSERT_TRUE(radio.setTraceProperty(c.trace, c.key, on ? "true" : "false"));
    std::string read;
    // Read back under the plain name first, which proves where the value went, and then through
    // the alias, which proves that reading is redirected too.
    ASSERT_TRUE(radio.getTraceProperty("ZIVLog", "KeepScratchLogs", &read));
    EXPECT_EQ(read, on ? "true" : "false");
    std::string viaAlias;
    ASSERT_TRUE(radio.getTraceProperty(c.trace, c.key, &viaAlias));
    EXPECT_EQ(viaAlias, read);
    on = !on;
  }
  // Only that pair is rewritten: the ZIV log's other properties are not reached under "Zrk",
  // and the pair's key alone does not move another trace's property to the ZIV log.
  EXPECT_TRUE(radio.setTraceProperty("ZIVLog", "history", "16"));
  std::string history;
  EXPECT_FALSE(radio.getTraceProperty("Zrk", "history", &history));
  EXPECT_FALSE(radio.setTraceProperty("Zrk", "history", "17"));
  ASSERT_TRUE(radio.setTraceProperty("ZIVLog", "KeepScratchLogs", "true"));
  // The result is left unchecked on purpose: the point is that the property of "ZIVLog", just set
  // to true, does not become false.
  radio.setTraceProperty("TelephonyLog", "preserve_scratch_logs_enabled", "false");
  std::string keep;
  ASSERT_TRUE(radio.getTraceProperty("ZIVLog", "KeepScratchLogs", &keep));
  EXPECT_EQ(keep, "true");
  // Four aliases plus the four calls after the loop. The refused one counts too, as the line is
  // written whatever the result.
  EXPECT_EQ(texts("NOBB:NoBBRadioModule:setTraceProperty").size(), 8u);
}

}  // namespace
