// The call-model requests in-process: a controller with the recording IMS driver as the radio
// module's call model, the handlers on a fake registry, carrier settings under the test's root.
#include "ZIV/Modules/CallModule/CallModelHandlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/Events/Events.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/DialStringPending.h"
#include "ZIV/Modules/CallModule/DialStringScreening.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"

namespace {

using calltest::eventNames;

// The mask every test here starts from. Tests OR further bits onto it to switch on a feature
// beside the controller's calls, or replace it altogether to reach a handler's refusal branch.
constexpr uint32_t kCallModuleBit = 0x1000000;

// Stands for a roaming user: status 1 whatever the argument. The voicemail table installs it for
// its roaming rows and installs null for the others, and TearDown takes it out again.
class Roaming final : public RoamingHandler {
 public:
  int32_t getRoamingStatus(uint32_t) override { return 1; }
};

// At namespace scope because the hook that fills it is a lambda without captures. It outlives a
// test, so the test that uses it clears it first.
std::vector<std::string> gPagesOpened;

// Packs the raw bytes of a call's UUID into a data value, the form in which requests carry "kUuid"
// and replies return it.
vemo::object uuidValue(const CallUUIDRef& uuid) {
  const TsUUIDBytes bytes = TsUUIDGetUUIDBytes(uuid.get());
  return vemo::makeData(bytes.byte, sizeof bytes.byte);
}

class CallModelHandlersTest : public calltest::ControllerFixture {
 protected:
  // The base SetUp has to run first, since the controller published to the radio module here comes
  // from it. The two testing resets drop screening and alternate-call state that belongs to the
  // process rather than to the fixture and could linger from an earlier test.
  void SetUp() override {
    ControllerFixture::SetUp();
    wdtest::FakeRadioModule::installed().callModel = fController;
    if (fIms) fIms->fCanDial = true;
    installCallModelHandlers(fRegistry);
    setModelMask(kCallModuleBit);
    dialscreening::testing::reset();
    alternate_call_list::testing::reset();
  }
  // Undoes what single tests install (roaming handler, page hook, SAR text) here rather than in
  // the tests, so that it also happens when a test stops at a failed ASSERT. The fake radio module
  // is shared by the process, so its reference to the controller is dropped before the base
  // fixture tears down, the reverse of SetUp.
  void TearDown() override {
    alternate_call_list::testing::reset();
    RoamingHandler::install(nullptr);
    dialscreening::testing::setOpenSettingsPageHook(nullptr);
    getProductConfiguration().fSarText.clear();
    wdtest::FakeRadioModule::installed().callModel.reset();
    dialscreening::testing::reset();
    ControllerFixture::TearDown();
  }
  // Called for its wait, not for the copy it returns: work put on the controller's queue before
  // this call has run when it comes back.
  void settle() { fController->copyCallsForTesting(); }
  vemo::dict call(const std::string& name, const std::string& json) {
    return fRegistry.call(name, vemo::dict(vemo::fromJson(json)));
  }
  vemo::dict call(const std::string& name, const vemo::dict& request) { return fRegistry.call(name, request); }
  // For requests that have no reply. The handler may leave its work on the controller's queue, so
  // this settles before returning and the caller can check events and flags at once. A failed
  // ASSERT leaves this helper only, and the test goes on.
  void send(const std::string& name, const vemo::dict& request) {
    ASSERT_TRUE(fRegistry.send(name, request));
    settle();
  }
  // With std::nullopt the "kCallTypes" key is left out altogether, which is a different request
  // from type 0. The source "watch" comes back in the log lines the tests look for.
  vemo::dict dialRequest(const std::string& number, std::optional<int64_t> type) {
    vemo::dict request;
    request.set_value("kPhoneNumber", vemo::makeString(number));
    request.set_value("kSource", vemo::makeString("watch"));
    if (type) request.set_value("kCallTypes", vemo::makeInt64(*type));
    return request;
  }

