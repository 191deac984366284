// The heartbeat switch in a process without a loaded radio module: no queue, nothing sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Source/Heartbeat/HeartBeatInactivityTimer.h"
#include "Source/SystemInit.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

TEST(HeartbeatWithoutRadio, MakesNoQueueAndSendsNothing) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", root("/helper.log")});
  ASSERT_TRUE(helper.ready());
  ASSERT_FALSE(isRadioModuleLoaded());
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 240);
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), false, 0);
  EXPECT_FALSE(heartbeat::testing::queueMade());
  EXPECT_TRUE(log->textsOf("pp").empty());
  // The helper was sent no state.
  EXPECT_EQ(wdtest::readFile(root("/helper.log")).find("heartbeat state"), std::string::npos);
}

}  // namespace
