// The daemon's preferences as a client sets, reads and erases them through the settings requests,
// across a restart of the daemon program: erased values stay erased, also when start-up once
// migrated the old mobile-user file.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/Handlers/PreferencesClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

class SettingsPreferencesOnTheDaemon : public ::testing::Test {
 protected:
  void SetUp() override { fClient = wdtest::installPreferencesClient(fRoot); }

  void start() {
    fs::remove(fRoot("/var/log/Wendmire.log"));
    fDaemon = std::make_unique<wdtest::DaemonProcess>();
    ASSERT_TRUE(fDaemon->start(std::string(WD_BINARY_DIR) + "/bin/Wendmire", {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(fRoot("/var/log/Wendmire.log"), "Wendmire Init: complete"));
  }
  void stop() {
    fDaemon->signal(SIGTERM);
    EXPECT_EQ(fDaemon->waitForExitCode(), 0);
    fDaemon.reset();
  }
  // The reply the client prints (its status when it fails).
  std::string send(const std::string& request) {
    wdtest::ChildProcess c({fClient, "send", "com.vorlane.wendmire.vemo", request, "--timeout", "30"}, {.separateStderr = true});
    const int status = c.wait(std::chrono::seconds(60));
    std::string out = c.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
  }
  std::string set(const std::string& key, const std::string& valueJson) {
    return send(R"({"kRequest":"kSettingsModelPreferencesSetValue","kSettingsModelKey":")" + key +
                R"(","kSettingsModelValue":)" + valueJson + "}");
  }
  std::string copy(const std::string& key) {
    return send(R"({"kRequest":"kSettingsModelPreferencesCopyValue","kSettingsModelKey":")" + key + R"("})");
  }

  wdtest::TempRoot fRoot;
  std::string fClient;
  std::unique_ptr<wdtest::DaemonProcess> fDaemon;
};

TEST_F(SettingsPreferencesOnTheDaemon, ErasedPreferencesStayErasedAfterARestartThatFollowedAMigration) {
  // The old mobile-user file, which the first start migrates once.
  const std::string old = fRoot("/var/mobile/Library/Preferences/com.vorlane.wendmire.plist");
  fs::create_directories(fs::path(old).parent_path());
  std::ofstream(old) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                     << "<key>Modem</key><string>old</string></dict></plist>\n";
  start();
  EXPECT_TRUE(wdtest::readFile(fRoot("/var/log/Wendmire.log")).find("Older Wendmire pref file exists, migrating") !=
              std::string::npos);
  EXPECT_EQ(copy("Modem"), R"({"kSettingsModelValue":"old"})");
  EXPECT_EQ(set("Modem", R"("x")"), "{}");
  EXPECT_EQ(set("VerifyAPN", "false"), "{}");
  EXPECT_EQ(copy("Modem"), R"({"kSettingsModelValue":"x"})");
  EXPECT_EQ(send(R"({"kRequest":"kSettingsModelEraseWendmiresPreferences"})"), "{}");
  EXPECT_EQ(copy("Modem"), "{}");
  EXPECT_EQ(copy("VerifyAPN"), R"({"kSettingsModelValue":true})");
  stop();

  start();
  EXPECT_EQ(copy("Modem"), "{}");
  EXPECT_EQ(copy("VerifyAPN"), R"({"kSettingsModelValue":true})");
  EXPECT_EQ(wdtest::readFile(fRoot("/var/log/Wendmire.log")).find("migrating"), std::string::npos);
  // A value set after the erase is kept across the next restart as usual.
  EXPECT_EQ(set("Modem", R"("y")"), "{}");
  stop();
  start();
  EXPECT_EQ(copy("Modem"), R"({"kSettingsModelValue":"y"})");
  stop();
}

}  // namespace
