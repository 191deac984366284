// The agents' registry: what it publishes, its record and refusals, policies, the delivery of
// starts, and the start listener against real client processes.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Nethrel/NethrelAgentService.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Vemo/VemoPolicy.h"
#include "Tests/Source/Hostile/RawVemoClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/EntitlementPolicy.h"
#include "Tests/Support/TempRoot.h"

namespace {

using nethrel::testing::Call;
using nethrel::testing::Operation;

const nethrel::AgentClass kPlainClass("Cellular", "Plain");
const nethrel::AgentClass kOtherClass("Cellular", "Other");
const nethrel::AgentClass kRestrictedClass("Cellular", "Restricted");
constexpr const char* kEntitlement = "com.test.nethrel.allow_start";

// An agent that counts its starts; a restricted one starts only for a vouched requester that
// holds the test entitlement.
class TestAgent : public nethrel::NetworkAgent {
 public:
  explicit TestAgent(const nethrel::AgentClass& c, bool restricted = false) : fClass(c), fRestricted(restricted) {}
  const nethrel::AgentClass& agentClass() const override { return fClass; }
  std::string agentDescription() const override { return "Test: " + fClass.type(); }
  std::vector<uint8_t> copyAgentData() const override { return {1, 2, 3, 4}; }
  bool allowStartAgentForOptions(const nethrel::StartOptions& o) override {
    return !fRestricted || o.requesterHolds(kEntitlement);
  }
  bool startAgentWithOptions(const nethrel::StartOptions& o) override {
    lastPid = o.pid;
    ++starts;
    if (onStart) onStart();
    return true;
  }
  std::atomic<int> starts{0};
  std::atomic<int64_t> lastPid{0};
  std::function<void()> onStart;

 private:
  const nethrel::AgentClass& fClass;
  bool fRestricted;
};

std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const Call& c : nethrel::testing::calls()) out.push_back(c.text());
  return out;
}

std::string dump() {
  std::string all;
  for (const auto& l : nethrel::dumpRegistry()) all += l + "\n";
  return all;
}

class NethrelRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    nethrel::testing::clearCalls();
    nethrel::testing::clearRefusals();
  }
  void TearDown() override { nethrel::testing::clearRefusals(); }
};

TEST_F(NethrelRegistry, PublishesTheFlagsOfTheLastRegisterOrUpdate) {
  auto agent = std::make_shared<TestAgent>(kPlainClass);
  agent->setVoluntary(true);
  nethrel::AgentRegistration reg(kPlainClass);
  EXPECT_FALSE(reg.updateNetworkAgent(*agent));  // not registered
  ASSERT_TRUE(reg.registerNetworkAgent(agent));
  EXPECT_TRUE(reg.isRegistered());
  EXPECT_FALSE(reg.registerNetworkAgent(agent));  // once
  ASSERT_TRUE(reg.addNetworkAgentToInterfaceNamed("pdp_ip0"));
  agent->setNetworkProvider(true);
  const std::string uuid = agent->agentUUIDString();
  std::string before = dump();
  EXPECT_NE(before.find("Agent Cellular/Plain uuid=" + uuid + " description=Test: Plain active=false"), std::string::npos)
      << before;
  EXPECT_NE(before.find("voluntary=true networkProvider=false"), std::string::npos) << before;  // not published yet
  EXPECT_NE(before.find("interfaces=[pdp_ip0] data=01020304"), std::string::npos) << before;
  ASSERT_TRUE(reg.updateNetworkAgent(*agent));
  EXPECT_NE(dump().find("networkProvider=true"), std::string::npos);
  EXPECT_TRUE(reg.removeNetworkAgentFromInterfaceNamed("pdp_ip0"));
  EXPECT_FALSE(reg.removeNetworkAgentFromInterfaceNamed("pdp_ip0"));  // not on it any more
  EXPECT_TRUE(reg.unregisterNetworkAgent());
  EXPECT_FALSE(reg.isRegistered());
  EXPECT_EQ(dump().find(uuid), std::string::npos);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "update Plain", "register Plain " + uuid, "register Plain " + uuid,
                         "add-to-interface Plain pdp_ip0", "update Plain", "remove-from-interface Plain pdp_ip0",
                         "remove-from-interface Plain pdp_ip0", "unregister Plain"}));
}

