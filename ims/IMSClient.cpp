/*
 * Wraps one connection to the IMS daemon in a runtime object and carries its events to the
 * caller's callbacks. The object's payload shares ownership of a ClientState, whose callback
 * table, unsent subscriptions and event count are worked on its serial fQueue; the _sync methods
 * assert that they run there. A message goes from the connection's handler through
 * handleEventMessage_sync and deliverEvent_sync to handToCaller_sync, which runs the callback on
 * fCallbackQueue and hops back to fQueue for eventDone_sync to free the slot. Interruption and
 * restart handlers repair the subscriptions along the same queue.
 */
#include "ims/IMSClient.h"

#include <cstdio>
#include <new>

#include "Platform/Tessaline/TsRuntime.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "ims/IMSClientState.h"

namespace spv {

namespace {

// The payload of a "TelephonyClient" object.
struct Payload {
  // Shared, so that a call which copied the pointer through copyClientState keeps the state until
  // it returns.
  std::shared_ptr<ClientState> state;
};

std::string describeClient(TsTypeRef object) {
  char buf[128];
  // With pointers printed as 0x and 16 hex digits the text takes 57 characters; snprintf would cut
  // anything beyond the buffer.
  std::snprintf(buf, sizeof buf, "<TelephonyClient %p [%p]>", object,
                static_cast<const void*>(TsRuntimeGetAllocator(object)));
  return buf;
}

void TelephonyClientFinalize(TsTypeRef object);

// The runtime is handed the address of this table, so it has static storage and not that of a
// local.
const TsRuntimeClass kTelephonyClientClass{"TelephonyClient", &TelephonyClientFinalize, &describeClient};

TsTypeID telephonyClientTypeID() {
  // A function-local static registers the class once, on first use, even when two threads create
  // their first clients together.
  static const TsTypeID id = TsRuntimeRegisterClass(&kTelephonyClientClass);
  return id;
}

Payload* payloadOf(AgentClientRef client) {
  // The type check comes before the cast: a null handle or an object of another class gives null
  // instead of a misread payload.
  if (!client || TsGetTypeID(client) != telephonyClientTypeID()) return nullptr;
  return static_cast<Payload*>(TsRuntimeGetPayload(client));
}

// The state goes on its own queue, where nothing of the client can run meanwhile; blocks still
// queued elsewhere hold weak references and do nothing.
void TelephonyClientFinalize(TsTypeRef object) {
  auto* payload = static_cast<Payload*>(TsRuntimeGetPayload(object));
  if (!payload) return;
  if (payload->state) {
    // A copy of the queue reference, because resetting the state may destroy the state's own one
    // while sync is still using the queue.
    dispatch::QueueRef queue = payload->state->fQueue;
    // A sync onto the serial queue from that same queue would wait for itself forever, so this
    // case stops with a message instead.
    if (queue->isCurrent()) {
      dispatch::fatal("TelephonyClientFinalize: last release of an IMS client on its own queue " + queue->label());
    }
    queue->sync([payload] { payload->state.reset(); });
  }
  // The payload was built with placement new in IMSClientCreate, so its destructor is called by
  // hand; the memory itself belongs to the runtime object.
  payload->~Payload();
}

std::string queueName(const char* format, const void* owner) {
  char buf[128];
  // The format must hold exactly one %p, the conversion that matches the pointer passed here.
  std::snprintf(buf, sizeof buf, format, owner);
  return buf;
}

::vemo::dict requestMessage(const char* name) {
  ::vemo::dict message;
  message.set_value(spv::vemo::kIMSRequest, ::vemo::makeString(name));
  return message;
}

}  // namespace

std::shared_ptr<ClientState> copyClientState(AgentClientRef client) {
  Payload* payload = payloadOf(client);
  return payload ? payload->state : nullptr;
}

::vemo::dict makeSubscriptionMessage(IMSClientEvent event, bool enable) {
  ::vemo::dict message = requestMessage(spv::vemo::kIMSSubscribeForNotification);
  // Enabling event 21 gives request = "kSubscribeForNotification", kEventEnableKey = true and
  // kEventKey = 21; unsubscribing differs just in the flag.
  message.set_value(spv::vemo::kIMSEventEnableKey, ::vemo::makeBool(enable));
  message.set_value(spv::vemo::kIMSEventKey, ::vemo::makeInt64(event));
  return message;
}

// The connection is not made here: its handlers need a weak pointer to this object, and none can
// be had until a shared_ptr owns it.
ClientState::ClientState(dispatch::QueueRef queue, dispatch::QueueRef callbackQueue)
    : fQueue(std::move(queue)), fCallbackQueue(std::move(callbackQueue)) {}

// Drops the connection while the other members still exist, whatever order they are declared in.
ClientState::~ClientState() { fConnection.reset(); }

bool ClientState::registerClientWithDaemon_sync(IMSClientCallback callback, void* context) {
  fQueue->assertCurrent();
  // The callback is in place before the request goes out, since the reply is delivered through
  // this same table. While these entries stand, subscribeOnClientQueue_sync refuses to enable the
  // three events again.
  for (IMSClientEvent event : {EventClientRegistered, EventDaemonCrashed, EventDaemonReady}) {
    fCallbacks[event] = {callback, context};
  }
  return sendRegistration_sync();
}

bool ClientState::sendRegistration_sync() {
  fQueue->assertCurrent();
  // Weak, so that a reply still awaited does not keep a released client alive.
  std::weak_ptr<ClientState> weak = weak_from_this();
  return fConnection->sendVemoMessageWithReply(requestMessage(spv::vemo::kIMSRegistration), [weak](const ::vemo::dict& reply) {
    // Without a reply fRegistered stays false, which is what makes handleDaemonRestart_sync
    // register again.
    if (!reply) {
      logNotice("Received no reply to client registration request. Daemon may not be running\n");
      return;
    }
    std::shared_ptr<ClientState> state = weak.lock();
    if (!state) return;
    logNotice("Received a reply to client registration request. Sending event %s\n",
              IMSClientEventToString(EventClientRegistered));
    state->fRegistered = true;
    state->deliverEvent_sync(EventClientRegistered, nullptr, ::vemo::dict::nullDict());
  });
}

bool ClientState::sendSubscription_sync(IMSClientEvent event, bool enable) {
  fQueue->assertCurrent();
  const bool sent = fConnection->sendVemoMessage(makeSubscriptionMessage(event, enable));
  // Just a failed subscribe is remembered for the next restart. A sent one, or any unsubscribe,
  // clears the event, so a stale entry cannot bring back a subscription the caller has ended.
  if (enable && !sent) {
    fUnsentSubscriptions.insert(event);
  } else {
    fUnsentSubscriptions.erase(event);
  }
  return sent;
}

bool ClientState::subscribeOnClientQueue_sync(IMSClientEvent event, bool enable, IMSClientCallback callback,
                                              void* context) {
  fQueue->assertCurrent();
  if (enable) {
    // To replace a callback the caller must first unsubscribe. False here also follows a send that
    // failed earlier: the first call left its callback in the table and the event in
    // fUnsentSubscriptions, so repeating it is refused while the retry is still pending.
    if (fCallbacks.count(event) || !callback) return false;
    fCallbacks[event] = {callback, context};
    return sendSubscription_sync(event, true);
  }
  fCallbacks.erase(event);
  return sendSubscription_sync(event, false);
}

void ClientState::handleEventMessage_sync(const ::vemo::dict& message) {
  fQueue->assertCurrent();
  const ::vemo::object key = message.get_value(spv::vemo::kIMSEventKey);
  uint64_t raw = 0;
  if (key.isInt64()) {
    raw = static_cast<uint64_t>(key.int64Value());
  } else if (key.isUInt64()) {
    raw = key.uint64Value();
  } else {
    // A trusted peer's message, delivered as the protocol says; named so a fault shows.
    logNotice("event message without kEventKey, delivered as event 0; got: %s\n", message.description().c_str());
  }
  // Keeps the low 32 bits and reads them as signed, so both integer encodings agree: an int64 of
  // -1 gives -1, and an unsigned 4294967295 gives -1 too.
  const auto event = static_cast<IMSClientEvent>(static_cast<int32_t>(static_cast<uint32_t>(raw)));
  hvu::ts::TsSharedRef<TsDictionaryRef> dictionary;
  const ::vemo::object data = message.get_value(spv::vemo::kIMSEventDictKey);
  if (data.isDictionary()) dictionary = hvu::ts::adoptCast<TsDictionaryRef>(::vemo::bridge(data));
  if (!shouldSuppressLoggingOfEvent(event)) logNotice("Sending Event notification for %s\n", IMSClientEventToString(event));
  deliverEvent_sync(event, std::move(dictionary), message);
}

void ClientState::handleDaemonInterruption_sync() {
  fQueue->assertCurrent();
  // The restarted IMS daemon knows nothing of us: the same events again. 0 to 3 need none.
  std::vector<IMSClientEvent> events;
  for (const auto& [event, entry] : fCallbacks) {
    // With callbacks for 0, 1, 3 and 21, just 21 is subscribed again. A send that fails here lands
    // in fUnsentSubscriptions for the restart handler.
    if (event > EventClientRegistered) events.push_back(event);
  }
  for (IMSClientEvent event : events) sendSubscription_sync(event, true);
  deliverEvent_sync(EventDaemonCrashed, nullptr, ::vemo::dict::nullDict());
}

void ClientState::handleDaemonRestart_sync(bool reconnected) {
  fQueue->assertCurrent();
  // The IMS daemon often starts after us: a registration it never answered is made now.
  if (reconnected && !fRegistered) sendRegistration_sync();
  std::set<IMSClientEvent> unsent;
  // Swapped out first because sendSubscription_sync inserts into and erases from that set, which
  // would disturb a loop over it. Events that fail again end up back in the member.
  unsent.swap(fUnsentSubscriptions);
  for (IMSClientEvent event : unsent) {
    if (fCallbacks.count(event)) sendSubscription_sync(event, true);
  }
}

void ClientState::deliverEvent_sync(IMSClientEvent event, hvu::ts::TsSharedRef<TsDictionaryRef> dictionary,
                                    ::vemo::dict message) {
  fQueue->assertCurrent();
  // Audio level updates: the next one supersedes a lost one.
  if (shouldSuppressLoggingOfEvent(event) && fEventsInFlight >= kMaxEventsInFlight) return;
  PendingEvent pending{event, std::move(dictionary), std::move(message)};
  // A non-empty backlog makes a new event wait as well, otherwise it would overtake older ones.
  // With the limit of 11, the twelfth unfinished event is the first to wait, and the notice is
  // logged for that one alone.
  if (!fBacklog.empty() || fEventsInFlight >= kMaxEventsInFlight) {
    if (fBacklog.empty()) {
      logNotice("%d events wait for the caller; event %s and those after it wait in order\n", fEventsInFlight,
                IMSClientEventToString(event));
    }
    fBacklog.push_back(std::move(pending));
    return;
  }
  handToCaller_sync(std::move(pending));
}

void ClientState::handToCaller_sync(PendingEvent pending) {
  fQueue->assertCurrent();
  ++fEventsInFlight;
  // Only read: an entry made here would refuse a later subscription to this event.
  std::pair<IMSClientCallback, void*> entry{nullptr, nullptr};
  auto it = fCallbacks.find(pending.event);
  // Callback and context are read now, on fQueue; a block already waiting on the caller's queue
  // uses this pair even if the table changes meanwhile. An event without an entry still takes its
  // slot and makes the round trip.
  if (it != fCallbacks.end()) entry = it->second;
  std::weak_ptr<ClientState> weak = weak_from_this();
  fCallbackQueue->async([weak, queue = fQueue, entry, pending = std::move(pending)]() mutable {
    if (weak.expired()) return;
    if (entry.first) entry.first(pending.event, pending.dictionary.get(), entry.second);
    // Lets go of the dictionary and message on the caller's queue before the slot is reported
    // free, so finished events hold no data.
    pending = PendingEvent{};
    // The count belongs to fQueue, so the decrement goes back there. The queue was captured by
    // itself since the state may be gone by now.
    queue->async([weak] {
      if (std::shared_ptr<ClientState> state = weak.lock()) state->eventDone_sync();
    });
  });
}

void ClientState::eventDone_sync() {
  fQueue->assertCurrent();
  --fEventsInFlight;
  // With 11 in flight and two waiting, one finished event lowers the count to 10, one waiting
  // event raises it to 11, and the loop stops with one left.
  while (fEventsInFlight < kMaxEventsInFlight && !fBacklog.empty()) {
    PendingEvent next = std::move(fBacklog.front());
    fBacklog.pop_front();
    handToCaller_sync(std::move(next));
  }
}

}  // namespace spv

