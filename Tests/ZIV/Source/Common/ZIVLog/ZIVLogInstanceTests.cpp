// The process-wide ZIV log as the daemon makes it: bound to the daemon's log server, its files
// under the wireless user's home of the platform root. Each process makes the instance once, so
// this binary holds this one test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "Platform/Quiddle/Quiddle.h"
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

}  // namespace
