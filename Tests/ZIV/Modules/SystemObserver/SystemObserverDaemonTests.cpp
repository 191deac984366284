// The system observer on the daemon, driven with tsnotify and read with restctl.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/InternalClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";

using wdtest::countOf;

class SystemObserverDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    fRestctl = wdtest::installInternalClient(fRoot, "restctl", "internal-restctl");
    // Test machines have a default route: the reachability is given before the daemon starts.
    tsnotify({"set", "com.vorlane.confluxa.reachability", "0"});
    ASSERT_TRUE(fDaemon.start(kBin + "Wendmire", {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(log(), "Wendmire starts since device boot: "));
  }
  void TearDown() override {
    fDaemon.signal(SIGTERM);
    EXPECT_EQ(fDaemon.waitForExitCode(), 0);
  }
  std::string log() const { return fRoot("/var/log/Wendmire.log"); }
  static std::string tsnotify(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "tsnotify"};
    argv.insert(argv.end(), args.begin(), args.end());
    wdtest::ChildProcess tool(argv);
    EXPECT_EQ(tool.wait(30s), 0);
    return tool.output();
  }
  std::string get(const std::string& path) { return wdtest::restctlGet(fRestctl, path); }
  bool getsEventually(const std::string& path, const std::string& value) {
    return wdtest::restctlGetsEventually(fRestctl, path, value);
  }

  wdtest::TempRoot fRoot;
  std::string fRestctl;
  wdtest::DaemonProcess fDaemon;
};

TEST_F(SystemObserverDaemon, PropertiesAndEventsFollowTheNotifications) {
  EXPECT_EQ(get("/wd/props/battery_saver_mode"), "false");
  EXPECT_EQ(get("/wd/props/wifi_status"), R"({"status":"0:kUnavailable"})");
  // The first poll: the display is on (forced, no change), the device unlocked (a change).
  const std::string text = wdtest::readFile(log());
  EXPECT_THAT(text, HasSubstr("Firing event 'statusBarVisible': with params= 1"));
  EXPECT_THAT(text, HasSubstr("Firing event 'displayLocked': with params= 0"));
  EXPECT_THAT(text, HasSubstr("Submitting lock state metric with false"));
  {
    wdtest::ChildProcess kmdctl({kBin + "kmdctl", "print"}, {.separateStderr = true});
    ASSERT_EQ(kmdctl.wait(60s), 0) << kmdctl.errors();
    const std::string printed = kmdctl.output();
    EXPECT_EQ(countOf(printed, R"("id":"0x160002")"), 1u) << printed;  // the lock change
    EXPECT_EQ(countOf(printed, R"("id":"0x160001")"), 0u) << printed;  // the display did not change
  }

  tsnotify({"set", "com.vorlane.atrion.hasBlankedScreen", "1"});
  ASSERT_TRUE(wdtest::waitForText(log(), "Firing event 'statusBarVisible': with params= 0"));
  EXPECT_THAT(wdtest::readFile(log()), HasSubstr("Handling call back for Display status, current state: OFF"));
  EXPECT_THAT(wdtest::readFile(log()), HasSubstr("DisplayIsOn, from true to false"));
  {
    wdtest::ChildProcess kmdctl({kBin + "kmdctl", "print"}, {.separateStderr = true});
    ASSERT_EQ(kmdctl.wait(60s), 0) << kmdctl.errors();
    EXPECT_EQ(countOf(kmdctl.output(), R"("id":"0x160001")"), 1u) << kmdctl.output();  // now it changed
  }
  tsnotify({"set", "com.vorlane.atrion.lockstate", "1"});
  ASSERT_TRUE(wdtest::waitForText(log(), "Handling call back for Lock status, current state: Locked"));

  tsnotify({"set", "com.vorlane.system.batterysavermode", "1"});
  EXPECT_TRUE(getsEventually("/wd/props/battery_saver_mode", "true"));

  tsnotify({"set", "com.vorlane.confluxa.reachability", "2"});
  EXPECT_TRUE(getsEventually("/wd/props/wifi_status", R"({"status":"1:kAvailable"})"));
  ASSERT_TRUE(wdtest::waitForText(log(), "Firing event 'internetAvailable': with params= 1"));
  EXPECT_THAT(wdtest::readFile(log()), HasSubstr("Firing event 'wifiAvailable': with params= 1"));
  tsnotify({"set", "com.vorlane.confluxa.reachability", "0x40002"});
  EXPECT_TRUE(getsEventually("/wd/props/wifi_status", R"({"status":"0:kUnavailable"})"));
}

}  // namespace
