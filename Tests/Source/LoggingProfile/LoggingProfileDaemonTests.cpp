// A logging profile pushed to the daemon program through its metrics service with kmdctl.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";

TEST(LoggingProfileOnTheDaemon, AProfileFromKmdctlReachesTheCallback) {
  wdtest::TempRoot root;
  for (const char* d : {"/tmp", "/var/log"}) std::filesystem::create_directories(root(d));
  wdtest::DaemonProcess daemon;
  const std::string log = root("/var/log/Wendmire.log");
  ASSERT_TRUE(daemon.start(kBin + "Wendmire", {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));

  wdtest::ChildProcess kmdctl({kBin + "kmdctl", "profile", R"({"enableDIAG":"true"})"}, {.separateStderr = true});
  ASSERT_EQ(kmdctl.wait(std::chrono::seconds(60)), 0) << kmdctl.errors();
  ASSERT_TRUE(wdtest::waitForText(log, "Kmd Log Callback: Requested to enable DIAG logging")) << wdtest::readFile(log);
  EXPECT_EQ(wdtest::linesContaining(log, "Kmd Log Dict - DIAG - (1, 256, 3, 3, 3, false, false, 60000, 0, 8)").size(),
            1u);
  EXPECT_EQ(wdtest::linesContaining(log, "Requested to disable ZIV logs").size(), 1u);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
