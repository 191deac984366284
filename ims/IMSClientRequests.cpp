// The request functions: one dictionary message each, sent without asking for a reply.

#include "Platform/Tessaline/TsData.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "ims/IMSClient.h"
#include "ims/IMSClientState.h"

namespace K = spv::vemo;

namespace {

// The state's connection client, or null when there is nothing to send on.
spv::VemoConnectionClient* connectionOf(const std::shared_ptr<spv::ClientState>& state) {
  // The pointer is borrowed from the state, so callers keep their shared_ptr in a local until the
  // send has returned.
  return state ? state->fConnection.get() : nullptr;
}

// Starts a message with its name under "request"; the functions below add their values beside it.
vemo::dict request(const char* name) {
  vemo::dict message;
  message.set_value(K::kIMSRequest, vemo::makeString(name));
  return message;
}

// Converted with its nested values' types.
vemo::object plist(TsDictionaryRef dictionary) { return hvu::ts_to_vemo(dictionary); }

// Widened from unsigned char, so identifiers stay within 0 to 255: 200 is sent as 200, not as a
// negative number.
vemo::object callId(unsigned char id) { return vemo::makeInt64(static_cast<int64_t>(id)); }

vemo::object textValue(const std::string& text) { return vemo::makeString(text); }

void setOptions(const vemo::dict& message, TsDictionaryRef options) {
  // Null and empty options are treated alike: the kCallOptions key is left out instead of carrying
  // an empty dictionary. The entry lands in the caller's message even though the reference is
  // const, as the dict is a handle.
  if (options && TsDictionaryGetCount(options) > 0) message.set_value(K::kIMSCallOptions, plist(options));
}

// For requests that carry nothing but their name, where building the message before the connection
// check costs little. The send runs on the calling thread, without a hop to fQueue.
bool sendRequest(AgentClientRef client, const vemo::dict& message) {
  std::shared_ptr<spv::ClientState> state = spv::copyClientState(client);
  spv::VemoConnectionClient* connection = connectionOf(state);
  return connection && connection->sendVemoMessage(message);
}

// Builds the message only for a client that has a connection client.
template <typename Build>
bool sendBuilt(AgentClientRef client, Build build) {
  // Held to the end of the function so that the connection outlives the send, even if the handle
  // is released elsewhere meanwhile.
  std::shared_ptr<spv::ClientState> state = spv::copyClientState(client);
  spv::VemoConnectionClient* connection = connectionOf(state);
  if (!connection) return false;
  // The builder runs at most once and before this function returns, which is why the callers'
  // lambdas may capture their arguments by reference.
  return connection->sendVemoMessage(build());
}

// One name and one value. The value is converted by the caller, so that work is done even when
// there turns out to be no connection.
bool sendWithValue(AgentClientRef client, const char* name, const char* key, vemo::object value) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(name);
    // Moving out of the captured value is right only because sendBuilt calls the builder a single
    // time.
    message.set_value(key, std::move(value));
    return message;
  });
}

// Does the same as sendBuilt, written out so that the missing connection and the steps of the send
// each leave a line in the log.
bool sendAuthChallengeResponse(AgentClientRef client, const ims::AuthChallengeResponse& response) {
  std::shared_ptr<spv::ClientState> state = spv::copyClientState(client);
  spv::VemoConnectionClient* connection = connectionOf(state);
  if (!connection) {
    spv::logNotice("IMSSendAuthChallengeResponse: client or client->fConnection is NULL\n");
    return false;
  }
  spv::logNotice("IMSSendAuthChallengeResponse\n");
  vemo::dict message = request(K::kIMSRegAuthChallengeResponse);
  // The object returned by Serialize lives until the end of this statement, so the borrowed
  // pointer stays valid throughout the conversion.
  message.set_value(K::kIMSRegAuthInfo, plist(response.Serialize().get()));
  spv::logNotice("IMSSendAuthChallengeResponse: dict present\n");
  return connection->sendVemoMessage(message);
}

// The initializer is run for its side effect: during static initialization it hands the function
// above to the hook from ImsAuthResponse.h, through which authentication responses then reach this
// connection. The value itself is just true.
const bool kBound = [] {
  bindImsAuthResponseSender(&sendAuthChallengeResponse);
  return true;
}();

}  // namespace

namespace ims {

// Two strings differ from their constants' names: reason 3 gives "kCallEndReasonContinuing"
// through the SRVCC constant, and reason 4 gives "kCallEndReasonDeferToSecondaryDevice".
const char* callEndReasonString(CallEndReason reason) {
  switch (reason) {
    case kCallEndReasonUserTriggered: return K::kIMSCallEndReasonUserTriggered;
    case kCallEndReasonDoNotDisturb: return K::kIMSCallEndReasonDoNotDisturb;
    case kCallEndReasonCallWaitingDisabled: return K::kIMSCallEndReasonCallWaitingDisabled;
    case kCallEndReasonContinuing: return K::kIMSCallEndReasonSRVCC;
    case kCallEndReasonDeferToSecondary: return K::kIMSCallEndReasonDeferToSecondary;
    case kCallEndReasonBlocked: return K::kIMSCallEndReasonBlocked;
  }
  // Reached by numbers outside the enum, such as 9 cast to CallEndReason. The switch has no
  // default, so a compiler can warn when a new enumerator lacks a case.
  return K::kIMSCallEndReasonUserTriggered;
}

}  // namespace ims