  wdtest::FakeRequestHandlerRegistry fRegistry;
};

// A request without a type and one with the unknown type 7 must get the same reply, and neither
// may leave a call in the controller.
TEST_F(CallModelHandlersTest, TheDialTypeAndLengthDecideWhetherAnythingIsDialled) {
  EXPECT_EQ(call("kCallModelDial", dialRequest("5551234", std::nullopt)).description(),
            call("kCallModelDial", dialRequest("5551234", 7)).description());
  // The default of true makes a missing "kValid" fail the expectation as well, so the refusal must
  // be stated in the reply. Other tests in this file use the same trick.
  EXPECT_FALSE(call("kCallModelDial", dialRequest("5551234", std::nullopt)).getBool("kValid", true));
  EXPECT_TRUE(fController->copyCallsForTesting().empty());

  // 40 + 1 + 214 = 255 characters, the shortest length that is refused. The same string cut by one
  // character, 254, is dialled below, which pins the limit from both sides.
  const std::string tooLong = std::string(40, '5') + "," + std::string(214, '1');
  ASSERT_EQ(tooLong.size(), 255u);
  EXPECT_FALSE(call("kCallModelDial", dialRequest(tooLong, 0)).getBool("kValid", true));
  EXPECT_EQ(logged("ERROR: phone number is too long and is not supported; aborting dial request"), 1u);

  const std::string longest = tooLong.substr(0, 254);
  EXPECT_TRUE(call("kCallModelDial", dialRequest(longest, 0)).getBool("kValid"));
  EXPECT_EQ(logged("dial(num: " + longest +
                   ", audioSource: watch, isEmergency: 0, phoneBookId: 0, originalNumber: , "
                   "WdCallSourceMode::kWdCallSourceModeNormal)"),
            1u);
}

TEST_F(CallModelHandlersTest, ASuccessfulDialRepliesTheCall) {
  // The start time is bracketed by two readings of the clock in whole seconds, with one second to
  // spare at the top. If both readings are 1000, a start of 1000 or 1001 passes, while 999 or 1002
  // fails.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  vemo::dict reply = call("kCallModelDial", dialRequest("5551234", 0));
  ASSERT_TRUE(reply.getBool("kValid"));
  EXPECT_EQ(reply.get_value("kUuid").dataValue().size(), 16u);
  EXPECT_TRUE(reply.get_value("kCallFlags").isInt64());
  EXPECT_TRUE(reply.get_value("kISOCountryCode").isString());
  EXPECT_GE(reply.getInt64("kCallStartTime"), before);
  EXPECT_LE(reply.getInt64("kCallStartTime"), static_cast<int64_t>(std::time(nullptr)) + 1);
}

TEST_F(CallModelHandlersTest, ACallRefusedOverWifiIsNoSuccess) {
  PhoneServicesInterface::bind(std::make_shared<calltest::RefusingPhoneServices>());
  // The mode change is settled before the dial, so that the controller already works over Wi-Fi
  // when the request arrives. The refusal must then show in the reply: "kValid" is false and there
  // is no "kUuid" a client could take for a call.
  event::TransportModeChanged(true);
  settle();
  vemo::dict reply = call("kCallModelDial", dialRequest("5551234", 0));
  EXPECT_TRUE(hasLine("Cannot dial number: 5551234 over Wi-Fi"));
  EXPECT_FALSE(reply.getBool("kValid", true));
  EXPECT_FALSE(reply.contains("kUuid"));
}

TEST_F(CallModelHandlersTest, ScreenedAndDisallowedNumbersAreNotDialled) {
  // The prefix "9" covers 911 too, so the carrier's list is shown to win over the emergency number
  // for both dial types in the loop.
  loadBundleDomain("com.vorlane.carrier", "<key>DisallowedDialingPrefixes</key><array><string>9</string></array>");
  for (int64_t type : {0, 2}) {
    fLines->clear();
    vemo::dict reply = call("kCallModelDial", dialRequest("911", type));
    EXPECT_FALSE(reply.getBool("kValid", true)) << type;
    EXPECT_EQ(logged("Number is disallowed by bundle"), 1u) << type;
  }
  // The lines are cleared at the start of each pass, so this counts the type 2 pass alone: that
  // request took the emergency path and was still refused.
  EXPECT_EQ(logged(" ## HvDialEmergency"), 1u);
  EXPECT_FALSE(call("kCallModelDial", dialRequest(std::string(dialcodes::kAKeyEditing), 0)).getBool("kValid", true));
  EXPECT_EQ(logged("User wants to change AKEY"), 1u);
  EXPECT_TRUE(fController->copyCallsForTesting().empty());
}

// The AKEY code serves as a probe: as an ordinary dial it would set off the screening's action. As
// a type 1 request it must not, neither while the 0x2000 bit is missing nor once it is set, and
// what gets dialled is the carrier's pilot number instead of the number in the request.
TEST_F(CallModelHandlersTest, VoicemailNeedsItsBitAndIsNotScreened) {
  call("kCallModelDial", dialRequest(std::string(dialcodes::kAKeyEditing), 1));
  EXPECT_EQ(logged("Telephony Not Ready. Cannot dial"), 1u);
  setModelMask(kCallModuleBit | 0x2000);
  loadBundleDomain("com.vorlane.carrier", "<key>VoicemailPilotNumber</key><string>5550000</string>");
  call("kCallModelDial", dialRequest(std::string(dialcodes::kAKeyEditing), 1));
  EXPECT_EQ(logged("User wants to change AKEY"), 0u);
  EXPECT_EQ(logged("Dialing Voicemail: dial(5550000, watch)"), 1u);
}

TEST_F(CallModelHandlersTest, EndTakesOnlyACauseThatFitsTheCallFlags) {
  // The cause has one byte in the call flags, bits 8-15. 27 gives 0x1B00 there, and 255 is the
  // largest that fits. 256 would run into bit 16, so it is logged as ignored and the byte stays 0.
  // -1 leaves the byte at 0 as well, but without the line.
  struct Case {
    int64_t cause;
    uint32_t flagsByte;  // bits 8-15 of the call flags afterwards
    bool ignoredLine;
  };
  const Case cases[] = {{27, 27, false}, {255, 255, false}, {256, 0, true}, {0x7fffffff, 0, true}, {-1, 0, false}};
  for (const Case& c : cases) {
    // A new call for each row, so that neither the cause nor the recorded event of an earlier row
    // can be taken for this one's.
    auto active = addCall("5551234");
    fLines->clear();
    vemo::dict request;
    request.set_value("kUuid", uuidValue(active->getUUID()));
    request.set_value("kDisconnectCauseCode", vemo::makeInt64(c.cause));
    send("kCallModelEnd", request);
    EXPECT_EQ((active->getCallInfo().getCallFlags() >> 8) & 0xff, c.flagsByte) << c.cause;
    EXPECT_EQ(logged("Ignoring disconnect cause " + std::to_string(c.cause)), c.ignoredLine ? 1u : 0u) << c.cause;
    // A cause that is ignored does not stop the request: the call gets its EndPressed in every
    // row.
    EXPECT_EQ(eventNames(active), std::vector<std::string>{"EndPressed"}) << c.cause;
  }
}

TEST_F(CallModelHandlersTest, EndWithoutAValidUuidOrSourceTakesItsOtherForms) {
  auto active = addCall("5551234");
  vemo::dict request;
  // Fifteen bytes are one short of a UUID. The presence of the key already picks the form for a
  // single call, so the request reaches no call and does not fall back to its "kSource", although
  // that is there too.
  request.set_value("kUuid", vemo::makeData(std::vector<uint8_t>(15, 1)));
  request.set_value("kSource", vemo::makeString("watch"));
  send("kCallModelEnd", request);
  EXPECT_TRUE(eventNames(active).empty());
  EXPECT_EQ(logged(" ## _HvServerConnectionEndThisCall - With UUID"), 1u);

  // Without a UUID the source decides: with one the request is the form that answers a waiting
  // call, and with neither key it ends all calls.
  vemo::dict withSource;
  withSource.set_value("kSource", vemo::makeString("watch"));
  send("kCallModelEnd", withSource);
  EXPECT_EQ(logged(" ## _HvServerConnectionEndCall (Answer Waiting, if any)"), 1u);
  send("kCallModelEnd", vemo::dict());
  EXPECT_EQ(logged(" ## _HvServerConnectionEndAllCalls"), 1u);
}

// Both calls are incoming, so either could be declined. The waiting one is named to show that the
// UUID decides and not the order in which the calls were added.
TEST_F(CallModelHandlersTest, SendToVoicemailDeclinesOnlyTheCallNamed) {
  auto ringing = addCall("5551234", CallStatus::kRinging);
  auto waiting = addCall("5559876", CallStatus::kWaiting);
  vemo::dict request;
  request.set_value("kUuid", uuidValue(waiting->getUUID()));
  send("kCallModelSendToVoicemail", request);
  EXPECT_EQ(eventNames(waiting), std::vector<std::string>{"CallIgnored"});
  EXPECT_TRUE(eventNames(ringing).empty());
  send("kCallModelSendToVoicemail", vemo::dict());  // no UUID: nothing
  EXPECT_TRUE(eventNames(ringing).empty());
}

TEST_F(CallModelHandlersTest, AnsweringNeedsAStringSource) {
  auto ringing = addCall("5551234", CallStatus::kRinging);
  vemo::dict request;
  request.set_value("kUuid", uuidValue(ringing->getUUID()));
  // A source of the wrong type drops the whole request, although the UUID names a ringing call.
  // The same dictionary with the source replaced by a string then answers it, so the source is the
  // one difference.
  request.set_value("kSource", vemo::makeInt64(1));
  send("kCallModelAnswer", request);
  EXPECT_TRUE(eventNames(ringing).empty());
  request.set_value("kSource", vemo::makeString("watch"));
  send("kCallModelAnswer", request);
  EXPECT_FALSE(eventNames(ringing).empty());
}

TEST_F(CallModelHandlersTest, CallListsHidePersonalDataFromClientsWithoutSpi) {
  addCall("5551234");
  addCall("5559876", CallStatus::kHeld);
  // An in-process request has no client: it counts as one without "spi".
  vemo::dict all = call("kCallModelGetAllCallInfo", R"({"kCallTypes":3})");
  vemo::array list(all.get_value("kCallArray"));
  ASSERT_EQ(list.size(), 2u);
  vemo::dict first(list.at(0));
  EXPECT_FALSE(first.contains("kPhoneNumber"));
  EXPECT_FALSE(first.contains("kCallName"));
  EXPECT_FALSE(first.contains("kISOCountryCode"));
  EXPECT_EQ(first.get_value("kUuid").dataValue().size(), 16u);

  // The cookie is the position to read, and the reply carries the one to ask for next: 0 returns
  // the first call and cookie 1. With two calls, cookie 2 is past the end, and the empty
  // dictionary ends the walk.
  vemo::dict next = call("kCallModelGetNextCallInfo", R"({"kCallTypes":3,"kCallCookie":0})");
  EXPECT_EQ(next.getInt64("kCallCookie"), 1);
  EXPECT_EQ(next.get_value("kUuid").dataValue(), first.get_value("kUuid").dataValue());
  EXPECT_EQ(call("kCallModelGetNextCallInfo", R"({"kCallTypes":3,"kCallCookie":2})").description(), vemo::dict().description());

  // A list cookie skips the controller's calls, even where the mask names them.
  setModelMask(kCallModuleBit | 0x1);
  calltest::addAlternateCall();
  calltest::addAlternateCall();
  const std::vector<AlternateCallList::AlternateCall> alternates = AlternateCallList::getAllCalls();
  ASSERT_EQ(alternates.size(), 2u);
  // Positions in the alternate list are counted in the upper 16 bits. 65536 is 1 << 16, so it
  // reads index 1, the second alternate call, and returns 2 << 16 = 131072. That is past the two
  // entries, so asking with it gives the empty dictionary.
  vemo::dict second = call("kCallModelGetNextCallInfo", R"({"kCallTypes":31,"kCallCookie":65536})");
  EXPECT_EQ(second.getInt64("kCallCookie"), 2 << 16);
  EXPECT_EQ(second.get_value("kUuid").dataValue(),
            std::vector<uint8_t>(alternates[1].fUuid.begin(), alternates[1].fUuid.end()));
  // This request gives the session start as 0, while the array request below gives null for the
  // same kind of call. The default of -1 tells a real 0 from a missing key.
  EXPECT_EQ(second.getInt64("kCallSessionStart", -1), 0);
  EXPECT_FALSE(second.contains("kPhoneNumber"));
  EXPECT_EQ(call("kCallModelGetNextCallInfo", R"({"kCallTypes":31,"kCallCookie":131072})").description(),
            vemo::dict().description());
  // Both lists in one array: the controller's two, then the list's two with a null session start.
  vemo::array both(call("kCallModelGetAllCallInfo", R"({"kCallTypes":31})").get_value("kCallArray"));
  ASSERT_EQ(both.size(), 4u);
  EXPECT_TRUE(vemo::dict(both.at(2)).get_value("kCallSessionStart").isNull());
  EXPECT_TRUE(vemo::dict(both.at(3)).get_value("kCallStartTime").isDouble());
  // Without the list's bits in the mask only the controller's.
  EXPECT_EQ(vemo::array(call("kCallModelGetAllCallInfo", R"({"kCallTypes":3})").get_value("kCallArray")).size(), 2u);
}

TEST_F(CallModelHandlersTest, AddingAnAlternateCallBuildsItsFlags) {
  // Without bit 0x1 in the mask the alternate list is not running, and the reply is empty, unlike
  // the refusals in the table, which carry an error code.
  EXPECT_EQ(call("kCallAdd", R"({"kCallStatus":3,"kCallTypes":4})").description(), vemo::dict().description());
  EXPECT_EQ(logged("kAlternateCallListModel not running. Returning"), 1u);
  setModelMask(kCallModuleBit | 0x1);
  struct Case {
    const char* request;
    bool connected;
    uint32_t flags;       // of the call added
    double start;         // its start, seconds since 1970
    const char* refusal;  // the line when nothing is added
  };
  // Start times arrive in seconds since the beginning of 2001, which is 978307200 in seconds since
  // 1970: 100.5 becomes 978307300.5, and a missing start counts as 0. The second and third rows
  // send the same request, and the low bits of the flags differ with the controller's state:
  // status 4 is stored as 7 beside a connected call and stays 4 without one.
  const Case cases[] = {
      {R"({"kCallStatus":3,"kCallTypes":4,"kCallStartTime":100.5})", false, 0x10020003, 978307300.5, nullptr},
      {R"({"kCallStatus":4,"kCallTypes":8,"kAddress":"555"})", true, 0x88000007, 978307200, nullptr},
      {R"({"kCallStatus":4,"kCallTypes":8,"kAddress":"555"})", false, 0x88000004, 978307200, nullptr},
      {R"({"kCallStatus":5,"kCallTypes":8})", false, 0, 0, "Cannot add call with a Sending status. Returning"},
      {R"({"kCallStatus":3,"kCallTypes":2})", false, 0, 0, "Cannot add call with not alternate call type. Returning"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Call> active = c.connected ? addCall("5551234") : nullptr;
    alternate_call_list::testing::reset();
    fLines->clear();
    vemo::dict reply = call("kCallAdd", c.request);
    const std::vector<AlternateCallList::AlternateCall> added = AlternateCallList::getAllCalls();
    if (c.refusal) {
      EXPECT_EQ(reply.getInt64("kMachError"), 4) << c.request;
      EXPECT_EQ(logged(c.refusal), 1u) << c.request;
      EXPECT_TRUE(added.empty()) << c.request;
    } else {
      ASSERT_EQ(added.size(), 1u) << c.request;
      EXPECT_EQ(added[0].fFlags, c.flags) << c.request;
      EXPECT_EQ(reply.getInt64("kCallFlags"), c.flags) << c.request;
      EXPECT_DOUBLE_EQ(added[0].fStartTime, c.start) << c.request;
      EXPECT_EQ(reply.get_value("kUuid").dataValue(), std::vector<uint8_t>(added[0].fUuid.begin(), added[0].fUuid.end()))
          << c.request;
      EXPECT_EQ(logged("Created new call ["), 1u) << c.request;
    }
    // The connected call is removed on the controller's queue before the next row, since the row
    // after it expects the flags of an idle controller. The comma makes the lambda return 0.
    if (active) onQueue([&] { return fController->cleanUpCall_sync(active->getUUID()), 0; });
  }
}

// What the requests answer while the alternate list's bit is missing, and then with an empty mask.
// Registering for the service gets error 45, and the question about an answered call gets an
// explicit false.
TEST_F(CallModelHandlersTest, TheAlternateListAndTheGatesWithoutIt) {
  EXPECT_EQ(call("kCallRegisterService", "{}").getInt64("kPosixError"), 45);
  EXPECT_FALSE(call("kGetAltCallAnswered", "{}").getBool("kGetAltCallAnswered", true));
  setModelMask(0);
  call("kCallGetDtmfToneProperty", R"({"kCallDtmfType":1})");
  EXPECT_EQ(logged("kCallGetDtmfToneProperty: Telephony not running. Returning"), 1u);
  EXPECT_EQ(call("kCallSwap", R"({})").description(), vemo::dict().description());
  vemo::dict swap;
  // No call has this UUID and the mask is empty, yet the replies are true: they confirm that the
  // request was taken, not that a call was swapped or resumed. Without a UUID, as above, the swap
  // reply is empty.
  swap.set_value("kUuid", vemo::makeData(std::vector<uint8_t>(16, 7)));
  EXPECT_TRUE(call("kCallSwap", swap).getBool("kCallSwap"));
  EXPECT_TRUE(call("kCallResumeHeld", swap).getBool("kCallResumeHeld"));
  EXPECT_TRUE(call("kCallAddHeldToMultiPartyCall", "{}").getBool("kCallAddHeldToMultiPartyCall"));
}

TEST_F(CallModelHandlersTest, UssdRequestsConsumeThePendingDialledStringActions) {
  setDialStringPendingFlags(0x2);
  vemo::dict ussd = call("kCallModelGetProperty", R"({"kUssdString":1})");
  EXPECT_EQ(ussd.getString("kUssdString"), "Please add a description for this capture:");
  EXPECT_TRUE(ussd.getBool("kUssdResponseRequested"));
  // Drops what was recorded so far, so that the comparison below sees the events of the cancel
  // request alone. Cancelling must both clear the pending flags and tell clients that the session
  // ended.
  fEvents.clear();
  send("kCallCancelUssdSession", vemo::dict());
  EXPECT_EQ(getDialStringPendingFlags(), 0u);
  EXPECT_EQ(sentEvents(), std::vector<HvEvent>{kHvEventUSSDSessionEnd});

  // With 0x3000 the answer becomes the reason of the last state dump.
  setModelMask(kCallModuleBit | 0x3000);
  setDialStringPendingFlags(0x2);
  fEvents.clear();
  send("kCallSendUssdResponse", vemo::dict(vemo::fromJson(R"({"kUssdString":"Dropped Call"})")));
  EXPECT_EQ(getDialStringPendingFlags(), 0u);
  EXPECT_EQ(sentEvents(), std::vector<HvEvent>{kHvEventUSSDSessionEnd});
}

TEST_F(CallModelHandlersTest, TheCallManagementStateIsInTheReplyInOrder) {
  vemo::dict state = call("kCallModelGetProperty", R"({"kCallManagementState":1})");
  // keys() is compared as a vector, so the order of the entries is fixed by this test along with
  // their names. A new entry or a changed order in the reply has to be made here too.
  EXPECT_EQ(state.keys(),
            (std::vector<std::string>{
                "kHvCallManagementIsSwappable", "kHvCallManagementIsMergeable", "kHvCallManagementIsAmbiguousMultiParty",
                "kHvCallManagementMaxMultiPartyCallCount", "kHvCallManagementMaxSupportedCallCount",
                "kHvCallManagementIsHardPauseSupported", "kHvCallManagementIsHoldAllowed",
                "kHvCallManagementIsAmbiguousCallList", "kHvCallManagementIsAddCallAllowed",
                "kHvCallManagementIsEndAndAnswerAllowed", "kHvCallManagementIsConferenceSideBarBlocked",
                "kHvCallManagementIsPhoneServicesActive", "kHvCallManagementExpectedCallSubType",
                "kHvCallManagementEmergencyWifiCallCapable"}));
  EXPECT_TRUE(state.get_value("kHvCallManagementMaxSupportedCallCount").isInt64());
  setModelMask(0);
  EXPECT_EQ(call("kCallModelGetProperty", R"({"kCallManagementState":1})").getString("kHvCallManagementExpectedCallSubType"),
            "kHvCallSubTypeTelephony");

  setModelMask(kCallModuleBit);
  struct Case {
    const char* entries;
    int64_t expected;  // -1: the driver's count
  };
  // Read before any operator settings are loaded, so it is the driver's own count, the fallback
  // for rows marked -1. A real number is not rounded: 3.5 gives the driver's count and not 3.
  const int64_t driver = call("kCallModelGetProperty", R"({"kMultiPartyMaxCallCount":1})").getInt64("kMultiPartyMaxCallCount");
  const Case cases[] = {{"<key>MaxMultiPartyCalls</key><integer>3</integer>", 3},
                        {"<key>MaxMultiPartyCalls</key><real>3.5</real>", -1},
                        {"", -1}};
  for (const Case& c : cases) {
    loadBundleDomain("com.vorlane.operator", c.entries);
    EXPECT_EQ(call("kCallModelGetProperty", R"({"kMultiPartyMaxCallCount":1})").getInt64("kMultiPartyMaxCallCount"),
              c.expected < 0 ? driver : c.expected)
        << c.entries;
  }
}

// The whitelist is looked at when the number is no emergency number and the client asks for it. Of
// the three requests just the last meets both, hence the single log line at the end.
TEST_F(CallModelHandlersTest, AWhitelistedNumberCountsWhenTheClientAsksForIt) {
  loadBundleDomain("com.vorlane.carrier", "<key>e_only_whitelist</key><array><string>5551234</string></array>");
  EXPECT_TRUE(call("kGetIsValidEmergencyNumber", R"({"kPhoneNumber":"911"})").getBool("kIsValidEmergencyNumber"));
  EXPECT_FALSE(call("kGetIsValidEmergencyNumber", R"({"kPhoneNumber":"5551234"})").getBool("kIsValidEmergencyNumber", true));
  EXPECT_TRUE(call("kGetIsValidEmergencyNumber", R"({"kPhoneNumber":"5551234","kIncludeWhitelistedNumbers":true})")
                  .getBool("kIsValidEmergencyNumber"));
  EXPECT_EQ(logged("Number is not an emergency number so checking if it's whitelisted: 1"), 1u);
}

// Mask 0x8 is not enough for either DTMF request, and 0x18 is.
TEST_F(CallModelHandlersTest, DtmfRequestsNeedTelephony) {
  setModelMask(0x8);
  ASSERT_TRUE(fRegistry.send("kCallSetDtmfToneProperty", vemo::dict(vemo::fromJson(R"({"kCallDtmfStart":53})"))));
  EXPECT_EQ(logged("kCallSetDtmfToneProperty: Telephony not running. Returning"), 1u);
  EXPECT_EQ(call("kCallGetDtmfToneProperty", R"({"kCallDtmfType":1})").description(), vemo::dict().description());
  setModelMask(0x18);
  // The values in the request merely select what is wanted: type is sent as 1 and comes back as 0.
  // Asking for the pause digits also brings the ready-to-send entry.
  vemo::dict reply = call("kCallGetDtmfToneProperty", R"({"kCallDtmfType":1,"kCallDtmfPauseDigits":1})");
  EXPECT_EQ(reply.keys(), (std::vector<std::string>{"kCallDtmfType", "kCallDtmfPauseDigits", "kCallDtmfPauseReadyToSend"}));
  EXPECT_EQ(reply.getInt64("kCallDtmfType", -1), 0);
}

}  // namespace

namespace {

// Each row: the carrier's voicemail keys, whether the user roams, the settings model's voicemail
// number (none: the model has none), the number dialled (none: not found). A pilot number wins
// over the settings model's; the SIM's entry never replaces the pilot here, even where the carrier
// asks for it.
TEST_F(CallModelHandlersTest, VoicemailComesFromTheCarriersPilotNumbersThenTheSettingsModel) {
  setModelMask(kCallModuleBit | 0x2000);
  struct Case {
    const char* entries;
    bool roaming;
    const char* dialled;
    const char* settingsNumber = nullptr;
    bool fromSettings = false;
    bool withoutModel = false;
  };
  // While roaming the roaming number is taken if there is one, otherwise the home number. A pilot
  // given as an integer counts as none, so the search moves on to the settings model, whose number
  // is stripped to its digits: "(555) 777-0001" is dialled as 5557770001. In the last row the
  // settings number is unused because there is no model to ask.
  const Case cases[] = {
      {"<key>VoicemailPilotNumber</key><string>5550000</string>", false, "5550000"},
      {"<key>VoicemailPilotNumber</key><string>5550000</string>"
       "<key>RoamingVoicemailPilotNumber</key><string>5550001</string>",
       false, "5550000"},
      {"<key>VoicemailPilotNumber</key><string>5550000</string>"
       "<key>RoamingVoicemailPilotNumber</key><string>5550001</string>",
       true, "5550001"},
      {"<key>VoicemailPilotNumber</key><string>5550000</string>", true, "5550000"},
      {"<key>VoicemailPilotNumber</key><string>5550000</string><key>OverrideVoiceMailWithSIMEntry</key><true/>"
       "<key>OverrideVMPilotNumberWhenOutsideHome</key><true/>",
       true, "5550000"},
      {"<key>VoicemailPilotNumber</key><integer>5550000</integer>", false, nullptr},
      {"", false, nullptr},
      {"", false, "5557770000", "555-777-0000", true},
      {"<key>VoicemailPilotNumber</key><string>5550000</string>", false, "5550000", "555-777-0000"},
      {"<key>VoicemailPilotNumber</key><integer>5550000</integer>", true, "5557770001", "(555) 777-0001", true},
      {"", false, nullptr, "555-777-0000", false, true},
  };
  auto& radio = wdtest::FakeRadioModule::installed();
  // The fake radio module outlives the test, so its settings model is kept here and put back after
  // the loop.
  const std::shared_ptr<ZIVSettingsModel> plainModel = radio.settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entries) + (c.roaming ? " roaming" : "") + " settings " +
                 (c.settingsNumber ? c.settingsNumber : "-") + (c.withoutModel ? " no model" : ""));
    auto model = std::make_shared<wdtest::FakeSettingsModel>();
    if (c.settingsNumber) model->voicemail = c.settingsNumber;
    radio.settings = c.withoutModel ? nullptr : std::shared_ptr<ZIVSettingsModel>(model);
    RoamingHandler::install(c.roaming ? std::make_shared<Roaming>() : nullptr);
    loadBundleDomain("com.vorlane.carrier", c.entries);
    fLines->clear();
    vemo::dict reply = call("kCallModelDial", dialRequest("", 1));
    if (c.dialled) {
      EXPECT_EQ(logged(std::string("Dialing Voicemail: dial(") + c.dialled + ", watch)"), 1u);
      // The settings line must be missing when a pilot number was dialled, even in the row where
      // the model has a number as well.
      EXPECT_EQ(logged(std::string("Voicemail number found in settings: ") + c.dialled), c.fromSettings ? 1u : 0u);
      EXPECT_TRUE(reply.getBool("kValid"));
      EXPECT_FALSE(reply.contains("kISOCountryCode"));
    } else {
      EXPECT_EQ(logged("Voicemail number not found"), 1u);
      EXPECT_EQ(logged("Cannot dial voicemail, did not find voicemail number."), 1u);
      EXPECT_FALSE(reply.getBool("kValid", true));
    }
    // Takes away the call this row placed, so that the next row dials from an empty controller.
    // The loop runs over a copy of the list, which the removal does not disturb.
    for (const auto& placed : fController->copyCallsForTesting()) {
      onQueue([&] { return fController->cleanUpCall_sync(placed->getUUID()), 0; });
    }
  }
  radio.settings = plainModel;
}

