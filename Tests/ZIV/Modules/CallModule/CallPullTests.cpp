// Pulling the paired device's call and the handoff answer, against a controller with the real
// call-status machines, the recording IMS driver, scripted IMS configuration, the REST server of
// the test process and the dispatch layer's test clock (the call times are uptime seconds).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Source/Events/RadioModuleEvents.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"

namespace {

enum class Role { kPrimary, kSecondary, kNeither };

CallUUIDRef uuidOf(uint8_t fill) {
  TsUUIDBytes bytes{};
  for (auto& b : bytes.byte) b = fill;
  return uuidFromBytes(bytes);
}

bool sameUuid(const CallUUIDRef& a, const CallUUIDRef& b) {
  if (!a || !b) return false;
  const TsUUIDBytes x = TsUUIDGetUUIDBytes(a.get());
  const TsUUIDBytes y = TsUUIDGetUUIDBytes(b.get());
  return std::memcmp(x.byte, y.byte, sizeof x.byte) == 0;
}

class CallPullTest : public wdtest::RestFixture {
 public:
  void SetUp() override {
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    setRole(Role::kPrimary);
    wdtest::FakeRadioModule::installed().reset();
    RestFixture::SetUp();
    fController = calltest::startWithRecordingIms(fIms);
  }
  void TearDown() override {
    fController.reset();
    IMSCommandDriver::bindMaker(nullptr);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    RestFixture::TearDown();
  }

  // Removes every call and waits for the removal; what it logged is written and dropped.
  void removeCalls() {
    for (const auto& call : fController->copyCallsForTesting()) fController->cleanUpCall(call->getUUID());
    EXPECT_TRUE(fController->copyCallsForTesting().empty());
    clearLog();
  }
  void clearLog() {
    fLog->flush()->wait(std::chrono::seconds(10));
    fLines->clear();
  }
  static void setRole(Role role) {
    getProductConfiguration().fIsPrimaryDevice = role == Role::kPrimary;
    getProductConfiguration().fIsSecondaryDevice = role == Role::kSecondary;
  }
  template <typename F>
  void onQueue(F&& f) {
    fController->executeSync([&] {
      f();
      return 0;
    });
  }
  // The controller's handoff answer, computed again now.
  bool handoffPossible() {
    onQueue([&] { fController->setKeswoldCallHandoffPossible(); });
    return fController->isKeswoldCallHandoffPossible();
  }
  std::vector<bool> handoffEvents() {
    std::vector<bool> out;
    for (const auto& e : fEvents.events()) {
      if (e.event == kHvEventPullCallIsPossible) out.push_back(e.data.getBool(kHvPullCallIsPossible, false));
    }
    return out;
  }
  // The one pulled call after a pull of `duration` seconds, gone active `later` seconds on.
  uint32_t startAfterPull(int32_t duration, int64_t later) {
    const CallInfo pulled = fController->pullCallFromOtherDevice("5551234", "Ann", duration, 1, uuidOf(0x11));
    EXPECT_TRUE(pulled.hasValidUUID());
    auto calls = fController->copyCallsForTesting();
    EXPECT_EQ(calls.size(), 1u);
    if (calls.size() != 1) return 0;
    std::shared_ptr<Call> call = calls.front();
    fClock->advance(std::chrono::seconds(later));
    onQueue([&] { call->gotCallId(3); });
    onQueue([&] { call->callActive(); });
    return call->getStartTime();
  }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::FakeClientEventSink fEvents;
  calltest::ScriptedImsConfig fImsConfig;
  std::shared_ptr<CallController> fController;
  std::shared_ptr<calltest::RecordingDriver> fIms;
};

TEST_F(CallPullTest, APrimaryDeviceDialsTheTransferNumberForACallShownAsTheOtherOne) {
  const CallUUIDRef other = uuidOf(0x11);
  const CallInfo pulled = fController->pullCallFromOtherDevice("5551234", "Ann", 30, 1, other);
  EXPECT_EQ(logged("Secondary device's call: Ph Num: 5551234, Name: Ann, Duration: 30, Direction: MobileOriginated, "
                   "UUID: " +
                   uuidToString(other)),
            1u);
  EXPECT_EQ(logged("Pulling in call from other device. Dialing *11"), 1u);
  EXPECT_TRUE(sameUuid(pulled.fUuid, other));
  EXPECT_EQ(pulled.fCallerName, "Ann");
  EXPECT_EQ(pulled.fPhoneNumber, "5551234");
  EXPECT_TRUE(pulled.fPulledCall);
  EXPECT_TRUE(pulled.fClientNeedsToSetupAudioInterruptions);  // not on iWLAN
  ASSERT_TRUE(fIms->fDetails.waitFor("dial(*11)"));
  EXPECT_EQ(fIms->fDetails.count("dial(5551234)"), 0u);

  auto calls = fController->copyCallsForTesting();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls.front()->isPulledCall());
  EXPECT_EQ(calls.front()->getCallStatus(), CallStatus::kDialing);

