// The call controller against the real REST and request servers of the test process: its
// start, the driver switch, the IMS voice registration and the other inputs, event 122, the
// call sub type and call events, and the state dump. Drivers are recording doubles; the calls'
// state machines are the recorder, so a test reads the events each call got.
#include "ZIV/Modules/CallModule/CallController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Source/Events/DataPathEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/SimToolkitEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/PushedEventsClient.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "Tests/ZIV/Modules/CallModule/RecordingCallStatusState.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"

namespace {

using calltest::RecordingDriver;

// The availability hook takes a plain function, so the scripted answer has to live outside the
// fixture. It is atomic because the hook may be asked from another thread than the test's.
std::atomic<bool> gWifiAvailable{false};
bool scriptedWifi() { return gWifiAvailable.load(); }

vemo::dict imsState(bool registered, int64_t mask, bool wifi) {
  vemo::dict d;
  d.set_value("registered", vemo::makeBool(registered));
  d.set_value("serviceMask", vemo::makeInt64(mask));
  d.set_value("isOnWifi", vemo::makeBool(wifi));
  return d;
}

std::vector<std::string> eventNames(const std::shared_ptr<Call>& call) { return calltest::recordedEventNames(*call); }

// Starts a controller with a recording driver for each test. Inputs arrive as bus properties or as
// events and are handled later on the controller's queue, so a test waits for a log line or a
// driver order first and then calls settle() before it checks counts. Expectations of "nothing
// happened" depend on that order.
class CallControllerTest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    // Everything the controller reads or calls while starting is put in place before create(): the
    // product configuration, the call state maker, the radio's data service, the Wi-Fi hook and
    // the driver maker. Binding one of them later would leave the start with the previous setting.
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    getProductConfiguration().fRadioSimModeSwitching = radioSimModes();
    RestFixture::SetUp();
    CallStatusState::bindMaker(&calltest::RecordingCallStatusState::make);
    // The process's radio module, before anything asks for one: its data service answers
    // which contexts are configured (none unless a test says so).
    fRadio.data.configuredMask = 0;
    fRadio.data.configuredContext = -1;
    gWifiAvailable = false;
    bindDataWifiAvailability(&scriptedWifi);
    // A null maker leaves the controller without a preferred driver.
    IMSCommandDriver::bindMaker(withMaker() ? &calltest::makeRecordingImsDriver : nullptr);
    fController = CallController::create();
    // The copy hops onto the controller's queue behind the start. Only then does the record of the
    // last driver made belong to this controller.
    fPreferred = fController->copyPreferredDriverForTesting();  // after the start ran
    {
      std::lock_guard<std::mutex> held(calltest::makerLock());
      fMade = calltest::lastMade();
    }
    fIms = fMade.driver;
  }
  void TearDown() override {
    // The fixture lets go of the controller before the makers and the Wi-Fi hook it used are
    // unbound.
    fController.reset();
    IMSCommandDriver::bindMaker(nullptr);
    CallStatusState::bindMaker(nullptr);
    bindDataWifiAvailability(nullptr);
    RestFixture::TearDown();
  }
  // These two hooks are read during SetUp(), so a derived fixture changes the start by overriding
  // them; setting a member in the test body would come too late.
  virtual bool withMaker() const { return true; }
  virtual bool radioSimModes() const { return false; }

  // A call of the controller with its UUID (bytes all `id`), added to the list.
  std::shared_ptr<Call> addCall(uint8_t id, PhoneNumberType type = PhoneNumberType::Normal,
                                CallStatus status = CallStatus::kActive,
                                CallCommandDriverType driver = CallCommandDriverType::IMS) {
    auto call = std::make_shared<Call>(1, 0, "", fController->getCallStatusDelegate());
    TsUUIDBytes bytes{};
    for (auto& b : bytes.byte) b = id;
    call->setUUID(uuidFromBytes(bytes));
    call->setPhoneNumberType(type);
    call->setCallStatus(status);
    call->setCommandDriverType(driver);
    fController->addCallForTesting(call);
    return call;
  }
  // Everything posted to the controller so far has run, and what those blocks posted: the first
  // hop comes after a block that is running now, the second after what it posted.
  void settle() {
    fController->copyCallsForTesting();
    fController->copyCallsForTesting();
  }
  // Counts since the start of the test, so later expectations in a test include the earlier
  // events.
  size_t sent(HvEvent event) {
    size_t n = 0;
    for (const auto& e : fEvents.events()) n += e.event == event;
    return n;
  }
  // The last match wins. With no such event the result is a null dictionary, which tests as false.
  vemo::dict lastOf(HvEvent event) {
    vemo::dict found = vemo::dict::nullDict();
    for (const auto& e : fEvents.events()) {
      if (e.event == event) found = e.data;
    }
    return found;
  }
  // Returns once the property is set, not when the controller has handled it. Setting a value
  // equal to the current one causes no handling at all, so there is no line to wait for in that
  // case.
  void setIms(bool registered, int64_t mask, bool wifi) {
    wdtest::setNode("/wd/props/ims_registration_state", imsState(registered, mask, wifi));
  }

  // A reference to the process's radio module: changes through it are seen by the controller at
  // once, and SetUp() puts the context answers back.
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeClientEventSink fEvents;
  std::shared_ptr<CallController> fController;
  std::shared_ptr<CallCommandDriver> fPreferred;
  calltest::MakerRecord fMade;
  std::shared_ptr<RecordingDriver> fIms;
};

