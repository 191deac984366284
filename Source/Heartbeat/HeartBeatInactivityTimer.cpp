#include "Source/Heartbeat/HeartBeatInactivityTimer.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/SystemInit.h"

// Stand-in until the heartbeat is built: it logs the switch and sends nothing to the helper.
void setHeartBeatInactivityTimer(WdHelper*, bool enable, unsigned seconds) {
  if (!isRadioModuleLoaded()) return;
  hvu::StaticLogger log = makeModuleLogger(25);  // "pp"
  if (enable && seconds > 0) {
    HVU_LOG(log, 40, "Starting heart beat inactivity timer");
  } else {
    HVU_LOG(log, 40, "Stopping heart beat inactivity timer");
  }
}