  // Going active sets the start back by the other device's 30 seconds.
  const uint64_t now = getUptimeSeconds();
  onQueue([&] { calls.front()->gotCallId(3); });
  onQueue([&] { calls.front()->callActive(); });
  EXPECT_EQ(calls.front()->getStartTime(), static_cast<uint32_t>(now - 30));
  EXPECT_EQ(calls.front()->getCallInfo().fSessionStartTime, static_cast<uint32_t>(now - 30));
}

TEST_F(CallPullTest, TheTransferNumberComesFromTheCarrierWhenItIsAString) {
  struct Case {
    const char* what;
    std::function<void(calltest::ScriptedImsConfig&)> configure;
    std::string dialled;
  };
  const Case cases[] = {
      {"no key", [](calltest::ScriptedImsConfig&) {}, "*11"},
      {"not a string", [](calltest::ScriptedImsConfig& c) { c.set("CallTransferDialNumber", true); }, "*11"},
      {"a string", [](calltest::ScriptedImsConfig& c) { c.setText("CallTransferDialNumber", "*55"); }, "*55"},
  };
  for (const Case& c : cases) {
    calltest::ScriptedImsConfig config;
    c.configure(config);
    clearLog();
    const CallInfo pulled = fController->pullCallFromOtherDevice("5551234", "Ann", 0, 2, uuidOf(0x22));
    ASSERT_TRUE(pulled.hasValidUUID()) << c.what;
    EXPECT_EQ(pulled.fDirection, CallDirection::MobileTerminated) << c.what;
    EXPECT_EQ(logged("Pulling in call from other device. Dialing " + c.dialled), 1u) << c.what;
    EXPECT_TRUE(fIms->fDetails.waitFor("dial(" + c.dialled + ")")) << c.what;
    removeCalls();
    fIms->fDetails.clear();
  }
}

TEST_F(CallPullTest, NothingIsDialledOnASecondaryDeviceOrDuringACall) {
  setRole(Role::kSecondary);
  CallInfo refused = fController->pullCallFromOtherDevice("5551234", "Ann", 30, 7, uuidOf(0x11));
  EXPECT_EQ(logged("Direction: Unknown, UUID: "), 1u);
  EXPECT_EQ(logged("Secondary Keswold device cannot pull down calls. Returning."), 1u);
  EXPECT_FALSE(refused.hasValidUUID());
  EXPECT_EQ(refused.fCallStatus, CallStatus::kIdle);
  EXPECT_EQ(refused.fPhoneNumber, "NotSet");
  EXPECT_TRUE(fController->copyCallsForTesting().empty());

  setRole(Role::kPrimary);
  calltest::addCallTo(*fController, "5550000", CallStatus::kActive, CallCommandDriverType::IMS,
                      PhoneNumberType::Normal, 3);
  refused = fController->pullCallFromOtherDevice("5551234", "Ann", 30, 1, uuidOf(0x11));
  EXPECT_EQ(logged("Cannot pull a call from another device if we have a call going on! Returning."), 1u);
  EXPECT_FALSE(refused.hasValidUUID());
  EXPECT_EQ(refused.fPhoneNumber, "NotSet");
  EXPECT_EQ(fController->copyCallsForTesting().size(), 1u);
  EXPECT_EQ(fIms->fOrders.count("dial"), 0u);
}

TEST_F(CallPullTest, APullWithoutAUuidKeepsTheCallsOwn) {
  const CallInfo pulled = fController->pullCallFromOtherDevice("5551234", "Ann", 30, 1, CallUUIDRef());
  EXPECT_TRUE(pulled.hasValidUUID());
  EXPECT_TRUE(fController->hasCallWithUUID(pulled.fUuid));
}

// The client's duration is clamped, so the start set back by it neither wraps past zero nor
// becomes 0, which would read as a call that never went active.
TEST_F(CallPullTest, TheClientsDurationCannotWrapTheStart) {
  ASSERT_GT(getUptimeSeconds(), 1u);
  struct Case {
    int32_t duration;
    bool fromZero;  // the start is `start` itself, else the uptime at the pull plus `start`
    int64_t start;  // going active 10 s after the pull
  };
  const Case cases[] = {
      {30, false, 10 - 30},
      {-5, false, 10},
      {INT32_MIN, false, 10},
      {0, false, 10},
      {2147483647, true, 11},  // at most the uptime less one second
  };
  for (const Case& c : cases) {
    const int64_t pullTime = static_cast<int64_t>(getUptimeSeconds());
    const uint32_t start = startAfterPull(c.duration, 10);
    EXPECT_EQ(start, static_cast<uint32_t>(c.fromZero ? c.start : pullTime + c.start)) << c.duration;
    EXPECT_GT(start, 0u) << c.duration;
    EXPECT_LE(start, getUptimeSeconds()) << c.duration;
    removeCalls();
  }
}

