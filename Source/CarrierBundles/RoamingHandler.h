#pragma once
// Whether a subscription roams, as call control, packet data, IMS and the settings requests ask.
// This device keeps no roaming state of its own: the answer is always 0 (at home). Queue
// "RoamingHandler", logger "roam"; the answer is given on the caller's thread.
//
//   if (RoamingHandler::getInstance()->getRoamingStatus(0) == 1) { ... roaming ... }
//
// `getInstance` answers a handler a test installed (Tests/Source/Handlers/SettingsDoubles.h),
// else the process's instance.

#include <cstdint>
#include <memory>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

class RoamingHandler
    : public hvu::SharedLoggable<RoamingHandler>,
      public hvu::Singleton<RoamingHandler, RoamingHandler, hvu::PthreadMutexGuardPolicy<RoamingHandler>> {
 public:
  // The singleton's creator.
  static std::shared_ptr<RoamingHandler> create();
  ~RoamingHandler() override;

  // 1 while the subscription roams, 0 at home: 0 for every subscription here. Reads no state
  // and touches no queue. Virtual only so that a test can answer otherwise.
  virtual int32_t getRoamingStatus(uint32_t subscription);
  // The roaming part of a network-settings reset: nothing to reset on this device, so `hold`
  // goes at once.
  virtual void resetNetworkSettings(dispatch::GroupHold hold) { hold.reset(); }
  // A client's data-roaming switch: no data-roaming preference is kept here, so nothing changes.
  virtual void setDataRoamingEnabled(bool enabled) { (void)enabled; }

  // The installed handler, else `instance()`.
  static std::shared_ptr<RoamingHandler> getInstance();
  // Tests; null goes back to the process's instance.
  static void install(std::shared_ptr<RoamingHandler> handler);

 protected:
  RoamingHandler();
};
