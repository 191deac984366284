// The Wi-Fi data driver's REST inputs: a value published on the daemon's REST server reaches the
// driver's SIM records on its queue.
#include <gtest/gtest.h>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

namespace {

class NullObserver final : public DataDriverObserver {
 public:
  bool setDataSettingsForConnection(DataDriverInterface*, DataConnectionType, const std::shared_ptr<DataSettings>&,
                                    bool&) override {
    return false;
  }
  void dataServiceConfigStateDidChange(DataDriverInterface*, DataConnectionType) override {}
  void deactivateNonAssertedDone() override {}
  void handleDataAttachChanged(bool) override {}
  void reactivateConnection(DataConnectionType) override {}
  bool recalculateConnectionAvailability(const std::string&) override { return true; }
  bool isDataServiceController() override { return true; }
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return nullptr; }
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return nullptr; }
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override { return nullptr; }
  void createTechKeepAliveController(int32_t) override {}
  bool isContextConfiguredByConnection_sync(DataConnectionType, DataContextType) override { return false; }
  int32_t getConnectionAvailabilityCode(DataConnectionType, bool) override { return -3; }
  std::string getNetworkInterfaceByConnection(DataConnectionType) override { return {}; }
  void setConnectionActive(uint32_t, bool, DataProtocolFamily, const std::string&) override {}
  void setAsserted(DataConnectionType, bool) override {}
  bool isConnectionSupported(DataConnectionType) override { return true; }
  void checkContextsDown() override {}
};

class TechDriverRest : public wdtest::RestFixture {};

TEST_F(TechDriverRest, PublishedSimsReachTheDriverOnItsQueue) {
  wdtest::data::ScopedCollocations collocations{2};
  const uint32_t saved = getProductConfiguration().fPdpContextCount;
  getProductConfiguration().fPdpContextCount = 2;
  NullObserver observer;
  auto driver = TechDataDriverImpl::create(observer, collocations.parent());
  EXPECT_TRUE(driver->copySims().empty());
  EXPECT_FALSE(driver->isSimReady());

  std::vector<std::string> reasons;
  event::Connection spy = event::recalculateConnectionAvailability.connect(
      [&](bool, const std::string& reason) { reasons.push_back(reason); });
  std::string why;
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"sim0","state":6}])", &why));
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_TRUE(fLines->waitFor("SIM state changed to Ready"));
  const rest::sims sims = driver->copySims();
  ASSERT_EQ(sims.size(), 1u);
  EXPECT_EQ(sims[0].fId, "sim0");
  EXPECT_TRUE(driver->getQueue()->syncResult([&] { return driver->isSimReady(); }));
  spy.disconnect();
  EXPECT_EQ(reasons, std::vector<std::string>{"SIM State Changed"});

  driver.reset();
  getProductConfiguration().fPdpContextCount = saved;
}

}  // namespace
