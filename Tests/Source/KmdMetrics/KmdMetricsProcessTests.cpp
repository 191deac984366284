// The metrics cases that need a fresh process (kmd_metrics_child).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

#include "Platform/SystemLog/SystemLog.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

// Runs kmd_metrics_child in a fresh process for each case and judges it by exit status, printed
// text and the files left under the temporary root. The root is created before the child, which
// takes its platform root from there. Two starts under one root share what the first leaves on
// disk.
std::string childPath() { return std::string(WD_BINARY_DIR) + "/bin/kmd_metrics_child"; }

TEST(KmdMetricsProcess, WithoutAConnectionControlsAnswerZeroAndNothingRegistersOrSubmits) {
  wdtest::TempRoot root;
  wdtest::ChildProcess child({childPath(), "no-connection"}, {.captureStderr = true});
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  EXPECT_EQ(child.output(), "ok\n");
}

TEST(KmdMetricsProcess, ConnectionBeforeInitStopsWithTheAssertion) {
  wdtest::TempRoot root;
  wdtest::ChildProcess child({childPath(), "assert"}, {.captureStderr = true});
  int status = child.wait(60s);
  // The child also exits non-zero when getServerConnection returns, so status alone proves little.
  // The assertion text in the system log settles it.
  EXPECT_NE(status, 0) << child.output();
  std::string log = wdtest::readFile(root.path() + systemlog::kSystemLogFile);
  EXPECT_NE(log.find("Assertion failure: ( gKmdServerConnection ), in file Source/KmdMetrics/KmdMetrics, line: 101"),
            std::string::npos)
      << log;
}

TEST(KmdMetricsProcess, StartMetricFifteenSecondsAfterInitFlagsASecondStartOfTheSameBoot) {
  wdtest::TempRoot root;
  {
    wdtest::ChildProcess first({childPath(), "start"}, {.captureStderr = true});
    EXPECT_EQ(first.wait(60s), 0) << first.output();
    EXPECT_EQ(first.output(), "restart=false\nok\n");
  }
  // The next start keeps the record file: the second one's metric is the only new one, so start
  // from an empty file.
  std::remove((root.path() + "/var/db/kemtrel/submissions.pb").c_str());
  // The same root still holds the start count, so this start reports restart=true.
  wdtest::ChildProcess second({childPath(), "start"}, {.captureStderr = true});
  EXPECT_EQ(second.wait(60s), 0) << second.output();
  EXPECT_EQ(second.output(), "restart=true\nok\n");
}

}  // namespace
