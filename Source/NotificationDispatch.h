#pragma once
// The notification-dispatch thread: it delivers the server notifications queued from any thread
// to the clients as legacy events, turns the daemon's ZIV events ("notifyClientsOfZIVEvent")
// into legacy events or data-service actions, and observes "SignificantTimeChangeNotification"
// and "com.vorlane.language.changed". Also the glue functions other subsystems call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Source/Common/ZIVEventSender.h"

class WdVemoAssertionBase;

// Called by system init (its last step): registers the client assertion types and starts the
// thread; false when a required assertion is missing or the thread cannot be made.
bool startNotificationDispatch();
// Called by the "StopTelephony" shutdown function; returns once the thread has ended.
void stopNotificationDispatch();

// From any thread. At most 16 arguments are copied (more are cut); texts are cut to 255, 255 and
// 1023 bytes. Records queued before the thread runs are delivered once it does.
void queueServerNotification(uint32_t event, uint32_t argCount, const int32_t* args, const uint8_t* uuid,
                             const char* text1, const char* text2, const char* text3);

// Delivers events into the run loop of the thread that made it. sendEvent from any thread;
// shutdown (on the owning thread) drops what waits and makes later events no-ops, so a sender
// shared by a slot may outlive its thread and be released on any thread.
class TsRunLoopEventSender final : public ZIVEventSender {
 public:
  using Handler = std::function<void(int32_t code, const std::vector<int32_t>& arguments)>;
  explicit TsRunLoopEventSender(Handler handler);
  ~TsRunLoopEventSender() override;
  void sendEvent(int32_t code, int32_t count, const int32_t* arguments) override;
  void shutdown();

 private:
  void drain();
  struct Event {
    int32_t code;
    std::vector<int32_t> arguments;
  };
  std::mutex fLock;
  Handler fHandler;
  ts::RunLoopSourceRef fSource;
  std::vector<Event> fPending;
};

// The ZIV event table (on the dispatch thread; callable directly by tests).
void translateZivEventForClients(int32_t code, const std::vector<int32_t>& arguments);
void handleSignificantTimeChange();

// --- glue ------------------------------------------------------------------------------------
void registerCallServiceConnection(const vemo::object& object, const uint8_t* key, size_t length);
void unregisterCallService(const uint8_t* key, size_t length);
size_t callServiceConnectionCount();  // entries in the table
// The data service's throttle re-initialisation (context -1: all); nothing without one.
void reInitThrottleTimer(const std::string& cause, int32_t contextIndex, bool resetCounter);
std::vector<std::string> copyPdpAssertionHolders(uint32_t contextIndex);
void forceFastDormancyAfterDelay();
void applyAirplaneModeToPlatform(bool state);
// {"kHvTEMSsupport": true} or null; owned by the caller.
TsDictionaryRef copyTemsSupportDictionary();

namespace notificationdispatch::testing {
// Replaces the registration with the request server (null restores it).
void setAssertionRegistrar(void (*registrar)(const std::shared_ptr<WdVemoAssertionBase>& assertion));
}  // namespace notificationdispatch::testing