TEST_F(CallControllerTest, StartMakesTheImsDriverPreferredAndPublishesTheCallState) {
  ASSERT_TRUE(fIms);
  // The driver must share the controller's queue, since both work on the same calls without
  // further locking between them in these tests.
  EXPECT_EQ(fMade.queue, fController->getQueue());
  EXPECT_EQ(fMade.name, "IMSCallCommandDriver");
  EXPECT_TRUE(fMade.delegate);
  // The delegate leads back to this very controller, which is how the driver's questions reach it.
  EXPECT_EQ(fMade.delegate->controller(), fController);
  EXPECT_EQ(fPreferred, std::static_pointer_cast<CallCommandDriver>(fIms));
  EXPECT_EQ(fIms->fOrders.orders(), std::vector<std::string>{"init"});  // no resetCallCapabilities
  EXPECT_TRUE(fLines->waitFor("Setting CallCommandDriver to IMSCallCommandDriver"));

  // Reads the property through a separate process, so the state must really have been published on
  // the bus and not just kept in the controller.
  wdtest::ChildProcess get({restctl(), "get", "/wd/props/call_state"});
  ASSERT_EQ(get.wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(get.output(), "{\"active\":false,\"voip\":false}\n");
}

TEST_F(CallControllerTest, SwitchingTheCommandDriver) {
  // An empty or identical driver must leave everything as it is, with or without calls. A real
  // switch either hands the calls to the new driver or, with force, ends them.
  struct Case {
    const char* name;
    bool empty, same, force, withCalls;
    const char* line;
  };
  const Case cases[] = {
      {"empty driver", true, false, false, true,
       "Cannot switch command drivers, new driver is NULL. Leaving command driver as IMSCallCommandDriver"},
      {"the preferred one", false, true, false, true, "Not switching CallCommandDrivers, leaving it as IMSCallCommandDriver"},
      {"another, no clean-up", false, false, false, true,
       "** Switching CommandDrivers ** Old CallCommandDriver: IMSCallCommandDriver New: B without forcing cleanup"},
      {"another, clean-up", false, false, true, true,
       "** Switching CommandDrivers ** Old CallCommandDriver: IMSCallCommandDriver New: B and forcing cleanup"},
      {"another, clean-up, no calls", false, false, true, false,
       "** Switching CommandDrivers ** Old CallCommandDriver: IMSCallCommandDriver New: B and forcing cleanup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a controller of its own because a switch lasts: after it, IMS would no longer
    // be the old driver in the next case.
    std::shared_ptr<CallController> controller = CallController::create();
    std::shared_ptr<RecordingDriver> ims;
    {
      // Waits until the new controller's start has run. Before that, the record could still hold
      // the driver of the previous case.
      controller->copyCallsForTesting();
      std::lock_guard<std::mutex> held(calltest::makerLock());
      ims = calltest::lastMade().driver;
    }
    std::vector<std::shared_ptr<Call>> calls;
    if (c.withCalls) {
      for (uint8_t id : {1, 2}) {
        auto call = std::make_shared<Call>(1, 0, "", controller->getCallStatusDelegate());
        TsUUIDBytes bytes{};
        for (auto& b : bytes.byte) b = id;
        call->setUUID(uuidFromBytes(bytes));
        call->setCommandDriverType(CallCommandDriverType::IMS);
        controller->addCallForTesting(call);
        calls.push_back(call);
      }
    }
    // Its type differs from IMS, so a call handed over to it can be recognised by its driver type.
    auto other = RecordingDriver::create(controller->getQueue(), "B", CallCommandDriverType::Zalmer);
    std::shared_ptr<CallCommandDriver> next = c.empty ? nullptr : c.same ? std::shared_ptr<CallCommandDriver>(ims) : other;
    // The log is shared by all cases and the last two expect the same text, so the line is counted
    // relative to this number.
    const size_t before = fLines->count(c.line);
    controller->executeSync([&] {
      controller->switchCommandDriver(next, c.force);
      return 0;
    });
    controller->copyCallsForTesting();  // the posted end ran too
    EXPECT_EQ(fLines->count(c.line), before + 1);
    const bool switched = !c.empty && !c.same;
    EXPECT_EQ(controller->copyPreferredDriverForTesting(),
              switched ? std::shared_ptr<CallCommandDriver>(other) : std::shared_ptr<CallCommandDriver>(ims));
    // The new driver's capabilities are reset once it is preferred. The old driver's are left
    // alone.
    EXPECT_EQ(other->fOrders.count("resetCallCapabilities"), switched ? 1u : 0u);
    EXPECT_EQ(ims->fOrders.count("resetCallCapabilities"), 0u);
    EXPECT_EQ(ims->fOrders.count("cleanUpCalls"), switched && c.force ? 1u : 0u);
    for (const auto& call : calls) {
      // Without clean-up the calls take on the type of the new driver and get no event. With
      // clean-up they keep the IMS type and get CallEnded.
      EXPECT_EQ(call->getCommandDriverType(),
                switched && !c.force ? CallCommandDriverType::Zalmer : CallCommandDriverType::IMS);
      EXPECT_EQ(eventNames(call), switched && c.force ? std::vector<std::string>{"CallEnded"} : std::vector<std::string>{});
    }
  }
}

TEST_F(CallControllerTest, ImsVoiceRegistrationOverWifi) {
  wdtest::ChildProcess set({restctl(), "set", "/wd/props/ims_registration_state",
                            R"({"registered": true, "serviceMask": 1, "isOnWifi": true})"});
  ASSERT_EQ(set.wait(std::chrono::seconds(30)), 0) << set.output();
  // The driver's order comes from the handler of the new state, so it tells that the handler is
  // running; settle() then covers what the handler posted.
  ASSERT_TRUE(fIms->fOrders.waitFor("setPreferredMediaStack(1, 0)"));
  settle();
  EXPECT_TRUE(fLines->waitFor("IMS PDN for Voice registration state changed to true, for Wifi? true"));
  EXPECT_TRUE(fLines->waitFor("IMS Voice is enabled on WiFi"));
  EXPECT_EQ(fIms->fOrders.count("setWifiMode(1)"), 1u);
  EXPECT_EQ(sent(kHvEventCallManagementStateChanged), 1u);

  // The same state again runs nothing; only the Wi-Fi flag changed stops at the first check.
  setIms(true, 1, true);
  // Serves as a fence. Updates are delivered in the order they were set, so once this one is
  // logged the repeated IMS state before it would have shown up too. The count of 1 that follows
  // is therefore final.
  wdtest::setNode("/wd/props/registration_status", vemo::makeInt64(4));
  ASSERT_TRUE(fLines->waitFor("Updating registration status from kRegistrationStatusUnknown to "
                              "kRegistrationStatusRegisteredHome"));
  EXPECT_EQ(fLines->count("IMS PDN for Voice registration state event"), 1u);
  // The Wi-Fi flag differs, so the handler runs, but voice was registered before and still is. It
  // stops there: no second order about Wi-Fi mode and no second event 122.
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("Not changing. fIMSRegisteredForVoice is already set to true"));
  settle();
  EXPECT_EQ(fIms->fOrders.count("setWifiMode(1)") + fIms->fOrders.count("setWifiMode(0)"), 1u);
  EXPECT_EQ(sent(kHvEventCallManagementStateChanged), 1u);
}

TEST_F(CallControllerTest, RegisteredWithoutTheVoiceBitCountsAsUnregistered) {
  // Voice needs bit 0x1 of the mask. With mask 2 the registration reads as false for voice, the
  // value it already had, while the changed Wi-Fi flag is what makes the handler run.
  setIms(true, 2, true);  // only the Wi-Fi flag of the voice part changed
  ASSERT_TRUE(fLines->waitFor("IMS PDN for Voice registration state event: Reg? false, for Wifi? true"));
  ASSERT_TRUE(fLines->waitFor("Not changing. fIMSRegisteredForVoice is already set to false"));
  settle();
  EXPECT_EQ(fLines->count("IMS PDN for Voice registration state changed to"), 0u);
  EXPECT_EQ(fIms->fOrders.count("setWifiMode(1)") + fIms->fOrders.count("setWifiMode(0)"), 0u);
}

TEST_F(CallControllerTest, LosingImsVoiceRegistration) {
  // Registered with the voice bit but not on Wi-Fi means voice over VoLTE.
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is enabled on VoLTE"));

  // No calls: the empty second driver is refused and IMS stays preferred.
  setIms(false, 0, false);
  ASSERT_TRUE(fLines->waitFor(
      "Cannot switch command drivers, new driver is NULL. Leaving command driver as IMSCallCommandDriver"));
  EXPECT_TRUE(fLines->waitFor("IMS Voice is disabled on Wifi and VoLTE"));
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fPreferred);

  // Two calls: nothing switches, event 122 still goes out.
  addCall(1);
  auto second = addCall(2);
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("Cannot change preferred command driver with 2 calls going on. Doing nothing."));
  settle();
  // One event for each of the three changes: registered, lost, and registered again with two calls
  // in the list.
  EXPECT_EQ(sent(kHvEventCallManagementStateChanged), 3u);
}

