// One helper program per service and platform root: a second one says who runs, writes nothing
// into the first one's log and leaves its sockets serving.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

// Starts real helper programs on temporary platform roots and compares what they leave behind. The
// first test records the running helper's log and socket, starts two rivals whose services overlap
// with it, and checks that both records still hold and that the socket still answers. The second
// starts helpers for two different services on one root and expects both to become ready.
TEST(HelperInstance, ASecondHelperOnTheSameRootRefusesAndTouchesNothing) {
  wdtest::TempRoot root;
  const std::string log = root("/helper.log");
  wdtest::HelperProcess first(wdtest::helperProgram(), {"--log-file", log});
  ASSERT_TRUE(first.ready());
  const std::string logBefore = wdtest::readFile(log);
  struct stat socketBefore {};
  ASSERT_EQ(::lstat(root("/var/run/com.vorlane.wendmire.root-helper").c_str(), &socketBefore), 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"every service", {wdtest::helperProgram(), "--log-file", log}},
      {"one of them", {wdtest::helperProgram(), "--service", "dm", "--log-file", log}},
  };
  // The first helper was started without --service, so the second case shows that one service in
  // common is enough to be refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wdtest::ChildProcess second(c.args, {.separateStderr = true});
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 75);
    const std::string message =
        "another WendmireHelper is running on " + root.path() + " (pid " + std::to_string(first.pid()) + ")";
    EXPECT_EQ(second.errors(), "WendmireHelper: " + message + "\n");
    EXPECT_NE(wdtest::readFile(root("/var/log/system.log"))
                  .find("WendmireHelper[" + std::to_string(second.pid()) + "] <err>: " + message),
              std::string::npos);
  }
  // The rivals were given the same --log-file, so a single line from either would show here.
  EXPECT_EQ(wdtest::readFile(log), logBefore);
  struct stat socketAfter {};
  ASSERT_EQ(::lstat(root("/var/run/com.vorlane.wendmire.root-helper").c_str(), &socketAfter), 0);
  // A socket removed and bound again at the same path would normally have another inode number, so
  // equal numbers mean the first helper's socket was left in place.
  EXPECT_EQ(socketAfter.st_ino, socketBefore.st_ino);
  WdHelperRef helper = WdRootHelperCreate();
  EXPECT_TRUE(WdHelperGetServerMachPort(helper.get()));
}

// Services are locked one by one: helpers of different services share a root.
TEST(HelperInstance, HelpersOfDifferentServicesRunSideBySide) {
  wdtest::TempRoot root;
  wdtest::HelperProcess dm(wdtest::helperProgram(), {"--service", "dm", "--log-file", root("/dm.log")});
  wdtest::HelperProcess rootHelper(wdtest::helperProgram(), {"--service", "root", "--log-file", root("/root.log")});
  EXPECT_TRUE(dm.ready());
  EXPECT_TRUE(rootHelper.ready());
}

}  // namespace
