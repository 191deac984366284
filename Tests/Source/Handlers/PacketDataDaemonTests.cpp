// Packet-data requests on the test daemon with its Wi-Fi data driver (WD_TEST_TECH_DATA_DRIVER):
// what one client can make the daemon hold is bounded and goes with it, and two clients bring
// the Internet connection up and down while a third hears event 54. Clients are copies of
// vemoctl granted by a policy under a temporary root, and connections of this process.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kAudioFlow =
    R"({"kRequest":"kQOSRequest","kQOSInfo":{"kHvQaulityOfServiceFlowType":"kHvQualityOfServiceFlowAudio",)"
    R"("kHvQualityOfServiceFamilyIPv4":{}}})";

class PacketDataOnTheTestDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // A wearable: its model mask holds packet data.
    fs::create_directories(fRoot("/var/wireless/Library/Preferences"));
    wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(fRoot(d));
    for (const char* name : {"listener", "data-assertion-only"}) {
      fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", fRoot(std::string("/usr/bin/") + name));
      fs::permissions(fRoot(std::string("/usr/bin/") + name),
                      fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/data-assertion-only", "uid": )" << ::geteuid()
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["data-assertion"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    ASSERT_TRUE(fDaemon.start(std::string(WD_BINARY_DIR) + "/bin/wendmire_test_daemon", {"Wendmire"},
                              {{"WD_TEST_TECH_DATA_DRIVER", "1"}}));
    ASSERT_TRUE(wdtest::waitForText(fLog, "Wendmire Init: complete"));
    // Wi-Fi comes up: the data service starts and the driver gives its settings.
    send("listener", R"({"kRequest":"kTestWifiAvailable","kAvailable":true})", true);
    ASSERT_TRUE(wdtest::waitForText(fLog, "Internet settings given on PDP context 0 (changed=1)"));
  }
  void TearDown() override {
    fDaemon.signal(SIGTERM);
    EXPECT_EQ(fDaemon.waitForExitCode(), 0);
  }

  // A connection of this process to the daemon.
  static vemo::connection connect(const char* label) {
    auto c = vemo::connection::createClient(kWdVemoServiceName, dispatch::createSerialQueue(label));
    c.setEventHandler([](vemo::object) {});
    c.resume();
    return c;
  }
  static std::string ask(vemo::connection& c, const std::string& json) {
    return vemo::toJson(c.sendWithReplySync(vemo::dict(vemo::fromJson(json)), std::chrono::seconds(30)));
  }
  // A copy of vemoctl sends `json` and prints the reply (or nothing, for `plain`).
  std::string send(const std::string& client, const std::string& json, bool plain = false) {
    std::vector<std::string> argv = {fRoot("/usr/bin/" + client), "send", kWdVemoServiceName, json, "--timeout", "30"};
    if (plain) argv.push_back("--no-reply");
    wdtest::ChildProcess c(argv, {.separateStderr = true});
    EXPECT_EQ(c.wait(60s), 0) << json << ": " << c.errors();
    std::string out = c.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string copyAssertion() {
    return send("data-assertion-only", R"({"kRequest":"kPacketCopyAssertion","kPacketContextIdentifer":0})");
  }
  size_t lines(const std::string& text) { return wdtest::linesContaining(fLog, text).size(); }
  // Blocks until the log holds `text` at least `times` times (false after a minute).
  bool waitForLines(const std::string& text, size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (lines(text) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      wdtest::waitForText(fLog, "\x01", 200ms);  // wakes on the next write
    }
    return true;
  }

  wdtest::TempRoot fRoot;
  const std::string fLog = fRoot("/var/log/Wendmire.log");
  wdtest::DaemonProcess fDaemon;
};

// A connection may hold eight PDP assertions and four QoS flows: the ninth assertion is refused
// (still answered as passed on), the fifth flow too. When it closes, its assertions go and the
// Wi-Fi driver is told to release each of its flows, which another client may then take.
TEST_F(PacketDataOnTheTestDaemon, AClientsAssertionsAndFlowsAreBoundedAndGoWithIt) {
  vemo::connection greedy = connect("greedy.client");
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(ask(greedy, R"({"kRequest":"kPacketCreatePDPAssertion","kAssertionName":"greedy"})"),
              R"({"kDidSucceed":true})");
  }
  ASSERT_TRUE(wdtest::waitForText(fLog, "Assertion 'greedy' added=0; total assertion count is now 8"));
  EXPECT_NE(wdtest::readFile(fLog).find("greedy is forcing PDP context 0 to be maintained"), std::string::npos);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ask(greedy, kAudioFlow), R"({"kQOSRequest":)" + std::to_string(i) + "}");
  EXPECT_EQ(ask(greedy, kAudioFlow), R"({"kQOSRequest":4294967295})");
  EXPECT_TRUE(wdtest::waitForText(fLog, "already holds 4 flows, refusing"));
  // The Wi-Fi path took each of the four: none came back as not taken.
  ASSERT_TRUE(waitForLines("holding flow ", 4));
  EXPECT_EQ(lines("holding flow "), 4u);
  EXPECT_EQ(lines("qos status -----"), 0u);

  std::string eight;
  for (int i = 0; i < 8; ++i) eight += std::string(i ? "," : "") + "\"greedy\"";
  EXPECT_EQ(copyAssertion(), R"({"kPacketCopyAssertion":[)" + eight + "]}");
  EXPECT_EQ(lines("TestTechDataDriver: releaseQos("), 0u);

  greedy.cancel();
  ASSERT_TRUE(wdtest::waitForText(fLog, "Assertion 'greedy' removed; total assertion count is now 0"));
  EXPECT_EQ(copyAssertion(), R"({"kPacketCopyAssertion":[]})");
  ASSERT_TRUE(waitForLines("TestTechDataDriver: releaseQos(", 4));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines("TestTechDataDriver: releaseQos(" + std::to_string(i) + ")"), 1u) << i;
  }
  // The flows went back to the table: the next client starts at the first.
  vemo::connection next = connect("next.client");
  EXPECT_EQ(ask(next, kAudioFlow), R"({"kQOSRequest":0})");
  next.cancel();
}

