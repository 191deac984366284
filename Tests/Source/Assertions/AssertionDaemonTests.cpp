// Client assertions on the running test daemon, taken with vemoctl as a client would: clients
// that die while holding one release it, and on this device the radio's part only says that it
// is not supported.

#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kTestDaemon = std::string(WD_BINARY_DIR) + "/bin/wendmire_test_daemon";

class AssertionDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(fRoot(d));
    std::ofstream(fRoot("/etc/vemo/entitlements.json")) << R"({"entries": []})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    fClient = fRoot("/usr/bin/holder");
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", fClient);
    fs::permissions(fClient, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(fDaemon.start(kTestDaemon, {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(fLog, "Wendmire Init: complete"));
  }
  void TearDown() override {
    fDaemon.signal(SIGTERM);
    EXPECT_EQ(fDaemon.waitForExitCode(), 0);
  }
  // A client named `name` that takes each of `assertions` and then waits.
  std::unique_ptr<wdtest::ChildProcess> holder(const std::string& name, const std::vector<std::string>& assertions) {
    std::vector<std::string> argv{fClient, "listen", "com.vorlane.wendmire.vemo",
                                  R"({"kRequest":"kWhois","kName":")" + name + R"(","kProgName":"vemoctl"})"};
    for (const auto& a : assertions) argv.push_back(R"({"kRequest":"kTestAssertion","kName":")" + a + R"("})");
    argv.insert(argv.end(), {"--timeout", "120"});
    return std::make_unique<wdtest::ChildProcess>(argv);
  }
  // Blocks until the log holds `line` `times` times (false after a minute).
  bool waitForLines(const std::string& line, size_t times) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (wdtest::linesContaining(fLog, line).size() < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      wdtest::waitForText(fLog, "\x01", 200ms);  // wakes on the next write
    }
    return true;
  }
  // Where `line` first stands in the log at or after `from`; npos when absent.
  size_t at(const std::string& line, size_t from = 0) { return wdtest::readFile(fLog).find(line, from); }

  wdtest::TempRoot fRoot;
  std::string fClient;
  std::string fLog = fRoot("/var/log/Wendmire.log");
  wdtest::DaemonProcess fDaemon;
};

TEST_F(AssertionDaemon, KilledHoldersOfTetheringReleaseItAndTheLastTakesItDown) {
  auto one = holder("holder-one", {"tethering"});
  ASSERT_TRUE(wdtest::waitForText(fLog, "Assertion 'holder-one' added=1; total assertion count is now 1"));
  auto two = holder("holder-two", {"tethering"});
  ASSERT_TRUE(wdtest::waitForText(fLog, "Assertion 'holder-two' added=1; total assertion count is now 2"));
  one->kill(SIGKILL);
  two->kill(SIGKILL);
  ASSERT_TRUE(wdtest::waitForText(fLog, "No more tethering assertion. Taking it down."));
  const size_t down = at("No more tethering assertion. Taking it down.");
  const size_t first = at("is releasing its tethering assertion.");
  ASSERT_LT(first, down);
  const size_t second = at("is releasing its tethering assertion.", first + 1);
  EXPECT_LT(second, down);
  EXPECT_EQ(at("is releasing its tethering assertion.", second + 1), std::string::npos);
}

TEST_F(AssertionDaemon, AKilledHolderOfSuspendDormancyAndBothPdpContextsReleasesThem) {
  auto client = holder("holder", {"suspend dormancy", "pdp 0", "pdp 1"});
  ASSERT_TRUE(wdtest::waitForText(fLog, "NOBB:NoBBRadioModule_NOSUPPORT:suspendFastDormancy: "));
  // This build has two PDP contexts: both are known and taken.
  ASSERT_TRUE(waitForLines("Assertion 'holder' added=1; total assertion count is now 1", 3));
  EXPECT_EQ(at("WdVemoServer has no assertion named"), std::string::npos);
  client->kill(SIGKILL);
  ASSERT_TRUE(wdtest::waitForText(fLog, "NOBB:NoBBRadioModule_NOSUPPORT:restartFastDormancyTimer: "));
  ASSERT_TRUE(wdtest::waitForText(fLog, "holder is releasing its assertion on PDP context 1."));
  EXPECT_TRUE(wdtest::waitForText(fLog, "holder is releasing its assertion on PDP context 0."));
  // At the last removal: the resume, the line, then the timer.
  const size_t releasing = at("holder is releasing its suspend dormancy assertion.");
  const size_t resume = at("NOBB:NoBBRadioModule_NOSUPPORT:suspendFastDormancy: ", releasing);
  const size_t line = at("No more Fast Dormancy assertions are held, re-starting dormancy timer", resume);
  const size_t restart = at("NOBB:NoBBRadioModule_NOSUPPORT:restartFastDormancyTimer: ", line);
  EXPECT_NE(releasing, std::string::npos);
  EXPECT_NE(resume, std::string::npos);
  EXPECT_NE(line, std::string::npos);
  EXPECT_NE(restart, std::string::npos);
}

// The registration-notification assertion reaches the no-baseband registration controller,
// which only writes its line; taking it and letting it go each call it once.
TEST_F(AssertionDaemon, TheRegAssertionReachesTheRegistrationControllerOnFirstAndLastHolder) {
  const std::string line = "NOBB:NoBBRegistration_NOSUPPORT:setRegNotificationStatus: ";
  auto client = holder("holder-reg", {"reg"});
  ASSERT_TRUE(wdtest::waitForText(fLog, "Assertion 'holder-reg' added=1; total assertion count is now 1"));
  ASSERT_TRUE(wdtest::waitForText(fLog, line));
  client->kill(SIGKILL);
  ASSERT_TRUE(wdtest::waitForText(fLog, "holder-reg is releasing its"));
  ASSERT_TRUE(waitForLines(line, 2));
}

}  // namespace
