// A dial from a client's request to the IMS daemon and back, with the real call controller, the
// IMS command driver and the fake IMS daemon (a separate process on a real connection).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Events/RadioModuleEvents.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/QmiService.h"
#include "ZIV/Modules/CallModule/TolvServiceDriver.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "Tests/ims/ImsTestSupport.h"
#include "ZIV/Modules/CallModule/CallModelHandlers.h"
#include "ims/IMSCallCommandDriver.h"
#include "ims/SystemDeterminationManager.h"

namespace {

using imstest::json;
using imstest::sameValue;

// Bit 24 alone. SetUp hands it to setModelMask as its last step, once the controller, the driver
// and the handlers are in place.
constexpr uint32_t kCallModuleBit = 0x1000000;

// The fixture's client is created with this callback. The tests judge by the daemon's requests,
// the log lines and the controller's state, so what arrives here is dropped.
void ignoreEvent(IMSClientEvent, TsDictionaryRef, void*) {}

// The controller over the IMS command driver itself.
class IMSCallEndToEndTest : public calltest::ControllerFixture {
 protected:
  bool withDriver() const override { return false; }
  // SetUp reads this before it makes the controller, so a derived fixture picks the mode by
  // overriding it.
  virtual bool atCommandMode() const { return false; }
  void SetUp() override {
    // A fatal failure here leaves SetUp at once and the test body is skipped, but TearDown still
    // runs, so TearDown has to cope with members that were never filled.
    ASSERT_TRUE(fSipvale.ready());
    ControllerFixture::SetUp();
    // The scripted setting and the agent service come before CallController::create(), so both are
    // there when the controller and its driver start.
    if (atCommandMode()) {
      fImsConfig = std::make_unique<calltest::ScriptedImsConfig>();
      fImsConfig->set("enableATCommandMode", true);
      fAgentService = std::make_unique<wdtest::QmiService>(TolvServiceDriver::kServiceType);
    }
    fClient = AgentClientSharedRef::adopt(IMSClientCreate(kTsAllocatorDefault, fClientQueue, &ignoreEvent, nullptr));
    // Waits for the client's registration to reach the daemon before the handle is shared through
    // SystemDeterminationManager.
    ASSERT_TRUE(fSipvale.nextRequest("kRegistration"));
    SystemDeterminationManager::setIMSClientForTesting(fClient.get());
    // A controller of its own, made over the driver, its calls on their real state machines.
    fController.reset();
    // Both makers are bound ahead of create(), so the new controller has them from its start.
    CallStatusState::bindMaker(nullptr);
    IMSCommandDriver::bindMaker(&IMSCallCommandDriver::make);
    fController = CallController::create();
    fController->copyCallsForTesting();  // the start ran: the driver follows the named events
    fController->copyCallsForTesting();
    event::daemonReady();
    event::clientReady();
    // The two events above lead to seven subscription requests. Taking them here shows that the
    // driver is subscribed before a test pushes its first report.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(fSipvale.nextRequest("kSubscribeForNotification"));
    fController->copyCallsForTesting();
    wdtest::FakeRadioModule::installed().callModel = fController;
    installCallModelHandlers(fRegistry);
    setModelMask(kCallModuleBit);
  }
  // Undoes SetUp in steps: the call model is unhooked first, and the shared client handle is
  // cleared only after the base fixture's teardown. fClient itself is released later, with the
  // fixture's members, when the shared handle no longer points to it.
  void TearDown() override {
    wdtest::FakeRadioModule::installed().callModel.reset();
    ControllerFixture::TearDown();
    SystemDeterminationManager::setIMSClientForTesting(nullptr);
    fAgentService.reset();
    fImsConfig.reset();
  }
  // The IMS daemon reports `status` for call 4, and the controller has handled it.
  void report(const std::string& status, const std::string& more = "") {
    const std::string line = "-------->IMS Incoming Indication: ";
    // Counted before the push. If it were counted afterwards, the new line might already be
    // included and the wait would be for one line too many. With two such lines logged so far, the
    // wait below is for the third.
    const size_t before = fLines->count(line);
    // `more` is pasted in as ready JSON members without a leading comma, since the comma is added
    // below. With an empty `more` the inner dictionary holds just kCallId and kCallStatus.
    std::string message = R"({"request": "", "kEventKey": 5, "kEventDictKey": {"kCallId": 4, "kCallStatus": ")" + status + "\"";
    if (!more.empty()) message += ", " + more;
    message += "}}";
    ASSERT_TRUE(fSipvale.push(message));
    ASSERT_TRUE(fLines->waitFor(line, before + 1));
    fController->copyCallsForTesting();
    fController->copyCallsForTesting();  // and what the handlers posted
  }

  // Declared ahead of the client and its queue. Members are destroyed in reverse order, so the
  // daemon outlives the client connected to it.
  wdtest::FakeSipvale fSipvale;
  dispatch::QueueRef fClientQueue = dispatch::createSerialQueue("IMS client");
  AgentClientSharedRef fClient;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  std::unique_ptr<calltest::ScriptedImsConfig> fImsConfig;
  std::unique_ptr<wdtest::QmiService> fAgentService;
};

