// The daemon's side of the agents' framework: the registry's lines in the state dump and the
// start listener, asked by vemoctl.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Nethrel/NethrelAgentService.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/NetworkAgentServices.h"

namespace {

const nethrel::AgentClass kClass("Cellular", "Probe");

class ProbeAgent final : public nethrel::NetworkAgent {
 public:
  const nethrel::AgentClass& agentClass() const override { return kClass; }
  std::string agentDescription() const override { return "Wendmire: Probe"; }
  bool startAgentWithOptions(const nethrel::StartOptions&) override { return true; }
};

TEST(NetworkAgentServices, TheDumpListsTheRegistryOnDataAndTheListenerStartsAgents) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture logs;
  ASSERT_TRUE(startNetworkAgentServices());
  auto agent = std::make_shared<ProbeAgent>();
  nethrel::AgentRegistration registration(kClass);
  ASSERT_TRUE(registration.registerNetworkAgent(agent));
  nethrel::PolicySession session("HalvessaServices");
  ASSERT_TRUE(session.addPolicy({0, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", agent->agentUUIDString()}}}));
  ASSERT_TRUE(session.apply());

  event::dumpState();
  ASSERT_TRUE(logs->waitForLine("DATA:", "Nethrel registry: 1 agents, 1 policies"));
  ASSERT_TRUE(logs->waitFor("Policy HalvessaServices order=0 conditions=[] result={Result=UseNetAgent, NetAgentUUID=" +
                            agent->agentUUIDString() + "}"));
  EXPECT_EQ(logs->textsOf("DATA:").size(), 3u);

  wdtest::ChildProcess ask({std::string(WD_BINARY_DIR) + "/bin/vemoctl", "send", nethrel::kAgentServiceName,
                            R"({"kStartAgent":""})"});
  EXPECT_EQ(ask.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(ask.output(), "{\"kStarted\":true}\n");
  stopNetworkAgentServices();
}

}  // namespace