TEST_F(CallControllerTest, LosingImsVoiceWithOneImsCallAsksForTheRedialOverCs) {
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is enabled on VoLTE"));
  auto call = addCall(7);
  // With exactly one IMS call, losing the registration asks for a redial instead of a driver
  // switch. The line names the call and the reason.
  setIms(false, 0, false);
  ASSERT_TRUE(fLines->waitFor("Redial call over CS requested for call " + call->getUUIDString() +
                              " with reason SilentRedialOverCSReason::PDNDown"));
}

// An emergency call stays on IMS while the emergency call manager holds the E911 state.
TEST_F(CallControllerTest, AnEmergencyCallInTheE911StateIsNotRedialled) {
  // Answers yes to the E911 question, the one thing that differs from the redial case apart from
  // the call being an emergency call.
  struct InE911 final : e911::EmergencyCallManager {
    bool isInE911State() override { return true; }
  };
  e911::EmergencyCallManager::install(std::make_shared<InE911>());
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is enabled on VoLTE"));
  addCall(7, PhoneNumberType::Emergency);
  setIms(false, 0, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is disabled on Wifi and VoLTE"));
  // The missing redial can be checked only after the handler and whatever it posted have run.
  settle();
  EXPECT_EQ(fLines->count("Redial call over CS requested"), 0u);
  // The manager is installed for the process, so the scripted one is taken out again for the tests
  // that follow.
  e911::EmergencyCallManager::install(nullptr);
}

TEST_F(CallControllerTest, CallManagementStateOverWifi) {
  setIms(true, 1, true);
  ASSERT_TRUE(fIms->fOrders.waitFor("setPreferredMediaStack(1, 0)"));
  settle();
  vemo::dict state = lastOf(kHvEventCallManagementStateChanged);
  ASSERT_TRUE(state);
  // Compares the full key list including its order, so an added, missing or renamed key fails
  // here.
  EXPECT_EQ(state.keys(), (std::vector<std::string>{
                              kHvCallManagementEmergencyWifiCallCapable, kHvCallManagementExpectedCallSubType,
                              kHvCallManagementIsAddCallAllowed, kHvCallManagementIsAmbiguousCallList,
                              kHvCallManagementIsAmbiguousMultiParty, kHvCallManagementIsConferenceSideBarBlocked,
                              kHvCallManagementIsEndAndAnswerAllowed, kHvCallManagementIsHardPauseSupported,
                              kHvCallManagementIsHoldAllowed, kHvCallManagementIsMergeable,
                              kHvCallManagementIsPhoneServicesActive, kHvCallManagementIsSwappable,
                              kHvCallManagementMaxMultiPartyCallCount, kHvCallManagementMaxSupportedCallCount}));
  // The limits 6 and 5 are the recording driver's capabilities, the same numbers its state dump
  // prints.
  EXPECT_EQ(state.get_value(kHvCallManagementMaxSupportedCallCount).int64Value(), 6);
  EXPECT_EQ(state.get_value(kHvCallManagementMaxMultiPartyCallCount).int64Value(), 5);
  EXPECT_TRUE(state.get_value(kHvCallManagementIsHardPauseSupported).boolValue());
  EXPECT_TRUE(state.get_value(kHvCallManagementIsPhoneServicesActive).boolValue());
  // Checks the type as well, so that the false below is a stored boolean and not the reading of
  // some other kind of value.
  EXPECT_TRUE(state.get_value(kHvCallManagementIsSwappable).isBool());
  EXPECT_FALSE(state.get_value(kHvCallManagementIsSwappable).boolValue());
  EXPECT_FALSE(state.get_value(kHvCallManagementIsHoldAllowed).boolValue());
  EXPECT_FALSE(state.get_value(kHvCallManagementEmergencyWifiCallCapable).boolValue());
  EXPECT_EQ(state.get_value(kHvCallManagementExpectedCallSubType).stringValue(), "kHvCallSubTypeWifi");

  setIms(true, 1, false);  // only the Wi-Fi flag: no change
  // The expected sub type follows the registration: Wi-Fi at first, plain telephony once voice is
  // lost, and LTE when it comes back without Wi-Fi. The flag change just before is not reported,
  // since it leaves the voice registration as it was.
  setIms(false, 0, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is disabled on Wifi and VoLTE"));
  settle();
  EXPECT_EQ(lastOf(kHvEventCallManagementStateChanged).get_value(kHvCallManagementExpectedCallSubType).stringValue(),
            "kHvCallSubTypeTelephony");
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is enabled on VoLTE"));
  settle();
  EXPECT_EQ(lastOf(kHvEventCallManagementStateChanged).get_value(kHvCallManagementExpectedCallSubType).stringValue(),
            "kHvCallSubTypeLTE");
  // The synchronous query must agree with what the last event carried.
  EXPECT_EQ(fController->getCallCapabilities().fExpectedCallSubType, "kHvCallSubTypeLTE");
}

TEST_F(CallControllerTest, EmergencyWifiCallCapability) {
  calltest::ScriptedImsConfig config;
  struct Case {
    bool wifiData, iTech, registered, onIWLAN, overIms;
    bool capable;
  };
  // Without an emergency context on the Wi-Fi path (none is configured here) the IMS key alone
  // gives false.
  const Case cases[] = {
      {false, true, true, true, true, false},  {true, true, true, true, false, true},
      {true, true, true, false, false, false}, {true, false, true, true, true, false},
      {true, true, false, true, true, false},  {true, false, false, false, false, false},
  };
  // Holds the registration last published; a new controller starts unregistered.
  bool registered = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wifiData << c.iTech << c.registered << c.onIWLAN << c.overIms);
    // An unchanged registration logs no "changed to" line, so the wait below would time out. It is
    // published just in row 0, which registers, and row 4, which unregisters.
    if (c.registered != registered) {
      const size_t seen = fLines->count("IMS PDN for Voice registration state changed to");
      setIms(c.registered, 1, false);
      ASSERT_TRUE(fLines->waitFor("IMS PDN for Voice registration state changed to", seen + 1));
      registered = c.registered;
    }
    // The events are handled on the controller's queue, and getCallCapabilities() at the end of
    // the row hops onto the same queue, so it sees their effect without a further wait.
    event::TransportModeChanged(c.onIWLAN);
    event::dataWifiAvailable(c.wifiData, {});
    config.set("E911OverITechSupported", c.iTech);
    config.set("E911OverIMSSupported", c.overIms);
    EXPECT_EQ(fController->getCallCapabilities().fEmergencyWifiCallCapable, c.capable);
  }
}

