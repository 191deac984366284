// What the calls' state machines ask of the controller, through each call's adapter as the
// machine calls it: whether and how a call dials, what a status change tells clients, what a
// disconnect reports and cleans up, DTMF and the small answers. Drivers are recording doubles,
// the calls' machines the recorder, the REST server and the metrics service real.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/CallStatusDelegate.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"

namespace {

using calltest::RecordingDriver;
using calltest::eventNames;
using calltest::KeswoldActive;
using calltest::SimNotReady;
using Adapter = CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate>;

// Every test talks through an adapter over the controller's delegate, as a call's machine does.
class CallStatusTest : public calltest::ControllerFixture {
 public:
  // Runs `f` with the adapter on the controller's queue.
  template <typename F>
  auto asMachine(F&& f) {
    return onQueue([&] { return f(fAdapter); });
  }

 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    fAdapter = Adapter(fController->getCallStatusDelegate());
  }
  Adapter fAdapter{nullptr};
};

class CallStatusWithoutDriverTest : public CallStatusTest {
 public:
  bool withDriver() const override { return false; }
};

TEST_F(CallStatusTest, WaitingToDialOfANormalCall) {
  struct Case {
    const char* name;
    std::function<void(CallStatusTest&, const std::shared_ptr<Call>&)> arrange;
    const char* line;       // logged, or null
    const char* lastEvent;  // the call's last machine event, or null for none after the add
    bool prepared;          // the preferred driver was asked
  };
  const Case cases[] = {
      {"on IMS", [](CallStatusTest&, const std::shared_ptr<Call>&) {}, nullptr, "OkToDial", true},
      {"the driver says not yet", [](CallStatusTest& t, const std::shared_ptr<Call>&) { t.fIms->fPrepareToDial = false; },
       nullptr, nullptr, true},
      {"redial over CS pending",
       [](CallStatusTest&, const std::shared_ptr<Call>& call) { call->setRedialOverCSPending(true); },
       "Normal call treated as emergency. Parking it in WaitingToDial till all calls end.", nullptr, false},
      {"SIP emergency mode with a CS call",
       [](CallStatusTest& t, const std::shared_ptr<Call>& call) {
         t.fManager->fSipMode = 1;
         call->setCommandDriverType(CallCommandDriverType::Zalmer);
       },
       "Firing event 'CSCallDuringE911State'", nullptr, false},
      {"SIP emergency mode with an IMS call", [](CallStatusTest& t, const std::shared_ptr<Call>&) { t.fManager->fSipMode = 1; },
       nullptr, "OkToDial", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fIms->fPrepareToDial = true;
    fIms->fOrders.clear();
    fManager->fSipMode = 0;
    auto call = addCall("5551234", CallStatus::kWaitingToDial);
    const size_t before = eventNames(call).size();
    c.arrange(*this, call);
    fLines->clear();
    asMachine([&](Adapter& a) {
      a.handleWaitingToDial(call->getUUID());
      return 0;
    });
    if (c.line) {
      EXPECT_TRUE(hasLine(c.line));
    }
    auto names = eventNames(call);
    if (c.lastEvent) {
      ASSERT_EQ(names.size(), before + 1);
      EXPECT_EQ(names.back(), c.lastEvent);
    } else {
      EXPECT_EQ(names.size(), before);
    }
    EXPECT_EQ(fIms->fOrders.count("prepareToDial"), c.prepared ? 1u : 0u);
  }
}

TEST_F(CallStatusTest, CsCallsAreBlockedWithoutTheMaskBitOrByTheOperator) {
  useCsDriver();
  struct Case {
    uint32_t mask;
    bool blockedByOperator;
    bool ended;
  };
  for (const Case& c : {Case{0, false, true}, Case{0x1000, true, true}, Case{0x1000, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.mask << " " << c.blockedByOperator);
    setModelMask(c.mask);
    fImsConfig.set("BlockCallsOverCS", c.blockedByOperator);
    fCs->fOrders.clear();
    auto call = addCall("5551234", CallStatus::kWaitingToDial, CallCommandDriverType::Zalmer);
    fLines->clear();
    asMachine([&](Adapter& a) {
      a.handleWaitingToDial(call->getUUID());
      return 0;
    });
    const std::string line = "CS Calls are blocked, not allowing dialing call over CS: " + call->getUUIDString();
    EXPECT_EQ(logged(line), c.ended ? 1u : 0u);
    EXPECT_EQ(eventNames(call).back(), c.ended ? "CallEnded" : "OkToDial");
    EXPECT_EQ(fCs->fOrders.count("prepareToDial"), c.ended ? 0u : 1u);
  }
}

TEST_F(CallStatusWithoutDriverTest, TwoEmptyDriverSlotsCountAsTheCsDriver) {
  auto call = addCall("5551234", CallStatus::kWaitingToDial, CallCommandDriverType::Zalmer);
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("CS Calls are blocked, not allowing dialing call over CS: " + call->getUUIDString()));
  EXPECT_EQ(eventNames(call).back(), "CallEnded");
}

TEST_F(CallStatusTest, WaitingToDialOfAMissingCallOrAnInvalidType) {
  const CallUUIDRef stranger = strangerUuid();
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(stranger);
    return 0;
  });
  EXPECT_TRUE(hasLine("Call " + uuidToString(stranger) + " cannot be found. Unable to dial call."));
  EXPECT_EQ(fIms->fOrders.count("prepareToDial"), 0u);

  auto ussd = addCall("*100#", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::USSD);
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(ussd->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Not dialing out to BB because it is an invalid call type, PhoneNumberType::USSD"));
  EXPECT_EQ(eventNames(ussd).back(), "CallEnded");
  EXPECT_EQ(fIms->fOrders.count("prepareToDial"), 0u);
}

