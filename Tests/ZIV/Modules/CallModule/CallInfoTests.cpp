// The call record's defaults, flag word, client times and dump, and the call value names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "Tests/ZIV/Modules/CallModule/RecordingCallStatusState.h"
#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallInfo.h"

namespace {

CallUUIDRef makeUuid() {
  TsUUIDBytes bytes{};
  for (int i = 0; i < 16; ++i) bytes.byte[i] = static_cast<uint8_t>(i + 1);
  return uuidFromBytes(bytes);
}

TEST(CallInfo, DefaultRecordDescribesNoCall) {
  CallInfo info;
  EXPECT_FALSE(info.hasValidUUID());
  EXPECT_EQ(info.fPhoneNumber, "NotSet");
  EXPECT_EQ(info.fCallStatus, CallStatus::kIdle);
  EXPECT_EQ(info.fPhoneNumberType, PhoneNumberType::Normal);
  EXPECT_EQ(info.fCallSubType, PhoneCallSubType::Telephony);
  EXPECT_EQ(info.fDirection, CallDirection::MobileOriginated);
  EXPECT_EQ(info.fClirMode, 3);
  EXPECT_EQ(info.fPresentationIndicator, PresentationIndicator::Unavailable);
  EXPECT_EQ(info.fCallId, 255u);
  EXPECT_EQ(info.fEmergencyCategory + info.fDuration + info.fStartTime + info.fEndTime + info.fSessionStartTime, 0u);
  EXPECT_EQ(info.fExternalId, 0);
  EXPECT_EQ(info.fBasebandDisconnectCause, 0);
  EXPECT_FALSE(info.fDisconnectError.has_value());
  EXPECT_FALSE(info.fFirstCall || info.fMultiParty || info.fOnlyCall || info.fPulledCall ||
               info.fMobileOriginatedCallEnd || info.fClientNeedsToSetupAudioInterruptions);
  EXPECT_EQ(info.fAudioToneRelayFlag, AudioToneRelayFlag::NoRelay);
  EXPECT_EQ(info.getCallFlags(), 0x20008u);
  EXPECT_EQ(asString(info), "<no call>");
  EXPECT_EQ(info.getDisconnectErrorCode(), kNoError);
}

TEST(CallInfo, FlagWord) {
  struct Case {
    const char* name;
    CallInfo info;
    uint32_t flags;
  };
  CallInfo heldConference;
  heldConference.fDirection = CallDirection::MobileTerminated;
  heldConference.fCallStatus = CallStatus::kHeld;
  heldConference.fPresentationIndicator = PresentationIndicator::Restricted;
  heldConference.fCallSubType = PhoneCallSubType::Wifi;
  heldConference.fMultiParty = true;
  CallInfo voicemail;
  voicemail.fCallStatus = CallStatus::kActive;
  voicemail.fPhoneNumberType = PhoneNumberType::Voicemail;
  voicemail.fPresentationIndicator = PresentationIndicator::Available;
  voicemail.fDisconnectError = static_cast<ZIVError>(5);
  CallInfo volteConference;
  volteConference.fDirection = CallDirection::MobileTerminated;
  volteConference.fCallSubType = PhoneCallSubType::VoLTE;
  volteConference.fMultiParty = true;
  volteConference.fCallStatus = CallStatus::kActive;
  volteConference.fPresentationIndicator = PresentationIndicator::Available;
  volteConference.fDisconnectError = kInvalidNumberFormat;
  CallInfo otasp;
  otasp.fPhoneNumberType = PhoneNumberType::OTASP;
  const Case cases[] = {
      {"mobile-terminated held restricted Wi-Fi conference", heldConference, 0xC0050001u},
      {"active voicemail with error 5", voicemail, 0x20000500u},
      {"mobile-terminated VoLTE conference with an error", volteConference, 0xC0080000u | (30u << 8)},
      {"OTASP number", otasp, 0x20008u | (1u << 26)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info.getCallFlags(), c.flags) << c.name;
}

TEST(CallInfo, ClientTimes) {
  constexpr int64_t kNow = 1'700'000'000;
  constexpr uint64_t kUptime = 5000;
  struct Case {
    const char* name;
    CallStatus status;
    uint32_t start, end, session;
    int32_t startTime, duration, sessionStart;
  };
  const Case cases[] = {
      {"idle, times set", CallStatus::kIdle, 100, 200, 100, static_cast<int32_t>(kNow), 0,
       static_cast<int32_t>(kNow + 100 - 200)},
      {"disconnected", CallStatus::kDisconnected, 4000, 4600, 3900, static_cast<int32_t>(kNow + 4000 - 4600), 600,
       static_cast<int32_t>(kNow + 3900 - 4600)},
      {"active", CallStatus::kActive, 4000, 0, 3900, static_cast<int32_t>(kNow + 4000 - 5000), 1000,
       static_cast<int32_t>(kNow + 3900 - 5000)},
      {"dialling, never active", CallStatus::kDialing, 0, 0, 0, static_cast<int32_t>(kNow - 5000), 0,
       static_cast<int32_t>(kNow - 5000)},
      {"ringing with a stale end time", CallStatus::kRinging, 0, 300, 0, static_cast<int32_t>(kNow - 5000), 0,
       static_cast<int32_t>(kNow - 300)},
  };
  for (const Case& c : cases) {
    CallInfo info;
    info.fCallStatus = c.status;
    info.fStartTime = c.start;
    info.fEndTime = c.end;
    info.fSessionStartTime = c.session;
    EXPECT_EQ(getCallStartTime(info, kNow, kUptime), c.startTime) << c.name;
    EXPECT_EQ(getCallDuration(info, kNow, kUptime), c.duration) << c.name;
    EXPECT_EQ(getCallSessionStart(info, kNow, kUptime), c.sessionStart) << c.name;
  }
}

TEST(CallInfo, DumpOfACallAndItsCopy) {
  std::string expected;
  CallInfo copy;
  {
    CallInfo info;
    info.fUuid = makeUuid();
    info.fCallId = 3;
    info.fPhoneNumber = "5551234";
    info.fCallerName = "Bob";
    info.fDisconnectError = kCallRejected;
    info.fMultiParty = true;
    info.fCallStatus = CallStatus::kActive;
    expected =
        "UUID: 01020304-0506-0708-090a-0b0c0d0e0f10\n"
        "Call ID: 3\n"
        "Phone Number: 5551234\n"
        "Phone Number Type: PhoneNumberType::Normal\n"
        "Call Sub Type: PhoneCallSubType::Telephony\n"
        "Caller Name: Bob\n"
        "Presentation Indicator: Unavailable\n"
        "Call Duration: 0\n"
        "FirstCall: 0\n"
        "BB Disconnect Error Code: 0\n"
        "Wd Disconnect Error Code: 31\n"
        "Call Direction: MobileOriginated\n"
        "Call Status: kActive\n"
        "Is in Multi-Pary call: 1\n";
    EXPECT_EQ(asString(info), expected);
    copy = info;
  }
  // The copy holds its own retain of the UUID after the source is gone.
  EXPECT_EQ(asString(copy), expected);
}

// Every value of each of the fourteen name functions, 0 where it is outside the table, and the
// first value above it.
TEST(CallValueNames, EveryNameFunction) {
  struct Case {
    const char* type;
    std::string (*name)(int);
    std::vector<std::pair<int, std::string>> values;
  };
  const Case cases[] = {
      {"PhoneNumberType", [](int v) { return std::string(asString(static_cast<PhoneNumberType>(v))); },
       {{0, "PhoneNumberType::Error"}, {1, "PhoneNumberType::Normal"}, {2, "PhoneNumberType::Emergency"},
        {3, "PhoneNumberType::Emergency_Test"}, {4, "PhoneNumberType::MMI"}, {5, "PhoneNumberType::USSD"},
        {6, "PhoneNumberType::Settings"}, {7, "PhoneNumberType::OTASP"}, {8, "PhoneNumberType::Voicemail"},
        {9, "PhoneNumberType::STK_QXDM"}, {10, "PhoneNumberType::OMADM_Clear"}, {11, "PhoneNumberType::WPS"},
        {12, "Unknown"}}},
      {"PhoneCallSubType", [](int v) { return std::string(asString(static_cast<PhoneCallSubType>(v))); },
       {{0, "Unknown"}, {1, "PhoneCallSubType::Telephony"}, {2, "PhoneCallSubType::Wifi"}, {3, "Unknown"},
        {4, "PhoneCallSubType::VoLTE"}, {5, "Unknown"}, {6, "Unknown"}, {7, "Unknown"},
        {8, "PhoneCallSubType::SOSAPNCall"}, {9, "Unknown"}}},
      {"PresentationIndicator", [](int v) { return asString(static_cast<PresentationIndicator>(v)); },
       {{0, "Available"}, {1, "Restricted"}, {2, "Unavailable"}, {3, "Unknown"}}},
      {"CallDirection", [](int v) { return asString(static_cast<CallDirection>(v)); },
       {{0, "Unknown"}, {1, "MobileOriginated"}, {2, "MobileTerminated"}, {3, "Unknown"}}},
      {"CallStatus", [](int v) { return asString(static_cast<CallStatus>(v)); },
       {{0, "kActive"}, {1, "kHeld"}, {2, "kWaitingToDial"}, {3, "kDialing"}, {4, "kRinging"}, {5, "kDisconnected"},
        {6, "kAlerting"}, {7, "kWaiting"}, {8, "kIdle"}, {9, ""}}},
      {"USSDEncoding", [](int v) { return std::string(asString(static_cast<USSDEncoding>(v))); },
       {{0, "USSDEncoding::UTF8"}, {1, "USSDEncoding::UTF16"}, {2, "Unknown"}}},
      {"CallVisibility", [](int v) { return std::string(asString(static_cast<CallVisibility>(v))); },
       {{0, "CallVisibility::Visible"}, {1, "CallVisibility::Invisible"}, {2, "CallVisibility::NotSet"},
        {3, "Unknown"}}},
      {"SilentRedialOverCSReason", [](int v) { return std::string(asString(static_cast<SilentRedialOverCSReason>(v))); },
       {{0, "SilentRedialOverCSReason::Other"}, {1, "SilentRedialOverCSReason::Unknown"},
        {2, "SilentRedialOverCSReason::Timeout"}, {3, "SilentRedialOverCSReason::SipError"},
        {4, "SilentRedialOverCSReason::PDNDown"}, {5, "SilentRedialOverCSReason::UndetectedEmergency"},
        {6, "Unknown"}}},
      {"SilentRedialOverIMSReason",
       [](int v) { return std::string(asString(static_cast<SilentRedialOverIMSReason>(v))); },
       {{0, "SilentRedialOverIMSReason::UndetectedEmergency"}, {1, "SilentRedialOverIMSReason::Redial"},
        {2, "Unknown"}}},
      {"CallCommandDriverType", [](int v) { return std::string(asString(static_cast<CallCommandDriverType>(v))); },
       {{0, "CallCommandDriverType::Zalmer"}, {1, "CallCommandDriverType::IMS"}, {2, "Unknown"}}},
      {"AudioToneRelayFlag", [](int v) { return std::string(asString(static_cast<AudioToneRelayFlag>(v))); },
       {{0, "AudioToneRelayFlag::NoRelay"}, {1, "AudioToneRelayFlag::Relay"}, {2, "Unknown"}}},
      {"ToneAction", [](int v) { return std::string(asString(static_cast<ToneAction>(v))); },
       {{0, "Stop"}, {1, "Play"}, {2, "Unknown"}}},
      {"VoicemailReason", [](int v) { return std::string(asString(static_cast<VoicemailReason>(v))); },
       {{0, "VoicemailReason::UserTriggered"}, {1, "VoicemailReason::DeferToSecondary"},
        {2, "VoicemailReason::DoNotDisturb"}, {3, "VoicemailReason::BlockedCall"}, {4, "Unknown"}}},
      {"nas::ImsCallStatus", [](int v) { return std::string(asString(static_cast<nas::ImsCallStatus>(v))); },
       {{0, "nas::ImsCallStatus::Start"}, {1, "nas::ImsCallStatus::Stop"}, {2, "Unknown"}}},
  };
  for (const Case& c : cases) {
    for (const auto& [value, name] : c.values) EXPECT_EQ(c.name(value), name) << c.type << " " << value;
  }
}

TEST(CallValueNames, ClientConstantsAndDialledCodes) {
  EXPECT_STREQ(toHvCallSubType(PhoneCallSubType::SOSAPNCall), "");
  EXPECT_STREQ(toHvCallSubType(PhoneCallSubType::VoLTE), "kHvCallSubTypeLTE");
  EXPECT_EQ(uuidToString(CallUUIDRef()), "");
  EXPECT_STREQ(asString(static_cast<CallType>(6)), "kHvCallTypeNormal");
  EXPECT_STREQ(asString(CallType::VOIP), "kHvCallTypeVOIP");
  EXPECT_STREQ(asString(CallSubType::LTE), "kHvCallSubTypeLTE");
  EXPECT_STREQ(asString(static_cast<CallSubType>(8)), "kHvCallSubTypeTelephony");
  EXPECT_STREQ(asString(static_cast<CallServiceProvider>(1)), "kHvCallServiceProviderVistacall");
  EXPECT_STREQ(asString(static_cast<CallServiceProvider>(2)), "kHvCallServiceProviderVorlaneCalling");
  EXPECT_EQ(asString(static_cast<CallServiceProvider>(3)), nullptr);
  for (const auto& [number, clear] : {std::pair<const char*, bool>{"##80461#", true}, {"##80461#1", false},
                                      {"##80461#0", false}, {"*##80461#", false}, {"", false}}) {
    EXPECT_EQ(isOMADMClearCode(number), clear) << number;
  }
  TsUUIDBytes bytes{};
  for (int i = 0; i < 16; ++i) bytes.byte[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(uuidToString(uuidFromBytes(bytes)), "00010203-0405-0607-0809-0a0b0c0d0e0f");
}

// "OTANumber" of the carrier files loaded under a temporary root.
TEST(CallValueNames, OTANumberFollowsTheCarrierSetting) {
  wdtest::TempRoot root;
  struct Case {
    const char* setting;  // the dictionary body of the carrier file
    std::vector<std::pair<const char*, bool>> numbers;
  };
  const Case cases[] = {
      {"<key>OTANumber</key><string>*228</string>",
       {{"*22899", true}, {"*228", true}, {"1*228", false}, {"*22", false}, {"", false}}},
      {"", {{"*22899", false}, {"1*228", false}, {"", false}}},
      {"<key>OTANumber</key><string></string>", {{"*22899", false}, {"", false}, {"1", false}}},
      {"<key>OTANumber</key><integer>228</integer>", {{"228", false}, {"2281", false}, {"", false}}},
  };
  for (const Case& c : cases) {
    dmtest::loadCarrierFile(c.setting);
    for (const auto& [number, ota] : c.numbers) EXPECT_EQ(isOTANumber(number), ota) << c.setting << " / " << number;
  }
}
}  // namespace

namespace {

TEST(CallCommandDriverBase, TheDumpListsTheCapabilitiesInKeyOrder) {
  auto driver = calltest::RecordingDriver::create(dispatch::createSerialQueue("driver"), "Driver");
  EXPECT_EQ(driver->dumpState(), "Command Driver Name: Driver\nCall Capabilities: \n");
  EXPECT_EQ(driver->getMaxSupportedCallCount(), 0);
  EXPECT_FALSE(driver->isHoldAllowed());
  driver->setCapability(kHoldAllowedKey, 0, 1);
  driver->setAmbiguousMultiParty(1);
  driver->setCapability("kSomethingElse", 0, 3);
  driver->setCapability(kMaxSupportedCallCountKey, 0, 6);
  EXPECT_EQ(driver->dumpState(),
            "Command Driver Name: Driver\nCall Capabilities: \n\tkMaxSupportedCallCountKey = 6\n"
            "\tkAmbiguousMultiPartyKey = 1\n\tkHoldAllowedKey = 1\n\tkSomethingElse = 3\n");
  EXPECT_TRUE(driver->isHoldAllowed());
  EXPECT_EQ(driver->getMaxSupportedCallCount(), 6);
  EXPECT_EQ(driver->getCallCapabilities().size(), 4u);
}

}  // namespace

namespace {

TEST(CallFirstForm, ANewCallAndWhatItsEventsCarry) {
  calltest::ScopedRecordingMachines recording;
  auto call = std::make_shared<Call>(2, -1, "watch", nullptr);
  EXPECT_EQ(call->getCallStatus(), CallStatus::kIdle);
  EXPECT_EQ(call->getVisibility(), CallVisibility::Visible);
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::Zalmer);
  EXPECT_FALSE(call->getFirstDialCommandDriverType().has_value());
  EXPECT_EQ(call->getCallId(), 255u);
  EXPECT_EQ(call->getDirection(), CallDirection::MobileTerminated);
  EXPECT_EQ(call->getCallInfo().fAudioSource, "watch");
  EXPECT_EQ(call->getExternalId(), -1);

  call->setUUID(makeUuid());
  call->setFirstDialCommandDriverType(CallCommandDriverType::IMS);
  call->setFirstDialCommandDriverType(CallCommandDriverType::Zalmer);
  EXPECT_EQ(call->getFirstDialCommandDriverType(), CallCommandDriverType::IMS);
  int32_t ended = 0;
  call->activeCallEndedWaitingCallAccepted("speaker", ended);
  call->gotCallId(4);
  call->callEnded(kCallRejected);
  EXPECT_EQ(call->getCallId(), 4u);
  EXPECT_TRUE(call->hasDisconnectErrorCode());
  EXPECT_EQ(call->getDisconnectErrorCode(), kCallRejected);

  const auto events = calltest::recordedEvents(*call);
  ASSERT_EQ(events.size(), 3u);
  const auto& accepted = std::get<CallStatusState::ActiveCallEndedWaitingCallAccepted>(events[0]);
  EXPECT_EQ(accepted.audioSource, "speaker");
  EXPECT_EQ(accepted.counter, &ended);
  EXPECT_EQ(uuidToString(accepted.uuid), call->getUUIDString());
  EXPECT_STREQ(eventName(events[1]), "GotCallId");
  EXPECT_EQ(std::get<CallStatusState::CallEnded>(events[2]).call.lock(), call);

  const std::string dump = call->dump();
  EXPECT_EQ(dump.rfind(asString(call->getCallInfo()), 0), 0u);
  EXPECT_NE(dump.find("Visible: CallVisibility::Visible\nIs Blocked Call: 0\nCmd Driver Type:CallCommandDriverType::Zalmer\n"
                      "DTMF Info: \n"),
            std::string::npos);
  EXPECT_NE(dump.find("\t Digits = \nCreation timestamp (ms): 0\n"), std::string::npos);
}

}  // namespace
