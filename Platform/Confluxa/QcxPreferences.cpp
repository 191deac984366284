/*
 * Runs preferences sessions of two kinds, told apart by storeFile: the store's own file goes
 * through the confluxa::detail functions, any other through a TsPreferences domain. Reading and
 * watching are independent: a change event only calls the client back, and the client must
 * synchronize to see new values. Scheduling opens an inotify descriptor and hands it to the run
 * loop. Unscheduling and release both undo that through the same helper, so a session may be
 * released while still scheduled.
 */
#include "Platform/Confluxa/QcxPreferences.h"
#include "Platform/Confluxa/QcxPreferencesInternal.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsPreferences.h"

namespace {

constexpr std::string_view kPlistSuffix = ".plist";

// Does nothing when no watch is open, so release can call it unconditionally. The loop lets go of
// the descriptor before it is closed, as a closed number can be reused for an unrelated file.
// Clearing the loop lets the session be scheduled again, on another loop too.
void stopWatching(QcxPreferences& prefs) {
  if (prefs.watchFd < 0) return;
  prefs.loop->unwatchDescriptor(prefs.watchFd);
  ::close(prefs.watchFd);
  prefs.watchFd = -1;
  prefs.loop = nullptr;
}

// Drains the inotify queue; whether an event named the session's file.
bool drainEvents(const QcxPreferences& prefs) {
  alignas(inotify_event) char buffer[4096];
  bool matched = false;
  for (;;) {
    const ssize_t n = ::read(prefs.watchFd, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: drained (the descriptor is non-blocking)
    // Records vary in length: a header, then len bytes of NUL-padded name. With a 16-byte header
    // and "a.plist" padded to 16, the next record starts 32 bytes on.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && prefs.fileName == event->name) matched = true;
      // An overflow record carries no name, so the comparison above cannot match it.
      if (event->mask & IN_Q_OVERFLOW) matched = true;  // lost events: tell the client anyway
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return matched;
}

}  // namespace

QcxPreferencesRef QcxPreferencesCreate(const char* clientName, const char* prefsID) {
  if (!clientName || !*clientName) return nullptr;
  if (!prefsID) {
    auto* prefs = new QcxPreferences;
    prefs->clientName = clientName;
    prefs->storeFile = true;
    prefs->devicePath = kQcxStorePreferencesPath;
    prefs->fileName = prefs->devicePath.substr(prefs->devicePath.rfind('/') + 1);
    return prefs;
  }
  std::string_view id(prefsID);
  // The size test also refuses a bare ".plist" (6 characters), which would leave an empty domain;
  // "a.plist" passes and gives "a".
  if (id.size() <= kPlistSuffix.size() || id.substr(id.size() - kPlistSuffix.size()) != kPlistSuffix) {
    ts::logf(ts::kLogError, "Confluxa: preferences file \"%s\" is not a property list name", prefsID);
    return nullptr;
  }
  TsStringRef domain = TsStringGetConstant(id.substr(0, id.size() - kPlistSuffix.size()));
  std::string devicePath = TsPreferencesFilePath(domain, kTsPreferencesAnyUser, kTsPreferencesAnyHost);
  if (devicePath.empty()) return nullptr;  // refused and logged by the preferences layer
  auto* prefs = new QcxPreferences;
  prefs->clientName = clientName;
  prefs->domain = domain;
  prefs->devicePath = devicePath;
  prefs->fileName = devicePath.substr(devicePath.rfind('/') + 1);
  return prefs;
}

bool QcxPreferencesSetCallback(QcxPreferencesRef prefs, QcxPreferencesCallback callback, void* info) {
  if (!prefs) return false;
  prefs->callback = callback;
  prefs->info = info;
  return true;
}

bool QcxPreferencesScheduleWithRunLoop(QcxPreferencesRef prefs, ts::RunLoop* loop) {
  if (!prefs || !loop) return false;
  // Scheduling twice on the same loop succeeds without opening a second watch.
  if (prefs->loop) return prefs->loop == loop;
  const std::string folderDevice = prefs->devicePath.substr(0, prefs->devicePath.rfind('/'));
  // inotify can only watch a folder that exists, and the file may not have been written yet.
  if (int err = plat::files::makeFolders(plat::files::At::device(folderDevice)); err != 0) {
    ts::logf(ts::kLogError, "Confluxa: cannot make %s: %s", folderDevice.c_str(), std::strerror(err));
    return false;
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    ts::logf(ts::kLogError, "Confluxa: inotify: %s", std::strerror(errno));
    return false;
  }
  // Writers replace the file by a rename, so the folder is watched, not the file.
  const std::string folder = plat::path(folderDevice);
  if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
    ts::logf(ts::kLogError, "Confluxa: cannot watch %s: %s", folder.c_str(), std::strerror(errno));
    ::close(fd);
    return false;
  }
  // Set before the handler is registered, since draining reads watchFd from the session.
  prefs->watchFd = fd;
  prefs->loop = loop;
  // The handler holds a bare session pointer, so the watch must end before the session is freed.
  loop->watchDescriptor(fd, [prefs] {
    // However many events one drain finds, the client gets at most one call. Events for other
    // files in the folder are consumed silently.
    if (!drainEvents(*prefs)) return;
    if (prefs->callback) prefs->callback(prefs, kQcxPreferencesNotifyCommit | kQcxPreferencesNotifyApply, prefs->info);
  });
  return true;
}

bool QcxPreferencesUnscheduleFromRunLoop(QcxPreferencesRef prefs, ts::RunLoop* loop) {
  if (!prefs || !loop || prefs->loop != loop) return false;
  stopWatching(*prefs);
  return true;
}

bool QcxPreferencesSynchronize(QcxPreferencesRef prefs) {
  if (!prefs) return false;
  if (prefs->storeFile) return confluxa::detail::synchronizeStoreFile(prefs);
  return TsPreferencesSynchronize(prefs->domain, kTsPreferencesAnyUser, kTsPreferencesAnyHost);
}

TsPropertyListRef QcxPreferencesCopyValue(QcxPreferencesRef prefs, TsStringRef key) {
  if (!prefs || !key) return nullptr;
  if (prefs->storeFile) return confluxa::detail::copyStoreFileValue(prefs, key);
  return TsPreferencesCopyValue(key, prefs->domain, kTsPreferencesAnyUser, kTsPreferencesAnyHost);
}

void QcxPreferencesRelease(QcxPreferencesRef prefs) {
  if (!prefs) return;
  // Must come before the delete, because the run loop's handler points at this session.
  stopWatching(*prefs);
  if (prefs->storeFile) confluxa::detail::releaseStoreFile(prefs);
  delete prefs;
}

std::string QcxPreferencesGetClientName(QcxPreferencesRef prefs) { return prefs ? prefs->clientName : std::string(); }
std::string QcxPreferencesGetFilePath(QcxPreferencesRef prefs) { return prefs ? prefs->devicePath : std::string(); }
