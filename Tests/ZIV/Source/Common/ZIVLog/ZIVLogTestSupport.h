#pragma once
// Shared pieces of the ZIV log tests: a store kept in memory, a dump writer that keeps what it is
// given, a log server that catches the ZIV log's own log lines, and file helpers.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "ZIV/Source/Common/FileLogWriter.h"
#include "ZIV/Source/Common/GlobalLogFile.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/Common/ZIVPersistentPropertyStore.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"

namespace wdtest {

class MemoryStore : public ZIVPersistentPropertyStore {
 public:
  explicit MemoryStore(std::map<std::string, std::string>* pairs) : fPairs(pairs) {}
  bool set(const std::string& key, const std::string& value) override {
    (*fPairs)[key] = value;
    return true;
  }
  bool loadAll(std::map<std::string, std::string>& out) override {
    out = *fPairs;
    return true;
  }
  bool remove(const std::string& key) override {
    fPairs->erase(key);
    return true;
  }
  bool clear() override {
    fPairs->clear();
    return true;
  }

 private:
  std::map<std::string, std::string>* fPairs;
};

// Keeps every raw write; the other operations of a dump writer are not used by the ZIV log.
class CaptureWriter : public LogWriter {
 public:
  void setFolder(const std::string&) override {}
  int countLogs() override { return 0; }
  bool openNewLog(const char*) override { return true; }
  void close() override {}
  void printf(const char*, ...) override {}
  void appendToLastLog(const char*, ...) override {}
  void writeRaw(const void* bytes, size_t length) override {
    text.append(static_cast<const char*>(bytes), length);
    ++writes;
  }
  void makeUUIDString(char* buffer, size_t size) override {
    if (size > 0) buffer[0] = '\0';
  }

  std::string text;
  int writes = 0;
};

// A ZIV log of a test's own: its global log in "/var/wireless/Library/Logs/" of the current
// platform root, its persisted switch in memory.
struct ZIVLogRig {
  explicit ZIVLogRig(std::function<uint64_t()> clock = nullptr) {
    ZIVLog::Settings s;
    s.clock = std::move(clock);
    s.globalLog = &file;
    s.store = &store;
    log = std::make_unique<ZIVLog>(std::move(s));
  }
  ~ZIVLogRig() {
    log.reset();
    file.getQueue()->sync([] {});  // the clean-up is done before the root goes
  }
  ZIVLogRig(const ZIVLogRig&) = delete;
  ZIVLogRig& operator=(const ZIVLogRig&) = delete;

  GlobalLogFile file{GlobalLogFile::Settings{"/var/wireless/Library/Logs/", nullptr}};
  std::map<std::string, std::string> pairs;
  ZIVPersistentProperties store{std::make_unique<MemoryStore>(&pairs)};
  std::unique_ptr<ZIVLog> log;
};

// 2016-03-09 14:05:07 local time, the time stamp of the names in the tests.
inline time_t fixedLocalTime() {
  struct tm t {};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  return ::mktime(&t);
}


inline bool fileExists(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0;
}

// Names in a folder, sorted, without "." and "..".
inline std::vector<std::string> listFolder(const std::string& hostPath) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(hostPath.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace wdtest
