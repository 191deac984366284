// Call notifications as clients receive them: the call dictionary and its public variant, the
// refusals of records without a call, the control-error codes, the tone standards, the
// serialised call of event 158, the USSD-session begin, and the alternate-call and dial-service
// deliveries. Events are read from the fake client-event sink; lines from a captured log server.
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <string>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/DialStringPending.h"

namespace {

using Event = wdtest::FakeClientEventSink::Event;

CallInfo aCall() {
  CallInfo info;
  TsUUIDBytes bytes{};
  for (int i = 0; i < 16; ++i) bytes.byte[i] = static_cast<uint8_t>(0xA0 + i);
  info.fUuid = uuidFromBytes(bytes);
  info.fPhoneNumber = "5551234";
  info.fCallerName = "Bob";
  info.fAudioSource = "watch";
  info.fCallStatus = CallStatus::kActive;
  info.fStartTime = 100;
  info.fSessionStartTime = 90;
  info.fExternalId = -1;
  info.fOnlyCall = true;
  return info;
}

class CallNotificationsTest : public ::testing::Test {
 protected:
  void TearDown() override { alternate_call_list::testing::reset(); }
  std::vector<std::string> lines() { return fLogs.texts("call"); }
  bool logged(const std::string& text) { return fLogs.has("call", text); }
  size_t loggedContaining(const std::string& needle) {
    size_t n = 0;
    for (const auto& line : lines()) n += line.find(needle) != std::string::npos;
    return n;
  }

  wdtest::ScopedDefaultLogServer fLogs;
  const bool fStarted = (fLogs.server()->start(), true);
  wdtest::FakeClientEventSink fEvents;
  std::shared_ptr<CallNotificationsHandler> fHandler = CallNotificationsHandler::create();
};

TEST_F(CallNotificationsTest, TheCallDictionaryHasItsKeysInOrderWithTheirTypes) {
  const vemo::dict d = CallNotificationsHandler::makeCallDictionary(aCall(), 1'000'000, 400);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"kUuid", "kCallStartTime", "kCallDuration", "kCallFlags", "kExternalId",
                                                "kCallSessionStart", "kBBCallDisconnectCause", "kPhoneNumber",
                                                "kCallName", "kSource", "kMobileCountryCode", "kISOCountryCode",
                                                "kAudioToneRelayFlag", "kMobileOriginatedCallEndFlag",
                                                "kClientNeedsToSetupAudioInterruptions", "kIsTheOnlyCall"}));
  const std::vector<uint8_t> uuid = d.get_value("kUuid").dataValue();
  ASSERT_EQ(uuid.size(), 16u);
  EXPECT_EQ(uuid[0], 0xA0);
  EXPECT_EQ(uuid[15], 0xAF);
  for (const char* key : {"kCallStartTime", "kCallDuration", "kCallFlags", "kExternalId", "kCallSessionStart",
                          "kBBCallDisconnectCause", "kMobileCountryCode"}) {
    EXPECT_TRUE(d.get_value(key).isInt64()) << key;
  }
  for (const char* key : {"kPhoneNumber", "kCallName", "kSource", "kISOCountryCode"}) EXPECT_TRUE(d.get_value(key).isString()) << key;
  for (const char* key : {"kAudioToneRelayFlag", "kMobileOriginatedCallEndFlag", "kClientNeedsToSetupAudioInterruptions",
                          "kIsTheOnlyCall"}) {
    EXPECT_TRUE(d.get_value(key).isBool()) << key;
  }
  EXPECT_EQ(d.getInt64("kCallStartTime"), 1'000'000 + 100 - 400);
  EXPECT_EQ(d.getInt64("kCallDuration"), 300);
  EXPECT_EQ(d.getInt64("kExternalId"), -1);
  EXPECT_TRUE(d.getBool("kIsTheOnlyCall"));
  AlternateCallList::UuidBytes alternate{};
  ASSERT_TRUE(AlternateCallList::add("5550100", "", "", 0x10000000, 0, 0, vemo::object(), &alternate));
  EXPECT_FALSE(CallNotificationsHandler::makeCallDictionary(aCall(), 0, 0).getBool("kIsTheOnlyCall"));
  EXPECT_FALSE(CallNotificationsHandler::makeCallDictionary(CallInfo(), 0, 0));
}

