/*
 * Moves the public calls onto the client's queue, where the server connection is set, used and
 * dropped, so that it needs no lock. Starting creates the connection and registers; the handler is
 * then told and can send its lists again. Incoming messages pass a check of the sender's user and
 * a filter on the message id before their entries reach the handler. An interruption leads to a
 * new registration on the same connection, while other errors clear it, after which sends are
 * logged and dropped.
 */
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatClient.h"

#include <unistd.h>

#include <utility>

#include "Platform/Vemo/VemoPeerBudget.h"
#include "Source/Base/ModuleLoggers.h"

namespace {
constexpr hvu::LogLevel kLevel = 40;
constexpr hvu::LogLevel kUntrustedLevel = 80;
}

#define IRAT_CLIENT_LOG(method, ...) HVU_LOG(makeLogger(fLoggerName + ":" method), kLevel, __VA_ARGS__)

DataiRatClient::DataiRatClient(DataiRatClientHandler& handler)
    : hvu::VemoClient(kIRatClientName), fLoggerName(std::string("DATA:") + "iRatClient"), fHandler(&handler) {}

DataiRatClient::~DataiRatClient() = default;

template <typename F>
void DataiRatClient::post(F&& work) {
  // Queued work holds only a weak reference, so it does not keep the client alive and is skipped
  // once the client is gone. The client must be owned by a shared_ptr, or the lock below finds
  // nothing and the work is lost.
  std::weak_ptr<hvu::VemoClient> weak = weak_from_this();
  getQueue()->async([weak, work = std::forward<F>(work)]() mutable {
    if (std::shared_ptr<hvu::VemoClient> self = weak.lock()) work(static_cast<DataiRatClient&>(*self));
  });
}

void DataiRatClient::start() {
  post([](DataiRatClient& c) { c.start_sync(); });
}

void DataiRatClient::shutdown() {
  // The raw pointer is enough here because the call waits for the block to end.
  getQueue()->sync([this] { shutdown_sync(); });
}

void DataiRatClient::sendSubscriptionMsg(IRatMessageListRef list) {
  post([list = std::move(list)](DataiRatClient& c) { c.sendAppTypeListMsg_sync(kIRatMsgSubscription, list); });
}

void DataiRatClient::sendStatusMsg(IRatMessageListRef list) {
  post([list = std::move(list)](DataiRatClient& c) { c.sendAppTypeListMsg_sync(kIRatMsgStatus, list); });
}

void DataiRatClient::start_sync() {
  getQueue()->assertCurrent();
  IRAT_CLIENT_LOG("start_sync", "Starting iRat Client");
  vemo::connection server = vemo::connection::createClient(kIRatManagerService, getQueue());
  // Stored even when the creation failed: an empty connection is what the send methods test for.
  setServer_sync(server);
  if (server) register_sync();
}

void DataiRatClient::shutdown_sync() {
  getQueue()->assertCurrent();
  IRAT_CLIENT_LOG("shutdown_sync", "Shuting down iRat Client");
  setServer_sync(vemo::connection());
}

void DataiRatClient::register_sync() {
  getQueue()->assertCurrent();
  const vemo::connection& server = getServer_sync();
  if (!server) {
    IRAT_CLIENT_LOG("register_sync", "Invalid VEMO connection. Failed to register with server");
    return;
  }
  const vemo::dict message = irat::makeRegisterMessage();
  server.send(message);  // a failure comes back as the connection's error
  IRAT_CLIENT_LOG("register_sync", "register with server: %s", message.description().c_str());
  // Reported right after the send, without waiting for an answer. Lists the handler sends in
  // response go through post() and so leave after the registration.
  fHandler->handleVEMORegistered();
}

void DataiRatClient::sendAppTypeListMsg_sync(uint64_t id, const IRatMessageListRef& list) {
  getQueue()->assertCurrent();
  const vemo::connection& server = getServer_sync();
  if (!server) {
    IRAT_CLIENT_LOG("sendAppTypeListMsg_sync", "Invalid VEMO connection. Failed to send msg %llu to server",
                    static_cast<unsigned long long>(id));
    return;
  }
  // A null list goes out as an empty one.
  const vemo::dict message = irat::makeAppTypeListMessage(id, list ? *list : IRatMessageList{});
  server.send(message);
  IRAT_CLIENT_LOG("sendAppTypeListMsg_sync", "Send msg %llu to server: %s", static_cast<unsigned long long>(id),
                  message.description().c_str());
}

void DataiRatClient::handleMessage_sync(const vemo::dict& message) {
  getQueue()->assertCurrent();
  // The service name is free for any local user to take: only a manager the kernel reports as
  // root or as our own user may steer the link choices.
  const uid_t manager = getServer_sync().uid();
  if (!vemo::isPeerAllowed(manager, ::getuid())) {
    HVU_LOG(makeLogger(fLoggerName + ":handleMessage_sync"), kUntrustedLevel,
            "Dropping msg from server running as uid %u: only root or uid %u is trusted",
            static_cast<unsigned>(manager), static_cast<unsigned>(::getuid()));
    // One line, not one per message, and nothing more sent to it: the client is left without a
    // server, as after any other error that is not an interruption.
    setServer_sync(vemo::connection());
    return;
  }
  IRAT_CLIENT_LOG("handleMessage_sync", "Received msg from server: %s", message.description().c_str());
  // Messages with another id are dropped here, after being logged.
  if (irat::messageId(message) != kIRatMsgLinkPreference) return;
  IRAT_CLIENT_LOG("handleMessage_sync", "Received new Link Preference Notification");
  // Shared as const, so the handler can pass the list to its own queue without copying the
  // entries.
  fHandler->handleiRatPrefNotification(std::make_shared<const IRatMessageList>(irat::decodeAppTypeList(message)));
}

void DataiRatClient::handleServerError_sync(const vemo::object& error) {
  getQueue()->assertCurrent();
  IRAT_CLIENT_LOG("handleServerError_sync", "Received error from server: %s", error.description().c_str());
  // The connection object is kept and used again, but registration is repeated, which also makes
  // the owner replay its subscriptions and status.
  if (error.errorCode() == vemo::ErrorCode::kConnectionInterrupted) {
    IRAT_CLIENT_LOG("handleServerError_sync", "Connection interrupted");
    register_sync();
    return;
  }
  // The connection is over: sends are refused until the client is started again.
  setServer_sync(vemo::connection());
}
