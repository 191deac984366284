#pragma once
// The long-history sink of the ZIV log. This is the part the ZIV log calls; the trace itself
// (switches, history files, dumps) comes with the trace module. Until then it keeps what it is
// given in memory and copies it into a dump on request.

#include <cstddef>
#include <mutex>
#include <string>

class LogWriter;

class ZIVLogTrace {
 public:
  ZIVLogTrace() = default;
  virtual ~ZIVLogTrace();
  ZIVLogTrace(const ZIVLogTrace&) = delete;
  ZIVLogTrace& operator=(const ZIVLogTrace&) = delete;

  // Text streamed from the ZIV log, in order, with the ZIV log's lock released.
  void appendFromZIVLog(const char* bytes, size_t length);
  // Writes the whole history into an open dump file.
  void copyHistoryTo(LogWriter& writer);

  std::string copyHistory() const;

 private:
  mutable std::mutex fMutex;
  std::string fHistory;
};