TEST_F(CallNotificationsTest, CallEventsGoWithAPublicVariantWithoutNameAndNumber) {
  fHandler->sendCallNotification(kHvEventCallStatus, aCall(), 0);
  ASSERT_EQ(fEvents.events().size(), 1u);
  const Event e = fEvents.events()[0];
  EXPECT_EQ(e.form, "public-variant");
  EXPECT_EQ(e.data.getString(kHvCallSource), "watch");
  vemo::dict full(e.additional);
  vemo::dict reduced(e.reducedAdditional);
  EXPECT_EQ(full.getDict(kHvCallProcessing).getString("kCallName"), "Bob");
  EXPECT_EQ(reduced.getDict(kHvCallProcessing).getString("kCallName"), "");
  EXPECT_EQ(reduced.getDict(kHvCallProcessing).getString("kPhoneNumber"), "");
  vemo::dict expected(full.copy());
  vemo::dict call(expected.getDict(kHvCallProcessing).copy());
  call.set_value("kCallName", vemo::makeString(""));
  call.set_value("kPhoneNumber", vemo::makeString(""));
  expected.set_value(kHvCallProcessing, call);
  EXPECT_EQ(reduced, expected);
  EXPECT_EQ(loggedContaining("Sending notification kHvEventCallStatus with notification dictionary of "), 1u);
}

TEST_F(CallNotificationsTest, RecordsWithoutACallAreRefusedOrSentAsTheEventAllows) {
  fHandler->sendCallNotification(kHvEventCallStatus, CallInfo(), 0);
  EXPECT_TRUE(logged("Cannot send kHvEventCallStatus! Call is invalid."));
  fHandler->sendSetupAudioInterruptionsChanged(true, CallInfo());
  EXPECT_TRUE(logged("Cannot send kHvEventSetupAudioInterruptionsChanged! Call is invalid."));
  EXPECT_EQ(fLogs.capture().linesOf("call").back().level, 80);
  fHandler->sendCallFrequencyLevelUpdate(true, CallInfo(), nullptr);
  EXPECT_TRUE(logged("sendCallFrequencyLevelUpdate() - Invalid callInfo: <no call>"));
  fHandler->sendCallAudioToneRelay(CallInfo(), "cept");
  EXPECT_TRUE(fEvents.events().empty());

  // A control error without a call still goes out, the value as its code.
  fHandler->sendCallNotification(kHvEventCallControlError, CallInfo(), 17);
  ASSERT_EQ(fEvents.events().size(), 1u);
  EXPECT_EQ(fEvents.events()[0].form, "event");
  EXPECT_EQ(fEvents.events()[0].data.getInt64(kHvCallControlErrorCode), 17);
}

TEST_F(CallNotificationsTest, CallControlErrors) {
  struct Case {
    bool withCall;
    ZIVError error;
    int64_t code;  // -1: no code
  };
  const Case cases[] = {{false, kInvalidNumberFormat, 2}, {false, kCallRejected, 3}, {false, kUserBusy, 1},
                        {false, kNoError, 1}, {true, kInvalidNumberFormat, -1}};
  for (const Case& c : cases) {
    fEvents.clear();
    fHandler->sendCallControlErrorNotification(c.withCall ? aCall() : CallInfo(), c.error);
    ASSERT_EQ(fEvents.events().size(), 1u);
    const Event e = fEvents.events()[0];
    EXPECT_EQ(e.event, kHvEventCallControlError);
    EXPECT_EQ(e.form, "event");  // never with a public variant
    if (c.code < 0) {
      EXPECT_EQ(e.data.size(), 0u);
      EXPECT_TRUE(vemo::dict(e.additional).contains(kHvCallProcessing));
    } else {
      EXPECT_EQ(e.data.getInt64(kHvCallControlErrorCode), c.code) << c.error;
      EXPECT_FALSE(vemo::dict(e.additional).contains(kHvCallProcessing));
    }
  }
}

