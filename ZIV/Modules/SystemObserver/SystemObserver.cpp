#include "ZIV/Modules/SystemObserver/SystemObserver.h"

#include <netinet/in.h>

#include <atomic>
#include <cinttypes>
#include <fstream>
#include <sstream>

#include "Platform/Tessaline/TsNotify.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

constexpr const char* kDisplayNotification = "com.vorlane.atrion.hasBlankedScreen";
constexpr const char* kLockNotification = "com.vorlane.atrion.lockstate";
constexpr const char* kBatterySaverNotification = "com.vorlane.system.batterysavermode";

const char* boolText(bool value) { return value ? "true" : "false"; }

std::atomic<SystemObserver::MetricSubmitter> gScreenChangeSubmitter{nullptr};
std::atomic<SystemObserver::MetricSubmitter> gLockStateSubmitter{nullptr};

uint64_t readTokenState(int32_t token, bool* ok = nullptr) {
  uint64_t state = 0;
  const bool read = TsNotifyGetState(token, &state) == kTsNotifyStatusOK;
  if (ok) *ok = read;
  return read ? state : 0;
}

}  // namespace

const char* asString(WifiStatus status) {
  switch (status) {
    case WifiStatus::kUnavailable: return "kUnavailable";
    case WifiStatus::kAvailable: return "kAvailable";
  }
  return "???";
}

bool DisplayStateModel::changeFlag(Flag flag, bool value) {
  bool& stored = flag == kDisplayIsOn ? DisplayIsOn : DisplayIsLocked;
  HVU_LOG(makeNamedLogger("DisplayStateModel:changeFlag"), 40, "%s, from %s to %s",
          flag == kDisplayIsOn ? "DisplayIsOn" : "DisplayIsLocked", boolText(stored), boolText(value));
  const bool changed = stored != value;
  stored = value;
  return changed;
}

SystemObserver::SystemObserver()
    : SharedLoggable("SystemObserver", "sysobs"), fRestModule(getQueue(), "SystemObserver") {}

SystemObserver::~SystemObserver() {
  HVU_LOG(fLogger, 20, "Deregistering for system observer notifications");
  if (fDisplayToken != -1) TsNotifyCancel(fDisplayToken);
  if (fLockToken != -1) TsNotifyCancel(fLockToken);
  fDisplayToken = fLockToken = -1;
  if (fReachability) {
    fReachability->attachToQueue(nullptr);
    fReachability->setCallback(nullptr);
  }
  if (fBatterySaverToken != -1) TsNotifyCancel(fBatterySaverToken);
  fReachability.reset();
}

std::shared_ptr<SystemObserver> SystemObserver::create() {
  std::shared_ptr<SystemObserver> observer = make_shared_ptr(new SystemObserver);
  observer->execute([observer] { observer->init_sync(); });
  return observer;
}

bool SystemObserver::isDisplayLocked() const {
  return executeSync([this] { return fDisplayState.DisplayIsLocked; });
}
bool SystemObserver::isWiFiAvailable() const {
  return executeSync([this] { return fWiFiAvailable; });
}
bool SystemObserver::isInternetAvailable() const {
  return executeSync([this] { return fInternetAvailable; });
}
uint32_t SystemObserver::getStartsSinceBoot() const {
  return executeSync([this] { return fStartsSinceBoot; });
}

void SystemObserver::bindMetricSubmitters(MetricSubmitter screenChange, MetricSubmitter lockStateChange) {
  gScreenChangeSubmitter.store(screenChange);
  gLockStateSubmitter.store(lockStateChange);
}

int64_t SystemObserver::readBootTime() {
  std::ifstream in("/proc/stat");  // the kernel's own, never under the platform root
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("btime ", 0) != 0) continue;
    return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void SystemObserver::init_sync() {
  assertSynchronized();
  hvu::connect(*this, event::pdpContextStateChange, &SystemObserver::handleCellularInternetChange_sync);
  fRestModule.connect(restEndpoint());
  fBatterySaverMode.bind(fRestModule);
  fBatterySaverMode.publish(fBatterySaverMode.get());
  fWifiStatus.bind(fRestModule);
  fWifiStatus.publish(fWifiStatus.get());
  registerForNotifications();
  pollStates();
  countStartsSinceBoot_sync();
}