// The regulatory page answers "*#07#" only while the display is unlocked; locked, the string
// goes on to the screening like any other.
TEST_F(CallModelHandlersTest, TheRegulatoryPageCodeNeedsAnUnlockedDisplay) {
  getProductConfiguration().fSarText = "1.2 W/kg";
  gPagesOpened.clear();
  dialscreening::testing::setOpenSettingsPageHook([](const char* page) { gPagesOpened.push_back(page); });
  std::shared_ptr<SystemObserver> observer = SystemObserver::instance();
  // Sets the lock state from a child process, as a system notification, so the change arrives at
  // its own time. The wait for the observer's log line has to come before the state is checked.
  // Clearing the lines afterwards lets the counts below start at the dial. A failed ASSERT in here
  // ends the lambda, not the test.
  auto setLocked = [&](bool locked) {
    wdtest::ChildProcess tsnotify({std::string(WD_BINARY_DIR) + "/bin/tsnotify", "set", "com.vorlane.atrion.lockstate",
                                   locked ? "1" : "0"});
    ASSERT_EQ(tsnotify.wait(std::chrono::seconds(20)), 0);
    ASSERT_TRUE(fLines->waitFor(std::string("Handling call back for Lock status, current state: ") +
                                (locked ? "Locked" : "Unlocked")));
    ASSERT_EQ(observer->isDisplayLocked(), locked);
    fLines->clear();
  };
  setLocked(false);
  vemo::dict unlocked = call("kCallModelDial", dialRequest("*#07#", 0));
  EXPECT_EQ(gPagesOpened, std::vector<std::string>{"LEGAL_AND_REGULATORY"});
  EXPECT_FALSE(unlocked.getBool("kValid", true));
  EXPECT_TRUE(fController->copyCallsForTesting().empty());
  // The code must be consumed before the controller's dial, which would have logged this line.
  EXPECT_EQ(logged("dial(num: "), 0u);

  setLocked(true);
  call("kCallModelDial", dialRequest("*#07#", 0));
  // The list is not cleared between the two dials, so a size of 1 means that the locked display
  // opened no second page.
  EXPECT_EQ(gPagesOpened.size(), 1u);
  EXPECT_EQ(logged("## HvDial *#07#"), 1u);
}

