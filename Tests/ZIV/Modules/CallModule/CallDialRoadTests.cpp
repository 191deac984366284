// The dial road against the real REST server of the test process: a dial becomes a call on the
// preferred driver or is refused with its message; MMI/USSD, WPS and emergency rules; the
// redial over CS and the pending emergency dial. Drivers are recording doubles and the calls'
// state machines the recorder, so a test reads the events each call got.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "Tests/ZIV/Modules/CallModule/RecordingCallStatusState.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"
#include "ZIV/Modules/CallModule/CallStateModel.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

using calltest::RecordingDriver;
using calltest::ScriptedCarrier;
using calltest::WifiCallingPhoneServices;
using calltest::ZivEvents;

std::vector<std::string> eventNames(const std::shared_ptr<Call>& call) { return calltest::recordedEventNames(*call); }

using calltest::RefusingPhoneServices;

// Answers true from the moment it is installed, so a test gets the E911 state without any
// registration sequence. stopController() takes it out again with install(nullptr).
class InE911State final : public e911::EmergencyCallManager {
 public:
  bool isInE911State() override { return true; }
};

// A registration model on LTE.
class LteRegistration final : public RegistrationInterface {
 public:
  // The 7 comes back as radio_access_technology in the redial metric of a call that is not on
  // Wi-Fi.
  int32_t getRadioAccessTechnology() override { return 7; }
};
class DialTestRadio : public wdtest::FakeRadioModule {
 public:
  // Hands out the same registration object on every call, so a test can reach through `lte` what
  // the controller sees.
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return lte; }
  std::shared_ptr<LteRegistration> lte = std::make_shared<LteRegistration>();
};

// Status 1 for whatever argument is passed. The redial rule for Wi-Fi calls takes it as roaming
// and then refuses CS.
class FixedRoaming final : public RoamingHandler {
 public:
  int32_t getRoamingStatus(uint32_t) override { return 1; }
};

// Owns one controller at a time, with the event sink, log and scripted answers around it. Tests
// either go through dial(), which runs the whole road, or place a call with addCall() and run a
// single controller method through onQueue().
class DialRoadTest : public wdtest::RestFixture {
 public:  // the table rows arrange through the fixture
  // Device kind and radio mode are set before the controller is created in startController().
  // radioSimModes() is virtual and is asked here rather than in a constructor, so the answer of a
  // derived fixture counts. restart() does not repeat these steps; a value set here holds for all
  // rows of a test.
  void SetUp() override {
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    getProductConfiguration().fRadioSimModeSwitching = radioSimModes();
    // The radio is reached through a static accessor and not owned by the fixture, so it is reset
    // before the new controller can use it.
    wdtest::FakeRadioModule::installedRadio<DialTestRadio>().reset();
    RestFixture::SetUp();
    startController();
  }
  // The controller stops first because stopController() still writes nodes to the REST server that
  // the base fixture is about to tear down.
  void TearDown() override {
    stopController();
    RestFixture::TearDown();
  }
  // A fresh controller with the scripted answers back at their defaults, for the next row.
  void restart() {
    // Events and log are cleared between the stop and the start: what the old controller leaves
    // behind is dropped, what the new one reports while starting is kept. fImsConfig and fCarrier
    // are not touched here, so a row sets every key it depends on. The driver in fIms is a new
    // object afterwards, and flags set on the previous one are gone.
    alternate_call_list::testing::reset();
    stopController();
    fEvents.clear();
    fLines->clear();
    startController();
  }
  void startController() {
    // Both makers are bound before create(), so the calls and the driver that the controller makes
    // are the recording ones.
    CallStatusState::bindMaker(&calltest::RecordingCallStatusState::make);
    IMSCommandDriver::bindMaker(withDriver() ? &calltest::makeRecordingImsDriver : nullptr);
    fController = CallController::create();
    // The list is thrown away. Here and after events the call serves as a barrier: it returns once
    // the work queued on the controller before it is done.
    fController->copyCallsForTesting();  // the start ran
    {
      // lastMade() is shared state and is read under its lock. Without a driver it is not
      // consulted at all, so a driver made for an earlier controller cannot end up in fIms.
      std::lock_guard<std::mutex> held(calltest::makerLock());
      fIms = withDriver() ? calltest::lastMade().driver : nullptr;
    }
    // fIms is null in the fixture without a driver. With fCanDial false every dial would be
    // refused with "IMSCallCommandDriver is unable to make calls".
    if (fIms) fIms->fCanDial = true;
  }
  void stopController() {
    // The fixture lets go of the controller before anything else, so the node writes and unbinding
    // below are meant for the next controller and not for this one.
    fController.reset();
    // The REST server keeps its values for the next controller.
    wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(false));
    wdtest::setNode("/wd/props/registration_status", vemo::makeInt64(0));
    vemo::dict unregistered;
    unregistered.set_value("registered", vemo::makeBool(false));
    wdtest::setNode("/wd/props/ims_registration_state", unregistered);
    // From here on the global hooks are taken back one by one, because they are process-wide and
    // would otherwise reach the next row or the next test.
    IMSCommandDriver::bindMaker(nullptr);
    CallStatusState::bindMaker(nullptr);
    CallPhoneNumberUtil::clearTypesForTesting();
    alternate_call_list::testing::reset();
    PhoneServicesInterface::bind(nullptr);
    e911::EmergencyCallManager::install(nullptr);
    RoamingHandler::install(nullptr);
    ts::testing::setUserNotificationAnswer(std::nullopt);
    getProductConfiguration().fDialRequiresRadio = false;
    // The mask is cleared with every restart. A row that needs the 0x1000 bit, which permits the
    // redial over CS, has to set it after restart().
    setModelMask(0);
  }
  // Asked twice in startController(): it decides whether a driver maker is bound and whether fIms
  // is filled. SetUp() runs after construction, so an override in a derived fixture is in effect.
  virtual bool withDriver() const { return true; }
  virtual bool radioSimModes() const { return false; }

  // The flag does not give the number its type. Tests that dial "911" as an emergency also
  // register the number as Emergency with setTypeForTesting().
  CallInfo dial(const std::string& number, bool emergency = false) {
    return fController->dial(number, 3, "speaker", kWdCallSourceModeNormal, emergency);
  }
  std::vector<std::shared_ptr<Call>> calls() { return fController->copyCallsForTesting(); }
  // A call in the controller's list.
  std::shared_ptr<Call> addCall(const std::string& number, CallStatus status = CallStatus::kActive,
                                CallCommandDriverType driver = CallCommandDriverType::IMS,
                                PhoneNumberType type = PhoneNumberType::Normal) {
    // Bypasses dial(), so none of its refusals apply and the call starts without recorded events.
    // That is why tests can expect eventNames() to be empty when a method left the call alone.
    return calltest::addCallTo(*fController, number, status, driver, type);
  }
  // Counts since the last restart(), which clears the sink; within one test without a restart the
  // count runs from the start.
  size_t sent(HvEvent event) {
    size_t n = 0;
    for (const auto& e : fEvents.events()) n += e.event == event;
    return n;
  }
  // The call dictionary of the last `event` sent.
  vemo::dict lastCallOf(HvEvent event) {
    // Later matches overwrite earlier ones, so the last event wins. With no match the null
    // dictionary is returned. The call is read from the event's `additional` part, while lastOf()
    // reads `data`.
    vemo::dict found = vemo::dict::nullDict();
    for (const auto& e : fEvents.events()) {
      if (e.event == event) found = vemo::dict(e.additional).getDict(kHvCallProcessing);
    }
    return found;
  }
  vemo::dict lastOf(HvEvent event) {
    vemo::dict found = vemo::dict::nullDict();
    for (const auto& e : fEvents.events()) {
      if (e.event == event) found = e.data;
    }
    return found;
  }
  // Runs `f` on the controller's queue and waits.
  template <typename F>
  auto onQueue(F&& f) {
    // Waits for the result, so lambdas may capture locals by reference. Methods that expect to run
    // on the controller's queue, such as switchCallSource_sync(), are called this way.
    return fController->executeSync(std::forward<F>(f));
  }
  // Waits for the log line, which shows that the update has arrived, and then for the queue, so
  // that the controller has finished with it. A failed ASSERT in this helper ends the helper and
  // not the test that called it.
  void setIms(bool registered, bool wifi) {
    vemo::dict d;
    d.set_value("registered", vemo::makeBool(registered));
    d.set_value("serviceMask", vemo::makeInt64(1));
    d.set_value("isOnWifi", vemo::makeBool(wifi));
    wdtest::setNode("/wd/props/ims_registration_state", d);
    ASSERT_TRUE(fLines->waitFor(std::string("IMS PDN for Voice registration state changed to ") +
                                (registered ? "true" : "false")));
    fController->copyCallsForTesting();
  }
  // The REST sink's update reaches the controller on its own; turning it on is logged there.
  void setAirplaneMode(bool on) {
    // Switching off does not wait for the controller. The tests therefore do it as their last
    // step, before a restart() or the teardown.
    wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(on));
    if (on) {
      ASSERT_TRUE(fLines->waitFor("Phone enterting Airplane Mode. Moving all calls to WaitingToDisconnect"));
      fController->copyCallsForTesting();
    }
  }
  // Calls dialled after this get the Wifi sub type instead of VoLTE. The second line waits until
  // the controller has taken the event in.
  void onWifi() {
    event::TransportModeChanged(true);
    fController->copyCallsForTesting();
  }
  bool waitForProperty(const std::string& path, const std::string& value) {
    return calltest::waitForProperty(path, value);
  }
  // Log lines can come from another thread, so this waits up to five seconds for one occurrence
  // instead of looking once. An expected line that is missing costs those five seconds.
  bool logged(const std::string& needle) { return fLines->waitFor(needle, 1, std::chrono::seconds(5)); }

  // Sink and scripted answers are declared before the controller and are therefore destroyed after
  // it.
  wdtest::FakeClientEventSink fEvents;
  calltest::ScriptedImsConfig fImsConfig;
  ScriptedCarrier fCarrier;
  std::shared_ptr<CallController> fController;
  // The driver of the current controller, null when withDriver() is false. It is replaced by every
  // restart().
  std::shared_ptr<RecordingDriver> fIms;
};

