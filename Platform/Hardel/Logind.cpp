// The sleep inhibitor held with systemd-logind. The bus connection lives on one run loop: its
// descriptor watches (read and write interest) and its time-outs are driven by that loop, and
// every call is asynchronous once connected, so nothing waits on a flush or a reply.

#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Hardel/HardelInternal.h"
#include "Platform/Root/PlatformRoot.h"

namespace hardel {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSystemBusSocket = "/var/run/dbus/system_bus_socket";
// A call that gets no reply within this time ends with an error reply made by libdbus, so
// inhibitReplied still runs and clears fInhibitPending.
constexpr int kCallTimeoutMs = 25000;

std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address && *address) return address;
  return "unix:path=" + plat::path(kSystemBusSocket);
}

}  // namespace

// Owns the private bus connection and the inhibitor descriptor. libdbus calls the static functions
// below with this object as `data`, so its address must not change while the connection is
// attached.
struct LogindInhibitor::Impl {
  ts::RunLoop* fLoop = nullptr;
  MessageHandler fOnMessage;
  DBusConnection* fConnection = nullptr;
  bool fLost = false;

  std::vector<DBusWatch*> fWatches;
  std::map<int, short> fWatchedFds;
  std::map<DBusTimeout*, ts::RunLoopTimerRef> fTimeouts;

  std::mutex fInhibitorLock;  // guards fInhibitor, which closeInhibitor reaches from any thread
  int fInhibitor = -1;
  // True from the moment takeInhibitor claims the call until its reply, failure or cancellation;
  // also guarded by fInhibitorLock.
  bool fInhibitPending = false;
  DBusPendingCall* fPendingCall = nullptr;  // the Inhibit call in flight (it holds the connection)
  bool fAbsentLogged = false;

  ~Impl() { disconnect(); }

  // --- the connection on the run loop ---

  void updateFd(int fd) {
    // libdbus may put several watches on one descriptor while the loop gets one registration, so
    // the interests of all enabled watches are merged. With a read watch enabled and a write watch
    // disabled the result is POLLIN; once toggleWatch reports the write watch enabled it becomes
    // POLLIN | POLLOUT.
    short interest = 0;
    for (DBusWatch* w : fWatches) {
      if (dbus_watch_get_unix_fd(w) != fd || !dbus_watch_get_enabled(w)) continue;
      unsigned flags = dbus_watch_get_flags(w);
      if (flags & DBUS_WATCH_READABLE) interest |= POLLIN;
      if (flags & DBUS_WATCH_WRITABLE) interest |= POLLOUT;
    }
    auto it = fWatchedFds.find(fd);
    if (interest == 0) {
      if (it != fWatchedFds.end()) {
        fLoop->unwatchDescriptor(fd);
        fWatchedFds.erase(it);
      }
      return;
    }
    if (it != fWatchedFds.end() && it->second == interest) return;
    fWatchedFds[fd] = interest;
    fLoop->watchDescriptor(fd, interest, [this, fd](short revents) { handleFd(fd, revents); });
  }

  void handleFd(int fd, short revents) {
    if (!fConnection) return;
    std::vector<DBusWatch*> watches = fWatches;  // a handle may add or remove watches
    for (DBusWatch* w : watches) {
      // An earlier handle in this pass may have removed this watch, and libdbus may have freed it,
      // so the pointer is looked up in the live list before it is used.
      if (std::find(fWatches.begin(), fWatches.end(), w) == fWatches.end()) continue;
      if (dbus_watch_get_unix_fd(w) != fd || !dbus_watch_get_enabled(w)) continue;
      unsigned want = dbus_watch_get_flags(w);
      unsigned flags = 0;
      // Readiness goes only to a watch that asked for it: on POLLIN alone a write watch gets flags
      // 0 and is skipped. Hang-up and error are passed on whatever the watch asked for, as poll
      // reports them unrequested.
      if ((revents & POLLIN) && (want & DBUS_WATCH_READABLE)) flags |= DBUS_WATCH_READABLE;
      if ((revents & POLLOUT) && (want & DBUS_WATCH_WRITABLE)) flags |= DBUS_WATCH_WRITABLE;
      if (revents & POLLHUP) flags |= DBUS_WATCH_HANGUP;
      if (revents & POLLERR) flags |= DBUS_WATCH_ERROR;
      if (flags) dbus_watch_handle(w, flags);
    }
    dispatch();
  }

