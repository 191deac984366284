// The data settings of the Wi-Fi data path over the test context: named and typed from their
// APN, back to Idle after a failed activation (the observers told first), and the two reserved
// queries answered true.
#include "ZIV/Modules/Data/Includes/TechDataSettings.h"

#include <gtest/gtest.h>

#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace {

using wdtest::data::RecordingSettingsObserver;
using wdtest::data::ScopedCollocations;
using wdtest::data::TestContext;

TEST(TechDataSettings, TakeTheirAPNAndReturnToIdleAfterAFailedActivation) {
  wdtest::ScopedLogCapture log;
  dispatch::QueueRef queue = dispatch::createSerialQueue("test.tech-settings");
  ScopedCollocations collocations{1};
  TestContext context{0};
  auto apn = std::make_shared<APNInfo>();
  apn->fApn = "ims";
  apn->fTechTypeMask = 0x40;
  auto settings = std::make_shared<TechDataSettings>(apn, context, "tech", 0);
  EXPECT_EQ(settings->getName(), "Settings:0:tech:ims");
  EXPECT_EQ(settings->getDataContextType(), kDataContextTech);
  EXPECT_EQ(settings->getTypeMask(), 0x40u);
  EXPECT_TRUE(settings->reservedQuery());
  EXPECT_TRUE(settings->reservedCheck());
  EXPECT_EQ(std::make_shared<TechDataSettings>(nullptr, context, "tech", 0)->getTypeMask(), 0u);

  RecordingSettingsObserver observer("Connection:IMS", kDataConnectionIM, queue);
  observer.fAffected = true;
  bool handled = false;
  queue->sync([&] {
    settings->registerObserver(&observer);
    handled = settings->handleDataContextActivateFailed(kResourcesUnavailable, 507);
  });
  EXPECT_TRUE(handled) << "the base's answer";
  EXPECT_EQ(observer.events(), std::vector<std::string>{"activateFailed(kResourcesUnavailable, 507)"});
  EXPECT_EQ(settings->getDataSettingsState(), kDataSettingsStateIdle);
  EXPECT_EQ(log->textsOf("DATA:Settings:0:tech:ims:setDataSettingsState").back(),
            "kDataSettingsStateActivateFailed to kDataSettingsStateIdle");
  queue->sync([&] { settings->unregisterObserver(&observer); });
}

}  // namespace