TEST_F(CallPullTest, HandoffFollowsTheRoleTheCallsAndTheCarrierRule) {
  struct CallSpec {
    CallStatus status;
    PhoneNumberType type = PhoneNumberType::Normal;
  };
  struct Case {
    const char* what;
    Role role;
    bool onlyIfRegistered;
    bool registered;  // IMS enabled and registered for voice
    std::vector<CallSpec> calls;
    bool possible;
    std::string line;  // logged once; empty: nothing expected
  };
  const std::string no = "Is Handoff Possible: No. ";
  const Case cases[] = {
      {"primary, not registered", Role::kPrimary, true, false, {}, false,
       no + "Carrier supports call transfer only if IMS registered and device is not IMS registered. "},
      {"primary, registered", Role::kPrimary, true, true, {}, true, ""},
      {"primary, registered, on a call", Role::kPrimary, true, true, {{CallStatus::kActive}}, false,
       no + "Primary device on the call."},
      {"primary", Role::kPrimary, false, false, {}, true, ""},
      {"primary, on a call", Role::kPrimary, false, false, {{CallStatus::kHeld}}, false,
       no + "Primary device on the call."},
      {"neither role", Role::kNeither, false, true, {{CallStatus::kActive}}, false,
       no + "Device does not support Keswold!"},
      {"secondary, no call", Role::kSecondary, false, false, {}, false, no + "Secondary device has no calls to pull."},
      {"secondary, two calls", Role::kSecondary, false, false, {{CallStatus::kActive}, {CallStatus::kHeld}}, false,
       no + "Secondary device has more than 1 call."},
      {"secondary, emergency", Role::kSecondary, false, false, {{CallStatus::kActive, PhoneNumberType::Emergency}},
       false, no + "Secondary device has an emergency call going on."},
      {"secondary, held", Role::kSecondary, true, false, {{CallStatus::kHeld}}, true, ""},
      {"secondary, active", Role::kSecondary, false, false, {{CallStatus::kActive}}, true, ""},
      {"secondary, dialling", Role::kSecondary, false, false, {{CallStatus::kDialing}}, false,
       no + "Secondary device has a call in an unsupported state, kDialing"},
  };
  bool registered = false;
  for (const Case& c : cases) {
    removeCalls();
    setRole(c.role);
    fImsConfig.set("CallTransferOnlyIfIMSRegistered", c.onlyIfRegistered);
    if (c.registered != registered) {
      event::ImsFeatureChanged(c.registered ? 1 : 0, 0);
      wdtest::setNode("/wd/props/ims_registration_state", [&] {
        vemo::dict d;
        d.set_value("registered", vemo::makeBool(c.registered));
        d.set_value("serviceMask", vemo::makeInt64(1));
        d.set_value("isOnWifi", vemo::makeBool(false));
        return d;
      }());
      ASSERT_TRUE(fLines->waitFor(std::string("IMS PDN for Voice registration state changed to ") +
                                  (c.registered ? "true" : "false")))
          << c.what;
      fController->copyCallsForTesting();  // the handler has finished
      registered = c.registered;
    }
    for (const CallSpec& spec : c.calls) {
      calltest::addCallTo(*fController, "5551234", spec.status, CallCommandDriverType::IMS, spec.type, 3);
    }
    clearLog();
    EXPECT_EQ(handoffPossible(), c.possible) << c.what;
    if (!c.line.empty()) {
      EXPECT_EQ(logged(c.line), 1u) << c.what;
    }
    EXPECT_EQ(logged(no), c.line.empty() ? 0u : 1u) << c.what;
    ASSERT_FALSE(handoffEvents().empty()) << c.what;
    EXPECT_EQ(handoffEvents().back(), c.possible) << c.what;
  }
  // Event 166 goes out on each change of the answer and only then.
  const std::vector<bool> events = handoffEvents();
  EXPECT_GE(events.size(), 6u);
  EXPECT_TRUE(events.front());  // the answer starts false
  for (size_t i = 1; i < events.size(); ++i) EXPECT_NE(events[i], events[i - 1]) << i;
}

}  // namespace