// Emergency calls over IMS count on Wi-Fi only with the emergency connection configured on the
// Wi-Fi data context, not on the baseband one.
TEST_F(CallControllerTest, EmergencyOverImsNeedsTheEmergencyContextOnWifi) {
  calltest::ScriptedImsConfig config;
  config.set("E911OverIMSSupported", true);
  setIms(true, 1, false);
  ASSERT_TRUE(fLines->waitFor("IMS Voice is enabled on VoLTE"));
  event::dataWifiAvailable(true, {});
  // Bit and context must both fit. Bit 0x40000 on context 0 gives false, the same bit on context 1
  // gives true, and context 1 with mask 0x4 gives false again. The answers are read anew on each
  // query, so no event is needed between the steps.
  fRadio.data.configuredMask = 0x40000;
  fRadio.data.configuredContext = 0;
  EXPECT_FALSE(fController->getCallCapabilities().fEmergencyWifiCallCapable);
  fRadio.data.configuredContext = 1;
  EXPECT_TRUE(fController->getCallCapabilities().fEmergencyWifiCallCapable);
  fRadio.data.configuredMask = 0x4;
  EXPECT_FALSE(fController->getCallCapabilities().fEmergencyWifiCallCapable);
}

TEST_F(CallControllerTest, AirplaneModeEndsEveryCall) {
  auto a = addCall(1);
  auto b = addCall(2);
  wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(true));
  ASSERT_TRUE(fLines->waitFor("Phone enterting Airplane Mode. Moving all calls to WaitingToDisconnect"));
  settle();
  // The calls are asked to end through their state machines and not dropped from the list, so each
  // one gets exactly one event.
  EXPECT_EQ(eventNames(a), std::vector<std::string>{"EndAllPressed"});
  EXPECT_EQ(eventNames(b), std::vector<std::string>{"EndAllPressed"});
  // The bus keeps its values from one test to the next, so airplane mode is switched off again
  // here.
  wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(false));
}