void SystemObserver::registerForNotifications() {
  HVU_LOG(fLogger, 20, "Registering for system observer notifications");
  std::weak_ptr<SystemObserver> weak = std::static_pointer_cast<SystemObserver>(shared_from_this());

  TsNotifyStatus status = TsNotifyRegisterDispatch(kDisplayNotification, &fDisplayToken, getQueue(), [weak](int32_t token) {
    auto self = weak.lock();
    if (!self) {
      HVU_LOG(makeNamedLogger("sysobs"), 40, "System Observer has been destroyed, not handling display status notification");
      return;
    }
    self->handleDisplayStatus_sync(readTokenState(token) == 0, false);
  });
  ZIV_ASSERT(status == NOTIFY_STATUS_OK);
  HVU_LOG_STREAM(fLogger, 20) << "Received the token: " << fDisplayToken << " for display status";

  status = TsNotifyRegisterDispatch(kLockNotification, &fLockToken, getQueue(), [weak](int32_t token) {
    auto self = weak.lock();
    if (!self) {
      HVU_LOG(makeNamedLogger("sysobs"), 40, "System Observer has been destroyed, not handling lock notification");
      return;
    }
    self->handleLockStatus_sync(readTokenState(token) != 0, false);
  });
  ZIV_ASSERT(status == NOTIFY_STATUS_OK);
  HVU_LOG_STREAM(fLogger, 20) << "Received the token: " << fLockToken << " for lock status";

  if (!fReachability) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    fReachability = confluxa::ReachabilityTarget::createWithAddress(&address, sizeof address);
  }
  if (fReachability) {
    fReachability->setCallback(&SystemObserver::reachabilityCallback);
    fReachability->attachToQueue(getQueue());
  }

  status = TsNotifyRegisterDispatch(kBatterySaverNotification, &fBatterySaverToken, getQueue(), [weak](int32_t token) {
    auto self = weak.lock();
    if (!self) {
      HVU_LOG(makeNamedLogger("sysobs"), 40,
              "System Observer has been destroyed, not handlingbattery saver mode notification");
      return;
    }
    bool ok = false;
    const uint64_t state = readTokenState(token, &ok);
    if (ok) self->handleBatterySaverModeOnChange_sync(state != 0);
  });
  if (status != kTsNotifyStatusOK) {
    HVU_LOG_STREAM(fLogger, 80) << "Failed to register for battery saver mode notification: " << status;
    fBatterySaverToken = -1;
  } else {
    HVU_LOG_STREAM(fLogger, 20) << "Received token: " << fBatterySaverToken << " for battery saver mode";
  }
}

void SystemObserver::pollStates() {
  HVU_LOG(fLogger, 40, "Polling for the states of screen, lock, reachability status, and battery saver mode");
  if (fDisplayToken != -1) {
    const uint64_t state = readTokenState(fDisplayToken);
    HVU_LOG_STREAM(fLogger, 20) << "Getting the display status: " << state;
    handleDisplayStatus_sync(state == 0, true);
  }
  if (fLockToken != -1) {
    const uint64_t state = readTokenState(fLockToken);
    HVU_LOG_STREAM(fLogger, 20) << "Getting the lock status: " << state;
    handleLockStatus_sync(state != 0, true);
  }
  if (fReachability) {
    HVU_LOG(fLogger, 20, "Getting the reachability status");
    uint32_t flags = 0;
    if (fReachability->getFlags(&flags)) reachabilityCallback(flags);
  }
  if (fBatterySaverToken != -1) {
    bool ok = false;
    const uint64_t state = readTokenState(fBatterySaverToken, &ok);
    if (ok) {
      HVU_LOG_STREAM(fLogger, 20) << "Got battery saver mode: " << state;
      handleBatterySaverModeOnChange_sync(state != 0);
    }
  }
}

void SystemObserver::handleDisplayStatus_sync(bool on, bool forced) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 20) << "Handling call back for Display status, current state: " << (on ? "ON" : "OFF");
  const bool changed = fDisplayState.changeFlag(DisplayStateModel::kDisplayIsOn, on);
  if (changed || forced) {
    HVU_LOG_STREAM(fLogger, 20) << "Sending the display status event forcefully (" << boolText(forced)
                                << ") or state has changed (" << boolText(changed) << ")";
    event::statusBarVisible(on);
  }
  if (changed) {
    if (MetricSubmitter submit = gScreenChangeSubmitter.load()) submit(on);
  }
}

