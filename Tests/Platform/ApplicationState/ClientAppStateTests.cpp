// Clients restricted or released by their application state: the request server runs in this
// process, a copy of vemoctl outside the policy (public permissions only) is the client, and
// appstatectl writes the records. A client waits on a FIFO before it execs vemoctl, so its
// record (same pid, same start time) exists before it connects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ApplicationState/ApplicationState.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";

class ClientAppState : public ::testing::Test {
 protected:
  void SetUp() override {
    fClient = fRoot("/usr/bin/public-client");  // in no entry of the policy
    fs::create_directories(fs::path(fClient).parent_path());
    fs::copy_file(kBin + "vemoctl", fClient);
    fs::permissions(fClient, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(fRoot("/etc/vemo"));
    std::ofstream(fRoot("/etc/vemo/entitlements.json")) << R"({"entries": []})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    fServer = WdVemoServer::create(false);
    WdVemoServer::start();
    ASSERT_TRUE(fLog->waitFor("Hv server handlers installed"));
    // start() posts the making of the application-state monitor: once it has run, a record the
    // test writes is a change the monitor reports, not the starting point it reads at creation.
    fServer->executeSync([] {});
  }

  // A client that listens for `event`, held until release() so its record can come first.
  struct Client {
    std::unique_ptr<wdtest::ChildProcess> process;
    std::string fifo;
    pid_t pid() const { return process->pid(); }
    void release() { std::ofstream(fifo) << "go\n"; }
  };
  Client heldClient(int event, int count) {
    Client c;
    c.fifo = fRoot("/fifo-" + std::to_string(fClients++));
    ::mkfifo(c.fifo.c_str(), 0600);
    const std::string command = "read x < '" + c.fifo + "'; exec '" + fClient + "' listen " + kWdVemoServiceName +
                                " '{\"kRequest\":\"kRegisterNotification\",\"kEvent\":" + std::to_string(event) +
                                "}' --count " + std::to_string(count) + " --timeout 60";
    c.process = std::make_unique<wdtest::ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
    return c;
  }
  static void appstatectl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "appstatectl"};
    argv.insert(argv.end(), args.begin(), args.end());
    wdtest::ChildProcess tool(argv);
    EXPECT_EQ(tool.wait(30s), 0) << tool.output();
  }
  bool logged(const std::string& text, size_t times = 1) { return fLog->waitFor(text, times); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  std::string fClient;
  std::shared_ptr<WdVemoServer> fServer;
  int fClients = 0;
};

