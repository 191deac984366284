// The tunnel units of the root helper with real IKE engines, in a private network namespace: the
// probes run the helper there (needs root or unprivileged user namespaces, ip and charon-systemd;
// the ePDG's tunnel also openssl and python3).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Helper/Daemon/TunnelEngine.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/HelperIPC/HelperTransport.h"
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
  for (const char* tool : {"openssl", "python3", "nsenter"}) {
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

namespace {

using namespace wdhelper;

template <typename T>
hipc::Message rawMessage(T body, int32_t id) {
  body.head = makeHeader(kBitsRequest, sizeof body, 0, id);
  body.ndr = kNdrRecord;
  hipc::Message m;
  m.bytes = toBytes(body);
  return m;
}

// Requests the client never sends are refused with their reason, before anything of the system
// is touched (the helper runs in the test's own namespace here).
TEST(RootHelperTunnelEngines, RawRequestsWithBadFieldsAreRefused) {
  wdtest::TempRoot root;
  wdtest::HelperProcess process(wdtest::helperProgram(), {"--service", "root", "--log-file", root("/helper.log")});
  ASSERT_TRUE(process.ready());
  WdHelperRef client = WdRootHelperCreate();
  hipc::SendRight port = WdHelperGetServerMachPort(client.get());
  ASSERT_TRUE(port);

  auto policies = [](const std::function<void(TunnelPoliciesRequest&)>& change) {
    auto body = std::make_unique<TunnelPoliciesRequest>();
    body->unit = 3;
    body->count = 1;
    body->policies[0].match = kTunnelPolicyFrom;
    body->policies[0].table = kTunnelPolicyTableTunnel;
    body->policies[0].address = {kTunnelFamilyIPv4, {10, 5, 0, 2}, 32};
    change(*body);
    return rawMessage(*body, kRootTunnelPoliciesId);
  };
  auto steering = [](const std::function<void(TunnelSteeringRequest&)>& change) {
    TunnelSteeringRequest body{};
    body.unit = 3;
    body.set = 1;
    body.remote = {kTunnelFamilyIPv4, {198, 51, 100, 7}, 32};
    std::strcpy(body.interfaceName, "en0");
    change(body);
    return rawMessage(body, kRootTunnelSteeringId);
  };
  auto address = [](const std::function<void(EngineLinkAddressRequest&)>& change) {
    EngineLinkAddressRequest body{};
    body.unit = 3;
    body.address = {kTunnelFamilyIPv4, {10, 5, 0, 2}, 32};
    change(body);
    return rawMessage(body, kRootEngineLinkAddressId);
  };
  hipc::Message shortened = rawMessage(EngineUnitRequest{}, kRootStopEngineId);
  shortened.bytes.resize(shortened.bytes.size() - 4);
  struct {
    const char* what;
    hipc::Message request;
    int32_t code;
    const char* line;  // of the helper's log
  } cases[] = {
      {"33 policies", policies([](auto& b) { b.count = 33; }), kHelperInvalidArgument, "policies (33): refused: count is above 32"},
      {"an unknown match", policies([](auto& b) { b.policies[0].match = 9; }), kHelperInvalidArgument,
       "refused: policy 0 has match 9"},
      {"an unknown table", policies([](auto& b) { b.policies[0].table = 7; }), kHelperInvalidArgument,
       "refused: policy 0 has table 7"},
      {"an unterminated tunnel interface", policies([](auto& b) { std::memset(b.tunnelInterface, 'x', kLinkNameSize); }),
       kHelperInvalidArgument, "tunnelInterface"},
      {"steering set 2", steering([](auto& b) { b.set = 2; }), kHelperInvalidArgument, "refused: set is 2"},
      {"an unterminated interface", steering([](auto& b) { std::memset(b.interfaceName, 'x', kLinkNameSize); }),
       kHelperInvalidArgument, "interfaceName"},
      {"an ePDG subnet", steering([](auto& b) { b.remote.prefixLength = 24; }), kHelperInvalidArgument,
       "refused: prefix length 24 of 198.51.100.7/24"},
      {"removeAll 2", address([](auto& b) { b.removeAll = 2; }), kHelperInvalidArgument, "refused: removeAll is 2"},
      {"family 5", address([](auto& b) { b.address.family = 5; }), kHelperInvalidArgument,
       "add address 10.5.0.2/32: refused: address family 5 is neither 4 nor 6"},
      {"a policy of family 5", policies([](auto& b) { b.policies[0].address.family = 5; }), kHelperInvalidArgument,
       "refused: address family 5 is neither 4 nor 6"},
      {"an IPv4 prefix of 40", address([](auto& b) { b.address.prefixLength = 40; }), kHelperInvalidArgument,
       "refused: prefix length 40 of 10.5.0.2/40"},
      {"unit 99", rawMessage(EngineUnitRequest{{}, {}, 99}, kRootStartEngineId), kHelperInvalidArgument,
       "start engine 99: refused: unit 99 is above 15"},
      {"a short request", std::move(shortened), kMigBadArguments, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    hipc::Message reply;
    ASSERT_EQ(hipc::sendReceive(port, c.request, &reply), hipc::kSuccess);
    ReturnCodeReply answer{};
    ASSERT_TRUE(fromBytes(reply.bytes, &answer));
    EXPECT_EQ(answer.retCode, c.code);
    EXPECT_TRUE(has(wdtest::readFile(root("/helper.log")), c.line)) << wdtest::readFile(root("/helper.log"));
  }
}

}  // namespace