TEST_F(DialRoadTest, ANumberBecomesACallOnTheImsDriver) {
  auto model = hvu::concurrency::Singleton<callList::model::CallState>::instance();
  CallInfo info = dial("5551234");
  ASSERT_TRUE(info.hasValidUUID());
  auto list = calls();
  ASSERT_EQ(list.size(), 1u);
  auto call = list.front();
  // Order matters here: the call gets its id before it is told that the user dialled.
  EXPECT_EQ(eventNames(call), (std::vector<std::string>{"GotCallId", "UserDialed"}));
  EXPECT_EQ(call->getCallId(), 255u);
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::IMS);
  // The transport is not Wi-Fi unless onWifi() was called, so an IMS call gets VoLTE.
  // ImsVoiceOverWifiSkipsTheRadioAndAirplaneChecks shows the other outcome.
  EXPECT_EQ(call->getCallSubType(), PhoneCallSubType::VoLTE);
  EXPECT_TRUE(call->isFirstCall());
  ASSERT_EQ(sent(kHvEventCallIdentification), 1u);
  EXPECT_TRUE(lastCallOf(kHvEventCallIdentification).getBool("kIsTheOnlyCall"));
  // One order with (0, 0) goes out for a start on IMS. The tests that move a call to CS look for
  // (1, 0) instead.
  EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(0, 0)"), 1u);
  EXPECT_TRUE(model->isActive());
  EXPECT_TRUE(model->isVoIP());
  // The same state as in the model above, now as clients read it over REST; the helper waits for
  // the value to arrive there.
  EXPECT_TRUE(waitForProperty("/wd/props/call_state", "{\"active\":true,\"voip\":true}"));
  EXPECT_TRUE(logged("Firing event 'start': with params= IMS, PhoneNumberType::Normal"));
  EXPECT_TRUE(logged("Adding a new call: "));
  EXPECT_TRUE(logged("Added to curr calls list. New size: 1"));
}

TEST_F(DialRoadTest, AVoicemailDialIsMarkedVoicemail) {
  CallInfo info = fController->dialVoicemail("5551234", "speaker", kWdCallSourceModeNormal);
  ASSERT_TRUE(info.hasValidUUID());
  EXPECT_EQ(info.fPhoneNumberType, PhoneNumberType::Voicemail);
  // Voicemail is marked twice in the result: as the number type and as bit 29 of the call flags.
  EXPECT_NE(info.getCallFlags() & (1u << 29), 0u);
  EXPECT_EQ(info.fExternalId, -1);
}

