// Client assertions: the order of their hooks and log lines, and what a closing client
// releases, with a real client process killed while it holds an assertion twice.

#include "Source/Assertions/WdVemoAssertionBase.h"

#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/Assertions/ProcessLogServer.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Logs its hooks on the assertion's own logger, so their place among the base's lines shows.
class RecordingAssertion : public WdVemoAssertion<RecordingAssertion> {
 public:
  static std::shared_ptr<RecordingAssertion> create(const std::string& name, bool accept = true) {
    return makeShared(name, accept);
  }

 private:
  friend class WdVemoAssertion<RecordingAssertion>;
  RecordingAssertion(const std::string& name, bool accept) : WdVemoAssertion(name, "test"), fAccept(accept) {}
  bool onAddition_sync(const vemo::object&, const std::string& clientName) override {
    HVU_LOG(fLogger, 40, "hook: addition of %s", clientName.c_str());
    return fAccept;
  }
  void onRemoval_sync(const vemo::object&, const Holder& holder) override {
    HVU_LOG(fLogger, 40, "hook: removal of %s", holder.fClientName.c_str());
  }
  void onLastRemoval_sync() override { HVU_LOG(fLogger, 40, "hook: last removal"); }

  bool fAccept;
};

// Plain request of the test client: takes the assertion named by "kName" for its connection.
void handleTestTake(const vemo::dict& request) {
  WdVemoServer::addAssertion(request.getString("kName"), request.remoteConnection(), "child");
}
void installTestHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestTake", &handleTestTake, kPermissionNone);
}
const bool kInstalled = WdVemoServer::registerInstaller(&installTestHandlers);

class Assertions : public ::testing::Test {
 protected:
  void SetUp() override {
    fLog = wdtest::processLogServer();
    fLog->addWriter(fLines);
  }
  void TearDown() override { fLog->removeWriter(fLines); }

  // Connections of this process, one per simulated client.
  vemo::connection client() {
    if (fListener.isNull()) fListener = vemo::connection::createAnonymousListener();
    return vemo::connection::createFromEndpoint(fListener.createEndpoint());
  }
  // The lines since the test started that mention the assertion `name` or a hook.
  std::vector<std::string> story(const std::shared_ptr<WdVemoAssertionBase>& a) {
    a->copyHolders();  // everything posted before ran
    std::vector<std::string> out;
    for (const auto& t : fLines->texts()) {
      if (t.rfind("hook: ", 0) == 0 || t.find("Assertion ") != std::string::npos) out.push_back(t);
    }
    return out;
  }

  size_t logCount(const std::string& needle) const { return fLines->count(needle); }

  std::shared_ptr<hvu::LogServer> fLog;
  std::shared_ptr<wdtest::LogCapture> fLines = std::make_shared<wdtest::LogCapture>();
  vemo::connection fListener;
};

TEST_F(Assertions, FirstAdditionAndLastRemovalCallTheHooksInOrder) {
  auto a = RecordingAssertion::create("order");
  vemo::connection one = client();
  a->add(one, "one");
  a->remove(one);
  EXPECT_EQ(story(a), (std::vector<std::string>{
                          "hook: addition of one",
                          "Assertion order being acquired, Calling 0 call back(s)",
                          "Assertion order being acquired, Calling 0 per assertion call back(s)",
                          "Assertion 'one' added=1; total assertion count is now 1",
                          "hook: removal of one",
                          "Assertion 'one' removed; total assertion count is now 0",
                          "hook: last removal",
                          "Assertion order being relinquished, Calling 0 call back(s)",
                          "Assertion order being relinquished, Calling 0 per assertion call back(s)",
                      }));
}

TEST_F(Assertions, OnlyTheLastHolderEndsTheAssertion) {
  auto a = RecordingAssertion::create("two");
  vemo::connection one = client(), two = client();
  a->add(one, "one");
  a->add(two, "two");
  a->remove(one);
  a->remove(one);  // holds nothing any more: nothing happens, nothing is logged
  EXPECT_EQ(a->copyHolders(), std::vector<std::string>{"two"});
  std::vector<std::string> s = story(a);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[s.size() - 2], "Assertion 'one' removed; total assertion count is now 1");
  EXPECT_EQ(s.back(), "Assertion two being relinquished, Calling 0 per assertion call back(s)");
  EXPECT_EQ(logCount("hook: last removal"), 0u);
  a->remove(two);
  a->copyHolders();
  EXPECT_EQ(logCount("hook: last removal"), 1u);
}

