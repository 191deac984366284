#pragma once
// The resident memory of a process, as the hostile-client tests watch the daemon's.

#include <sys/types.h>

#include <string>

#include "Tests/Support/Files.h"

namespace wdtest {

// VmRSS in kB, or -1 when the process is gone.
inline long rssKb(pid_t pid) {
  for (const std::string& line : linesContaining("/proc/" + std::to_string(pid) + "/status", "VmRSS:")) {
    return std::stol(line.substr(line.find_first_of("0123456789")));
  }
  return -1;
}

}  // namespace wdtest