  void dispatch() {
    if (!fConnection) return;
    // The extra reference and the local copy keep the connection usable through the loop even if a
    // handler leads to disconnect(), which clears fConnection and drops the object's own
    // reference.
    dbus_connection_ref(fConnection);
    DBusConnection* connection = fConnection;
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    dbus_connection_unref(connection);
    if (fLost) disconnect();
  }

  static dbus_bool_t addWatch(DBusWatch* watch, void* data) {
    auto* self = static_cast<Impl*>(data);
    self->fWatches.push_back(watch);
    self->updateFd(dbus_watch_get_unix_fd(watch));
    return TRUE;
  }
  static void removeWatch(DBusWatch* watch, void* data) {
    auto* self = static_cast<Impl*>(data);
    // The watch leaves the list before updateFd runs, so its interest no longer counts and the
    // descriptor is unwatched if no other enabled watch needs it.
    self->fWatches.erase(std::remove(self->fWatches.begin(), self->fWatches.end(), watch), self->fWatches.end());
    self->updateFd(dbus_watch_get_unix_fd(watch));
  }
  static void toggleWatch(DBusWatch* watch, void* data) {
    static_cast<Impl*>(data)->updateFd(dbus_watch_get_unix_fd(watch));
  }

  static dbus_bool_t addTimeout(DBusTimeout* timeout, void* data) {
    auto* self = static_cast<Impl*>(data);
    // An earlier timer for the same time-out goes first, which lets toggleTimeout reuse this
    // function: a disabled time-out ends up with no timer, an enabled one starts afresh with its
    // current interval.
    self->removeTimer(timeout);
    if (!dbus_timeout_get_enabled(timeout)) return TRUE;
    const dispatch::Nanos interval = std::chrono::milliseconds(dbus_timeout_get_interval(timeout));
    auto timer = ts::RunLoopTimer::create(dispatch::Time::after(interval), interval,
                                          [self, timeout](ts::RunLoopTimer&) {
                                            dbus_timeout_handle(timeout);
                                            // Handling a time-out can queue a message, such as the
                                            // error reply for an expired call, without a
                                            // descriptor becoming ready, so the queue is
                                            // dispatched here as well.
                                            self->dispatch();
                                          });
    self->fTimeouts[timeout] = timer;
    self->fLoop->addTimer(timer);
    return TRUE;
  }
  static void removeTimeout(DBusTimeout* timeout, void* data) { static_cast<Impl*>(data)->removeTimer(timeout); }
  static void toggleTimeout(DBusTimeout* timeout, void* data) { addTimeout(timeout, data); }
  void removeTimer(DBusTimeout* timeout) {
    auto it = fTimeouts.find(timeout);
    if (it == fTimeouts.end()) return;
    it->second->invalidate();
    fTimeouts.erase(it);
  }

  // Leaves the bus and drops the inhibitor. It runs from dispatch once the bus is lost and from
  // the destructor; a second call finds fConnection null and returns.
  void disconnect() {
    if (!fConnection) return;
    DBusConnection* connection = fConnection;
    fConnection = nullptr;
    if (fPendingCall) {
      // A cancelled call never reaches inhibitReplied, so its reference and the pending flag have
      // to be released here.
      dbus_pending_call_cancel(fPendingCall);
      dbus_pending_call_unref(fPendingCall);
      fPendingCall = nullptr;
      std::lock_guard<std::mutex> lock(fInhibitorLock);
      fInhibitPending = false;
    }
    dbus_connection_remove_filter(connection, &Impl::filter, this);
    // Replacing the functions makes libdbus take its watches back through removeWatch, which still
    // uses the lists, so they are cleared only afterwards.
    dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (auto& [fd, interest] : fWatchedFds) fLoop->unwatchDescriptor(fd);
    fWatchedFds.clear();
    fWatches.clear();
    for (auto& [t, timer] : fTimeouts) timer->invalidate();
    fTimeouts.clear();
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    closeInhibitor();
  }

