#pragma once
// The IMS command driver as call control sees it: the command-driver interface plus the Wi-Fi
// mode, the media stack and emergency over iWLAN. The IMS subsystem sits above call control, so
// it binds its maker at static initialisation; without one `create` answers null.
//
//   auto driver = IMSCommandDriver::create(queue, "IMSCallCommandDriver", delegate);
//   if (driver) driver->init();

#include <memory>
#include <string>

#include "ZIV/Modules/CallModule/CallCommandDriver.h"

class CallControllerCommandDriverDelegate;

class IMSCommandDriver : public CallCommandDriver {
 public:
  using Maker = std::shared_ptr<IMSCommandDriver> (*)(dispatch::QueueRef queue, std::string name,
                                                      std::shared_ptr<CallControllerCommandDriverDelegate> delegate);

  // The driver made by the bound maker on `queue`, or null with none bound.
  static std::shared_ptr<IMSCommandDriver> create(dispatch::QueueRef queue, std::string name,
                                                  std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  // Null unbinds.
  static void bindMaker(Maker maker);

  // Starts the driver; on the driver's queue after create.
  virtual void init() {}
  virtual void setWifiMode(bool onWifi) = 0;
  // Application-processor media stack over Wi-Fi, else the baseband's; `emergencySelector` 1 for
  // an emergency call, 0 otherwise.
  virtual void setPreferredMediaStack(bool overWifi, int32_t emergencySelector) = 0;
  virtual void setEmergencyOverIWLan(bool on) = 0;

 protected:
  IMSCommandDriver(dispatch::QueueRef queue, std::string name)
      : CallCommandDriver(std::move(queue), std::move(name), "call.CmdDriver.IMS") {}
};
