// Carrier-bundle metrics against the local service, with the bundle handler on a server that
// answers nothing.

#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <thread>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/KmdMetrics/BundleMetrics.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace kmd::metrics;
using hvu::ts::TsSharedRef;

TsSharedRef<TsDictionaryRef> matchInfo(const char* imsi, const char* carrierId) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  if (imsi) {
    auto s = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(imsi));
    TsDictionarySetValueForKey(d.get(), "InternationalMobileSubscriberIdentity", s.get());
  } else {
    auto n = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(5));  // not a string: ignored
    TsDictionarySetValueForKey(d.get(), "InternationalMobileSubscriberIdentity", n.get());
  }
  if (carrierId) {
    auto s = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(carrierId));
    TsDictionarySetValueForKey(d.get(), "kHvPostponementInfoCarrierID", s.get());
  }
  return TsSharedRef<TsDictionaryRef>(d.get());
}

class NoReplies final : public BundleCommandServer {
 public:
  vemo::object handleCommand(const vemo::dict&) override { return {}; }
};

class BundleMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fClock = dispatch::TestClock::install();
    initKmdMetrics(8);
    fHandler = CarrierBundleHandler::create(std::make_shared<NoReplies>());  // registers the metrics
    settle();
  }
  void TearDown() override {
    kmd::LocalService::shared()->setConfiguration(allMetricIds());
    kmd::LocalService::shared()->drain();
  }
  // Until the work posted on the handler's queue and the service's queue has run.
  void settle() {
    kmd::LocalService::shared()->drain();
    fHandler->executeSync([] {});
  }
  void setEntry(BundleType type, const LinkedBundleEntry& entry) {
    fHandler->executeSync([&] { fHandler->setLinkedBundleForTesting_sync(type, entry); });
  }
  void setNextUpdateCheck(std::optional<TsAbsoluteTime> when) {
    fHandler->executeSync([&] { fHandler->setNextUpdateCheckForTesting_sync(when); });
  }
  void query(uint32_t id) {
    ASSERT_TRUE(kmd::LocalService::shared()->query(id));
    settle();
  }
  WendmireBundleDetails stateOf(uint32_t id) {
    auto records = metrictest::recordsOf(id);
    EXPECT_EQ(records.size(), 1u);
    if (records.empty()) return {};
    auto m = metrictest::decode<WendmireBundle>(records.back());
    EXPECT_EQ(m.details_size(), 1);
    return m.details_size() ? m.details(0) : WendmireBundleDetails();
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  std::shared_ptr<dispatch::TestClock> fClock;
  std::shared_ptr<CarrierBundleHandler> fHandler;
};

TEST_F(BundleMetricsTest, NoLinkedBundleGivesOneEntryWithOnlyTheMatchInfoFields) {
  query(0x800D7);
  WendmireBundleDetails empty = stateOf(0x800D7);
  EXPECT_FALSE(empty.has_bundle_type());
  EXPECT_FALSE(empty.has_matched());
  EXPECT_FALSE(empty.has_system_bundle());
  EXPECT_FALSE(empty.has_imsi_prefix());
  EXPECT_TRUE(fLog.has("cb.client", "State of BundleType::kCarrier is not valid"));

  LinkedBundleEntry unnamed;
  unnamed.fMatchCriteria = matchInfo("310150123456789", "42");
  setEntry(BundleType::kOperator, unnamed);
  query(0x800D8);
  WendmireBundleDetails d = stateOf(0x800D8);
  EXPECT_FALSE(d.has_bundle_type());
  EXPECT_FALSE(d.has_version());
  EXPECT_EQ(d.imsi_prefix(), "3101501");
  EXPECT_EQ(d.carrier_id(), "42");
}

