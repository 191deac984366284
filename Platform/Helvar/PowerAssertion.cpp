#include "Platform/Helvar/PowerAssertion.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsLog.h"

namespace helvar {

struct PowerAssertion::State {
  std::mutex lock;
  int inhibitor = -1;  // the descriptor logind handed out, or -1
  bool ended = false;
  long long timeoutSeconds = 0;  // the latest time-out, for the log line
  int64_t deadline = 0;          // dispatch-clock nanoseconds of the latest time-out

  // Closes the inhibitor once; true when this call ended the assertion.
  bool end() {
    std::lock_guard<std::mutex> held(lock);
    if (ended) return false;
    ended = true;
    if (inhibitor >= 0) ::close(inhibitor);
    inhibitor = -1;
    return true;
  }
};

namespace {

constexpr int64_t kEarlyFiringSlackNanos = 500'000'000;

struct ErrorScope {
  DBusError error;
  ErrorScope() { dbus_error_init(&error); }
  ~ErrorScope() { dbus_error_free(&error); }
  const char* text() const { return error.message ? error.message : "no reason given"; }
};

// The inhibitor's descriptor, or -1 after one line that says why there is none.
int takeInhibitor(const std::string& name) {
  dbus_threads_init_default();
  ErrorScope e;
  const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string address =
      configured && *configured ? configured : "unix:path=" + plat::path("/var/run/dbus/system_bus_socket");
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &e.error);
  if (bus && !dbus_bus_register(bus, &e.error)) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    bus = nullptr;
  }
  if (!bus) {
    ts::logf(ts::kLogNotice, "Power assertion %s: no system bus (%s); only logged", name.c_str(), e.text());
    return -1;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);  // a lost bus must never end the process
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "Inhibit");
  const char* what = "sleep";
  const char* who = name.c_str();
  const char* why = "power assertion";
  const char* mode = "block";
  int fd = -1;
  if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                                       DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
    DBusMessage* reply = nullptr;
    {
      dispatch::BlockingWait waiting;
      reply = dbus_connection_send_with_reply_and_block(bus, call, static_cast<int>(kInhibitReplyTimeout.count()),
                                                        &e.error);
    }
    if (!reply) {
      const bool absent = dbus_error_has_name(&e.error, DBUS_ERROR_SERVICE_UNKNOWN) ||
                          dbus_error_has_name(&e.error, DBUS_ERROR_NAME_HAS_NO_OWNER);
      ts::logf(ts::kLogNotice, "Power assertion %s: %s (%s); only logged", name.c_str(),
               absent ? "login1 is not on the system bus" : "logind refused the sleep inhibitor", e.text());
    } else {
      if (!dbus_message_get_args(reply, &e.error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
        fd = -1;
        ts::logf(ts::kLogNotice, "Power assertion %s: logind answered no inhibitor (%s); only logged", name.c_str(),
                 e.text());
      }
      dbus_message_unref(reply);
    }
  } else {
    ts::logf(ts::kLogNotice, "Power assertion %s: no memory for the Inhibit call; only logged", name.c_str());
  }
  if (call) dbus_message_unref(call);
  // The inhibitor lives as long as its descriptor, not the connection.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return fd;
}

const dispatch::QueueRef& timeoutQueue() {
  static const dispatch::QueueRef queue = dispatch::createSerialQueue("Helvar");
  return queue;
}

}  // namespace

std::unique_ptr<PowerAssertion> PowerAssertion::create(const std::string& name, std::chrono::seconds timeout) {
  auto state = std::make_shared<State>();
  state->inhibitor = takeInhibitor(name);
  dispatch::TimerRef timer = dispatch::TimerSource::create(timeoutQueue(), "Helvar " + name);
  std::weak_ptr<State> weak = state;
  state->timeoutSeconds = static_cast<long long>(timeout.count());
  state->deadline = dispatch::Time::after(timeout).nanos();
  timer->setHandler([weak, name] {
    auto s = weak.lock();
    if (!s) return;
    long long seconds = 0;
    {
      std::lock_guard<std::mutex> held(s->lock);
      // An extension that raced this firing re-armed the timer for later (a firing a little
      // early is still this deadline's).
      if (s->deadline - dispatch::Time::now().nanos() > kEarlyFiringSlackNanos) return;
      seconds = s->timeoutSeconds;
    }
    if (s->end()) ts::logf(ts::kLogInfo, "Power assertion %s timed out after %lld s", name.c_str(), seconds);
  });
  timer->setTimer(dispatch::Time::after(timeout), dispatch::Nanos(0));
  timer->resume();
  return std::unique_ptr<PowerAssertion>(new PowerAssertion(name, std::move(state), std::move(timer)));
}

PowerAssertion::PowerAssertion(std::string name, std::shared_ptr<State> state, dispatch::TimerRef timer)
    : fName(std::move(name)), fState(std::move(state)), fTimer(std::move(timer)) {}

PowerAssertion::~PowerAssertion() { release(); }

void PowerAssertion::release() {
  fTimer->cancel();
  fState->end();
}

bool PowerAssertion::extend(std::chrono::seconds timeout) {
  std::lock_guard<std::mutex> held(fState->lock);
  if (fState->ended) return false;
  fState->timeoutSeconds = static_cast<long long>(timeout.count());
  const dispatch::Time deadline = dispatch::Time::after(timeout);
  fState->deadline = deadline.nanos();
  fTimer->setTimer(deadline, dispatch::Nanos(0));
  return true;
}

bool PowerAssertion::isInhibiting() const {
  std::lock_guard<std::mutex> held(fState->lock);
  return fState->inhibitor >= 0;
}

}  // namespace helvar