TEST_F(IMSCallEndToEndTest, ADialReachesTheIMSDaemonAndItsReportsMoveTheCallToItsEnd) {
  vemo::dict request;
  request.set_value("kPhoneNumber", vemo::makeString("5551234"));
  request.set_value("kSource", vemo::makeString("watch"));
  request.set_value("kCallTypes", vemo::makeInt64(0));
  vemo::dict reply = fRegistry.call("kCallModelDial", request);
  ASSERT_TRUE(reply.getBool("kValid"));

  vemo::dict start = fSipvale.nextRequest("kCallStart");
  ASSERT_TRUE(start);
  auto calls = fController->copyCallsForTesting();
  ASSERT_EQ(calls.size(), 1u);
  // The uuid is made during the dial, so the expected message can only be put together from the
  // call itself.
  const std::string uuid = calls.front()->getUUIDString();
  EXPECT_TRUE(sameValue(start, json(R"({"request": "kCallStart", "kCallDialedNumber": "5551234", "kCallOptions":
                                         {"kCallTTYEnabled": false, "kCallUuid": ")" +
                                    uuid + R"(", "kCallRelayEnabled": false, "kIMSCallAudioSourceId": "watch"}})")))
      << vemo::toJson(start);

  // This reference keeps the call alive after the controller has dropped it, so the disconnect
  // error can still be read at the end.
  std::shared_ptr<Call> call = calls.front();
  struct Step {
    const char* status;
    std::string more;
    CallStatus after;
  };
  // Only the first report carries the uuid. The later ones name call 4 alone, so they move this
  // call only if the first report tied that id to it.
  const std::vector<Step> steps{
      {"kCallStatusDialing", R"("kCallUuid": ")" + uuid + "\"", CallStatus::kDialing},
      {"kCallStatusRinging", "", CallStatus::kAlerting},
      {"kCallStatusActive", "", CallStatus::kActive},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    report(step.status, step.more);
    // The status is read inside executeSync, in turn with the controller's own work, not from the
    // test's thread beside it.
    EXPECT_EQ(fController->executeSync([&] { return call->getCallStatus(); }), step.after);
  }
  report("kCallStatusDisconnected", R"("kCallDisconnectionReasonKey": "kCallDisconnectionReasonRemoteBusy")");
  EXPECT_TRUE(fLines->waitFor("Call Disconnected due to remote user busy with call Id 4"));
  EXPECT_EQ(fController->executeSync([&] { return call->getCallInfo().fDisconnectError; }), kUserBusy);
  EXPECT_TRUE(fController->copyCallsForTesting().empty());
  // The driver keeps its own count of calls, so it is checked apart from the controller's list,
  // which is already empty here.
  const std::string dump = fController->copyStateDump();
  EXPECT_NE(dump.find("IMSCommandDriver has 0 calls\n"), std::string::npos) << dump;
}

// AT-command mode: the baseband call agent asks for an emergency call; the controller dials it
// and the request carries the agent's call id once.
class ATCommandEndToEndTest : public IMSCallEndToEndTest {
 protected:
  bool atCommandMode() const override { return true; }
};

TEST_F(ATCommandEndToEndTest, TheAgentsEmergencyCallIsDialledByTheControllerWithItsBasebandId) {
  // The indication must wait for both the connection and the registration; sent earlier, it could
  // find nobody listening.
  ASSERT_TRUE(fAgentService->waitForClient());
  ASSERT_TRUE(fLines->waitFor("TolvServiceDriver: success registering for indications"));
  std::vector<uint8_t> origination{7, 0, 0, 9, 0, 0, 0, 7};
  const std::string number = "5551234";
  // The number follows the eight leading bytes as plain characters without a terminator, which
  // makes 15 bytes in all.
  origination.insert(origination.end(), number.begin(), number.end());
  qmi::Message indication(TolvServiceDriver::kCallCommandIndication);
  indication.addTlv(TolvServiceDriver::kOriginationTlv, origination);
  fAgentService->sendIndication(indication);
  ASSERT_TRUE(fLines->waitFor("IMSCommandDriver::dialATCommandEmergencyCall dialing: 5551234 bbCallId: 7"));
  vemo::dict start = fSipvale.nextRequest("kCallStart");
  ASSERT_TRUE(start);
  EXPECT_EQ(start.getString("kCallDialedNumber"), "5551234");
  EXPECT_EQ(vemo::dict(start.get_value("kCallOptions")).get_value("kBasebandCallId").int64Value(), 7);
  EXPECT_TRUE(fLines->waitFor("Dialing E911 call using ATD bbCallId: 7"));
  EXPECT_EQ(fController->copyCallsForTesting().size(), 1u);

  // The next call goes without it.
  vemo::dict request;
  request.set_value("kPhoneNumber", vemo::makeString("5559876"));
  request.set_value("kSource", vemo::makeString("watch"));
  request.set_value("kCallTypes", vemo::makeInt64(0));
  // This dial takes the client's route while the emergency call is still listed, so an id left
  // over from that call would show up in its options.
  ASSERT_TRUE(fRegistry.call("kCallModelDial", request).getBool("kValid"));
  vemo::dict next = fSipvale.nextRequest("kCallStart");
  ASSERT_TRUE(next);
  EXPECT_FALSE(vemo::dict(next.get_value("kCallOptions")).contains("kBasebandCallId"));
}

}  // namespace
