// The daemon's power observer driven with tsnotify, as someone trying it by hand would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::HasSubstr;
using wdtest::readFile;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kTsnotify = std::string(WD_BINARY_DIR) + "/bin/tsnotify";
constexpr const char* kAcknowledged = "com.vorlane.hardel.power.acknowledged";

std::string tsnotify(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kTsnotify};
  argv.insert(argv.end(), args.begin(), args.end());
  wdtest::ChildProcess tool(argv);
  EXPECT_EQ(tool.wait(std::chrono::seconds(30)), 0);
  return tool.output();
}

TEST(PowerDaemon, SleepWakeAndTimeChangeWithTsnotifyAndTheThreadsStopInTheirStages) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/tmp"));
  std::filesystem::create_directories(root("/var/log"));
  const std::string log = root("/var/log/Wendmire.log");
  const std::string systemLog = root("/var/log/system.log");
  wdtest::DaemonProcess daemon;
  // No system bus under the root: the named notifications alone.
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root("/no-bus")}}));
  ASSERT_TRUE(waitForText(log, "Wendmire Init: complete"));
  ASSERT_TRUE(waitForText(log, "Power observer registered for system power notifications"));

  {
    wdtest::ChildProcess waiter({kTsnotify, "wait", kAcknowledged, "60"});
    std::string line;
    ASSERT_TRUE(waiter.readLine(line));
    ASSERT_EQ(line, "waiting");
    tsnotify({"post", "com.vorlane.hardel.power.will-sleep"});
    ASSERT_TRUE(waitForText(log, "Will sleep.  Heard from ZIV in"));
    ASSERT_TRUE(waiter.readLine(line, std::chrono::seconds(60)));
    EXPECT_EQ(line, std::string(kAcknowledged) + " 1");
  }
  EXPECT_EQ(tsnotify({"get", kAcknowledged}), "1\n");
  EXPECT_THAT(readFile(systemLog), HasSubstr("<notice>: Telling ZIV to go low power."));

  tsnotify({"post", "com.vorlane.hardel.power.will-power-on"});
  ASSERT_TRUE(waitForText(systemLog, "<notice>: Telling ZIV to exit low power."));

  // The notification-dispatch thread: connected at start, it hears a significant time change.
  EXPECT_THAT(readFile(log), HasSubstr("Connecting"));
  tsnotify({"post", "SignificantTimeChangeNotification"});
  ASSERT_TRUE(waitForText(log, "Firing event 'significantTimeChange'"));

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  const std::string text = readFile(log);
  const size_t stageBegins = text.find("---- Shutdown stage kShutdownBegin: Notify");
  const size_t stopped = text.find("Power observer shutdown", stageBegins);
  const size_t stageDone = text.find("  -- Shutdown stage kShutdownBegin: Done.");
  ASSERT_NE(stageBegins, std::string::npos) << text;
  ASSERT_NE(stopped, std::string::npos) << text;
  ASSERT_NE(stageDone, std::string::npos) << text;
  EXPECT_LT(stopped, stageDone);
  EXPECT_NE(text.find("Power observer shutting down", stageBegins), std::string::npos);
  // The dispatch thread stops in stage 3.
  const size_t stage3 = text.find("---- Shutdown stage kBaseband: Notify");
  const size_t dispatchStopped = text.find("Notification dispatch shutdown", stage3);
  const size_t stage4 = text.find("---- Shutdown stage kLoggingSystem: Notify");
  ASSERT_NE(stage3, std::string::npos) << text;
  ASSERT_NE(dispatchStopped, std::string::npos) << text;
  EXPECT_LT(dispatchStopped, stage4);
  EXPECT_NE(text.find("Notification dispatch shutting down", stage3), std::string::npos);
  EXPECT_THAT(readFile(systemLog), HasSubstr("<notice>: Notification dispatch shutdown"));
}

}  // namespace
