#pragma once
// Every device path ("/tmp/hv.shutdown", "/var/wireless/Library/...") is mapped under the folder
// named by VORLANE_ROOT at the point where a system call is made. Unset or empty means "/".

#include <string>
#include <string_view>

namespace plat {

// The platform root, without a trailing slash unless it is "/" itself.
const std::string& root();

// True when the root is a folder other than "/" (a test or a local run).
bool isRooted();

// Maps an absolute device path under the root; relative paths are returned unchanged.
std::string path(std::string_view devicePath);

// Replaces the root for the rest of the process (tests that set up a folder after start).
void setRootForTesting(std::string_view root);

}  // namespace plat
