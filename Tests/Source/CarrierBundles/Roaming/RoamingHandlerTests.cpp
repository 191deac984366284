// The roaming handler: at home for every subscription, and a test's own handler in its place.

#include <gtest/gtest.h>

#include "Source/CarrierBundles/RoamingHandler.h"

namespace {

class AlwaysRoaming final : public RoamingHandler {
 public:
  int32_t getRoamingStatus(uint32_t) override { return 1; }
};

TEST(RoamingHandler, AtHomeForEverySubscription) {
  std::shared_ptr<RoamingHandler> handler = RoamingHandler::getInstance();
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler, RoamingHandler::instance());  // one per process
  for (uint32_t subscription : {0u, 1u, 2u, 0xffffffffu}) {
    EXPECT_EQ(handler->getRoamingStatus(subscription), 0) << subscription;
  }
  EXPECT_FALSE(handler->isSynchronized());  // answered on the caller's thread

  auto roaming = std::make_shared<AlwaysRoaming>();
  RoamingHandler::install(roaming);
  EXPECT_EQ(RoamingHandler::getInstance()->getRoamingStatus(0), 1);
  RoamingHandler::install(nullptr);
  EXPECT_EQ(RoamingHandler::getInstance(), handler);
}

}  // namespace
