#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Source/Common/ZIVAssert.h"

hvu::StaticLogger traceLogger() { return hvu::StaticLogger("trc"); }

namespace {

constexpr hvu::LogLevel kLevel = 40;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(plat::path(path).c_str(), &st) == 0;
}

// The remove failure line comes later, from the global queue, with the error of the failure.
void logRemoveFailure(const std::string& path, int err) {
  dispatch::globalQueue()->async([path, err] {
    HVU_LOG(traceLogger(), kLevel, "Failed to remove %s, err = %s\n", path.c_str(), std::strerror(err));
  });
}

// The alert is shown once per process; a failure to show it lets a later error try again.
std::mutex& alertLock() {
  static auto* m = new std::mutex;
  return *m;
}
bool sAlertShown = false;

std::string asciiOnly(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

// Renames only onto a free name (EEXIST otherwise). Entries may be folders, which the platform
// API's hard-link fallback cannot move: where the file system lacks the no-replace flag, a plain
// rename, the name having been free a moment before.
int renameIfFree(const std::string& from, const std::string& to) {
  const std::string hostFrom = plat::path(from);
  const std::string hostTo = plat::path(to);
  if (::renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0 ? 0 : errno;
}

// A record lock of `type` over the whole file, with the waiting call.
int setWholeFileLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return ::fcntl(fd, F_SETLKW, &lock);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error report.

void TraceReportFileError(const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  dispatch::globalQueue()->async([text = std::string(message)] { TraceHandleFileError(text.c_str()); });
}

void TraceHandleFileError(const char* message) {
  HVU_LOG(traceLogger(), kLevel, "File Error: '%s'\n", message);
  // The blocks run on a concurrent queue: testing the flag, showing and setting it are one step.
  std::lock_guard<std::mutex> guard(alertLock());
  if (sAlertShown) return;
  std::string text = "A file operation for Halvessa tracing has failed, you may be out of disk space. Details '";
  text += message;
  text += "'";
  TsUserNotificationRef alert = TraceShowUserAlert(kTraceFileErrorAlertTimeout, kTraceFileErrorAlertTitle, text.c_str());
  if (alert) {
    sAlertShown = true;
    TsUserNotificationRelease(alert);
    return;
  }
  systemlog::syslog(LOG_NOTICE, "TraceHandleFileError: Failed to create user notification\n");
  HVU_LOG(hvu::StaticLogger("misc"), kLevel, "TraceHandleFileError: Failed to create user notification\n");
}

TsUserNotificationRef TraceShowUserAlert(TsTimeInterval timeout, const char* title, const char* message) {
  const std::string header = asciiOnly(title);
  const std::string body = asciiOnly(message);
  TsMutableDictionaryRef dictionary = TsDictionaryCreateMutable();
  TsStringRef headerText = TsStringCreateWithCString(header.c_str(), kTsStringEncodingASCII);
  TsStringRef bodyText = TsStringCreateWithCString(body.c_str(), kTsStringEncodingASCII);
  TsDictionarySetValue(dictionary, kTsUserNotificationAlertHeaderKey, headerText);
  TsDictionarySetValue(dictionary, kTsUserNotificationAlertMessageKey, bodyText);
  int32_t error = 0;
  TsUserNotificationRef alert = TsUserNotificationCreate(timeout, kTsUserNotificationPlainAlertLevel, &error, dictionary);
  TsRelease(headerText);
  TsRelease(bodyText);
  TsRelease(dictionary);
  if (!alert) {
    HVU_LOG(traceLogger(), kLevel, "Couldn't show user notification Title: '%s' Message: '%s' \n", header.c_str(),
            body.c_str());
  }
  return alert;
}

namespace trace::testing {
void resetFileErrorAlert() {
  std::lock_guard<std::mutex> guard(alertLock());
  sAlertShown = false;
}
}  // namespace trace::testing

// ---------------------------------------------------------------------------------------------
// Utilities.

int TraceOpenFile(const std::string& path, int flags, bool report, mode_t mode) {
  int fd = ::open(plat::path(path).c_str(), flags | O_CLOEXEC, mode | S_IRUSR);
  if (fd < 0 && report) {
    TraceReportFileError("Error opening file %s, err = %s\n", path.c_str(), std::strerror(errno));
  }
  return fd;
}

int TraceCloseFile(int fd) {
  int ret = ::close(fd);
  // Linux releases the descriptor even when close is interrupted: closing again could close a
  // descriptor another thread has just been given.
  if (ret != 0 && errno == EINTR) return 0;
  if (ret != 0) {
    int err = errno;
    TraceReportFileError("Failed to close file; got errno=%d (%s)\n", err, std::strerror(err));
  }
  return ret;
}

bool TraceWriteAll(int fd, const void* bytes, size_t length, const std::string& path) {
  int err = plat::files::writeAll(fd, std::string_view(static_cast<const char*>(bytes), length));
  if (err == 0) return true;
  HVU_LOG(traceLogger(), kLevel, "Writing to %s failed, errno = %s\n", path.c_str(), std::strerror(err));
  errno = err;
  return false;
}

TraceCopyResult TraceCopyDescriptor(int in, int out, const std::string& source, const std::string& destination) {
  char buffer[4096];
  for (;;) {
    ssize_t ret = ::read(in, buffer, sizeof buffer);
    if (ret < 0 && errno == EINTR) continue;
    if (ret < 0) {
      // A folder or an unreadable file at the source is outside input, not a broken invariant.
      int err = errno;
      TraceReportFileError("Failed to read %s, err = %s (%u)\n", source.c_str(), std::strerror(err),
                           static_cast<unsigned>(err));
      return TraceCopyResult::kReadFailed;
    }
    if (ret == 0) return TraceCopyResult::kCopied;
    if (!TraceWriteAll(out, buffer, static_cast<size_t>(ret), destination)) return TraceCopyResult::kWriteFailed;
  }
}

bool TraceCopyFile(const std::string& source, const std::string& destination) {
  int in = TraceOpenFile(source, O_RDONLY, true, 0);
  if (in < 0) return false;
  int out = TraceOpenFile(destination, O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC, true, 0644);
  if (out < 0) {
    TraceReportFileError("Failed to open file %s for writing", destination.c_str());
    TraceCloseFile(in);
    return false;
  }
  // A copy that lost a chunk is no copy: stop, and leave no partial file behind.
  bool copied = TraceCopyDescriptor(in, out, source, destination) == TraceCopyResult::kCopied;
  int ret = TraceCloseFile(out);
  if (copied) ZIV_ASSERT(ret == 0);
  ret = TraceCloseFile(in);
  ZIV_ASSERT(ret == 0);
  if (!copied) ::unlink(plat::path(destination).c_str());
  return copied;
}

void TraceListDirectory(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(plat::path(folder).c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
}

std::string TraceUniquePath(const std::string& path) {
  if (!exists(path)) return path;
  for (uint32_t n = 1; n != 0; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%u", n);
    std::string candidate = path + suffix;
    if (!exists(candidate)) return candidate;
  }
  return path;
}

bool TraceMakeDirectory(const std::string& path, mode_t mode, bool allParents) {
  if (exists(path)) return true;
  if (!allParents) return ::mkdir(plat::path(path).c_str(), mode) == 0;
  return plat::files::makeFolders(plat::files::At::device(path), mode) == 0;
}

bool TraceCreateDirectory(const std::string& path, mode_t mode) {
  if (::mkdir(plat::path(path).c_str(), mode) == 0) return true;
  int err = errno;
  TraceReportFileError("Failed to create directory %s (0%3o), err = %s", path.c_str(), static_cast<unsigned>(mode),
                       std::strerror(err));
  return false;
}

bool TraceIsDirectory(const std::string& path) {
  DIR* dir = ::opendir(plat::path(path).c_str());
  if (!dir) {
    HVU_LOG(traceLogger(), kLevel,
            "Warning: %s does not exist or has incorrect permissions, or symbolic link pointing non-exist file \n",
            path.c_str());
    return false;
  }
  bool any = ::readdir(dir) != nullptr;
  ::closedir(dir);
  return any;
}

bool TraceRenamePath(const std::string& from, const std::string& to) {
  if (::rename(plat::path(from).c_str(), plat::path(to).c_str()) == 0) return true;
  int err = errno;
  TraceReportFileError("Failed to rename %s to %s, err = %s (%u)\n", from.c_str(), to.c_str(), std::strerror(err),
                       static_cast<unsigned>(err));
  return false;
}

bool TraceChmodPath(const std::string& path, mode_t mode) {
  if (::chmod(plat::path(path).c_str(), mode) == 0) return true;
  int err = errno;
  TraceReportFileError("Failed to chmod %s to %o, err = %s (%u)\n", path.c_str(), static_cast<unsigned>(mode),
                       std::strerror(err), static_cast<unsigned>(err));
  return false;
}

void TraceRemovePath(const std::string& path) {
  if (::remove(plat::path(path).c_str()) == 0) return;
  logRemoveFailure(path, errno);
}

bool TraceRemoveTree(const std::string& folder) {
  const std::string host = plat::path(folder);
  // The named folder as given (a link to a folder leads to it); below it nothing is followed.
  plat::files::UniqueFd top(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) {
    if (!exists(folder)) return false;
    TraceRemovePath(folder);  // no folder: what stands there goes as itself
    return true;
  }
  struct Entry {
    std::string relative;
    bool folder;
  };
  std::vector<Entry> entries;
  plat::files::WalkLimits limits;
  limits.maxDepth = 64;
  int err = plat::files::walkTree(
      plat::files::At::in(top.get(), "."),
      [&](const plat::files::WalkEntry& e) {
        entries.push_back({e.relative, S_ISDIR(e.status.st_mode)});
        return plat::files::WalkStep::kContinue;
      },
      limits);
  bool removed = err == 0;
  if (err != 0) {
    HVU_LOG(traceLogger(), kLevel, "Failed to read the tree %s, err = %s\n", folder.c_str(), std::strerror(err));
  }
  // Deepest first: the walk lists a folder before what it holds. A folder whose contents stayed
  // is left too, without a line of its own.
  std::vector<std::string> kept;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string& relative = it->relative;
    if (it->folder && std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
          return k.size() > relative.size() && k.compare(0, relative.size(), relative) == 0 &&
                 k[relative.size()] == '/';
        })) {
      kept.push_back(relative);
      continue;
    }
    const std::string shown = folder + "/" + relative;
    // unlinkat never follows the name: a link goes, its target stays.
    if (::unlinkat(top.get(), relative.c_str(), it->folder ? AT_REMOVEDIR : 0) == 0) continue;
    int failure = errno;
    if (failure == ENOENT) {
      HVU_LOG(traceLogger(), kLevel, "Warning: %s does not exists.\n", shown.c_str());
      continue;
    }
    logRemoveFailure(shown, failure);
    kept.push_back(relative);
    removed = false;
  }
  if (!removed) return false;
  top.reset();
  TraceRemovePath(folder);
  return true;
}

