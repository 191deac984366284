#pragma once
// Where the Tessaline layer writes its own log lines (unreadable files, refused values, user
// notifications). Until a sink is installed, lines go to standard error as "Tessaline: <text>".
// The daemon's log server installs a sink at start-up; tests install one to read the lines.
//
//   ts::setLogSink([](int level, std::string_view line) { ... });
//
// Levels follow the daemon's numbers: 20 detail, 40 information, 50 notice, 70 warning, 80 error.

#include <functional>
#include <string_view>

namespace ts {

using LogSink = std::function<void(int level, std::string_view line)>;
// Replaces the sink (an empty function restores the default). Returns the previous sink.
LogSink setLogSink(LogSink sink);
void log(int level, std::string_view line);
void logf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline constexpr int kLogDetail = 20;
inline constexpr int kLogInfo = 40;
inline constexpr int kLogNotice = 50;
inline constexpr int kLogWarning = 70;
inline constexpr int kLogError = 80;

}  // namespace ts
