// The default user agent from the system version file under a temporary root. It is made once
// per process, so each case runs in a child process of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "mms/MmsUserAgent.h"

namespace {

std::string osName() {
  utsname names{};
  return ::uname(&names) == 0 ? names.sysname : "";
}

class MmsUserAgent : public ::testing::Test {
 protected:
  void versionFile(const std::string& inside) {
    std::filesystem::create_directories(fRoot("/System/Library/Basewell"));
    wdtest::writeFile(fRoot("/System/Library/Basewell/SystemVersion.plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + inside +
                          "</dict></plist>\n");
  }
  // In a child: the agent, then again once the file is gone (it must not change).
  static void expectAgent(const std::string& expected, const std::string& file) {
    EXPECT_EXIT(
        {
          const std::string first = defaultMmsUserAgent();
          std::filesystem::remove(file);
          const bool same = defaultMmsUserAgent() == first;
          std::fprintf(stderr, "agent [%s]\n", first.c_str());
          ::_exit(first == expected && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("agent [" + expected + "]"));
  }

  wdtest::TempRoot fRoot;
};

TEST_F(MmsUserAgent, IsTheOsNameWithTheProductVersionAndBuild) {
  ASSERT_FALSE(osName().empty());
  const std::string file = fRoot("/System/Library/Basewell/SystemVersion.plist");
  versionFile("<key>ProductVersion</key><string>11.0</string><key>ProductBuildVersion</key><string>21S100</string>");
  expectAgent(osName() + "/11.0 (21S100)", file);
  versionFile("<key>ProductVersion</key><string>11.0</string>");
  expectAgent(osName() + "/11.0", file);
  versionFile("<key>ProductBuildVersion</key><string>21S100</string>");
  expectAgent(osName(), file);
  std::filesystem::remove(file);
  expectAgent(osName(), file);
}

}  // namespace