bool TraceMoveDirectoryContents(const std::string& from, const std::string& to,
                                std::map<std::string, std::string>* movedNames) {
  std::vector<std::string> names;
  TraceListDirectory(from, names);
  bool moved = true;
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    const std::string source = from + "/" + name;
    const std::string wanted = to + "/" + name;
    std::string target = TraceUniquePath(wanted);
    // Never over an entry that appeared since the look: take the next free name instead.
    int err = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (target != wanted) HVU_LOG(traceLogger(), kLevel, "Warning: using filename %s\n", target.c_str());
      err = renameIfFree(source, target);
      if (err != EEXIST) break;
      target = TraceUniquePath(wanted);
    }
    if (err != 0) {
      TraceReportFileError("Failed to rename %s to %s, err = %s\n", source.c_str(), target.c_str(),
                           std::strerror(err));
      moved = false;
    } else if (movedNames) {
      (*movedNames)[name] = TraceLastPathComponent(target);
    }
  }
  return moved;
}

std::string TraceFolderPath(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

std::string TraceLastPathComponent(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t start = path.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

int TraceLockPath(const std::string& path, uint32_t attempts) {
  const std::string host = plat::path(path);
  // Non-blocking open: a FIFO at the name must not hang the caller.
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    HVU_LOG(traceLogger(), kLevel, "Failed to open %s, err = %s\n", path.c_str(), std::strerror(errno));
  } else {
    // A record lock, not flock: a shared lock conflicts only with a write lock, which needs a
    // descriptor open for writing (impossible on a folder), so no other user can hold one off.
    for (uint32_t attempt = 0; attempt < std::max<uint32_t>(attempts, 1); ++attempt) {
      if (setWholeFileLock(fd, F_RDLCK) == 0) return fd;
      HVU_LOG(traceLogger(), kLevel, "Failed to lock %s, err = %s\n", path.c_str(), std::strerror(errno));
      if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  // The path is there and still no lock: something is wrong with our own trace folders.
  if (exists(path)) ZIV_ASSERT(false);
  if (fd >= 0) ::close(fd);
  return -1;
}

void TraceUnlockPath(const std::string& path, int fd) {
  if (setWholeFileLock(fd, F_UNLCK) != 0) {
    HVU_LOG(hvu::StaticLogger("misc"), kLevel, "Failed to unlock %s, err = %s\n", path.c_str(), std::strerror(errno));
    ZIV_ASSERT(false);
  }
  ::close(fd);
}

int TraceIsInternalBuild() { return _IsInternalBuild() ? 1 : 0; }
int TraceIsCarrierBuild() { return _IsCarrierBuild() ? 1 : 0; }
int TraceIsVendorBuild() { return _IsVendorBuild() ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// Shutdown marker.

int TraceCreateMarkerFile(const std::string& path, bool report) {
  // The folder is writable by everyone: remove whatever stands at the name and create our own
  // file exclusively, so a link planted in between cannot redirect the write.
  const std::string host = plat::path(path);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0) ::unlink(host.c_str());
  return TraceOpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, report, 0644);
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
    int fd = TraceCreateMarkerFile(kShutdownMarkerPath, true);
    if (fd >= 0) TraceCloseFile(fd);
  });
  return sCleanExit;
}

void removeShutdownMarker() { TraceRemovePath(kShutdownMarkerPath); }