TEST_F(Assertions, ARefusedFirstAdditionIsUndoneByTheLastRemovalHook) {
  auto a = RecordingAssertion::create("refusing", false);
  a->add(client(), "one");
  a->add(vemo::object(), "not a connection");  // no line, but the hook again: no holders
  EXPECT_EQ(story(a), (std::vector<std::string>{
                          "hook: addition of one",
                          "Assertion 'one' added=0; total assertion count is now 0",
                          "hook: last removal",
                          "hook: last removal",
                      }));
}

// One connection may hold eight entries of one assertion; a ninth is refused before the hook,
// while another connection still gets its own, and a release makes room again.
TEST_F(Assertions, OneConnectionHoldsAtMostEightEntries) {
  auto a = RecordingAssertion::create("capped");
  vemo::connection greedy = client(), other = client();
  for (size_t i = 0; i < WdVemoAssertionBase::kMaxEntriesPerConnection + 1; ++i) a->add(greedy, "greedy");
  a->add(other, "other");
  EXPECT_EQ(a->copyHolders().size(), 9u);
  EXPECT_EQ(logCount("hook: addition of greedy"), 8u);
  EXPECT_EQ(logCount("Assertion 'greedy' added=0; total assertion count is now 8"), 1u);
  EXPECT_EQ(logCount("hook: addition of other"), 1u);
  a->remove(greedy);
  a->add(greedy, "greedy");
  a->copyHolders();
  EXPECT_EQ(logCount("hook: addition of greedy"), 9u);
  a->removeAll(greedy);
  EXPECT_EQ(a->copyHolders(), std::vector<std::string>{"other"});
}

// One user (here this process's, behind every connection) holds at most 32 entries over all its
// connections; a release makes room again. A holder name longer than 256 bytes is refused
// without being written out.
TEST_F(Assertions, OneUserHoldsABoundedNumberOfEntriesWithBoundedNames) {
  auto a = RecordingAssertion::create("per user");
  std::vector<vemo::connection> connections;
  const size_t perUser = WdVemoAssertionBase::kMaxEntriesPerUser;
  for (size_t i = 0; i < perUser / WdVemoAssertionBase::kMaxEntriesPerConnection + 1; ++i) {
    connections.push_back(client());
    for (size_t k = 0; k < WdVemoAssertionBase::kMaxEntriesPerConnection; ++k) a->add(connections.back(), "user");
  }
  EXPECT_EQ(a->copyHolders().size(), perUser);
  const std::string refusal = "User " + std::to_string(::geteuid()) + " already holds 32 entries of assertion per user, refusing";
  EXPECT_EQ(logCount(refusal), WdVemoAssertionBase::kMaxEntriesPerConnection);
  EXPECT_EQ(logCount("hook: addition of user"), perUser);
  a->remove(connections.front());
  a->add(connections.back(), "user");
  EXPECT_EQ(a->copyHolders().size(), perUser);
  EXPECT_EQ(logCount("hook: addition of user"), perUser + 1);
  for (const vemo::connection& c : connections) a->removeAll(c);

  vemo::connection named = client();
  a->add(named, std::string(WdVemoAssertionBase::kMaxClientNameBytes, 'n'));
  a->add(named, std::string(WdVemoAssertionBase::kMaxClientNameBytes + 1, 'n'));
  EXPECT_EQ(a->copyHolders(), std::vector<std::string>{std::string(WdVemoAssertionBase::kMaxClientNameBytes, 'n')});
  EXPECT_EQ(logCount("Refusing a holder name of 257 bytes for assertion per user (at most 256)"), 1u);
  EXPECT_EQ(logCount("Assertion '<name too long>' added=0; total assertion count is now 1"), 1u);
  EXPECT_EQ(logCount(std::string(WdVemoAssertionBase::kMaxClientNameBytes + 1, 'n')), 0u);
  a->removeAll(named);
}

