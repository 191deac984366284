// The maximum-data-rate manager on a product with radio SIM modes, over the daemon's REST server
// in the test process, set with restctl as a diagnostic tool would: the radio SIM mode, the
// registration data driver instance and the end of a PDC refresh decide when the preference is
// sent again.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateDoubles.h"
#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateController.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"

namespace {

using namespace std::chrono_literals;

class MaxDataRateRest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    std::filesystem::create_directories(plat::path(std::string(_GetWirelessUserDirectory()) + "/Library/Preferences"));
    getRadioModule();
    fRadio.reset();
    setModelMask(0x2000);
    bindCarrierSettings(&fCarrier);
    CapabilitiesHandler::install(fCapabilities);
    fSaved = getProductConfiguration();
    getProductConfiguration().fSupportsLTE = true;
    getProductConfiguration().fRadioSimModeSwitching = true;
    // The LTE switch in the second carrier's domain only.
    fCarrier.set("Show4GSwitch", TsRetain(kTsBooleanTrue), "com.vorlane.carrier_2");
  }
  void TearDown() override {
    fManager.reset();
    CapabilitiesHandler::install(nullptr);
    bindCarrierSettings(nullptr);
    getProductConfiguration() = fSaved;
    setModelMask(0);
    RestFixture::TearDown();
  }
  void set(const std::string& path, const std::string& json) {
    wdtest::ChildProcess c({restctl(), "set", path, json});
    ASSERT_EQ(c.wait(40s), 0) << path << " " << json << ": " << c.output();
  }

  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  maxratetest::FakeCarrier fCarrier;
  std::shared_ptr<maxratetest::FakeCapabilities> fCapabilities = maxratetest::FakeCapabilities::make();
  ProductConfiguration fSaved;
  std::shared_ptr<MaxDataRateController> fManager;
};

TEST_F(MaxDataRateRest, OnlyTheWayOutOfATransitionSendsThePreferenceAgain) {
  fManager = MaxDataRateController::create();
  fManager->executeSync([] { return 0; });
  // In mode one the secondary bundle is only recorded.
  event::secondary_carrier_bundle_setup(kBundleChangeTypeCarrierChange, WirelessTechnologyList(),
                                        kBundleTechnologySimBased);
  fManager->executeSync([] { return 0; });
  EXPECT_EQ(logged("Secondary Carrier Bundle setup event received"), 0u);

  set("/wd/props/rs_mode", "2");  // from mode one: not a transition's end
  set("/wd/props/rs_mode", "0");
  set("/wd/props/rs_mode", "2");
  ASSERT_TRUE(fLines->waitFor("Radio SIM mode changing: kUnknown -> kModeTwo"));
  ASSERT_TRUE(fLines->waitFor("Registration data driver instance is NetworkInstance::kOne, expected NetworkInstance::kTwo"));
  EXPECT_TRUE(fRadio.record.calls().empty());

  set("/wd/props/reg_data_driver_instance", R"({"instance":"0"})");
  set("/wd/props/reg_data_driver_instance", R"({"instance":"x"})");  // not decimal: kept
  set("/wd/props/reg_data_driver_instance", R"({"instance":"2"})");
  ASSERT_TRUE(fLines->waitFor("Registration data driver instance changing: NetworkInstance::kUnknown -> "
                              "NetworkInstance::kTwo"));
  ASSERT_TRUE(fLines->waitFor("Radio SIM mode and registration data driver have switched, resending preference to BB"));
  // The forced evaluation reads the second carrier, whose bundle the event above recorded.
  ASSERT_TRUE(fLines->waitFor("Force sending the max data rate kDataRate4G to baseband"));
  ASSERT_TRUE(fRadio.record.waitFor("sendLTEEnabledSetting kSwitchEvaluation"));

  set("/wd/events/pdc_refresh_complete", R"({"result":"1"})");
  set("/wd/props/rs_mode", "0");
  set("/wd/events/pdc_refresh_complete", R"({"result":"2"})");
  ASSERT_TRUE(fLines->waitFor("PDC refresh has completed, checking radio SIM mode state"));
  ASSERT_TRUE(fLines->waitFor("Cannot decide the need to resend preference since we're in the middle of transitioning"));
  EXPECT_EQ(logged("PDC refresh has completed"), 1u);
  EXPECT_EQ(logged("Radio SIM mode changing"), 1u);
  EXPECT_EQ(logged("Registration data driver instance changing"), 1u);
}

}  // namespace
