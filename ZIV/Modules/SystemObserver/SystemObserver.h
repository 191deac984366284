#pragma once
// The daemon's watcher of device-wide conditions that steer telephony: display on, device
// locked, battery saver, internet over Wi-Fi, cellular internet, and the daemon's starts since
// the device booted. It fires "statusBarVisible", "displayLocked", "wifiAvailable" and
// "internetAvailable", publishes "/wd/props/battery_saver_mode" and "/wd/props/wifi_status", and
// answers a few queries. Everything runs on its queue "SystemObserver".
//
//   uint32_t starts = SystemObserver::instance()->getStartsSinceBoot();   // 1 on the first start
//
// Sources: the named notifications "com.vorlane.atrion.hasBlankedScreen" (non-zero: blanked),
// "com.vorlane.atrion.lockstate" (non-zero: locked), "com.vorlane.system.batterysavermode"
// (non-zero: on), the reachability of 0.0.0.0 (Platform/Confluxa) and "pdpContextStateChange".
// Boot time: the whole seconds of "btime" in "/proc/stat" (a wall-clock step after boot changes
// it, and the count then starts again at 1).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Confluxa/Reachability.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

enum class WifiStatus : uint8_t { kUnavailable = 0, kAvailable = 1 };
const char* asString(WifiStatus status);  // "kUnavailable", "kAvailable", "???"

struct DisplayStateModel {
  bool DisplayIsOn = true;
  bool DisplayIsLocked = true;
  enum Flag { kDisplayIsOn, kDisplayIsLocked };
  // Logs "<flag>, from <old> to <new>", stores the value; whether it changed.
  bool changeFlag(Flag flag, bool value);
};

class SystemObserver : public hvu::SharedLoggable<SystemObserver>,
                       public hvu::Singleton<SystemObserver, SystemObserver, hvu::PthreadMutexGuardPolicy<SystemObserver>> {
 public:
  // The singleton's creator: posts the initialisation as the queue's first block.
  static std::shared_ptr<SystemObserver> create();
  ~SystemObserver() override;

  // Each waits for the observer's queue (never call them from it).
  bool isDisplayLocked() const;
  bool isWiFiAvailable() const;
  bool isInternetAvailable() const;
  uint32_t getStartsSinceBoot() const;

  // The kernel's boot time in whole seconds ("btime" of "/proc/stat"); 0 when unreadable.
  static int64_t readBootTime();

  // The screen-change and lock-state metrics' submitters, bound by the metrics library at static
  // initialisation (none: nothing is submitted).
  using MetricSubmitter = void (*)(bool value);
  static void bindMetricSubmitters(MetricSubmitter screenChange, MetricSubmitter lockStateChange);

 private:
  SystemObserver();
  void init_sync();
  void registerForNotifications();
  void pollStates();
  void handleDisplayStatus_sync(bool on, bool forced);
  void handleLockStatus_sync(bool locked, bool forced);
  void handleBatterySaverModeOnChange_sync(bool mode);
  static void reachabilityCallback(uint32_t flags);
  void handleWiFiAvailability_sync(bool available);
  void handleCellularInternetChange_sync(int contextId, packet::State state, int connectionMask, bool flag,
                                         IPFamily family);
  void updateInternetAvailability_sync();
  void countStartsSinceBoot_sync();

  int32_t fDisplayToken = -1;
  int32_t fLockToken = -1;
  int32_t fBatterySaverToken = -1;
  uint32_t fStartsSinceBoot = 0;
  DisplayStateModel fDisplayState;
  std::shared_ptr<confluxa::ReachabilityTarget> fReachability;
  hvu::RestModule fRestModule;
  rest::property_source_t<rest::battery_saver_mode> fBatterySaverMode;
  rest::property_source_t<rest::wifi_status> fWifiStatus;
  bool fWiFiAvailable = false;
  bool fCellularInternetAvailable = false;
  bool fInternetAvailable = false;
};
