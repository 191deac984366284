// The daemon's state dump end to end, on an internal build under a temporary root: SIGUSR2 takes
// a snapshot whose ZIV dump holds the state dump, every object bound to "dumpState" logs its
// state, and a killed daemon's scratch folder is kept at the next start; with ZIV logging off the
// state is dumped all the same.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using wdtest::readFile;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kSnapshots = "/var/wireless/Library/Logs/Wreckfile/Baseband/";

class StateDumpDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot("/tmp"));
    fs::create_directories(fRoot("/var/log"));
    fs::create_directories(fRoot("/etc/quiddle"));
    std::ofstream(fRoot("/etc/quiddle/DeviceDescription.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>InternalBuild</key><true/></dict></plist>\n";
  }
  std::string daemonLog() const { return fRoot("/var/log/Wendmire.log"); }
  void startAndWait(wdtest::DaemonProcess& daemon) {
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
    ASSERT_TRUE(waitForText(daemonLog(), "Wendmire Init: complete")) << readFile(daemonLog());
  }
  std::vector<std::string> snapshotNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fRoot(kSnapshots), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  wdtest::TempRoot fRoot;
};

TEST_F(StateDumpDaemon, SigUsr2RunsTheStateDumpChain) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  // A client that never names itself holds a refused request pending in the tracker.
  wdtest::ChildProcess unnamed({std::string(WD_BINARY_DIR) + "/bin/vemoctl", "listen", "com.vorlane.wendmire.vemo",
                                R"({"kRequest":"kNoSuchPending"})", "--timeout", "60"},
                               {.captureStderr = true});
  ASSERT_TRUE(waitForText(daemonLog(), "has no handler for 'kNoSuchPending'")) << readFile(daemonLog());
  daemon.signal(SIGUSR2);
  ASSERT_TRUE(waitForText(daemonLog(), "NOBB:NoBBRadioModule:handleDumpStateComplete: true")) << readFile(daemonLog());
  ASSERT_TRUE(waitForText(daemonLog(), "Connected client count="));

  const std::string log = readFile(daemonLog());
  size_t at = 0;
  for (const char* step : {"USR2 received.  Queueing up a dump state", "ZIV state dump requested: Dump state signalled",
                           "Sending internal notification kEventDumpState (21) params={0, 0, ",
                           "Firing event 'dumpState'", "Handler count=", "; reply handler count=",
                           "Connected client count="}) {
    const size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
    at = found;
  }
  EXPECT_NE(readFile(fRoot("/var/log/system.log")).find("<notice>: ZIV state dump requested: Dump state signalled"),
            std::string::npos);
  // The refused-request tracker is bound to "dumpState" too.
  ASSERT_TRUE(waitForText(daemonLog(), "Pending requests: " + std::to_string(unnamed.pid()) + ":kNoSuchPending"))
      << readFile(daemonLog());
  EXPECT_GT(readFile(daemonLog()).find("Pending requests: "), readFile(daemonLog()).find("Firing event 'dumpState'"));
  // So is the carrier bundle handler, which the daemon makes at start.
  ASSERT_TRUE(waitForText(daemonLog(), "      Carrier Bundle Dump State")) << readFile(daemonLog());
  EXPECT_GT(readFile(daemonLog()).find("      Carrier Bundle Dump State"), readFile(daemonLog()).find("Firing event 'dumpState'"));

  // So is the IMS registration manager, not registered on the wearable, and after it the country
  // determination it asks.
  ASSERT_TRUE(waitForText(daemonLog(), "initialized=0 currentState=STATE SNAPSHOT[CURRENT] - Registered: False, Services: None"))
      << readFile(daemonLog());
  ASSERT_TRUE(waitForText(daemonLog(), "LastKnownCountryCode: ")) << readFile(daemonLog());
  EXPECT_GT(readFile(daemonLog()).find("LastKnownCountryCode: "), readFile(daemonLog()).find("initialized=0 currentState="));

  // The snapshot: the dump beside its link, the state dump in it.
  std::error_code ec;
  const std::string link = fs::read_symlink(fRoot(kSnapshots + "latest-ziv-log.txt"), ec).string();
  ASSERT_FALSE(link.empty()) << ::testing::PrintToString(snapshotNames());
  EXPECT_EQ(link.find('/'), std::string::npos) << link;
  const std::string dump = readFile(fRoot(kSnapshots + link));
  EXPECT_EQ(dump.rfind("Reason: Dump state signalled\n", 0), 0u) << dump.substr(0, 200);
  EXPECT_NE(dump.find("--------------  STATE DUMP --------------------"), std::string::npos);
  EXPECT_FALSE(fs::exists(fRoot("/tmp/Wendmire.dumping")));

  // Killed: the next start keeps the scratch folder as evidence.
  daemon.signal(SIGKILL);
  daemon.waitForExit();
  fs::remove(daemonLog());
  wdtest::DaemonProcess next;
  startAndWait(next);
  const std::vector<std::string> names = snapshotNames();
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n.size() > 19 && n.compare(n.size() - 19, 19, "-uncleanshutdown.hv") == 0;
  })) << ::testing::PrintToString(names);
  next.signal(SIGTERM);
  EXPECT_EQ(next.waitForExitCode(), 0);
}

// A customer build keeps ZIV logging off: the snapshot writes no ZIV dump, but the state dump
// still reaches every object bound to "dumpState".
TEST(StateDumpCustomerBuild, SigUsr2WithZivLoggingOffStillDumpsTheDaemonsState) {
  wdtest::TempRoot root;
  fs::create_directories(root("/tmp"));
  fs::create_directories(root("/var/log"));
  const std::string log = root("/var/log/Wendmire.log");
  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
  ASSERT_TRUE(waitForText(log, "Wendmire Init: complete")) << readFile(log);
  daemon.signal(SIGUSR2);
  ASSERT_TRUE(waitForText(log, "NOBB:NoBBRadioModule:handleDumpStateComplete: true")) << readFile(log);
  // The objects bound to "dumpState" log on their own queues.
  for (const char* line : {"Connected client count=", "      Carrier Bundle Dump State", "ZIVLog: History: Normal"}) {
    ASSERT_TRUE(waitForText(log, line)) << line << "\n" << readFile(log);
  }

  const std::string text = readFile(log);
  size_t at = 0;
  for (const char* step : {"USR2 received.  Queueing up a dump state", "ZIV Logging is off",
                           "--------------  STATE DUMP --------------------", "Firing event 'dumpState'"}) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << text;
    at = found;
  }
  EXPECT_GT(text.find("Connected client count="), at);
  EXPECT_GT(text.find("ZIVLog: History: Normal"), at);
  EXPECT_EQ(text.find("Writing ZIV log to: "), std::string::npos);
  EXPECT_FALSE(fs::exists(root(kSnapshots + "latest-ziv-log.txt")));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
