#pragma once
// Stand-in of the daemon's watcher of device-wide conditions: so far only the count of daemon
// starts since the device booted, which the start-up metric reports.
//
//   uint32_t starts = SystemObserver::instance()->getStartsSinceBoot();   // 1 on the first start

#include <cstdint>
#include <memory>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

class SystemObserver : public hvu::SharedLoggable<SystemObserver>,
                       public hvu::Singleton<SystemObserver, SystemObserver, hvu::PthreadMutexGuardPolicy<SystemObserver>> {
 public:
  // The singleton's creator: counts this start on the observer's queue before it returns.
  static std::shared_ptr<SystemObserver> create();

  // Daemon starts since the device booted, this one included (waits for the count).
  uint32_t getStartsSinceBoot() const;

 private:
  SystemObserver() : SharedLoggable("SystemObserver", "sysobs") {}
  void countStartsSinceBoot_sync();

  uint32_t fStartsSinceBoot = 0;
};
