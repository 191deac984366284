#pragma once
// What the trace subsystem's state dumps reach above the logging library: the IMS daemon client
// (the telephony log trace asks it to dump its state at a snapshot) and the alternate call
// list's dump (part of the trace module's state dump). The IMS library and the call library
// bind their objects at static initialisation; without them the stand-ins below answer.
#include <cstdint>
#include <string>

// An IMS client library callback: the event number, its dictionary (may be null) and the
// context given at registration. Runs on the client library's queue.
using ImsClientEventCallback = void (*)(int32_t event, const void* dictionary, void* context);

// Stand-in: no IMS client.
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
inline constexpr int32_t kEventEmergencyStateExited = 16;
ImsClientFacade& imsClientFacade();
void bindImsClientFacade(ImsClientFacade* facade);  // not owned; null restores the stand-in

// Stand-in: nothing is logged.
using AlternateCallListDump = void (*)();
void bindAlternateCallListDump(AlternateCallListDump dump);
void dumpAlternateCallList();
