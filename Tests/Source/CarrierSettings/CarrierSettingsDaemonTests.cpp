// Carrier settings on a running daemon (the test daemon makes them at start), reached with
// restctl as a diagnostic tool would.

#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kTestDaemon = std::string(WD_BINARY_DIR) + "/bin/wendmire_test_daemon";
constexpr const char* kFired = "Firing event 'cellular_data_bundle_updated'";

using wdtest::countOf;

TEST(CarrierSettingsDaemon, EachPublishedModeOneOrTwoFiresTheDataBundleEvent) {
  wdtest::TempRoot root;
  for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(root(d));
  std::ofstream(root("/etc/vemo/entitlements.json"))
      << R"({"entries": [{"executable": "/usr/bin/internal-client",
                           "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}}]})";
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
  const std::string tool = root("/usr/bin/internal-client");
  fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/restctl", tool);
  fs::permissions(tool, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  auto restctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    wdtest::ChildProcess c(args);
    int status = c.wait(40s);
    return std::to_string(status) + " " + c.output();
  };

  const std::string log = root("/var/log/Wendmire.log");
  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kTestDaemon, {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));
  for (const char* mode : {"2", "2", "0"}) EXPECT_EQ(restctl({"set", "/wd/props/rs_mode", mode}), "0 true\n");
  // The dump comes after the modes on the settings' queue: once it is written, every mode was seen.
  EXPECT_EQ(restctl({"set", "/wd/events/dump_state", "null"}), "0 true\n");
  EXPECT_TRUE(wdtest::waitForText(log, "Bootstrap Preferences: "));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  EXPECT_EQ(countOf(wdtest::readFile(log), kFired), 2u);
}

}  // namespace
