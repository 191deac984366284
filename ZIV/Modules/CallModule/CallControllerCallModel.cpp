/*
 * Queues a voicemail request for one call, and answers the handoff question synchronously, both on
 * the controller's queue.
 */
#include "ZIV/Modules/CallModule/CallController.h"

void CallController::sendToVoicemail(const CallUUIDRef& uuid) {
  execute([this, uuid] {
    HVU_LOG(fLogger, 40, "Send calls to voicemail");
    if (std::shared_ptr<Call> call = findCallByUUID(uuid)) call->callIgnored();
  });
}

bool CallController::isKeswoldCallHandoffPossible() {
  return executeSync([this] { return fKeswoldCallHandoffPossible; });
}
