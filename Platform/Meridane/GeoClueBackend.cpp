// Location updates from GeoClue2 on the system bus. One thread per running request owns a private
// bus connection: it asks the manager for a client, names the desktop id, the distance threshold
// and the accuracy level, starts the client and turns each LocationUpdated signal into a fix.

#include <dbus/dbus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/Meridane/MrdLocationManager.h"
#include "Platform/Root/PlatformRoot.h"

namespace mrd {
namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr int kCallTimeoutMs = 5000;
constexpr int kPollMs = 200;  // how soon a stop is seen by the thread
// GeoClue2 accuracy levels: 6 is street level, the one of about a hundred metres.
constexpr uint32_t kAccuracyStreet = 6;
constexpr uint32_t kAccuracyExact = 8;
constexpr uint32_t kAccuracyCity = 4;
constexpr int kErrorService = 2;  // the service failed in another way

// The environment variable wins, and an empty one counts as unset. Otherwise the usual socket path
// goes through plat::path, so the fallback lies under the platform root.
std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address && *address) return address;
  return "unix:path=" + plat::path("/var/run/dbus/system_bus_socket");
}

// Opens a connection that nobody else in the process shares, so the thread that gets it can close
// it freely. Registering must come before other traffic, because the bus gives the connection its
// unique name then. Returns null when either step fails, with nothing left to release.
DBusConnection* connectBus() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(systemBusAddress().c_str(), &error);
  if (c && !dbus_bus_register(c, &error)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = nullptr;
  }
  dbus_error_free(&error);
  // Losing the bus must not end the process: the loops here learn of it when
  // dbus_connection_read_write returns false.
  if (c) dbus_connection_set_exit_on_disconnect(c, FALSE);
  return c;
}

// A private connection has to be closed explicitly before its last reference goes; libdbus does
// not close it on unref.
void closeBus(DBusConnection* c) {
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

// The reply of a call, or null with `errorName` set (empty when none came).
DBusMessage* call(DBusConnection* c, DBusMessage* m, std::string* errorName) {
  DBusError error;
  dbus_error_init(&error);
  // Blocks the calling thread for up to 5000 ms. An error reply comes back as null with its name
  // in `error`, and signals that arrive meanwhile stay queued for dbus_connection_pop_message.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, kCallTimeoutMs, &error);
  // The caller's reference to `m` ends here, so callers can pass a new message straight in and
  // must not touch it afterwards.
  dbus_message_unref(m);
  if (!reply && errorName) *errorName = error.name ? error.name : "";
  dbus_error_free(&error);
  return reply;
}

// Sets a client property of D-Bus type `type` (signature `signature`) to `*value`.
bool setProperty(DBusConnection* c, const std::string& path, const char* property, int type, const char* signature,
                 const void* value) {
  // Properties.Set takes the interface name, the property name and the value wrapped in a variant.
  // The variant's signature must agree with `type`, which is why setUint and setString pass the
  // two as fixed pairs.
  DBusMessage* m = dbus_message_new_method_call(kService, path.c_str(), DBUS_INTERFACE_PROPERTIES, "Set");
  DBusMessageIter it, variant;
  const char* iface = kClientInterface;
  dbus_message_iter_init_append(m, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &property);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  // Nothing may be appended to `it` while the variant is open, and the message is incomplete until
  // it is closed.
  dbus_message_iter_close_container(&it, &variant);
  DBusMessage* reply = call(c, m, nullptr);
  if (reply) dbus_message_unref(reply);
  return reply != nullptr;
}

bool setUint(DBusConnection* c, const std::string& path, const char* property, uint32_t value) {
  return setProperty(c, path, property, DBUS_TYPE_UINT32, "u", &value);
}

bool setString(DBusConnection* c, const std::string& path, const char* property, const std::string& value) {
  // libdbus wants the address of a char pointer for a string, not the characters themselves, so
  // the pointer needs a variable of its own.
  const char* text = value.c_str();
  return setProperty(c, path, property, DBUS_TYPE_STRING, "s", &text);
}

// A double property of the location object; false when absent or of another type.
bool getDouble(DBusConnection* c, const char* path, const char* property, double* out) {
  DBusMessage* m = dbus_message_new_method_call(kService, path, DBUS_INTERFACE_PROPERTIES, "Get");
  const char* iface = kLocationInterface;
  dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  DBusMessage* reply = call(c, m, nullptr);
  if (!reply) return false;
  DBusMessageIter it, variant;
  // `*out` is written only on the path that returns true, so after a failure the caller's default
  // stands.
  bool ok = false;
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&it, &variant);
    // The type is checked before the read because dbus_message_iter_get_basic writes whatever the
    // message holds, whether or not `out` fits it.
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_DOUBLE) {
      dbus_message_iter_get_basic(&variant, out);
      ok = true;
    }
  }
  dbus_message_unref(reply);
  return ok;
}

