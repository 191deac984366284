#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libhvutil/Logger.h"

namespace {

// The trace subsystem's module logger ("trc"), on the daemon's log server.
hvu::StaticLogger traceLogger() { return hvu::StaticLogger("trc"); }

}  // namespace

void TraceRemovePath(const std::string& path) {
  if (::remove(plat::path(path).c_str()) == 0) return;
  int err = errno;
  dispatch::globalQueue()->async([path, err] {
    hvu::StaticLogger log = traceLogger();
    HVU_LOG(log, 40, "Failed to remove %s, err = %s\n", path.c_str(), std::strerror(err));
  });
}

bool checkShutdownMarker() {
  static bool sCleanExit = false;
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    const std::string marker = plat::path(kShutdownMarkerPath);
    struct stat st {};
    // lstat: a planted link counts as a marker, whatever it points at.
    bool present = ::lstat(marker.c_str(), &st) == 0 || errno != ENOENT;
    sCleanExit = !present;
    // The folder is writable by everyone: remove whatever stands at the name and create our own
    // file exclusively, so a link planted in between cannot redirect the write.
    if (present) ::unlink(marker.c_str());
    plat::files::UniqueFd fd;
    if (int err = plat::files::createExclusive(plat::files::At::host(marker), 0644, &fd); err != 0) {
      hvu::StaticLogger log = traceLogger();
      HVU_LOG(log, 40, "Error opening file %s, err = %s\n", kShutdownMarkerPath, std::strerror(err));
      return;
    }
  });
  return sCleanExit;
}

void removeShutdownMarker() { TraceRemovePath(kShutdownMarkerPath); }
