/*
 * Maps connection types to the application type numbers of the inter-RAT code and back.
 */
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"

#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"

uint32_t iRatAppTypeForConnection(DataConnectionType type) {
  // Tested first, since a value past kDataConnectionUT without a case would otherwise come back as
  // 0.
  if (type > kDataConnectionUT) return kiRatAppTypeNone;
  switch (type) {
    case kDataConnectionIM:
    case kDataConnectionEm: return 1;
    case kDataConnectionBootstrap: return kiRatAppTypeNone;
    default: return 0;
  }
}

DataConnectionType connectionTypeForiRatAppType(int32_t applicationType) {
  // Not a full inverse: kDataConnectionEm also maps to 1, but 1 comes back as kDataConnectionIM.
  return applicationType == 1 ? kDataConnectionIM : kDataConnectionTotal;
}

bool isVoiceAppType(int32_t applicationType) { return applicationType == 1 || applicationType == 2; }

DataContextType getiRatAppLinkTypeForConnection(DataiRatControllerInterface& controller, DataConnectionType type) {
  return controller.getiRatAppLinkType(static_cast<int32_t>(iRatAppTypeForConnection(type)));
}
