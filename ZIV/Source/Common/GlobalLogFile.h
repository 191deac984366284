#pragma once
// The global log: a continuous copy of the ZIV log's text while global logs are on, in files
// "Wendmire-<Y>-<MM>-<DD>-<hh>-<mm>-<ss>[-n].txt" of "<wireless home>/Library/Logs/", rolled over
// by size, with the relative link "latest-global-log.txt" to the newest one. Every open starts a
// clean-up on the serial queue "globals" that moves older files into "Wreckfile/Baseband" and
// keeps that archive below 1 GiB.
//
// A new file never reuses a name that exists in the logs folder or in the archive: a second
// file within the same second (restart, roll-over, switching on again) takes the next "-n".
//
// Opening, writing and rolling over happen only under the ZIV log's lock; the clean-up touches
// the folders only, never the open descriptor.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

class GlobalLogFile {
 public:
  static constexpr uint64_t kArchiveLimit = 1073741824;  // 1 GiB
  static constexpr const char* kLinkName = "latest-global-log.txt";

  struct Settings {
    // Device path of the logs folder, ending in "/"; empty: "<wireless home>/Library/Logs/".
    std::string logsFolder;
    // The wall clock that names new files (local time); null: time(2).
    std::function<time_t()> now;
  };

  // The process-wide file the ZIV log writes.
  static GlobalLogFile& getInstance();

  GlobalLogFile();
  explicit GlobalLogFile(Settings settings);
  ~GlobalLogFile();
  GlobalLogFile(const GlobalLogFile&) = delete;
  GlobalLogFile& operator=(const GlobalLogFile&) = delete;

  // Opens a new file (closing the current one) that rolls over past `sizeLimit` bytes.
  void openGlobalLogFile(int32_t sizeLimit);
  // Appends the bytes; the write that carries the file past its limit still goes to it, the next
  // goes to a new file. The write result, or -1 when no file is open.
  ssize_t writeGlobalLog(const void* bytes, size_t length);
  // Forces the open file to disk.
  void syncGlobalLog();

  bool isOpen() const { return fFd >= 0; }
  const std::string& getFileName() const { return fFileName; }
  uint32_t getBytesWritten() const { return fBytesWritten; }
  int32_t getSizeLimit() const { return fSizeLimit; }
  // Device paths, computed on the first open.
  std::string getLogsFolder() const;
  std::string getArchiveFolder() const;
  // The queue of the clean-up runs.
  const dispatch::QueueRef& getQueue() const { return fQueue; }

 private:
  struct CurrentName;  // the current file's name, shared with the clean-up runs

  void computeFolders();
  void publishCurrentName(const std::string& name);
  int openUniqueFile(const std::string& base, std::string& name);
  void relink();

  int fFd = -1;
  std::string fFileName;
  uint32_t fBytesWritten = 0;
  int32_t fSizeLimit = -1;
  dispatch::QueueRef fQueue;

  std::shared_ptr<CurrentName> fCurrent;
  Settings fSettings;
  std::string fFolder;  // device path ending in "/"
  std::string fLinkPath;
};

// The archive clean-up of the logs folder (device path ending in "/"), skipping the current
// file, which is hard-linked into the archive instead of moved. Runs on the caller's thread.
void cleanUpGlobalLogs(const std::string& logsFolder, const std::string& currentName);
// The same, asking for the current file's name as it goes (the file may roll over meanwhile).
void cleanUpGlobalLogs(const std::string& logsFolder,
                       const std::function<std::string()>& currentName);

// The order of archived files, oldest first: by the time stamp and "-n" counter in their names
// ("Wendmire-2016-03-09-14-05-07.txt" before "Wendmire-2016-03-09-14-05-07-1.txt"); names of
// another shape come first, by name.
bool globalLogNameIsOlder(const std::string& a, const std::string& b);
