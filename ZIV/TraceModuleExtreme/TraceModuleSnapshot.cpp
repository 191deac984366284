// Snapshots and scratch preservation of the trace module: everything here runs on its monitor
// (the scratch backup during init). Lines go to "trc" at level 40, some also to the system log.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/TraceSnapshotInfo.h"
#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

namespace {

constexpr int32_t kCoreDumpTraceKind = 5;

std::string withoutTrailingSlash(const std::string& folder) {
  return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

bool hasEntries(const std::string& folder) {
  std::vector<std::string> names;
  TraceListDirectory(folder, names);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n != "." && n != ".."; });
}

// Regular files of `folder` whose names begin with "omadm", by name; `error` is the errno of a
// failed scan other than the folder's absence.
std::vector<std::string> omadmLogs(const std::string& folder, int& error) {
  std::vector<std::string> names;
  error = 0;
  DIR* dir = ::opendir(plat::path(folder).c_str());
  if (!dir) {
    if (errno != ENOENT) error = errno;
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("omadm", 0) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A folder failure of a snapshot: an error in the system log and a line on "trc".
void reportSnapshotError(const char* format, const std::string& first, const std::string& second = "") {
  systemlog::syslog(LOG_ERR, format, first.c_str(), second.c_str());
  HVU_LOG(traceLogger(), 40, format, first.c_str(), second.c_str());
}

// A relative link `link` to `target`, replacing whatever link stood there.
bool pointLinkAt(const std::string& link, const std::string& target) {
  return plat::files::replaceWithSymlink(plat::files::At::device(link), target) == 0;
}

}  // namespace

std::string TraceModuleExtreme::getSnapshotName() const {
  std::lock_guard<std::mutex> held(fSnapshotNameLock);
  return fSnapshotName;
}

void TraceModuleExtreme::snapshot(Callback callback, const std::string& reason, bool restartTraces, bool isResetting,
                                  const std::string& timestamp) {
  HVU_LOG(traceLogger(), 40, "%s isResetting %u\n", "snapshot", isResetting ? 1u : 0u);
  queueWork(kStateSnapshotting, std::move(callback),
            std::make_shared<Body>([this, reason, restartTraces, isResetting, timestamp](WorkCallback& done) {
              done.setSuccess(workSnapshot(reason, restartTraces, isResetting, timestamp));
            }));
}

bool TraceModuleExtreme::workSnapshot(const std::string& reason, bool restartTraces, bool isResetting,
                                      const std::string& timestamp) {
  HVU_LOG(traceLogger(), 40, "Work Snapshot\n");
  snapshotInternal(reason, restartTraces, isResetting, timestamp,
                   [this](Trace& trace, const TraceSnapshotInfo& info) { snapshotTrace(trace, info); });
  return true;
}

void TraceModuleExtreme::snapshotTrace(Trace& trace, const TraceSnapshotInfo& info) {
  if (fIsResetting || trace.getKind() != kCoreDumpTraceKind) {
    trace.snapshot(info);
    return;
  }
  HVU_LOG(traceLogger(), 40, "Got snapshot for coredump, fIsResetting %u, ignore\n", fIsResetting ? 1u : 0u);
}

void TraceModuleExtreme::snapshotInternal(const std::string& reason, bool restartTraces, bool isResetting,
                                          const std::string& timestamp, const TraceStep& step) {
  assertSynchronized();
  TraceSnapshotInfo info;
  snapshotInternalPrepare(reason, isResetting, timestamp, info);

  WdHelperRef rootHelper;
  if (TraceIsInternalBuild() || TraceIsCarrierBuild() || TraceIsVendorBuild()) {
    rootHelper = WdRootHelperCreate();
    if (!rootHelper || !WdHelperGetServerMachPort(rootHelper.get())) {
      rootHelper.reset();
      HVU_LOG(traceLogger(), 40, "Could not create root helper for syslog capture\n");
    } else {
      WdRootHelperSyslogCapture(rootHelper.get(), (info.fPath + "-syslogpre").c_str());
    }
  }
  forEachTrace([&](Trace& trace) { step(trace, info); });
  if (rootHelper) {
    WdRootHelperSyslogCapture(rootHelper.get(), (info.fPath + "-syslogpost").c_str());
    rootHelper.reset();
  }
  snapshotInternalFinish(restartTraces);
  // The state stays Snapshotting until the completion sets Idle: an operation queued meanwhile
  // waits for the whole snapshot, as every operation holds its state from gate to completion.
}

void TraceModuleExtreme::snapshotInternalPrepare(const std::string& reason, bool isResetting,
                                                 const std::string& timestamp, TraceSnapshotInfo& info) {
  HVU_LOG(traceLogger(), 40, "%s isResetting %u\n", "snapshotInternalPrepare", isResetting ? 1u : 0u);
  fIsResetting = isResetting;
  // Made as the shutdown marker is: a link planted at the name never makes us create its target.
  fDumpMarker = TraceCreateMarkerFile(kTraceDumpMarkerPath, false);
  if (fDumpMarker < 0) HVU_LOG(traceLogger(), 40, "Could not create the dump marker %s\n", kTraceDumpMarkerPath);

  // What an interrupted snapshot left goes to the daemon's own leftovers folder, on the same
  // file system and readable by nobody else, never into this snapshot.
  if (hasEntries(fWorkspaceFolder)) {
    TraceMakeDirectory(fLeftoversFolder, kTraceFolderMode, true);
    if (TraceMoveDirectoryContents(withoutTrailingSlash(fWorkspaceFolder), withoutTrailingSlash(fLeftoversFolder))) {
      HVU_LOG(traceLogger(), 40, "Copied workspace into %s\n", fLeftoversFolder.c_str());
    }
  }
  TraceMakeDirectory(fWorkspaceFolder, kTraceFolderMode, true);

  if (timestamp.empty() || !info.fTime.parse(timestamp.c_str(), kTraceTimeStampFormat)) info.fTime.setToNow();
  const std::string name = info.fTime.getSnapshotName();
  const std::string saving = fSnapshotFolder + name;
  HVU_LOG(traceLogger(), 40, "Saving log files as %s-*\n", saving.c_str());
  systemlog::syslog(LOG_NOTICE, "Saving log files as %s-*\n", saving.c_str());
  info.fPath = fWorkspaceFolder + name;
  {
    std::lock_guard<std::mutex> held(fSnapshotNameLock);
    fSnapshotName = name;
  }
  HVU_LOG(traceLogger(), 40, "Saving traces to %s-*\n", info.fPath.c_str());
  info.fTimeText.clear();
  info.fTimeValid = false;
  info.fReason = reason;
  info.fIsResetting = isResetting;
}

void TraceModuleExtreme::snapshotInternalFinish(bool restartTraces) {
  moveWorkspaceToSnapshotFolder();
  if (fDumpMarker >= 0) {
    TraceCloseFile(fDumpMarker);
    fDumpMarker = -1;
    TraceRemovePath(kTraceDumpMarkerPath);
  }
  copyOmadmLogs();
  if (restartTraces) startTraces(dispatch::Group::create());
  fIsResetting = true;
}

void TraceModuleExtreme::moveWorkspaceToSnapshotFolder() {
  if (!TraceMakeDirectory(fSnapshotFolder, kTraceFolderMode, true)) {
    reportSnapshotError("Creating a snapshot folder (%s) has failed!\n", fSnapshotFolder);
    return;
  }
  const int lock = TraceLockPath(fSnapshotFolder, fLockAttempts);
  if (lock < 0) return;
  // The dump's "latest" link is made again in the snapshot folder, to the name the dump gets
  // there: moved along, it would arrive as "latest-ziv-log.txt-N" pointing at an older dump.
  const std::string workspaceLink = fWorkspaceFolder + kZIVLatestDumpLink;
  char target[256];
  const ssize_t length = ::readlink(plat::path(workspaceLink).c_str(), target, sizeof target - 1);
  std::string dumpName;
  if (length > 0) {
    dumpName.assign(target, static_cast<size_t>(length));
    TraceRemovePath(workspaceLink);
  }
  std::map<std::string, std::string> moved;
  if (!TraceMoveDirectoryContents(withoutTrailingSlash(fWorkspaceFolder), withoutTrailingSlash(fSnapshotFolder),
                                  &moved)) {
    reportSnapshotError("Moving the workspace folder (%s) to snapshot folder (%s) has failed!\n", fWorkspaceFolder,
                        fSnapshotFolder);
  }
  auto dump = moved.find(dumpName);
  if (!dumpName.empty() && dump != moved.end()) {
    const std::string link = fSnapshotFolder + kZIVLatestDumpLink;
    if (!pointLinkAt(link, dump->second)) {
      HVU_LOG(traceLogger(), 40, "Error in creating symlink from %s to %s\n", link.c_str(),
              (fSnapshotFolder + dump->second).c_str());
    }
    if (auto* ziv = dynamic_cast<ZIVLogTrace*>(findTrace(traceNameFor(kZIVLogTraceKind)))) {
      ziv->dumpMoved(fSnapshotFolder + dump->first, fSnapshotFolder + dump->second);
    }
  }
  TraceUnlockPath(fSnapshotFolder, lock);
}

void TraceModuleExtreme::copyOmadmLogs() {
  int error = 0;
  const std::vector<std::string> logs = omadmLogs(fOmadmFolder, error);
  if (error != 0) {
    HVU_LOG(traceLogger(), 40, "Failed to scandir() when copying OMADM log files with error: %d:%s\n", error,
            std::strerror(error));
  }
  if (logs.empty()) return;
  const std::string target = fSnapshotFolder + "omadm/";
  if (!TraceMakeDirectory(target, kTraceFolderMode, true)) {
    reportSnapshotError("Creating a (%s) folder has failed!\n", target);
    return;
  }
  const int lock = TraceLockPath(target, fLockAttempts);
  if (lock < 0) return;
  bool copied = true;
  for (const std::string& name : logs) {
    if (!TraceCopyFile(fOmadmFolder + name, target + name)) {
      copied = false;
      break;
    }
  }
  if (copied) {
    const std::string link = target + kOmadmLatestLink;
    if (!pointLinkAt(link, logs.back())) {
      HVU_LOG(traceLogger(), 40, "Error in creating symlink from %s to %s\n", logs.back().c_str(), link.c_str());
    }
  }
  TraceUnlockPath(target, lock);
}

void TraceModuleExtreme::backupScratchContents(bool keepScratchLogs) {
  const std::string scratch = withoutTrailingSlash(fScratchFolder);
  if (TraceIsInternalBuild() || TraceIsCarrierBuild() || TraceIsVendorBuild()) {
    const char* suffix = nullptr;
    if (!checkShutdownMarker()) {
      suffix = "-uncleanshutdown.hv";
    } else if (keepScratchLogs) {
      suffix = "-scratch.hv";
    }
    struct stat st {};
    if (suffix && ::lstat(plat::path(scratch).c_str(), &st) == 0) {
      // The snapshot folder may not exist yet, and the name may be taken: neither may cost the
      // evidence of an unclean shutdown.
      TraceMakeDirectory(fSnapshotFolder, kTraceFolderMode, true);
      TraceTime now;
      now.setToNow();
      const std::string backup = TraceUniquePath(fSnapshotFolder + now.getSnapshotName() + suffix);
      if (TraceRenamePath(scratch, backup)) {
        HVU_LOG(traceLogger(), 40, "Backing up scratch contents to %s\n", backup.c_str());
        TraceMakeDirectory(scratch, kTraceFolderMode, false);
        return;
      }
    }
  }
  if (TraceRemoveTree(scratch)) {
    TraceMakeDirectory(scratch, kTraceFolderMode, false);
  } else {
    HVU_LOG(traceLogger(), 40, "Failed to remove scratch contents\n");
  }
}
