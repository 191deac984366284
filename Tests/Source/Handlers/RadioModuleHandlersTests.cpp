// The radio module's trace-property and state-dump requests, sent by real client processes to
// the request server of the test process, with the radio module of a wearable (and its trace
// module) behind them.

#include "Source/Handlers/RadioModuleHandlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Confluxa/Reachability.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/libhvutil/Monitor.h"
#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Source/Events/DataPathEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr const char* kDumpRequest = "NOBB:NoBBRadioModule:requestDumpState";

class RadioModuleRequests : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  void prepareRoot() override {
    // Wi-Fi off, whatever this machine's routes say: the system observer's first reachability
    // report would otherwise race the radio module's start's look at it.
    TsNotifySetStateForName(confluxa::kReachabilityNotification, 0);
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    std::filesystem::create_directories(std::filesystem::path(fRoot(quiddle::kDeviceDescriptionFile)).parent_path());
    std::ofstream(fRoot(quiddle::kDeviceDescriptionFile))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>ProductType</key><string>Wristlet4,2</string><key>HWModelStr</key><string>W42AP</string>"
        << "</dict></plist>\n";
  }
  void SetUp() override {
    RestFixture::SetUp();
    ZIVRadioModule* radio = getRadioModule();
    ASSERT_NE(radio, nullptr);
    setModelMask(radio->getModelMask());  // as system init does
  }
  std::string spi(const std::string& json) { return send("spi-client", json); }
  // A request without a reply, sent by a client with "spi" that stays connected until the
  // radio module has it: the server drops a message whose sender has gone before its identity
  // is known.
  void dump(const std::string& json) {
    const size_t before = fLines->linesOf(kDumpRequest).size();
    wdtest::ChildProcess c({vemoctl("spi-client"), "listen", kWdVemoServiceName, json, "--timeout", "60"});
    EXPECT_TRUE(fLines->waitForLine(kDumpRequest, "", before + 1, std::chrono::seconds(60)))
        << ::testing::PrintToString(fLines->texts());
    c.kill(SIGTERM);
    c.wait(std::chrono::seconds(60));
  }
  // The dump "latest-ziv-log.txt" points at in the snapshot folder, once the snapshot is done.
  std::string latestDump() {
    EXPECT_TRUE(fLines->waitForLine("NOBB:NoBBRadioModule:handleDumpStateComplete", "true"));
    std::error_code ec;
    const std::string folder = fRoot("/var/wireless/Library/Logs/Wreckfile/Baseband/");
    const std::string name = std::filesystem::read_symlink(folder + "latest-ziv-log.txt", ec).string();
    return name.empty() ? std::string() : wdtest::readFile(folder + name);
  }
};

TEST_F(RadioModuleRequests, TheRadioModuleHasTheTraceModuleBit) {
  EXPECT_TRUE(modelMaskContains(0x40000));
  EXPECT_EQ(logged("----------------- Created traceModule ----------------"), 1u);
  EXPECT_EQ(logged("----------------- Starting NoBBRadioModule ----------------"), 1u);
}

// No SMS test mode and no fast dormancy on this module: each only says so, and a test-mode
// read leaves its outputs as they were.
TEST_F(RadioModuleRequests, TheModuleHasNoTestModeAndNoFastDormancySupport) {
  ZIVRadioModule* radio = getRadioModule();
  int64_t mode = 7;
  int64_t options = 8;
  radio->getTestMode(mode, options);
  radio->setTestMode(1, 2);
  radio->enableFastDormancySupport(true, false);
  EXPECT_EQ(mode, 7);
  EXPECT_EQ(options, 8);
  logged("");  // everything written
  for (const char* name : {"NOBB:NoBBRadioModule_NOSUPPORT:getTestMode", "NOBB:NoBBRadioModule_NOSUPPORT:setTestMode",
                           "NOBB:NoBBRadioModule_NOSUPPORT:enableFastDormancySupport"}) {
    EXPECT_EQ(fLines->linesOf(name).size(), 1u) << name;
  }
}

TEST_F(RadioModuleRequests, ATracePropertyIsSetAndReadBack) {
  EXPECT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history",)"
                R"("kRadioTracePropertyValue":"16"})"),
            R"({"kDidSucceed":true})");
  EXPECT_EQ(spi(R"({"kRequest":"kRadioCopyTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history"})"),
            R"({"kRadioTracePropertyValue":"16"})");
  // A history that is not a number is refused.
  EXPECT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history",)"
                R"("kRadioTracePropertyValue":"lots"})"),
            R"({"kDidSucceed":false})");
}

