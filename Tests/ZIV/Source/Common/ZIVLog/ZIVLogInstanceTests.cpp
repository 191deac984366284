// The process-wide ZIV log as the daemon makes it: bound to the daemon's log server, its files
// under the wireless user's home of the platform root. Each process makes the instance once, so
// it has a binary of its own. The firing of "ziv_logging_enabled" is tested here too: it arrives
// late from a global queue, so no other test of this process may switch ZIV logging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>
#include <filesystem>
#include <fstream>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Source/Events/LoggingEvents.h"
#include "Source/HvLogServer.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"
#include "ZIV/Source/Common/FileLogWriter.h"
#include "ZIV/Source/Common/GlobalLogFile.h"
#include "ZIV/Source/Common/ZIVLog.h"

namespace {

void writeFile(const std::string& host, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host) << text;
}

TEST(ZIVLogInstance, DaemonsLogFilesLandInTheWirelessHomeOfThePlatformRoot) {
  wdtest::TempRoot root;
  // An internal build keeps the switch that a previous run stored.
  writeFile(root(quiddle::kDeviceDescriptionFile),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>InternalBuild</key><true/></dict></plist>\n");
  writeFile(root("/var/wireless/Library/Preferences/zivdata"), "ZIVLog::fWriteGlobalLogs=0x1\n");

  std::shared_ptr<HvLogServer> server = HvLogServer::getInstance();
  ZIVLog* log = ZIVLog::getInstance();
  ASSERT_TRUE(log->getWriteGlobalLogs());
  GlobalLogFile& file = GlobalLogFile::getInstance();
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.getLogsFolder(), "/var/wireless/Library/Logs/");

  server->resetConfig();
  log->flush();
  file.getQueue()->sync([] {});

  const std::string logs = root("/var/wireless/Library/Logs/");
  std::string text = wdtest::readFile(logs + file.getFileName());
  EXPECT_EQ(text.rfind("System time: ", 0), 0u);
  EXPECT_NE(text.find(" [N] log: Restoring default config\n"), std::string::npos) << text;
  char target[PATH_MAX] = {};
  ASSERT_GT(::readlink((logs + "latest-global-log.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(target, file.getFileName());
  EXPECT_TRUE(wdtest::fileExists(logs + "Wreckfile/Baseband/" + file.getFileName()));

  wdtest::CaptureWriter ring;
  log->flushTo(ring);
  EXPECT_NE(ring.text.find(" [N] log: Restoring default config\n"), std::string::npos);

  EXPECT_EQ(FileLogWriter::getInstance()->getFolder(), "/var/wireless/Library/Logs/Baseband/");
  // Nothing in the working folder.
  EXPECT_FALSE(wdtest::fileExists("latest-global-log.txt"));
}

TEST(ZIVLogEvents, ZivLoggingEventIsFiredFromAGlobalQueueOnlyOnAChange) {
  wdtest::TempRoot root;
  wdtest::ZIVLogRig rig;
  ZIVLog& log = *rig.log;

  dispatch::Semaphore fired;
  std::atomic<int> count{0};
  std::atomic<bool> last{false};
  std::atomic<bool> onCaller{false};
  const std::thread::id caller = std::this_thread::get_id();
  event::Connection c = event::ziv_logging_enabled.connect([&](bool on) {
    last = on;
    onCaller = onCaller || std::this_thread::get_id() == caller;
    ++count;
    fired.signal();
  });
  log.setEnabled(true);
  log.setEnabled(true);  // no change: no firing
  ASSERT_TRUE(fired.wait(dispatch::Time::after(std::chrono::seconds(20))));
  log.setEnabled(false);
  ASSERT_TRUE(fired.wait(dispatch::Time::after(std::chrono::seconds(20))));
  c.disconnect();
  EXPECT_EQ(count.load(), 2);
  EXPECT_FALSE(onCaller.load());
}

}  // namespace
