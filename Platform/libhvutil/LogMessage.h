#pragma once
// One log message as the log server hands it to its writers: a nanosecond time stamp, a level,
// the tag of the task that logged it, the logger's name (its log domain), the text and metadata.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hvu {

// A level is an unsigned number; a higher number is more severe. A logger writes a message when
// its threshold is at most the message's level.
using LogLevel = uint32_t;
inline constexpr LogLevel kLogLevelTrace = 10;
inline constexpr LogLevel kLogLevelDebug = 20;
inline constexpr LogLevel kLogLevelInfo = 40;
inline constexpr LogLevel kLogLevelNotice = 50;
inline constexpr LogLevel kLogLevelWarning = 70;
inline constexpr LogLevel kLogLevelError = 80;
inline constexpr LogLevel kLogLevelFatal = 100;

// 10 'T', 20 'D', 40 'I', 50 'N', 70 'W', 80 'E', 100 'F', any other '?'.
char levelLetter(LogLevel level);

// The clock every log time stamp is read from (CLOCK_REALTIME, nanoseconds since the epoch).
struct Clock {
  static uint64_t now_in_nanoseconds();
};

// One metadata item of a message; streamed into a LogMessageBuffer it becomes an item, not text.
struct MetaData {
  std::string text;
  explicit MetaData(std::string t) : text(std::move(t)) {}
};

class LogMessage {
 public:
  LogMessage(uint64_t timestampNs, LogLevel level, uint64_t tag, std::string name, std::string text,
             std::vector<std::string> metadata = {});

  uint64_t getTimestamp() const { return fTimestamp; }  // nanoseconds, Clock::now_in_nanoseconds
  LogLevel getLevel() const { return fLevel; }
  uint64_t getTag() const { return fTag; }               // 0: logged outside any LogTag scope
  std::string getTagText() const;                        // "" for tag 0, else the number in decimal
  const std::string& getName() const { return fName; }  // the logger's log domain
  const std::string& getText() const { return fText; }
  const std::vector<std::string>& getMetaData() const { return fMetaData; }

  // "<letter> <name>: <text>" with " MD[[item]]" per metadata item; no time, no line feed.
  std::string describe() const;

 private:
  uint64_t fTimestamp;
  LogLevel fLevel;
  uint64_t fTag;
  std::string fName;
  std::string fText;
  std::vector<std::string> fMetaData;
};

using LogMessagePtr = std::shared_ptr<const LogMessage>;

}  // namespace hvu
