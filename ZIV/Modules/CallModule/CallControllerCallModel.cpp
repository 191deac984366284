#include "ZIV/Modules/CallModule/CallController.h"

void CallController::sendToVoicemail(const CallUUIDRef& uuid) {
  execute([this, uuid] {
    HVU_LOG(fLogger, 40, "Send calls to voicemail");
    if (std::shared_ptr<Call> call = findCallByUUID(uuid)) call->callIgnored();
  });
}

void CallController::startDTMF(char) {}
void CallController::stopDTMF() {}
void CallController::sendDTMFDigitsNow() {}
void CallController::setDTMFType(int64_t) {}
void CallController::cancelHardPause() {}
int64_t CallController::getDTMFType() { return 0; }
std::string CallController::getHardPauseDigits(bool* ready) {
  if (ready) *ready = false;
  return {};
}

bool CallController::isKeswoldCallHandoffPossible() {
  return executeSync([this] { return fKeswoldCallHandoffPossible; });
}
