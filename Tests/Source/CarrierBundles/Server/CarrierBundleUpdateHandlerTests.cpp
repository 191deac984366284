// The over-the-air update check's test hook, and the check without an update server.

#include <gtest/gtest.h>

#include <future>

#include "Platform/Tessaline/TsConvert.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::ts::TsTypeSharedRef;

// Exercises the update handler without a server. One test lets the built-in address come up empty;
// the other puts a lambda in place of the check, runs the handler on a second thread and holds it
// there on a future. The hook is shared state outside the handlers, so TearDown clears it to keep
// one test's lambda, which captures locals by reference, from being called by the next.
class UpdateHandlerTest : public ::testing::Test {
 protected:
  void TearDown() override { setBundleUpdateCheckForTesting(nullptr); }
};

TEST_F(UpdateHandlerTest, WithTheBuiltInAddressOfThisBuildTheCheckFindsNothing) {
  wdtest::TempRoot root;
  auto handler = CarrierBundleUpdateHandler::create(nullptr, BundleUpdateCheckTrigger::kUser);
  EXPECT_TRUE(handler->checkForUpdate().empty());
}

TEST_F(UpdateHandlerTest, TheHookIsHandedTheCriteriaAndTriggerAndMayHoldTheCheck) {
  auto criteria = hvu::ts::adoptCast<TsDictionaryRef>(TsDictionaryCreateMutable());
  std::promise<void> release;
  // The hook waits on this future, so the test decides when the check ends and needs no sleep.
  std::shared_future<void> released = release.get_future().share();
  TsDictionaryRef seenCriteria = nullptr;
  BundleUpdateCheckTrigger seenTrigger = BundleUpdateCheckTrigger::kUnknown;
  setBundleUpdateCheckForTesting([&](TsDictionaryRef c, BundleUpdateCheckTrigger t) {
    seenCriteria = c;
    seenTrigger = t;
    released.wait();
    return BundleUpdateResults{{TsTypeSharedRef(hvu::ts::makeTsStringFromStdString("com.x.a")), BundleUpdateResult::kNewUpdate},
                               {TsTypeSharedRef(hvu::ts::makeTsStringFromStdString("com.x.b")), BundleUpdateResult::kNoUpdate}};
  });
  auto handler = CarrierBundleUpdateHandler::create(criteria, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
  auto running = std::async(std::launch::async, [&] { return handler->checkForUpdate(); });
  // Held until the test lets it go.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before get(): the hook is still blocked in wait(), and get() would never return.
  release.set_value();
  BundleUpdateResults results = running.get();
  EXPECT_EQ(seenCriteria, criteria.get());
  EXPECT_EQ(seenTrigger, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
  ASSERT_EQ(results.size(), 2u);
  std::vector<std::pair<TsTypeRef, BundleUpdateResult>> view;
  for (const auto& [id, result] : results) view.emplace_back(id.get(), result);
  EXPECT_EQ(printBundleUpdateResults(view),
            "[ com.x.a : BundleUpdateResult::kNewUpdate], [ com.x.b : BundleUpdateResult::kNoUpdate], ");

  // With the hook gone, the same handler runs the real check again and finds nothing.
  setBundleUpdateCheckForTesting(nullptr);
  EXPECT_TRUE(handler->checkForUpdate().empty());
}

}  // namespace