  // --- the inhibitor ---

  void closeInhibitor() {
    std::lock_guard<std::mutex> lock(fInhibitorLock);
    if (fInhibitor >= 0) ::close(fInhibitor);
    fInhibitor = -1;
  }

  // Sends the Inhibit call; the descriptor arrives later in inhibitReplied. Nothing is sent while
  // an inhibitor is held or a call is in flight, so a caller that wants a fresh one closes the old
  // one first.
  void takeInhibitor() {
    if (!fConnection) return;
    {
      std::lock_guard<std::mutex> lock(fInhibitorLock);
      if (fInhibitor >= 0 || fInhibitPending) return;  // never two at once
      fInhibitPending = true;
    }
    DBusMessage* call = dbus_message_new_method_call(kLogindName, kLogindPath, kLogindManager, "Inhibit");
    const char* what = "sleep";
    const char* who = "Wendmire";
    const char* why = "Radio enters low power before the system sleeps";
    // In delay mode logind holds the sleep back until the descriptor is closed or its own maximum
    // delay runs out; the sleep is not refused.
    const char* mode = "delay";
    DBusPendingCall* pending = nullptr;
    // `pending` is tested too because libdbus can report success and still leave it null when the
    // connection is already disconnected.
    bool sent = call &&
                dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                         &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID) &&
                dbus_connection_send_with_reply(fConnection, call, &pending, kCallTimeoutMs) && pending;
    if (call) dbus_message_unref(call);
    if (sent && dbus_pending_call_set_notify(pending, &Impl::inhibitReplied, this, nullptr)) {
      fPendingCall = pending;
    } else {
      if (pending) dbus_pending_call_unref(pending);
      std::lock_guard<std::mutex> lock(fInhibitorLock);
      fInhibitPending = false;
      logLine("Cannot ask logind for a sleep inhibitor: out of memory or not connected");
    }
  }

  // Runs with either logind's answer or an error reply made by libdbus. The pending flag is
  // cleared before the reply is examined, so a later takeInhibitor can ask again whatever the
  // outcome.
  static void inhibitReplied(DBusPendingCall* pending, void* data) {
    auto* self = static_cast<Impl*>(data);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (self->fPendingCall == pending) self->fPendingCall = nullptr;
    {
      std::lock_guard<std::mutex> lock(self->fInhibitorLock);
      self->fInhibitPending = false;
    }
    if (!reply) return;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
      const char* name = dbus_message_get_error_name(reply);
      const char* text = nullptr;
      dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      // These two errors mean there is no logind to ask, not that it refused. That is logged once,
      // until NameOwnerChanged reports that logind has appeared and clears fAbsentLogged.
      const bool absent = name && (std::strcmp(name, DBUS_ERROR_SERVICE_UNKNOWN) == 0 ||
                                   std::strcmp(name, DBUS_ERROR_NAME_HAS_NO_OWNER) == 0);
      if (absent) {
        if (!self->fAbsentLogged) {
          logLine("logind is not on the system bus; sleep follows the named notifications only");
        }
        self->fAbsentLogged = true;
      } else {
        logLine("logind refused the sleep inhibitor: %s: %s", name ? name : "?", text ? text : "");
      }
      dbus_message_unref(reply);
      return;
    }
    DBusError error;
    dbus_error_init(&error);
    int fd = -1;
    if (!dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
      logLine("logind's inhibitor reply carries no descriptor: %s", error.message ? error.message : "?");
      dbus_error_free(&error);
    } else {
      // The descriptor taken from the message is this process's own duplicate: it outlives the
      // reply, and the inhibitor lasts until closeInhibitor closes it.
      std::lock_guard<std::mutex> lock(self->fInhibitorLock);
      if (self->fInhibitor >= 0) ::close(self->fInhibitor);
      self->fInhibitor = fd;
    }
    dbus_message_unref(reply);
  }

  // libdbus calls this from within dispatch for each incoming message; those it has no use for are
  // returned as not yet handled. fInhibitorLock is not held while fOnMessage runs, so the handler
  // may take locks of its own under which closeInhibitor is called elsewhere.
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
      logLine("Lost the system bus; sleep follows the named notifications only");
      // Only marked here: disconnect() would remove this filter and close the connection in the
      // middle of the dispatch that is running it.
      self->fLost = true;
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_signal(message, kLogindManager, "PrepareForSleep")) {
      dbus_bool_t start = FALSE;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &start, DBUS_TYPE_INVALID)) {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      }
      if (start) {
        self->fOnMessage(kMessageSystemWillSleep);
      } else {
        self->closeInhibitor();  // one an unacknowledged sleep left open
        self->takeInhibitor();
        self->fOnMessage(kMessageSystemWillPowerOn);
      }
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      const char* name = nullptr;
      const char* before = nullptr;
      const char* after = nullptr;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                                 DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) ||
          std::strcmp(name, kLogindName) != 0) {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      }
      // The arguments are the name, its old owner and its new owner; an empty new owner means
      // logind has gone. An inhibitor from an earlier logind means nothing to its successor, so
      // both branches close it.
      if (*after) {
        logLine("logind appeared on the system bus; taking the sleep inhibitor");
        self->fAbsentLogged = false;
        self->closeInhibitor();
        self->takeInhibitor();
      } else {
        logLine("logind left the system bus");
        self->closeInhibitor();
      }
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
};

