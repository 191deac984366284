#pragma once
// What the ZIV log and its files take from the rest of the daemon: the wireless user's home, the
// build type, the system log and the facts of the log header. Each answer comes through one
// function here, so the ZIV log's own code does not change when the part that owns an answer
// changes how it gets it.

#include <cstdint>
#include <string>

namespace zivlog {

// The wireless user's home folder as a device path ("/var/wireless"); the log folders live in
// its "Library/Logs/".
std::string wirelessHomeDirectory();

// "<wireless home>/Library/Logs/".
std::string globalLogsFolder();

// True on internal, carrier and vendor builds, where the global-log switch survives a restart.
bool buildKeepsGlobalLogSwitch();

// One line to the system log at `priority` (LOG_ERR, LOG_WARNING, LOG_NOTICE).
void systemLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The device facts of the log header.
struct HeaderFacts {
  std::string rootVersion;    // "Halvessa-3670"
  std::string buildVersion;   // the OS build version
  std::string productType;    // the device's product type
  int64_t bootTimeSeconds;    // wall-clock seconds of the last boot; 0 when unknown
  std::string bootArgs;       // the boot arguments; empty when none
};
HeaderFacts headerFacts();

}  // namespace zivlog
