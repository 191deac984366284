#pragma once
// The client library of the IMS daemon: a handle made with IMSClientCreate connects to the IMS
// daemon's service "com.vorlane.sipvale", registers with it ("kRegistration"), subscribes to its
// numbered events (IMSClientEvent, Source/Base/TraceFacades.h) and delivers them to the
// callbacks on the caller's queue; the request functions below order the IMS daemon.
//
//   AgentClientRef client = IMSClientCreate(kTsAllocatorDefault, myQueue, &onEvent, this);
//   IMSClientRegisterForNotification(client, EventCallStatusChanged, true, &onEvent, this);
//   IMSStartCall(client, "+15551234", options);
//   TsRelease(client);   // not on the client's own queues
//
// Events 0 (EventDaemonCrashed, made by the library after an interruption), 1 and 3
// (EventClientRegistered, once the registration is answered) reach the create callback without
// a subscription. After an interruption the library subscribes again to every event above 3;
// after the IMS daemon's restart notification it reconnects a lost connection, registers again
// when it never got an answer, and sends again the subscriptions that could not be sent. At most
// 11 events wait for the caller at a time; later ones wait in order inside the library (the audio
// level updates 21 and 22 are dropped instead). Every request answers true when its message was
// handed to the IMS daemon, false otherwise (null handle, lost connection); nothing is queued or
// retried. Lines go to the system log at notice level.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/Base/ImsAuthResponse.h"
#include "Source/Base/TraceFacades.h"
#include "ims/ImsAuthTypes.h"

// The wire names of the IMS daemon protocol.
namespace spv::vemo {
inline constexpr const char* kIMSServiceName = "com.vorlane.sipvale";
inline constexpr const char* kIMSRequest = "request";
inline constexpr const char* kIMSRegistration = "kRegistration";
inline constexpr const char* kIMSSubscribeForNotification = "kSubscribeForNotification";
inline constexpr const char* kIMSEventEnableKey = "kEventEnableKey";
inline constexpr const char* kIMSEventKey = "kEventKey";
inline constexpr const char* kIMSEventDictKey = "kEventDictKey";

inline constexpr const char* kIMSDumpState = "kDumpState";
inline constexpr const char* kIMSDumpStateReasonKey = "kDumpStateReasonKey";
inline constexpr const char* kIMSDumpStatePathKey = "kDumpStatePathKey";
inline constexpr const char* kIMSSetLoggingEnabled = "kSetLoggingEnabled";
inline constexpr const char* kIMSLoggingEnable = "kLoggingEnable";
inline constexpr const char* kIMSSetKeswoldEnabled = "kSetKeswoldEnabled";
inline constexpr const char* kIMSKeswoldEnable = "kKeswoldEnable";
inline constexpr const char* kIMSResetState = "kResetState";
inline constexpr const char* kIMSRegSendInfo = "kRegSendInfo";
inline constexpr const char* kIMSRegReRegister = "kRegReRegister";
inline constexpr const char* kIMSRegLimitedAccess = "kRegLimitedAccess";
inline constexpr const char* kIMSRegAuthChallengeResponse = "kRegAuthChallengeResponse";
inline constexpr const char* kIMSRegAuthInfo = "kRegAuthInfo";
inline constexpr const char* kIMSRegDeRegister = "kRegDeRegister";
inline constexpr const char* kIMSRegUpdateAccessNetworkInfo = "kRegUpdateNetworkInfo";
inline constexpr const char* kIMSSuppServicesConfigInfo = "kSuppServicesConfigInfo";
inline constexpr const char* kIMSCallStart = "kCallStart";
inline constexpr const char* kIMSCallDialedNumber = "kCallDialedNumber";
inline constexpr const char* kIMSCallOptions = "kCallOptions";
inline constexpr const char* kIMSCallPull = "kCallPull";
inline constexpr const char* kIMSExtCallId = "kExtCallId";
inline constexpr const char* kIMSCallAnswer = "kCallAnswer";
inline constexpr const char* kIMSCallIdentifier = "kCallIdentifier";
inline constexpr const char* kIMSCallEnd = "kCallEnd";
inline constexpr const char* kIMSCallEndReason = "kCallEndReason";
inline constexpr const char* kIMSCallEndReasonUserTriggered = "kCallEndReasonUserTriggered";
inline constexpr const char* kIMSCallEndReasonDoNotDisturb = "kCallEndReasonDoNotDisturb";
inline constexpr const char* kIMSCallEndReasonCallWaitingDisabled = "kCallEndReasonCallWaitingDisabled";
inline constexpr const char* kIMSCallEndReasonSRVCC = "kCallEndReasonContinuing";
inline constexpr const char* kIMSCallEndReasonDeferToSecondary = "kCallEndReasonDeferToSecondaryDevice";
inline constexpr const char* kIMSCallEndReasonBlocked = "kCallEndReasonBlocked";
inline constexpr const char* kIMSCallActivate = "kCallActivate";
inline constexpr const char* kIMSCallActivateExclusiveFlag = "kCallActivateExclusiveFlag";
inline constexpr const char* kIMSCallDeactivate = "kCallDeactivate";
inline constexpr const char* kIMSCallMerge = "kCallMerge";
inline constexpr const char* kIMSConferenceCallEnd = "kConferenceCallEnd";
inline constexpr const char* kIMSCallStartTone = "kCallStartTone";
inline constexpr const char* kIMSCallDtmfDigit = "kCallDtmfDigit";
inline constexpr const char* kIMSCallStopTone = "kCallStopTone";
inline constexpr const char* kIMSCallSendBurstDtmf = "kCallSendBurstDtmf";
inline constexpr const char* kIMSCallDtmfDigitVector = "kCallDtmfDigitVector";
inline constexpr const char* kIMSSetRelayMode = "kSetRelayMode";
inline constexpr const char* kIMSQOSEstablished = "kQOSEstablished";
inline constexpr const char* kIMSQOSInfo = "kQOSInfo";
inline constexpr const char* kIMSSetPreferredMediaStack = "kSetPreferredMediaStack";
inline constexpr const char* kIMSSetPreferredMediaStackInfo = "kSetPreferredMediaStackInfo";
inline constexpr const char* kIMSSetTTYMode = "kSetTTYMode";
inline constexpr const char* kIMSTTYModeInfo = "kTTYModeInfo";
inline constexpr const char* kIMSResetEmergencyState = "kResetEmergencyState";
inline constexpr const char* kIMSSendUSSDData = "kSendUSSDData";
inline constexpr const char* kIMSUSSDData = "kUSSDData";
inline constexpr const char* kIMSCancelUSSDSession = "kCancelUSSDSession";
inline constexpr const char* kIMSHandleDeviceEvents = "kHandleDeviceEvents";
inline constexpr const char* kIMSDeviceEventInfo = "kDeviceEventInfo";
}  // namespace spv::vemo

