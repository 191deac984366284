// The two requests of test clients against the daemon program, which has no message center on
// this device and no test utility library: both answer false and the daemon goes on serving.

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/InternalClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";
const std::string kService = "com.vorlane.wendmire.vemo";

struct ToolRun {
  int status;
  std::string out;
};
ToolRun send(const std::string& tool, const std::string& message) {
  wdtest::ChildProcess c({tool, "send", kService, message}, {.separateStderr = true});
  int status = c.wait(std::chrono::seconds(60));
  return {status, c.output()};
}

TEST(TestRequestsOnTheDaemon, WithoutTheLibraryBothAnswerFalseAndTheDaemonGoesOn) {
  wdtest::TempRoot root;
  const std::string tool = wdtest::installClientWithPermissions(root, "vemoctl", "sms-vemoctl", {"sms"});

  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kBin + "Wendmire", {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(root("/var/log/Wendmire.log"), "Wendmire Init: complete"));

  for (const char* request : {R"({"kRequest":"kSimulateSmsReceived","kHvSmsPdu":"0791"})",
                              R"({"kRequest":"kSimulateDeferredMessage"})"}) {
    SCOPED_TRACE(request);
    ToolRun r = send(tool, request);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"kDidSucceed\":false}\n");
    EXPECT_EQ(send(kBin + "vemoctl", request).status, 4);  // without "sms": refused
  }
  EXPECT_EQ(send(tool, R"({"kRequest":"kPing"})").status, 0);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
