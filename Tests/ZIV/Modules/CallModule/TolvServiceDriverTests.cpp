// The baseband call agent's driver against a real QMI service 230 on a socket under a temporary
// root; its orders reach a recording IMS command driver, and in AT-command mode the IMS command
// driver's stand-in, which makes the agent's driver and gives it the call ids.
#include "ZIV/Modules/CallModule/TolvServiceDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/QmiService.h"
#include "Tests/Support/TempRoot.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "ims/IMSCallCommandDriver.h"

namespace {

using calltest::RecordingDriver;

// Joins fixed header bytes and a text such as a phone number, which is added without a terminating
// zero.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> head, const std::string& tail = "") {
  std::vector<uint8_t> out(head);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class TolvServiceDriverTest : public ::testing::Test {
 protected:
  // Returns once the agent has registered for indications, so that a command sent next finds it
  // listening. The ASSERTs leave this helper only, not the calling test.
  void startAgent() {
    fAgent = TolvServiceDriver::create(fDriver);
    ASSERT_TRUE(fService.waitForClient());
    ASSERT_TRUE(fLog->waitFor("TolvServiceDriver: success registering for indications"));
  }
  // Sends one call command and waits for `line`, which that command logs last.
  void command(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tlvs, const std::string& line) {
    // The same line may have been logged by an earlier command, so the wait is for one more than
    // there were before sending.
    const size_t before = fLog->count(line);
    qmi::Message indication(TolvServiceDriver::kCallCommandIndication);
    for (const auto& [type, value] : tlvs) indication.addTlv(type, value);
    fService.sendIndication(indication);
    ASSERT_TRUE(fLog->waitFor(line, before + 1)) << line;
    // The line can be logged before the handler has finished, as with "calling
    // ...dialATCommandEmergencyCall". An empty block on the agent's queue returns only after the
    // handler has.
    fAgent->getQueue()->sync([] {});
  }
  // Returns the orders after `mark` and moves `mark` to the end, so each order is seen by one
  // caller once. The driver's own record is left whole.
  std::vector<std::string> ordersSince(size_t& mark) {
    auto all = fDriver->fOrders.orders();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    mark = all.size();
    return out;
  }

  // Declared first, and so destroyed last: the service's socket lives under this root.
  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::QmiService fService{TolvServiceDriver::kServiceType};
  dispatch::QueueRef fCallQueue = dispatch::createSerialQueue("CallController");
  std::shared_ptr<RecordingDriver> fDriver = RecordingDriver::create(fCallQueue, "IMSCallCommandDriver");
  std::shared_ptr<TolvServiceDriver> fAgent;
};

TEST_F(TolvServiceDriverTest, StartEnablesCallCommandsOverServiceTwoThirty) {
  startAgent();
  EXPECT_EQ(fLog->count("TolvServiceDriver, Trying to start client"), 1u);
  EXPECT_EQ(fLog->count("TolvServiceDriver, client started"), 1u);
  ASSERT_TRUE(fService.waitForRequests(1));
  auto request = fService.requests()[0];
  EXPECT_EQ(request.message.msgId(), TolvServiceDriver::kEnableCallCommandsRequest);
  // After the first five bytes of the record comes a single TLV: type 0x01, length 1 as two bytes
  // with the low one first, and value 1, which turns the call commands on.
  EXPECT_EQ(std::vector<uint8_t>(request.record.begin() + 5, request.record.end()),
            (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x01}));
  fService.sendServerError();
  ASSERT_TRUE(fLog->waitFor("TolvServiceDriver, server error"));
  fService.closeClient();
  ASSERT_TRUE(fLog->waitFor("TolvServiceDriver, client stopped"));
}

TEST_F(TolvServiceDriverTest, AFailedEnableIsLoggedWithTheErrorsName) {
  // Set before the driver is created, because the enable request goes out as part of its start.
  fService.setResponder([](const qmi::Message& r) { return wdtest::QmiService::failure(r.msgId(), 3); });
  fAgent = TolvServiceDriver::create(fDriver);
  ASSERT_TRUE(fLog->waitFor("TolvServiceDriver: error registering kQmiErrorInternal"));
  EXPECT_EQ(fLog->count("TolvServiceDriver: success registering for indications"), 0u);
}

