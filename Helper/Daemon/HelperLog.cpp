#include "Helper/Daemon/HelperLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/libhvutil/CappedLogFile.h"

namespace wdhelperd {
namespace {
std::mutex gLock;
int gFd = -1;                               // standard error, when asked for
std::unique_ptr<hvu::CappedLogFile> gFile;  // a log file: capped and rotated as the daemon's
}  // namespace

void setLogFile(const std::string& hostPath) {
  std::lock_guard<std::mutex> lock(gLock);
  if (gFd >= 0) ::close(gFd);
  gFd = -1;
  gFile.reset();
  if (hostPath == "-") {
    gFd = ::dup(STDERR_FILENO);
  } else if (!hostPath.empty()) {
    gFile = hvu::CappedLogFile::open(hostPath, hvu::CappedLogFile::limitsFromEnvironment());
  }
}

void logLine(const char* service, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gFd < 0 && !gFile) {
      systemlog::syslog(LOG_NOTICE, "%s: %s", service, text);
      return;
    }
  }
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char line[2300];
  int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03ld WendmireHelper[%d] %s: %s\n",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, static_cast<long>(now.tv_usec / 1000), static_cast<int>(::getpid()),
                        service, text);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (line[len - 1] != '\n') line[len - 1] = '\n';
  std::lock_guard<std::mutex> lock(gLock);
  if (gFile) {
    gFile->write(line, len);
  } else if (gFd >= 0) {
    ssize_t ignored = ::write(gFd, line, len);
    (void)ignored;
  }
}

}  // namespace wdhelperd
