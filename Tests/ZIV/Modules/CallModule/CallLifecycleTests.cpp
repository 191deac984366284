// A call's whole life through the controller with the real call-status machines: dialled on a
// recording driver, reported by it (call id, alerting, active), ended by the user and by the
// driver's end report, with the client events in their order. The REST server is the real one of
// the test process. The driver's reports reach the call on the controller's queue, as the
// command-driver delegate will hand them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/CallStatusMachine.h"

namespace {

class CallLifecycleTest : public wdtest::RestFixture {
 public:
  void SetUp() override {
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    wdtest::FakeRadioModule::installed().reset();
    RestFixture::SetUp();
    fController = calltest::startWithRecordingIms(fIms);
  }
  void TearDown() override {
    fController.reset();
    IMSCommandDriver::bindMaker(nullptr);
    RestFixture::TearDown();
  }

  // Runs `f` on the controller's queue, where drivers report and calls take their events.
  template <typename F>
  void onQueue(F&& f) {
    fController->executeSync([&] {
      f();
      return 0;
    });
  }
  // The client events so far: "1 flags 2" for a status event with its flags' low byte.
  std::vector<std::string> clientEvents() {
    std::vector<std::string> out;
    for (const auto& e : fEvents.events()) {
      std::string text = std::to_string(static_cast<int>(e.event));
      if (e.event == kHvEventCallStatus) {
        const vemo::dict call = vemo::dict(e.additional).getDict(kHvCallProcessing);
        text += " flags " + std::to_string(call.getInt64("kCallFlags") & 0xFF);
      }
      out.push_back(text);
    }
    return out;
  }

  wdtest::FakeClientEventSink fEvents;
  std::shared_ptr<CallController> fController;
  std::shared_ptr<calltest::RecordingDriver> fIms;
};

// Whether `wanted` stands in `seen` in this order (other entries may come between).
bool inOrder(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  auto at = seen.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, seen.end(), w);
    if (at == seen.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(CallLifecycleTest, ADialledCallGoesFromIdleToDisconnectedWithItsClientEvents) {
  const CallInfo dialled = fController->dial("5551234", 3, "speaker", kWdCallSourceModeNormal, false);
  ASSERT_TRUE(dialled.hasValidUUID());
  auto calls = fController->copyCallsForTesting();
  ASSERT_EQ(calls.size(), 1u);
  std::shared_ptr<Call> call = calls.front();
  auto& machine = dynamic_cast<CallStatusMachine&>(call->getStateMachine());
  EXPECT_EQ(machine.currentState(), CallStatusMachine::State::Dialing);

  onQueue([&] { call->gotCallId(3); });
  onQueue([&] { call->callAlerting(); });
  EXPECT_EQ(machine.currentState(), CallStatusMachine::State::Alerting);
  onQueue([&] { call->callActive(); });
  EXPECT_EQ(machine.currentState(), CallStatusMachine::State::Active);
  onQueue([&] { call->endPressed(); });
  EXPECT_EQ(machine.currentState(), CallStatusMachine::State::WaitingToDisconnect);
  onQueue([&] { call->callEnded(); });
  fController->copyCallsForTesting();  // what the disconnect posted has run

  const std::vector<std::string> events = clientEvents();
  EXPECT_TRUE(inOrder(events, {"1 flags 2", "1 flags 3", "2", "1 flags 0", "1 flags 5", "95"}))
      << ::testing::PrintToString(events);
  EXPECT_EQ(fIms->fOrders.count("dial"), 1u);
  EXPECT_EQ(fIms->fOrders.count("endThisCall"), 1u);
  EXPECT_TRUE(fController->copyCallsForTesting().empty()) << "the finished call was cleaned up";
  EXPECT_EQ(call->getCallId(), 3u);
  EXPECT_EQ(call->getCallStatus(), CallStatus::kDisconnected);
  EXPECT_EQ(machine.currentState(), CallStatusMachine::State::Disconnected);
}

}  // namespace