TEST_F(CallStatusTest, AnEmergencyVoLteCallWaitsForTheSosPdnWhenOneIsRequested) {
  onQueue([&] {
    fController->handleIMSFeatureChanged_sync(1, 0);  // IMS on, no network emergency: the PDN is requested
    return 0;
  });
  auto call = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  call->setCallSubType(PhoneCallSubType::VoLTE);
  const size_t before = eventNames(call).size();
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Dialing a VoLTE E911 call. Requesting to get the SOS PDN up asynchronously. Call is in "
                      "WaitingToDial until we get a response about PDN."));
  EXPECT_EQ(fManager->calls(), (std::vector<std::string>{"prepareForEmergencyCall(0)"}));
  EXPECT_EQ(logged("No calls to end, dial the emergency call!"), 0u);
  EXPECT_EQ(eventNames(call).size(), before);
  EXPECT_EQ(call->getFirstDialCommandDriverType(), CallCommandDriverType::IMS);

  // Once a first dial driver is known the request is a redial.
  call->setCallSubType(PhoneCallSubType::SOSAPNCall);
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(call->getUUID());
    return 0;
  });
  EXPECT_EQ(fManager->calls().back(), "prepareForEmergencyCall(1)");
}

TEST_F(CallStatusTest, AnEmergencyCallWithTheSosPdnUpDialsWithTheSubTypeOfItsTransport) {
  for (bool overWifi : {false, true}) {
    SCOPED_TRACE(overWifi);
    fManager->fOverWifi = overWifi;
    auto call = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
    call->setCallSubType(PhoneCallSubType::VoLTE);
    asMachine([&](Adapter& a) {
      a.handleWaitingToDial(call->getUUID());
      return 0;
    });
    EXPECT_TRUE(hasLine("SOS APN is already up. Do not need to bring it up again. Set subtype and dial away."));
    EXPECT_EQ(call->getCallSubType(), overWifi ? PhoneCallSubType::Wifi : PhoneCallSubType::VoLTE);
    // Prepared over IMS, then dialled: alone at once, beside the first case's call after ending it.
    EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(0, 0)"), overWifi ? 2u : 1u);
    EXPECT_EQ(logged(overWifi ? "Placing an emergency call, end all other calls first"
                              : "No calls to end, dial the emergency call!"),
              1u);
    EXPECT_EQ(call->getFirstDialCommandDriverType(), CallCommandDriverType::IMS);
    EXPECT_TRUE(fManager->calls().empty());
  }
}

TEST_F(CallStatusTest, AnEmergencyCallOfAnotherSubTypeDialsAtOnce) {
  auto call = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  call->setCallSubType(PhoneCallSubType::Telephony);
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("No calls to end, dial the emergency call!"));
  EXPECT_EQ(eventNames(call).back(), "OkToDial");
  EXPECT_EQ(logged("Emergency Mode = "), 0u);  // the SOS PDN is not asked about
  EXPECT_EQ(call->getFirstDialCommandDriverType(), CallCommandDriverType::IMS);
}