TEST_F(CallControllerTest, EmergencyCallbackMode) {
  auto mode = [](int64_t type, bool active) {
    vemo::dict d;
    d.set_value("type", vemo::makeInt64(type));
    d.set_value("active", vemo::makeBool(active));
    return d;
  };
  // Type 0 is ignored even with the active flag set, and sends no context event.
  wdtest::setNode("/wd/props/emergency_callback_mode", mode(0, true));
  ASSERT_TRUE(fLines->waitFor("Ignoring ECBM change because call type is none"));
  wdtest::setNode("/wd/props/emergency_callback_mode", mode(1, true));
  // Type 1 is passed on to the driver; the event to clients carries the same type and flag, but no
  // call status.
  ASSERT_TRUE(fIms->fOrders.waitFor("setEmergencyCallbackMode(1)"));
  EXPECT_TRUE(fLines->waitFor("** ECBM Entered!"));
  ASSERT_TRUE(fEvents.waitFor(1));
  vemo::dict context = lastOf(kHvEventEmergencyCallContext);
  EXPECT_EQ(context.get_value("kHvEmergencyCallType").int64Value(), 1);
  EXPECT_TRUE(context.get_value("kHvEmergencyCallBackMode").boolValue());
  EXPECT_FALSE(context.contains("kHvEmergencyCallStatus"));

  wdtest::setNode("/wd/props/emergency_callback_mode", mode(2, false));
  ASSERT_TRUE(fLines->waitFor("** SIP Emergency Mode Exited!"));
  // A value that is not a dictionary keeps the fields and still runs the handler.
  wdtest::setNode("/wd/props/emergency_callback_mode", vemo::makeInt64(7));
  // The previous fields, type 2 and inactive, are still in force, so the same exit line is logged
  // a second time.
  ASSERT_TRUE(fLines->waitFor("** SIP Emergency Mode Exited!", 2));
  settle();
  // Adding both orders shows that the driver was told once in all, for type 1. The SIP mode of
  // type 2 did not reach it.
  EXPECT_EQ(fIms->fOrders.count("setEmergencyCallbackMode(1)") + fIms->fOrders.count("setEmergencyCallbackMode(0)"), 1u);
  // Type 1, type 2 and the value that is no dictionary sent one each.
  EXPECT_EQ(sent(kHvEventEmergencyCallContext), 3u);
}

TEST_F(CallControllerTest, BasebandResetAndOff) {
  auto a = addCall(1);
  auto b = addCall(2);
  event::reset();
  ASSERT_TRUE(fLines->waitFor("Baseband got reset. Clean up all calls"));
  EXPECT_TRUE(fLines->waitFor("Cleaning up all 2 calls"));
  settle();
  EXPECT_EQ(eventNames(a), std::vector<std::string>{"CallEnded"});
  EXPECT_EQ(fIms->fOrders.count("cleanUpCalls"), 1u);

  // The recorder does not take the calls off the list, so turning the baseband off finds them
  // again and ends them a second time. That is why the line for the second call is awaited twice
  // and two CallEnded events are expected.
  event::off(radio::PowerChangeType{});
  ASSERT_TRUE(fLines->waitFor("Baseband is off. Clean up all calls"));
  EXPECT_TRUE(fLines->waitFor("Ending " + b->getUUIDString(), 2));
  settle();
  EXPECT_EQ(eventNames(b), (std::vector<std::string>{"CallEnded", "CallEnded"}));

  // Once calls run over IWLAN the baseband no longer carries them, so neither a reset nor a
  // power-off may touch them.
  event::TransportModeChanged(true);
  event::reset();
  event::off(radio::PowerChangeType{});
  ASSERT_TRUE(fLines->waitFor("Baseband got turned off during WiFi mode, ignoring"));
  EXPECT_TRUE(fLines->waitFor("Baseband got reset during WiFi mode, ignoring"));
  settle();
  EXPECT_EQ(eventNames(b).size(), 2u);
}

TEST_F(CallControllerTest, RadioOn) {
  event::on();
  ASSERT_TRUE(fLines->waitFor("Radio's up and there are 0 calls in our list."));
  auto emergency = addCall(1, PhoneNumberType::Emergency);
  event::on();
  settle();
  // An emergency call waiting for the radio is dialled when it comes up, by sending it UserDialed.
  EXPECT_EQ(eventNames(emergency), std::vector<std::string>{"UserDialed"});
  auto normal = addCall(2);
  event::on();
  ASSERT_TRUE(fLines->waitFor("Radio's up and there are 2 calls in our list."));
  // The third time, one for each event::on() in this test, whatever the list held.
  EXPECT_TRUE(fLines->waitFor("Radio is up. Any pending emergency calls can dial now.", 3));
  EXPECT_EQ(eventNames(normal), std::vector<std::string>{});
}

TEST_F(CallControllerTest, OneNormalCallIsLeftAloneWhenTheRadioComesUp) {
  auto normal = addCall(2);
  event::on();
  ASSERT_TRUE(fLines->waitFor("Radio is up. Any pending emergency calls can dial now."));
  settle();
  EXPECT_EQ(eventNames(normal), std::vector<std::string>{});
  // With this one normal call the line about the number of calls is left out; it is logged for an
  // empty list and for two calls.
  EXPECT_EQ(fLines->count("Radio's up and there are"), 0u);
}

