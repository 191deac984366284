// The debug console against the real root helper program on a temporary platform root, which
// keeps the console in the file "/dev/console".
#include "ZIV/Source/Common/OstrelDebugConsole.h"

#include <gtest/gtest.h>
#include <signal.h>


#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"

namespace {

// Runs a real helper process for each test. The helper is declared after the root, so it is
// destroyed first and its files outlive it.
class OstrelDebugConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fHelper = std::make_unique<wdtest::HelperProcess>(
        wdtest::helperProgram(), std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    // Creating a console fails when no helper can be reached, so the test must wait until it is
    // ready.
    ASSERT_TRUE(fHelper->ready());
  }
  std::string console() { return wdtest::readFile(fRoot("/dev/console")); }

  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
};

TEST_F(OstrelDebugConsoleTest, SendsAtMost1024BytesAndAnswersTheHelpersCount) {
  std::unique_ptr<OstrelDebugConsole> c = OstrelDebugConsole::create();
  ASSERT_NE(c, nullptr);
  std::string text;
  // Running numbers make each stretch of text different, so a cut at the wrong place would show.
  for (int i = 0; text.size() < 2000; ++i) text += std::to_string(i) + " ";
  text.resize(2000);
  EXPECT_EQ(c->write(text.data(), text.size()), 1024);
  EXPECT_EQ(console(), text.substr(0, 1024));
  char buffer[8];
  EXPECT_EQ(c->read(buffer, sizeof buffer), 0);
}

TEST_F(OstrelDebugConsoleTest, ZivLogLinesReachTheConsole) {
  wdtest::ZIVLogRig rig([] { return uint64_t{0}; });
  ZIVLog& log = *rig.log;
  log.setEnabled(true);
  log.setConsole(OstrelDebugConsole::create());
  ASSERT_TRUE(log.hasConsole());
  // The stamp is in nanoseconds: 1500000000 prints as 1.500. The rig's own clock stands at 0,
  // hence the 0.000 on the opening line.
  log.writeMessage(1500000000, 40, "", "t", "to the console", {});
  std::string text = console();
  const std::string line = "1.500 [I] t: to the console\n";
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(text.rfind("0.000 misc: Time of day: ", 0), 0u);
}

TEST_F(OstrelDebugConsoleTest, WritesFailOnceTheHelperIsGone) {
  std::unique_ptr<OstrelDebugConsole> c = OstrelDebugConsole::create();
  ASSERT_NE(c, nullptr);
  fHelper->stop(SIGKILL);
  // A lost helper gives 0, not a negative value, the same as a console that never had a
  // connection.
  EXPECT_EQ(c->write("abc", 3), 0);
  EXPECT_EQ(OstrelDebugConsole::create(), nullptr);  // no connection can be made now
  OstrelDebugConsole unconnected(nullptr);
  EXPECT_EQ(unconnected.write("abc", 3), 0);
}

}  // namespace
