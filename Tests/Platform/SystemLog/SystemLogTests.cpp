/*
 * Checks the system log by writing through its syslog-like calls and reading the resulting file
 * back from a temporary root. Each test makes its own root first, so its line counts start from an
 * empty log. The lines are then taken apart by one helper, which checks time, identity, pid and
 * priority and hands back the text alone. Identity and mask outlast a single call, so the tests
 * that change them put them back before they end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SystemLog/SystemLog.h"
#include "Tests/Support/TempRoot.h"

namespace {

// A file that can't be opened gives no lines, so the callers' size checks report it. An unescaped
// line feed inside a message would show up here as an extra line.
std::vector<std::string> readLines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// "<date> <time>.<ms> <ident>[<pid>] <<prio>>: " then the text.
std::string textOf(const std::string& line, const std::string& ident, const char* prio) {
  // "YYYY-MM-DD HH:MM:SS.mmm " is 24 characters.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
  // The loop below indexes the line up to the shape's length, and compare needs a start within the
  // line.
  if (line.size() < shape.size()) return "<short: " + line + ">";
  // A 'd' stands for any digit; every other character must match exactly. Mismatches come back as
  // marked text, so the caller's comparison fails and prints the whole line.
  for (size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    if (!ok) return "<malformed time: " + line + ">";
  }
  // The pid is this process's own, so only lines written by the test program itself match.
  std::string expect = ident + "[" + std::to_string(::getpid()) + "] <" + prio + ">: ";
  if (line.compare(shape.size(), expect.size(), expect) != 0) return "<malformed: " + line + ">";
  return line.substr(shape.size() + expect.size());
}

}  // namespace

TEST(SystemLog, LinesGoUnderTheRootWithIdentityPidAndPriority) {
  wdtest::TempRoot root;
  const std::string file = root(systemlog::kSystemLogFile);
  systemlog::syslog(LOG_NOTICE, "before %s", "openlog");  // the program's name, folder made
  // This identity holds until closelog; the line written after that carries the program's name
  // again.
  systemlog::openlog("Wendmire", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);
  systemlog::syslog(LOG_ERR, "Assertion failure: ( %s ), in file %s, line: %d", "x == 1", "a.cpp", 7);
  systemlog::syslog(LOG_WARNING, "ends in a line feed\n");
  systemlog::syslog(LOG_NOTICE, "two\nlines\tand a tab");
  systemlog::closelog();
  systemlog::syslog(LOG_CRIT, "after closelog");

  std::vector<std::string> lines = readLines(file);
  // One line for each of the five calls: the final line feed adds no empty line, and the one
  // inside a text doesn't split it.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(textOf(lines[0], "systemlog_tests", "notice"), "before openlog");
  EXPECT_EQ(textOf(lines[1], "Wendmire", "err"), "Assertion failure: ( x == 1 ), in file a.cpp, line: 7");
  EXPECT_EQ(textOf(lines[2], "Wendmire", "warning"), "ends in a line feed");
  // Control characters are written as # and three octal digits: line feed is 10, so #012, and tab
  // is 9, so #011.
  EXPECT_EQ(textOf(lines[3], "Wendmire", "notice"), "two#012lines#011and a tab");
  EXPECT_EQ(textOf(lines[4], "systemlog_tests", "crit"), "after closelog");
}

TEST(SystemLog, TheMaskDropsPrioritiesItLeavesOut) {
  wdtest::TempRoot root;
  // LOG_UPTO(LOG_NOTICE) sets bits 0 to 5. LOG_INFO is 6 and LOG_DEBUG is 7, so both are dropped.
  int first = systemlog::setlogmask(LOG_UPTO(LOG_NOTICE));
  EXPECT_EQ(systemlog::setlogmask(0), LOG_UPTO(LOG_NOTICE));  // 0 only reads
  systemlog::syslog(LOG_INFO, "info");
  systemlog::syslog(LOG_DEBUG, "debug");
  systemlog::syslog(LOG_NOTICE, "notice");
  // The facility sits above the low three bits and must be left out of the mask test: LOG_DAEMON
  // is 24, and 24 & 7 is 0, which is LOG_EMERG.
  systemlog::syslog(LOG_EMERG | LOG_DAEMON, "emergency with a facility");
  // Puts the earlier mask back for later tests. The answer also shows that the call with 0 left
  // the mask alone.
  EXPECT_EQ(systemlog::setlogmask(first), LOG_UPTO(LOG_NOTICE));
  std::vector<std::string> lines = readLines(root(systemlog::kSystemLogFile));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(textOf(lines[0], "systemlog_tests", "notice"), "notice");
  EXPECT_EQ(textOf(lines[1], "systemlog_tests", "emerg"), "emergency with a facility");
}

TEST(SystemLog, LongTextsAndManyThreadsKeepLinesWhole) {
  wdtest::TempRoot root;
  // Long enough to show a text that is cut off or mixed with another thread's: 4 threads with 50
  // calls each must leave 200 lines, every one with all 5000 characters.
  const std::string longText(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) systemlog::syslog(LOG_ERR, "%s", longText.c_str());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = readLines(root(systemlog::kSystemLogFile));
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& l : lines) ASSERT_EQ(textOf(l, "systemlog_tests", "err"), longText);
}
