// The daily statistics file under a temporary platform root, with the log's settable clock and
// TZ for the local time.
#include "ZIV/Source/Common/ZIVStatsLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"

namespace {

namespace fs = std::filesystem;
using wdtest::readFile;

const std::string kLive = "/var/wireless/Library/Logs/log-bb-live-stats.txt";
const std::string kBaseband = "/var/wireless/Library/Logs/Baseband";

void setTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// Seconds since the epoch of a local time under the current TZ.
time_t at(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return ::mktime(&t);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class StatsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTimeZone("UTC0");
    fs::create_directories(fRoot("/var/wireless/Library/Logs"));
    fs::create_directories(fRoot("/etc/quiddle"));
    std::ofstream(fRoot("/etc/quiddle/DeviceDescription.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>ProductType</key><string>Handrel12,3</string>"
           "<key>HWModelStr</key><string>X99AP</string></dict></plist>\n";
    fNow = at(2026, 12, 27, 10, 0, 0);
    ZIVStatsLog::setClockForTesting([this] { return fNow; });
  }
  void TearDown() override {
    ZIVStatsLog::setClockForTesting(nullptr);
    ::unsetenv("TZ");
    ::tzset();
  }

  std::unique_ptr<ZIVStatsLog> makeLog() { return std::make_unique<ZIVStatsLog>(fProperties.get()); }
  std::string live() { return readFile(fRoot(kLive)); }
  bool exists(const std::string& device) { return fs::exists(fs::symlink_status(fRoot(device))); }
  size_t count(const std::string& text) { return fLogs.capture().count(text); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<ZIVPersistentProperties> fProperties =
      std::make_unique<ZIVPersistentProperties>(std::make_unique<ZIVFlatFileNvpStore>(fRoot("/zivdata")));
  time_t fNow = 0;
};

TEST_F(StatsLogTest, ANewLiveFileStartsWithItsThreeHeaderLines) {
  auto log = makeLog();
  std::vector<std::string> header = lines(live());
  ASSERT_EQ(header.size(), 3u) << live();
  EXPECT_EQ(header[0], "Version=4");
  ASSERT_EQ(header[1].rfind("IncidentIdentifier=", 0), 0u);
  std::string uuid = header[1].substr(19);
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[8], '-');
  EXPECT_EQ(header[2], "Date=2026-12-27;AP=;BB=;Model=X99AP;Machine=Handrel12,3");
  EXPECT_EQ(count("created stats file, and it's good"), 1u);
  EXPECT_EQ(count("wrote stats file header, and it's good"), 1u);

  // Another log of the same day keeps the file and its identifier.
  auto again = makeLog();
  again->log(5, "x");
  again->flush();
  EXPECT_EQ(lines(live())[1], header[1]);
  EXPECT_EQ(count("current stats file open for 2026-12-27"), 2u);
}

TEST_F(StatsLogTest, AModuleLineCarriesTheLocalTimeAndTheModuleName) {
  setTimeZone("CET-1");
  fNow = at(2026, 12, 27, 9, 5, 7);
  auto log = makeLog();
  log->log(5, "disconnect: duration=%u;cause=%s;modemErr=%d;rat=%d", 63u, "normal", 0, 9);
  EXPECT_EQ(lines(live()).size(), 3u);  // still in the buffer
  log->flush();
  EXPECT_EQ(lines(live()).back(), "9:05:07 +0100 ST [clm] disconnect: duration=63;cause=normal;modemErr=0;rat=9");
  EXPECT_EQ(count("flushing stats file " + kLive + "(77 bytes)"), 1u);
}

TEST_F(StatsLogTest, TheTimeZoneTextIsTheSignThenTheWholeHoursTimes100) {
  struct Case {
    const char* tz;
    int month;
    const char* want;
  } cases[] = {
      {"UTC0", 1, "+0000 ST"},
      {"AAA0:30", 1, "+0000 ST"},  // 30 minutes west: not an hour
      {"IST-5:30", 1, "+0500 ST"},
      {"EST5EDT,M3.2.0,M11.1.0", 7, "-0400 DST"},
      {"EST5EDT,M3.2.0,M11.1.0", 1, "-0500 ST"},
      {"NST3:30", 1, "-0300 ST"},
      {"CET-1", 1, "+0100 ST"},
      {"HST10", 1, "-1000 ST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setTimeZone(c.tz);
    time_t t = at(2026, c.month, 15, 12, 0, 0);
    struct tm local {};
    ::localtime_r(&t, &local);
    EXPECT_EQ(ZIVStatsLog::timeZoneText(local), c.want);
  }
  // And in a line.
  setTimeZone("NST3:30");
  fNow = at(2026, 12, 27, 23, 0, 0);
  auto log = makeLog();
  log->log(5, "t");
  log->flush();
  EXPECT_EQ(lines(live()).back(), "23:00:00 -0300 ST [clm] t");
}

TEST_F(StatsLogTest, TheFirstLineAfterMidnightMovesTheFileToThePreviousDay) {
  fNow = at(2026, 12, 27, 23, 59, 59);
  auto log = makeLog();
  log->log(5, "late");
  fNow = at(2026, 12, 28, 0, 0, 1);
  log->log(5, "early");
  log->flush();

  const std::string dated = kBaseband + "/log-bb-2026-12-27-stats.txt";
  EXPECT_EQ(ZIVStatsLog::datedPath(2026, 12, 27), dated);
  std::vector<std::string> old = lines(readFile(fRoot(dated)));
  ASSERT_EQ(old.size(), 4u);
  EXPECT_EQ(old[2].rfind("Date=2026-12-27;", 0), 0u);
  EXPECT_EQ(old[3], "23:59:59 +0000 ST [clm] late");
  std::vector<std::string> now = lines(live());
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[2].rfind("Date=2026-12-28;", 0), 0u);
  EXPECT_EQ(now[3], "0:00:01 +0000 ST [clm] early");
  EXPECT_NE(now[1], old[1]);  // a new identifier
  EXPECT_EQ(count("renamed " + kLive + " -> " + dated), 1u);
  EXPECT_EQ(count("just rotated the stats file; let's make a new one"), 1u);
}

TEST_F(StatsLogTest, AnEarlierFileOfThatDayKeepsItsLinesWhenTheClockWentBack) {
  fs::create_directories(fRoot(kBaseband));
  const std::string dated = kBaseband + "/log-bb-2026-12-27-stats.txt";
  wdtest::writeFile(fRoot(dated), "Version=4\nearlier\n");
  auto log = makeLog();
  log->log(5, "again");
  fNow = at(2026, 12, 28, 1, 0, 0);
  log->log(5, "next");
  std::vector<std::string> old = lines(readFile(fRoot(dated)));
  ASSERT_EQ(old.size(), 6u);
  EXPECT_EQ(old[1], "earlier");
  EXPECT_EQ(old[5], "10:00:00 +0000 ST [clm] again");
}

TEST_F(StatsLogTest, ALongTextIsCutAndMarked) {
  auto log = makeLog();
  log->log(5, "%s", std::string(300, 'x').c_str());
  log->flush();
  std::vector<std::string> all = lines(live());
  ASSERT_EQ(all.size(), 5u);
  const std::string prefix = "10:00:00 +0000 ST [clm] ";
  EXPECT_EQ(all[3], prefix + std::string(253 - prefix.size(), 'x'));
  EXPECT_EQ(all[4], "<PREVIOUS MESSAGE TRUNCATED>");
}

TEST_F(StatsLogTest, ALineLargerThanTheFreeSpaceFlushesBeforeAndAfterIt) {
  auto log = makeLog();
  const std::string text(300, 'y');  // 253 + 1 + 29 bytes a line
  for (int i = 0; i < 57; ++i) log->log(5, "%s", text.c_str());
  EXPECT_EQ(count("flushing stats file"), 0u);
  EXPECT_EQ(lines(live()).size(), 3u);
  log->log(5, "%s", text.c_str());
  EXPECT_EQ(count("flushing stats file " + kLive + "(16131 bytes)"), 1u);
  EXPECT_EQ(count("flushing stats file " + kLive + "(283 bytes)"), 1u);
  EXPECT_EQ(lines(live()).size(), 3u + 58 * 2);
  log->log(5, "short");
  EXPECT_EQ(count("flushing stats file"), 2u);  // a line that fits waits in the buffer
}

TEST_F(StatsLogTest, TheDisabledFlagTouchesNoFile) {
  ASSERT_TRUE(fProperties->set("ZIVStatsLog::fEnabled", "0x0"));
  auto log = makeLog();
  log->log(5, "nothing");
  log->flush();
  fNow = at(2026, 12, 28, 0, 0, 1);
  log->log(5, "nothing either");
  EXPECT_TRUE(fs::is_empty(fRoot("/var/wireless/Library/Logs")));
  EXPECT_EQ(fLogs.capture().linesOf("misc").size(), 0u);
}

TEST_F(StatsLogTest, ALiveFileWithoutAReadableDateIsReplaced) {
  const char* thirdLines[] = {"", "NoDate", "Date=", "Date=2026-1-05;AP=", "date=2026-12-27;AP=",
                              "Date=20x6-12-27;AP="};
  for (const char* third : thirdLines) {
    SCOPED_TRACE(third);
    wdtest::writeFile(fRoot(kLive), std::string("Version=4\nIncidentIdentifier=old\n") + third + "\nold line\n");
    auto log = makeLog();
    std::vector<std::string> all = lines(live());
    ASSERT_EQ(all.size(), 3u) << live();
    EXPECT_EQ(all[2].rfind("Date=2026-12-27;", 0), 0u);
  }
  // A readable one of today is kept and appended to.
  wdtest::writeFile(fRoot(kLive), "Version=4\nIncidentIdentifier=old\nDate=2026-12-27;AP=\nold line\n");
  auto log = makeLog();
  log->log(5, "new");
  log->flush();
  EXPECT_EQ(lines(live()), (std::vector<std::string>{"Version=4", "IncidentIdentifier=old", "Date=2026-12-27;AP=",
                                                     "old line", "10:00:00 +0000 ST [clm] new"}));
}

TEST_F(StatsLogTest, AFailedMoveKeepsTheFileAndIsTriedAgainAtEveryLine) {
  // A file where the folder should be: the move fails for any user.
  wdtest::writeFile(fRoot(kBaseband), "");
  auto log = makeLog();
  log->log(5, "day one");
  fNow = at(2026, 12, 28, 8, 0, 0);
  log->log(5, "day two");
  const std::string dated = kBaseband + "/log-bb-2026-12-27-stats.txt";
  const std::string failed = "failed to rename " + kLive + " to " + dated + " (Not a directory)";
  EXPECT_EQ(count(failed), 1u);
  std::vector<std::string> all = lines(live());
  ASSERT_EQ(all.size(), 4u) << live();  // the first line flushed by the attempt; the file kept
  EXPECT_EQ(all[2].rfind("Date=2026-12-27;", 0), 0u);
  EXPECT_EQ(all[3], "10:00:00 +0000 ST [clm] day one");

  fNow = at(2026, 12, 29, 8, 0, 0);
  log->log(5, "day three");
  EXPECT_EQ(count(failed), 2u);
  EXPECT_EQ(count("flushing stats file"), 2u);
  EXPECT_EQ(lines(live()).size(), 5u);  // still under the old date line

  fs::remove(fRoot(kBaseband));
  log->log(5, "day three, later");
  log->flush();
  std::vector<std::string> old = lines(readFile(fRoot(dated)));
  EXPECT_EQ(old, (std::vector<std::string>{all[0], all[1], all[2], "10:00:00 +0000 ST [clm] day one",
                                           "8:00:00 +0000 ST [clm] day two", "8:00:00 +0000 ST [clm] day three"}));
  std::vector<std::string> now = lines(live());
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[2].rfind("Date=2026-12-29;", 0), 0u);
  EXPECT_EQ(now[3], "8:00:00 +0000 ST [clm] day three, later");
}

}  // namespace
