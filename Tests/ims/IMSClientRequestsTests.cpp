// Every request function against the fake IMS daemon: the message it prints, compared as a
// dictionary with the expected one; a null handle sends nothing.

#include <gtest/gtest.h>

#include <functional>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Tests/ims/ImsTestSupport.h"

namespace imstest {
namespace {

using Dict = hvu::ts::TsSharedRef<TsDictionaryRef>;

// {"a": 1, "on": true, "bytes": <01 02>, "inner": {"x": "y", "n": 2.5}}
Dict nested() {
  // Both dictionaries start with one reference owned by this function. The inner one is given up
  // by TsRelease and the outer one by adopt, so nothing is left to release by the caller.
  TsMutableDictionaryRef inner = TsDictionaryCreateMutable();
  // The value is a temporary that lets go of its string at the end of the statement; the
  // dictionary's own reference keeps the string alive.
  TsDictionarySetValueForKey(inner, "x", hvu::ts::makeTsStringFromStdString("y").get());
  TsDictionarySetValueForKey(inner, "n", hvu::ts::makeTsNumber(2.5).get());
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(d, "a", hvu::ts::makeTsNumber(int64_t{1}).get());
  // A shared constant, not a created object, so there is no reference to give back.
  TsDictionarySetValueForKey(d, "on", kTsBooleanTrue);
  TsDictionarySetValueForKey(d, "bytes", hvu::ts::makeTsDataFromBytes(std::vector<uint8_t>{1, 2}).get());
  TsDictionarySetValueForKey(d, "inner", inner);
  // Drops the creation reference only. The outer dictionary holds its own, and without this line
  // the inner dictionary would leak.
  TsRelease(inner);
  // adopt takes over the creation reference without adding another, which is why d is not released
  // here.
  return Dict::adopt(d);
}
// The same content as nested() in JSON. Data is written as a "$data" member in base64, so the
// bytes 01 02 become "AQI=". The two must be changed together.
constexpr const char* kNested = R"({"a":1,"on":true,"bytes":{"$data":"AQI="},"inner":{"x":"y","n":2.5}})";

// One key is enough for the rows that only check under which name the request places the
// dictionary. kSmall below is its JSON form.
Dict small() {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(d, "k", hvu::ts::makeTsStringFromStdString("v").get());
  return Dict::adopt(d);
}
constexpr const char* kSmall = R"({"k":"v"})";

// Not the same input as a null dictionary: the IMSStartCall rows pass each of them and expect
// kCallOptions to be left out both times.
Dict empty() { return Dict::adopt(TsDictionaryCreateMutable()); }

// Adds nothing to ClientFixture, which supplies fClient, createRegistered and logged; it gives the
// tests here their own suite name.
class IMSClientRequestsTest : public ClientFixture {};

TEST_F(IMSClientRequestsTest, EachRequestSendsItsMessage) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  // Connects fClient, which the rows use. Registration also writes two log lines, and the newline
  // count at the end of the test includes them.
  createRegistered(sipvale);
  // The row lambdas capture these by reference, so they are declared before the table and outlive
  // it.
  const Dict n = nested(), s = small(), e = empty();
  // One request and the message it must produce. A new request function needs just a new row, as
  // long as it logs nothing; otherwise the counts after the loop change too.
  struct Row {
    const char* what;
    // The client is a parameter, not a capture, so the loop can run the same row once with a null
    // handle and once with the real one.
    std::function<bool(AgentClientRef)> call;
    // JSON text, parsed for the comparison, so the order of keys does not matter. A tone digit
    // goes out as its character code, '#' as 35. A burst goes out as data: '1' and '2' are the
    // bytes 31 32 in hex, "MTI=" in base64. An empty burst still sends its key, with empty data.
    std::string expected;
  };
  // Several rows pin a choice between inputs. IMSEndCall with both flags true reports Continuing,
  // so the first flag wins over the second; with both false it reports UserTriggered. Continuing
  // and DeferToSecondaryDevice each add a boolean member named after the reason, while Blocked and
  // UserTriggered send the reason alone. The unknown reason 9 goes out as UserTriggered.
  // IMSMergeCalls takes the ids 1 and 2, yet its message holds only the request name.
  const std::vector<Row> rows = {
      {"IMSClientDumpState", [](AgentClientRef c) { return IMSClientDumpState(c, "snapshot", "/tmp/x"); },
       R"({"request":"kDumpState","kDumpStateReasonKey":"snapshot","kDumpStatePathKey":"/tmp/x"})"},
      {"IMSClientSetLoggingEnabled", [](AgentClientRef c) { return IMSClientSetLoggingEnabled(c, true); },
       R"({"request":"kSetLoggingEnabled","kLoggingEnable":true})"},
      {"IMSClientSetKeswoldEnabled", [](AgentClientRef c) { return IMSClientSetKeswoldEnabled(c, false); },
       R"({"request":"kSetKeswoldEnabled","kKeswoldEnable":false})"},
      {"IMSClientResetState", [](AgentClientRef c) { return IMSClientResetState(c); }, R"({"request":"kResetState"})"},
      {"IMSSendRegInfo nested", [&](AgentClientRef c) { return IMSSendRegInfo(c, n); },
       std::string(R"({"request":"kRegSendInfo","kRegSendInfo":)") + kNested + "}"},
      {"IMSSendUpdatedReg", [&](AgentClientRef c) { return IMSSendUpdatedReg(c, s); },
       std::string(R"({"request":"kRegReRegister","kRegReRegister":)") + kSmall + "}"},
      {"IMSSendLimitedAccessRegInfo", [&](AgentClientRef c) { return IMSSendLimitedAccessRegInfo(c, s); },
       std::string(R"({"request":"kRegLimitedAccess","kRegLimitedAccess":)") + kSmall + "}"},
      {"IMSDeRegister", [](AgentClientRef c) { return IMSDeRegister(c); }, R"({"request":"kRegDeRegister"})"},
      {"IMSUpdateAccessNetworkInfo", [&](AgentClientRef c) { return IMSUpdateAccessNetworkInfo(c, s); },
       std::string(R"({"request":"kRegUpdateNetworkInfo","kRegUpdateNetworkInfo":)") + kSmall + "}"},
      {"IMSSendSuppServicesConfigInfo", [&](AgentClientRef c) { return IMSSendSuppServicesConfigInfo(c, s); },
       std::string(R"({"request":"kSuppServicesConfigInfo","kSuppServicesConfigInfo":)") + kSmall + "}"},
      {"IMSStartCall null options", [](AgentClientRef c) { return IMSStartCall(c, "+15551234", nullptr); },
       R"({"request":"kCallStart","kCallDialedNumber":"+15551234"})"},
      {"IMSStartCall empty options", [&](AgentClientRef c) { return IMSStartCall(c, "911", e); },
       R"({"request":"kCallStart","kCallDialedNumber":"911"})"},
      {"IMSStartCall options", [&](AgentClientRef c) { return IMSStartCall(c, "123", s); },
       std::string(R"({"request":"kCallStart","kCallDialedNumber":"123","kCallOptions":)") + kSmall + "}"},
      {"IMSPullCall", [&](AgentClientRef c) { return IMSPullCall(c, "ext-1", s); },
       std::string(R"({"request":"kCallPull","kExtCallId":"ext-1","kCallOptions":)") + kSmall + "}"},
      {"IMSAnswerCall 255", [](AgentClientRef c) { return IMSAnswerCall(c, 255, nullptr); },
       R"({"request":"kCallAnswer","kCallIdentifier":255})"},
      {"IMSEndCall continuing", [](AgentClientRef c) { return IMSEndCall(c, 2, true, true); },
       R"({"request":"kCallEnd","kCallIdentifier":2,"kCallEndReason":"kCallEndReasonContinuing","kCallEndReasonContinuing":true})"},
      {"IMSEndCall defer", [](AgentClientRef c) { return IMSEndCall(c, 2, false, true); },
       R"({"request":"kCallEnd","kCallIdentifier":2,"kCallEndReason":"kCallEndReasonDeferToSecondaryDevice","kCallEndReasonDeferToSecondaryDevice":true})"},
      {"IMSEndCall user", [](AgentClientRef c) { return IMSEndCall(c, 2, false, false); },
       R"({"request":"kCallEnd","kCallIdentifier":2,"kCallEndReason":"kCallEndReasonUserTriggered"})"},
      {"IMSEndCallWithReason 9",
       [](AgentClientRef c) { return IMSEndCallWithReason(c, 3, static_cast<ims::CallEndReason>(9)); },
       R"({"request":"kCallEnd","kCallIdentifier":3,"kCallEndReason":"kCallEndReasonUserTriggered"})"},
      {"IMSEndCallWithReason blocked", [](AgentClientRef c) { return IMSEndCallWithReason(c, 3, ims::kCallEndReasonBlocked); },
       R"({"request":"kCallEnd","kCallIdentifier":3,"kCallEndReason":"kCallEndReasonBlocked"})"},
      {"IMSActivateCall", [](AgentClientRef c) { return IMSActivateCall(c, 4, true); },
       R"({"request":"kCallActivate","kCallIdentifier":4,"kCallActivateExclusiveFlag":true})"},
      {"IMSDeactivateCall", [](AgentClientRef c) { return IMSDeactivateCall(c, 4); },
       R"({"request":"kCallDeactivate","kCallIdentifier":4})"},
      {"IMSMergeCalls", [](AgentClientRef c) { return IMSMergeCalls(c, {1, 2}); }, R"({"request":"kCallMerge"})"},
      {"IMSEndConferenceCall", [](AgentClientRef c) { return IMSEndConferenceCall(c, 6); },
       R"({"request":"kConferenceCallEnd","kCallIdentifier":6})"},
      {"IMSStartTone", [](AgentClientRef c) { return IMSStartTone(c, '#'); },
       R"({"request":"kCallStartTone","kCallDtmfDigit":35})"},
      {"IMSStopTone", [](AgentClientRef c) { return IMSStopTone(c); }, R"({"request":"kCallStopTone"})"},
      {"IMSSendBurstDtmf empty", [](AgentClientRef c) { return IMSSendBurstDtmf(c, {}); },
       R"({"request":"kCallSendBurstDtmf","kCallDtmfDigitVector":{"$data":""}})"},
      {"IMSSendBurstDtmf", [](AgentClientRef c) { return IMSSendBurstDtmf(c, {'1', '2'}); },
       R"({"request":"kCallSendBurstDtmf","kCallDtmfDigitVector":{"$data":"MTI="}})"},
      {"IMSSetRelayMode", [&](AgentClientRef c) { return IMSSetRelayMode(c, 1, s); },
       std::string(R"({"request":"kSetRelayMode","kCallIdentifier":1,"kCallOptions":)") + kSmall + "}"},
      {"IMSClientQualityOfServiceEstablished", [&](AgentClientRef c) { return IMSClientQualityOfServiceEstablished(c, s); },
       std::string(R"({"request":"kQOSEstablished","kQOSInfo":)") + kSmall + "}"},
      {"IMSSetPreferredMediaStack", [&](AgentClientRef c) { return IMSSetPreferredMediaStack(c, s); },
       std::string(R"({"request":"kSetPreferredMediaStack","kSetPreferredMediaStackInfo":)") + kSmall + "}"},
      {"IMSSetTTYMode", [&](AgentClientRef c) { return IMSSetTTYMode(c, s); },
       std::string(R"({"request":"kSetTTYMode","kTTYModeInfo":)") + kSmall + "}"},
      {"IMSClientResetEmergencyState", [](AgentClientRef c) { return IMSClientResetEmergencyState(c); },
       R"({"request":"kResetEmergencyState"})"},
      {"IMSClientSendUSSDData", [](AgentClientRef c) { return IMSClientSendUSSDData(c, "*100#"); },
       R"({"request":"kSendUSSDData","kUSSDData":{"kUSSDData":"*100#"}})"},
      {"IMSClientCancelUSSDSession", [](AgentClientRef c) { return IMSClientCancelUSSDSession(c); },
       R"({"request":"kCancelUSSDSession"})"},
      {"IMSClientHandleDeviceEvents", [&](AgentClientRef c) { return IMSClientHandleDeviceEvents(c, s); },
       std::string(R"({"request":"kHandleDeviceEvents","kDeviceEventInfo":)") + kSmall + "}"},
      {"IMSSendAuthChallengeResponse",
       [](AgentClientRef c) {
         // Only the type is set. The expected kRegAuthInfo holds kRegKeyAuthType alone, so fields
         // left at their defaults must not appear in the message.
         ims::AuthChallengeResponse response;
         response.type = 2;
         return IMSSendAuthChallengeResponse(c, response);
       },
       R"({"request":"kRegAuthChallengeResponse","kRegAuthInfo":{"kRegKeyAuthType":2}})"},
  };
  // The rows share one connection and run in order. A request that sent an extra message would
  // make the following rows compare against the wrong one.
  for (const Row& row : rows) {
    // The expectations below do not stop the loop, so a failure needs the row's name to be
    // traceable.
    SCOPED_TRACE(row.what);
    // A null handle: false, and nothing reaches the IMS daemon (the next message is the row's).
    EXPECT_FALSE(row.call(nullptr));
    EXPECT_TRUE(row.call(fClient));
    // Takes whatever message comes next instead of asking for one by name, so a stray message from
    // the null call is caught here.
    vemo::dict got = sipvale.nextMessage();
    EXPECT_TRUE(sameValue(got, json(row.expected))) << vemo::toJson(got) << "\n  is not " << row.expected;
  }
  // Only the authentication response logs, and without a client only its refusal.
  EXPECT_EQ(logged("IMSSendAuthChallengeResponse: client or client->fConnection is NULL"), 1u);
  EXPECT_EQ(logged("IMSSendAuthChallengeResponse: dict present"), 1u);
  // The refusal from the null call is one, "dict present" from the real call is the second, and
  // the real call mentions the function once more. With the two registration lines that makes the
  // five lines expected below.
  EXPECT_EQ(wdtest::countOf(systemLog(), "IMSSendAuthChallengeResponse"), 3u);
  // No other request logs: the rest is the registration's two lines.
  EXPECT_EQ(wdtest::countOf(systemLog(), "\n"), 5u) << systemLog();
}

// The wire names are the strings they name.
TEST(IMSWireNames, NamedOtherwise) {
  // The strings are spelled out here because the constant's name does not always match its text,
  // as with SRVCC and "Continuing". EXPECT_STREQ compares characters; EXPECT_EQ on these pointers
  // would compare addresses.
  EXPECT_STREQ(spv::vemo::kIMSCallStart, "kCallStart");
  EXPECT_STREQ(spv::vemo::kIMSCallEndReasonSRVCC, "kCallEndReasonContinuing");
  EXPECT_STREQ(spv::vemo::kIMSCallEndReasonDeferToSecondary, "kCallEndReasonDeferToSecondaryDevice");
  EXPECT_STREQ(spv::vemo::kIMSRegUpdateAccessNetworkInfo, "kRegUpdateNetworkInfo");
  // Values 0 to 5 are the known reasons. 6 and -1 lie just outside on either side and must give
  // the same text as 0, which is also what the row with reason 9 relies on.
  const std::pair<int, const char*> reasons[] = {{0, "kCallEndReasonUserTriggered"}, {1, "kCallEndReasonDoNotDisturb"},
                                                 {2, "kCallEndReasonCallWaitingDisabled"}, {3, "kCallEndReasonContinuing"},
                                                 {4, "kCallEndReasonDeferToSecondaryDevice"}, {5, "kCallEndReasonBlocked"},
                                                 {6, "kCallEndReasonUserTriggered"}, {-1, "kCallEndReasonUserTriggered"}};
  for (const auto& [value, text] : reasons) {
    // The number is printed on failure because three entries share one text, which alone would not
    // tell them apart.
    EXPECT_STREQ(ims::callEndReasonString(static_cast<ims::CallEndReason>(value)), text) << value;
  }
}

}  // namespace
}  // namespace imstest
