// What another local user can make the daemon hold or change through requests it may send:
// assertion names and holders, QoS flows, and APN sets that cannot be stored. Real daemon (the
// test daemon where a Wi-Fi driver must take the flows), real client processes of another uid
// (uid 65534 through setpriv), the daemon's real socket.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/Hostile/ProcessMemory.h"
#include "Tests/Source/Hostile/RawVemoClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wdtest::linesContaining;
using wdtest::readFile;
using wdtest::rssKb;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kTestDaemon = std::string(WD_BINARY_DIR) + "/bin/wendmire_test_daemon";
const std::string kOther = "65534";  // the other user
constexpr long kRssBoundKb = 10 * 1024;


class HostileRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run clients as another user";
    ::chmod(fRoot.path().c_str(), 0755);  // other users' processes run programs from it
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin", "/var/wireless/Library/Preferences",
                          "/var/mobile/Library/Preferences"}) {
      fs::create_directories(fRoot(d));
    }
    wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);  // packet data in its model mask
    install(std::string(WD_BINARY_DIR) + "/bin/hostile_client", "/usr/bin/hostile-client");
    // vemoctl copies the policy grants: "spi" and "dm" to the other user, "data-assertion" to root.
    install(std::string(WD_BINARY_DIR) + "/bin/vemoctl", "/usr/bin/settings-client");
    install(std::string(WD_BINARY_DIR) + "/bin/vemoctl", "/usr/bin/dm-client");
    install(std::string(WD_BINARY_DIR) + "/bin/vemoctl", "/usr/bin/holders-client");
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/settings-client", "uid": )" << kOther
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}},
                           {"executable": "/usr/bin/dm-client", "uid": )" << kOther
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["dm"]}},
                           {"executable": "/usr/bin/holders-client", "uid": 0,
                            "entitlements": {"com.vorlane.Wendmire.fine-grained": ["data-assertion"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  }
  void TearDown() override {
    if (!fDaemon) return;
    fDaemon->signal(SIGTERM);
    EXPECT_EQ(fDaemon->waitForExitCode(), 0);
  }
  void install(const std::string& from, const std::string& to) {
    fs::copy_file(from, fRoot(to));
    fs::permissions(fRoot(to), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  std::string socket() const { return rawvemo::socketPath(fRoot.path()); }

  void startDaemon(const std::string& program, std::map<std::string, std::string> env = {}) {
    fDaemon = std::make_unique<wdtest::DaemonProcess>();
    ASSERT_TRUE(fDaemon->start(program, {"Wendmire"}, env));
    ASSERT_TRUE(waitForText(fLog, "Wendmire Init: complete")) << readFile(fLog);
  }
  void stopDaemon() {
    fDaemon->signal(SIGTERM);
    EXPECT_EQ(fDaemon->waitForExitCode(), 0);
    fDaemon.reset();
  }
  // The test daemon whose Wi-Fi data driver takes the QoS flows, with Wi-Fi up.
  void startWithFlows() {
    startDaemon(kTestDaemon, {{"WD_TEST_TECH_DATA_DRIVER", "1"}});
    wdtest::ChildProcess up({fRoot("/usr/bin/holders-client"), "send", "com.vorlane.wendmire.vemo",
                             R"({"kRequest":"kTestWifiAvailable","kAvailable":true})", "--no-reply"});
    ASSERT_EQ(up.wait(60s), 0);
    ASSERT_TRUE(waitForText(fLog, "Internet settings given on PDP context 0 (changed=1)"));
  }

  // A program of ours run as `uid` ("0": this process's user), its standard input a pipe it
  // holds its connections on.
  std::unique_ptr<wdtest::ChildProcess> run(const std::string& uid, const std::string& program,
                                            std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                                     fRoot(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<wdtest::ChildProcess>(argv, wdtest::ChildOptions{.pipeStdin = true, .separateStderr = true});
  }
  // The first line a holding client prints (its answers), or why there is none.
  static std::string answers(wdtest::ChildProcess& client) {
    std::string line;
    return client.readLine(line, 300s) ? line : "no answer: " + client.errors();
  }
  // The "assert" client's answers, `connected` run once its connections are in and before it asks.
  static std::string assertions(wdtest::ChildProcess& client, const std::function<void()>& connected = {}) {
    const std::string first = answers(client);
    if (first != "connected") return first;
    if (connected) connected();
    client.writeLine("go");
    return answers(client);
  }
  // A vemoctl copy run as `uid` sends `json`: its status and what it printed.
  std::string send(const std::string& uid, const std::string& client, const std::string& json) {
    auto c = run(uid, client, {"send", "com.vorlane.wendmire.vemo", json});
    const int status = c->wait(60s);
    return std::to_string(status) + " " + c->output();
  }
  size_t lines(const std::string& text) { return linesContaining(fLog, text).size(); }
  bool waitForLines(const std::string& text, size_t times) { return wdtest::waitForLines(fLog, text, times); }

  wdtest::TempRoot fRoot;
  const std::string fLog = fRoot("/var/log/Wendmire.log");
  std::unique_ptr<wdtest::DaemonProcess> fDaemon;
};

// ---------------------------------------------------------------------------------------------
// PDP assertions

// 300 connections of one user each name themselves in 120,000 bytes: every one is refused at
// the name bound, nothing is held, and the daemon's memory stays where it was. A name at the
// bound is still granted.
TEST_F(HostileRequests, LongAssertionNamesAreRefusedAndCostTheDaemonNothing) {
  // A small quarantine, so that what the daemon frees is the allocator's again (as in the flood
  // tests; with 4 MB the sanitizer keeps about that much of the names' buffers).
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=1";
  startDaemon(kDaemon, {{"ASAN_OPTIONS", asanOptions}});
  const long rssStart = rssKb(fDaemon->pid());

  auto hostile = run(kOther, "/usr/bin/hostile-client", {"assert", socket(), "300", "1", "hostile", "120000"});
  long rssConnected = 0;
  EXPECT_EQ(assertions(*hostile, [&] { rssConnected = rssKb(fDaemon->pid()); }), "granted 0 refused 300 other 0")
      << hostile->errors();
  const long rssAfter = rssKb(fDaemon->pid());
  std::cerr << "RSS " << rssStart << " kB at start, " << rssConnected << " with the 300 connections, " << rssAfter
            << " after their names\n";
  EXPECT_LE(rssAfter - rssStart, kRssBoundKb) << "RSS " << rssStart << " kB at start, " << rssAfter << " kB after";
  EXPECT_TRUE(waitForLines("Refusing an assertion for a kAssertionName of 120000 bytes (at most 256)", 300));
  EXPECT_EQ(lines("added=1"), 0u);

  const std::string atTheBound(256, 'b');
  auto fine = run(kOther, "/usr/bin/hostile-client", {"assert", socket(), "1", "1", atTheBound, "256"});
  EXPECT_EQ(assertions(*fine), "granted 1 refused 0 other 0");
  EXPECT_TRUE(waitForText(fLog, "Assertion '" + atTheBound + "' added=1; total assertion count is now 1"));
  EXPECT_EQ(send("0", "/usr/bin/holders-client", R"({"kRequest":"kPacketCopyAssertion","kPacketContextIdentifer":0})"),
            "0 {\"kPacketCopyAssertion\":[\"" + atTheBound + "\"]}\n");
}

// One user holds at most 32 entries of "pdp 0" over all its connections (eight on each of
// five): the rest are refused with a line; another user's assertion is still granted.
TEST_F(HostileRequests, AUserPastItsHolderBoundIsRefusedAndAnotherIsStillGranted) {
  startDaemon(kDaemon);
  auto greedy = run(kOther, "/usr/bin/hostile-client", {"assert", socket(), "5", "8", "greedy", "0"});
  // Passed on to the request server each time, as the per-connection bound answers too.
  EXPECT_EQ(assertions(*greedy), "granted 40 refused 0 other 0");
  ASSERT_TRUE(waitForLines("User " + kOther + " already holds 32 entries of assertion pdp 0, refusing", 8));
  auto root = run("0", "/usr/bin/hostile-client", {"assert", socket(), "1", "1", "root-holder", "0"});
  EXPECT_EQ(assertions(*root), "granted 1 refused 0 other 0");
  ASSERT_TRUE(waitForText(fLog, "Assertion 'root-holder' added=1; total assertion count is now 33"));

  std::string holders;
  for (int i = 0; i < 32; ++i) holders += "\"greedy\",";
  EXPECT_EQ(send("0", "/usr/bin/holders-client", R"({"kRequest":"kPacketCopyAssertion","kPacketContextIdentifer":0})"),
            "0 {\"kPacketCopyAssertion\":[" + holders + "\"root-holder\"]}\n");
  EXPECT_EQ(lines("Assertion 'greedy' added=1"), 32u);
  EXPECT_EQ(lines("Assertion 'greedy' added=0"), 8u);

  // Its connections gone, the user may hold again.
  greedy->kill(SIGKILL);
  greedy->wait();
  ASSERT_TRUE(waitForText(fLog, "Assertion 'greedy' removed; total assertion count is now 1"));
  auto again = run(kOther, "/usr/bin/hostile-client", {"assert", socket(), "1", "1", "greedy", "0"});
  EXPECT_EQ(assertions(*again), "granted 1 refused 0 other 0");
  EXPECT_TRUE(waitForText(fLog, "Assertion 'greedy' added=1; total assertion count is now 2"));
}

// ---------------------------------------------------------------------------------------------
// QoS flows

// Another user's "kQOSRelease" of a flow it does not hold is refused with a line: the flow
// stays held (the next one asked for gets the next index) until its owner goes.
TEST_F(HostileRequests, ReleasingAnotherConnectionsFlowLeavesItHeld) {
  startWithFlows();
  auto owner = run("0", "/usr/bin/hostile-client", {"flows", socket(), "1", "1"});
  EXPECT_EQ(answers(*owner), "0");
  ASSERT_TRUE(waitForText(fLog, "holding flow 0 "));

  auto thief = run(kOther, "/usr/bin/hostile-client", {"release-flow", socket(), "0"});
  EXPECT_EQ(thief->wait(60s), 0) << thief->errors();
  ASSERT_TRUE(waitForText(fLog, "does not hold QosId 0, not releasing it"));
  EXPECT_EQ(lines("TestTechDataDriver: releaseQos("), 0u);

  auto next = run("0", "/usr/bin/hostile-client", {"flows", socket(), "1", "1"});
  EXPECT_EQ(answers(*next), "1");
  owner->kill(SIGKILL);
  owner->wait();
  ASSERT_TRUE(waitForText(fLog, "TestTechDataDriver: releaseQos(0)"));
  EXPECT_EQ(lines("TestTechDataDriver: releaseQos("), 1u);
}

// One user asks four flows on each of three connections: it gets four in all, the rest are
// refused with a line, and another user still gets one.
TEST_F(HostileRequests, OneUserHoldsAtMostFourFlowsOverItsConnections) {
  startWithFlows();
  auto greedy = run(kOther, "/usr/bin/hostile-client", {"flows", socket(), "3", "4"});
  EXPECT_EQ(answers(*greedy), "0 1 2 3 -1 -1 -1 -1 -1 -1 -1 -1");
  EXPECT_TRUE(waitForLines("user " + kOther + " already holds 4 flows, refusing client", 8));
  auto other = run("0", "/usr/bin/hostile-client", {"flows", socket(), "1", "1"});
  EXPECT_EQ(answers(*other), "4");
  ASSERT_TRUE(waitForLines("holding flow ", 5));
  EXPECT_EQ(lines("holding flow "), 5u);
}

// ---------------------------------------------------------------------------------------------
// APN sets that cannot be stored

// Before a subscriber is known a set of user APNs is answered as the failure it is, and nothing
// is stored; with one known the set is stored and answered as before.
TEST_F(HostileRequests, UserAPNsWithoutASubscriberAreAnsweredAsNotStored) {
  const std::string set = R"({"kRequest":"kSetUIConfiguredApns","kUIApnsDict":{"source":"profile",)"
                          R"("apns":[{"apn":"a.example","type-mask":1}]}})";
  const std::string get = R"({"kRequest":"kGetUIConfiguredApns"})";
  startDaemon(kDaemon);
  EXPECT_EQ(send(kOther, "/usr/bin/settings-client", set), "0 {\"kMachError\":5}\n");
  EXPECT_TRUE(waitForText(fLog, "UI APN(s) cannot be stored, no ICCID to tie to"));
  EXPECT_EQ(send(kOther, "/usr/bin/settings-client", get), "0 {}\n");
  stopDaemon();
  for (const auto& file : fs::recursive_directory_iterator(fRoot("/var/wireless"))) {
    if (!file.is_regular_file()) continue;
    EXPECT_EQ(readFile(file.path().string()).find("a.example"), std::string::npos) << file.path();
  }
  const fs::path byHost = fRoot("/var/wireless/Library/Preferences/ByHost");

  // The subscriber last known, as a SIM left it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  fs::rename(fLog, fLog + ".first");  // the next start's lines alone
  fs::create_directories(byHost);
  std::ofstream((byHost / ("com.vorlane.wendmire.user_apns." + std::string(host) + ".plist")).string())
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>apns.per.iccid</key><dict><key>last.iccid</key><string>8901</string></dict></dict></plist>\n";
  startDaemon(kDaemon);
  EXPECT_EQ(send(kOther, "/usr/bin/settings-client", set), "0 {}\n");
  const std::string got = send(kOther, "/usr/bin/settings-client", get);
  EXPECT_NE(got.find("\"apn\":\"a.example\""), std::string::npos) << got;
}

// A session result whose OMA-DM APNs cannot be saved is answered as not saved, as one whose
// credentials cannot; once the folder is back, the same result is taken.
TEST_F(HostileRequests, AnOmaDmAPNListThatCannotBeSavedIsAnsweredAsNotSaved) {
  std::ofstream(fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>DeviceManagement</key>"
         "<dict><key>UseAPNValuesFromOMADM</key><true/></dict></dict></plist>\n";
  startDaemon(kDaemon);
  const std::string update =
      R"({"kRequest":"kDeviceManagementUpdate","kDeviceManagementStatus":{"kHvDeviceManagementStatus":)"
      R"("kHvDeviceManagementStatusOK","kHvDeviceManagementAPNList":["1,internet,internet.example,IPv4v6,0,LTE"]}})";
  const fs::path byHost = fRoot("/var/wireless/Library/Preferences/ByHost");
  fs::remove_all(byHost);
  std::ofstream(byHost.string()) << "not a folder";
  EXPECT_EQ(send(kOther, "/usr/bin/dm-client", update), "0 {\"kPosixError\":5}\n");
  EXPECT_TRUE(waitForText(fLog, "the OMA-DM APNs could not be stored"));
  fs::remove(byHost);
  EXPECT_EQ(send(kOther, "/usr/bin/dm-client", update), "0 {}\n");
  EXPECT_TRUE(waitForText(fLog, "No files to send, completing session"));
}

}  // namespace