TEST_F(NethrelRegistry, ARefusalAnswersFalseChangesNothingAndIsUsedOnce) {
  const Operation ops[] = {Operation::kRegister, Operation::kUpdate, Operation::kAddToInterface,
                           Operation::kRemoveFromInterface, Operation::kUnregister};
  for (Operation op : ops) {
    SCOPED_TRACE(nethrel::testing::operationName(op));
    auto agent = std::make_shared<TestAgent>(kPlainClass);
    nethrel::AgentRegistration reg(kPlainClass);
    auto run = [&] {
      switch (op) {
        case Operation::kRegister: return reg.registerNetworkAgent(agent);
        case Operation::kUpdate: return reg.updateNetworkAgent(*agent);
        case Operation::kAddToInterface: return reg.addNetworkAgentToInterfaceNamed("pdp_ip1");
        case Operation::kRemoveFromInterface: return reg.removeNetworkAgentFromInterfaceNamed("pdp_ip1");
        default: return reg.unregisterNetworkAgent();
      }
    };
    if (op != Operation::kRegister) {
      ASSERT_TRUE(reg.registerNetworkAgent(agent));
      ASSERT_TRUE(reg.addNetworkAgentToInterfaceNamed("pdp_ip1"));
    }
    agent->setActive(true);
    const std::string before = dump();
    nethrel::testing::clearCalls();
    nethrel::testing::refuseNext(op);
    EXPECT_FALSE(run());
    EXPECT_EQ(dump(), before);
    ASSERT_EQ(nethrel::testing::calls().size(), 1u);
    EXPECT_TRUE(nethrel::testing::calls()[0].refused);
    EXPECT_TRUE(run());  // the next one goes through
  }
}