TEST_F(Assertions, AnExplicitReleaseRemovesOneEntryAndACloseRemovesThemAll) {
  auto a = RecordingAssertion::create("twice");
  vemo::connection one = client(), other = client();
  a->add(one, "one");
  a->add(one, "one");
  a->add(other, "other");
  a->remove(one);
  EXPECT_EQ(a->copyHolders(), (std::vector<std::string>{"one", "other"}));
  a->add(one, "one");
  a->removeAll(one);  // as for a closed connection
  EXPECT_EQ(a->copyHolders(), std::vector<std::string>{"other"});
  EXPECT_EQ(logCount("hook: removal of one"), 3u);
  EXPECT_EQ(logCount("hook: last removal"), 0u);
  a->add(other, "other");
  a->removeAll(other);
  a->copyHolders();
  EXPECT_EQ(logCount("hook: removal of other"), 2u);
  EXPECT_EQ(logCount("hook: last removal"), 1u);  // once, after the last entry
  std::vector<std::string> s = story(a);
  ASSERT_GE(s.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(s.end() - 8, s.end()),
            (std::vector<std::string>{
                "hook: removal of other",
                "Assertion 'other' removed; total assertion count is now 1",
                "Assertion twice being relinquished, Calling 0 per assertion call back(s)",
                "hook: removal of other",
                "Assertion 'other' removed; total assertion count is now 0",
                "hook: last removal",
                "Assertion twice being relinquished, Calling 0 call back(s)",
                "Assertion twice being relinquished, Calling 0 per assertion call back(s)",
            }));
}

// The request server with the keep-alive assertion switched on (launched on demand).
class ClosingClients : public Assertions {
 protected:
  void SetUp() override {
    Assertions::SetUp();
    fs::create_directories(fRoot("/usr/bin"));
    fClient = fRoot("/usr/bin/holder-client");
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", fClient);
    fs::permissions(fClient, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fServer = WdVemoServer::create(true);
    WdVemoServer::start();
    ASSERT_TRUE(fLines->waitFor("Hv server handlers installed"));
  }

  wdtest::TempRoot fRoot;
  std::string fClient;
  std::shared_ptr<WdVemoServer> fServer;
};

TEST_F(ClosingClients, AKilledClientThatHeldAnAssertionTwiceHoldsNothing) {
  auto tethering = RecordingAssertion::create("tethering");
  WdVemoServer::registerAssertion(tethering);
  fServer->executeSync([] {});  // registered
  long idle = vemo::transactionCount();
  wdtest::ChildProcess holder({fClient, "listen", kWdVemoServiceName,
                               R"({"kRequest":"kTestTake","kName":"tethering"})",
                               R"({"kRequest":"kTestTake","kName":"tethering"})",
                               R"({"kRequest":"kTestTake","kName":"pruvel"})",
                               R"({"kRequest":"kTestTake","kName":"pruvel"})", "--timeout", "120"});
  ASSERT_TRUE(fLines->waitFor("Assertion 'child' added=1; total assertion count is now 2", 2));
  EXPECT_EQ(WdVemoServer::copyAssertionHolders("tethering"), (std::vector<std::string>{"child", "child"}));
  EXPECT_EQ(fLines->count("child adding a pruvel assertion."), 2u);

  ::kill(holder.pid(), SIGKILL);
  ASSERT_TRUE(fLines->waitFor("All pruvel assertions complete."));
  ASSERT_TRUE(fLines->waitFor("hook: last removal"));
  EXPECT_TRUE(WdVemoServer::copyAssertionHolders("tethering").empty());
  EXPECT_TRUE(WdVemoServer::copyAssertionHolders("pruvel").empty());
  EXPECT_EQ(fLines->count("hook: removal of child"), 2u);
  EXPECT_EQ(fLines->count("hook: last removal"), 1u);
  EXPECT_EQ(fLines->count("child is releasing a pruvel assertion."), 2u);
  // Every keep-alive transaction the client's additions opened is closed again.
  EXPECT_EQ(vemo::transactionCount(), idle);
}

}  // namespace