TEST_F(CallNotificationsTest, AnEventWithoutExtraInformation) {
  fHandler->sendEvent(static_cast<HvEvent>(99));
  ASSERT_EQ(fEvents.events().size(), 1u);
  const Event e = fEvents.events()[0];
  EXPECT_EQ(toWire(e.event), 99);
  EXPECT_EQ(e.form, "event");
  EXPECT_EQ(e.data.size(), 0u);
  EXPECT_EQ(vemo::dict(e.additional).size(), 0u);
  EXPECT_TRUE(logged(std::string(HvEventToString(static_cast<HvEvent>(99))) + " does not need any extra info. Sending."));
}

TEST_F(CallNotificationsTest, ToneStandards) {
  const std::pair<const char*, int64_t> cases[] = {{"cept", 1}, {"CEPT", 1}, {"hk", 2}, {"Hk", 2}, {"ansi", 0}, {"", 0}};
  for (const auto& [standard, code] : cases) {
    fEvents.clear();
    fHandler->sendCallAudioToneRelay(aCall(), standard);
    ASSERT_EQ(fEvents.events().size(), 1u);
    EXPECT_EQ(fEvents.events()[0].data.getInt64(kHvCallAudioToneStandard), code) << standard;
    EXPECT_TRUE(vemo::dict(fEvents.events()[0].additional).contains(kHvCallProcessing));
  }
}

TEST_F(CallNotificationsTest, TheSerialisedCallIsABinaryPropertyListOfTheCallDictionary) {
  fHandler->sendCallNotification(kHvEventCallEndedInDoNotDisturb, aCall(), 0);
  ASSERT_EQ(fEvents.events().size(), 1u);
  const std::vector<uint8_t> bytes = fEvents.events()[0].data.get_value(kHvCallSerialized).dataValue();
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  const vemo::dict expected = CallNotificationsHandler::makeCallDictionary(aCall(), 0, 0);
  EXPECT_EQ(plist_dict_get_size(root), expected.size());
  expected.forEach([&](const std::string& key, const vemo::object& value) {
    plist_t node = plist_dict_get_item(root, key.c_str());
    EXPECT_NE(node, nullptr) << key;
    if (!node) return true;
    if (value.isString()) {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      EXPECT_EQ(std::string(text ? text : ""), value.stringValue()) << key;
      free(text);
    } else if (value.isBool()) {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      EXPECT_EQ(b != 0, value.boolValue()) << key;
    } else if (value.isData()) {
      char* data = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &data, &length);
      EXPECT_EQ(std::vector<uint8_t>(data, data + length), value.dataValue()) << key;
      free(data);
    } else if (key == "kCallStartTime" || key == "kCallDuration" || key == "kCallSessionStart") {
      EXPECT_EQ(plist_get_node_type(node), PLIST_UINT) << key;  // the clocks differ from the expected one's
    } else {
      uint64_t n = 0;
      plist_get_uint_val(node, &n);
      EXPECT_EQ(static_cast<int64_t>(n), value.int64Value()) << key;
    }
    return true;
  });
  plist_free(root);
}

