#pragma once
// The message layer's entitlement policy under a test's platform root: one program (by its real
// path, as the kernel reports it) run by this user holds one entitlement. Replaces any earlier
// policy; the file is the root's and only its owner may write it, as the layer requires.
//
//   wdtest::grantEntitlement(fRoot, std::string(WD_BINARY_DIR) + "/bin/vemoctl", "com.test.allow");
//   wdtest::grantEntitlement(fRoot, "/proc/self/exe", "com.test.allow");   // this test program

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Vemo/VemoPolicy.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

// False when the program's path cannot be resolved.
inline bool grantEntitlement(const TempRoot& root, const std::string& executable, const std::string& entitlement) {
  char real[PATH_MAX];
  if (!::realpath(executable.c_str(), real)) return false;
  std::filesystem::create_directories(root("/etc/vemo"));
  const std::string policy = root(vemo::kPolicyFile);
  std::filesystem::remove(policy);
  std::ofstream(policy) << R"({"entries": [{"executable": ")" << real << R"(", "uid": )" << ::getuid()
                        << R"(, "entitlements": {")" << entitlement << R"(": true}}]})";
  ::chmod(policy.c_str(), 0644);
  return true;
}

}  // namespace wdtest
