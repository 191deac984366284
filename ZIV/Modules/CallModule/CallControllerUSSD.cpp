// The in-call supplementary-service strings ("0" to "5", "1X", "2X") as call actions, and the
// USSD strings the service hands over for the network. The USSD service calls these on the
// controller's queue, so the controller's fields are read in place; the actions that post
// (hold, end, make private) run after this returns, and the merge runs here: the controller's
// synchronous merge would wait for the queue it is called from.

#include <string>

#include "ZIV/Modules/CallModule/CallCommandDriver.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

void CallControllerUSSDDelegate::mergeCalls() {
  if (std::shared_ptr<CallController> c = controller()) c->mergeCalls_sync();
}

void CallControllerUSSDDelegate::releaseHeldOrSetUDUB() {
  std::shared_ptr<CallController> c = controller();
  if (c && c->fPreferredDriver) c->fPreferredDriver->endHeldCall();
}

void CallControllerUSSDDelegate::releaseActiveAcceptOther() {
  std::shared_ptr<CallController> c = controller();
  if (!c || c->fCurrentCalls.empty()) return;
  if (c->fCurrentCalls.size() == 1) {
    HVU_LOG(fLogger, 20, "One call. Unhold active");
    c->holdUnholdCall(c->fCurrentCalls.front()->getCallInfo().fUuid);
    return;
  }
  HVU_LOG(fLogger, 20, "More than one call. End active, answer waiting");
  c->endCurrentCall(std::string(), kWdCallSourceModeNormal);
}

namespace {

// The call whose radio call id the user typed; null for none.
std::shared_ptr<Call> callNumbered(CallController& controller, int32_t callNumber) {
  if (callNumber < 0) return nullptr;
  return controller.findCallByRadioCallId(static_cast<uint32_t>(callNumber));
}

}  // namespace

void CallControllerUSSDDelegate::releaseCall(int32_t callNumber) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (std::shared_ptr<Call> call = callNumbered(*c, callNumber)) c->endCall(call->getCallInfo().fUuid);
}

void CallControllerUSSDDelegate::holdActiveAcceptOther() {
  std::shared_ptr<CallController> c = controller();
  if (!c || c->fCurrentCalls.empty()) return;
  if (c->fCurrentCalls.size() == 1) {
    HVU_LOG(fLogger, 20, "One call. Hold active");
    c->holdUnholdCall(c->fCurrentCalls.front()->getCallInfo().fUuid);
    return;
  }
  HVU_LOG(fLogger, 20, "More than one call. Hold active, answer waiting");
  c->answerWaitingHoldOther_sync(c->fCurrentCalls.front()->getCallInfo().fUuid);
}

void CallControllerUSSDDelegate::holdAllExcept(int32_t callNumber) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (std::shared_ptr<Call> call = callNumbered(*c, callNumber)) c->makeCallPrivate(call->getCallInfo().fUuid);
}

void CallControllerUSSDDelegate::explicitCallTransfer() {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 20, "Call Control request for an explicit call transfer");
  if (c->fPreferredDriver) c->fPreferredDriver->explicitCallTransfer();
}

void CallControllerUSSDDelegate::activeateCCBS(int32_t) {
  if (controller()) HVU_LOG(fLogger, 40, "USSD:activeateCCBS - not implemented");
}

void CallControllerUSSDDelegate::handleCarrierDialString(const std::string& dialString) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<CallCommandDriver> target = c->fPreferredDriver;
  if (target && target == c->fIMSDriver && !c->fIMSDriver->isUSSDEnabled()) target = c->fZalmerDriver;
  if (target) target->sendUSSDProcedure(dialString);
}