TEST_F(CallNotificationsTest, ASessionBeginEndsThePendingDialledStringActionsFirst) {
  clearDialStringPendingFlags(~0u);
  setDialStringPendingFlags(0x5);
  fHandler->sendUSSDSessionBegin();
  const auto events = fEvents.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, kHvEventUSSDSessionEnd);
  EXPECT_EQ(events[1].event, kHvEventUSSDSessionBegin);
  EXPECT_FALSE(events[1].data);
  EXPECT_EQ(getDialStringPendingFlags(), 0u);
  fEvents.clear();
  fHandler->sendUSSDSessionBegin();
  ASSERT_EQ(fEvents.events().size(), 1u);
  EXPECT_EQ(fEvents.events()[0].event, kHvEventUSSDSessionBegin);

  fHandler->sendUSSDSessionError(kCallRejected);
  const Event error = fEvents.events().back();
  EXPECT_EQ(error.event, kHvEventUSSDSessionError);
  EXPECT_EQ(error.data.getInt64("kHvUSSDSessionErrorCode"), 31);
  EXPECT_EQ(error.data.getString("kHvUSSDSessionErrorString"), zivErrorToHvErrorName(kCallRejected));
}

TEST_F(CallNotificationsTest, AlternateCallsToOneConnectionOrToEveryone) {
  AlternateCallRecord record;
  record.fAddress = "5550000";
  record.fStartTime = 12.7;
  vemo::Uuid uuid{};
  uuid[0] = 7;
  vemo::connection target = vemo::connection::createAnonymousListener();
  ASSERT_TRUE(target.isConnection());
  fHandler->sendAlternateCallNotification(target, kHvEventAlternateCallStatus, record, 30, uuid);
  fHandler->sendAlternateCallNotification(vemo::object(), kHvEventAlternateCallStatus, record, 30, uuid);
  const auto events = fEvents.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].form, "connection");
  EXPECT_TRUE(events[0].target.isConnection());
  EXPECT_EQ(events[0].target.identity(), target.identity());
  vemo::dict call = vemo::dict(events[0].additional).getDict(kHvCallProcessing);
  EXPECT_EQ(call.getInt64("kCallStartTime"), 12);
  EXPECT_EQ(call.getInt64("kCallDuration"), 30);
  EXPECT_EQ(call.getString("kPhoneNumber"), "5550000");
  EXPECT_TRUE(call.get_value("kCallSessionStart").isNull());
  EXPECT_EQ(events[1].form, "public-variant");
  EXPECT_EQ(vemo::dict(events[1].reducedAdditional).getDict(kHvCallProcessing).getString("kPhoneNumber"), "");
  EXPECT_EQ(loggedContaining("Sending notification kHvEventAlternateCallStatus to specific client connection "), 1u);
  EXPECT_TRUE(logged("Sending notification kHvEventAlternateCallStatus to all registered"));
  target.cancel();

  // The dial-service request goes to the caller's callback only.
  std::vector<std::pair<HvEvent, vemo::dict>> replies;
  fHandler->sendCallServiceRequestDial("5551234", "watch", CallType::VOIP, CallServiceProvider::VorlaneCalling,
                                       [&](HvEvent event, const vemo::dict& d) { replies.emplace_back(event, d); });
  EXPECT_EQ(fEvents.events().size(), 2u);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, kHvEventCallServiceRequestDial);
  EXPECT_EQ(replies[0].second.getString(kHvCallDialServiceCallType), "kHvCallTypeVOIP");
  EXPECT_EQ(replies[0].second.getString(kHvCallDialServiceProvider), "kHvCallServiceProviderVorlaneCalling");
  EXPECT_EQ(replies[0].second.getString(kHvCallDialServiceAddress), "5551234");
}

TEST_F(CallNotificationsTest, CallManagementStateKeepsItsValueTypes) {
  CallManagementState state{{"a", true}, {"b", int32_t{6}}, {"c", std::string("kHvCallSubTypeWifi")}};
  fHandler->sendCallManagementStateChanged(state);
  ASSERT_EQ(fEvents.events().size(), 1u);
  const vemo::dict d = fEvents.events()[0].data;
  EXPECT_TRUE(d.get_value("a").isBool());
  EXPECT_EQ(d.get_value("b").int64Value(), 6);
  EXPECT_EQ(d.getString("c"), "kHvCallSubTypeWifi");
}

}  // namespace