// The location's Timestamp, (seconds, microseconds) since the epoch; false when absent or of
// another type.
bool getTimestamp(DBusConnection* c, const char* path, double* out) {
  DBusMessage* m = dbus_message_new_method_call(kService, path, DBUS_INTERFACE_PROPERTIES, "Get");
  const char* iface = kLocationInterface;
  const char* property = "Timestamp";
  dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  DBusMessage* reply = call(c, m, nullptr);
  if (!reply) return false;
  DBusMessageIter it, variant, fields;
  bool ok = false;
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&it, &variant);
    // The pair is a struct inside the variant, so it takes two descents: one into the variant and
    // one into the struct.
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRUCT) {
      dbus_message_iter_recurse(&variant, &fields);
      dbus_uint64_t seconds = 0, micros = 0;
      if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_UINT64) {
        dbus_message_iter_get_basic(&fields, &seconds);
        // dbus_message_iter_next returns false at the end of the struct, so a lone seconds field
        // counts as no timestamp.
        if (dbus_message_iter_next(&fields) && dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_UINT64) {
          // Microseconds become the fraction: (1000, 250000) gives 1000.25.
          dbus_message_iter_get_basic(&fields, &micros);
          *out = static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
          ok = true;
        }
      }
    }
  }
  dbus_message_unref(reply);
  return ok;
}

// Maps a wanted accuracy in metres to a GeoClue2 level. Zero, the default of a Request, and
// negative values ask for the exact level; 100 gives street level and 1000 gives city level.
uint32_t accuracyLevel(double metres) {
  if (metres <= 0) return kAccuracyExact;
  if (metres <= 100) return kAccuracyStreet;
  return kAccuracyCity;
}

// Whether the service's name has an owner, followed through NameOwnerChanged on a connection of
// its own rather than asked on each call. The first question on a bus (tests start one bus after
// another) asks once and starts the watch; a bus that goes away ends it and the next question
// starts again.
class NameWatch {
 public:
  static NameWatch& instance() {
    static NameWatch* sWatch = new NameWatch;  // never destroyed: its thread may outlive main
    return *sWatch;
  }

  bool hasOwner() {
    const std::string address = systemBusAddress();
    // Held through a restart as well, so callers that come together wait for one connection and
    // then read its first answer.
    std::lock_guard<std::mutex> g(fLock);
    // fRunning is false after a failed connect or a lost bus, so each question asked while the bus
    // is away tries to connect again.
    if (address != fAddress || !fRunning.load()) restart(address);
    return fOwned.load();
  }

 private:
  void restart(const std::string& address) {
    fStop = true;
    // The old thread writes fOwned and fRunning as it ends, so it has to be gone before they are
    // set anew. A thread that ended by itself is still joinable, and assigning over it at the end
    // would terminate the process.
    if (fThread.joinable()) fThread.join();
    fStop = false;
    fAddress = address;
    fOwned = false;
    DBusConnection* c = connectBus();
    if (!c) return;
    const std::string rule = "type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
                             "',member='NameOwnerChanged',arg0='" + std::string(kService) + "'";
    // The match goes out before the ownership question. A change that happens in between is then
    // queued on this connection for the watch; the other order could miss it. With a null error
    // the call does not wait for a reply, but the bus takes one connection's messages in order.
    dbus_bus_add_match(c, rule.c_str(), nullptr);
    DBusError error;
    dbus_error_init(&error);
    // A failed question answers false, so it reads as a service without an owner.
    fOwned = dbus_bus_name_has_owner(c, kService, &error);
    dbus_error_free(&error);
    // Set before the thread exists: a watch that ends at once clears the flag, and setting it
    // afterwards would leave it true with no thread running.
    fRunning = true;
    fThread = std::thread([this, c] { watch(c); });
  }

  void watch(DBusConnection* c) {
    // Waits at most 200 ms at a time so that fStop is noticed. The call returns false once the
    // connection is gone and its queue is drained.
    while (!fStop.load() && dbus_connection_read_write(c, kPollMs)) {
      while (DBusMessage* m = dbus_connection_pop_message(c)) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING,
                                  &newOwner, DBUS_TYPE_INVALID) &&
            std::strcmp(name, kService) == 0) {
          // The signal carries the name, the old owner and the new one, and an empty new owner
          // means that the name was given up. Owners "" then ":1.42" set true; ":1.42" then "" set
          // false.
          fOwned = newOwner && *newOwner;
        }
        dbus_message_unref(m);
      }
    }
    // When the bus is lost no signal tells of the service's end, so its owner is dropped here.
    if (!dbus_connection_get_is_connected(c)) fOwned = false;
    closeBus(c);
    // Cleared last, after the connection is closed, since the next question may then start a new
    // watch.
    fRunning = false;
  }

  std::mutex fLock;
  std::string fAddress;
  std::thread fThread;
  // The flags are atomic because the watch uses them without fLock. Taking that lock there would
  // deadlock with restart, which holds it while joining the thread.
  std::atomic<bool> fOwned{false};
  std::atomic<bool> fRunning{false};
  std::atomic<bool> fStop{false};
};

class GeoClueBackend : public Backend {
 public:
  // The thread uses this object's members, so it must be joined before they are destroyed.
  ~GeoClueBackend() override { stop(); }