TEST_F(TolvServiceDriverTest, WithoutAnIMSCommandDriverNoClientIsMade) {
  // With no command driver to pass orders to, creation still succeeds, but it logs one line and
  // never gets as far as starting a client.
  auto idle = TolvServiceDriver::create(nullptr);
  EXPECT_FALSE(idle->hasClient());
  EXPECT_EQ(fLog->count("TolvServiceDriver could not get CallCommandDriver"), 1u);
  EXPECT_EQ(fLog->count("TolvServiceDriver, Trying to start client"), 0u);
}

TEST_F(TolvServiceDriverTest, CallCommandsRunOnTheIMSDriversQueue) {
  startAgent();
  // The agent's id comes first and the call id second, the reverse of the order in the log line:
  // agent's call 7 is call 3.
  fAgent->setCallIdForBasebandCallId(7, 3);
  EXPECT_EQ(fLog->count("TolvServiceDriver::setCallIdForBasebandCallId call id: 3, basebandCallId: 7"), 1u);
  const std::string origination = "TolvServiceDriver CallOrigination, unused parameters are audio attr: ";
  const std::string dropped = "TolvServiceDriver dropping call command 5";
  // A row sends its TLVs as one indication, waits for lastLine, then compares the orders given
  // since the previous row and the call ids that went with them.
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> tlvs;
    std::string lastLine;
    std::vector<std::string> orders;
    std::vector<std::string> callIds;
  };
  // An origination (0x10) has eight header bytes and then the number. In {7, 0, 1, 0, 0, 2, 3, 7}
  // the agent's id is 7, audio is 2, video is 3 and the number has 7 digits. A 9 in the fourth
  // byte makes the call an emergency. An answer (0x11) is exactly six bytes: the third is 1 to
  // accept and 0 to reject, the fourth the rejection cause. A release (0x12) is the id alone.
  // Wrong lengths are dropped with no order, and an origination hides a release sent with it.
  const Case cases[] = {
      {"origination",
       {{0x10, bytes({7, 0, 1, 0, 0, 2, 3, 7}, "5551234")}},
       origination + "2, video attr: 3, number length: 7",
       {"requiresCivicLocation(5551234, 1, 1, 7)"},
       {}},
      {"emergency origination",
       {{0x10, bytes({7, 0, 2, 9, 0, 2, 3, 3}, "911")}},
       "calling fIMSCallCommandDriver->dialATCommandEmergencyCall",
       {"dialATCommandEmergencyCall(911, 2, 7)"},
       {}},
      {"origination of exactly 8 bytes", {{0x10, bytes({5, 0, 0, 0, 0, 0, 0, 0})}}, origination + "0, video attr: 0, number length: 0",
       {"requiresCivicLocation(, 1, 1, 5)"}, {}},
      {"origination and release", {{0x10, bytes({7, 0, 0, 0, 0, 0, 0, 1}, "1")}, {0x12, {7}}},
       origination + "0, video attr: 0, number length: 1", {"requiresCivicLocation(1, 1, 1, 7)"}, {}},
      {"answer", {{0x11, {7, 0, 1, 0, 0, 0}}}, "TolvServiceDriver CallAnswer, unused parameters are audio attr: 0, video attr: 0, rejection cause: 0",
       {"answerIncomingCall"}, {"answerIncomingCall(3)"}},
      {"rejection", {{0x11, {7, 0, 0, 17, 0, 0}}}, "rejection cause: 17", {"endThisCall"}, {"endThisCall(3)"}},
      {"answer of 7 bytes", {{0x11, {7, 0, 1, 0, 0, 0, 0}}}, dropped + ": TLV 0x11 has a bad length 7", {}, {}},
      {"short origination", {{0x10, {7, 0, 1}}}, dropped + ": TLV 0x10 has a bad length 3", {}, {}},
      {"empty release", {{0x12, {}}}, dropped + ": TLV 0x12 has a bad length 0", {}, {}},
      {"release", {{0x12, {7}}}, "TolvServiceDriver CallRelease, BBCallId: 7", {"endThisCall"}, {"endThisCall(3)"}},
      {"release never mapped", {{0x12, {8}}}, "No callId for basebandCall Id, 8", {}, {}},
      {"release never mapped, again", {{0x12, {8}}}, "No callId for basebandCall Id, 8", {}, {}},
      {"answer never mapped", {{0x11, {9, 0, 1, 0, 0, 0}}}, "No callId for basebandCall Id, 9", {}, {}},
      {"nothing", {{0x13, {1}}}, "TolvServiceDriver received an empty indication", {}, {}},
  };
  // Orders and call ids are recorded in two lists of different length, an origination having no
  // call id, so each needs its own mark.
  size_t orderMark = 0;
  size_t idMark = 0;
  for (const Case& c : cases) {
    command(c.tlvs, c.lastLine);
    EXPECT_EQ(ordersSince(orderMark), c.orders) << c.what;
    auto ids = fDriver->fCallIds.orders();
    EXPECT_EQ(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(idMark), ids.end()), c.callIds) << c.what;
    idMark = ids.size();
  }
  EXPECT_EQ(fLog->count("TolvServiceDriver CallOrigination, BBCallId: 7 to number: 5551234, isEmergency: 0, "
                        "isCallIdRestricted: 1"),
            1u);
  // The emergency row's third byte is 2, and it is not reported as restricted; the first row's 1
  // is.
  EXPECT_EQ(fLog->count("TolvServiceDriver CallOrigination, BBCallId: 7 to number: 911, isEmergency: 1, "
                        "isCallIdRestricted: 0"),
            1u);
  EXPECT_EQ(fLog->count("TolvServiceDriver CallAnswer, BBCallId: 7, isRejection: 0"), 1u);
  EXPECT_EQ(fLog->count("TolvServiceDriver CallAnswer, BBCallId: 7, isRejection: 1"), 1u);
  // The repeated row is there for this: had the first failed lookup inserted an empty entry for 8,
  // the second release would have found it and given an order.
  EXPECT_EQ(fLog->count("No callId for basebandCall Id, 8"), 2u);  // no entry was added
  // The commands arrive on the agent's queue, so this shows that each order was moved to the
  // command driver's queue before it ran.
  for (const auto& where : fDriver->fOrderQueues.orders()) EXPECT_EQ(where, "own queue");

  // A later mapping replaces the earlier one.
  fAgent->setCallIdForBasebandCallId(7, 4);
  command({{0x12, {7}}}, "TolvServiceDriver CallRelease, BBCallId: 7");
  EXPECT_EQ(fDriver->fCallIds.orders().back(), "endThisCall(4)");
}

