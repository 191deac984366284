#include "ZIV/Source/Common/ZIVLogEnvironment.h"

#include <time.h>

#include <cstdarg>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Source/Common/HvRootVersion.h"

namespace zivlog {

std::string wirelessHomeDirectory() {
  // With no home named for the user the logs still go to its usual home, never to the working
  // folder.
  const char* home = _GetWirelessUserDirectory();
  return home != nullptr && home[0] == '/' ? home : "/var/wireless";
}

std::string globalLogsFolder() { return wirelessHomeDirectory() + "/Library/Logs/"; }

bool buildKeepsGlobalLogSwitch() {
  return _IsInternalBuild() || _IsCarrierBuild() || _IsVendorBuild();
}

void systemLog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  systemlog::vsyslog(priority, format, args);
  va_end(args);
}

HeaderFacts headerFacts() {
  HeaderFacts facts{HvGetRootVersionString(), quiddle::copyString("BuildVersion"),
                    quiddle::copyString("ProductType"), 0, ""};
  // Interim, until the platform glue answers the boot time and boot arguments: the boot time
  // from the clocks, no boot arguments.
  timespec now{}, sinceBoot{};
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) == 0) {
    facts.bootTimeSeconds = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(sinceBoot.tv_sec);
  }
  return facts;
}

}  // namespace zivlog
