#pragma once
// The messaging log: level 0 goes to the system log at notice priority, levels 1 and 2 to the
// ZIV log's "mms" module as one line each (the line feed is added here); other levels write
// nothing.
//
//   mmsLog(2, "unable to convert from charset %s (%d) to %s (%d)", from, f, to, t);

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

void mmsLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void mmsLogV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

namespace messaging::testing {

// While one lives, every line mmsLog writes is also kept here with its level (the text without
// the line feed). One capture at a time.
class MmsLogCapture {
 public:
  MmsLogCapture();
  ~MmsLogCapture();
  MmsLogCapture(const MmsLogCapture&) = delete;
  MmsLogCapture& operator=(const MmsLogCapture&) = delete;

  std::vector<std::pair<int, std::string>> lines() const;
  // Whether a kept line contains `text`.
  bool contains(std::string_view text) const;
  void clear();

  struct Lines;

 private:
  std::shared_ptr<Lines> fLines;
};

}  // namespace messaging::testing
