// Device management reads the registration data state from the radio module's registration
// model: on this device the no-baseband controller, which says "not attached" on LTE, so the
// device is never reachable over the cell and device management keeps asking for HFA.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Quiddle/Quiddle.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

TEST(DMRegistrationState, TheNoBasebandModelAnswersNotAttachedOnLteAndProvisioningStaysFalse) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(std::filesystem::path(root(quiddle::kDeviceDescriptionFile)).parent_path());
  std::ofstream(root(quiddle::kDeviceDescriptionFile))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>ProductType</key><string>Wristlet4,2</string><key>HWModelStr</key><string>W42AP</string>"
      << "</dict></plist>\n";
  wdtest::ScopedDefaultLogServer logs;
  ASSERT_NE(getRadioModule(), nullptr);
  logs.capture().clear();
  const dm::RegistrationDataState state = dm::registrationDataState();
  EXPECT_FALSE(state.attached);
  EXPECT_EQ(state.mode, kLTE);
  logs.server()->flush()->wait(std::chrono::seconds(10));
  EXPECT_EQ(logs.texts("NOBB:NoBBRegistration_NOSUPPORT:isDataAttached"), std::vector<std::string>{""});
  EXPECT_EQ(logs.texts("NOBB:NoBBRegistration_NOSUPPORT:getDataMode"), std::vector<std::string>{""});
  // Not provisioned for device management, while the model says it is: on purpose.
  EXPECT_FALSE(dm::isServiceProvisioned());
  EXPECT_TRUE(getRadioModule()->getRegistrationModel()->getServiceProvisioned());

  DMManager::Testing::setRegistrationDataState(true, static_cast<DataMode>(2));  // a test's override wins
  EXPECT_TRUE(dm::registrationDataState().attached);
}

}  // namespace
