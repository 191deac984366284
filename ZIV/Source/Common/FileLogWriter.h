#pragma once
// Dump files of the ZIV log: one process-wide writer that has at most one file open at a time.
// A dump is opened, written and closed within one snapshot of the ZIV log trace. Paths are device
// paths; the platform root is applied when a file is opened.

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// The daemon's abstract file writer (not the log server's hvu::LogWriter).
class LogWriter {
 public:
  virtual void setFolder(const std::string& path) = 0;
  virtual ~LogWriter();
  virtual int countLogs() = 0;
  virtual bool openNewLog(const char* name) = 0;
  virtual void close() = 0;
  virtual void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void appendToLastLog(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void writeRaw(const void* bytes, size_t length) = 0;
  virtual void makeUUIDString(char* buffer, size_t size) = 0;
};

class FileLogWriter : public LogWriter {
 public:
  // Longest name kept, without the terminator.
  static constexpr size_t kMaxNameLength = 95;

  // The process-wide writer; its folder starts as "<wireless home>/Library/Logs/Baseband/" until
  // system initialisation sets it.
  static FileLogWriter* getInstance();

  FileLogWriter() = default;
  ~FileLogWriter() override;
  FileLogWriter(const FileLogWriter&) = delete;
  FileLogWriter& operator=(const FileLogWriter&) = delete;

  // Keeps the folder, with a "/" appended when it lacks one.
  void setFolder(const std::string& path) override;
  const std::string& getFolder() const { return fFolder; }
  // Entries of the folder that are not folders and whose names begin with "log".
  int countLogs() override;
  // Opens `name` (create or truncate), or with a null or empty name a new
  // "<folder>log-<Y>-<MM>-<DD>-<hh>-<mm>-<ss>[-n].txt" from the local time. Only while no file is
  // open. False when the file cannot be opened.
  bool openNewLog(const char* name) override;
  void close() override;
  bool isOpen() const { return fFile != nullptr; }
  void printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // Appends to the last time-stamped file, only while no file is open.
  void appendToLastLog(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void writeRaw(const void* bytes, size_t length) override;
  // A new random UUID in its text form, cut to size - 1 characters.
  void makeUUIDString(char* buffer, size_t size) override;

  // The last time-stamped name made by openNewLog, without ".txt".
  const char* getLastName() const { return fLastName; }

 protected:
  // The local time that names a new file (tests fix it).
  virtual time_t currentTime() const;

 private:
  FILE* fFile = nullptr;
  std::string fFolder;
  char fLastName[kMaxNameLength + 1] = {};
};

// "<wireless home>/Library/Logs/Wreckfile/Baseband/".
std::string getBasebandCrashLogFolder();
// Creates that folder and its missing parents, mode 0750 (telephony logs: the daemon's own).
void createBasebandCrashLogFolder();