// AT-command mode of the IMS command driver: made once the IMS daemon is ready when
// the carrier's IMS configuration asks for it, with the call ids of the IMS daemon's call status
// reports fed back to the agent's driver.
class ATCommandModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // make() returns the base type; the cast gives access to the members that only the IMS driver
    // has.
    fDriver = std::static_pointer_cast<IMSCallCommandDriver>(
        IMSCallCommandDriver::make(fQueue, "IMSCallCommandDriver", nullptr));
    fDriver->init();
    fDriver->copyTolvServiceDriverForTesting();  // the start ran: the driver follows the IMS daemon
  }
  // `times` is the number of ready lines expected in the whole test so far, not in this call,
  // because the log is never cleared: a second call must pass 2.
  void becomeReady(size_t times = 1) {
    event::daemonReady();
    ASSERT_TRUE(fLog->waitFor("IMS Daemon is now ready to be used", times));
    fDriver->copyTolvServiceDriverForTesting();  // the mode is decided
  }
  // The IMS daemon reports call `callId`, with the agent's id when given (a number or not).
  void report(int64_t callId, std::optional<vemo::object> basebandCallId) {
    vemo::dict status;
    status.set_value("kCallId", vemo::makeInt64(callId));
    status.set_value("kCallStatus", vemo::makeString("kCallStatusDialing"));
    // Without an id the key is left out altogether, which is a different case from a key holding
    // something that is not a number.
    if (basebandCallId) status.set_value("kBasebandCallId", *basebandCallId);
    const std::string line = "Call Indication for call id = " + std::to_string(callId);
    const size_t before = fLog->count(line);
    fDriver->handleCallStatusChanged(status);
    ASSERT_TRUE(fLog->waitFor(line, before + 1));
  }
  // Sends one call command and waits until the agent's driver has acted on it (`line` is its last).
  void command(uint8_t type, const std::vector<uint8_t>& value, const std::string& line) {
    const size_t before = fLog->count(line);
    qmi::Message indication(TolvServiceDriver::kCallCommandIndication);
    indication.addTlv(type, value);
    fService.sendIndication(indication);
    ASSERT_TRUE(fLog->waitFor(line, before + 1)) << line;
    // Fetched each time, as another ready daemon replaces the agent's driver. There must be one,
    // so this helper is only for tests that have the mode on.
    fDriver->copyTolvServiceDriverForTesting()->getQueue()->sync([] {});
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::QmiService fService{TolvServiceDriver::kServiceType};
  calltest::ScriptedImsConfig fImsConfig;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("CallController");
  std::shared_ptr<IMSCallCommandDriver> fDriver;
};