TEST_F(NethrelRegistry, AppliedPoliciesShowUntilClearedOrTheSessionEnds) {
  {
    nethrel::PolicySession session("HalvessaServices");
    ASSERT_TRUE(session.addPolicy({0, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", "U-1"}}}));
    EXPECT_EQ(dump().find("Policy HalvessaServices"), std::string::npos);  // staged, not applied
    ASSERT_TRUE(session.apply());
    EXPECT_NE(dump().find("Policy HalvessaServices order=0 conditions=[] result={Result=UseNetAgent, NetAgentUUID=U-1}"),
              std::string::npos)
        << dump();
    nethrel::testing::refuseNext(Operation::kRemoveAllPolicies);
    EXPECT_FALSE(session.removeAllPolicies());
    ASSERT_TRUE(session.removeAllPolicies());
    EXPECT_NE(dump().find("Policy HalvessaServices"), std::string::npos);  // until applied
    nethrel::testing::refuseNext(Operation::kApplyPolicies);
    EXPECT_FALSE(session.apply());
    EXPECT_NE(dump().find("Policy HalvessaServices"), std::string::npos);
    ASSERT_TRUE(session.addPolicy({3, {"uid 5"}, {{"Result", "Drop"}}}));
    ASSERT_TRUE(session.apply());
    EXPECT_EQ(dump().find("UseNetAgent"), std::string::npos);
    EXPECT_NE(dump().find("order=3 conditions=[uid 5] result={Result=Drop}"), std::string::npos);
  }
  EXPECT_EQ(dump().find("Policy HalvessaServices"), std::string::npos);
}

TEST_F(NethrelRegistry, StartsReachTheAgentOfTheTypeOrOfTheLowestUseNetAgentPolicy) {
  auto plain = std::make_shared<TestAgent>(kPlainClass);
  auto other = std::make_shared<TestAgent>(kOtherClass);
  nethrel::AgentRegistration regPlain(kPlainClass), regOther(kOtherClass);
  nethrel::StartOptions options;
  options.pid = 77;
  EXPECT_FALSE(nethrel::startAgent("Plain", options));  // not registered
  EXPECT_FALSE(nethrel::startAgent("", options));       // no policy
  ASSERT_TRUE(regPlain.registerNetworkAgent(plain));
  ASSERT_TRUE(regOther.registerNetworkAgent(other));
  EXPECT_TRUE(nethrel::startAgent("Plain", options));
  EXPECT_EQ(plain->starts, 1);
  EXPECT_EQ(plain->lastPid, 77);
  EXPECT_FALSE(nethrel::startAgent("Nothing", options));

  nethrel::PolicySession a("HalvessaServices"), b("Others");
  ASSERT_TRUE(a.addPolicy({5, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", plain->agentUUIDString()}}}));
  ASSERT_TRUE(b.addPolicy({2, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", other->agentUUIDString()}}}));
  ASSERT_TRUE(b.addPolicy({0, {}, {{"Result", "Drop"}}}));  // not an agent's
  ASSERT_TRUE(a.apply());
  ASSERT_TRUE(b.apply());
  EXPECT_TRUE(nethrel::startAgent("", options));
  EXPECT_EQ(other->starts, 1);
  ASSERT_TRUE(b.removeAllPolicies());
  ASSERT_TRUE(b.apply());
  EXPECT_TRUE(nethrel::startAgent("", options));
  EXPECT_EQ(plain->starts, 2);
  // A policy naming an agent that is not registered starts nothing.
  ASSERT_TRUE(regPlain.unregisterNetworkAgent());
  EXPECT_FALSE(nethrel::startAgent("", options));
  EXPECT_EQ(plain->starts, 2);

  // A restricted agent refuses without a vouched requester: its start is not called.
  auto restricted = std::make_shared<TestAgent>(kRestrictedClass, true);
  nethrel::AgentRegistration regRestricted(kRestrictedClass);
  ASSERT_TRUE(regRestricted.registerNetworkAgent(restricted));
  EXPECT_FALSE(nethrel::startAgent("Restricted", options));
  EXPECT_EQ(restricted->starts, 0);
}

// The end of a registration waits for a start being delivered, so the agent's owner may go
// right after it.
TEST_F(NethrelRegistry, TheRegistrationsEndWaitsForARunningStart) {
  auto agent = std::make_shared<TestAgent>(kPlainClass);
  auto reg = std::make_unique<nethrel::AgentRegistration>(kPlainClass);
  ASSERT_TRUE(reg->registerNetworkAgent(agent));
  std::mutex lock;
  std::condition_variable cond;
  bool inStart = false, ending = false, startDone = false;
  agent->onStart = [&] {
    std::unique_lock<std::mutex> held(lock);
    inStart = true;
    cond.notify_all();
    cond.wait(held, [&] { return ending; });
    startDone = true;
  };
  std::thread starter([] { EXPECT_TRUE(nethrel::startAgent("Plain", {})); });
  {
    std::unique_lock<std::mutex> held(lock);
    cond.wait(held, [&] { return inStart; });
  }
  std::thread ender([&] {
    {
      std::lock_guard<std::mutex> held(lock);
      ending = true;
      cond.notify_all();
    }
    reg.reset();
    std::lock_guard<std::mutex> held(lock);
    EXPECT_TRUE(startDone);
  });
  starter.join();
  ender.join();
  EXPECT_FALSE(nethrel::startAgent("Plain", {}));
}

TEST_F(NethrelRegistry, TheCallRecordStaysBounded) {
  auto agent = std::make_shared<TestAgent>(kPlainClass);
  nethrel::AgentRegistration reg(kPlainClass);
  ASSERT_TRUE(reg.registerNetworkAgent(agent));
  for (int i = 0; i < 10000; ++i) reg.updateNetworkAgent(*agent);
  EXPECT_LE(nethrel::testing::calls().size(), 4096u);
  EXPECT_EQ(nethrel::testing::calls().back().text(), "update Plain");
}

// ---------------------------------------------------------------------------------------------
// The start listener, asked by real processes.

std::string bin(const std::string& name) { return std::string(WD_BINARY_DIR) + "/bin/" + name; }

class NethrelAgentService : public NethrelRegistry {
 protected:
  void SetUp() override {
    NethrelRegistry::SetUp();
    ASSERT_TRUE(nethrel::startAgentService());
  }
  void TearDown() override {
    nethrel::stopAgentService();
    NethrelRegistry::TearDown();
  }
  // vemoctl's output line and exit status.
  std::pair<std::string, int> ask(const std::string& json) {
    wdtest::ChildProcess c({bin("vemoctl"), "send", nethrel::kAgentServiceName, json});
    int status = c.wait(std::chrono::seconds(60));
    std::string out = c.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {out, status};
  }
  void grant(const std::string& executable) { ASSERT_TRUE(wdtest::grantEntitlement(fRoot, executable, kEntitlement)); }
  wdtest::TempRoot fRoot;
};

TEST_F(NethrelAgentService, AnswersWhetherTheAgentStarted) {
  auto agent = std::make_shared<TestAgent>(kPlainClass);
  nethrel::AgentRegistration reg(kPlainClass);
  ASSERT_TRUE(reg.registerNetworkAgent(agent));
  nethrel::PolicySession session("HalvessaServices");
  ASSERT_TRUE(session.addPolicy({0, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", agent->agentUUIDString()}}}));
  ASSERT_TRUE(session.apply());
  const struct {
    const char* request;
    std::string reply;
    int status;
  } cases[] = {
      {R"({"kStartAgent":"Plain"})", R"({"kStarted":true})", 0},
      {R"({"kStartAgent":""})", R"({"kStarted":true})", 0},
      {R"({"kStartAgent":"Nothing"})", R"({"kStarted":false})", 0},
      {R"({"kStartAgent":5})", "", 5},
      {R"({"other":"Plain"})", "", 5},
  };
  for (const auto& c : cases) {
    auto [out, status] = ask(c.request);
    EXPECT_EQ(status, c.status) << c.request << " " << out;
    if (!c.reply.empty()) {
      EXPECT_EQ(out, c.reply) << c.request;
    }
  }
  EXPECT_EQ(agent->starts, 2);
  EXPECT_GT(agent->lastPid, 0);
  EXPECT_NE(agent->lastPid, ::getpid());  // vemoctl's
}

TEST_F(NethrelAgentService, ARestrictedStartNeedsTheVouchedRequestersEntitlement) {
  if (::geteuid() != 0) GTEST_SKIP() << "the policy must be owned by root";
  auto agent = std::make_shared<TestAgent>(kRestrictedClass, true);
  nethrel::AgentRegistration reg(kRestrictedClass);
  ASSERT_TRUE(reg.registerNetworkAgent(agent));
  EXPECT_EQ(ask(R"({"kStartAgent":"Restricted"})").first, R"({"kStarted":false})");
  grant(bin("vemoctl"));
  EXPECT_EQ(ask(R"({"kStartAgent":"Restricted"})").first, R"({"kStarted":true})");
  EXPECT_EQ(agent->starts, 1);

  // This process holds the entitlement and makes the connection; another process sends on it.
  grant("/proc/self/exe");
  int fd = rawvemo::connectTo(fRoot(std::string(vemo::kServiceFolder) + "/" + nethrel::kAgentServiceName));
  ASSERT_GE(fd, 0);
  {
    wdtest::ChildOptions options;
    options.inherit = {{3, fd}};
    wdtest::ChildProcess handed({bin("hostile_client"), "start-agent-on-fd", "3", "Restricted"}, options);
    EXPECT_EQ(handed.wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(handed.output(), "not started\n");
  }
  EXPECT_EQ(agent->starts, 1);
  // The connecting process itself is vouched for.
  EXPECT_EQ(rawvemo::askStartAgent(fd, "Restricted", 10), "started");
  EXPECT_EQ(agent->starts, 2);
  ::close(fd);
}

}  // namespace