TEST_F(BundleMetricsTest, LinkedBundleDetails) {
  const struct {
    BundleType type;
    uint32_t id;
    const char* resolved;
    const char* resolvedName;
    const char* imsi;  // null: a number, ignored
    int typeValue;
    bool system;
    const char* prefix;
  } cases[] = {
      {BundleType::kCarrier, 0x800D7, "/System/Library/Carrier Bundles/iPhone/Acme.bundle", "Acme.bundle", "310150123456789", 1, true,
       "3101501"},
      {BundleType::kOperator, 0x800D8, "/Library/Carrier Bundles/Acme.bundle/", "Acme.bundle", "31015", 2, false, "31015"},
      {BundleType::kDefault, 0x800D9, "/var/mobile/Library/Default.bundle", "Default.bundle", nullptr, 3, false, nullptr},
      {BundleType::kBootstrap, 0x800DA, "/System/Library/Carrier Bundles/Boot.bundle", "Boot.bundle", "1234567", 4, true, "1234567"},
  };
  for (const auto& c : cases) {
    // The matched entry is a link to the bundle folder; the resolved path is that folder.
    LinkedBundleEntry e;
    e.fBundle.fName = "Acme.bundle";
    e.fBundle.fMatchedPath = "/var/mobile/Library/Carrier Bundles/Acme.bundle";
    e.fBundle.fResolvedPath = c.resolved;
    e.fBundle.fVersion = "47.1";
    e.fBundle.fCarrierFile = "/a/b/carrier.plist";
    e.fMatchCriteria = matchInfo(c.imsi, nullptr);
    setEntry(c.type, e);
    query(c.id);
    WendmireBundleDetails d = stateOf(c.id);
    SCOPED_TRACE(asString(c.type));
    EXPECT_EQ(d.bundle_type(), c.typeValue);
    EXPECT_EQ(d.matched(), "Acme.bundle");
    EXPECT_EQ(d.resolved(), c.resolvedName);
    EXPECT_EQ(d.carrier_file(), "carrier.plist");
    EXPECT_EQ(d.version(), "47.1");
    EXPECT_TRUE(d.has_system_bundle());
    EXPECT_EQ(d.system_bundle(), c.system);
    EXPECT_EQ(d.has_imsi_prefix(), c.prefix != nullptr);
    if (c.prefix) {
      EXPECT_EQ(d.imsi_prefix(), c.prefix);
    }
    EXPECT_FALSE(d.has_carrier_id());
  }
  EXPECT_TRUE(fLog.has("cb.client", "Submitting the state of BundleType::kBootstrap"));
}

TEST_F(BundleMetricsTest, ScheduleReportsWholeDaysAndNothingWithoutADate) {
  // The handler's start saved a first date and reported it; take it away.
  setNextUpdateCheck(std::nullopt);
  const size_t atStart = metrictest::recordsOf(0x800DC).size();
  fLog.capture().clear();
  query(0x800DC);
  EXPECT_EQ(metrictest::recordsOf(0x800DC).size(), atStart);
  for (const auto& line : fLog.texts("cb.client")) EXPECT_EQ(line.find("update schedule"), std::string::npos) << line;

  const struct {
    double hours;
    int days;
  } cases[] = {{50, 2}, {47, 1}, {23, 0}, {-30, -1}};
  for (const auto& c : cases) {
    setNextUpdateCheck(TsAbsoluteTimeGetCurrent() + c.hours * 3600 + 0.5);
    query(0x800DC);
    EXPECT_EQ(metrictest::decode<WendmireBundleUpdateCheckSchedule>(metrictest::recordsOf(0x800DC).back()).days(),
              c.days)
        << c.hours;
  }
  EXPECT_EQ(fLog.capture().count("Received a call back for update schedule set to "), 4u);
}