bool IMSClientDumpState(AgentClientRef client, const std::string& reason, const std::string& path) {
  (void)kBound;
  // Reason and path are passed on as plain text; no file is opened on this side.
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSDumpState);
    message.set_value(K::kIMSDumpStateReasonKey, textValue(reason));
    message.set_value(K::kIMSDumpStatePathKey, textValue(path));
    return message;
  });
}

bool IMSClientSetLoggingEnabled(AgentClientRef client, bool enable) {
  // The flag has a key of its own, kLoggingEnable, beside the request name, and is sent for false
  // as well as true.
  return sendWithValue(client, K::kIMSSetLoggingEnabled, K::kIMSLoggingEnable, vemo::makeBool(enable));
}

bool IMSClientSetKeswoldEnabled(AgentClientRef client, bool enable) {
  return sendWithValue(client, K::kIMSSetKeswoldEnabled, K::kIMSKeswoldEnable, vemo::makeBool(enable));
}

bool IMSClientResetState(AgentClientRef client) { return sendRequest(client, request(K::kIMSResetState)); }

bool IMSSendRegInfo(AgentClientRef client, TsDictionaryRef info) {
  // The same string serves as request name and as key: request = "kRegSendInfo" and kRegSendInfo =
  // the dictionary. The next functions that take registration or service details follow this
  // pattern.
  return sendWithValue(client, K::kIMSRegSendInfo, K::kIMSRegSendInfo, plist(info));
}

bool IMSSendUpdatedReg(AgentClientRef client, TsDictionaryRef info) {
  return sendWithValue(client, K::kIMSRegReRegister, K::kIMSRegReRegister, plist(info));
}

bool IMSSendLimitedAccessRegInfo(AgentClientRef client, TsDictionaryRef info) {
  return sendWithValue(client, K::kIMSRegLimitedAccess, K::kIMSRegLimitedAccess, plist(info));
}

bool IMSDeRegister(AgentClientRef client) { return sendRequest(client, request(K::kIMSRegDeRegister)); }

bool IMSUpdateAccessNetworkInfo(AgentClientRef client, TsDictionaryRef info) {
  // On the wire both name and key read "kRegUpdateNetworkInfo", without the word Access that the
  // constant has.
  return sendWithValue(client, K::kIMSRegUpdateAccessNetworkInfo, K::kIMSRegUpdateAccessNetworkInfo, plist(info));
}

bool IMSSendSuppServicesConfigInfo(AgentClientRef client, TsDictionaryRef info) {
  return sendWithValue(client, K::kIMSSuppServicesConfigInfo, K::kIMSSuppServicesConfigInfo, plist(info));
}

bool IMSStartCall(AgentClientRef client, const std::string& number, TsDictionaryRef options) {
  // Number "100" with null options gives request = "kCallStart" and kCallDialedNumber = "100",
  // nothing more. The number is not checked or reformatted.
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSCallStart);
    message.set_value(K::kIMSCallDialedNumber, textValue(number));
    setOptions(message, options);
    return message;
  });
}

bool IMSPullCall(AgentClientRef client, const std::string& externalCallId, TsDictionaryRef options) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSCallPull);
    // An external call is named by text under kExtCallId, unlike the numeric kCallIdentifier of
    // the functions below.
    message.set_value(K::kIMSExtCallId, textValue(externalCallId));
    setOptions(message, options);
    return message;
  });
}

bool IMSAnswerCall(AgentClientRef client, unsigned char id, TsDictionaryRef options) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSCallAnswer);
    message.set_value(K::kIMSCallIdentifier, callId(id));
    setOptions(message, options);
    return message;
  });
}

bool IMSEndCall(AgentClientRef client, unsigned char id, bool continuing, bool deferToSecondary) {
  // When both flags are set, continuing wins: (true, true) ends the call with
  // kCallEndReasonContinuing, and deferToSecondary is not looked at.
  ims::CallEndReason reason = continuing         ? ims::kCallEndReasonContinuing
                              : deferToSecondary ? ims::kCallEndReasonDeferToSecondary
                                                 : ims::kCallEndReasonUserTriggered;
  return IMSEndCallWithReason(client, id, reason);
}