TEST_F(CallControllerTest, TransportModeChanges) {
  // The controller starts on the baseband, so this repeats the current mode and does nothing but
  // log.
  event::TransportModeChanged(false);
  ASSERT_TRUE(fLines->waitFor("CallController is already in BB mode"));
  // An idle call is one that has not dialled yet, which is what the return to the baseband looks
  // for.
  auto call = addCall(1, PhoneNumberType::Normal, CallStatus::kIdle);
  event::TransportModeChanged(true);
  // Going to IWLAN turns on the driver's Wi-Fi mode and sends an IMS call status; the waiting call
  // gets no event until the mode goes back.
  ASSERT_TRUE(fIms->fOrders.waitFor("sendImsCallStatus(0, 0)"));
  EXPECT_EQ(fIms->fOrders.count("setWifiMode(1)"), 1u);
  event::TransportModeChanged(false);
  ASSERT_TRUE(fLines->waitFor("No longer have PDP Active on IWLAN, dial out any calls that have been waiting"));
  settle();
  EXPECT_EQ(eventNames(call), std::vector<std::string>{"OkToDial"});
  // Back on the baseband, the client sets up audio interruptions itself.
  EXPECT_TRUE(call->getClientNeedsToSetupAudioInterruptions());
}

TEST_F(CallControllerTest, ImsFeaturesTheSimToolkitCallAndWifiData) {
  event::ImsFeatureChanged(1, 2);
  ASSERT_TRUE(fLines->waitFor(
      "IMS Feature Changed, voLTE:0x1, voWiFi:0x2 -> voice (on), sms (on) ->> fIMSEnabled = true"));
  // The number is cut at the first pause or wait character: "5551234,99" and "5551234;1" are both
  // saved as 5551234. As both give the same line, the second one is awaited by its count.
  event::stkUpcomingCall("5551234,99", "Bob");
  ASSERT_TRUE(fLines->waitFor("STK has an upcoming call. Saving number/name here for future lookup: 5551234/Bob"));
  event::stkUpcomingCall("5551234;1", "Bob");
  ASSERT_TRUE(fLines->waitFor("STK has an upcoming call. Saving number/name here for future lookup: 5551234/Bob", 2));

  event::dataWifiAvailable(true, {});
  // Wi-Fi data was available already and just the interface list differs, so no second event 122
  // is sent.
  event::dataWifiAvailable(true, {"wlan0"});
  settle();
  EXPECT_EQ(sent(kHvEventCallManagementStateChanged), 1u);
}

TEST_F(CallControllerTest, CallSubTypeAndCallEvents) {
  auto call = addCall(1);
  call->setPhoneNumber(ZIVPhoneNumber("+1 (555) 123"));
  fController->executeSync([&] {
    // Of these three updates one event goes out. The first changes the sub type, the second finds
    // it already set, and the change to SOSAPNCall is not sent to clients.
    fController->updateCallSubType(call, PhoneCallSubType::VoLTE);
    fController->updateCallSubType(call, PhoneCallSubType::VoLTE);
    fController->updateCallSubType(call, PhoneCallSubType::SOSAPNCall);
    // A null call is refused with a log line, and no event is sent.
    fController->sendCallEvent(kHvEventCallIdentification, nullptr);
    return 0;
  });
  EXPECT_TRUE(fLines->waitFor("Update call subtype for call " + call->getUUIDString() + " to PhoneCallSubType::VoLTE"));
  EXPECT_TRUE(fLines->waitFor("Call " + call->getUUIDString() + " already PhoneCallSubType::VoLTE"));
  EXPECT_TRUE(fLines->waitFor("Cannot send kHvEventCallIdentification. Call is invalid!"));
  ASSERT_EQ(sent(kHvEventCallSubType), 1u);
  // The list is kept in a local because the reference below points into it. The count of 1
  // asserted above guarantees that the search finds an element.
  const auto events = fEvents.events();
  const auto& subType = *std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == kHvEventCallSubType; });
  vemo::dict dictionary = vemo::dict(subType.additional).getDict(kHvCallProcessing);
  EXPECT_EQ(dictionary.getString("kPhoneNumber"), ZIVPhoneNumber("+1 (555) 123").getOriginalDialString());
  EXPECT_TRUE(dictionary.getBool("kIsTheOnlyCall"));
  // Checks one bit of the flags, so the other flags may change without breaking the test.
  EXPECT_EQ(dictionary.getInt64("kCallFlags") & 0x80000, 0x80000);
}

TEST_F(CallControllerTest, StateDumpByRestAndByTheNamedEvent) {
  // The first dump runs on the queue with an empty list and accounts for the first "End" line. The
  // one asked for over the bus is the second, and the named event brings the third.
  fController->executeSync([&] {
    fController->dumpState_sync();
    return 0;
  });
  EXPECT_TRUE(fLines->waitFor("---- Call Module State Dump Start ---- "));
  EXPECT_TRUE(fLines->waitFor("No calls going on."));
  auto a = addCall(1);
  addCall(2);
  const std::string text = fController->copyStateDump();
  // Calls are numbered from 0 in the order they were added, each followed by its own dump.
  EXPECT_NE(text.find("Call #0:\n" + a->dump()), std::string::npos) << text;
  EXPECT_NE(text.find("Call #1:\nUUID: "), std::string::npos);
  EXPECT_NE(text.find("Command Driver Name: IMSCallCommandDriver\nCall Capabilities: \n"
                      "\tkMaxSupportedCallCountKey = 6\n\tkMaxMultiPartyCallCountKey = 5\n"),
            std::string::npos);
  EXPECT_NE(text.find("Voice Calls Allowed (SPI): 1\nEmergency Call Active: 0\nIn Airplane Mode: 0\nRadio on: 0\n"
                      "IMS Enabled: 0\nIMS Voice Enabled: 0\nWifi Calling Forced Off: 0\nPDP Active on IWLAN (Wifi): 0\n"
                      "Keswold Call Handoff Possible:0\nEmergency Numbers (prioritized order):\n"),
            std::string::npos);
  EXPECT_NE(text.find("EmergencyNumbersListType::kDefault: [911"), std::string::npos) << text;

  wdtest::ChildProcess set({restctl(), "set", "/wd/events/dump_state", "null"});
  ASSERT_EQ(set.wait(std::chrono::seconds(30)), 0) << set.output();
  ASSERT_TRUE(fLines->waitFor("---- Call Module State Dump End ---- ", 2));
  event::dumpState();
  ASSERT_TRUE(fLines->waitFor("---- Call Module State Dump End ---- ", 3));
}