TEST_F(BundleMetricsTest, UpdateCheckAndResults) {
  hvu::StaticLogger logger("cb.update");
  submitUpdateCheckMetric(logger, BundleType::kOperator, "Acme", BundleUpdateCheckTrigger::kUser);
  auto checks = metrictest::recordsOf(0x800DB);
  ASSERT_EQ(checks.size(), 1u);
  auto check = metrictest::decode<WendmireBundleUpdateCheck>(checks[0]);
  EXPECT_EQ(check.trigger(), 6);
  ASSERT_EQ(check.info_size(), 1);
  EXPECT_EQ(check.info(0).bundle_type(), 2);
  EXPECT_EQ(check.info(0).bundle_name(), "Acme");
  EXPECT_TRUE(fLog.has("cb.update",
                       "Submitting metric on update check with BundleType::kOperator, Acme, BundleUpdateCheckTrigger::kUser"));

  const struct {
    BundleUpdateResult result;
    int failure;
  } failures[] = {
      {BundleUpdateResult::kFailedToReachServer, 2},
      {BundleUpdateResult::kMalformedXML, 3},
      {BundleUpdateResult::kDownloadFailed, 5},
      {BundleUpdateResult::kNewUpdateFailed, 4},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(bundleUpdateFailureToMetric(f.result), f.failure);
    submitUpdateResultMetric(logger, f.result, BundleType::kCarrier, "Acme", "a.ipcc", "b", true);
    auto m = metrictest::decode<WendmireBundleUpdateFailed>(metrictest::recordsOf(0x800DE).back());
    EXPECT_EQ(m.failure(), f.failure) << asString(f.result);
    EXPECT_TRUE(m.updated());
    ASSERT_EQ(m.info_size(), 1);
    EXPECT_EQ(m.info(0).a(), "a.ipcc");
    EXPECT_EQ(m.info(0).b(), "b");
  }
  EXPECT_EQ(metrictest::recordsOf(0x800DE).size(), 4u);

  const size_t before = metrictest::readRecords().size();
  submitUpdateResultMetric(logger, BundleUpdateResult::kNoUpdate, BundleType::kCarrier, "Acme", "", "", false);
  submitUpdateResultMetric(logger, BundleUpdateResult::kUnknown, BundleType::kCarrier, "Acme", "", "", false);
  EXPECT_EQ(metrictest::readRecords().size(), before);

  submitUpdateResultMetric(logger, BundleUpdateResult::kNewUpdateRefused, BundleType::kCarrier, "Acme", "x", "y", true);
  auto declined = metrictest::recordsOf(0x800DF);
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_EQ(metrictest::decode<WendmireBundleUpdateDeclined>(declined[0]).info(0).bundle_name(), "Acme");
  submitUpdateResultMetric(logger, BundleUpdateResult::kNewUpdate, BundleType::kCarrier, "Acme", "x", "y", false);
  auto installed = metrictest::recordsOf(0x800DD);
  ASSERT_EQ(installed.size(), 1u);
  auto inst = metrictest::decode<WendmireBundleUpdateInstalled>(installed[0]);
  EXPECT_TRUE(inst.has_updated());
  EXPECT_FALSE(inst.updated());
  EXPECT_TRUE(fLog.has("cb.update", "Filling metric details on bundle update info BundleType::kCarrier, Acme, x, y"));
  EXPECT_TRUE(fLog.has("cb.update", "Submitting metric on successful update installation"));
  EXPECT_TRUE(fLog.has("cb.update", "Submitting metric on successful update declined"));
  EXPECT_TRUE(fLog.has("cb.update",
                       "Submitting metric on update failure with failure reason: BundleUpdateResult::kNewUpdateFailed"));

  // Not wanted: the "Not submitting" lines.
  kmd::LocalService::shared()->setConfiguration({});
  kmd::LocalService::shared()->drain();
  submitUpdateCheckMetric(logger, BundleType::kOperator, "Acme", BundleUpdateCheckTrigger::kUser);
  submitUpdateResultMetric(logger, BundleUpdateResult::kMalformedXML, BundleType::kCarrier, "Acme", "", "", false);
  EXPECT_TRUE(fLog.has("cb.update", "Not submitting metric on update check"));
  EXPECT_TRUE(fLog.has("cb.update", "Not submitting metric on update failure"));
  submitUpdateResultMetric(logger, BundleUpdateResult::kNewUpdate, BundleType::kCarrier, "Acme", "", "", false);
  submitUpdateResultMetric(logger, BundleUpdateResult::kNewUpdateRefused, BundleType::kCarrier, "Acme", "", "", false);
  EXPECT_TRUE(fLog.has("cb.update", "Not submitting metric on successful update installation"));
  EXPECT_TRUE(fLog.has("cb.update", "Not submitting metric on successful update declined"));
}

TEST_F(BundleMetricsTest, MappingsOfTypesAndTriggers) {
  const std::pair<BundleType, int> types[] = {{BundleType::kUnknown, 1}, {BundleType::kCarrier, 1},
                                              {BundleType::kCarrier_2, 1}, {BundleType::kOperator, 2},
                                              {BundleType::kBootstrap, 4}, {BundleType::kDefault, 3},
                                              {static_cast<BundleType>(9), 1}};
  for (auto [t, v] : types) EXPECT_EQ(bundleTypeToMetric(t), v) << static_cast<int>(t);
  for (uint32_t t = 0; t <= 5; ++t)
    EXPECT_EQ(bundleUpdateTriggerToMetric(static_cast<BundleUpdateCheckTrigger>(t)), static_cast<int>(t) + 1);
  EXPECT_EQ(bundleUpdateTriggerToMetric(static_cast<BundleUpdateCheckTrigger>(6)), 1);
}

TEST_F(BundleMetricsTest, ACallbackAfterTheHandlerIsGoneDoesNothing) {
  std::weak_ptr<CarrierBundleHandler> weak = fHandler;
  fHandler.reset();
  for (int i = 0; i < 100 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(weak.expired());
  ASSERT_TRUE(kmd::LocalService::shared()->query(0x800D7));
  kmd::LocalService::shared()->drain();
  EXPECT_TRUE(metrictest::recordsOf(0x800D7).empty());
  EXPECT_FALSE(fLog.has("cb.client", "Received a call back for state of BundleType::kCarrier"));
}

}  // namespace