TEST_F(RadioModuleRequests, TheClientNamesOfScratchRetentionReachTheZivLogTrace) {
  for (const char* trace : {"ZIVLog", "Zrk"}) {
    const std::string value = std::string(trace) == "Zrk" ? "false" : "true";
    EXPECT_EQ(spi(std::string(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":")") + trace +
                  R"(","kRadioTraceProperty":"preserve_scratch_logs_enabled","kRadioTracePropertyValue":")" + value +
                  R"("})"),
              R"({"kDidSucceed":true})")
        << trace;
    EXPECT_EQ(logged("Work Setting property of 'ZIVLog', key 'KeepScratchLogs', value '" + value + "'"), 1u) << trace;
    EXPECT_EQ(spi(std::string(R"({"kRequest":"kRadioCopyTraceProperty","kRadioTraceName":")") + trace +
                  R"(","kRadioTraceProperty":"preserve_scratch_logs_enabled"})"),
              R"({"kRadioTracePropertyValue":")" + value + R"("})")
        << trace;
  }
}

TEST_F(RadioModuleRequests, UnknownPropertiesAndMissingArgumentsAnswerEmpty) {
  EXPECT_EQ(spi(R"({"kRequest":"kRadioCopyTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"colour"})"),
            "{}");
  EXPECT_EQ(spi(R"({"kRequest":"kRadioCopyTraceProperty","kRadioTraceName":7,"kRadioTraceProperty":"history"})"), "{}");
  size_t sets = logged("Work Setting property");
  EXPECT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTracePropertyValue":"16"})"),
            "{}");
  EXPECT_EQ(logged("Work Setting property"), sets) << "nothing is called without a property";
  // An unknown trace is answered by the module: refused.
  EXPECT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"Nope","kRadioTraceProperty":"x"})"),
            R"({"kDidSucceed":false})");
}

TEST_F(RadioModuleRequests, AClientWithoutSpiIsRefused) {
  for (const char* r : {R"({"kRequest":"kRadioCopyTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history"})",
                        R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history","kRadioTracePropertyValue":"0"})"}) {
    EXPECT_EQ(send("vemo-plain", r), R"({"kPosixError":13})") << r;
  }
}

TEST_F(RadioModuleRequests, ADumpRequestWithoutAReasonAsksWithAnEmptyOne) {
  ASSERT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"enabled",)"
                R"("kRadioTracePropertyValue":"true"})"),
            R"({"kDidSucceed":true})");
  dump(R"({"kRequest":"kRadioModuleDumpBasebandState"})");
  EXPECT_EQ(fLines->linesOf(kDumpRequest).size(), 1u);
  // The snapshot then takes "no reason".
  EXPECT_EQ(latestDump().rfind("Reason: no reason\n", 0), 0u);
}

TEST_F(RadioModuleRequests, ADumpRequestLeavesASnapshotWithItsReason) {
  ASSERT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"enabled",)"
                R"("kRadioTracePropertyValue":"true"})"),
            R"({"kDidSucceed":true})");
  dump(R"({"kRequest":"kRadioModuleDumpBasebandState","kRadioModuleReason":"bench"})");
  const std::string dumped = latestDump();
  EXPECT_EQ(dumped.rfind("Reason: bench\n", 0), 0u) << dumped.substr(0, 100);
  EXPECT_NE(dumped.find("--------------  STATE DUMP --------------------"), std::string::npos);
}

TEST_F(RadioModuleRequests, WithoutTheTraceModuleBitNothingIsDone) {
  setModelMask(0);
  EXPECT_EQ(spi(R"({"kRequest":"kRadioSetTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history",)"
                R"("kRadioTracePropertyValue":"16"})"),
            "{}");
  EXPECT_EQ(spi(R"({"kRequest":"kRadioCopyTraceProperty","kRadioTraceName":"ZIVLog","kRadioTraceProperty":"history"})"),
            "{}");
  EXPECT_EQ(logged("Work Setting property"), 0u);
}

// Airplane mode (set by a REST client, as its publisher does) and Wi-Fi together decide whether
// the radio counts as off; only a change of the result is announced.
// Disconnects a slot of a radio-module event on every way out of a test, then lets an emission
// still running on the module's queue end: the record the slot writes to goes right after.
class ModuleEventConnection {
 public:
  explicit ModuleEventConnection(event::Connection connection) : fConnection(std::move(connection)) {}
  ~ModuleEventConnection() {
    fConnection.disconnect();
    if (auto* module = dynamic_cast<hvu::concurrency::Monitor*>(getRadioModule())) module->executeBlockAndWait([] {});
  }
  ModuleEventConnection(const ModuleEventConnection&) = delete;
  ModuleEventConnection& operator=(const ModuleEventConnection&) = delete;

 private:
  event::Connection fConnection;
};