using spv::ClientState;

AgentClientRef IMSClientCreate(TsAllocatorRef allocator, dispatch::QueueRef queue, IMSClientCallback callback,
                               void* context) {
  if (!queue) return nullptr;  // the callbacks would have nowhere to run
  TsTypeRef object = TsRuntimeCreateInstance(allocator, spv::telephonyClientTypeID(), sizeof(spv::Payload));
  if (!object) return nullptr;
  // The instance comes with raw payload memory; the shared_ptr inside must be constructed before
  // it can be assigned.
  auto* payload = new (TsRuntimeGetPayload(object)) spv::Payload;
  dispatch::QueueRef clientQueue = dispatch::createSerialQueue(spv::queueName("com.vorlane.sipvale.%p", object));
  auto state = std::make_shared<ClientState>(clientQueue, std::move(queue));
  payload->state = state;
  // All on the client's queue, which the connection's event queue targets: nothing the connection
  // receives is handled before its handlers are in place and the registration is sent.
  const bool sent = clientQueue->syncResult([&] {
    state->fConnection = std::make_unique<spv::VemoConnectionClient>(spv::vemo::kIMSServiceName, clientQueue);
    // The state owns the connection and the connection holds these handlers, so a strong pointer
    // in them would form a cycle that is never freed.
    std::weak_ptr<ClientState> weak = state;
    state->fConnection->setDefaultMessageHandler([weak](const ::vemo::dict& message) {
      if (std::shared_ptr<ClientState> s = weak.lock()) s->handleEventMessage_sync(message);
    });
    state->fConnection->setInterruptionHandler([weak] {
      if (std::shared_ptr<ClientState> s = weak.lock()) s->handleDaemonInterruption_sync();
    });
    state->fConnection->setRestartHandler([weak](bool reconnected) {
      if (std::shared_ptr<ClientState> s = weak.lock()) s->handleDaemonRestart_sync(reconnected);
    });
    return state->registerClientWithDaemon_sync(callback, context);
  });
  // A failed send does not fail the creation: the caller gets a working handle, and the
  // registration is repeated once the restart handler reports a reconnect.
  if (!sent) spv::logNotice("Could not register with daemon immediately, will retry later\n");
  return static_cast<AgentClientRef>(const_cast<void*>(object));
}

bool IMSClientRegisterForNotification(AgentClientRef client, IMSClientEvent event, bool enable,
                                      IMSClientCallback callback, void* context) {
  std::shared_ptr<ClientState> state = spv::copyClientState(client);
  if (!state || !state->fConnection) return false;
  // syncResult below would deadlock from this queue. The caller's own queue is a different one, so
  // callbacks may subscribe.
  if (state->fQueue->isCurrent()) {
    dispatch::fatal("IMSClientRegisterForNotification called on the client's own queue " + state->fQueue->label());
  }
  return state->fQueue->syncResult(
      [&] { return state->subscribeOnClientQueue_sync(event, enable, callback, context); });
}
