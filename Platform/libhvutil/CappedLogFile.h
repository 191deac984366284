#pragma once
// A log file with a size cap: lines are appended until the file reaches its cap, then it is
// rotated ("<path>" -> "<path>.1" -> ... -> "<path>.<keep>", the oldest dropped) and a new file
// is started. A file thus never holds more than its cap plus one line. Used by the file-backed
// log writers for their final write.
//
// Defaults (settings): "WD_LOG_FILE_MAX_BYTES" (bytes, default kDefaultMaxBytes) and
// "WD_LOG_FILE_KEEP" (old files kept, default kDefaultKeep) in the environment.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace hvu {

class CappedLogFile {
 public:
  struct Limits {
    uint64_t maxBytes;
    unsigned keep;
  };
  static constexpr uint64_t kDefaultMaxBytes = 32u << 20;  // 32 MiB
  static constexpr unsigned kDefaultKeep = 3;
  static Limits limitsFromEnvironment();

  // Opens (creating, appending) `hostPath`; null when it cannot be opened.
  static std::unique_ptr<CappedLogFile> open(const std::string& hostPath, Limits limits);
  ~CappedLogFile();
  CappedLogFile(const CappedLogFile&) = delete;
  CappedLogFile& operator=(const CappedLogFile&) = delete;

  // Appends one whole line (one write(2)); rotates after it when the cap is reached. Any thread.
  void write(const char* data, size_t length);

 private:
  CappedLogFile(std::string path, int fd, uint64_t size, Limits limits);
  void rotateLocked();

  const std::string fPath;
  const Limits fLimits;
  std::mutex fLock;
  int fFd;
  uint64_t fSize;
};

}  // namespace hvu
