#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"

uint32_t iRatAppTypeForConnection(DataConnectionType type) {
  if (type > kDataConnectionUT) return kiRatAppTypeNone;
  switch (type) {
    case kDataConnectionIM:
    case kDataConnectionEm: return 1;
    case kDataConnectionBootstrap: return kiRatAppTypeNone;
    default: return 0;
  }
}
