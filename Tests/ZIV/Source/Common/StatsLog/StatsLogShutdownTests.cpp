// Lines still in the statistics buffer reach the file in the logging stage of the staged
// shutdown, inside the log server's work (its own process: the instances are process-wide).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Source/HvLogServer.h"
#include "Source/ServiceManager.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVStatsLog.h"

namespace {

TEST(StatsLogShutdown, TheLoggingStageWritesTheBufferedLines) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/wireless/Library/Logs"));
  std::shared_ptr<HvLogServer> server = HvLogServer::getInstance();
  wdtest::ScopedLogCapture logs(server);
  ZIVStatsLog::getInstance()->log(5, "disconnect: duration=%u;cause=%s;modemErr=%d;rat=%d", 5u, "busy", 0, 7);
  const std::string live = root("/var/wireless/Library/Logs/log-bb-live-stats.txt");
  EXPECT_EQ(wdtest::readFile(live).find("disconnect:"), std::string::npos);  // buffered

  dispatch::GroupRef done = ServiceManager::instance()->shutdown();
  ASSERT_TRUE(done->wait(dispatch::Time::after(std::chrono::seconds(60))));
  EXPECT_NE(wdtest::readFile(live).find("[clm] disconnect: duration=5;cause=busy;modemErr=0;rat=7\n"),
            std::string::npos)
      << wdtest::readFile(live);
  EXPECT_EQ(logs->count("Shutdown stage kLoggingSystem: Notify :: 1 interested parties"), 1u);
  std::vector<std::string> texts = logs->texts();
  auto find = [&](const std::string& needle) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].find(needle) != std::string::npos) return static_cast<long>(i);
    }
    return -1L;
  };
  long shutDown = find("HvLogServer shut down"), flushed = find("flushing stats file");
  EXPECT_GE(shutDown, 0);
  EXPECT_GT(flushed, shutDown);
}

TEST(StatsLogShutdown, WithoutAnInstanceTheStageMakesNone) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/wireless/Library/Logs"));
  wdtest::writeFile(root("/var/wireless/Library/Logs/log-bb-live-stats.txt"), "Version=4\nx\nbroken\n");
  std::shared_ptr<HvLogServer> server = HvLogServer::getInstance();
  dispatch::GroupRef done = ServiceManager::instance()->shutdown();
  ASSERT_TRUE(done->wait(dispatch::Time::after(std::chrono::seconds(60))));
  // An instance made now would have replaced this file (its date line is unreadable).
  EXPECT_EQ(wdtest::readFile(root("/var/wireless/Library/Logs/log-bb-live-stats.txt")), "Version=4\nx\nbroken\n");
}

}  // namespace
