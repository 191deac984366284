// The packet-data controller's REST properties, set by a real restctl through the REST server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Source/Base/RadioStartServices.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/SpiClient.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Data/Includes/PhoneNumberRegistrationNotification.h"
#include "entitlements/EntitlementServerAddress.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"

namespace {

using namespace std::chrono_literals;

class DataServiceControllerRest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    getRadioModule();
    fData = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    packet_data_standins::testing::clear();
  }
  void TearDown() override {
    ostrel_pdp_config::testing::setRefreshUIStorageAnswer(false);
    RestFixture::TearDown();
  }
  void set(const std::string& path, const std::string& value) {
    wdtest::ChildProcess child({restctl(), "set", path, value});
    ASSERT_EQ(child.wait(40s), 0) << child.output();
  }
  // Waits for the stand-in record to hold `count` entries.
  bool waitForCalls(size_t count) {
    for (int i = 0; i < 6000; ++i) {
      if (packet_data_standins::testing::calls().size() >= count) return true;
      fData->getQueue()->sync([] {});
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  DataServiceController* fData = nullptr;
};

const char* kDataIdState =
    R"({"effective":{"subscriberId":"310410000000001"},"real":{"subscriberId":"234150000000002"}})";

TEST_F(DataServiceControllerRest, RadioSimModeChangesAreLoggedOnce) {
  set("/wd/props/rs_mode", "1");
  ASSERT_TRUE(fLines->waitFor("kUnknown->kModeOne\n", 1, 60s));
  set("/wd/props/rs_mode", "1");
  // The identity state after it: once it is handled, so is the repeated mode.
  set("/wd/props/subscriber_data_id_state", kDataIdState);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(logged("kUnknown->kModeOne"), 1u);
  EXPECT_EQ(logged("->"), 1u);
}

TEST_F(DataServiceControllerRest, TheRealSubscriberIdentityRefreshesTheUserApns) {
  set("/wd/props/subscriber_data_id_state", kDataIdState);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(packet_data_standins::testing::calls(),
            std::vector<std::string>{"OstrelPDPConfig::refreshUIStorage(234150000000002)"});
  packet_data_standins::testing::clear();
  ostrel_pdp_config::testing::setRefreshUIStorageAnswer(true);
  set("/wd/props/subscriber_data_id_state", R"({"real":{"subscriberId":"234150000000003"}})");
  ASSERT_TRUE(waitForCalls(3));
  EXPECT_EQ(packet_data_standins::testing::calls(),
            (std::vector<std::string>{"OstrelPDPConfig::refreshUIStorage(234150000000003)",
                                      "OstrelPDPConfig::refresh(0)",
                                      // the APN reset of every packet handler rebuilds the APN list
                                      "OstrelPDPConfig::reconfigure(0, true)"}));
}

// The phone-number registration reaches a subscribed client process as event 106.
class PnrRest : public wdtest::RestFixture {};

TEST_F(PnrRest, ASubscribedClientGetsTheSignedNumber) {
  entitlements::setServerAddressForTesting("https://a.example/x");
  const std::string client = wdtest::installSpiClient(fRoot);
  wdtest::ChildProcess listener({client, "listen", kWdVemoServiceName,
                                 R"({"kRequest":"kRegisterNotification","kEvent":106})", "--count", "1",
                                 "--timeout", "30"});
  ASSERT_TRUE(fLines->waitFor("registered for event kHvEventIndicatorPhoneNumberRegistrationNotification(106)", 1,
                              60s));
  notifyPhoneNumberRegistrationResponse({"+15551234", "AAEC", "", ""});
  ASSERT_EQ(listener.wait(40s), 0) << listener.output();
  const std::string out = listener.output();
  EXPECT_NE(out.find(R"("kNotificationEvent":106)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("status":"success")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("n":"+15551234")"), std::string::npos) << out;
  // 01, the host's length and name, the signature's length, then 00 01 02.
  EXPECT_NE(out.find(R"("s":{"$data":"AQAJYS5leGFtcGxlAAMAAQI="})"), std::string::npos) << out;
  EXPECT_EQ(out.find(R"("v")"), std::string::npos) << out;
  entitlements::setServerAddressForTesting("");
}

}  // namespace