// A USSD answer while the SIM toolkit waits for one goes to the toolkit (there is none on this
// device to see it) and ends the session; without the toolkit's bit the pending flag stays.
TEST_F(CallModelHandlersTest, AUssdAnswerForTheSimToolkitEndsItsSession) {
  const vemo::dict answer(vemo::fromJson(R"({"kUssdString":"YES"})"));
  setModelMask(kCallModuleBit);
  setDialStringPendingFlags(kDialStringSimToolkitPending);
  fEvents.clear();
  send("kCallSendUssdResponse", answer);
  EXPECT_EQ(getDialStringPendingFlags(), kDialStringSimToolkitPending);
  EXPECT_TRUE(sentEvents().empty());

  setModelMask(kCallModuleBit | kModelMaskSimToolkit);
  send("kCallSendUssdResponse", answer);
  EXPECT_EQ(getDialStringPendingFlags(), 0u);
  EXPECT_EQ(sentEvents(), std::vector<HvEvent>{kHvEventUSSDSessionEnd});

  // Another pending action is not the toolkit's: nothing happens.
  setDialStringPendingFlags(kDialStringServiceCenterPending);
  // Removes the session-end event of the answer above, which would otherwise still be in the list
  // that is expected to be empty.
  fEvents.clear();
  send("kCallSendUssdResponse", answer);
  EXPECT_EQ(getDialStringPendingFlags(), kDialStringServiceCenterPending);
  EXPECT_TRUE(sentEvents().empty());
}

}  // namespace
