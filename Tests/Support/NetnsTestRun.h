#pragma once
// Runs the current GoogleTest test again, alone, in a private network namespace, so its body can
// build real interfaces with `ip` without touching the machine's. The body begins with
//
//   WDTEST_IN_PRIVATE_NETNS();   // skips where none can be made; else runs the rest there
//   ASSERT_TRUE(wdtest::sh("ip link add pdp_ip0 type veth peer name far0"));

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/PrivateNetns.h"

namespace wdtest {

inline constexpr const char* kPrivateNetnsRunVariable = "WD_PRIVATE_NETNS_RUN";

inline bool inPrivateNetnsRun() { return std::getenv(kPrivateNetnsRunVariable) != nullptr; }

// The test binary's exit status for the current test alone (-1 when it did not end within two
// minutes, -2 when it ended well without passing one test), and in `output` what it printed.
inline int rerunInPrivateNetns(std::string* output) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char exe[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  std::vector<std::string> args = {"/usr/bin/env", std::string(kPrivateNetnsRunVariable) + "=1", "/usr/bin/unshare",
                                   "--net"};
  if (::geteuid() != 0) args.push_back("--map-root-user");
  args.push_back(exe);
  args.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  ChildProcess child(args, {.captureStderr = true});
  const int status = child.wait(std::chrono::seconds(120));
  *output = child.output();
  if (status == 0 && output->find("[  PASSED  ] 1 test.") == std::string::npos) return -2;
  return status;
}

// Outside the namespace: runs the test again inside one, checks that it passed, and returns
// from the test body.
#define WDTEST_IN_PRIVATE_NETNS()                                                                \
  do {                                                                                           \
    if (!::wdtest::inPrivateNetnsRun()) {                                                        \
      if (!::wdtest::privateNetnsAvailable()) GTEST_SKIP() << "no private network namespace here"; \
      std::string netnsOutput;                                                                   \
      EXPECT_EQ(::wdtest::rerunInPrivateNetns(&netnsOutput), 0) << netnsOutput;                  \
      return;                                                                                    \
    }                                                                                            \
  } while (0)

// In the namespace: runs a shell command, true when it succeeded.
inline bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace wdtest
