#include "ZIV/Source/Common/FileLogWriter.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdarg>
#include <cstring>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Source/Common/ZIVLogEnvironment.h"

namespace {

// Log lines of the dump writer go to "rm:".
const char* const kLoggerName = "rm:";

// Names are cut to the writer's limit.
void copyName(char* to, const char* from) {
  const size_t n = ::strnlen(from, FileLogWriter::kMaxNameLength);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// A line on "rm:" at level 40.
void logRm(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logRm(const char* format, ...) {
  hvu::StaticLogger log(kLoggerName);
  va_list args;
  va_start(args, format);
  log.vlog(40, format, args);
  va_end(args);
}

bool pathExists(const char* devicePath) {
  struct stat st {};
  return ::stat(plat::path(devicePath).c_str(), &st) == 0;
}

// Dump files must not fill the page cache; Linux has no per-descriptor switch, so the pages
// already cached are dropped instead.
int dropCachedPages(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace

LogWriter::~LogWriter() = default;

FileLogWriter* FileLogWriter::getInstance() {
  static FileLogWriter* sInstance = [] {
    auto* writer = new FileLogWriter;  // never destroyed: dumps may run until the process ends
    writer->setFolder(zivlog::globalLogsFolder() + "Baseband/");
    return writer;
  }();
  return sInstance;
}

FileLogWriter::~FileLogWriter() { close(); }

void FileLogWriter::setFolder(const std::string& path) {
  fFolder = path;
  if (fFolder.empty() || fFolder.back() != '/') fFolder.push_back('/');
}

int FileLogWriter::countLogs() {
  std::string host = plat::path(fFolder);
  DIR* dir = ::opendir(host.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "log", 3) != 0) continue;
    struct stat st {};
    std::string full = host + "/" + entry->d_name;
    if (::stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ++count;
  }
  ::closedir(dir);
  return count;
}

time_t FileLogWriter::currentTime() const { return ::time(nullptr); }

bool FileLogWriter::openNewLog(const char* name) {
  close();
  char path[kMaxNameLength + 1];
  if (name != nullptr && name[0] != '\0') {
    copyName(path, name);
  } else {
    time_t now = currentTime();
    struct tm local {};
    ::localtime_r(&now, &local);
    // A counter that no longer fits the name cannot make it unique; give up long before.
    constexpr int kMaxCounter = 10000;
    int i = 0;
    for (; i < kMaxCounter; ++i) {
      char stamp[kMaxNameLength + 32];
      int n = std::snprintf(stamp, sizeof stamp, "%slog-%d-%2.2d-%2.2d-%2.2d-%2.2d-%2.2d",
                            fFolder.c_str(), local.tm_year + 1900, local.tm_mon + 1,
                            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
      if (i > 0 && n >= 0 && static_cast<size_t>(n) < sizeof stamp) {
        std::snprintf(stamp + n, sizeof stamp - n, "-%d", i);
      }
      copyName(fLastName, stamp);
      copyName(path, (std::string(fLastName) + ".txt").c_str());
      if (!pathExists(path)) break;
    }
    if (i == kMaxCounter) {
      logRm("fopen(%s) failed: %s (%d)", path,
              std::strerror(EEXIST), EEXIST);
      zivlog::systemLog(LOG_NOTICE, "fopen(%s) failed: %s (%d)", path, std::strerror(EEXIST),
                        EEXIST);
      return false;
    }
  }

  fFile = std::fopen(plat::path(path).c_str(), "wb");
  if (fFile == nullptr) {
    int err = errno;
    logRm("fopen(%s) failed: %s (%d)", path,
            std::strerror(err), err);
    zivlog::systemLog(LOG_NOTICE, "fopen(%s) failed: %s (%d)", path, std::strerror(err), err);
    return false;
  }
  if (int err = dropCachedPages(::fileno(fFile)); err != 0) {
    logRm("Warning: fcntl(%s, F_NOCACHE, 1) failed: %s (%d)",
            path, std::strerror(err), err);
    zivlog::systemLog(LOG_WARNING, "Warning: fcntl(%s, F_NOCACHE, 1) failed: %s (%d)", path,
                      std::strerror(err), err);
  }
  return true;
}

void FileLogWriter::close() {
  if (fFile == nullptr) return;
  std::fflush(fFile);
  dropCachedPages(::fileno(fFile));
  std::fclose(fFile);
  fFile = nullptr;
}

void FileLogWriter::printf(const char* format, ...) {
  if (fFile == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(fFile, format, args);
  va_end(args);
}

void FileLogWriter::appendToLastLog(const char* format, ...) {
  if (fFile != nullptr) return;
  char path[kMaxNameLength + 8];
  std::snprintf(path, sizeof path, "%s.txt", fLastName);
  if (!pathExists(path)) {
    logRm("couldn't open %s.txt", fLastName);
    return;
  }
  FILE* file = std::fopen(plat::path(path).c_str(), "a");
  if (file == nullptr) {
    int err = errno;
    logRm("Open last log %s failed: %s (%d)", path,
            std::strerror(err), err);
    zivlog::systemLog(LOG_NOTICE, "Open last log %s failed: %s (%d)", path, std::strerror(err),
                      err);
    return;
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fclose(file);
}

void FileLogWriter::writeRaw(const void* bytes, size_t length) {
  if (fFile == nullptr || length == 0) return;
  if (std::fwrite(bytes, 1, length, fFile) == 0) {
    int err = errno;
    zivlog::systemLog(LOG_NOTICE, "fwrite() body failed: %s (%d)", std::strerror(err), err);
  }
}

void FileLogWriter::makeUUIDString(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  unsigned char b[16] = {};
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4 (random)
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  std::snprintf(buffer, size, "%s", text);
}

std::string getBasebandCrashLogFolder() {
  return zivlog::globalLogsFolder() + "Wreckfile/Baseband/";
}

void createBasebandCrashLogFolder() {
  _CreateDirectoriesToPath(getBasebandCrashLogFolder().c_str(), _GetWirelessUserUID(),
                           _GetWirelessUserGID(), 0750);
}
