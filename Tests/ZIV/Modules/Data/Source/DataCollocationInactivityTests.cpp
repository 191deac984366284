// The inactivity time-out of a collocation and the counters it compares: the tunnel link's, read
// through the reader seam or, in a private network namespace, from the kernel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

namespace {

using ::testing::ElementsAre;

// The tunnel counts a test sets, by link name.
class ScopedLinks {
 public:
  ScopedLinks() {
    NoBBDataCollocation::setLinkReaderForTesting([this](const std::string& name, numbrel::InterfaceStats* out) {
      fAsked.push_back(name);
      for (const auto& l : fLinks)
        if (l.name == name) return *out = l, 0;
      *out = numbrel::InterfaceStats();
      return ENODEV;
    });
  }
  ~ScopedLinks() { NoBBDataCollocation::setLinkReaderForTesting(nullptr); }
  std::vector<numbrel::InterfaceStats> fLinks;
  std::vector<std::string> fAsked;
};

TEST(NoBBCollocationCounters, TunnelLinkInThePDPManagersOrderLowHalves) {
  wdtest::ScopedDefaultLogServer logs;
  ScopedLinks links;
  numbrel::InterfaceStats l;
  l.name = "ipsec1";
  l.txPackets = 0x100000007ull;
  l.rxPackets = 11;
  l.txBytes = 0x200000300ull;
  l.rxBytes = 4000;
  links.fLinks.push_back(l);
  hvu::concurrency::Monitor parent("test.DataServiceInterface");
  NoBBDataCollocation c0(0, parent), c1(1, parent);
  uint32_t k[4] = {5, 6, 7, 8};
  c1.getStatistics(k[0], k[1], k[2], k[3]);
  EXPECT_THAT(k, ElementsAre(7, 11, 0x300, 4000));
  c0.getStatistics(k[0], k[1], k[2], k[3]);  // no "ipsec0": idle, not left as it was
  EXPECT_THAT(k, ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(links.fAsked, ElementsAre("ipsec1", "ipsec0"));
  EXPECT_EQ(logs.texts("DATA:Collocation_NoBB:1:getStatistics"), std::vector<std::string>{""});
}

// Real interfaces in a private network namespace (needs root or unprivileged user namespaces).
TEST(NoBBCollocationCounters, RealTunnelLinkInAPrivateNamespace) {
  const char* unshareArgs = ::geteuid() == 0 ? "--net" : "--net --map-root-user";
  if (std::system((std::string("unshare ") + unshareArgs + " true >/dev/null 2>&1").c_str()) != 0 ||
      std::system("command -v ip >/dev/null 2>&1") != 0 || std::system("command -v nsenter >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private network namespace here";
  const std::string probe = std::string(WD_BINARY_DIR) + "/bin/tunnel_counters_probe";
  const std::string setup = std::string(WD_SOURCE_DIR) + "/Tests/ZIV/Modules/Data/Source/tunnel-netns-setup.sh";
  std::vector<std::string> args = {"/usr/bin/unshare", "--net"};
  if (::geteuid() != 0) args.push_back("--map-root-user");
  args.push_back(probe);
  args.push_back(setup);
  wdtest::ChildProcess child(args, {.captureStderr = true});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  EXPECT_NE(child.output().find("ok\n"), std::string::npos) << child.output();
}

}  // namespace