TEST_F(ClientAppState, FirstStatesFollowTheRecordAndTheVoipMode) {
  struct Case {
    const char* what;
    std::vector<std::string> record;  // appstatectl set arguments after the pid
    std::vector<std::string> moves;
  } cases[] = {
      {"background with voip", {"4", "--background-modes", "voip"},
       {"from kUnknown to kInBackgroundUnknownRestriction", "from kInBackgroundUnknownRestriction to kNoRestrictions"}},
      {"foreground without it", {"8"},
       {"from kUnknown to kInForegroundUnknownRestriction", "from kInForegroundUnknownRestriction to kInForegroundRestricted"}},
      {"background without it", {"4", "--background-modes", "audio"},
       {"from kUnknown to kInBackgroundUnknownRestriction", "from kInBackgroundUnknownRestriction to kInBackgroundRestricted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client = heldClient(172, 1);
    std::vector<std::string> args = {"set", std::to_string(client.pid())};
    args.insert(args.end(), c.record.begin(), c.record.end());
    appstatectl(args);
    const std::string prefix = "(" + std::to_string(client.pid()) + ")] is moving ";
    client.release();
    for (const std::string& move : c.moves) EXPECT_TRUE(logged(prefix + move)) << move;
    client.process->kill(SIGTERM);
    client.process->wait(30s);
    // A first state sends no event 172, also when it ends restricted in the foreground.
    EXPECT_THAT(client.process->output(), ::testing::Not(::testing::HasSubstr("\"kEvent\":172")));
  }
}

TEST_F(ClientAppState, ARestrictedClientComingToTheForegroundIsToldOnce) {
  for (const char* foreground : {"8", "32"}) {
    SCOPED_TRACE(foreground);
    Client client = heldClient(172, 1);
    const std::string pid = std::to_string(client.pid());
    appstatectl({"set", pid, "4"});
    client.release();
    ASSERT_TRUE(logged("(" + pid + ")] is moving from kInBackgroundUnknownRestriction to kInBackgroundRestricted"));
    ASSERT_TRUE(logged("registered for event kHvEventRestrictedForegroundResume(172)",
                       fLog->count("registered for event kHvEventRestrictedForegroundResume(172)") ? 1 : 1));
    appstatectl({"set", pid, foreground});
    EXPECT_EQ(client.process->wait(60s), 0);  // it received one event, and ended
    EXPECT_THAT(client.process->output(), ::testing::HasSubstr("\"kEvent\":172"));
    EXPECT_TRUE(logged("(" + pid + ")] is moving from kInBackgroundRestricted to kInForegroundRestricted"));
  }
}

TEST_F(ClientAppState, SuspendingCancelsTheClientsConnectionsAndBadRecordsChangeNothing) {
  Client client = heldClient(172, 5);
  const std::string pid = std::to_string(client.pid());
  client.release();
  ASSERT_TRUE(logged("registered for event kHvEventRestrictedForegroundResume(172)"));
  // A suspension in a record writable by others, or behind a link, or left by an earlier
  // process, is ignored (written here without a post; another record's change posts).
  const std::string record = fRoot("/var/run/appstate/" + pid + ".plist");
  const appstate::Record suspended{client.pid(), 2, "", {}, appstate::processStartTime(client.pid()).value()};
  struct Bad {
    const char* what;
    std::function<void()> make;
  } bad[] = {
      {"writable by others", [&] { fs::permissions(record, fs::perms::others_write, fs::perm_options::add); }},
      {"a link",
       [&] {
         fs::rename(record, record + ".real");
         fs::create_symlink(record + ".real", record);
       }},
      {"an earlier process's",
       [&] {
         appstate::Record stale = suspended;
         stale.startTime += 1;
         ASSERT_EQ(appstate::writeRecord(stale), 0);
       }},
  };
  size_t ignored = 0;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    fs::remove(record);
    fs::remove(record + ".real");
    ASSERT_EQ(appstate::writeRecord(suspended), 0);
    b.make();
    appstatectl({"set", std::to_string(::getpid()), std::to_string(4 + 4 * static_cast<int>(ignored % 2))});
    ASSERT_TRUE(fLog->waitFor("Application state record of pid " + pid + " ignored", ++ignored));
    EXPECT_EQ(fLog->count("is suspended"), 0u);
  }
  fs::remove(record);
  fs::remove(record + ".real");
  appstatectl({"set", pid, "2"});
  EXPECT_TRUE(logged("(" + pid + ")] is suspended"));
  EXPECT_NE(client.process->wait(60s), -1);  // its connection was cancelled: it ends
  EXPECT_EQ(fLog->count("is suspended"), 1u);
}

// A client holding "spi" is never restricted, whatever its records say.
TEST_F(ClientAppState, AnSpiClientStaysUnrestricted) {
  std::ofstream(fRoot("/etc/vemo/entitlements.json"))
      << R"({"entries": [{"executable": "/usr/bin/public-client", "uid": )" << ::geteuid()
      << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
  Client client = heldClient(172, 1);
  const std::string pid = std::to_string(client.pid());
  appstatectl({"set", pid, "4"});
  client.release();
  ASSERT_TRUE(logged("(" + pid + ")] set to NoRestrictions due to internal entitlements"));
  ASSERT_TRUE(logged("registered for event kHvEventRestrictedForegroundResume(172)"));
  for (const char* state : {"8", "4", "32"}) appstatectl({"set", pid, state});
  // The last change has been seen once the test's own record's change is.
  appstatectl({"set", std::to_string(::getpid()), "4", "--display-id", "sync"});
  std::atomic<bool> seen{false};
  auto connection = event::gAppStateSignal.connect([&](const std::string& id, event::AppState) {
    if (id == "sync") seen = true;
  });
  appstatectl({"set", std::to_string(::getpid()), "8", "--display-id", "sync"});
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!seen && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  connection.disconnect();
  ASSERT_TRUE(seen);
  fServer->executeSync([] {});  // the server's blocks posted before it have run
  EXPECT_EQ(fLog->count("(" + pid + ")] is moving"), 0u);
  client.process->kill(SIGTERM);
}

// A client restricted in the background does not receive the public call events sent to all
// clients; once in the foreground it does.
TEST_F(ClientAppState, PublicCallEventsSkipAClientRestrictedInTheBackground) {
  Client client = heldClient(175, 1);
  const std::string pid = std::to_string(client.pid());
  appstatectl({"set", pid, "4"});
  client.release();
  ASSERT_TRUE(logged("(" + pid + ")] is moving from kInBackgroundUnknownRestriction to kInBackgroundRestricted"));
  ASSERT_TRUE(logged("registered for event kHvEventPublicCallStatus(175)"));
  vemo::dict first;
  first.set_value("which", vemo::makeString("while restricted"));
  WdVemoServer::sendEventToClients(kHvEventPublicCallStatus, first, vemo::object());
  appstatectl({"set", pid, "8"});
  ASSERT_TRUE(logged("(" + pid + ")] is moving from kInBackgroundRestricted to kInForegroundRestricted"));
  vemo::dict second;
  second.set_value("which", vemo::makeString("in the foreground"));
  WdVemoServer::sendEventToClients(kHvEventPublicCallStatus, second, vemo::object());
  ASSERT_EQ(client.process->wait(60s), 0);  // exactly one event came, then it ended
  EXPECT_THAT(client.process->output(), ::testing::HasSubstr("in the foreground"));
  EXPECT_THAT(client.process->output(), ::testing::Not(::testing::HasSubstr("while restricted")));
}

TEST_F(ClientAppState, TheSignalCarriesTheDisplayIdentifierAndTheState) {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, int>> seen;
  auto connection = event::gAppStateSignal.connect([&](const std::string& id, event::AppState state) {
    std::lock_guard<std::mutex> l(lock);
    seen.emplace_back(id, static_cast<int>(state));
    arrived.notify_all();
  });
  const std::string self = std::to_string(::getpid());
  struct Case {
    const char* state;
    int appState;
  } cases[] = {{"4", 1}, {"8", 0}, {"32", 0}, {"2", 2}, {"1", 3}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    appstatectl({"set", self, cases[i].state, "--display-id", "com.example.app"});
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(arrived.wait_for(l, 30s, [&] { return seen.size() > i; })) << cases[i].state;
    EXPECT_EQ(seen[i], std::make_pair(std::string("com.example.app"), cases[i].appState)) << cases[i].state;
  }
  connection.disconnect();
}

}  // namespace
