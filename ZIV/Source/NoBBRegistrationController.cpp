#include "ZIV/Source/NoBBRegistrationController.h"

#include "Source/Base/ModuleLoggers.h"

void NoBBRegistrationController::setRegNotificationStatus(bool) {
  HVU_LOG(makeNamedLogger("reg"), 40, "NoBBRegistrationController::setRegNotificationStatus: not supported");
}
