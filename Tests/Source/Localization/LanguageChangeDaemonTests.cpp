// The daemon follows a language change posted by another process: the mobile user's global
// "VorlaneLanguages" changes, then `tsnotify post com.vorlane.language.changed`.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kTsNotify = std::string(WD_BINARY_DIR) + "/bin/tsnotify";

TEST(LanguageChangeOnTheDaemon, ANewLanguageListAndThePostedNotificationReachTheHandler) {
  wdtest::TempRoot root;
  for (const char* folder : {"/tmp", "/var/log", "/var/mobile/Library/Preferences", "/var/wireless/Library/Logs"}) {
    std::filesystem::create_directories(root(folder));
  }
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", root("/helper.log")});
  ASSERT_TRUE(helper.ready());
  WdHelperRef mobile = WdMobileHelperCreate();
  auto setLanguage = [&](const char* language) {
    auto text = hvu::ts::makeTsStringFromStdString(language);
    TsTypeRef values[] = {text.get()};
    auto list = hvu::ts::TsArraySharedRef::adopt(TsArrayCreate(values, 1));
    ASSERT_TRUE(WdHelperSucceeded(
        WdMobileHelperSetPreference(mobile.get(), kTsPreferencesAnyApplication, TSSTR("VorlaneLanguages"), list)));
  };
  setLanguage("en-GB");

  wdtest::DaemonProcess daemon;
  const std::string log = root("/var/log/Wendmire.log");
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));

  setLanguage("fr");
  wdtest::ChildProcess post({kTsNotify, "post", "com.vorlane.language.changed"});
  ASSERT_EQ(post.wait(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(wdtest::waitForText(log, "Language has changed, current language on the device: fr"))
      << wdtest::readFile(log);
  EXPECT_EQ(wdtest::linesContaining(log, "Received call back that language has changed in the system").size(), 1u);
  // The handler was made by the change: it read the list once at its start, once for the change.
  EXPECT_EQ(wdtest::linesContaining(log, "Current language on the device: fr").size(), 1u);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
