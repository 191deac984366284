#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

namespace {

// The answer is computed once per process, so each start runs in a child: 1 for a clean
// previous run, 0 for an unclean one.
int checkInChild() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(checkShutdownMarker() ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using wdtest::readFile;

class ShutdownMarker : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(fRoot("/tmp")); }
  bool isRegularFile() const {
    struct stat st {};
    return ::lstat(fMarker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  wdtest::TempRoot fRoot;
  std::string fMarker = fRoot("/tmp/hv.shutdown");
};

TEST_F(ShutdownMarker, CleanRunThenUncleanRunThenCleanAgain) {
  EXPECT_EQ(checkInChild(), 1);
  EXPECT_TRUE(isRegularFile());
  EXPECT_EQ(checkInChild(), 0);  // left behind: the previous run did not end cleanly
  EXPECT_TRUE(isRegularFile());
  removeShutdownMarker();
  EXPECT_FALSE(std::filesystem::exists(fMarker));
  EXPECT_EQ(checkInChild(), 1);
  EXPECT_TRUE(isRegularFile());
}

// A planted link counts as a marker, even when it dangles, and is replaced rather than followed.
TEST_F(ShutdownMarker, LinksCountAsPresentAndAreNeverWrittenThrough) {
  const std::string target = fRoot("/victim");
  {
    SCOPED_TRACE("dangling link");
    ASSERT_EQ(::symlink(target.c_str(), fMarker.c_str()), 0);
    EXPECT_EQ(checkInChild(), 0);
    EXPECT_TRUE(isRegularFile());
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  {
    SCOPED_TRACE("link to a file");
    std::ofstream(target) << "keep";
    std::filesystem::remove(fMarker);
    ASSERT_EQ(::symlink(target.c_str(), fMarker.c_str()), 0);
    EXPECT_EQ(checkInChild(), 0);
    EXPECT_TRUE(isRegularFile());
    EXPECT_EQ(readFile(target), "keep");
  }
}

}  // namespace
