#pragma once
// Application run states of client processes. The platform has no application-state source on
// Linux: each process's state is a record that a tool writes (Tools/appstatectl), one binary
// property list per process, "/var/run/appstate/<pid>.plist" under the platform root, with the
// process id, the run state (2 suspended, 4 background, 8 and 32 foreground, ...), the display
// identifier, "PaneBackgroundModes" and the process's start time (field 22 of the real
// "/proc/<pid>/stat"), so a record left by an earlier process with that pid is ignored. A post
// of "com.vorlane.applicationstate.changed" (no pid) makes a monitor rescan the folder.
//
// A record is read only when it is a regular file (opened without following a link), owned by
// root or by the reading process's user, and writable by no one else: otherwise it is ignored
// with a log line, so a client cannot grant itself a state or a background mode.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDictionary.h"

// Keys of the information dictionaries.
extern const char* const PlqApplicationStateProcessIDKey;   // number
extern const char* const PlqApplicationStateKey;            // number: the run state
extern const char* const PlqApplicationStateDisplayIDKey;   // string

namespace appstate {

inline constexpr const char* kRecordFolder = "/var/run/appstate";
inline constexpr const char* kChangedNotification = "com.vorlane.applicationstate.changed";
inline constexpr const char* kBackgroundModesKey = "PaneBackgroundModes";
inline constexpr const char* kStartTimeKey = "StartTime";

struct Record {
  pid_t pid = 0;
  int32_t state = 0;
  std::string displayId;
  std::vector<std::string> backgroundModes;
  uint64_t startTime = 0;
};

// Field 22 of "/proc/<pid>/stat" (clock ticks since boot); none when the process is gone.
std::optional<uint64_t> processStartTime(pid_t pid);

// The record's device path.
std::string recordPath(pid_t pid);
// Writes (atomic replace) or removes a record; 0 or an errno value.
int writeRecord(const Record& record);
int removeRecord(pid_t pid);

enum class ReadResult { kOk, kMissing, kRefused, kStale, kUnreadable };
// Reads the record of `pid` under the rules above; `why` says why one is not used.
ReadResult readRecord(pid_t pid, Record* record, std::string* why);

}  // namespace appstate

// Reports the records' changes as information dictionaries, on its own queue.
class PlqApplicationStateMonitor {
 public:
  using Handler = std::function<void(TsDictionaryRef info)>;  // borrowed for the call
  PlqApplicationStateMonitor();
  ~PlqApplicationStateMonitor();

  // Each record whose state or start time changed since the last scan reaches `handler`.
  void setHandler(Handler handler);
  // The information of `pid` (its process id, and its state and display identifier when a
  // record is used); `completion` runs on the monitor's queue.
  void applicationInfoForPID(pid_t pid, std::function<void(TsDictionaryRef info)> completion);
  // The background modes of the process's record (empty without one).
  std::vector<std::string> backgroundModesForPID(pid_t pid);
  void invalidate();

 private:
  void rescan_sync();
  dispatch::QueueRef fQueue;
  uint64_t fWatcher = 0;
  std::mutex fLock;
  Handler fHandler;
  bool fValid = true;
  std::map<pid_t, std::pair<int32_t, uint64_t>> fSeen;  // on fQueue: pid -> (state, start time)
};
