// System init on a process without a radio module.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/SystemInit.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

TEST(SystemInitWithoutRadio, LogsThatNoModuleStartedAndStillStartsDispatch) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  installRadioModuleForTesting(nullptr);
  ::setenv("WD_STANDIN_FAIL", "systemInit", 1);  // shows that the dispatch start still ran
  EXPECT_FALSE(systemInit(nullptr, "ignored", true));
  ::unsetenv("WD_STANDIN_FAIL");
  EXPECT_FALSE(isRadioModuleLoaded());
  // The settings watcher may report the preference file on "misc" at any moment: not ours.
  std::vector<std::string> misc = log->textsOf("misc");
  std::erase_if(misc, [](const std::string& t) { return t.starts_with("QcxSettings: "); });
  EXPECT_EQ(misc, (std::vector<std::string>{"ZIVRadioModule not started"}));
  EXPECT_EQ(getModelMask(), 0u);
  EXPECT_TRUE(systemInit(nullptr, nullptr, false));
  powerOffModem();  // no module, no bit: nothing to power off
  EXPECT_EQ(log->count("Powering off"), 0u);
}

}  // namespace
