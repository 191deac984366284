#pragma once
// A copy of vemoctl under the temporary root that the local policy grants "spi", for tests that
// talk to an in-process request server from a real client process.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tests/Support/TempRoot.h"

namespace wdtest {

// The client's host path ("/usr/bin/spi-client" under the root), with the policy written.
inline std::string installSpiClient(const TempRoot& root) {
  namespace fs = std::filesystem;
  std::string client = root("/usr/bin/spi-client");
  fs::create_directories(fs::path(client).parent_path());
  fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", client);
  fs::permissions(client, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(root("/etc/vemo"));
  {
    std::ofstream policy(root("/etc/vemo/entitlements.json"));
    policy << R"({"entries": [{"executable": "/usr/bin/spi-client", )"
           << R"("uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
  }
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
  return client;
}

}  // namespace wdtest
