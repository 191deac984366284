#pragma once
// Probes that build real interfaces in a private network namespace: the test runs the probe
// under `unshare --net` (mapped to root when the test is not root), and the probe runs its setup
// script, which leaves the far ends of its links in a second namespace whose pid it reports.
//
//   if (!wdtest::privateNetnsAvailable()) GTEST_SKIP() << "no private network namespace here";
//   wdtest::ChildProcess child = ...;  // or:
//   std::string output;
//   EXPECT_EQ(wdtest::runInPrivateNetns(probe, setup, &output), 0) << output;
//
//   // in the probe:
//   pid_t far = wdtest::setUpFarNamespace(argv[1], "tunnel");   // 0: the setup failed

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"

namespace wdtest {

// Private network namespaces can be made here and the tools of the setup scripts exist.
inline bool privateNetnsAvailable() {
  const char* unshareArgs = ::geteuid() == 0 ? "--net" : "--net --map-root-user";
  return std::system((std::string("unshare ") + unshareArgs + " true >/dev/null 2>&1").c_str()) == 0 &&
         std::system("command -v ip >/dev/null 2>&1") == 0 && std::system("command -v nsenter >/dev/null 2>&1") == 0;
}

// Runs `probe setup` in a private network namespace; its exit status (-1 when it did not end
// within two minutes) and, in `output`, what it printed on both streams.
inline int runInPrivateNetns(const std::string& probe, const std::string& setup, std::string* output) {
  std::vector<std::string> args = {"/usr/bin/unshare", "--net"};
  if (::geteuid() != 0) args.push_back("--map-root-user");
  args.push_back(probe);
  args.push_back(setup);
  ChildProcess child(args, {.captureStderr = true});
  const int status = child.wait(std::chrono::seconds(120));
  *output = child.output();
  return status;
}

// In the probe: runs the setup script with a pid file and answers the far namespace's pid (0
// when the setup failed).
inline pid_t setUpFarNamespace(const std::string& script, const std::string& tag) {
  const std::string pidfile = "/tmp/" + tag + "-far-" + std::to_string(::getpid());
  if (std::system((script + " " + pidfile + " >/dev/null 2>&1").c_str()) != 0) return 0;
  pid_t far = 0;
  std::ifstream(pidfile) >> far;
  ::unlink(pidfile.c_str());
  return far;
}

}  // namespace wdtest
