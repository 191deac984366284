// A stand-in for GeoClue2 on a private bus (DBUS_SYSTEM_BUS_ADDRESS) for the location tests. It
// owns "org.freedesktop.GeoClue2", hands out one client, keeps the client properties it is given,
// and on Start answers (or refuses with AccessDenied under --deny) and announces one location
// (latitude 48.5, longitude 2.25, accuracy 50). It reports on standard output, one line each:
//   ready                     the name is owned
//   set <property> <value>    a client property was set
//   start                     the client was started (after its location was announced)
//   stop                      the client was stopped
// SIGTERM ends it.

#include <dbus/dbus.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Location/1";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
bool gDeny = false;
volatile sig_atomic_t gStop = 0;

extern "C" void onSignal(int) { gStop = 1; }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void reply(DBusConnection* c, DBusMessage* r) {
  dbus_connection_send(c, r, nullptr);
  dbus_message_unref(r);
}

void replyDouble(DBusConnection* c, DBusMessage* m, double value) {
  DBusMessage* r = dbus_message_new_method_return(m);
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(r, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "d", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &value);
  dbus_message_iter_close_container(&it, &variant);
  reply(c, r);
}

// "Set" of a client property: its name and its value as text.
void handleSet(DBusConnection* c, DBusMessage* m) {
  DBusMessageIter it, variant;
  const char* iface = "";
  const char* name = "";
  std::string value;
  if (dbus_message_iter_init(m, &it)) {
    dbus_message_iter_get_basic(&it, &iface);
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &name);
    dbus_message_iter_next(&it);
    dbus_message_iter_recurse(&it, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
      const char* s = "";
      dbus_message_iter_get_basic(&variant, &s);
      value = s;
    } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_UINT32) {
      uint32_t u = 0;
      dbus_message_iter_get_basic(&variant, &u);
      value = std::to_string(u);
    }
  }
  say(std::string("set ") + name + " " + value);
  reply(c, dbus_message_new_method_return(m));
}

DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void*) {
  if (dbus_message_is_method_call(m, "org.freedesktop.GeoClue2.Manager", "GetClient")) {
    DBusMessage* r = dbus_message_new_method_return(m);
    const char* path = kClientPath;
    dbus_message_append_args(r, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    reply(c, r);
  } else if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "Set")) {
    handleSet(c, m);
  } else if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "Get")) {
    const char* iface = "";
    const char* name = "";
    dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    const std::string n = name;
    replyDouble(c, m, n == "Latitude" ? 48.5 : n == "Longitude" ? 2.25 : 50.0);
  } else if (dbus_message_is_method_call(m, kClientInterface, "Start")) {
    if (gDeny) {
      reply(c, dbus_message_new_error(m, DBUS_ERROR_ACCESS_DENIED, "not allowed"));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    reply(c, dbus_message_new_method_return(m));
    DBusMessage* s = dbus_message_new_signal(kClientPath, kClientInterface, "LocationUpdated");
    const char* old = "/";
    const char* now = kLocationPath;
    dbus_message_append_args(s, DBUS_TYPE_OBJECT_PATH, &old, DBUS_TYPE_OBJECT_PATH, &now, DBUS_TYPE_INVALID);
    reply(c, s);
    say("start");
  } else if (dbus_message_is_method_call(m, kClientInterface, "Stop")) {
    reply(c, dbus_message_new_method_return(m));
    say("stop");
  } else {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) gDeny = gDeny || std::strcmp(argv[i], "--deny") == 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !*address) {
    std::fprintf(stderr, "fake geoclue: DBUS_SYSTEM_BUS_ADDRESS must name a private bus\n");
    return 2;  // never the machine's bus
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!c) {
    std::fprintf(stderr, "fake geoclue: %s\n", error.message);
    return 1;
  }
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  if (dbus_bus_request_name(c, "org.freedesktop.GeoClue2", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "fake geoclue: cannot own the name\n");
    return 1;
  }
  dbus_connection_add_filter(c, handle, nullptr, nullptr);
  say("ready");
  while (!gStop) {
    if (!dbus_connection_read_write_dispatch(c, 200)) return 0;  // the bus is gone
  }
  return 0;
}
