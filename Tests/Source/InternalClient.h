#pragma once
// A platform root ready for the daemon program, with a copy of one of the build's tools that the
// policy grants permissions ("internal", say; the build's own tools are in no entry).

#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

// Copies bin/<program> to /usr/bin/<name> under the root and grants it `permissions` (the policy
// holds only that entry); returns the copy's host path.
inline std::string installClientWithPermissions(const TempRoot& root, const std::string& program,
                                                const std::string& name, const std::vector<std::string>& permissions) {
  namespace fs = std::filesystem;
  for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(root(d));
  std::string granted;
  for (const std::string& p : permissions) granted += (granted.empty() ? "\"" : ", \"") + p + "\"";
  std::ofstream(root("/etc/vemo/entitlements.json"))
      << R"({"entries": [{"executable": "/usr/bin/)" << name << R"(",
                           "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [)"
      << granted << R"(]}}]})";
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
  std::string copy = root("/usr/bin/" + name);
  fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/" + program, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

// The same with "internal".
inline std::string installInternalClient(const TempRoot& root, const std::string& program, const std::string& name) {
  return installClientWithPermissions(root, program, name, {"internal"});
}

// `restctl get PATH` with the copy at `restctl`: its output without the final newlines ("" when
// it failed).
inline std::string restctlGet(const std::string& restctl, const std::string& path) {
  ChildProcess tool({restctl, "get", path}, {.separateStderr = true});
  if (tool.wait(std::chrono::seconds(30)) != 0) return {};
  std::string out = tool.output();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Asks again every 20 ms until PATH reads `value` (true) or 30 s passed: the daemon's property
// changes without an event a test could wait for.
inline bool restctlGetsEventually(const std::string& restctl, const std::string& path, const std::string& value) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (restctlGet(restctl, path) != value) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace wdtest
