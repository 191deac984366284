#include "Source/CarrierBundles/StagedInstall.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Root/PlatformRoot.h"
#include "Source/DaemonUtilities.h"

std::string stagingFolder() {
  const char* home = _GetWirelessUserDirectory();
  return std::string(home ? home : "") + "/Library/";
}

bool installStagedFile(const std::string& staging, const std::string& destination, const std::string& fileName,
                       const hvu::LoggerBase& log, bool logMove) {
  const std::string staged = staging + fileName;
  const std::string installed = destination + fileName;
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper || !WdHelperGetServerMachPort(helper.get())) {
    log.log(40, "Failed to create mobile helper to move the generated overlay files");
    return false;
  }
  bool moved = false;
  const WdHelperResult r =
      WdMobileHelperInstallFile(helper.get(), staging.c_str(), destination.c_str(), fileName.c_str(), &moved);
  helper.reset();
  moved = moved && WdHelperSucceeded(r);
  if (logMove) log.log(40, "Moving %s to %s %s", staged.c_str(), installed.c_str(), moved ? "Succeeded" : "Failed");
  bool ok = false;
  if (moved) {
    struct stat st {};
    if (::stat(plat::path(installed).c_str(), &st) != 0) {
      log.log(40, "The generated file could not be accessed through stat: %s", std::strerror(errno));
    } else if (st.st_mode & S_IROTH) {
      log.log(40, "The generated file has proper permissions");
      ok = true;
    } else {
      log.log(40, "The generated file does not have proper permissions");
    }
  }
  removeFileAtPath(staged);
  return ok;
}