TEST_F(ATCommandModeTest, TheCallIdsOfTheIMSDaemonsReportsReachTheAgentsOrders) {
  // Must come before becomeReady(), because the mode is decided when the daemon reports ready.
  fImsConfig.set("enableATCommandMode", true);
  becomeReady();
  ASSERT_TRUE(fDriver->copyTolvServiceDriverForTesting());
  ASSERT_TRUE(fService.waitForClient());
  ASSERT_TRUE(fLog->waitFor("TolvServiceDriver: success registering for indications"));

  command(0x10, bytes({7, 0, 1, 0, 0, 2, 3, 7}, "5551234"),
          "TolvServiceDriver CallOrigination, unused parameters are audio attr: 2, video attr: 3, number length: 7");
  EXPECT_TRUE(fLog->waitFor("Error dialing to number 5551234"));  // dialled, with no client to send it
  command(0x10, bytes({8, 0, 0, 9, 0, 0, 0, 3}, "911"), "calling fIMSCallCommandDriver->dialATCommandEmergencyCall");
  EXPECT_TRUE(fLog->waitFor("IMS daemon not ready"));  // the driver has no client to dial with

  // This report ties agent's call 7 to call 3. The release that follows carries only the 7, so
  // endThisCall(3) proves that the mapping was used.
  report(3, vemo::makeInt64(7));
  EXPECT_EQ(fLog->count("AT COMMAND dialing with call id: 3, basebandCallId: 7"), 1u);
  EXPECT_EQ(fLog->count("TolvServiceDriver::setCallIdForBasebandCallId call id: 3, basebandCallId: 7"), 1u);
  command(0x12, {7}, "TolvServiceDriver CallRelease, BBCallId: 7");
  EXPECT_EQ(fDriver->recordedCallIds(), std::vector<std::string>{"endThisCall(3)"});

  // A later report for the same agent's call replaces the mapping.
  report(4, vemo::makeInt64(7));
  command(0x11, {7, 0, 1, 0, 0, 0}, "TolvServiceDriver CallAnswer, unused parameters are audio attr: 0, video attr: 0, rejection cause: 0");
  EXPECT_EQ(fDriver->recordedCallIds(), (std::vector<std::string>{"endThisCall(3)", "answerIncomingCall(4)"}));

  // No agent's id (255, not a number, absent): nothing mapped.
  report(5, vemo::makeInt64(255));
  // 255 is a number and is logged as one, but it makes no mapping. The text "8" and the absent id
  // are not even logged.
  EXPECT_EQ(fLog->count("AT COMMAND dialing with call id: 5, basebandCallId: 255"), 1u);
  report(6, vemo::makeString("8"));
  report(9, std::nullopt);
  EXPECT_EQ(fLog->count("AT COMMAND dialing with call id: 6"), 0u);
  EXPECT_EQ(fLog->count("AT COMMAND dialing with call id: 9"), 0u);
  // Counts by the start of the line, whatever the ids are: the two are the reports of calls 3 and
  // 4.
  EXPECT_EQ(fLog->count("TolvServiceDriver::setCallIdForBasebandCallId"), 2u);
  // An id the agent never had mapped acts on no call.
  command(0x12, {8}, "No callId for basebandCall Id, 8");
  command(0x12, {255}, "No callId for basebandCall Id, 255");
  // Still the two from before, so neither unmapped release gave an order.
  EXPECT_EQ(fDriver->recordedCallIds().size(), 2u);
}

