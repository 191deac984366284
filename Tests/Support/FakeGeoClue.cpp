// A stand-in for GeoClue2 on a private bus (DBUS_SYSTEM_BUS_ADDRESS) for the location tests. It
// owns "org.freedesktop.GeoClue2", hands out one client, keeps the client properties it is given,
// and on Start answers (or refuses with AccessDenied under --deny) and announces its locations:
// each --fix <latitude>,<longitude>,<accuracy>,<epoch seconds> in order, or without any one fix
// (latitude 48.5, longitude 2.25, accuracy 50, stamped at the Start). A location's Timestamp is
// answered as (tt), seconds and microseconds. It reports on standard output, one line each:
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
#include <ctime>
#include <string>
#include <vector>

namespace {

// Answers the D-Bus calls a GeoClue2 client makes, from one list of fixes that the command line
// fills before the bus is opened. A single thread runs the dispatch loop in main, and each
// incoming message goes through the filter `handle`, so the shared list needs no lock. Start
// announces one object path per fix, and a later property Get on such a path finds its fix by the
// number at the path's end. The signal handler only raises a flag, which the loop checks between
// dispatches.
struct Fix {
  double latitude = 48.5;
  double longitude = 2.25;
  double accuracy = 50;
  double timestamp = -1;  // negative: the time of the Start
};
// A fix's index here is the number in its location path, so the order must not change once paths
// have been announced.
std::vector<Fix> gFixes;

constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kLocationPrefix = "/org/freedesktop/GeoClue2/Location/";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
bool gDeny = false;
volatile sig_atomic_t gStop = 0;

extern "C" void onSignal(int) { gStop = 1; }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Takes over the caller's reference to `r`: the connection keeps its own while the message is
// queued. Signals and errors go out through here too.
void reply(DBusConnection* c, DBusMessage* r) {
  dbus_connection_send(c, r, nullptr);
  dbus_message_unref(r);
}

// The cast cuts off the fraction, which then becomes the microseconds: 1700000000.25 gives
// 1700000000 and 250000.
void replyTimestamp(DBusConnection* c, DBusMessage* m, double value) {
  DBusMessage* r = dbus_message_new_method_return(m);
  DBusMessageIter it, variant, fields;
  dbus_uint64_t seconds = static_cast<dbus_uint64_t>(value);
  dbus_uint64_t micros = static_cast<dbus_uint64_t>((value - static_cast<double>(seconds)) * 1e6);
  dbus_message_iter_init_append(r, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "(tt)", &variant);
  // A struct takes no signature of its own; its two fields must still match the "(tt)" declared
  // for the variant.
  dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &fields);
  dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT64, &seconds);
  dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT64, &micros);
  dbus_message_iter_close_container(&variant, &fields);
  dbus_message_iter_close_container(&it, &variant);
  reply(c, r);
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
  // A message without arguments skips the parsing and is reported with an empty name and value.
  if (dbus_message_iter_init(m, &it)) {
    dbus_message_iter_get_basic(&it, &iface);
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &name);
    dbus_message_iter_next(&it);
    dbus_message_iter_recurse(&it, &variant);
    // Only strings and 32-bit unsigned integers are turned into text; a value of another type is
    // reported as empty.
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
  // Printed before the reply is sent, so the line is already out when the caller's Set returns.
  say(std::string("set ") + name + " " + value);
  reply(c, dbus_message_new_method_return(m));
}

// Matches on interface and member, and looks at the object path only for Get. Messages it does not
// know are left to libdbus, which answers unknown method calls with an error.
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
    const std::string path = dbus_message_get_path(m) ? dbus_message_get_path(m) : "";
    size_t index = 0;
    // A path ending in "Location/1" gives index 1; a path without the prefix keeps index 0 and
    // reads the first fix.
    if (path.rfind(kLocationPrefix, 0) == 0) index = std::strtoul(path.c_str() + std::strlen(kLocationPrefix), nullptr, 10);
    if (index >= gFixes.size()) {
      reply(c, dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_OBJECT, "no such location"));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    const Fix& fix = gFixes[index];
    if (n == "Timestamp") {
      replyTimestamp(c, m, fix.timestamp);
    } else {
      // Any name other than Timestamp, Latitude or Longitude is answered with the accuracy.
      replyDouble(c, m, n == "Latitude" ? fix.latitude : n == "Longitude" ? fix.longitude : fix.accuracy);
    }
  } else if (dbus_message_is_method_call(m, kClientInterface, "Start")) {
    if (gDeny) {
      reply(c, dbus_message_new_error(m, DBUS_ERROR_ACCESS_DENIED, "not allowed"));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    // Queued ahead of the signals, so the client sees Start succeed before the first location
    // arrives.
    reply(c, dbus_message_new_method_return(m));
    // "/" stands for no previous location. With two fixes the signals carry ("/", Location/0),
    // then (Location/0, Location/1).
    std::string old = "/";
    for (size_t i = 0; i < gFixes.size(); ++i) {
      // Stored back in the list, so later Gets agree with each other and a second Start keeps the
      // first stamp.
      if (gFixes[i].timestamp < 0) gFixes[i].timestamp = static_cast<double>(std::time(nullptr));
      const std::string now = kLocationPrefix + std::to_string(i);
      DBusMessage* s = dbus_message_new_signal(kClientPath, kClientInterface, "LocationUpdated");
      const char* oldPath = old.c_str();
      const char* newPath = now.c_str();
      dbus_message_append_args(s, DBUS_TYPE_OBJECT_PATH, &oldPath, DBUS_TYPE_OBJECT_PATH, &newPath, DBUS_TYPE_INVALID);
      reply(c, s);
      old = now;
    }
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--deny") == 0) gDeny = true;
    // A `--fix` that is the last argument has no value and is ignored.
    if (std::strcmp(argv[i], "--fix") == 0 && i + 1 < argc) {
      Fix fix;
      // All four numbers are required; a negative timestamp asks for the time of the Start.
      if (std::sscanf(argv[++i], "%lf,%lf,%lf,%lf", &fix.latitude, &fix.longitude, &fix.accuracy, &fix.timestamp) != 4) {
        std::fprintf(stderr, "fake geoclue: --fix wants latitude,longitude,accuracy,timestamp\n");
        return 2;
      }
      gFixes.push_back(fix);
    }
  }
  // Guarantees that Start has a location to announce.
  if (gFixes.empty()) gFixes.push_back(Fix{});
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  // Checked before connecting because libdbus falls back to its default system bus address when
  // the variable is unset.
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
  // Connections from dbus_bus_get_private end the process on disconnect by default; with that off,
  // the loop below sees the loss and returns 0.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  // Without queueing, a name that already has an owner fails at once instead of leaving this
  // process waiting in line behind it.
  if (dbus_bus_request_name(c, "org.freedesktop.GeoClue2", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "fake geoclue: cannot own the name\n");
    return 1;
  }
  dbus_connection_add_filter(c, handle, nullptr, nullptr);
  // Calls that arrive from here on wait on the connection until the loop dispatches them to the
  // filter.
  say("ready");
  while (!gStop) {
    // The 200 ms limit lets the loop look at `gStop` again even when the bus is silent.
    if (!dbus_connection_read_write_dispatch(c, 200)) return 0;  // the bus is gone
  }
  return 0;
}
