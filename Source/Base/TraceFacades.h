#pragma once
// What the trace subsystem's state dumps reach above the logging library: the IMS daemon client
// (the telephony log trace asks it to dump its state at a snapshot) and the alternate call
// list's dump (part of the trace module's state dump). The IMS library and the call library
// bind their objects at static initialisation; without them the stand-ins below answer.
#include <cstdint>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"

// The IMS daemon's event numbers (the client library, ims/IMSClient.h).
enum IMSClientEvent : int32_t {
  EventDaemonCrashed = 0,
  EventDaemonReady = 1,
  EventError = 2,
  EventClientRegistered = 3,
  EventAuthenticate = 4,
  EventCallStatusChanged = 5,
  EventCallControlError = 6,
  EventCallBurstDtmfSendComplete = 7,
  EventSMSSendSuccess = 8,
  EventSMSSendFailure = 9,
  EventSMSMessageReceived = 10,
  EventRegistrationActive = 11,
  EventRegistrationTerminated = 12,
  EventRegistrationError = 13,
  EventXResponse = 14,
  EventDumpMessage = 15,
  EventEmergencyStateExited = 16,
  EventIncomingUSSDData = 17,
  EventRegistrationModeNormal = 18,
  EventMediaStackSwitchComplete = 19,
  EventPDNResetRequested = 20,
  EventInputFrequencyLevelUpdated = 21,
  EventOutputFrequencyLevelUpdated = 22,
  EventExtCallStatusChanged = 23,
  EventVocoderInfo = 24,
};

// An IMS client library callback: the event, its dictionary (may be null; valid for the call
// only) and the context given at registration. Runs on the caller's queue given to
// IMSClientCreate.
using ImsClientEventCallback = void (*)(IMSClientEvent event, TsDictionaryRef dictionary, void* context);

// The current IMS client of the system determination manager, through the client library's
// functions; the stand-in below has no client.
class ImsClientFacade {
 public:
  virtual ~ImsClientFacade() = default;
  virtual bool hasIMSClient() = 0;
  // Asks the IMS daemon to write its state dump to `path`; no reply is awaited.
  virtual void dumpState(const std::string& reason, const std::string& path) = 0;
  // Subscribes the callback to one event of the current client; false without a client.
  virtual bool registerForNotification(int32_t, bool, ImsClientEventCallback, void*) { return false; }
  // Sends "kResetEmergencyState" to the IMS daemon; nothing without a client.
  virtual void resetEmergencyState() {}
};
// "EventDaemonCrashed" … "EventVocoderInfo" for 0-24, "EventUnknown" otherwise.
const char* IMSClientEventToString(int32_t event);
// True for the audio level updates (21, 22), which come too often to log each.
bool shouldSuppressLoggingOfEvent(int32_t event);
inline constexpr int32_t kEventEmergencyStateExited = EventEmergencyStateExited;
ImsClientFacade& imsClientFacade();
void bindImsClientFacade(ImsClientFacade* facade);  // not owned; null restores the stand-in

// Stand-in: nothing is logged.
using AlternateCallListDump = void (*)();
void bindAlternateCallListDump(AlternateCallListDump dump);
void dumpAlternateCallList();
