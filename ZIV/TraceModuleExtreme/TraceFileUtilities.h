#pragma once
// File-system utilities of the trace subsystem, their error report, and the daemon's shutdown
// marker.
//
// Every path here is a device path ("/var/wireless/Library/Logs/..."), mapped under the platform
// root at the system call; log lines and reports name the device path. Lines go to the module
// logger "trc" at level 40. A "reported" error goes through TraceReportFileError: a "File Error:"
// line from the default global queue and, once per process, a user alert.
//
// The marker "/tmp/hv.shutdown" exists while the daemon runs and is removed by a clean
// shutdown, so the next start can tell whether the previous run ended cleanly.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/libhvutil/Logger.h"

// The trace subsystem's module logger, "trc".
hvu::StaticLogger traceLogger();

// ---------------------------------------------------------------------------------------------
// Error report.

// Formats the message (cut to 255 characters) and hands it to TraceHandleFileError on the
// default global queue, so the caller never waits for the alert.
void TraceReportFileError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "File Error: '<message>'"; shows the alert unless one was shown in this process.
void TraceHandleFileError(const char* message);
// A plain alert of `timeout` seconds with `title` as header and `message` as text (non-ASCII
// bytes shown as '?'); null when it cannot be created. The caller releases it.
TsUserNotificationRef TraceShowUserAlert(TsTimeInterval timeout, const char* title, const char* message);

inline constexpr const char* kTraceFileErrorAlertTitle = "Halvessa Trace File Error";
inline constexpr TsTimeInterval kTraceFileErrorAlertTimeout = 20;

// ---------------------------------------------------------------------------------------------
// Utilities. None throws; each answers its result.

// open(2) with `flags` (close-on-exec added) and `mode` plus owner-read; -1 on failure, reported
// when `report` is true.
int TraceOpenFile(const std::string& path, int flags, bool report, mode_t mode);
// close(2); a failure is reported. Returns close's result.
int TraceCloseFile(int fd);
// Writes all `length` bytes (going on after short writes and EINTR). On failure logs and answers
// false, with errno set to the failure.
bool TraceWriteAll(int fd, const void* bytes, size_t length, const std::string& path);
// Copies `source` to `destination` (created or truncated, mode 0644). A failed read or write
// stops the copy and removes the partial destination: false.
bool TraceCopyFile(const std::string& source, const std::string& destination);
// Copies what is left to read of `in` onto `out` in reads of 4096 bytes. A read error is
// reported (naming `source`) and answers kReadFailed; a failed write answers kWriteFailed
// (TraceWriteAll has logged it). Either stops the copy.
enum class TraceCopyResult { kCopied, kReadFailed, kWriteFailed };
TraceCopyResult TraceCopyDescriptor(int in, int out, const std::string& source, const std::string& destination);
// Appends every entry name of `folder`, "." and ".." included; nothing when it does not open.
void TraceListDirectory(const std::string& folder, std::vector<std::string>& names);
// `path` when nothing is there (not even a dangling link), else the first free "<path>-N", N = 1, 2, ...
std::string TraceUniquePath(const std::string& path);
// True at once when something exists at `path`. Otherwise one mkdir, or with `allParents`
// every missing folder from the root down, each with `mode`; false when one cannot be made.
bool TraceMakeDirectory(const std::string& path, mode_t mode, bool allParents);
// One mkdir; a failure is reported.
bool TraceCreateDirectory(const std::string& path, mode_t mode);
// True when `path` opens as a folder (following a link) and yields an entry.
bool TraceIsDirectory(const std::string& path);
// rename(2) / chmod(2); a failure is reported.
bool TraceRenamePath(const std::string& from, const std::string& to);
bool TraceChmodPath(const std::string& path, mode_t mode);
// Removes a file or an empty folder (a link as itself); a failure is logged later, from the
// default global queue, with the error of the failure.
void TraceRemovePath(const std::string& path);
// Removes everything in `folder` and then `folder`. The named folder is taken as given (a link
// to a folder is followed once); inside it nothing is followed: a link goes as a link, only real
// folders are descended. False when nothing is at `folder` or something inside stayed.
bool TraceRemoveTree(const std::string& folder);
// Moves every entry of `from` into `to`; a name already taken there gets the first free "-N"
// form ("Warning: using filename %s"). Every entry is tried; false when any rename failed. With
// `movedNames`, each moved entry's name maps to the name it got in `to`.
bool TraceMoveDirectoryContents(const std::string& from, const std::string& to,
                                std::map<std::string, std::string>* movedNames = nullptr);
// `folder` ending in one '/' ("a" gives "a/", "a/" stays).
std::string TraceFolderPath(const std::string& folder);
// The last non-empty component ("a/b/" gives "b").
std::string TraceLastPathComponent(const std::string& path);
// A descriptor of `path` holding a shared record lock over the whole file (fcntl, waiting form),
// trying up to `attempts` times a second apart; -1 when nothing is at `path`. A path that exists
// but cannot be locked is a broken invariant.
int TraceLockPath(const std::string& path, uint32_t attempts);
// Releases the lock and closes `fd`; a failed release is a broken invariant.
void TraceUnlockPath(const std::string& path, int fd);
// The build type (DaemonUtilities.h) as 0 or 1.
int TraceIsInternalBuild();
int TraceIsCarrierBuild();
int TraceIsVendorBuild();

// ---------------------------------------------------------------------------------------------
// Shutdown marker.

// A marker file in a folder anyone may write to: whatever stands at `path` (a planted link too) is
// removed, then the file is created exclusively, never through a link
// (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0644). The open descriptor, or -1 (reported only
// with `report`).
int TraceCreateMarkerFile(const std::string& path, bool report);

// Computed once per process: true when the previous run ended cleanly (no marker was present).
// Either way the marker is (re)created for this run; a marker that cannot be made is reported.
// A marker that is a link, even a dangling one, counts as present and is replaced, never
// written through.
bool checkShutdownMarker();
// Removes the marker (a clean shutdown).
void removeShutdownMarker();

inline constexpr const char* kShutdownMarkerPath = "/tmp/hv.shutdown";

namespace trace::testing {
// Forgets that the file-error alert was shown, so the next error shows one again.
void resetFileErrorAlert();
}  // namespace trace::testing