// Each row brings about one reason to refuse and then dials the same number. A refusal must leave
// the call list as it was, return an info without a valid UUID and name its reason in the log.
TEST_F(DialRoadTest, RefusedDialsAddNoCall) {
  struct Case {
    const char* name;
    std::function<void(DialRoadTest&)> arrange;
    const char* line;
    HvEvent event;  // sent to clients; kHvEventNone for none
  };
  const Case cases[] = {
      {"radio required and off", [](DialRoadTest&) { getProductConfiguration().fDialRequiresRadio = true; },
       "Radio is not on! Cannot dial.", kHvEventPowerRadioModuleOffError},
      {"airplane mode", [](DialRoadTest& t) { t.setAirplaneMode(true); },
       "Call cannot be dialed in Airplane mode. Disconnecting.", kHvEventPowerRadioModuleOffError},
      {"six calls",
       [](DialRoadTest& t) {
         // Adds 5550000 to 5550005, which fills the list to the maximum of 6, so the dial below
         // would be the seventh call.
         for (int i = 0; i < 6; ++i) t.addCall("555000" + std::to_string(i));
       },
       "New call cannot be accepted. Already reached max call count. [Max: 6, Current Calls: 6]", HvEvent(-1)},
      {"the driver cannot dial", [](DialRoadTest& t) { t.fIms->fCanDial = false; },
       "IMSCallCommandDriver is unable to make calls. Cannot dial.", HvEvent(-1)},
      {"an alternate video call",
       [](DialRoadTest&) { calltest::addAlternateCall(); },
       "Vistacall Video call is in progress. Cannot make phone call!", HvEvent(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    c.arrange(*this);
    fController->copyCallsForTesting();
    // Taken after the arrangement, because the row with six calls starts from 6 and not from 0.
    const size_t before = calls().size();
    CallInfo info = dial("5551234");
    EXPECT_FALSE(info.hasValidUUID());
    // The refused number is not echoed: the info carries the placeholder "NotSet" and not
    // "5551234".
    EXPECT_EQ(info.fPhoneNumber, "NotSet");
    EXPECT_EQ(calls().size(), before);
    EXPECT_TRUE(logged(c.line));
    // HvEvent(-1) in a row means that no particular event is expected. The check is skipped then;
    // nothing asserts that no event was sent.
    if (c.event != HvEvent(-1)) {
      EXPECT_EQ(sent(c.event), 1u);
    }
    getProductConfiguration().fDialRequiresRadio = false;
    setAirplaneMode(false);
  }
}

// Both settings refuse a dial in RefusedDialsAddNoCall. Here IMS is registered over Wi-Fi and the
// transport is Wi-Fi as well, and the same dial goes through with both settings on.
TEST_F(DialRoadTest, ImsVoiceOverWifiSkipsTheRadioAndAirplaneChecks) {
  getProductConfiguration().fDialRequiresRadio = true;
  setAirplaneMode(true);
  setIms(true, true);
  onWifi();
  CallInfo info = dial("5551234");
  ASSERT_TRUE(info.hasValidUUID());
  EXPECT_EQ(calls().front()->getCallSubType(), PhoneCallSubType::Wifi);
  setAirplaneMode(false);
}

TEST_F(DialRoadTest, AnErrorNumberIsReportedAsACallControlError) {
  ZivEvents ziv;
  // The type is scripted, so the result does not depend on how the number would be classified.
  CallPhoneNumberUtil::setTypeForTesting("12", PhoneNumberType::Error);
  EXPECT_FALSE(dial("12").hasValidUUID());
  EXPECT_TRUE(logged("Call type Error, cannot dial call. Returning."));
  EXPECT_EQ(ziv.texts(), std::vector<std::string>{"9 -1 30"});
  ASSERT_EQ(sent(kHvEventCallControlError), 1u);
  EXPECT_EQ(lastOf(kHvEventCallControlError).get_value("kHvCallControlErrorCode").int64Value(), 2);
}

TEST_F(DialRoadTest, AnEmergencyDialEndsAlternateCallsAndGoesOn) {
  // The same alternate call refuses a normal dial in RefusedDialsAddNoCall; the emergency dial
  // below goes ahead in spite of it.
  calltest::addAlternateCall();
  CallPhoneNumberUtil::setTypeForTesting("911", PhoneNumberType::Emergency);
  EXPECT_TRUE(dial("911", true).hasValidUUID());
  EXPECT_TRUE(logged("Alternate call in progress but user wants to dial emergency number. End all Alternate calls."));
  // Without a provider the call is only named; it stays as reported.
  EXPECT_TRUE(logged("No service provider for call ["));
  // The total counts the calls that were handled, not those that disappeared: with one alternate
  // call the line says 1 while the list still holds 1.
  EXPECT_TRUE(logged("Ended total of 1 calls"));
  EXPECT_EQ(AlternateCallList::callCount(), 1u);
}

TEST_F(DialRoadTest, NoNormalCallBesideAnEmergencyCallOnTheSosPdnWhenTheCarrierOffersWifiCalling) {
  // Three things are arranged together: a carrier with Wi-Fi Calling, the E911 state and a running
  // emergency status. The refusal line names the carrier's support as its condition.
  PhoneServicesInterface::bind(std::make_shared<WifiCallingPhoneServices>());
  e911::EmergencyCallManager::install(std::make_shared<InE911State>());
  // Sets the status without a call. The controller's list stays empty, so the later check on
  // calls() speaks for the refused dial alone.
  onQueue([&] { fController->setEmergencyCallStatus(true, nullptr); });
  EXPECT_FALSE(dial("5551234").hasValidUUID());
  // The log level is part of the expectation, and logged() looks at the text only, so the lines
  // are searched by hand.
  bool atHundred = false;
  for (const auto& l : fLines->linesOf("CallController")) {
    atHundred |= l.level == 100 && l.text == "Normal MO calls not allowed when there is an emergency call going on SOS PDN "
                                             "if carrier supports Wifi Calling";
  }
  EXPECT_TRUE(atHundred);
  EXPECT_TRUE(calls().empty());
  CallPhoneNumberUtil::setTypeForTesting("911", PhoneNumberType::Emergency);
  EXPECT_TRUE(dial("911", true).hasValidUUID());  // an emergency call goes on
}

// Differs from the other refusals: the call already exists when the Wi-Fi check says no. The
// result therefore has a valid UUID and the status kDisconnected, although the call is no longer
// in the list.
TEST_F(DialRoadTest, AWifiRefusalReturnsTheDroppedCallAsDisconnected) {
  PhoneServicesInterface::bind(std::make_shared<RefusingPhoneServices>());
  onWifi();
  CallInfo info = dial("5551234");
  EXPECT_TRUE(logged("Cannot dial number: 5551234 over Wi-Fi"));
  EXPECT_EQ(info.fCallStatus, CallStatus::kDisconnected);
  EXPECT_TRUE(info.hasValidUUID());
  EXPECT_TRUE(calls().empty());
}

class DialRoadWithoutDriverTest : public DialRoadTest {
 protected:
  bool withDriver() const override { return false; }
};

// Without a driver the maximum is 0, so an empty list has already reached it: 0 calls of 0.
// dialVoicemail() ends at a different point, with its own message about the missing preferred
// driver.
TEST_F(DialRoadWithoutDriverTest, NothingIsDialled) {
  EXPECT_FALSE(dial("5551234").hasValidUUID());
  EXPECT_TRUE(logged("New call cannot be accepted. Already reached max call count. [Max: 0, Current Calls: 0]"));
  EXPECT_FALSE(fController->dialVoicemail("5551234", "", kWdCallSourceModeNormal).hasValidUUID());
  EXPECT_TRUE(logged("no fPreferredDriver to dial"));
  EXPECT_TRUE(calls().empty());
}

// The driver's `supported` flag sends any number through the USSD check, whatever its type.
// Without it, a number of type MMI is checked only if `enabled` is set, and a normal number is not
// checked. A string that the check does not take over goes on as a voice call: "*100#" is consumed
// in the first row but dialled in the fourth and fifth.
TEST_F(DialRoadTest, MmiAndUssdStrings) {
  struct Case {
    const char* name;
    const char* number;
    PhoneNumberType type;
    bool supported, enabled;
    std::vector<const char*> lines;
    bool dialled;
  };
  const Case cases[] = {
      {"supported, a USSD string", "*100#", PhoneNumberType::Normal, true, false,
       {"MMI-USSD is supported, putting number through USSD check",
        "The number was not processed as an MMI string. Need to check if it is an USSD string",
        "The string handled as a USSD procedure"},
       false},
      {"supported, a normal number", "123", PhoneNumberType::Normal, true, false,
       {"MMI-USSD is supported, putting number through USSD check"}, true},
      {"MMI, enabled", "123", PhoneNumberType::MMI, false, true,
       {"Trying to process an MMI command", "Number has been marked as MMI, putting number through USSD check",
        "Process MMI as a normal voice call"},
       true},
      {"MMI, neither", "*100#", PhoneNumberType::MMI, false, false,
       {"Call type MMI but USSD is not supported on this command driver, processing as a normal call",
        "Process MMI as a normal voice call"},
       true},
      {"normal, not supported", "*100#", PhoneNumberType::Normal, false, false,
       {"Not putting the number through USSD check"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // Comes after restart(), which clears the scripted types and replaces the driver whose flags
    // are set next.
    CallPhoneNumberUtil::setTypeForTesting(c.number, c.type);
    fIms->fUSSDSupported = c.supported;
    fIms->fUSSDEnabled = c.enabled;
    CallInfo info = dial(c.number);
    for (const char* line : c.lines) EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(info.hasValidUUID(), c.dialled);
    if (c.dialled) {
      // A dialled number ends up as Normal even when it was registered as MMI, because it is then
      // processed as a voice call.
      EXPECT_EQ(info.fPhoneNumberType, PhoneNumberType::Normal);
    }
    // Each row ends in exactly one of two ways: one call and no USSD session, or no call and one
    // session.
    EXPECT_EQ(calls().size(), c.dialled ? 1u : 0u);
    // A string sent as USSD opens the session towards clients.
    EXPECT_EQ(sent(kHvEventUSSDSessionBegin), c.dialled ? 0u : 1u);
  }
}

TEST_F(DialRoadTest, APriorityCallWithoutOtherCalls) {
  EXPECT_TRUE(dial("*2725551234").hasValidUUID());
  EXPECT_TRUE(logged("This is a WPS call"));
  auto call = calls().front();
  EXPECT_EQ(call->getPhoneNumberType(), PhoneNumberType::WPS);
  // The CS slot is empty: the driver stays and the call with it.
  EXPECT_TRUE(logged("Cannot switch command drivers, new driver is NULL. Leaving command driver as IMSCallCommandDriver"));
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::IMS);

  // With the carrier key at false, a number with the same *272 prefix is an ordinary number.
  fCarrier.set("ForceWPSCallsOverCS", kTsBooleanFalse);
  fLines->clear();
  EXPECT_TRUE(dial("*2725551235").hasValidUUID());
  // The second dial stands beside the first call, which is still in the list. As a normal call it
  // needs no answer from the user, although the scripted default would be Cancel.
  EXPECT_EQ(calls().back()->getPhoneNumberType(), PhoneNumberType::Normal);
}

TEST_F(DialRoadTest, APriorityCallOnTheCsDriver) {
  auto cs = RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
  // Filling the CS slot is what differs from the test before, where the same number is dialled and
  // the switch fails on the empty slot.
  fController->setZalmerDriverForTesting(cs);
  EXPECT_TRUE(dial("*2725551234").hasValidUUID());
  auto call = calls().front();
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::Zalmer);
  EXPECT_EQ(call->getCallSubType(), PhoneCallSubType::Telephony);
}

TEST_F(DialRoadTest, APriorityCallBesideOtherCallsAsksTheUser) {
  auto a = addCall("5550001");
  auto b = addCall("5550002");
  // The alert's text goes to the system log and not to fLines, so a separate capture has to be
  // open before the dial.
  tstest::LogCapture systemLog;
  EXPECT_FALSE(dial("*2725551234").hasValidUUID());  // the alert's default: Cancel
  EXPECT_TRUE(logged("User wants to cancel dialing this WPS call"));
  EXPECT_TRUE(logged("Can't dial out WPS call since user doesn't want to end current calls"));
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(systemLog.contains("User notification: level 2"));
  EXPECT_TRUE(systemLog.contains("header \"Priority Call\""));
  EXPECT_TRUE(systemLog.contains("Calling \u201c*2725551234\u201d will end all active calls."));
  EXPECT_TRUE(systemLog.contains("buttons \"Cancel\" / \"Continue\""));

  // The alternate response stands for "Continue". The answer stays in force until stopController()
  // resets it.
  ts::testing::setUserNotificationAnswer(kTsUserNotificationAlternateResponse);
  EXPECT_TRUE(dial("*2725551234").hasValidUUID());
  EXPECT_TRUE(logged("User wants to continue dialing this WPS call and end all existing calls"));
  EXPECT_EQ(eventNames(a).back(), "CallEnded");
  EXPECT_EQ(eventNames(b).back(), "CallEnded");
}

// The rows trace the decision. Wi-Fi for E911 wins on a first dial and gives the IMS PDN; on a
// redial the same Wi-Fi is passed over and the SOS PDN is used. The SOS PDN needs the IMS feature
// and its key: row five lacks the feature, row six the key, and both go to CS. Row two also goes
// to CS, because IMS is not registered and E911OverCSIfNoIMSReg is set; row three is the same
// without that key and stays on the SOS PDN.
TEST_F(DialRoadTest, TheEmergencyDialMethod) {
  struct Case {
    bool redial, wifiAvailable, imsEnabled, sosKey, registered, csKey;
    CallCommandDriverType type;
    const char* suffix;
  };
  const Case cases[] = {
      {false, true, false, false, false, false, CallCommandDriverType::IMS, " on IMS PDN"},
      {false, false, true, true, false, true, CallCommandDriverType::Zalmer, ""},
      {false, false, true, true, false, false, CallCommandDriverType::IMS, " on SOS PDN"},
      {true, true, true, true, false, true, CallCommandDriverType::IMS, " on SOS PDN"},
      {false, false, false, true, true, false, CallCommandDriverType::Zalmer, ""},
      {false, false, true, false, true, false, CallCommandDriverType::Zalmer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.redial << c.wifiAvailable << c.imsEnabled << c.sosKey << c.registered
                                      << c.csKey);
    restart();
    // All three keys are written in every row, because values of the previous row would otherwise
    // still apply.
    fImsConfig.set("E911OverITechSupported", c.wifiAvailable);
    fImsConfig.set("E911OverIMSSupported", c.sosKey);
    fImsConfig.set("E911OverCSIfNoIMSReg", c.csKey);
    if (c.wifiAvailable) onWifi();
    if (c.imsEnabled) {
      event::ImsFeatureChanged(1, 1);
      fController->copyCallsForTesting();
    }
    if (c.registered) setIms(true, c.wifiAvailable);
    auto call = addCall("911", CallStatus::kIdle, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
    // More than a query: it also prepares the chosen path. It marks the call as SOSAPNCall for the
    // SOS PDN, or tells the driver to use Wi-Fi for the emergency on the IMS PDN, which the checks
    // below look for.
    CallCommandDriverType type = onQueue([&] { return fController->determineEmergencyDialMethod(c.redial, call); });
    EXPECT_EQ(type, c.type);
    EXPECT_TRUE(logged("Determining how this emergency call should be dialed. State:"));
    EXPECT_TRUE(logged(std::string("Determined: emergency call will be dialed over ") + asString(c.type) + c.suffix));
    // One side is a std::string, so this compares the text and not two pointers.
    if (c.suffix == std::string(" on SOS PDN")) {
      EXPECT_EQ(call->getCallSubType(), PhoneCallSubType::SOSAPNCall);
    }
    if (c.suffix == std::string(" on IMS PDN")) {
      EXPECT_EQ(fIms->fOrders.count("setEmergencyOverIWLan(1)"), 1u);
    }
  }
}

TEST_F(DialRoadTest, EmergencyCallsOverWifiNeedTheKeyWifiAndNoCellularNetwork) {
  struct Case {
    bool key, onWifi;
    bool answer;
  };
  // The wearable is data-only: it never counts as camped on a cellular network.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    // The new controller starts off Wi-Fi. The last row depends on that, since the rows before it
    // have switched Wi-Fi on.
    restart();
    fImsConfig.set("E911OverITechSupported", c.key);
    if (c.onWifi) onWifi();
    EXPECT_EQ(onQueue([&] { return fController->carrierSupportsAndE911OverWifiAvailable(); }), c.answer)
        << c.key << c.onWifi;
  }
}

TEST_F(DialRoadTest, AnEmergencyDialAnnouncesTheEmergencyCall) {
  CallPhoneNumberUtil::setTypeForTesting("911", PhoneNumberType::Emergency);
  EXPECT_TRUE(dial("911", true).hasValidUUID());
  auto call = calls().front();
  // Determined for CS, whose slot is empty: the IMS driver stays.
  EXPECT_TRUE(logged("Cannot switch command drivers, new driver is NULL. Leaving command driver as IMSCallCommandDriver"));
  EXPECT_TRUE(logged("EmergencyCallStatus set to: true"));
  EXPECT_EQ(sent(kHvEventEmergencyCallStatusChanged), 1u);
  ASSERT_EQ(sent(kHvEventEmergencyCallContext), 1u);
  // Type 3 is an IMS call without Wi-Fi for E911; TheEmergencyContextNamesTheCallsPath shows all
  // three values.
  EXPECT_EQ(lastOf(kHvEventEmergencyCallContext).get_value("kHvEmergencyCallType").int64Value(), 3);
  EXPECT_TRUE(fController->isEmergencyCallActiveForCallType(call->getCallSubType()));
}

// The type follows the call's driver first: CS gives 1 whatever the network. For IMS it depends on
// whether E911 over Wi-Fi is available, which takes both the key and the Wi-Fi transport: 2 if so,
// 3 if not.
TEST_F(DialRoadTest, TheEmergencyContextNamesTheCallsPath) {
  struct Case {
    CallCommandDriverType driver;
    bool wifiAvailable;
    int64_t type;
  };
  for (const Case& c : {Case{CallCommandDriverType::Zalmer, false, 1}, Case{CallCommandDriverType::IMS, true, 2},
                        Case{CallCommandDriverType::IMS, false, 3}}) {
    restart();
    fImsConfig.set("E911OverITechSupported", c.wifiAvailable);
    if (c.wifiAvailable) onWifi();
    auto call = addCall("911", CallStatus::kIdle, c.driver, PhoneNumberType::Emergency);
    // Passing the call lets the controller name its path in the context event; the driver type
    // given to addCall() is what the row varies.
    onQueue([&] { fController->setEmergencyCallStatus(true, call); });
    ASSERT_EQ(sent(kHvEventEmergencyCallContext), 1u);
    vemo::dict context = lastOf(kHvEventEmergencyCallContext);
    EXPECT_EQ(context.getInt64("kHvEmergencyCallType"), c.type);
    EXPECT_TRUE(context.getBool("kHvEmergencyCallStatus"));
  }
}

TEST_F(DialRoadTest, NoStartEventForAnEmergencyCallOnTheSosPdn) {
  fImsConfig.set("E911OverIMSSupported", true);
  CallPhoneNumberUtil::setTypeForTesting("911", PhoneNumberType::Emergency);
  EXPECT_TRUE(dial("911", true).hasValidUUID());
  // Waiting for the call to be in the list gives the zero count below its meaning: the dial has
  // come that far and still no start event was fired.
  EXPECT_TRUE(logged("Added to curr calls list. New size: 1"));
  EXPECT_EQ(fLines->count("Firing event 'start'"), 0u);
}

TEST_F(DialRoadTest, TheCallSourceMode) {
  auto call = addCall("5551234");
  // A call begins in the Normal mode, so this request changes nothing and is answered with a log
  // line. The single applyCallSource order counted below belongs to the switch to Relay.
  onQueue([&] { fController->switchCallSource_sync(call, kWdCallSourceModeNormal); });
  EXPECT_TRUE(logged("Not switching call source mode for " + call->getUUIDString() +
                     " because call source is already WdCallSourceMode::kWdCallSourceModeNormal"));
  onQueue([&] { fController->switchCallSource_sync(call, kWdCallSourceModeRelay); });
  // The switch to Relay also asks the radio to block the handover during the call.
  EXPECT_EQ(wdtest::FakeRadioModule::installedRadio<DialTestRadio>().record.count("setBlockInCallHandover true"), 1u);
  EXPECT_EQ(fIms->fOrders.count("applyCallSource"), 1u);
  EXPECT_EQ(call->getCallSourceMode(), 1);
}

// With a second call in the list the redial is not allowed, and what happens next depends on the
// status. An active call is kept and gets no event; a dialling call is ended with kUnknownError.
// Both return false, so a caller cannot tell from the result whether the call lives on.
TEST_F(DialRoadTest, TheRedialOverCsIsRefusedBesideOtherCalls) {
  auto active = addCall("5550001", CallStatus::kActive);
  auto dialling = addCall("5550002", CallStatus::kDialing);
  EXPECT_FALSE(onQueue([&] { return fController->redialCallOverCS(active, SilentRedialOverCSReason::PDNDown); }));
  EXPECT_TRUE(logged("Cannot redial call over CS. Are CS calls allowed right now: false"));
  EXPECT_TRUE(logged("redialCallOverCS got a call that is active/held, not ending the call"));
  EXPECT_TRUE(eventNames(active).empty());
  EXPECT_FALSE(onQueue([&] { return fController->redialCallOverCS(dialling, SilentRedialOverCSReason::PDNDown); }));
  EXPECT_TRUE(logged("Cannot redial call over CS with kDialing status. Ending the call."));
  EXPECT_EQ(eventNames(dialling), std::vector<std::string>{"CallEnded"});
  EXPECT_EQ(dialling->getDisconnectErrorCode(), ZIVError::kUnknownError);
}

TEST_F(DialRoadTest, TheRedialOverCsOfACsCallOrOnThisDevice) {
  auto cs = addCall("5550001", CallStatus::kDialing, CallCommandDriverType::Zalmer);
  // The call is on CS already, so the request is ignored.
  EXPECT_FALSE(onQueue([&] { return fController->redialCallOverCS(cs, SilentRedialOverCSReason::PDNDown); }));
  EXPECT_TRUE(logged("Ignoring redialCallOverCS for a call thats already on Zalmer: " + cs->getUUIDString()));

  // A fresh list is needed: the CS call left in it would count as another call, and the redial
  // could be refused for that reason instead of the device's.
  restart();
  auto call = addCall("5550002", CallStatus::kDialing);
  // The model mask is 0 here. Without the 0x1000 bit the redial is not allowed, and the dialling
  // call is ended rather than left waiting.
  EXPECT_FALSE(onQueue([&] { return fController->redialCallOverCS(call, SilentRedialOverCSReason::PDNDown); }));
  EXPECT_TRUE(logged("redialCallOverCS is not allowed (as per Carrier Bundle or device limitation) for call: "));
  EXPECT_EQ(eventNames(call), std::vector<std::string>{"CallEnded"});
}

// The status decides the event. A call that has not gone out yet, waiting or idle, gets OkToDial
// on its new driver; one that is already dialling gets Redial. The driver, the model, the REST
// state and the metric change in the same way in every row.
TEST_F(DialRoadTest, ARedialOverCsSwitchesTheCallAndItsPacketData) {
  struct Case {
    CallStatus status;
    PhoneCallSubType subType;
    const char* event;
  };
  for (const Case& c : {Case{CallStatus::kWaitingToDial, PhoneCallSubType::VoLTE, "OkToDial"},
                        Case{CallStatus::kIdle, PhoneCallSubType::Wifi, "OkToDial"},
                        Case{CallStatus::kDialing, PhoneCallSubType::VoLTE, "Redial"}}) {
    SCOPED_TRACE(asString(c.status));
    restart();
    setModelMask(0x1000);
    kmd::metrics::initKmdMetrics(8);
    // Records add up over rows and tests, so the number before the redial is kept and the test
    // expects one more.
    const size_t recorded = metrictest::recordsOf(524486).size();
    // A real dial, so that the call has been started on IMS and the redial has something to end
    // there.
    ASSERT_TRUE(dial("5551234").hasValidUUID());
    auto call = calls().front();
    // Status and sub type are forced after the dial to put the call at the stage the row is about.
    call->setCallStatus(c.status);
    call->setCallSubType(c.subType);
    // The dial has logged a start event of its own. After the clear, the events compared below
    // come from the redial.
    fLines->clear();
    EXPECT_TRUE(onQueue([&] { return fController->redialCallOverCS(call, SilentRedialOverCSReason::PDNDown); }));
    EXPECT_TRUE(logged("Redialing the call, " + call->getUUIDString() + ", over CS"));
    EXPECT_EQ(eventNames(call).back(), c.event);
    EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::Zalmer);
    EXPECT_FALSE(hvu::concurrency::Singleton<callList::model::CallState>::instance()->isVoIP());
    // Tells the IMS side that the call has left it; a refused redial does not send this order, as
    // TheRedialRulesEndTheCallWithoutMetric checks.
    EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(1, 0)"), 1u);
    EXPECT_TRUE(waitForProperty("/wd/props/call_state", "{\"active\":true,\"voip\":false}"));
    // In order: the packets go, the call ends on IMS and starts on CS.
    const auto texts = fLines->texts();
    // Finds the first line with the given text in one snapshot of the log, so positions can be
    // compared as an order in time.
    auto at = [&](const std::string& needle) { return calltest::firstWith(texts, needle); };
    auto drop = at("Firing event 'dropIMSPackets'");
    auto end = at("Firing event 'end': with params= IMS");
    auto start = at("Firing event 'start': with params= CS");
    ASSERT_NE(drop, texts.end());
    EXPECT_LT(drop, end);
    EXPECT_LT(end, start);
    EXPECT_TRUE(logged("Submit Kmd Metric redialCallOverCS"));
    // The metric is handed to a service that works on its own; draining it makes sure that the
    // record is there before it is counted.
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(524486);
    ASSERT_EQ(records.size(), recorded + 1);
    auto metric = metrictest::decode<kmd::metrics::WendmireCallRedialOverCS>(records.back());
    // A Wi-Fi call reports 1000 instead of the radio's own technology. The other rows report the 7
    // of LteRegistration.
    EXPECT_EQ(metric.radio_access_technology(), c.subType == PhoneCallSubType::Wifi ? 1000 : 7);
    // PDNDown, the reason given to the redial above, is recorded as 4.
    EXPECT_EQ(metric.reason(), 4);
    EXPECT_EQ(metric.number_type(), 1);
    EXPECT_TRUE(metric.has_timestamp());
  }
}

// Three rules stop a redial that the device itself permits: an earlier dial over CS, a Wi-Fi call
// while roaming, and airplane mode. In each case the call is ended, and neither a metric nor the
// (1, 0) order is sent.
TEST_F(DialRoadTest, TheRedialRulesEndTheCallWithoutMetric) {
  struct Case {
    const char* line;
    std::function<void(DialRoadTest&, const std::shared_ptr<Call>&)> arrange;
  };
  const Case cases[] = {
      {"Redial over CS not allowed when the call was already dialed over CS before. Cleaning up the call.",
       [](DialRoadTest&, const std::shared_ptr<Call>& call) {
         call->setFirstDialCommandDriverType(CallCommandDriverType::Zalmer);
       }},
      {"Wifi call (re)dialing over CS is not allowed because device is roaming. Cleaning up the call.",
       [](DialRoadTest&, const std::shared_ptr<Call>& call) {
         call->setCallSubType(PhoneCallSubType::Wifi);
         RoamingHandler::install(std::make_shared<FixedRoaming>());
       }},
      {"Cannot dial a call over CS if we are in Airplane mode. Ending the call.",
       [](DialRoadTest& t, const std::shared_ptr<Call>&) { t.setAirplaneMode(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    restart();
    // With the bit set, the refusal must come from the row's own rule and not from the device
    // limitation.
    setModelMask(0x1000);
    auto call = addCall("5551234", CallStatus::kDialing);
    c.arrange(*this, call);
    // Cleared after the arrangement, so lines from that step cannot satisfy or spoil the checks
    // below.
    fLines->clear();
    EXPECT_FALSE(onQueue([&] { return fController->redialCallOverCS(call, SilentRedialOverCSReason::PDNDown); }));
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(eventNames(call).back(), "CallEnded");
    EXPECT_EQ(fLines->count("Submit Kmd Metric redialCallOverCS"), 0u);
    EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(1, 0)"), 0u);
    setAirplaneMode(false);
  }
}

// The event is taken in three situations: with no emergency call, with one in the wrong state, and
// with one waiting to dial. Only the waiting call is touched. The first argument chooses SIP over
// CS, the second says whether it goes over Wi-Fi.
TEST_F(DialRoadTest, E911ReadyToDial) {
  event::E911ReadyToDial(true, true);
  EXPECT_TRUE(logged("No emergency call to dial"));

  auto active = addCall("911", CallStatus::kActive, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  event::E911ReadyToDial(true, false);
  EXPECT_TRUE(logged("No emergency call in the correct state to dial"));
  EXPECT_TRUE(eventNames(active).empty());

  restart();
  auto waiting = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  event::E911ReadyToDial(true, true);
  EXPECT_TRUE(logged("E911ReadyToDial Event! Dial over SIP on Wifi"));
  // The line is logged before the work is finished, so the queue is waited for before the call is
  // read.
  fController->copyCallsForTesting();
  EXPECT_EQ(waiting->getCallSubType(), PhoneCallSubType::Wifi);
  EXPECT_EQ(eventNames(waiting).back(), "OkToDial");
  EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(0, 0)"), 1u);  // prepared over IMS
}

// The emergency call moves to the CS driver at once but is not dialled while another call is up:
// the other one gets EndPressed, the emergency call no event yet. DialWaitingCalls covers the step
// that lets a waiting call go.
TEST_F(DialRoadTest, E911ReadyToDialOverCsEndsTheOtherCallsFirst) {
  setModelMask(0x1000);
  auto other = addCall("5550001", CallStatus::kActive);
  auto emergency = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  event::E911ReadyToDial(false, false);
  EXPECT_TRUE(logged("Ending non-emergency call: " + other->getUUIDString() +
                     ". Pending the emergency dial till other calls are ended."));
  fController->copyCallsForTesting();
  EXPECT_EQ(eventNames(other).back(), "EndPressed");
  EXPECT_EQ(emergency->getCommandDriverType(), CallCommandDriverType::Zalmer);
  EXPECT_TRUE(eventNames(emergency).empty());

  restart();  // without the device bit
  auto alone = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  event::E911ReadyToDial(false, false);
  EXPECT_TRUE(logged("Redial emergency call over CS is not allowed (as per Carrier Bundle or device limitation) for call: "));
  fController->copyCallsForTesting();
  EXPECT_EQ(eventNames(alone).back(), "CallEnded");
}

// Goes through the kinds of waiting calls: a redial over CS held back until other calls ended, an
// emergency call on the SOS PDN beside one that is not, and an emergency call that belongs to CS.
TEST_F(DialRoadTest, DialWaitingCalls) {
  setModelMask(0x1000);
  auto pending = addCall("5550001", CallStatus::kWaitingToDial);
  // This flag marks the call as held back for the redial over CS, which dialWaitingCalls() then
  // resumes.
  pending->setRedialOverCSPending(true);
  onQueue([&] { fController->dialWaitingCalls(); });
  EXPECT_TRUE(logged("Calls ended and now we can continue the redial over CS"));
  EXPECT_EQ(eventNames(pending).back(), "OkToDial");

  restart();
  auto sos = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  // The SOS sub type is the difference between the two emergency calls. This one has to wait for
  // E911ReadyToDial, the other may dial now.
  sos->setCallSubType(PhoneCallSubType::SOSAPNCall);
  auto ready = addCall("912", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  onQueue([&] { fController->dialWaitingCalls(); });
  EXPECT_TRUE(logged("Call is still waiting for E911Ready event, don't dial till that comes."));
  EXPECT_TRUE(logged("If this is an emergency call, it can dial now!"));
  EXPECT_TRUE(eventNames(sos).empty());
  EXPECT_EQ(eventNames(ready).back(), "OkToDial");
  EXPECT_TRUE(sos->isFirstCall());

  // A call left for CS while the IMS driver is preferred moves to CS before it dials.
  restart();
  auto pendingCs = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::Zalmer, PhoneNumberType::Emergency);
  onQueue([&] { fController->dialWaitingCalls(); });
  EXPECT_TRUE(logged("Firing event 'dropIMSPackets'"));
  EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(1, 0)"), 1u);
  // The sub type follows the move to CS; the call had been added with the CS driver while IMS was
  // still preferred.
  EXPECT_EQ(pendingCs->getCallSubType(), PhoneCallSubType::Telephony);
  EXPECT_EQ(eventNames(pendingCs).back(), "OkToDial");
}

TEST_F(DialRoadTest, TheAudioToneRelayNamesTheRingbackStandard) {
  struct Case {
    const char* tone;  // null: the default
    int64_t standard;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"CEPT", 1}, Case{"HK", 2}}) {
    restart();
    // The row with the default tone comes first, because nothing takes back a tone once it is set
    // in fImsConfig.
    if (c.tone) fImsConfig.setText("RingbackTone", c.tone);
    auto call = addCall("5551234");
    onQueue([&] { fController->sendAudioToneRelay(AudioToneRelayFlag::Relay, call); });
    EXPECT_TRUE(logged("Sending audio tone relay for call: " + call->getUUIDString() + ", flag: AudioToneRelayFlag::Relay"));
    // One event per change of the flag: the call remembers the last flag sent, which is how the
    // repeated request below is recognised.
    ASSERT_EQ(sent(kHvEventCallAudioToneRelay), 1u);
    EXPECT_EQ(lastOf(kHvEventCallAudioToneRelay).getInt64(kHvCallAudioToneStandard), c.standard);
    EXPECT_EQ(call->getAudioToneRelayFlag(), AudioToneRelayFlag::Relay);
    onQueue([&] { fController->sendAudioToneRelay(AudioToneRelayFlag::Relay, call); });  // unchanged: not sent again
    EXPECT_EQ(sent(kHvEventCallAudioToneRelay), 1u);
  }
  // Runs on the controller of the last row. A call on CS gets no relay; the log names it instead.
  auto cs = addCall("5551235", CallStatus::kActive, CallCommandDriverType::Zalmer);
  onQueue([&] { fController->sendAudioToneRelay(AudioToneRelayFlag::Relay, cs); });
  EXPECT_TRUE(logged("Not sending audio tone relay for CS call: " + cs->getUUIDString()));
}

// The answer is true only if the carrier says no explicitly. A missing key and a true value both
// give false; a boolean false and the string "no" both give true.
TEST_F(DialRoadTest, OnlyTheActiveCallEndsForAnEmergencyWhenTheCarrierSaysNo) {
  // Asks again on the controller's queue each time, so a changed carrier value counts without a
  // restart.
  auto ask = [&] { return onQueue([&] { return fController->shouldOnlyEndActiveCallForEmergency(); }); };
  EXPECT_FALSE(ask());
  fCarrier.set("HangUpCallsWhenPlacingEmergencyCall", kTsBooleanTrue);
  EXPECT_FALSE(ask());
  fCarrier.set("HangUpCallsWhenPlacingEmergencyCall", kTsBooleanFalse);
  EXPECT_TRUE(ask());
  fCarrier.set("HangUpCallsWhenPlacingEmergencyCall", TSSTR("no"));
  EXPECT_TRUE(ask());
}

// The override is read once in SetUp(), before the first controller is created.
class DialRoadRadioSimModeTest : public DialRoadTest {
 protected:
  bool radioSimModes() const override { return true; }
};

TEST_F(DialRoadRadioSimModeTest, AnEmergencyDialWithoutServiceAssertsTheRadioMode) {
  // Status 1 is logged as not registered, which is the state without service that the test needs
  // before it dials.
  wdtest::setNode("/wd/props/registration_status", vemo::makeInt64(1));
  ASSERT_TRUE(fLines->waitFor("to kRegistrationStatusNotRegistered"));
  fController->copyCallsForTesting();
  CallPhoneNumberUtil::setTypeForTesting("911", PhoneNumberType::Emergency);
  EXPECT_TRUE(dial("911", true).hasValidUUID());
  EXPECT_TRUE(waitForProperty("/wd/props/rs_mode_toggle", "1"));
  // The call exists but has not started, so the state is not active, although it is counted as
  // VoIP.
  EXPECT_TRUE(waitForProperty("/wd/props/call_state", "{\"active\":false,\"voip\":true}"));
  auto call = calls().front();
  // Writes the node directly, because setAirplaneMode() would wait for the line that moves all
  // calls to WaitingToDisconnect, and that is not to happen to this emergency call.
  wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(true));
  // Updates reach the controller in order: once the next one is logged, airplane mode was seen.
  wdtest::setNode("/wd/props/registration_status", vemo::makeInt64(6));
  ASSERT_TRUE(fLines->waitFor("to kRegistrationStatusEmergencyOnly"));
  fController->copyCallsForTesting();
  // The same two events as right after the dial: airplane mode has added none.
  EXPECT_EQ(eventNames(call), (std::vector<std::string>{"GotCallId", "UserDialed"}));
  wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(false));
}

}  // namespace
