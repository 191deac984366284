#pragma once
// A client program for the settings screen's preference and reset requests: a copy of vemoctl
// under the temporary root, granted "preferences-reset" and "preferences-write" by the root's
// policy (and nothing else).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tests/Support/TempRoot.h"

namespace wdtest {

// The client's host path.
inline std::string installPreferencesClient(const TempRoot& root) {
  namespace fs = std::filesystem;
  for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin", "/var/wireless/Library/Preferences"}) {
    fs::create_directories(root(d));
  }
  const std::string copy = root("/usr/bin/prefs-client");
  fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(root("/etc/vemo/entitlements.json"))
      << R"({"entries": [{"executable": "/usr/bin/prefs-client", "uid": )" << ::geteuid()
      << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["preferences-reset", "preferences-write"]}}]})";
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
  return copy;
}

}  // namespace wdtest
