#pragma once
// The driver and power layer: system power messages (sleep, wake) with their acknowledgement,
// the power-source services and their properties, and the device registry.
//
// System power messages come from two places, both always watched:
//   - the named notifications "com.vorlane.hardel.power.will-sleep", "...will-not-sleep" and
//     "...will-power-on" (posted with tsnotify, or by whatever plays the platform's part);
//   - systemd-logind, when the system bus has "org.freedesktop.login1": one "sleep" inhibitor in
//     "delay" mode is held; PrepareForSleep(true) is will-sleep and its acknowledgement closes
//     the inhibitor; PrepareForSleep(false) is will-power-on, and a new inhibitor is taken then
//     (closing first one that an unacknowledged sleep left open). logind sleeps anyway once its
//     delay limit ("InhibitDelayMaxSec") has passed; the sleep then stays unacknowledged.
// Each message gets an id (1, 2, ... per process). Every acknowledgement sets the state of
// "com.vorlane.hardel.power.acknowledged" to the message's id and posts that name; it acts only
// on its own message's source, so a named will-sleep never closes logind's inhibitor. With no
// bus, no login1, a refused Inhibit, login1 appearing later or the bus lost there is one log
// line each, and the named notifications carry on.
//
// Power sources: every supply of type "Battery" in "/sys/class/power_supply/" under the platform
// root. "Amperage" is current_now / 1000 (mA), positive while status is "Charging" and negative
// while "Discharging"; "AdapterInfo" is 1 while a "Mains", "USB" or "Wireless" supply is online,
// else absent; "CycleCount" is cycle_count, absent without that file. power_supply "add" uevents
// are matches, "change" uevents and the named notification
// "com.vorlane.hardel.power.battery-status-changed" are battery-status-changed messages. Uevents
// reach only processes in the initial network namespace.
//
// Messages are queued and the port's run-loop source is signalled; the owner calls
// deliverPending() on its own thread after its run loop returned, so a handler never runs
// inside a source's dispatch and may run the loop itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/RunLoop.h"

namespace hardel {

enum PowerMessageType : uint32_t {
  kMessageSystemWillSleep = 1,
  kMessageSystemWillNotSleep = 2,
  kMessageSystemWillPowerOn = 3,
  kMessageBatteryStatusChanged = 4,
};

enum class MessageSource : uint32_t { kNamedNotification = 1, kLogind = 2 };

inline constexpr const char* kWillSleepNotification = "com.vorlane.hardel.power.will-sleep";
inline constexpr const char* kWillNotSleepNotification = "com.vorlane.hardel.power.will-not-sleep";
inline constexpr const char* kWillPowerOnNotification = "com.vorlane.hardel.power.will-power-on";
inline constexpr const char* kBatteryStatusChangedNotification = "com.vorlane.hardel.power.battery-status-changed";
inline constexpr const char* kAcknowledgedNotification = "com.vorlane.hardel.power.acknowledged";
inline constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply/";
inline constexpr const char* kDeviceTreeFolder = "/proc/device-tree";

// Where this layer's lines go (default: the Tessaline log at information level).
void setLogSink(std::function<void(std::string_view line)> sink);

// --- system power ---------------------------------------------------------------------------

using PowerCallback = std::function<void(uint32_t connection, uint32_t type, intptr_t id)>;

class SystemPowerPort {
 public:
  // Watches the named notifications at once and logind on the calling thread's run loop.
  // Null when the named notifications cannot be watched.
  static std::shared_ptr<SystemPowerPort> registerForSystemPower(PowerCallback callback);
  ~SystemPowerPort();

  uint32_t connection() const { return fConnection; }
  // Signalled whenever a message waits.
  const ts::RunLoopSourceRef& runLoopSource() const { return fSource; }
  // Calls the callback for each waiting message, oldest first, on the calling thread; returns
  // how many. A callback may call it again (nested), each message is delivered once.
  size_t deliverPending();
  // Stops both watchers and leaves logind's bus; no message is delivered afterwards.
  void deregister();

  struct Impl;
  explicit SystemPowerPort(PowerCallback callback);

 private:
  uint32_t fConnection = 0;
  ts::RunLoopSourceRef fSource;
  std::shared_ptr<Impl> fImpl;
};

// Allows the power change the message `id` of `connection` announced; from any thread. False
// when the connection is gone or the id is not one of its unacknowledged messages.
bool allowPowerChange(uint32_t connection, intptr_t id);

// --- power sources --------------------------------------------------------------------------

struct PowerSourceService {
  std::string name;  // the supply's folder name
};

struct PowerSourceProperties {
  std::optional<int32_t> amperage;
  std::optional<int32_t> adapterInfo;
  std::optional<int32_t> cycleCount;
};

// The battery supplies now present, in name order.
std::vector<PowerSourceService> copyMatchingPowerSources();
// Its properties now; every one absent when the supply is gone.
PowerSourceProperties readPowerSourceProperties(const PowerSourceService& service);

class PowerSourcePort {
 public:
  using MatchedHandler = std::function<void(const std::vector<PowerSourceService>& services)>;
  using InterestHandler = std::function<void(const PowerSourceService& service, uint32_t message)>;

  // Listens to power_supply uevents (where the kernel lets it) on the calling thread's run loop
  // and to the battery-status-changed notification. Null only when nothing can be watched.
  static std::shared_ptr<PowerSourcePort> create();
  ~PowerSourcePort();

  const ts::RunLoopSourceRef& runLoopSource() const { return fSource; }
  // Battery supplies added later reach `handler` (the caller reads the present ones itself).
  void setMatchedHandler(MatchedHandler handler);
  // The battery-status-changed messages of `service` reach `handler`.
  void addInterest(const PowerSourceService& service, InterestHandler handler);
  size_t deliverPending();
  void destroy();

  struct Impl;
  PowerSourcePort();

 private:
  ts::RunLoopSourceRef fSource;
  std::shared_ptr<Impl> fImpl;
};

// --- registry -------------------------------------------------------------------------------

enum class RegistryLookup { kFound, kNotFound, kNoRegistry };
// The first property called `name` below the device tree's top ("/proc/device-tree" under the
// root, resolved first when it is a link), searched depth first in name order without following
// links.
RegistryLookup copyRegistryProperty(std::string_view name, std::vector<uint8_t>* value);

}  // namespace hardel

// --- driver services by class name ----------------------------------------------------------
// A user connection to a driver service, opened by its class name, one numbered method called
// with scalar inputs, closed again. No Linux driver offers the services the daemon asks for, so
// the table starts empty; whoever plays a service (a test) registers it here. Any thread.

namespace hardel {

// Answers 0 on success, else an errno value.
using DriverServiceMethod = std::function<int(uint32_t method, const std::vector<uint64_t>& inputs)>;

// Replaces the class's service; an empty function removes it.
void registerDriverService(const std::string& className, DriverServiceMethod method);
// ENOENT when no service of that class is registered; else what its method answers.
int callDriverServiceMethod(const std::string& className, uint32_t method, const std::vector<uint64_t>& inputs);

}  // namespace hardel
