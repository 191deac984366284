/*
 * Builds the three delegates that the calls, the drivers and the USSD service hold to reach the
 * controller. Each create() moves a weak reference into a private constructor, which gives the
 * object its own named serial queue and the "call" log category. Since the reference is weak, a
 * delegate that outlives the controller does not keep it alive.
 */
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"

CallControllerCallStatusDelegate::CallControllerCallStatusDelegate(std::weak_ptr<CallController> controller)
    : SharedLoggable(dispatch::createSerialQueue("CallStatusDelegate"), "call", "call"),
      fController(std::move(controller)) {}

std::shared_ptr<CallControllerCallStatusDelegate> CallControllerCallStatusDelegate::create(
    std::weak_ptr<CallController> controller) {
  // The constructor is private, so std::make_shared could not reach it; the new expression has to
  // stand inside a member.
  return make_shared_ptr(new CallControllerCallStatusDelegate(std::move(controller)));
}

CallControllerCommandDriverDelegate::CallControllerCommandDriverDelegate(std::weak_ptr<CallController> controller)
    : SharedLoggable(dispatch::createSerialQueue("CommandDriverDelegate"), "call", "call"),
      fController(std::move(controller)) {}

std::shared_ptr<CallControllerCommandDriverDelegate> CallControllerCommandDriverDelegate::create(
    std::weak_ptr<CallController> controller) {
  return make_shared_ptr(new CallControllerCommandDriverDelegate(std::move(controller)));
}

CallControllerUSSDDelegate::CallControllerUSSDDelegate(std::weak_ptr<CallController> controller)
    : SharedLoggable(dispatch::createSerialQueue("USSDCallControlDelegate"), "call", "call"),
      fController(std::move(controller)) {}

std::shared_ptr<CallControllerUSSDDelegate> CallControllerUSSDDelegate::create(std::weak_ptr<CallController> controller) {
  return make_shared_ptr(new CallControllerUSSDDelegate(std::move(controller)));
}