TEST_F(ATCommandModeTest, AnotherReadyDaemonReplacesTheAgentsDriverAndTheDriverOutlivesNeither) {
  fImsConfig.set("enableATCommandMode", true);
  becomeReady();
  // Held weakly, so that the test itself does not keep the replaced driver alive.
  std::weak_ptr<TolvServiceDriver> first = fDriver->copyTolvServiceDriverForTesting();
  ASSERT_FALSE(first.expired());
  // The queue is kept by a reference of its own, so it can still be waited on once the driver is
  // gone.
  const dispatch::QueueRef firstQueue = first.lock()->getQueue();
  ASSERT_TRUE(fLog->waitFor("TolvServiceDriver: success registering for indications"));  // its start is over
  becomeReady(2);
  EXPECT_TRUE(fLog->waitFor("TolvServiceDriver, Trying to start client", 2));
  std::weak_ptr<TolvServiceDriver> second = fDriver->copyTolvServiceDriverForTesting();
  firstQueue->sync([] {});  // a client event of the first that was running has finished
  // A client event that was running could hold the last strong reference, which is why the queue
  // is emptied before this check.
  EXPECT_TRUE(first.expired());
  ASSERT_FALSE(second.expired());
  // The agent's driver holds the IMS command driver weakly: the pair does not keep itself.
  const dispatch::QueueRef agentQueue = second.lock()->getQueue();
  fDriver.reset();
  fQueue->sync([] {});       // the driver is destroyed on its queue
  agentQueue->sync([] {});   // and no client event of the agent still runs
  // The IMS driver held the only lasting reference, so the agent's driver goes with it.
  EXPECT_TRUE(second.expired());
}

TEST_F(ATCommandModeTest, WithoutTheCarrierAskingThereIsNoAgentsDriver) {
  struct Case {
    const char* what;
    std::function<void(calltest::ScriptedImsConfig&)> configure;
  };
  // Only a boolean true turns the mode on; the text "true" counts as not asked for.
  const Case cases[] = {
      {"absent", [](calltest::ScriptedImsConfig&) {}},
      {"false", [](calltest::ScriptedImsConfig& c) { c.set("enableATCommandMode", false); }},
      {"not a boolean", [](calltest::ScriptedImsConfig& c) { c.setText("enableATCommandMode", "true"); }},
  };
  size_t ready = 0;
  for (const Case& c : cases) {
    // A fresh configuration for each row, so no value is left over from the row before.
    calltest::ScriptedImsConfig config;
    c.configure(config);
    // The ready lines of earlier rows stay in the log, so the total to wait for grows by one each
    // time.
    becomeReady(++ready);
    EXPECT_FALSE(fDriver->copyTolvServiceDriverForTesting()) << c.what;
    // The report carries a usable agent's id, but with no agent's driver there is nobody to give
    // it to, and the dialling line below is not logged.
    report(3, vemo::makeInt64(7));
  }
  // Checked after the loop, so it covers all three rows at once.
  EXPECT_EQ(fLog->count("TolvServiceDriver, Trying to start client"), 0u);
  EXPECT_EQ(fLog->count("AT COMMAND dialing with call id: "), 0u);
}

}  // namespace