TEST_F(CallStatusTest, ShouldDial) {
  auto normal = addCall("5551234", CallStatus::kWaitingToDial);
  auto emergency = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  struct Case {
    const char* name;
    bool voiceCapable;
    std::shared_ptr<SubscriberInterface> subscriber;
    std::shared_ptr<Call> call;
    bool answer;
    const char* line;
  };
  const Case cases[] = {
      {"wearable", false, nullptr, normal, true, nullptr},
      {"emergency without subscriber", true, nullptr, emergency, true, nullptr},
      {"voice-capable without subscriber", true, nullptr, normal, false,
       "Primary device and subscriber is not running. Call cannot be dialed. Disconnecting."},
      {"SIM not ready", true, std::make_shared<SimNotReady>(), normal, false,
       "Primary device. Call cannot be dialed with SIM in this state. Disconnecting."},
      {"SIM ready", true, std::make_shared<SubscriberInterface>(), normal, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    getProductConfiguration().fSupportsVoice = c.voiceCapable;
    installSubscriberInterfaceForTesting(c.subscriber);
    fLines->clear();
    EXPECT_EQ(asMachine([&](Adapter& a) { return a.shouldDial(c.call->getUUID()); }), c.answer);
    if (c.line) {
      EXPECT_TRUE(hasLine(c.line));
    }
  }
  EXPECT_FALSE(asMachine([&](Adapter& a) { return a.shouldDial(strangerUuid()); }));
  EXPECT_TRUE(hasLine("shouldDial is returning false since we can't find the created call! "));
}

TEST_F(CallStatusTest, ADeadControllerAnswersTheDefaults) {
  auto orphan = CallControllerCallStatusDelegate::create(std::weak_ptr<CallController>());
  Adapter adapter(orphan);
  auto call = addCall("5551234");
  int32_t counter = 4;
  EXPECT_FALSE(adapter.shouldDial(call->getUUID()));
  EXPECT_TRUE(hasLine("shouldDial is returning false since the controller's dead! "));
  EXPECT_FALSE(adapter.hasRadioCallId(call->getUUID()));
  EXPECT_TRUE(adapter.isCallVisible(call->getUUID()));
  adapter.handleWaitingToDial(call->getUUID());
  adapter.dial(call->getUUID());
  adapter.processCallDisconnect(call->getUUID(), true, false);
  adapter.handleAnswerWaitingEndActive(call->getUUID(), counter);
  adapter.sendDTMFDigit(call, '5');
  adapter.submitUncipheredConnectionMetric();
  EXPECT_EQ(counter, 4);
  EXPECT_TRUE(fIms->fOrders.orders().empty());
  EXPECT_TRUE(fEvents.events().empty());
  EXPECT_EQ(call->getCallStatus(), CallStatus::kActive);
}

TEST_F(CallStatusTest, DialSendsTheNumberToDialToThePreferredDriver) {
  auto call = addCall("5551234", CallStatus::kWaitingToDial);
  asMachine([&](Adapter& a) {
    a.dial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Dialing out the call " + call->getUUIDString() + " to the command driver..."));
  EXPECT_TRUE(hasLine("Found the call. Dial 5551234"));
  EXPECT_EQ(fIms->fDetails.orders(), (std::vector<std::string>{"dial(5551234)"}));
  EXPECT_EQ(sent(kHvEventEmergencyCallStatusChanged), 0u);

  call->setDialNumberOverride("*11");
  asMachine([&](Adapter& a) {
    a.dial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Even though call object says phone number is 5551234, the actual number to be dialed is *11"));
  EXPECT_EQ(fIms->fDetails.orders().back(), "dial(*11)");

  auto emergency = addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  asMachine([&](Adapter& a) {
    a.dial(emergency->getUUID());
    return 0;
  });
  EXPECT_EQ(sent(kHvEventEmergencyCallStatusChanged), 1u);
  EXPECT_EQ(fIms->fDetails.orders().back(), "dial(911)");

  const CallUUIDRef stranger = strangerUuid();
  asMachine([&](Adapter& a) {
    a.dial(stranger);
    return 0;
  });
  EXPECT_TRUE(hasLine("Call Id " + uuidToString(stranger) + " cannot be found. Unable to dial call."));
  EXPECT_EQ(fIms->fDetails.orders().size(), 3u);
}

TEST_F(CallStatusWithoutDriverTest, DialWithoutADriverIsLogged) {
  auto call = addCall("5551234", CallStatus::kWaitingToDial);
  asMachine([&](Adapter& a) {
    a.dial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Invalid preferred command driver in CallStatusDelegate::dial"));
}

TEST_F(CallStatusTest, StatusChangesOfVisibleAndInvisibleCalls) {
  auto call = addCall("5551234", CallStatus::kDialing);
  asMachine([&](Adapter& a) {
    a.updateCallStatus(CallStatus::kAlerting, call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Update call status for call " + call->getUUIDString() + " to kAlerting"));
  EXPECT_EQ(call->getCallStatus(), CallStatus::kAlerting);
  EXPECT_EQ(fZiv.texts(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(sentEvents(), (std::vector<HvEvent>{kHvEventCallStatusBecameAlerting}));

  fEvents.clear();
  asMachine([&](Adapter& a) {
    a.updateCallStatusForCall(CallStatus::kActive, call);
    return 0;
  });
  EXPECT_EQ(fZiv.texts(), (std::vector<std::string>{"1", "1"}));
  // The wearable's one active call can now move to the phone: clients hear that first.
  ASSERT_EQ(sentEvents(), (std::vector<HvEvent>{kHvEventPullCallIsPossible, kHvEventCallStatus}));
  EXPECT_EQ(fEvents.events().back().form, "public-variant");

  fEvents.clear();
  call->setVisibility(CallVisibility::Invisible);
  asMachine([&](Adapter& a) {
    a.updateCallStatus(CallStatus::kHeld, call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("This call, " + call->getUUIDString() + ", is invisible, not sending call status changed notifications!"));
  EXPECT_EQ(call->getCallStatus(), CallStatus::kHeld);
  EXPECT_EQ(fZiv.texts().size(), 2u);
  EXPECT_TRUE(fEvents.events().empty());
}

TEST_F(CallStatusTest, TheDisconnectReportsInOrderAndCleansUp) {
  auto call = addCall("5551234", CallStatus::kActive);
  call->setDisconnectErrorCode(kUserBusy);
  call->setBasebandDisconnectCause(17);
  call->getCallInfo().fStartTime = 1;  // so the end time is marked
  fLines->clear();
  asMachine([&](Adapter& a) {
    a.processCallDisconnect(call->getUUID(), true, false);
    return 0;
  });
  const std::string uuid = call->getUUIDString();
  EXPECT_TRUE(hasLine("Processing the call disconnect " + uuid +
                      " and sending notification to clients with endAudio: true, MO End: false"));
  EXPECT_EQ(call->getCallStatus(), CallStatus::kDisconnected);
  EXPECT_FALSE(call->getCallInfo().fMobileOriginatedCallEnd);
  EXPECT_NE(call->getCallInfo().fEndTime, 0u);
  EXPECT_EQ(fIms->fDetails.orders(),
            (std::vector<std::string>{"recordDisconnectStats(" + std::to_string(call->getCallDuration()) + ")"}));
  EXPECT_TRUE(hasLine("Disconnect cause is not NoError, so sending kHvEventCallCauseCode"));
  EXPECT_EQ(fZiv.texts(), (std::vector<std::string>{"3", "1"}));
  ASSERT_EQ(sentEvents(), (std::vector<HvEvent>{kHvEventCallCauseCode, kHvEventCallStatus, kHvEventCallDropToneComplete}));
  auto events = fEvents.events();
  EXPECT_EQ(events[0].data.getInt64(kHvModemErrorCode), 17);
  auto flags = vemo::dict(events[1].additional).getDict(kHvCallProcessing).getInt64("kCallFlags");
  EXPECT_EQ(flags & 0xff, 5);
  EXPECT_TRUE(hasLine("Must send this audio ended notification now since we are not playing any tones here"));
  EXPECT_TRUE(fController->copyCallsForTesting().empty()) << "the clean-up posted has run";
  EXPECT_TRUE(hasLine("Removing call " + uuid + " from CurrentCalls list"));
  EXPECT_EQ(wdtest::FakeRadioModule::installed().record.count(
                "requestDumpState Call disconnected unexpectedly with error kUserBusy 10000 0 false"),
            0u);
  // The drop tone comes after the final status.
  const auto texts = fLines->texts();
  auto at = [&](const std::string& needle) { return calltest::firstWith(texts, needle); };
  EXPECT_LT(at("Disconnect cause is not NoError"), at("Update call status for call " + uuid + " to kDisconnected"));
  EXPECT_LT(at("to kDisconnected"), at("Must send this audio ended notification now"));
}

TEST_F(CallStatusTest, TheDisconnectOfAnEmergencyCallEndsTheEmergencyAndWithoutEndAudioNoDropTone) {
  auto call = addCall("911", CallStatus::kActive, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  asMachine([&](Adapter& a) {
    a.processCallDisconnect(call->getUUID(), false, true);
    return 0;
  });
  EXPECT_EQ(fManager->calls(), (std::vector<std::string>{"callEnded"}));
  EXPECT_EQ(sentEvents(), (std::vector<HvEvent>{kHvEventEmergencyCallStatusChanged, kHvEventEmergencyCallContext,
                                                kHvEventCallStatus}));
  EXPECT_FALSE(fEvents.events().front().data.getBool("kHvEmergencyCallStatus"));
  EXPECT_TRUE(call->getCallInfo().fMobileOriginatedCallEnd);
  EXPECT_EQ(logged("Must send this audio ended notification now"), 0u);
  EXPECT_EQ(fZiv.texts(), (std::vector<std::string>{"1"}));  // no cause without an error
}

TEST_F(CallStatusTest, TheDisconnectOfAnUnknownCallDoesNothing) {
  addCall("5551234");
  const CallUUIDRef stranger = strangerUuid();
  fLines->clear();
  asMachine([&](Adapter& a) {
    a.processCallDisconnect(stranger, true, false);
    return 0;
  });
  const std::string uuid = uuidToString(stranger);
  EXPECT_TRUE(hasLine("Processing the call disconnect " + uuid));
  EXPECT_TRUE(hasLine("Did not find a matching call for UUID, " + uuid + "!"));
  EXPECT_EQ(fLines->textsOf("call").size(), 1u);
  EXPECT_TRUE(fEvents.events().empty());
  EXPECT_TRUE(fZiv.texts().empty());
  EXPECT_TRUE(fIms->fOrders.orders().empty());
}

TEST_F(CallStatusTest, TheDisconnectErrorDecidesBetweenNothingAnAlertAndALogDump) {
  struct Case {
    const char* name;
    std::optional<ZIVError> error;
    TsTypeRef showBarring;  // "ShowCallBarring"; null for absent
    bool alert;
    bool dump;
  };
  auto yes = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("yes"));
  const Case cases[] = {
      {"absent", std::nullopt, nullptr, false, false},
      {"no error", kNoError, nullptr, false, false},
      {"user busy", kUserBusy, nullptr, false, false},
      {"answered elsewhere", kAnsweredElsewhere, nullptr, false, false},
      {"handed over", kCallHandedToAnotherDevice, nullptr, false, false},
      {"barred, shown", kOperatorDeterminedBarring, kTsBooleanTrue, true, false},
      {"barred, key absent", kOperatorDeterminedBarring, nullptr, false, false},
      {"barred, key false", kOperatorDeterminedBarring, kTsBooleanFalse, false, false},
      {"barred, key a text", kOperatorDeterminedBarring, yes.get(), false, false},
      {"rejected", kCallRejected, nullptr, false, true},
  };
  auto& radio = wdtest::FakeRadioModule::installed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    radio.record.clear();
    fCarrier.set("ShowCallBarring", c.showBarring);
    auto call = addCall("5551234");
    if (c.error) call->setDisconnectErrorCode(*c.error);
    tstest::LogCapture systemLog;
    fLines->clear();
    asMachine([&](Adapter&) {
      fController->getCallStatusDelegate()->checkDisconnectedErrorCode(call->getUUID());
      return 0;
    });
    EXPECT_EQ(systemLog.contains("User notification: level 3, time-out 120 s, header \"\", message \"Call Barred\", "
                                 "buttons - / - / -"),
              c.alert);
    EXPECT_EQ(systemLog.contains("User notification:"), c.alert);
    const std::vector<std::string> dumps =
        c.dump ? std::vector<std::string>{"requestDumpState Call disconnected unexpectedly with error kCallRejected "
                                          "10000 0 false"}
               : std::vector<std::string>{};
    std::vector<std::string> asked;
    for (const auto& call : radio.record.calls()) {
      if (call.rfind("requestDumpState", 0) == 0) asked.push_back(call);
    }
    EXPECT_EQ(asked, dumps);
    EXPECT_EQ(logged("Call disconnected unexpectedly with error kCallRejected. Delaying for 10 seconds and then "
                     "dumping ZIV logs!"),
              c.dump ? 1u : 0u);
  }
  const auto lines = fLines->linesOf("call");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, 80);
}

TEST_F(CallStatusTest, SendToVoicemailChoosesTheReason) {
  struct Case {
    const char* name;
    PhoneCallSubType subType;
    bool userTriggered;
    bool blocked;
    bool keswold;
    int reason;
  };
  const Case cases[] = {
      {"user, deferrable and blocked", PhoneCallSubType::Wifi, true, true, true, 0},
      {"deferred to the paired device", PhoneCallSubType::VoLTE, false, true, true, 1},
      {"blocked", PhoneCallSubType::VoLTE, false, true, false, 3},
      {"do not disturb", PhoneCallSubType::Wifi, false, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneServicesInterface::bind(c.keswold ? std::make_shared<KeswoldActive>() : nullptr);
    auto call = addCall("5551234", CallStatus::kRinging);
    call->setCallSubType(c.subType);
    call->setBlocked(c.blocked);
    asMachine([&](Adapter& a) {
      a.sendToVoicemail(call, c.userTriggered);
      return 0;
    });
    EXPECT_TRUE(hasLine("Sending incoming call " + call->getUUIDString() + " to voicemail"));
    EXPECT_EQ(fIms->fDetails.orders().back(), "sendToVoicemail(" + std::to_string(c.reason) + ")");
  }
}

TEST_F(CallStatusTest, ATelephonyCallOnADataOnlyDeviceRingsThroughInvisibly) {
  auto call = addCall("5551234", CallStatus::kRinging);
  call->setCallSubType(PhoneCallSubType::Telephony);
  asMachine([&](Adapter& a) {
    a.sendToVoicemail(call, true);
    return 0;
  });
  EXPECT_TRUE(hasLine("CS Call and data only device and incoming calls allowed. Always let the call ring through invisibly"));
  EXPECT_EQ(fIms->fOrders.count("sendToVoicemail"), 0u);

  // A voice-capable device sends the same call, as the user asked.
  getProductConfiguration().fSupportsVoice = true;
  asMachine([&](Adapter& a) {
    a.sendToVoicemail(call, true);
    return 0;
  });
  EXPECT_EQ(fIms->fDetails.orders(), (std::vector<std::string>{"sendToVoicemail(0)"}));
}

TEST_F(CallStatusTest, EndingAudioTonesGoToTheDriverThenTheToneRelay) {
  auto call = addCall("5551234", CallStatus::kDisconnected);
  for (int round = 0; round < 2; ++round) {
    asMachine([&](Adapter& a) {
      a.sendEndingAudioTones(call->getUUID());
      return 0;
    });
  }
  EXPECT_EQ(fIms->fOrders.count("sendEndingAudioTones"), 2u);
  EXPECT_TRUE(hasLine("Send ending audio tones for call info: "));
  EXPECT_EQ(call->getAudioToneRelayFlag(), AudioToneRelayFlag::Relay);
  EXPECT_EQ(sent(kHvEventCallAudioToneRelay), 1u);  // only when the flag changes

  auto csCall = addCall("5551235", CallStatus::kDisconnected, CallCommandDriverType::Zalmer);
  asMachine([&](Adapter& a) {
    a.sendAudioToneRelay(csCall);
    return 0;
  });
  EXPECT_EQ(sent(kHvEventCallAudioToneRelay), 1u);
}

TEST_F(CallStatusTest, TheSessionStartOfAJoinedCallIsTheFirstCallsStart) {
  auto first = addCall("5551234");
  first->getCallInfo().fStartTime = 5;
  auto joined = addCall("5551235", CallStatus::kAlerting);
  joined->setSessionStartIsOwnStart(false);
  asMachine([&](Adapter& a) {
    a.setSessionStartTime(joined->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Setting start time for call that just went active"));
  EXPECT_TRUE(hasLine("Controller: session start time is not same as start time, so set it to 5"));
  const uint32_t ownStart = joined->getStartTime();
  EXPECT_NE(ownStart, 0u);
  EXPECT_TRUE(hasLine("Setting session time. Was " + std::to_string(ownStart) + ". To: 5"));
  EXPECT_EQ(joined->getCallInfo().fSessionStartTime, 5u);

  auto own = addCall("5551236", CallStatus::kAlerting);
  asMachine([&](Adapter& a) {
    a.setSessionStartTime(own->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Session start time is the same as start time. Already set in call"));
  EXPECT_EQ(own->getCallInfo().fSessionStartTime, own->getStartTime());
}

TEST_F(CallStatusTest, RadioCallIdAndVisibility) {
  auto withId = addCall("5551234");
  auto without = addCall("5551235");
  without->getCallInfo().fCallId = 255;
  auto otasp = addCall("*228", CallStatus::kDialing, CallCommandDriverType::IMS, PhoneNumberType::OTASP);
  otasp->getCallInfo().fCallId = 255;
  struct Case {
    CallUUIDRef uuid;
    bool hasId;
  };
  for (const Case& c : {Case{withId->getUUID(), true}, Case{without->getUUID(), false}, Case{otasp->getUUID(), true},
                        Case{strangerUuid(), false}}) {
    EXPECT_EQ(asMachine([&](Adapter& a) { return a.hasRadioCallId(c.uuid); }), c.hasId) << uuidToString(c.uuid);
  }
  without->setVisibility(CallVisibility::Invisible);
  otasp->setVisibility(CallVisibility::NotSet);
  EXPECT_TRUE(asMachine([&](Adapter& a) { return a.isCallVisible(withId->getUUID()); }));
  EXPECT_TRUE(hasLine("Is this call visible right now? true"));
  EXPECT_FALSE(asMachine([&](Adapter& a) { return a.isCallVisible(without->getUUID()); }));
  EXPECT_FALSE(asMachine([&](Adapter& a) { return a.isCallVisible(otasp->getUUID()); }));
  EXPECT_TRUE(asMachine([&](Adapter& a) { return a.isCallVisible(strangerUuid()); }));
}

TEST_F(CallStatusTest, DtmfIsRefusedWhileDiallingUnlessImsAllowsItBeforeAlerting) {
  struct Case {
    const char* name;
    CallStatus status;
    CallCommandDriverType driver;
    bool preAlerting;
    bool allowed;
  };
  const Case cases[] = {
      {"active on CS", CallStatus::kActive, CallCommandDriverType::Zalmer, false, true},
      {"dialling on IMS with pre-alerting DTMF", CallStatus::kDialing, CallCommandDriverType::IMS, true, true},
      {"dialling on IMS", CallStatus::kDialing, CallCommandDriverType::IMS, false, false},
      {"dialling on CS", CallStatus::kDialing, CallCommandDriverType::Zalmer, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fImsConfig.set("PreAlertingDTMFSupported", c.preAlerting);
    fIms->fDetails.clear();
    fLines->clear();
    auto call = addCall("5551234", c.status, c.driver);
    call->setDtmfType(1);
    asMachine([&](Adapter& a) {
      a.sendDTMFDigit(call, '5');
      a.stopDTMFDigit(call);
      return 0;
    });
    if (c.allowed) {
      EXPECT_EQ(fIms->fDetails.orders(), (std::vector<std::string>{"startDTMFDigit(5, 3, 1)", "stopDTMFDigit(3, 1)"}));
    } else {
      EXPECT_TRUE(fIms->fDetails.orders().empty());
      EXPECT_TRUE(hasLine("Send DTMF failed for call 3 at this time"));
      EXPECT_TRUE(hasLine("Stop DTMF is not allowed for call 3 at this time"));
      EXPECT_EQ(fLines->linesOf("call").back().level, 100);
    }
  }
}

TEST_F(CallStatusTest, TheUncipheredConnectionMetricGoesOnlyForUncipheredDomains) {
  kmd::metrics::initKmdMetrics(8);
  const char* names[] = {"kUnknown", "kNone", "kCSOnly", "kPSOnly", "kCSPS"};
  for (int32_t domain = 0; domain <= 4; ++domain) {
    SCOPED_TRACE(domain);
    const bool sends = domain == 1 || domain == 3;
    const size_t before = metrictest::recordsOf(0x80100).size();
    fController->setCipherDomainForTesting(domain);
    fLines->clear();
    asMachine([&](Adapter& a) {
      a.submitUncipheredConnectionMetric();
      return 0;
    });
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(0x80100);
    if (sends) {
      EXPECT_TRUE(hasLine("Submitting unciphered connection Kmd metric"));
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_EQ(metrictest::decode<kmd::metrics::SimpleIntegerMetric>(records.back()).value(), 0);
    } else {
      EXPECT_TRUE(hasLine(std::string("Not sending unciphered connection metric because domain is: ") + names[domain]));
      EXPECT_EQ(records.size(), before);
    }
  }
}

TEST_F(CallStatusTest, TheControllersOwnOperations) {
  auto waiting = addCall("5551234", CallStatus::kWaiting);
  const std::string uuid = waiting->getUUIDString();
  int32_t ended = 4;
  asMachine([&](Adapter& a) {
    a.handleAnswerWaitingHoldOther(waiting->getUUID(), "speaker");
    a.handleAnswerWaitingEndActive(waiting->getUUID(), ended);
    a.answerCall(waiting->getUUID(), "receiver");
    a.endCall(waiting->getUUID());
    a.sendCallWaitingTone(1);
    a.submitHandoffMetric(7, waiting);
    a.setAudioSourceForAnsweredCall(waiting->getUUID(), "");
    return 0;
  });
  // The answer stored its audio source; an empty one changes nothing.
  EXPECT_EQ(waiting->getCallInfo().fAudioSource, "receiver");
  // The driver counted into the machine's own counter.
  EXPECT_EQ(fIms->fDetails.orders(), (std::vector<std::string>{"answerWaitingEndActive(4)"}));
  EXPECT_EQ(ended, 5);
  for (const char* order : {"answerWaitingHoldOther", "answerIncomingCall", "endThisCall"}) {
    EXPECT_EQ(fIms->fOrders.count(order), 1u) << order;
  }
  EXPECT_TRUE(hasLine("Sending a Call Waiting tone. 0 tones left to send."));
  EXPECT_EQ(fIms->fOrders.count("playCallWaitingTone"), 1u);
  EXPECT_EQ(copyKeswoldHandoffMetricsForTesting().back(), "7 " + uuid);
  EXPECT_TRUE(hasLine("CallStatusDelegate: Going to end this call: " + uuid));
  asMachine([&](Adapter& a) {
    a.setAudioSourceForAnsweredCall(waiting->getUUID(), "headset");
    a.handleAnswerWaitingHoldOther(strangerUuid(), "car");
    return 0;
  });
  EXPECT_EQ(waiting->getCallInfo().fAudioSource, "headset");
  EXPECT_TRUE(hasLine("handleAnswerWaitingHoldOther couldn't find a call"));
  EXPECT_EQ(fIms->fOrders.count("answerWaitingHoldOther"), 1u);
  asMachine([&](Adapter& a) {
    a.cleanUpCall(waiting);
    return 0;
  });
  EXPECT_TRUE(fController->copyCallsForTesting().empty()) << "the clean-up posted has run";
}

class CallStatusRadioSimModeTest : public CallStatusTest {
 public:
  bool radioSimModes() const override { return true; }
  void TearDown() override {
    CallPhoneNumberUtil::clearTypesForTesting();
    CallStatusTest::TearDown();
  }
};

TEST_F(CallStatusRadioSimModeTest, AnEmergencyCallWaitsForTheSingleRadioMode) {
  // Without service an emergency dial asserts the single radio mode.
  wdtest::setNode("/wd/props/registration_status", vemo::makeInt64(1));
  ASSERT_TRUE(fLines->waitFor("to kRegistrationStatusNotRegistered"));
  fIms->fCanDial = true;
  CallPhoneNumberUtil::setTypeForTesting("911", PhoneNumberType::Emergency);
  ASSERT_TRUE(fController->dial("911", 3, "", kWdCallSourceModeNormal, true).hasValidUUID());
  auto call = fController->copyCallsForTesting().front();
  asMachine([&](Adapter& a) {
    a.handleWaitingToDial(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Waiting to transition to single radio mode before dialing emergency call"));
  EXPECT_EQ(logged("No calls to end, dial the emergency call!"), 0u);
  EXPECT_FALSE(call->getFirstDialCommandDriverType().has_value());
}

// The sequencer's pauses run on the dispatch layer's test clock.
class CallStatusDtmfTest : public CallStatusTest {
 public:
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
};

TEST_F(CallStatusDtmfTest, TheFirstCallSendsItsPendingDigitsAfterTheSoftPauses) {
  auto call = addCall("5551234,,12");
  call->setFirstCall(true);
  auto second = addCall("5551235,12");
  asMachine([&](Adapter& a) {
    a.sendPendingDTMFDigits(second->getUUID());  // not the first call: nothing
    a.sendPendingDTMFDigits(call->getUUID());
    return 0;
  });
  EXPECT_EQ(logged("Call went to active and is the first call, send DTMF tones, if any"), 1u);
  fClock->advance(std::chrono::seconds(3));
  ASSERT_TRUE(fLines->waitFor("Queing up burst of DTMF, count = 0", 2));
  fController->copyCallsForTesting();  // the second pause's timer is set
  EXPECT_EQ(fIms->fOrders.count("sendDTMFDigits"), 0u);
  fClock->advance(std::chrono::seconds(3));
  ASSERT_TRUE(fIms->fDetails.waitFor("sendDTMFDigits(12, 3)"));
  EXPECT_TRUE(hasLine("Sending out DTMF digits to command driver"));
  EXPECT_EQ(fIms->fOrders.count("sendDTMFDigits"), 1u);
}

}  // namespace
