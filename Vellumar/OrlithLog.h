#pragma once
// The service's logging facility: category "orlith" of the process's log server, every line
// starting with the full name of the operation that logs it.
//
//   orlith::log(10, "remoteStatusWithReply:", "replying %d", 1);
//
// A message is formatted only when the log-everything switch is on or the category logs at its
// level. Both come from the preferences domain "com.vorlane.Vellumar" at start: "LogLevel"
// (default 50) and "LogEverything" (default false). Levels: 10 progress, 50 notable outcomes,
// 100 a resize path that failed.

#include <memory>

namespace hvu {
class LogServer;
}

namespace orlith {

inline constexpr const char* kCategory = "orlith";
inline constexpr const char* kPreferencesDomain = "com.vorlane.Vellumar";
inline constexpr const char* kLogLevelKey = "LogLevel";
inline constexpr const char* kLogEverythingKey = "LogEverything";
inline constexpr int kDefaultLogLevel = 50;

// Reads the preferences and sets the category's level on `server`.
void configure(const std::shared_ptr<hvu::LogServer>& server);

bool enabled(int level);
void log(int level, const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace orlith
