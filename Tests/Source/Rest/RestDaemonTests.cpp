// The daemon program's REST bus, reached with restctl as a diagnostic tool would: what is set
// below "/wd/prefs-nb" outlives the daemon.

#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/TestFiles.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";

class RestDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(fRoot(d));
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/internal-client",
                             "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    fTool = fRoot("/usr/bin/internal-client");
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/restctl", fTool);
    fs::permissions(fTool, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }

  // Runs the daemon until start-up is complete, lets `body` talk to it, then stops it.
  template <typename F>
  void withDaemon(F body) {
    std::string log = fRoot("/var/log/Wendmire.log");
    fs::remove(log);  // the line awaited below is this run's
    wdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));
    body();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExitCode(), 0);
  }

  std::string tool(std::vector<std::string> args) {
    args.insert(args.begin(), fTool);
    wdtest::ChildProcess c(args);
    int status = c.wait(40s);
    return std::to_string(status) + " " + c.output();
  }

  wdtest::TempRoot fRoot;
  std::string fTool;
};

TEST_F(RestDaemon, APrefsNodeValueOutlivesTheDaemonAndTheNullObjectRemovesIt) {
  withDaemon([&] {
    EXPECT_EQ(tool({"get", "/wd"}), "0 [\"device_info\",\"props\",\"events\",\"triggers\",\"requests\",\"prefs-nb\"]\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Color", "\"blue\""}), "0 true\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Count", "3"}), "0 true\n");
  });
  withDaemon([&] {
    EXPECT_EQ(tool({"get", "/wd/prefs-nb/Color"}), "0 \"blue\"\n");
    EXPECT_EQ(tool({"get", "/wd/prefs-nb"}), "0 {\"Color\":\"blue\",\"Count\":3}\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Color", "null"}), "0 true\n");
  });
  withDaemon([&] { EXPECT_EQ(tool({"get", "/wd/prefs-nb"}), "0 {\"Count\":3}\n"); });
}

}  // namespace