  bool servicesEnabled() override { return NameWatch::instance().hasOwner(); }

  void start(const Request& request, std::shared_ptr<BackendSink> sink) override {
    std::lock_guard<std::mutex> g(fLock);
    // A thread whose run has failed stays joinable too, so a new start does nothing until stop has
    // been called.
    if (fThread.joinable()) return;
    fStop = false;
    // The thread holds its own copies of the request and the sink pointer, so the sink stays alive
    // for as long as reports can come.
    fThread = std::thread([this, request, sink] { run(request, sink); });
  }

  void stop() override {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(fLock);
      fStop = true;
      // The thread is taken out under the lock and joined outside it; a second stop then finds
      // nothing to join. The wait covers the 200 ms poll and a bus call in progress. The run
      // thread itself must not call this, as a thread cannot join itself.
      t = std::move(fThread);
    }
    if (t.joinable()) t.join();
  }

 private:
  // Body of the request's thread. It owns the connection and closes it on each way out, and a
  // setup that fails is reported to the sink once.
  void run(const Request& request, const std::shared_ptr<BackendSink>& sink) {
    DBusConnection* c = connectBus();
    if (!c) {
      sink->failed({kLocationErrorDomain, kErrorService});
      return;
    }
    std::string clientPath;
    std::string errorName;
    DBusMessage* reply = call(c, dbus_message_new_method_call(kService, kManagerPath, kManagerInterface, "GetClient"),
                              &errorName);
    const char* path = nullptr;
    // `path` points into the reply, so it is copied before the reply is released.
    if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) clientPath = path;
    if (reply) dbus_message_unref(reply);
    // The client must be named before Start, and the first failed step skips the rest. The
    // threshold is sent in whole metres with the fraction dropped: 99.9 asks for 99.
    bool ok = !clientPath.empty() && setString(c, clientPath, "DesktopId", request.desktopId) &&
              setUint(c, clientPath, "DistanceThreshold", static_cast<uint32_t>(request.distanceFilter)) &&
              setUint(c, clientPath, "RequestedAccuracyLevel", accuracyLevel(request.desiredAccuracy));
    if (ok) {
      const std::string rule = "type='signal',sender='" + std::string(kService) + "',interface='" + kClientInterface +
                               "',member='LocationUpdated',path='" + clientPath + "'";
      // Added before Start, or the first signal could pass unseen. The path in the rule limits it
      // to this client's own updates.
      dbus_bus_add_match(c, rule.c_str(), nullptr);
      reply = call(c, dbus_message_new_method_call(kService, clientPath.c_str(), kClientInterface, "Start"), &errorName);
      ok = reply != nullptr;
      if (reply) dbus_message_unref(reply);
    }
    if (!ok) {
      // Only GetClient and Start record an error name, so access denied in one of them becomes
      // kErrorDenied; the other setup failures become kErrorService.
      sink->failed({kLocationErrorDomain, errorName == kAccessDenied ? kErrorDenied : kErrorService});
      closeBus(c);
      return;
    }
    while (!fStop.load() && dbus_connection_read_write(c, kPollMs)) {
      while (DBusMessage* m = dbus_connection_pop_message(c)) {
        const char* oldPath = nullptr;
        const char* newPath = nullptr;
        if (dbus_message_is_signal(m, kClientInterface, "LocationUpdated") &&
            dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &oldPath, DBUS_TYPE_OBJECT_PATH, &newPath,
                                  DBUS_TYPE_INVALID)) {
          Location fix;
          // The signal names only an object, so each value is fetched with a blocking call on the
          // same connection. Without both coordinates the update is dropped. Accuracy is optional
          // and stays at -1 when absent.
          if (getDouble(c, newPath, "Latitude", &fix.latitude) && getDouble(c, newPath, "Longitude", &fix.longitude)) {
            getDouble(c, newPath, "Accuracy", &fix.horizontalAccuracy);
            // A fix without a usable Timestamp gets the wall clock's time now, in the same epoch
            // seconds.
            if (!getTimestamp(c, newPath, &fix.timestamp))
              fix.timestamp = static_cast<double>(dispatch::Time::wallNow().nanos()) / 1e9;
            sink->locations({fix});
          }
        }
        // Released last, because newPath points into this message.
        dbus_message_unref(m);
      }
    }
    if (dbus_connection_get_is_connected(c)) {
      DBusMessage* m = dbus_message_new_method_call(kService, clientPath.c_str(), kClientInterface, "Stop");
      // No reply is awaited. Sending only queues the message, so the flush is what gets it out
      // before the connection is closed.
      dbus_connection_send(c, m, nullptr);
      dbus_message_unref(m);
      dbus_connection_flush(c);
    } else if (!fStop.load()) {
      // A lost bus is a failure only when nobody asked to stop.
      sink->failed({kLocationErrorDomain, kErrorService});
    }
    closeBus(c);
  }

  std::mutex fLock;
  std::thread fThread;
  std::atomic<bool> fStop{false};
};

}  // namespace

std::shared_ptr<Backend> makeGeoClueBackend() { return std::make_shared<GeoClueBackend>(); }

}  // namespace mrd
