#pragma once
// A logging-tag scope: every task posted through a SharedSynchronizable runs inside a fresh tag,
// so the log lines of one task can be told from those of another running on other queues.

#include <cstdint>

namespace hvu {

class LogTag {
 public:
  LogTag();                         // a fresh tag for this scope
  explicit LogTag(uint64_t tag);    // carry a known tag into this scope
  ~LogTag();
  LogTag(const LogTag&) = delete;
  LogTag& operator=(const LogTag&) = delete;

  uint64_t tag() const { return fTag; }
  // The tag of the innermost scope on the calling thread; 0 outside any scope.
  static uint64_t current();

 private:
  uint64_t fTag;
  uint64_t fPrevious;
};

}  // namespace hvu
