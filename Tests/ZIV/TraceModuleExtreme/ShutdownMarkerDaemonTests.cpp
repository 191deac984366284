// The daemon's start with a marker it cannot create: reported, and the start goes on.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::HasSubstr;
using wdtest::readFile;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";

// A non-empty folder at the marker's name: neither removed nor replaced, so the exclusive create
// fails whoever runs the daemon.
TEST(ShutdownMarkerAtStart, AMarkerThatCannotBeCreatedIsReportedAndTheDaemonGoesOn) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/log"));
  std::filesystem::create_directories(root("/tmp/hv.shutdown"));
  std::ofstream(root("/tmp/hv.shutdown/inside")) << "x";
  const std::string log = root("/var/log/Wendmire.log");

  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
  ASSERT_TRUE(waitForText(log, "Wendmire Init: complete")) << readFile(log);
  EXPECT_TRUE(waitForText(log, "File Error: 'Error opening file /tmp/hv.shutdown, err = File exists")) << readFile(log);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  EXPECT_EQ(readFile(root("/tmp/hv.shutdown/inside")), "x");
}

}  // namespace