// Client A holds PDP context 0; client B brings the Internet connection up on it and down again
// while a listener hears event 54 each time; A's hold goes when A does.
TEST_F(PacketDataOnTheTestDaemon, TwoClientsBringTheInternetConnectionUpAndDown) {
  wdtest::ChildProcess listener({fRoot("/usr/bin/listener"), "listen", kWdVemoServiceName,
                                 R"({"kRequest":"kWhois","kName":"listener","kProgName":"vemoctl"})",
                                 R"({"kRequest":"kRegisterNotification","kEvent":54})",
                                 R"({"kRequest":"kRegisterNotification","kEvent":55})", "--timeout", "120"},
                                {.separateStderr = true});
  ASSERT_TRUE(wdtest::waitForText(fLog, "registered for event kHvEventRegistrationDataStatus(54)"));
  ASSERT_TRUE(wdtest::waitForText(fLog, "(55)"));
  // The next event 54 the listener prints.
  auto nextDataStatus = [&]() -> std::string {
    std::string line;
    while (listener.readLine(line, 60s)) {
      if (line.find(R"("kEvent":54)") != std::string::npos) return line;
    }
    return "";
  };
  const std::string getActive = R"({"kRequest":"kPacketGetActiveByService","kPacketServiceType":1})";
  // Client B, named by its first message, asks for the Internet connection up (1) or down (0).
  auto setInternetActive = [&](int status) {
    wdtest::ChildProcess b({fRoot("/usr/bin/data-assertion-only"), "listen", kWdVemoServiceName,
                            R"({"kRequest":"kWhois","kName":"client-b","kProgName":"vemoctl"})",
                            R"({"kRequest":"kPacketSetActiveByService","kPacketServiceType":1,"kPacketStatus":)" +
                                std::to_string(status) + "}",
                            "--timeout", "1"},
                           {.separateStderr = true});
    EXPECT_EQ(b.wait(60s), 0) << b.errors();
  };

  vemo::connection a = connect("client.a");
  EXPECT_EQ(ask(a, R"({"kRequest":"kPacketCreatePDPAssertion","kAssertionName":"e2e","kPacketContextIdentifer":0})"),
            R"({"kDidSucceed":true})");
  setInternetActive(1);
  EXPECT_NE(nextDataStatus().find(R"("kArgs":[0,2,1,7,1,1,7,1,0])"), std::string::npos);
  EXPECT_EQ(send("data-assertion-only", getActive),
            R"({"kPacketContextIdentifer":0,"kPacketStatus":1,"kPacketContextType":1})");
  EXPECT_EQ(copyAssertion(), R"({"kPacketCopyAssertion":["e2e"]})");
  EXPECT_TRUE(wdtest::waitForText(fLog, "e2e is forcing PDP context 0 to be maintained"));
  EXPECT_TRUE(wdtest::waitForText(fLog, "activating kDataConnectionInternet(kDataProtocolFamilyAny) reason Client [client-b] via vemo:kPacketSetActiveByService"));

  a.cancel();
  ASSERT_TRUE(wdtest::waitForText(fLog, "Assertion 'e2e' removed; total assertion count is now 0"));
  EXPECT_EQ(copyAssertion(), R"({"kPacketCopyAssertion":[]})");

  setInternetActive(0);
  const std::string down = nextDataStatus();
  EXPECT_NE(down.find(R"("kArgs":[0,0,)"), std::string::npos) << down;
  EXPECT_NE(send("data-assertion-only", getActive).find(R"("kPacketStatus":0)"), std::string::npos);
  listener.kill(SIGTERM);
}

}  // namespace