LogindInhibitor::LogindInhibitor(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}
LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::closeInhibitor() { fImpl->closeInhibitor(); }

std::unique_ptr<LogindInhibitor> LogindInhibitor::connect(ts::RunLoop* loop, MessageHandler onMessage) {
  dbus_threads_init_default();
  const std::string address = systemBusAddress();
  DBusError error;
  dbus_error_init(&error);
  // A private connection is not shared with other libdbus users in the process, so disconnect()
  // may close it. Opening and registering are the steps that block.
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection && !dbus_bus_register(connection, &error)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
  }
  if (!connection) {
    logLine("No system bus (%s); sleep follows the named notifications only",
            error.message ? error.message : "not reachable");
    dbus_error_free(&error);
    return nullptr;
  }
  // Losing the bus must not end the process; filter deals with the Disconnected signal instead.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);

  auto impl = std::make_unique<Impl>();
  impl->fLoop = loop;
  impl->fOnMessage = std::move(onMessage);
  impl->fConnection = connection;
  // The Impl lives on the heap, so this pointer stays valid when the unique_ptr moves into the
  // LogindInhibitor at the end.
  Impl* self = impl.get();
  if (!dbus_connection_add_filter(connection, &Impl::filter, self, nullptr) ||
      !dbus_connection_set_watch_functions(connection, &Impl::addWatch, &Impl::removeWatch, &Impl::toggleWatch,
                                           self, nullptr) ||
      !dbus_connection_set_timeout_functions(connection, &Impl::addTimeout, &Impl::removeTimeout,
                                             &Impl::toggleTimeout, self, nullptr)) {
    logLine("Cannot attach the system bus to the power observer's run loop");
    return nullptr;  // the Impl's destructor leaves the bus
  }
  // Without an error argument these only queue the request.
  dbus_bus_add_match(connection,
                     "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
                     "member='PrepareForSleep'",
                     nullptr);
  dbus_bus_add_match(connection,
                     "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                     "member='NameOwnerChanged',arg0='org.freedesktop.login1'",
                     nullptr);
  // Queued after the match rules, and the bus handles one connection's messages in order, so the
  // signals are already subscribed to when logind grants the inhibitor.
  self->takeInhibitor();
  // Messages that came in during registration may already sit in libdbus's queue, where they would
  // not make the socket readable again.
  self->dispatch();
  return std::unique_ptr<LogindInhibitor>(new LogindInhibitor(std::move(impl)));
}

}  // namespace hardel
