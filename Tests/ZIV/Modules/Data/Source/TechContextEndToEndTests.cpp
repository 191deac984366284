// The Wi-Fi data context end to end: the real driver makes it from an installed IMS APN, on the
// tunnel engine the daemon binds, in a private network namespace with the lab's ePDG in a far one
// (tech_context_netns_probe, which checks each step with `ip -j`, the store and real traffic):
// online, offline, online again, moved to the cellular link by MOBIKE when Wi-Fi goes, and torn
// down with 2001 when the stopped ePDG fails a keep-alive probe. The probe runs in its own PID
// namespace too, so that its helper, engines and far side end with it, whatever stops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Helper/Daemon/TunnelEngine.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

TEST(TechContextEndToEnd, GoesOnlineMovesToCellularWhenWifiGoesAndFallsWithADeadePDG) {
  if (!wdtest::netns::privateNamespacesAvailable()) {
    GTEST_SKIP() << "no private network and PID namespaces, /dev/net/tun or ip here";
  }
  if (::access(wdhelperd::kIkeEnginePath, X_OK) != 0) {
    GTEST_SKIP() << wdhelperd::kIkeEnginePath << " is not installed (charon-systemd, listed in .ci/packages)";
  }
  for (const char* tool : {"swanctl", "openssl", "python3", "nsenter"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  wdtest::TempRoot root;
  const auto args = wdtest::netns::inPrivateNamespaces(
      {std::string(WD_BINARY_DIR) + "/bin/tech_context_netns_probe", wdtest::helperProgram(),
       std::string(WD_SOURCE_DIR) + "/Tests/Helper/Daemon/epdg-netns-setup.sh",
       std::string(WD_SOURCE_DIR) + "/Tests/ZIV/Modules/Data/Source/cellular-netns-setup.sh", root("/helper.log")});
  wdtest::ChildProcess child(args, {.captureStderr = true});
  // Within the test's own bound, so what the probe printed is shown when it did not finish (the
  // engine takes some 25 s to give up the SA of the stopped ePDG).
  EXPECT_EQ(child.wait(std::chrono::seconds(200)), 0) << child.output();
  EXPECT_NE(child.output().find("ok\n"), std::string::npos) << child.output();
}

}  // namespace
