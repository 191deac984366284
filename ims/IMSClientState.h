#pragma once
// The state behind one AgentClient handle, shared by the library's sources only (the public
// face is ims/IMSClient.h). Every field is read and written on fQueue, or on the connection's
// event queue, which targets it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ims/IMSClient.h"
#include "ims/VemoConnection.h"

namespace spv {

class ClientState : public std::enable_shared_from_this<ClientState> {
 public:
  // At most this many events wait on the caller's queue at a time.
  static constexpr int32_t kMaxEventsInFlight = 11;

  ClientState(dispatch::QueueRef queue, dispatch::QueueRef callbackQueue);
  ~ClientState();

  // Events 0, 1 and 3 go to the create callback; sends "kRegistration".
  bool registerClientWithDaemon_sync(IMSClientCallback callback, void* context);
  bool subscribeOnClientQueue_sync(IMSClientEvent event, bool enable, IMSClientCallback callback, void* context);
  void handleEventMessage_sync(const ::vemo::dict& message);
  void handleDaemonInterruption_sync();
  void handleDaemonRestart_sync(bool reconnected);
  void deliverEvent_sync(IMSClientEvent event, hvu::ts::TsSharedRef<TsDictionaryRef> dictionary,
                         ::vemo::dict message);

  std::map<IMSClientEvent, std::pair<IMSClientCallback, void*>> fCallbacks;
  dispatch::QueueRef fQueue;
  dispatch::QueueRef fCallbackQueue;
  std::unique_ptr<VemoConnectionClient> fConnection;
  int32_t fEventsInFlight = 0;

 private:
  struct PendingEvent {
    IMSClientEvent event;
    hvu::ts::TsSharedRef<TsDictionaryRef> dictionary;
    ::vemo::dict message;  // kept, so the message layer's inbound bound holds the IMS daemon back
  };
  bool sendRegistration_sync();
  bool sendSubscription_sync(IMSClientEvent event, bool enable);
  void handToCaller_sync(PendingEvent pending);
  void eventDone_sync();

  bool fRegistered = false;                  // a registration reply came
  std::set<IMSClientEvent> fUnsentSubscriptions;  // to send again at the next restart notification
  std::deque<PendingEvent> fBacklog;         // events past the bound, in arrival order
};

// The state of a handle, or null (null handle, state gone).
std::shared_ptr<ClientState> copyClientState(AgentClientRef client);
// The subscription message of one event.
::vemo::dict makeSubscriptionMessage(IMSClientEvent event, bool enable);

}  // namespace spv