TEST_F(RadioModuleRequests, AirplaneModeWithoutWiFiCountsAsRadioOffAndOnlyChangesAreAnnounced) {
  wdtest::CallRecord announced;
  const ModuleEventConnection c(event::WiFiOffInAirplaneMode.connect(
      [&](bool off) { announced.add(off ? "off" : "on"); }));
  const std::string check = "NOBB:NoBBRadioModule:checkNoBBRadioDownCondition";
  const std::string change = "NOBB:NoBBRadioModule:handleAirplaneModeChange_sync";
  struct Step {
    const char* airplane;  // "true"/"false": set by a client; null: a Wi-Fi report instead
    bool wifi;
    const char* checked;   // the check's line
    const char* result;    // its "Pretending" line, or null
    const char* event;     // "off"/"on", or null
  } steps[] = {
      {"true", false, "fNoBBWiFiOffInAirplaneMode false. fNoBBAirplaneMode true  fWiFiAvailable false",
       "Pretending that NoBB Radio is off. fNoBBAirplaneMode true  fWiFiAvailable false", "off"},
      {nullptr, true, "fNoBBWiFiOffInAirplaneMode true. fNoBBAirplaneMode true  fWiFiAvailable true",
       "Pretending that NoBB Radio is on. fNoBBAirplaneMode true  fWiFiAvailable true", "on"},
      {"false", true, "fNoBBWiFiOffInAirplaneMode false. fNoBBAirplaneMode false  fWiFiAvailable true", nullptr, nullptr},
      {nullptr, false, "fNoBBWiFiOffInAirplaneMode false. fNoBBAirplaneMode false  fWiFiAvailable false", nullptr,
       nullptr},
      {"true", false, "fNoBBWiFiOffInAirplaneMode false. fNoBBAirplaneMode true  fWiFiAvailable false",
       "Pretending that NoBB Radio is off. fNoBBAirplaneMode true  fWiFiAvailable false", "off"},
      {nullptr, true, "fNoBBWiFiOffInAirplaneMode true. fNoBBAirplaneMode true  fWiFiAvailable true",
       "Pretending that NoBB Radio is on. fNoBBAirplaneMode true  fWiFiAvailable true", "on"},
  };
  std::vector<std::string> events;
  logged("");
  size_t pretending = 0;  // the start's "on" among them
  for (const auto& l : fLines->linesOf(check)) pretending += l.text.rfind("Pretending", 0) == 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.checked);
    size_t seen = 0;
    for (const auto& l : fLines->linesOf(check)) seen += l.text == step.checked;
    if (step.airplane) {
      wdtest::ChildProcess set({restctl(), "set", "/wd/props/airplane_mode", step.airplane});
      EXPECT_EQ(set.wait(std::chrono::seconds(40)), 0) << set.output();
    } else {
      event::dataWifiAvailable(step.wifi, {});
    }
    ASSERT_TRUE(fLines->waitForLine(check, step.checked, seen + 1));
    if (step.event) {
      events.push_back(step.event);
      ASSERT_TRUE(announced.waitFor(step.event, static_cast<size_t>(std::count(events.begin(), events.end(), step.event))));
    }
    logged("");  // everything written
    if (step.result) {
      ++pretending;
      EXPECT_EQ(fLines->linesOf(check).back().text, step.result);
    }
    size_t lines = 0;
    for (const auto& l : fLines->linesOf(check)) lines += l.text.rfind("Pretending", 0) == 0;
    EXPECT_EQ(lines, pretending);
  }
  EXPECT_EQ(announced.calls(), events);
  // "true", "false", "true": three changes. A repeated value is no change and checks nothing.
  const size_t checks = fLines->linesOf(check).size();
  wdtest::ChildProcess again({restctl(), "set", "/wd/props/airplane_mode", "true"});
  EXPECT_EQ(again.wait(std::chrono::seconds(40)), 0);
  event::dataWifiAvailable(false, {});  // after the repeat on the module's queue
  ASSERT_TRUE(fLines->waitForLine(check, "fNoBBWiFiOffInAirplaneMode false. fNoBBAirplaneMode true  fWiFiAvailable false", 3));
  // Its "Pretending" line comes after that line: the radio counts as off again once announced.
  ASSERT_TRUE(announced.waitFor("off", 3));
  logged("");
  std::vector<std::string> changes;
  for (const auto& l : fLines->linesOf(change)) changes.push_back(l.text);
  EXPECT_EQ(changes, (std::vector<std::string>{"Airplane mode changing from false to true",
                                               "Airplane mode changing from true to false",
                                               "Airplane mode changing from false to true"}));
  // Only the Wi-Fi report's check, which finds the radio off again.
  EXPECT_EQ(fLines->linesOf(check).size(), checks + 2);
}

}  // namespace
