// The metrics that the data status, the activation errors and the throttling submit, read back
// from the local metrics service's record file under a temporary root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationDoubles.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

namespace {

using ::testing::ElementsAre;
using wdtest::data::RecordingObserver;
namespace km = kmd::metrics;

constexpr uint32_t kActEnd = 0x8000A;
constexpr uint32_t kStateV4 = 0x80093;
constexpr uint32_t kStateV6 = 0x80094;
constexpr uint32_t kPreActivate = 0x80095;

class CollocationPostMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    wdtest::data::collocationRadio().fWithService = true;
    km::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
    kmd::LocalService::shared()->drain();
    fInternet.fState = kDataContextStateActive;
    fInternet.fFamilies = 1;
    fInternet.fIsActivatedV4 = true;
  }
  void TearDown() override {
    fColloc.getQueue()->sync([&] {
      for (DataCollocationObserver* o : std::vector<DataCollocationObserver*>(fColloc.observersForTesting()))
        fColloc.unregisterObserver(*o);
      fColloc.shutDownCollocation();
    });
  }
  template <typename F>
  void run(F f) {
    fColloc.getQueue()->sync(f);
  }
  template <typename Message>
  std::vector<Message> read(uint32_t id) {
    if (auto submitter = km::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
    std::vector<Message> out;
    for (const auto& r : metrictest::recordsOf(id)) out.push_back(metrictest::decode<Message>(r));
    return out;
  }

  wdtest::TempRoot fRoot;
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedDefaultLogServer fLogs;
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
  NoBBDataCollocation fColloc{0, fParent};
  RecordingObserver fInternet{"Internet"};
  RecordingObserver fMoving{"Moving"};
};

TEST_F(CollocationPostMetrics, AHeldBackStatusStillSubmitsTheChangedStates) {
  fMoving.fTransitional = true;
  fMoving.fState = kDataContextStateIdle;
  fColloc.registerObserver(fInternet);
  fColloc.registerObserver(fMoving);
  run([&] { fColloc.postPdpContextStateChangeNotification("held", false, false); });
  run([&] { fColloc.postPdpContextStateChangeNotification("held", false, false); });  // unchanged: none
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:postPdpContextStateChangeNotification").size(), 2u);
  auto v4 = read<km::WendmirePDPContextStateChangeV4>(kStateV4);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].pdp_id(), 0);
  EXPECT_EQ(v4[0].state(), static_cast<int>(kDataContextStateActive));
  EXPECT_EQ(v4[0].connection_mask(), 1u);
  // Both families share the observers' one state here: IPv6 changed too.
  EXPECT_EQ(read<km::WendmirePDPContextStateChangeV6>(kStateV6).size(), 1u);
}

TEST_F(CollocationPostMetrics, AnActivateErrorEndsTheActivationWithTheTunnelsErrorForATechContext) {
  RecordingObserver bb("BB", kDataContextBB);
  run([&] {
    fColloc.postPdpContextActivateError(kDataProtocolFamilyIPv4, static_cast<ZIVError>(33), fInternet, 77);
    fColloc.postPdpContextActivateError(kDataProtocolFamilyIPv4, static_cast<ZIVError>(33), bb, 77);
    fColloc.postPdpContextActivateError(kDataProtocolFamilyIPv4, kNoError, bb, 77);  // nothing to say
  });
  auto ends = read<km::MetricWdPDPContextActEnd>(kActEnd);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].b(), 0);  // failure
  EXPECT_EQ(ends[0].c(), 77);
  EXPECT_EQ(ends[0].f(), static_cast<int>(kDataContextTech));
  EXPECT_EQ(ends[1].c(), 33);
  EXPECT_EQ(ends[1].f(), static_cast<int>(kDataContextBB));
}

TEST_F(CollocationPostMetrics, ThrottlingReportsOneThenZeroAndAClearWithoutThrottleNothing) {
  run([&] { fColloc.clearThrottling(false); });
  run([&] { fColloc.handleErrorThrottling(3, static_cast<ZIVError>(1)); });
  run([&] { fColloc.handleErrorThrottling(4, static_cast<ZIVError>(1)); });  // already throttled
  fClock->advance(std::chrono::seconds(30));
  run([] {});
  run([&] { fColloc.clearThrottling(true); });
  auto states = read<km::WendmirePDPContextPreActivateState>(kPreActivate);
  std::vector<int> throttled;
  for (const auto& s : states) throttled.push_back(s.throttled());
  EXPECT_THAT(throttled, ElementsAre(1, 0));
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0].pdp_id(), 0);
}

}  // namespace
