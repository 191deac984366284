#pragma once
// The small objects through which calls, the command drivers, the audio driver and the USSD
// service report to the call controller. Each holds only a weak reference to the controller, so
// a report that arrives after the controller is gone finds nobody. Their operations come with
// the call-status, command-driver and USSD handling; here they are the controller's handles.

#include <memory>

#include "Platform/libhvutil/Loggable.h"

class CallController;

// Handed to every new Call (CallController::CallStatusDelegate); queue "CallStatusDelegate".
class CallControllerCallStatusDelegate : public hvu::SharedLoggable<CallControllerCallStatusDelegate> {
 public:
  static std::shared_ptr<CallControllerCallStatusDelegate> create(std::weak_ptr<CallController> controller);
  std::shared_ptr<CallController> controller() const { return fController.lock(); }

 private:
  explicit CallControllerCallStatusDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};

// Receives the drivers' and the audio driver's reports (CallController::CommandDriverDelegate);
// queue "CommandDriverDelegate".
class CallControllerCommandDriverDelegate : public hvu::SharedLoggable<CallControllerCommandDriverDelegate> {
 public:
  static std::shared_ptr<CallControllerCommandDriverDelegate> create(std::weak_ptr<CallController> controller);
  std::shared_ptr<CallController> controller() const { return fController.lock(); }

 private:
  explicit CallControllerCommandDriverDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};

// Handed to every USSD service (CallController::USSDCallControlDelegate); queue
// "USSDCallControlDelegate".
class CallControllerUSSDDelegate : public hvu::SharedLoggable<CallControllerUSSDDelegate> {
 public:
  static std::shared_ptr<CallControllerUSSDDelegate> create(std::weak_ptr<CallController> controller);
  std::shared_ptr<CallController> controller() const { return fController.lock(); }

 private:
  explicit CallControllerUSSDDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};