bool IMSEndCallWithReason(AgentClientRef client, unsigned char id, ims::CallEndReason reason) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSCallEnd);
    message.set_value(K::kIMSCallIdentifier, callId(id));
    message.set_value(K::kIMSCallEndReason, textValue(ims::callEndReasonString(reason)));
    // Two reasons are stated twice, once as the kCallEndReason text and once as a flag whose key
    // is that same text. Reason 4 thus adds kCallEndReasonDeferToSecondaryDevice = true, while
    // reason 1 sends the text alone.
    if (reason == ims::kCallEndReasonDeferToSecondary) {
      message.set_value(K::kIMSCallEndReasonDeferToSecondary, vemo::makeBool(true));
    } else if (reason == ims::kCallEndReasonContinuing) {
      message.set_value(K::kIMSCallEndReasonSRVCC, vemo::makeBool(true));
    }
    return message;
  });
}

bool IMSActivateCall(AgentClientRef client, unsigned char id, bool exclusive) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSCallActivate);
    message.set_value(K::kIMSCallIdentifier, callId(id));
    // Sent for false too, so the receiver finds an explicit value and need not assume a default.
    message.set_value(K::kIMSCallActivateExclusiveFlag, vemo::makeBool(exclusive));
    return message;
  });
}

bool IMSDeactivateCall(AgentClientRef client, unsigned char id) {
  return sendWithValue(client, K::kIMSCallDeactivate, K::kIMSCallIdentifier, callId(id));
}

// An empty or one-element list still sends the request, as the list is not examined.
bool IMSMergeCalls(AgentClientRef client, const std::vector<unsigned char>&) {
  // The IMS daemon merges the calls it holds; the list is not part of the message.
  return sendRequest(client, request(K::kIMSCallMerge));
}

bool IMSEndConferenceCall(AgentClientRef client, unsigned char id) {
  // Uses the identifier key of a single call; just the request name tells the two ways of ending
  // apart.
  return sendWithValue(client, K::kIMSConferenceCallEnd, K::kIMSCallIdentifier, callId(id));
}

bool IMSStartTone(AgentClientRef client, unsigned char digit) {
  // The byte goes out as its number without conversion: the ASCII character '5' is sent as 53, the
  // value 5 as 5.
  return sendWithValue(client, K::kIMSCallStartTone, K::kIMSCallDtmfDigit, vemo::makeInt64(digit));
}

// Carries no digit, so a caller cannot choose which tone to stop.
bool IMSStopTone(AgentClientRef client) { return sendRequest(client, request(K::kIMSCallStopTone)); }

bool IMSSendBurstDtmf(AgentClientRef client, const std::vector<uint8_t>& digits) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSCallSendBurstDtmf);
    // The digits form one block of bytes in their given order, repeats included: {1, 1, 2} becomes
    // three bytes. The adopted reference is released when the builder returns, after the
    // conversion has used it.
    auto data = hvu::ts::TsSharedRef<TsDataRef>::adopt(TsDataCreate(digits.data(), digits.size()));
    if (data) message.set_value(K::kIMSCallDtmfDigitVector, hvu::ts_to_vemo(data.get()));
    return message;
  });
}

bool IMSSetRelayMode(AgentClientRef client, unsigned char id, TsDictionaryRef options) {
  return sendBuilt(client, [&] {
    vemo::dict message = request(K::kIMSSetRelayMode);
    message.set_value(K::kIMSCallIdentifier, callId(id));
    // Without options the message holds just the name and the call identifier.
    setOptions(message, options);
    return message;
  });
}

bool IMSClientQualityOfServiceEstablished(AgentClientRef client, TsDictionaryRef info) {
  // Here name and key differ, kQOSEstablished and kQOSInfo; the media stack, TTY and device event
  // requests also keep a separate key for their dictionary.
  return sendWithValue(client, K::kIMSQOSEstablished, K::kIMSQOSInfo, plist(info));
}

bool IMSSetPreferredMediaStack(AgentClientRef client, TsDictionaryRef info) {
  return sendWithValue(client, K::kIMSSetPreferredMediaStack, K::kIMSSetPreferredMediaStackInfo, plist(info));
}

bool IMSSetTTYMode(AgentClientRef client, TsDictionaryRef info) {
  return sendWithValue(client, K::kIMSSetTTYMode, K::kIMSTTYModeInfo, plist(info));
}

bool IMSClientResetEmergencyState(AgentClientRef client) { return sendRequest(client, request(K::kIMSResetEmergencyState)); }

bool IMSClientSendUSSDData(AgentClientRef client, const std::string& text) {
  return sendBuilt(client, [&] {
    // The text sits one level down, under the same key twice: for "*100#" the message holds
    // kUSSDData = { kUSSDData = "*100#" }.
    vemo::dict inner;
    inner.set_value(K::kIMSUSSDData, textValue(text));
    vemo::dict message = request(K::kIMSSendUSSDData);
    message.set_value(K::kIMSUSSDData, inner);
    return message;
  });
}

// Names no session, since the message has nothing but the request name.
bool IMSClientCancelUSSDSession(AgentClientRef client) { return sendRequest(client, request(K::kIMSCancelUSSDSession)); }

bool IMSClientHandleDeviceEvents(AgentClientRef client, TsDictionaryRef events) {
  return sendWithValue(client, K::kIMSHandleDeviceEvents, K::kIMSDeviceEventInfo, plist(events));
}
