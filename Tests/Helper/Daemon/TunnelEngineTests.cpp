// The tunnel units of the root helper with real IKE engines, in a private network namespace: the
// probes run the helper there (needs root or unprivileged user namespaces, ip and charon-systemd;
// the ePDG's tunnel also swanctl, openssl and python3).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Helper/Daemon/TunnelEngine.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST(RootHelperTunnelEngines, StartPoliciesSteeringAndStopInAPrivateNamespace) {
  if (!wdtest::netns::privateNamespaceAvailable()) GTEST_SKIP() << "no private network namespace, /dev/net/tun or ip here";
  if (::access(wdhelperd::kIkeEnginePath, X_OK) != 0) {
    GTEST_SKIP() << wdhelperd::kIkeEnginePath << " is not installed (charon-systemd, listed in .ci/packages)";
  }
  wdtest::TempRoot root;
  const auto args = wdtest::netns::inPrivateNamespace(
      {std::string(WD_BINARY_DIR) + "/bin/tunnel_engine_netns_probe", wdtest::helperProgram(), root("/helper.log")});
  wdtest::ChildProcess child(args, {.captureStderr = true});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  EXPECT_TRUE(has(child.output(), "ok\n")) << child.output();
  // One line per call, with what it did or why it refused.
  const std::string log = wdtest::readFile(root("/helper.log"));
  for (const char* line : {
           "root-helper: start engine 16: refused: unit 16 is above 15",
           "root-helper: engine 3 link MTU 1400: refused: unit 3 has no engine",
           "root-helper: engine 3 link MTU 67: refused: MTU 67 is outside 68-65535",
           "root-helper: engine 3 link: add address 10.5.0.2/32: done",
           "root-helper: engine 3 link: remove all addresses: done",
           "root-helper: tunnel 3 policies (3, through ipsec0): done",
           "root-helper: tunnel 3 policies (1, through ipsec0): refused: order 200 is above 199",
           "root-helper: tunnel 3 policies (3, through en0): refused: tunnel interface \"en0\" is not the unit's link ipsec0",
           "root-helper: tunnel 3 steering: 198.51.100.7/32 out of en0: done: via 10.9.0.254\n",
           "root-helper: tunnel 3 steering: 198.51.100.7/32 out of pdp_ip3: done: on the link",
           "root-helper: tunnel 3 steering: 198.51.100.7/32 out of nosuch0: refused: no interface \"nosuch0\"",
           "root-helper: stop engine 3: done",
           "root-helper: engine 6 link MTU 1400: failed: the engine",
           "root-helper: engine 6 link MTU 1400: refused: unit 6 has no engine",
           "root-helper: stopped 1 tunnel engines an earlier helper left",
       }) {
    EXPECT_TRUE(has(log, line)) << line << "\n" << log;
  }
  EXPECT_TRUE(has(log, "root-helper: start engine 3: done: link ipsec")) << log;
  // Each engine logs to its own file under the root.
  EXPECT_TRUE(has(wdtest::readFile(root("/var/log/ike3.log")), "created TUN device")) << root("/var/log/ike3.log");
}

}  // namespace

namespace {

// A tunnel to an ePDG in a far namespace (its own engine as the responder, EAP-MSCHAPv2), driven
// through the tunnel's services on the backend the daemon binds: the virtual IP and DNS servers,
// the kernel's view, traffic through the tunnel, MOBIKE to a second link, the peer's probe
// answered and, with the peer stopped, not, then the disconnect; nothing left after the release.
TEST(RootHelperTunnelEngines, ATunnelToAnEpdgInAFarNamespace) {
  if (!wdtest::netns::privateNamespaceAvailable()) GTEST_SKIP() << "no private network namespace, /dev/net/tun or ip here";
  if (::access(wdhelperd::kIkeEnginePath, X_OK) != 0) {
    GTEST_SKIP() << wdhelperd::kIkeEnginePath << " is not installed (charon-systemd, listed in .ci/packages)";
  }
  for (const char* tool : {"swanctl", "openssl", "python3", "nsenter"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  wdtest::TempRoot root;
  const auto args = wdtest::netns::inPrivateNamespace(
      {std::string(WD_BINARY_DIR) + "/bin/epdg_tunnel_netns_probe", wdtest::helperProgram(),
       std::string(WD_SOURCE_DIR) + "/Tests/Helper/Daemon/epdg-netns-setup.sh", root("/helper.log")});
  wdtest::ChildProcess child(args, {.captureStderr = true});
  // Within the test's own bound, so what the probe printed is shown when it did not finish.
  EXPECT_EQ(child.wait(std::chrono::seconds(100)), 0) << child.output();
  EXPECT_TRUE(has(child.output(), "ok\n")) << child.output();
}

}  // namespace
