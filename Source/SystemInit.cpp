#include "Source/SystemInit.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "Source/DaemonUtilities.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/ZIVRadioModule.h"

// Stand-ins until the platform start-up helpers are built: system init only makes the daemon's
// folders and obtains the radio module and its model mask; there is no power observer thread
// and nothing to power off. A test makes a step fail by naming it in WD_STANDIN_FAIL
// ("systemInit", "startPowerObserver"), to reach main's failed-start paths.

namespace {

bool standInFails(std::string_view step) {
  const char* fail = std::getenv("WD_STANDIN_FAIL");
  if (!fail) return false;
  std::string_view list(fail);
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.substr(start, comma - start) == step) return true;
    start = comma + 1;
  }
  return false;
}

bool gRadioModuleLoaded = false;

}  // namespace

bool systemInit(const char*, const char* layer1TraceArgs, bool disableModemResetDetect) {
  if (standInFails("systemInit")) return false;
  const std::string home = _GetWirelessUserDirectory() ? _GetWirelessUserDirectory() : "";
  const uint32_t uid = _GetWirelessUserUID();
  const uint32_t gid = _GetWirelessUserGID();
  // Errors, existing folders included, are ignored.
  _CreateDirectoriesToPath((home + "/Library/").c_str(), uid, gid, 0755);
  _CreateDirectoriesToPath((home + "/Library/Preferences/").c_str(), uid, gid, 0755);
  _CreateDirectoriesToPath((home + "/Library/Logs/").c_str(), uid, gid, 0775);
  _CreateDirectoriesToPath((home + "/Library/Logs/Baseband/").c_str(), uid, gid, 0775);

  gRadioModuleLoaded = true;
  ZIVRadioModule* radio = getRadioModule();  // the first call creates and starts it
  if (!radio) {
    gRadioModuleLoaded = false;
    hvu::StaticLogger log = makeModuleLogger(kZivModuleMisc);
    HVU_LOG(log, 40, "ZIVRadioModule not started");
    return true;
  }
  setModelMask(radio->getModelMask());
  if (layer1TraceArgs) radio->setLowLevelTrace(layer1TraceArgs);
  if (disableModemResetDetect) radio->setDisableModemResetDetect(true);
  return true;
}

bool isRadioModuleLoaded() { return gRadioModuleLoaded; }

bool startPowerObserver() { return !standInFails("startPowerObserver"); }

bool stopPowerObserver() { return true; }

void powerOffModem() {}