namespace ims {
// Why a call ends (IMSEndCallWithReason); any other value is sent as kUserTriggered.
enum CallEndReason : int32_t {
  kCallEndReasonUserTriggered = 0,
  kCallEndReasonDoNotDisturb = 1,
  kCallEndReasonCallWaitingDisabled = 2,
  kCallEndReasonContinuing = 3,         // the call goes on in another domain
  kCallEndReasonDeferToSecondary = 4,   // handed to the secondary device
  kCallEndReasonBlocked = 5,
};
// The "kCallEndReason" string of a reason.
const char* callEndReasonString(CallEndReason reason);
}  // namespace ims

using IMSClientCallback = ImsClientEventCallback;

// A new client of the IMS daemon whose callbacks run on `queue`; `callback` gets events 0, 1 and
// 3. Null only when `allocator` gives no memory (or `queue` is null). Released with TsRelease,
// never on the client's own queues.
AgentClientRef IMSClientCreate(TsAllocatorRef allocator, dispatch::QueueRef queue, IMSClientCallback callback,
                               void* context);
// Subscribes (`enable`) or unsubscribes one event. Subscribing answers false for an event that
// already has a callback (0, 1 and 3 always do), for a null callback, and when the message could
// not be sent (it is sent again after the next restart notification). Not from the callbacks'
// own client queues; from a callback on the caller's queue is fine.
bool IMSClientRegisterForNotification(AgentClientRef client, IMSClientEvent event, bool enable,
                                      IMSClientCallback callback, void* context);

// The requests, one message each.
bool IMSClientDumpState(AgentClientRef client, const std::string& reason, const std::string& path);
bool IMSClientSetLoggingEnabled(AgentClientRef client, bool enable);
bool IMSClientSetKeswoldEnabled(AgentClientRef client, bool enable);
bool IMSClientResetState(AgentClientRef client);
bool IMSSendRegInfo(AgentClientRef client, TsDictionaryRef info);
bool IMSSendUpdatedReg(AgentClientRef client, TsDictionaryRef info);
bool IMSSendLimitedAccessRegInfo(AgentClientRef client, TsDictionaryRef info);
// IMSSendAuthChallengeResponse: Source/Base/ImsAuthResponse.h, bound by this library.
bool IMSDeRegister(AgentClientRef client);
bool IMSUpdateAccessNetworkInfo(AgentClientRef client, TsDictionaryRef info);
bool IMSSendSuppServicesConfigInfo(AgentClientRef client, TsDictionaryRef info);
bool IMSStartCall(AgentClientRef client, const std::string& number, TsDictionaryRef options);
bool IMSPullCall(AgentClientRef client, const std::string& externalCallId, TsDictionaryRef options);
bool IMSAnswerCall(AgentClientRef client, unsigned char callId, TsDictionaryRef options);
bool IMSEndCall(AgentClientRef client, unsigned char callId, bool continuing, bool deferToSecondary);
bool IMSEndCallWithReason(AgentClientRef client, unsigned char callId, ims::CallEndReason reason);
bool IMSActivateCall(AgentClientRef client, unsigned char callId, bool exclusive);
bool IMSDeactivateCall(AgentClientRef client, unsigned char callId);
bool IMSMergeCalls(AgentClientRef client, const std::vector<unsigned char>& callIds);
bool IMSEndConferenceCall(AgentClientRef client, unsigned char callId);
bool IMSStartTone(AgentClientRef client, unsigned char digit);
bool IMSStopTone(AgentClientRef client);
bool IMSSendBurstDtmf(AgentClientRef client, const std::vector<uint8_t>& digits);
bool IMSSetRelayMode(AgentClientRef client, unsigned char callId, TsDictionaryRef options);
bool IMSClientQualityOfServiceEstablished(AgentClientRef client, TsDictionaryRef info);
bool IMSSetPreferredMediaStack(AgentClientRef client, TsDictionaryRef info);
bool IMSSetTTYMode(AgentClientRef client, TsDictionaryRef info);
bool IMSClientResetEmergencyState(AgentClientRef client);
bool IMSClientSendUSSDData(AgentClientRef client, const std::string& text);
bool IMSClientCancelUSSDSession(AgentClientRef client);
bool IMSClientHandleDeviceEvents(AgentClientRef client, TsDictionaryRef events);
