#pragma once
// Log lines of the helper programs: "<service>: <text>" to the system log at notice level, or,
// with --log-file, "<time> WendmireHelper[<pid>] <service>: <text>" appended to that file ("-":
// standard error). Each line is written whole before the reply that follows it is sent.

#include <string>

namespace wdhelperd {

void setLogFile(const std::string& hostPath);  // "": the system log, "-": standard error
void logLine(const char* service, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace wdhelperd