// Starts the controller with no driver maker bound, so it runs without a preferred driver.
class CallControllerWithoutDriverTest : public CallControllerTest {
 protected:
  bool withMaker() const override { return false; }
};

TEST_F(CallControllerWithoutDriverTest, NoPreferredDriver) {
  EXPECT_FALSE(fPreferred);
  // This change leads to event 122, which is built from the preferred driver's capabilities.
  // Without a driver it is not sent, and the query below falls back to false.
  event::connectionConfigChanged();
  ASSERT_TRUE(fLines->waitFor("Not sending kCallManagementStateChange since preferred command driver is null"));
  const std::string text = fController->copyStateDump();
  EXPECT_NE(text.find("No calls going on.\nCommand Driver is NULL!\n"), std::string::npos) << text;
  EXPECT_FALSE(fController->getCallCapabilities().fHardPauseSupported);
}

class CallControllerRadioSimModeTest : public CallControllerTest {
 protected:
  bool radioSimModes() const override { return true; }
};

TEST_F(CallControllerRadioSimModeTest, TheLogicalModeIsFollowed) {
  // Mode 2 is taken over, and mode 0 reads as unknown and is ignored. The update is meant for the
  // second driver, so the IMS driver gets no order.
  wdtest::setNode("/wd/props/rs_logical_mode", vemo::makeInt64(2));
  ASSERT_TRUE(fLines->waitFor("Updating radio mode"));
  wdtest::setNode("/wd/props/rs_logical_mode", vemo::makeInt64(0));
  ASSERT_TRUE(fLines->waitFor("Ignoring radio mode unknown"));
  EXPECT_EQ(fIms->fOrders.count("updateRadioMode(1)"), 0u);  // the empty second driver's slot
}