void SystemObserver::handleLockStatus_sync(bool locked, bool forced) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 20) << "Handling call back for Lock status, current state: "
                              << (locked ? "Locked" : "Unlocked");
  const bool changed = fDisplayState.changeFlag(DisplayStateModel::kDisplayIsLocked, locked);
  if (changed || forced) {
    HVU_LOG_STREAM(fLogger, 20) << "Sending the lock status event forcefully (" << boolText(forced)
                                << ") or state has changed (" << boolText(changed) << ")";
    event::displayLocked(locked);
  }
  if (changed) {
    HVU_LOG_STREAM(fLogger, 20) << "Submitting lock state metric with " << boolText(locked);
    if (MetricSubmitter submit = gLockStateSubmitter.load()) submit(locked);
  }
}

void SystemObserver::handleBatterySaverModeOnChange_sync(bool mode) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 10) << "handleBatterySaverModeOnChange_sync(): Got BatterySaverMode: " << mode;
  fBatterySaverMode.publish(mode);  // also when it did not change
}

void SystemObserver::reachabilityCallback(uint32_t flags) {
  const bool reachable = (flags & confluxa::kReachable) != 0;
  const bool viaCellular = (flags & confluxa::kIsWWAN) != 0;
  const bool wifiReachable = reachable && !viaCellular;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", flags);
  HVU_LOG_STREAM(makeNamedLogger("sysobs"), 20)
      << "Qcx Reachability changed, with current value: " << hex << ", " << "Internet Reachable: "
      << boolText(reachable) << ", " << "Internet Reachable via WWAN: " << boolText(viaCellular) << ", "
      << "Internet Reachable via WiFi: " << boolText(wifiReachable);
  std::shared_ptr<SystemObserver> self = instance();
  self->execute([self, wifiReachable] { self->handleWiFiAvailability_sync(wifiReachable); });
}

void SystemObserver::handleWiFiAvailability_sync(bool available) {
  assertSynchronized();
  if (available != fWiFiAvailable) {
    HVU_LOG_STREAM(fLogger, 40) << "WiFi Availability is changing from " << boolText(fWiFiAvailable) << " to "
                                << boolText(available);
    fWiFiAvailable = available;
    event::wifiAvailable(available);
    fWifiStatus.publish(rest::wifi_status{static_cast<uint8_t>(available ? WifiStatus::kAvailable
                                                                         : WifiStatus::kUnavailable)});
  }
  updateInternetAvailability_sync();
}

void SystemObserver::handleCellularInternetChange_sync(int, packet::State state, int connectionMask, bool, IPFamily) {
  assertSynchronized();
  if (!(connectionMask & 0x1)) return;
  const bool available = state == 2;
  if (available != fCellularInternetAvailable) {
    HVU_LOG_STREAM(fLogger, 40) << "Cellular internet availability is changing from "
                                << boolText(fCellularInternetAvailable) << " to " << boolText(available);
    fCellularInternetAvailable = available;
  }
  updateInternetAvailability_sync();
}

void SystemObserver::updateInternetAvailability_sync() {
  assertSynchronized();
  const bool internet = fCellularInternetAvailable || fWiFiAvailable;
  if (internet == fInternetAvailable) return;
  HVU_LOG_STREAM(fLogger, 40) << "Internet availability is changing from " << boolText(fInternetAvailable) << " to "
                              << boolText(internet);
  fInternetAvailable = internet;
  event::internetAvailable(internet);
}

void SystemObserver::countStartsSinceBoot_sync() {
  assertSynchronized();
  const uint64_t boot = static_cast<uint64_t>(readBootTime());
  ZIVPersistentProperties* props = ZIVPersistentProperties::instance();
  uint32_t previous = 0;
  uint64_t stored = 0;
  if (props->getHexValue64("BootTime", stored) && stored == boot) {
    if (!props->getHexValue("WendmireStartsThisBoot", previous)) previous = 0;
    fStartsSinceBoot = previous + 1;
  } else {
    fStartsSinceBoot = 1;
    previous = 0;
  }
  if (previous == 0) props->setHexValue64("BootTime", boot);
  props->setHexValue("WendmireStartsThisBoot", fStartsSinceBoot);
  HVU_LOG_STREAM(fLogger, 40) << "Wendmire starts since device boot: " << fStartsSinceBoot;
}
