// "kExecuteCmd" against the daemon program: a client with "spi" fires the event, one without is
// refused before the handler runs.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/InternalClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";

int send(const std::string& tool, const std::string& message) {
  wdtest::ChildProcess c({tool, "send", "com.vorlane.wendmire.vemo", message}, {.separateStderr = true});
  return c.wait(std::chrono::seconds(60));
}

TEST(DebugCommandsOnTheDaemon, ImsPreferencesFireWithTheGivenOrDefaultMask) {
  wdtest::TempRoot root;
  const std::string tool = wdtest::installClientWithPermissions(root, "vemoctl", "spi-vemoctl", {"spi"});
  wdtest::DaemonProcess daemon;
  const std::string log = root("/var/log/Wendmire.log");
  ASSERT_TRUE(daemon.start(kBin + "Wendmire", {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));

  const std::string line = "Firing event 'agentPrefUpdate': with params= {kGPRS,keHRPD,kLTE,kLTEiTech}, ";
  EXPECT_EQ(send(kBin + "vemoctl", R"({"kRequest":"kExecuteCmd","kName":"Reg::imsprefs"})"), 4);  // no "spi"
  EXPECT_EQ(send(tool, R"({"kRequest":"kExecuteCmd","kName":"Reg::imsprefs"})"), 0);
  ASSERT_TRUE(wdtest::waitForText(log, line + "3")) << wdtest::readFile(log);
  EXPECT_EQ(send(tool, R"({"kRequest":"kExecuteCmd","kName":"Reg::imsprefs","kArgs":{"imsServiceMask":5}})"), 0);
  ASSERT_TRUE(wdtest::waitForText(log, line + "5"));
  EXPECT_EQ(send(tool, R"({"kRequest":"kExecuteCmd","kName":"Reg::imsprefs","kArgs":[5]})"), 0);
  EXPECT_EQ(send(tool, R"({"kRequest":"kExecuteCmd","kName":"nosuch"})"), 0);
  ASSERT_TRUE(wdtest::waitForText(log, "executeCmd: nosuch <-- handler not found"));
  // The list as "kArgs" fired the default mask too; the refused request fired nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (wdtest::linesContaining(log, line + "3").size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(wdtest::linesContaining(log, line + "3").size(), 2u);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