// The sinks as a second module of the bus sets their values: each row's value is followed by a
// dump-state event from the same module, so the row has been delivered once the dump is logged
// (updates reach observers in the order they reached the server).
TEST_F(CallControllerRadioSimModeTest, TheSinksDecodeTheirValuesAsTheBusCarriesThem) {
  auto cs = RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
  // Fills the slot of the second driver, so the radio mode orders have a recorder to arrive at.
  fController->setZalmerDriverForTesting(cs);
  auto publisherQueue = dispatch::createSerialQueue("test.publisher");
  hvu::RestModule publisher{publisherQueue, "test-publisher"};
  ASSERT_TRUE(publisher.connect(restEndpoint()));
  const std::string dumped = "---- Call Module State Dump End ---- ";
  // The cipher domain has no handler that logs it. Asking for the metric makes the controller read
  // the stored domain and log a line that depends on it.
  auto uncipheredCheck = [&] {
    fController->executeSync([&] {
      fController->getCallStatusDelegate()->submitUncipheredConnectionMetric();
      return 0;
    });
  };
  // In the same way, auto answer shows only when an incoming call is checked, so this adds a
  // ringing call and runs the check on the queue.
  auto incomingCheck = [&] {
    auto call = addCall(9, PhoneNumberType::Normal, CallStatus::kRinging);
    call->setCallSubType(PhoneCallSubType::Wifi);  // a data-only device lets CS calls through anyway
    fController->executeSync([&] {
      fController->checkIncomingCall_sync(call);
      return 0;
    });
  };
  auto dict = [](std::initializer_list<std::pair<const char*, vemo::object>> entries) {
    vemo::dict d;
    for (const auto& [key, value] : entries) d.set_value(key, value);
    return vemo::object(d);
  };
  struct Row {
    const char* what;
    const char* path;
    vemo::object value;
    std::function<void()> probe;  // what makes a sink without handler show its value
    std::string line;             // logged once more after the row
    std::vector<std::string> csOrders;
  };
  const std::string registration = "Updating registration status from ";
  const std::string unciphered = "Not sending unciphered connection metric because domain is: ";
  // The order of the rows matters, as the defaults are not restored between them. The second row
  // expects the state the first one left, and the domain given as a number expects the kCSPS left
  // by "4". For the radio mode, 258 is 256 + 2 and 257 is 256 + 1, and the driver gets 1 and 0:
  // the values fit the low byte less one.
  const Row rows[] = {
      {"registration 1", "/wd/props/registration_status", vemo::makeInt64(1), nullptr,
       registration + "kRegistrationStatusUnknown to kRegistrationStatusNotRegistered", {}},
      {"registration not an integer", "/wd/props/registration_status", vemo::makeString("x"), nullptr,
       registration + "kRegistrationStatusNotRegistered to kRegistrationStatusUnknown", {}},
      {"logical mode 258", "/wd/props/rs_logical_mode", vemo::makeInt64(258), nullptr, "Updating radio mode",
       {"updateRadioMode(1)"}},
      {"logical mode 257", "/wd/props/rs_logical_mode", vemo::makeInt64(257), nullptr, "Updating radio mode",
       {"updateRadioMode(0)"}},
      {"cipher domain 3", "/wd/props/cipher_domain", dict({{"domain", vemo::makeString("3")}}), uncipheredCheck,
       "Submitting unciphered connection Kmd metric", {}},
      {"cipher domain 4", "/wd/props/cipher_domain", dict({{"domain", vemo::makeString("4")}}), uncipheredCheck,
       unciphered + "kCSPS", {}},
      // The decoder reads the domain's decimal text; another form keeps the domain.
      {"cipher domain as a number", "/wd/props/cipher_domain", dict({{"domain", vemo::makeInt64(1)}}),
       uncipheredCheck, unciphered + "kCSPS", {}},
      {"callback mode of a text type", "/wd/props/emergency_callback_mode",
       dict({{"type", vemo::makeString("x")}, {"active", vemo::makeBool(true)}}), nullptr,
       "Ignoring ECBM change because call type is none", {}},
      {"auto answer", "/wd/props/auto_answer", vemo::makeBool(true), incomingCheck,
       "Device has auto answer enabled. DND is not supported. Let the call through!", {}},
  };
  // The number of dumps asked for so far. Each fence waits for one more, so an old dump line
  // cannot satisfy a new fence.
  size_t dumps = 0;
  auto fence = [&] {
    publisher.setProperty("/wd/events/dump_state", vemo::object());
    return fLines->waitFor(dumped, ++dumps);
  };
  // The bus keeps values between the tests of a process: every row starts from the defaults, and
  // leaves them behind.
  auto publishDefaults = [&] {
    publisher.setProperty("/wd/props/registration_status", vemo::makeInt64(0));
    publisher.setProperty("/wd/props/rs_logical_mode", vemo::makeInt64(0));
    publisher.setProperty("/wd/props/cipher_domain", dict({{"domain", vemo::makeString("0")}}));
    publisher.setProperty("/wd/props/auto_answer", vemo::makeBool(false));
    return fence();
  };
  ASSERT_TRUE(publishDefaults());
  for (const Row& row : rows) {
    // Several rows log the same text, and publishing the defaults may log too, so the line is
    // counted from here.
    const size_t before = logged(row.line);
    // Clears the orders of earlier rows and of the defaults, so the comparison below can be exact.
    cs->fOrders.clear();
    publisher.setProperty(row.path, row.value);
    // The fence comes before the probe, since a probe run earlier would read the value from before
    // this row.
    ASSERT_TRUE(fence()) << row.what;
    if (row.probe) row.probe();
    EXPECT_EQ(logged(row.line), before + 1) << row.what;
    EXPECT_EQ(cs->fOrders.orders(), row.csOrders) << row.what;
  }
  ASSERT_TRUE(publishDefaults());

  // The callback mode's codec: a text type reads as 0, the flag as given.
  CurrentEmergencyCallBackMode mode{7, false};
  rest::from_vemo(mode, dict({{"type", vemo::makeString("x")}, {"active", vemo::makeBool(true)}}));
  EXPECT_EQ(mode, (CurrentEmergencyCallBackMode{0, true}));
}

TEST_F(CallControllerTest, TheLogicalModeIsNotFollowedWithoutRadioSimModes) {
  wdtest::setNode("/wd/props/rs_logical_mode", vemo::makeInt64(2));
  // A fence again: it is set after the logical mode, so once its line is there the mode would have
  // been delivered. The count of 0 then means that nobody follows it.
  wdtest::setNode("/wd/props/registration_status", vemo::makeInt64(1));
  ASSERT_TRUE(fLines->waitFor("Updating registration status from"));
  EXPECT_EQ(fLines->count("Updating radio mode"), 0u);
}

}  // namespace

namespace {

using CallEventsToARealClient = wdtest::RestFixture;

// The test program holds no permission: registered for the call status it gets the public
// alternate, whose call has neither name nor number.
TEST_F(CallEventsToARealClient, AClientOfThePublicAlternateSeesNoNameOrNumber) {
  wdtest::PushedEventsClient client;
  ASSERT_TRUE(client.registerFor({1}));
  // The notification is sent only after the server has logged the registration; sent earlier, it
  // could find no client registered.
  ASSERT_TRUE(fLines->waitFor("registered for event kHvEventPublicCallStatus(175) as alternate to kHvEventCallStatus(1)"));
  CallInfo info;
  TsUUIDBytes bytes{};
  bytes.byte[0] = 9;
  info.fUuid = uuidFromBytes(bytes);
  // Name and number are filled in on purpose, so that the empty strings read back below are the
  // work of the alternate.
  info.fPhoneNumber = "5551234";
  info.fCallerName = "Bob";
  CallNotificationsHandler::create()->sendCallNotification(kHvEventCallStatus, info, 0);
  const std::vector<vemo::dict> pushed = client.pushedMessages(1);
  ASSERT_EQ(pushed.size(), 1u);
  // The client still sees the number it registered for, 1, and not the 175 of the alternate.
  EXPECT_EQ(pushed[0].getInt64("kNotificationEvent"), 1);
  vemo::dict call = pushed[0].getDict("kNotificationAdditional").getDict(kHvCallProcessing);
  // The default "absent" tells a missing key from an empty string: the keys are kept and only
  // their contents are blank.
  EXPECT_EQ(call.getString("kCallName", "absent"), "");
  EXPECT_EQ(call.getString("kPhoneNumber", "absent"), "");
  // The identifier survives in full, 16 bytes, so the client can still tell calls apart.
  EXPECT_EQ(call.get_value("kUuid").dataValue().size(), 16u);
}

}  // namespace
