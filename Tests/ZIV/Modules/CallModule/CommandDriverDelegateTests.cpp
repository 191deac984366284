// What the command drivers and the audio driver report to the controller, made as the drivers
// make them: through the adapter each driver holds, on the controller's queue. Each report moves
// the matching calls (read back from their recorded machine events), changes the controller or
// answers the driver's question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallAudioDriver.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/CallStateModel.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

using calltest::eventNames;
using calltest::RecordingDriver;
using Reports = IMSCommandDriver::DelegateBase;

// Keeps the helpers the reports share. A test adds calls to the controller, sends a report built
// from one of their records through the driver's adapter, and then reads the outcome from the
// calls' recorded machine events, the log lines, the events sent to clients and the orders the
// recording driver took.
class CommandDriverTest : public calltest::ControllerFixture {
 public:
  void TearDown() override {
    // The alternate call list is not a member of the fixture, so an entry added by IncomingCalls
    // would outlive that test. It is emptied before the base class takes the controller down.
    alternate_call_list::testing::reset();
    ControllerFixture::TearDown();
  }
  // Reports as the IMS driver does, on the controller's queue.
  template <typename F>
  auto report(F&& f) {
    // The lambda's result is handed back by value, so an answer stays valid after the queue has
    // moved on. The question tests use that result; reports that answer nothing return a dummy 0.
    // The adapter is dereferenced unchecked, which the first test justifies by asserting that it
    // is there.
    return onQueue([&] { return f(*fIms->getDelegate()); });
  }
  // The return type makes this a copy. A test can put another id, error or flag into it without
  // touching the call, and the call changes only if the controller takes the value over. Writing
  // through call->getCallInfo() directly does change the call, and tests use that to give calls
  // different ids.
  CallInfo recordOf(const std::shared_ptr<Call>& call) { return call->getCallInfo(); }
  // Leaves the uuid and the rest at their defaults, so the controller has to find the calls by
  // radio call id. Calls from addCall answer to id 3 until a test changes it, which is why 3
  // reaches them and 4, 5 or 7 is used to tell calls apart or to miss.
  CallInfo recordWithId(uint32_t id) {
    CallInfo info;
    info.fCallId = id;
    return info;
  }
  // The only call, an emergency call alerting on the IMS driver, ends with an error where a fall
  // back to CS is allowed.
  std::shared_ptr<Call> failEmergencyCallOnIms() {
    // Shared by two tests that differ in whether the device lets the redial through. It checks the
    // part common to both, up to the decision to redial, and returns the call so that each test
    // can check how it ended.
    auto call = addCall("911", CallStatus::kAlerting, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
    CallInfo info = recordOf(call);
    info.fDisconnectError = kUnknownError;
    report([&](Reports& r) {
      r.callEnded(info, true);
      return 0;
    });
    EXPECT_TRUE(hasLine("Emergency call did not go through, falling back to CS"));
    EXPECT_TRUE(hasLine("Trigger silent redial over CS because SilentRedialOverCSReason::Unknown"));
    // The handoff metric is recorded for the attempt itself, so it is there whether or not the
    // redial is later refused.
    EXPECT_EQ(copyKeswoldHandoffMetricsForTesting().back(), "0 " + call->getUUIDString());
    // A call that falls back is not reported to the IMS driver as ended, unlike the ends in the
    // CallEnded test, where the driver does hear of it.
    EXPECT_EQ(fIms->fOrders.count("handleCallEnded"), 0u);
    return call;
  }
  // Gives an empty string for a call without recorded events, so comparing with "" states that no
  // report has reached that call yet.
  std::string last(const std::shared_ptr<Call>& call) {
    auto names = eventNames(call);
    return names.empty() ? "" : names.back();
  }
};

// Sends one report through each kind of adapter, the command driver's and the audio driver's, and
// expects both to arrive at the same controller. The other tests rely on this path.
TEST_F(CommandDriverTest, EveryDriverHoldsAnAdapterOverTheControllersDelegate) {
  ASSERT_TRUE(fIms->getDelegate());
  auto call = addCall("5551234", CallStatus::kDialing);
  report([&](Reports& r) {
    r.callAlerting(recordWithId(3));
    return 0;
  });
  EXPECT_EQ(last(call), "CallAlerting");

  auto audio = fController->copyAudioDriverForTesting();
  // An assertion and not an expectation, because the block below dereferences the adapter.
  ASSERT_TRUE(audio && audio->getDelegate());
  onQueue([&] {
    audio->getDelegate()->callWaitingToneIndication();
    return 0;
  });
  // Without reset: the next tone of the count plays.
  EXPECT_TRUE(hasLine("Sending a Call Waiting tone. 0 tones left to send."));
  EXPECT_EQ(fIms->fOrders.count("playCallWaitingTone"), 1u);
}

// A dial error ends the call in two cases: when the record has no call id, even if it names no
// error, and when it names a real error. With id 4 and kNoError the dial did succeed, so the call
// takes the id and stays.
TEST_F(CommandDriverTest, DialError) {
  struct Case {
    const char* name;
    uint32_t id;
    // Empty means that the record has no error at all, which differs from kNoError: the first row
    // is empty and ends the call, the last is kNoError and does not.
    std::optional<ZIVError> error;
    const char* event;
  };
  const Case cases[] = {
      {"no call id", 255, std::nullopt, "CallEnded"},
      {"an error", 4, kUserBusy, "CallEnded"},
      {"no error", 4, kNoError, "GotCallId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is copied from this row's call and so carries its uuid. That keeps the report
    // away from the calls added by earlier rows.
    auto call = addCall("5551234", CallStatus::kDialing);
    CallInfo info = recordOf(call);
    info.fCallId = c.id;
    info.fDisconnectError = c.error;
    info.fBasebandDisconnectCause = 21;
    fLines->clear();
    report([&](Reports& r) {
      r.dialError(info);
      return 0;
    });
    EXPECT_EQ(last(call), c.event);
    // Turned into a std::string first, since comparing two const char pointers would compare
    // addresses and not the text.
    const bool ended = std::string(c.event) == "CallEnded";
    EXPECT_EQ(logged("Dial Error, ending the call"), ended ? 1u : 0u);
    if (ended) {
      // In the first row both sides are empty: the call ends without an error being made up for
      // it. In the second row both are kUserBusy. The baseband cause 21 is taken over in either
      // case.
      EXPECT_EQ(call->getCallInfo().fDisconnectError, c.error);
      EXPECT_EQ(call->getCallInfo().fBasebandDisconnectCause, 21);
    } else {
      EXPECT_EQ(call->getCallId(), 4u);
    }
  }
}

// Sends six reports that each concern one call, about a call the controller does not have, while
// another call is in the list. A lookup that settled for the call at hand would show up as an
// event, an error or a changed type on it.
TEST_F(CommandDriverTest, ReportsAboutAnUnknownCallChangeNothing) {
  auto call = addCall("5551234", CallStatus::kDialing);
  const size_t before = eventNames(call).size();
  CallInfo stranger = recordOf(call);
  // Both uuid and id are replaced. With the uuid alone changed, a report that falls back to the
  // radio call id would still find the real call through id 3.
  stranger.fUuid = strangerUuid();
  stranger.fCallId = 9;
  stranger.fDisconnectError = kUserBusy;
  struct Case {
    const char* name;
    // The lambdas capture the stranger by reference and run while it is in scope, so the rows
    // share one record.
    std::function<void(Reports&)> send;
    const char* line;  // the operation's own line, or null
  };
  const Case cases[] = {
      {"dialError", [&](Reports& r) { r.dialError(stranger); }, nullptr},
      {"callDialFailed", [&](Reports& r) { r.callDialFailed(stranger.fUuid); }, nullptr},
      {"callAlerting", [&](Reports& r) { r.callAlerting(stranger); }, nullptr},
      {"callHoldStateChanged", [&](Reports& r) { r.callHoldStateChanged(stranger); }, nullptr},
      {"triggerSilentRedialOverCS",
       [&](Reports& r) { r.triggerSilentRedialOverCS(stranger, SilentRedialOverCSReason::UndetectedEmergency); },
       "triggerSilentRedialOverCS couldn't find call to redial over CS"},
      {"triggerSilentRedialOverIMS",
       [&](Reports& r) { r.triggerSilentRedialOverIMS(stranger, SilentRedialOverIMSReason::UndetectedEmergency); },
       "triggerSilentRedialOverIMS couldn't find call to redial over IMS. Doing nothing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fLines->clear();
    report([&](Reports& r) {
      c.send(r);
      return 0;
    });
    if (c.line) {
      EXPECT_EQ(logged(c.line), 1u);
    }
    EXPECT_EQ(logged("Call dial failed. Ending the call"), 0u);
  }
  // Compared after the loop, so one check covers the rows together: a single event recorded by any
  // of them would raise the count.
  EXPECT_EQ(eventNames(call).size(), before);
  EXPECT_FALSE(call->hasDisconnectErrorCode());
  EXPECT_FALSE(call->isRedialOverCSPending());
  // The two redial rows give UndetectedEmergency as the reason, which turns a call it finds into
  // an emergency call. The type must still be Normal here.
  EXPECT_EQ(call->getPhoneNumberType(), PhoneNumberType::Normal);
  EXPECT_EQ(logged("No calls to end"), 0u);
  EXPECT_TRUE(fIms->fOrders.orders().empty());
}

// With no other call in the list, the log line is the sole result. It has to carry the uuid from
// the record, as there is no call to take it from.
TEST_F(CommandDriverTest, TheDialErrorOfAnUnknownCallNamesIt) {
  CallInfo stranger;
  stranger.fUuid = strangerUuid();
  report([&](Reports& r) {
    r.dialError(stranger);
    return 0;
  });
  EXPECT_TRUE(hasLine("Call Id " + uuidToString(stranger.fUuid) + " cannot be found. Unable to dial call."));
  EXPECT_EQ(logged("Dial Error, ending the call"), 0u);
}

// The record has an id and a number but no uuid, and no call exists yet, so the controller creates
// one itself. The call is marked as mobile originated with external id -1, and it belongs to the
// IMS driver.
TEST_F(CommandDriverTest, ACallTheNetworkDialsBecomesAnStkCall) {
  CallInfo info;
  info.fCallId = 6;
  info.fPhoneNumber = "5551234";
  info.fPresentationIndicator = PresentationIndicator::Available;
  report([&](Reports& r) {
    r.stkCallDialing(info);
    return 0;
  });
  auto list = fController->copyCallsForTesting();
  ASSERT_EQ(list.size(), 1u);
  auto call = list.front();
  EXPECT_EQ(call->getDirection(), CallDirection::MobileOriginated);
  EXPECT_EQ(call->getExternalId(), -1);
  EXPECT_EQ(call->getPhoneNumberType(), PhoneNumberType::STK_QXDM);
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::IMS);
  EXPECT_EQ(call->getCallId(), 6u);
  // The order matters here: the call takes its radio id first and goes to dialing after that.
  EXPECT_EQ(eventNames(call), (std::vector<std::string>{"GotCallId", "STKCallDialing"}));
  EXPECT_TRUE(hasLine("Got STK/QXDM call. Setting caller id for STK/QXDM call " + call->getUUIDString()));
  EXPECT_EQ(sent(kHvEventCallIdentification), 2u);
  // Off iWLAN the clients set up audio interruptions themselves: told once.
  EXPECT_TRUE(call->getClientNeedsToSetupAudioInterruptions());
  // An assertion, so that the loop below is known to meet one such event and check its flag, and
  // does not pass by finding none.
  ASSERT_EQ(sent(kHvEventSetupAudioInterruptionsChanged), 1u);
  for (const auto& e : fEvents.events()) {
    if (e.event == kHvEventSetupAudioInterruptionsChanged) {
      EXPECT_TRUE(e.data.getBool(kHvCallShouldSetupAudioInterruptions));
    }
  }

  // The same report again finds the call: no new call, an equal flag sends nothing.
  report([&](Reports& r) {
    // Nothing but id 6 can lead back to the call made above, since the record still has no uuid. A
    // lookup that missed it would leave two calls in the list.
    r.stkCallDialing(info);
    return 0;
  });
  EXPECT_EQ(fController->copyCallsForTesting().size(), 1u);
  EXPECT_EQ(sent(kHvEventSetupAudioInterruptionsChanged), 1u);
  EXPECT_EQ(eventNames(call).size(), 2u);
}

// Walks through the reports that move a call, with one call addressed by uuid and two sharing
// radio id 4. Call a keeps id 3, so a report for id 4 must leave it alone.
TEST_F(CommandDriverTest, DialFailedAlertingActiveAndHeld) {
  auto a = addCall("5550001", CallStatus::kDialing);
  auto b = addCall("5550002", CallStatus::kHeld);
  // Two calls with the same id are how a conference looks to the lookup by radio id, and a report
  // for id 4 has to reach both b and c.
  b->getCallInfo().fCallId = 4;
  auto c = addCall("5550003", CallStatus::kHeld);
  c->getCallInfo().fCallId = 4;

  report([&](Reports& r) {
    r.callDialFailed(a->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Call dial failed. Ending the call " + a->getUUIDString() + "!"));
  EXPECT_EQ(last(a), "CallEnded");

  // By UUID only that call; the session flag and the multi-party flag come from the report.
  CallInfo byUuid = recordOf(a);
  byUuid.fMultiParty = true;
  report([&](Reports& r) {
    // The second argument ends up as the call's own-start flag: 0 gives false for a, and 1 further
    // down gives true for b.
    r.callActive(byUuid, 0);
    return 0;
  });
  EXPECT_TRUE(hasLine("Got Set Active request. Finding call by uuid, " + a->getUUIDString()));
  EXPECT_EQ(last(a), "CallActive");
  EXPECT_FALSE(a->getSessionStartIsOwnStart());
  EXPECT_TRUE(a->isMultiParty());
  EXPECT_EQ(last(b), "");

  // By call id every call with it.
  report([&](Reports& r) {
    r.callActive(recordWithId(4), 1);
    return 0;
  });
  EXPECT_TRUE(hasLine("Got Set Active request. Finding call by radio call id, 4"));
  // Counted over the whole test, since the lines are not cleared: one for a by uuid, then one each
  // for b and c by id, which makes 3.
  EXPECT_EQ(logged("Call going to active (if not already active)"), 3u);
  EXPECT_EQ(last(b), "CallActive");
  EXPECT_EQ(last(c), "CallActive");
  EXPECT_TRUE(b->getSessionStartIsOwnStart());

  CallInfo held = recordWithId(4);
  held.fMultiParty = true;
  report([&](Reports& r) {
    r.callHoldStateChanged(held);
    return 0;
  });
  EXPECT_TRUE(hasLine("Got Hold/UnHold request request with no uuid. Finding call by radio call id, 4"));
  EXPECT_TRUE(hasLine("Call going to held (ignoring if already held)"));
  EXPECT_EQ(last(b), "CallHeld");
  EXPECT_EQ(last(c), "CallHeld");
  EXPECT_TRUE(c->isMultiParty());
  // The hold was sent for id 4, so a, with id 3, is still where its own report left it.
  EXPECT_EQ(last(a), "CallActive");
}

// The number has two digits after the pauses that would be played once the call is up. A call that
// goes active as part of a conference must drop them.
TEST_F(CommandDriverTest, ActiveWithTheMultiPartyFlagEmptiesTheDtmfQueue) {
  auto call = addCall("5551234,,12");
  call->setFirstCall(true);
  CallInfo info = recordOf(call);
  info.fMultiParty = true;
  report([&](Reports& r) {
    r.callActive(info, 1);
    return 0;
  });
  // The queue is empty: a finished burst has nothing left to play.
  EXPECT_EQ(onQueue([&] { return call->getUpcomingHardPauseDigits(); }), "");
  // One report leaves one recorded event, so emptying the queue and asking for the next digits add
  // none of their own.
  EXPECT_EQ(onQueue([&] {
              return calltest::recordedEvents(*call).size();
            }),
            1u);
}

TEST_F(CommandDriverTest, AnEmergencyCallThatFailsOnImsFallsBackToCs) {
  // This mask is the one difference from the next test, where the same failure is refused a
  // redial. It has to be set before the helper runs, because the decision is made while the end
  // report is handled.
  setModelMask(0x1000);
  auto call = failEmergencyCallOnIms();
  EXPECT_EQ(last(call), "Redial");
  // The record carried kUnknownError, but a call that goes on over CS must not keep it, or its
  // later end would show the failure of the first attempt.
  EXPECT_FALSE(call->hasDisconnectErrorCode());
  EXPECT_EQ(logged("Silent redial over CS failed"), 0u);
}

// The default device mask refuses the redial, so the attempt is logged and then turns into an
// ordinary end. Now the error of the report is kept, since this is where the call stops.
TEST_F(CommandDriverTest, OnThisDeviceTheFallBackToCsIsBlockedAndEndsTheCall) {
  auto call = failEmergencyCallOnIms();
  EXPECT_TRUE(hasLine("redialCallOverCS is not allowed (as per Carrier Bundle or device limitation)"));
  EXPECT_EQ(last(call), "CallEnded");
  EXPECT_EQ(call->getDisconnectErrorCode(), kUnknownError);
  EXPECT_TRUE(hasLine("Silent redial over CS failed"));
}

// Covers ends that stay ends. Falling back needs both an emergency call and the flag: the first
// row lacks the flag and the others lack the type, so none of them may log the start of a
// fallback.
TEST_F(CommandDriverTest, CallEnded) {
  struct Case {
    const char* name;
    PhoneNumberType type;
    bool fallBack;
    bool byUuid;
    std::optional<ZIVError> stored;  // already on the call
    bool airplane;
    ZIVError expected;
  };
  // The airplane row has to stay last. The mode is not switched off again inside the loop, so a
  // row after it would run under it, and the check after the loop reads the lines of the last row
  // alone.
  const Case cases[] = {
      {"emergency without fall-back", PhoneNumberType::Emergency, false, true, std::nullopt, false, kUnknownError},
      {"normal", PhoneNumberType::Normal, true, true, std::nullopt, false, kUnknownError},
      {"an error already stored stays", PhoneNumberType::Normal, true, true, kCallRejected, false, kCallRejected},
      {"airplane mode", PhoneNumberType::Normal, true, true, std::nullopt, true, kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.airplane) {
      wdtest::setNode("/wd/props/airplane_mode", vemo::makeBool(true));
      ASSERT_TRUE(fLines->waitFor("Phone enterting Airplane Mode"));
      // The list is thrown away. The call is made to wait for the controller's queue, so that the
      // mode change has been dealt with before a call is added.
      fController->copyCallsForTesting();
    }
    // The number is 911 in each row while the type varies, so the type decides what counts as an
    // emergency call and not the digits.
    auto call = addCall("911", CallStatus::kAlerting, CallCommandDriverType::IMS, c.type);
    if (c.stored) call->setDisconnectErrorCode(*c.stored);
    size_t eventsAtDriverCall = 0;
    // Runs inside the driver's handleCallEnded and notes how many events the call has at that
    // moment. If CallEnded were recorded before the driver is told, the number would be one higher
    // than the count taken before the report.
    fIms->fOnHandleCallEnded = [&] { eventsAtDriverCall = eventNames(call).size(); };
    const size_t before = eventNames(call).size();
    CallInfo info = recordOf(call);
    info.fDisconnectError = kUnknownError;
    info.fBasebandDisconnectCause = 31;
    fLines->clear();
    report([&](Reports& r) {
      r.callEnded(info, c.fallBack);
      return 0;
    });
    // The hook refers to this row's call and counter, which are gone when the row ends. Left in
    // place, it would be called with dangling references by a later end.
    fIms->fOnHandleCallEnded = nullptr;
    EXPECT_TRUE(hasLine("Got End request"));
    EXPECT_TRUE(hasLine("Found a call with uuid, " + call->getUUIDString()));
    EXPECT_EQ(last(call), "CallEnded");
    EXPECT_EQ(eventsAtDriverCall, before);  // the driver heard of the end first
    EXPECT_EQ(call->getDisconnectErrorCode(), c.expected);
    EXPECT_EQ(call->getCallInfo().fBasebandDisconnectCause, 31);
    EXPECT_EQ(logged("Emergency call did not go through"), 0u);
  }
  EXPECT_TRUE(hasLine("CmdDriverDelegate: Disconnect cause for this call is kNoError"));
}

// The uuid matches no call, so the lookup falls back to the id. Calls a and b have id 3 and both
// end; the third was given id 4 and stays.
TEST_F(CommandDriverTest, AnEndWithoutAMatchingUuidEndsEveryCallWithTheId) {
  auto a = addCall("5550001");
  auto b = addCall("5550002");
  auto other = addCall("5550003");
  other->getCallInfo().fCallId = 4;
  CallInfo info = recordWithId(3);
  info.fUuid = strangerUuid();
  info.fDisconnectError = kUserBusy;
  report([&](Reports& r) {
    r.callEnded(info, true);
    return 0;
  });
  EXPECT_TRUE(hasLine("Did not find a call by uuid. Finding call by radio call id, 3"));
  EXPECT_EQ(logged("CmdDriverDelegate: Disconnect cause for this call is kUserBusy"), 2u);
  EXPECT_EQ(last(a), "CallEnded");
  EXPECT_EQ(last(b), "CallEnded");
  EXPECT_EQ(last(other), "");
  // Two calls end but the driver is told once: the notice belongs to the report and not to each
  // call found.
  EXPECT_EQ(fIms->fOrders.count("handleCallEnded"), 1u);
}

// An incoming report for an unknown id makes a call. For a known one it depends on the call: it is
// announced if its visibility has been set, to either value, and no alternate call exists. The
// caller id is set again only when the name has changed.
TEST_F(CommandDriverTest, IncomingCalls) {
  // No connected call with the id: a new incoming call.
  report([&](Reports& r) {
    r.incomingCall(recordWithId(7), nullptr);
    return 0;
  });
  EXPECT_EQ(callsWithId(7), 1u);

  // One call serves all the rows below, so its visibility and name are put back for each row and
  // events are counted as a difference. It answers to id 3, apart from the call with id 7 made
  // above.
  auto call = addCall("5551234", CallStatus::kRinging);
  call->setCallerName("Ann");
  struct Case {
    const char* name;
    int alternates;
    CallVisibility visibility;
    const char* callerName;
    bool incoming;
    bool callerIdAgain;
  };
  const Case cases[] = {
      {"same caller", 0, CallVisibility::Visible, "Ann", true, false},
      {"another name", 0, CallVisibility::Invisible, "Bob", true, true},
      {"visibility not set", 0, CallVisibility::NotSet, "Ann", false, false},
      {"an alternate call", 1, CallVisibility::Visible, "Ann", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alternate_call_list::testing::reset();
    for (int i = 0; i < c.alternates; ++i) calltest::addAlternateCall();
    call->setVisibility(c.visibility);
    // Needed after the row that reports Bob; without it the next row, which reports Ann, would
    // look like a change of name.
    call->setCallerName("Ann");
    const size_t before = eventNames(call).size();
    CallInfo info = recordWithId(3);
    info.fCallerName = c.callerName;
    info.fPhoneNumber = "5551234";
    fLines->clear();
    report([&](Reports& r) {
      r.incomingCall(info, nullptr);
      return 0;
    });
    EXPECT_EQ(eventNames(call).size(), before + (c.incoming ? 1 : 0));
    if (c.incoming) {
      EXPECT_EQ(last(call), "CallIncoming");
    }
    EXPECT_EQ(logged("Trying to set caller id for call " + call->getUUIDString()), c.callerIdAgain ? 1u : 0u);
    EXPECT_EQ(logged("Setting caller id again for call. Previous caller name: \"Ann\" Previous caller number: "
                     "\"5551234\""),
              c.callerIdAgain ? 1u : 0u);
  }
}

// The record comes in through the IMS adapter, but the driver passed along with it says where the
// call is. As that driver is not the preferred one, the calls on the old driver are ended, the new
// driver becomes preferred with its capabilities reset, and the incoming call is added.
TEST_F(CommandDriverTest, AnIncomingCallFromAnotherDriverEndsTheOldDriversCallsFirst) {
  addCall("5551234");
  auto cs = RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
  // Drops the orders taken during set-up, so that the count of endAllCalls belongs to this report.
  fIms->fOrders.clear();
  report([&](Reports& r) {
    r.incomingCall(recordWithId(8), cs);
    return 0;
  });
  EXPECT_TRUE(hasLine("We have calls that are on another command driver, cleaning those calls up before switching "
                      "command drivers"));
  EXPECT_EQ(fIms->fOrders.count("endAllCalls"), 1u);
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), cs);
  EXPECT_EQ(cs->fOrders.count("resetCallCapabilities"), 1u);
  EXPECT_EQ(callsWithId(8), 1u);

  // From the preferred driver nothing is ended.
  report([&](Reports& r) {
    r.incomingCall(recordWithId(9), cs);
    return 0;
  });
  // The driver is preferred by now and has call 8 of its own. A second call must not end the
  // first, so the count stays at 0.
  EXPECT_EQ(cs->fOrders.count("endAllCalls"), 0u);
}

TEST_F(CommandDriverTest, WaitingCallsToneRelayAndMediaStatus) {
  auto call = addCall("5551234");
  report([&](Reports& r) {
    // Id 3 is already in the list and is ignored, while id 5 is new and makes a call. Sending both
    // in one block shows that the ignored one does not stop the next.
    r.callWaiting(recordWithId(3));
    r.callWaiting(recordWithId(5));
    return 0;
  });
  EXPECT_TRUE(hasLine("This Call Waiting call already exists, ignoring indication"));
  EXPECT_EQ(callsWithId(5), 1u);
  EXPECT_EQ(callsWithId(3), 1u);

  report([&](Reports& r) {
    r.audioToneRelayChanged(recordWithId(3), 1);
    // No call has id 7, so this report leaves a log line and no event, which keeps the count of
    // relay events at 1.
    r.audioToneRelayChanged(recordWithId(7), 0);
    return 0;
  });
  EXPECT_EQ(sent(kHvEventCallAudioToneRelay), 1u);
  EXPECT_EQ(call->getAudioToneRelayFlag(), AudioToneRelayFlag::Relay);
  EXPECT_TRUE(hasLine("Failed to find call with id: 7"));

  report([&](Reports& r) {
    // The state starts as false, so true and then false are two real changes. Each one sends its
    // own event to the clients.
    r.mediaStatusChanged(0, true);
    r.mediaStatusChanged(0, false);
    return 0;
  });
  EXPECT_TRUE(hasLine("Media status is changing from false, to true"));
  EXPECT_TRUE(hasLine("Media status is changing from true, to false"));
  EXPECT_EQ(sent(kHvEventCallMediaStatusActive), 1u);
  EXPECT_EQ(sent(kHvEventCallMediaStatusInactive), 1u);
}

// The order of the three reports is the test: a reply before there is a service is dropped, an
// indication creates the service, and a reply after that is handled by it.
TEST_F(CommandDriverTest, UssdReportsWithAndWithoutAService) {
  report([&](Reports& r) {
    r.ussdSendReply("done", true, true);
    return 0;
  });
  EXPECT_TRUE(hasLine("Got a reply to a USSD Send but USSDService is NULL. Not handling it."));
  // Also makes sure that the event read from the front of the list further down comes from the
  // indication.
  EXPECT_TRUE(sentEvents().empty());

  // The indication makes a service; no session was open, so clients get the text only.
  report([&](Reports& r) {
    r.ussdResponse(true, "Balance 5", static_cast<int32_t>(USSDEncoding::UTF8), true);
    return 0;
  });
  EXPECT_EQ(sentEvents(), std::vector<HvEvent>{kHvEventUSSDSessionString});
  const vemo::dict payload = fEvents.events().front().data;
  EXPECT_EQ(payload.get_value(kHvUSSDSessionString).stringValue(), "Balance 5");
  EXPECT_TRUE(payload.get_value(kHvUSSDSessionResponseRequested).boolValue());
  EXPECT_TRUE(hasLine("Processing USSD Indication with \"Balance 5\" and user response needed"));

  // The service is kept: the send result reaches it.
  report([&](Reports& r) {
    r.ussdSendReply("done", false, true);
    return 0;
  });
  EXPECT_TRUE(hasLine("USSD Session successfully started"));
}

// Id 4 picks out b, while id 255 stands for no single call and moves both. Call b therefore ends
// with two events and a with one, and both are marked as multi-party.
TEST_F(CommandDriverTest, MergedCallsGoActiveAsOneParty) {
  auto a = addCall("5550001", CallStatus::kHeld);
  auto b = addCall("5550002", CallStatus::kActive);
  b->getCallInfo().fCallId = 4;
  report([&](Reports& r) {
    r.callsMerged(recordWithId(4));
    return 0;
  });
  EXPECT_TRUE(hasLine("Calls going to active (due to being merged!)"));
  EXPECT_EQ(last(b), "CallActive");
  EXPECT_TRUE(b->isMultiParty());
  // Call a has id 3 and is not part of the first report, so it has no event until the one with
  // 255.
  EXPECT_EQ(last(a), "");

  report([&](Reports& r) {
    r.callsMerged(recordWithId(255));
    return 0;
  });
  EXPECT_EQ(last(a), "CallActive");
  EXPECT_TRUE(a->isMultiParty());
  EXPECT_EQ(eventNames(b).size(), 2u);
}

// The reports for id 3 differ only in their flag, and one input event and one output event come
// out of them. The report for id 9 finds no call and sends neither.
TEST_F(CommandDriverTest, ControlFailureAndFrequencyLevels) {
  addCall("5551234");
  report([&](Reports& r) {
    r.callControlFailed();
    return 0;
  });
  EXPECT_EQ(fZiv.texts(), (std::vector<std::string>{"9 -1 1"}));
  ASSERT_EQ(sent(kHvEventCallControlError), 1u);
  EXPECT_EQ(fEvents.events().back().data.getInt64(kHvCallControlErrorCode), 1);

  // The reference takes over the newly created number and keeps it alive to the end of the test,
  // while the reports are handed the bare pointer through get().
  auto level = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt32(12));
  report([&](Reports& r) {
    r.callFrequencyLevelChanged(true, 3, level.get());
    r.callFrequencyLevelChanged(false, 3, level.get());
    r.callFrequencyLevelChanged(true, 9, level.get());
    return 0;
  });
  EXPECT_EQ(sent(kHvEventCallInputFrequencyLevel), 1u);
  EXPECT_EQ(sent(kHvEventCallOutputFrequencyLevel), 1u);
  EXPECT_TRUE(hasLine("Call Control frequency level update - unable to find call for callID 9"));
}

// Asks with an empty list first and then with six calls in mixed states. Two alerting and two
// active calls are there to show which one is picked and in what order lists are returned.
TEST_F(CommandDriverTest, TheDriversQuestions) {
  EXPECT_EQ(report([](Reports& r) { return r.trafficChannelRequested(); }), 255u);
  EXPECT_TRUE(hasLine("Traffic Channel Requested. Returning 255"));

  auto held = addCall("5550001", CallStatus::kHeld);
  auto alertingA = addCall("5550002", CallStatus::kAlerting);
  auto active = addCall("5550003", CallStatus::kActive);
  auto alertingB = addCall("5550004", CallStatus::kAlerting);
  auto waiting = addCall("5550005", CallStatus::kWaiting);
  auto activeB = addCall("5550006", CallStatus::kActive);
  // The other five keep id 3. The held call is first in the list and now has an id of its own, so
  // the traffic channel question below can be seen to answer with it: 1, and no longer 255.
  held->getCallInfo().fCallId = 1;
  auto uuids = [](const std::vector<CallInfo>& list) {
    std::vector<std::string> out;
    for (const auto& info : list) out.push_back(uuidToString(info.fUuid));
    return out;
  };
  EXPECT_EQ(uuids(report([](Reports& r) { return r.getActiveCalls(); })),
            (std::vector<std::string>{active->getUUIDString(), activeB->getUUIDString()}));
  EXPECT_EQ(uuids(report([](Reports& r) { return r.getHeldCalls(); })),
            (std::vector<std::string>{held->getUUIDString()}));
  EXPECT_EQ(report([](Reports& r) { return r.getAllCalls(); }).size(), 6u);
  EXPECT_EQ(uuids(report([](Reports& r) { return r.getAllCalls(); })).front(), held->getUUIDString());
  // One record is filled by question after question, so the uuid is compared right after each
  // answer, before the next one overwrites it.
  CallInfo found;
  EXPECT_TRUE(report([&](Reports& r) { return r.getAlertingCall(found); }));
  // Of the two alerting calls the one added first is returned.
  EXPECT_EQ(uuidToString(found.fUuid), alertingA->getUUIDString());
  EXPECT_TRUE(report([&](Reports& r) { return r.getWaitingCall(found); }));
  EXPECT_EQ(uuidToString(found.fUuid), waiting->getUUIDString());
  EXPECT_TRUE(report([&](Reports& r) { return r.getCallInfo(alertingB->getUUID(), found); }));
  EXPECT_EQ(uuidToString(found.fUuid), alertingB->getUUIDString());
  EXPECT_FALSE(report([&](Reports& r) { return r.getCallInfo(strangerUuid(), found); }));
  EXPECT_EQ(report([](Reports& r) { return r.numberOfCurrentCalls(); }), 6u);
  EXPECT_TRUE(hasLine("Number Of Current Calls Requested. Returning 6"));
  EXPECT_EQ(report([](Reports& r) { return r.trafficChannelRequested(); }), 1u);
  EXPECT_TRUE(report([](Reports& r) { return r.areVoiceCallsAllowed(); }));
  EXPECT_EQ(report([](Reports& r) { return r.getAudioDriver(); }), fController->copyAudioDriverForTesting());
}

// A driver may ask for the clean-up only while it is the preferred one. Another driver and a null
// one are both ignored, although the request comes through the preferred driver's adapter.
TEST_F(CommandDriverTest, OnlyThePreferredDriverCleansUpAllCalls) {
  auto call = addCall("5551234");
  auto other = RecordingDriver::create(fController->getQueue(), "Other", CallCommandDriverType::Zalmer);
  report([&](Reports& r) {
    r.cleanUpAllCalls(other);
    r.cleanUpAllCalls(nullptr);
    return 0;
  });
  // The clean-up is posted to the queue and not done at once. Waiting for the queue here makes the
  // check below mean that nothing was posted, and not just that it had yet to run.
  fController->copyCallsForTesting();
  EXPECT_EQ(logged("Cleaning up all"), 0u);
  report([&](Reports& r) {
    r.cleanUpAllCalls(fIms);
    return 0;
  });
  fController->copyCallsForTesting();  // the posted clean-up ran
  EXPECT_TRUE(hasLine("Cleaning up all 1 calls"));
  EXPECT_EQ(last(call), "CallEnded");
}

// Compares the two ways a redial over CS begins. An undetected emergency is parked until other
// calls are out of the way, while a timeout is redialled at once. The emergency has to come first,
// while it is the only call.
TEST_F(CommandDriverTest, SilentRedialOverCs) {
  auto emergency = addCall("5551234", CallStatus::kDialing);
  report([&](Reports& r) {
    r.triggerSilentRedialOverCS(recordOf(emergency), SilentRedialOverCSReason::UndetectedEmergency);
    return 0;
  });
  EXPECT_TRUE(hasLine("Trigger silent redial over CS because SilentRedialOverCSReason::UndetectedEmergency"));
  EXPECT_TRUE(hasLine("triggerSilentRedialOverCS: This call is emergency. Possible other calls to end. Redial over CS later"));
  EXPECT_TRUE(emergency->isRedialOverCSPending());
  // Alone, the parked emergency call goes on to the redial over CS, which this device refuses.
  EXPECT_TRUE(hasLine("No calls to end, now we can continue the redial over CS"));
  EXPECT_TRUE(hasLine("Redial call over CS requested for call " + emergency->getUUIDString() +
                      " with reason SilentRedialOverCSReason::UndetectedEmergency"));
  EXPECT_TRUE(hasLine("redialCallOverCS is not allowed (as per Carrier Bundle or device limitation)"));
  // Redial is recorded when the parked call is let go on, and CallEnded follows because the device
  // refuses. Both happen within the one report.
  EXPECT_EQ(eventNames(emergency), (std::vector<std::string>{"Redial", "CallEnded"}));
  EXPECT_TRUE(copyKeswoldHandoffMetricsForTesting().empty());

  auto other = addCall("5551235", CallStatus::kActive);
  report([&](Reports& r) {
    r.triggerSilentRedialOverCS(recordOf(other), SilentRedialOverCSReason::Timeout);
    return 0;
  });
  // The parked emergency above left no handoff metric, so the list holds just the one recorded for
  // the timeout.
  EXPECT_EQ(copyKeswoldHandoffMetricsForTesting(), (std::vector<std::string>{"0 " + other->getUUIDString()}));
  EXPECT_TRUE(hasLine("triggerSilentRedialOverCS: Redial now"));
  EXPECT_TRUE(hasLine("Redial call over CS requested for call " + other->getUUIDString() +
                      " with reason SilentRedialOverCSReason::Timeout"));
  EXPECT_TRUE(hasLine("Silent redial over CS failed"));  // two calls: no redial
}

// Goes through the reasons a redial over IMS is turned down, plus the undetected emergency that is
// let through. Its call starts as Normal and is made an emergency call by the reason alone, where
// the first row, with the reason Redial, is ended for being Normal.
TEST_F(CommandDriverTest, SilentRedialOverIms) {
  // What lets the emergency dial method answer IMS.
  fImsConfig.set("E911OverIMSSupported", true);
  event::ImsFeatureChanged(1, 0);
  // Waits for the queue, so that the feature change has been handled before the first row asks
  // which driver an emergency call may use.
  fController->copyCallsForTesting();
  struct Case {
    const char* name;
    PhoneNumberType type;
    CallStatus status;
    CallCommandDriverType driver;
    // Stands for a call that began on IMS and has since moved to CS. Its present driver would
    // allow the redial, but going back would let the call bounce between the two.
    std::optional<CallCommandDriverType> firstDial;
    SilentRedialOverIMSReason reason;
    const char* line;
    const char* lastEvent;
  };
  const Case cases[] = {
      {"not an emergency call", PhoneNumberType::Normal, CallStatus::kDialing, CallCommandDriverType::Zalmer,
       std::nullopt, SilentRedialOverIMSReason::Redial,
       "Silent redial over IMS requested for a call that's not an emergency call. Cleaning up the call since the call "
       "is ended on BB side.",
       "CallEnded"},
      {"an undetected emergency", PhoneNumberType::Normal, CallStatus::kDialing, CallCommandDriverType::Zalmer,
       std::nullopt, SilentRedialOverIMSReason::UndetectedEmergency, "as emergency over IMS", "Redial"},
      {"already on IMS", PhoneNumberType::Emergency, CallStatus::kDialing, CallCommandDriverType::IMS, std::nullopt,
       SilentRedialOverIMSReason::Redial, "Ignoring triggerSilentRedialOverIMS for a call thats already dialed over IMS!",
       "CallEnded"},
      {"active", PhoneNumberType::Emergency, CallStatus::kActive, CallCommandDriverType::Zalmer, std::nullopt,
       SilentRedialOverIMSReason::Redial, "Cannot redial call over IMS. Call has status of kActive", "CallEnded"},
      {"first dialled over IMS", PhoneNumberType::Emergency, CallStatus::kDialing, CallCommandDriverType::Zalmer,
       CallCommandDriverType::IMS, SilentRedialOverIMSReason::Redial,
       "Call was already over IMS at one point. Not redialing over IMS.", "CallEnded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = addCall("911", c.status, c.driver, c.type);
    // The report names the call by id alone, so the row's call needs an id that no other call in
    // the list has.
    call->getCallInfo().fCallId = 5;
    if (c.firstDial) call->setFirstDialCommandDriverType(*c.firstDial);
    fLines->clear();
    report([&](Reports& r) {
      r.triggerSilentRedialOverIMS(recordWithId(5), c.reason);
      return 0;
    });
    EXPECT_TRUE(hasLine(c.line));
    EXPECT_EQ(last(call), c.lastEvent);
    // This line belongs to emergency calls that are refused. The Normal row ends too, but through
    // its own branch with its own message, so it is left out.
    if (std::string(c.lastEvent) == "CallEnded" && c.type == PhoneNumberType::Emergency) {
      EXPECT_TRUE(hasLine("Call is not allowed to be redialed over IMS. Ending it."));
    }
    if (c.reason == SilentRedialOverIMSReason::UndetectedEmergency) {
      EXPECT_EQ(call->getPhoneNumberType(), PhoneNumberType::Emergency);
      EXPECT_TRUE(hasLine("Dialing the call, " + call->getUUIDString() + ", as emergency over IMS"));
    }
    call->getCallInfo().fCallId = 6;  // out of the next row's way
  }
}

// The one case where the redial goes through for a call that was an emergency from the start. The
// preferred driver, the call's own driver and the shared call state must all move from CS to IMS.
TEST_F(CommandDriverTest, AnAllowedRedialOverImsSwitchesTheCallAndItsState) {
  fImsConfig.set("E911OverIMSSupported", true);
  event::ImsFeatureChanged(1, 0);
  auto cs = RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
  fController->setZalmerDriverForTesting(cs);
  onQueue([&] {
    // Makes CS the preferred driver before the call is added. Otherwise IMS would be preferred
    // already and the switch back could not be seen.
    fController->switchCommandDriver(cs, false);
    return 0;
  });
  auto call = addCall("911", CallStatus::kDialing, CallCommandDriverType::Zalmer, PhoneNumberType::Emergency);
  call->getCallInfo().fCallId = 5;
  fLines->clear();
  report([&](Reports& r) {
    r.triggerSilentRedialOverIMS(recordWithId(5), SilentRedialOverIMSReason::Redial);
    return 0;
  });
  EXPECT_TRUE(hasLine("Emergency call dial failed with reason SilentRedialOverIMSReason::Redial over CS, trying over IMS"));
  EXPECT_TRUE(hasLine("Redialing the call, " + call->getUUIDString() + ", over IMS"));
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fIms);
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::IMS);
  EXPECT_TRUE(hvu::concurrency::Singleton<callList::model::CallState>::instance()->isVoIP());
  EXPECT_EQ(last(call), "Redial");
  // In order: the end on CS, the start on IMS, then the redial's event.
  const auto texts = fLines->texts();
  auto at = [&](const std::string& needle) { return calltest::firstWith(texts, needle); };
  auto redialing = at("Redialing the call, ");
  auto end = at("Firing event 'end': with params= CS");
  auto start = at("Firing event 'start': with params= IMS");
  // Both lines must exist before their positions say anything: a missing start would sit at the
  // end of the list and pass as coming after the end event.
  ASSERT_NE(end, texts.end());
  ASSERT_NE(start, texts.end());
  EXPECT_LT(redialing, end);
  EXPECT_LT(end, start);
  EXPECT_TRUE(calltest::waitForProperty("/wd/props/call_state", "{\"active\":false,\"voip\":true}"));
}

TEST_F(CommandDriverTest, ADialForAtCommandsRunsBehindTheQueuedWork) {
  fIms->fCanDial = true;
  // The dial asks the driver first whether it can dial.
  size_t dialsSeenByEarlierBlock = 99;
  size_t dialsRightAfterTheReport = 99;
  onQueue([&] {
    // Queued from inside a block on the queue and ahead of the report, so it runs after this block
    // but before the dial. Seeing no canDial there shows that the dial took its place behind it.
    fController->execute([&] { dialsSeenByEarlierBlock = fIms->fOrders.count("canDial(1)"); });
    CallInfo info;
    info.fPhoneNumber = "5551234";
    fIms->getDelegate()->dialNewCallForATCommands(info);
    // Read while still in the same block: a dial made straight from the report would already have
    // asked the driver.
    dialsRightAfterTheReport = fIms->fOrders.count("canDial(1)");
    return 0;
  });
  // Waits until the posted dial has run, so that the driver's order and the new call can be
  // checked.
  auto list = fController->copyCallsForTesting();
  EXPECT_TRUE(hasLine("dialNewCallForATCommands dialing: 5551234"));
  EXPECT_EQ(dialsSeenByEarlierBlock, 0u);
  EXPECT_EQ(dialsRightAfterTheReport, 0u);
  EXPECT_EQ(fIms->fOrders.count("canDial(1)"), 1u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front()->getExternalId(), -1);
  EXPECT_EQ(list.front()->getCallInfo().fAudioSource, "");
  EXPECT_EQ(list.front()->getDialString(), "5551234");
}

// Three calls wait to dial and one may go. The IMS call is passed over for its driver, and the
// emergency call for its type, even though it is on the CS driver like the third.
TEST_F(CommandDriverTest, LeavingAnEmergencyModeDialsOnlyNormalCsCalls) {
  auto ims = addCall("5550001", CallStatus::kWaitingToDial, CallCommandDriverType::IMS);
  auto emergency =
      addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::Zalmer, PhoneNumberType::Emergency);
  auto cs = addCall("5550002", CallStatus::kWaitingToDial, CallCommandDriverType::Zalmer);
  report([&](Reports& r) {
    r.emergencyModeExited(true);
    return 0;
  });
  EXPECT_TRUE(hasLine("ECBM exited but " + ims->getUUIDString() + " will be dialed over SIP. Not doing anything."));
  EXPECT_TRUE(hasLine("ECBM exited but " + emergency->getUUIDString() + " will be dialed over SIP. Not doing anything."));
  EXPECT_TRUE(hasLine("ECBM exited so telling " + cs->getUUIDString() + " to go to dialing!"));
  EXPECT_EQ(last(cs), "OkToDial");
  EXPECT_EQ(last(ims), "");
  EXPECT_EQ(last(emergency), "");
  report([&](Reports& r) {
    // The flag chooses which mode the log names. The CS call is told to dial once more, as it
    // still counts as waiting to dial after the first report.
    r.emergencyModeExited(false);
    return 0;
  });
  EXPECT_TRUE(hasLine("IMS Emergency Mode exited so telling " + cs->getUUIDString() + " to go to dialing!"));
}

// The failure report names no call, so the controller cannot tell which one was meant and notifies
// the active and the held one alike.
TEST_F(CommandDriverTest, AFailedHoldRenotifiesEveryCall) {
  auto a = addCall("5550001");
  auto b = addCall("5550002", CallStatus::kHeld);
  report([&](Reports& r) {
    r.holdUnholdFailed();
    r.setCallSubTypeForAllCalls(PhoneCallSubType::Wifi);
    return 0;
  });
  EXPECT_TRUE(hasLine("Hold or Unhold failed, so forcing a notification of current state again"));
  EXPECT_EQ(last(a), "CallHoldFailure");
  EXPECT_EQ(last(b), "CallHoldFailure");
  EXPECT_EQ(a->getCallSubType(), PhoneCallSubType::Wifi);
}

// The first call added is not marked and two later ones are. The line must appear once, so the
// search stops at the first marked call and does not play the tones on both.
TEST_F(CommandDriverTest, FinishedDtmfTonesGoOnWithTheFirstCall) {
  addCall("5550001");
  auto first = addCall("5550002");
  first->setFirstCall(true);
  auto alsoFirst = addCall("5550003");
  alsoFirst->setFirstCall(true);
  auto audio = fController->copyAudioDriverForTesting();
  onQueue([&] {
    audio->getDelegate()->dtmfTonesFinished();
    return 0;
  });
  EXPECT_EQ(logged("Going to parse the remainig of the DTMF tones, if any"), 1u);
}

// Covers two ways of having no controller: a delegate whose weak pointer is empty, and an adapter
// without a delegate. Reports must return quietly, and questions must give a zero, false or empty
// answer.
TEST_F(CommandDriverTest, WithoutAControllerReportsDoNothingAndQuestionsAnswerNothing) {
  auto call = addCall("5551234");
  IMSCommandDriver::CommandDriverDelegate<CallControllerCommandDriverDelegate> orphan(
      CallControllerCommandDriverDelegate::create(std::weak_ptr<CallController>()));
  IMSCommandDriver::CommandDriverDelegate<CallControllerCommandDriverDelegate> empty(nullptr);
  for (Reports* r : std::vector<Reports*>{&orphan, &empty}) {
    CallInfo info = recordOf(call);
    CallInfo out;
    // Called straight on the adapters and not through report(), as these are not the ones the
    // driver holds and there is no controller behind them to supply a queue.
    r->callEnded(info, true);
    r->callActive(info, 1);
    r->triggerSilentRedialOverIMS(info, SilentRedialOverIMSReason::Redial);
    r->holdUnholdFailed();
    EXPECT_EQ(r->numberOfCurrentCalls(), 0u);
    // Here the answer is 0, whereas a controller without calls answers 255. A missing controller
    // can thus be told from an empty one.
    EXPECT_EQ(r->trafficChannelRequested(), 0u);
    EXPECT_FALSE(r->areVoiceCallsAllowed());
    EXPECT_FALSE(r->getWaitingCall(out));
    EXPECT_FALSE(r->getCallInfo(call->getUUID(), out));
    EXPECT_TRUE(r->getAllCalls().empty());
    EXPECT_FALSE(r->getAudioDriver());
  }
  CallAudioDriver::AudioDriverDelegate<CallControllerCommandDriverDelegate> audio(
      CallControllerCommandDriverDelegate::create(std::weak_ptr<CallController>()));
  audio.callWaitingToneIndication();
  audio.dtmfTonesFinished();
  // The call lives in the fixture's controller and its record was used in the reports, so an event
  // on it would mean that they had found their way there.
  EXPECT_TRUE(eventNames(call).empty());
  EXPECT_EQ(logged("call waiting tone"), 0u);
  EXPECT_EQ(logged("Call Waiting tone"), 0u);
}

}  // namespace
