// The metric counters: persistence in "com.vorlane.Wendmire.counts", reports through the local
// service, byte counters over a scripted interface list, registration-duration buckets.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace kmd::metrics;
using numbrel::InterfaceStats;

constexpr uint64_t k4G = 1ull << 32;

struct Stored {
  bool present = false;
  int64_t value = 0;
  int64_t start = 0;
};

Stored stored(const std::string& key) {
  auto domain = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(kCountsDomain));
  auto k = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  auto d = hvu::ts::adoptCast<TsDictionaryRef>(TsPreferencesCopyAppValue(k.get(), domain.get()));
  Stored s;
  if (!d) return s;
  auto v = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(d.get(), "value"));
  auto t = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(d.get(), "starttimestamp"));
  s.present = v && t && TsNumberGetInt64(v, &s.value) && TsNumberGetInt64(t, &s.start);
  return s;
}

class MetricCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    fClock = dispatch::TestClock::install();
    fClock->advance(std::chrono::hours(24 * 365 * 50));  // a wall clock far from 0
    initKmdMetrics(8);
    setInterfaces({});
    MetricCounters::setInterfaceReaderForTesting([this] {
      std::lock_guard<std::mutex> held(fLock);
      return fInterfaces;
    });
  }
  void TearDown() override {
    MetricCounters::setInterfaceReaderForTesting(nullptr);
    kmd::LocalService::shared()->setConfiguration(allMetricIds());
    kmd::LocalService::shared()->drain();
    ts::testing::resetPreferencesCache();
  }
  void setInterfaces(std::vector<InterfaceStats> list) {
    std::lock_guard<std::mutex> held(fLock);
    fInterfaces = std::move(list);
  }
  // As the service asks for the metric: the registered callback, on the service's queue.
  void query(uint32_t id) {
    ASSERT_TRUE(kmd::LocalService::shared()->query(id)) << std::hex << id;
    kmd::LocalService::shared()->drain();
  }
  int64_t now() const { return getTimeOfDayMs(); }
  void later() { fClock->advance(std::chrono::seconds(90)); }

  wdtest::TempRoot fRoot;
  std::shared_ptr<dispatch::TestClock> fClock;
  std::mutex fLock;
  std::vector<InterfaceStats> fInterfaces;
};

InterfaceStats pdp(const char* name, int ifindex, uint64_t tx, uint64_t rx) {
  InterfaceStats s;
  s.name = name;
  s.ifindex = ifindex;
  s.txBytes = tx;
  s.rxBytes = rx;
  return s;
}

TEST_F(MetricCountersTest, FirstStartStoresEveryKeyWithItsDefault) {
  setInterfaces({pdp("pdp_ip0", 5, 1000, 2000), pdp("pdp_ip1", 6, 10, 20), pdp("en0", 7, 5000, 5000)});
  const int64_t t = now();
  auto counters = MetricCounters::createForTesting();
  for (const char* key : {"MOSMSSendSuccessfulCount", "MOSMSSendFailedCount", "MTSMSRecvSuccessfulCount",
                          "MTSMSRecvFailedCount", "MOMMSSendSuccessfulCount", "MOMMSSendFailedCount",
                          "MTMMSRecvSuccessfulCount", "MTMMSRecvFailedCount", "VVMNotificationsRecvedCount",
                          "SRUMB_Attempt_Count"}) {
    Stored s = stored(key);
    EXPECT_TRUE(s.present) << key;
    EXPECT_EQ(s.value, 0) << key;
    EXPECT_EQ(s.start, t) << key;
  }
  EXPECT_EQ(stored("CellularBytesSent").value, 1010);
  EXPECT_EQ(stored("CellularBytesRecved").value, 2020);
  EXPECT_EQ(stored("CellularBytesSent").start, t);
}

TEST_F(MetricCountersTest, ReportGivesThePeriodAndARestartDoesNotReportItAgain) {
  const int64_t created = now();
  auto counters = MetricCounters::createForTesting();
  for (int i = 0; i < 3; ++i) counters->getMOSMSSendSuccessfulCounter().increment();
  later();
  const int64_t firstQuery = now();
  query(0x8001F);
  later();
  query(0x8001F);
  auto records = metrictest::recordsOf(0x8001F);
  ASSERT_EQ(records.size(), 2u);
  auto first = metrictest::decode<MOSMSSendSuccessfulCount>(records[0]);
  EXPECT_EQ(first.count(), 3u);
  EXPECT_EQ(first.period_start(), created);
  auto second = metrictest::decode<MOSMSSendSuccessfulCount>(records[1]);
  EXPECT_EQ(second.count(), 0u);
  EXPECT_EQ(second.period_start(), firstQuery);

  // Three more, a report, then a restart: the new object reports nothing again.
  for (int i = 0; i < 3; ++i) counters->getMOSMSSendSuccessfulCounter().increment();
  later();
  const int64_t reported = now();
  query(0x8001F);
  EXPECT_EQ(stored("MOSMSSendSuccessfulCount").value, 0);
  EXPECT_EQ(stored("MOSMSSendSuccessfulCount").start, reported);
  counters.reset();
  auto restarted = MetricCounters::createForTesting();
  later();
  query(0x8001F);
  records = metrictest::recordsOf(0x8001F);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(metrictest::decode<MOSMSSendSuccessfulCount>(records[2]).count(), 3u);
  auto after = metrictest::decode<MOSMSSendSuccessfulCount>(records[3]);
  EXPECT_EQ(after.count(), 0u);
  EXPECT_EQ(after.period_start(), reported);
}

TEST_F(MetricCountersTest, WithoutPdpInterfacesTheFirstByteQueryReportsTheStoredValue) {
  storeCounterValue("CellularBytesSent", 777, 1000);
  setInterfaces({pdp("en0", 2, 123456, 654321)});
  auto counters = MetricCounters::createForTesting();
  later();
  const int64_t t = now();
  query(0x80027);
  auto records = metrictest::recordsOf(0x80027);
  ASSERT_EQ(records.size(), 1u);
  auto m = metrictest::decode<DataSentOnInternetCtxCount>(records[0]);
  EXPECT_EQ(m.count(), 777u);
  EXPECT_EQ(m.period_start(), 1000);
  EXPECT_EQ(stored("CellularBytesSent").value, 0);
  EXPECT_EQ(stored("CellularBytesSent").start, t);
}

TEST_F(MetricCountersTest, ByteCountsAddEachInterfacesGrowthIn64Bits) {
  storeCounterValue("CellularBytesRecved", 0, 1000);
  setInterfaces({pdp("pdp_ip0", 10, 0, k4G - 100), pdp("pdp_ip1", 11, 0, 5000), pdp("pdp_ip2", 12, 0, 9000)});
  auto counters = MetricCounters::createForTesting();
  // pdp_ip0 passes 2^32 (+300); pdp_ip1 is recreated with a smaller count (its whole 40 counts);
  // pdp_ip2 goes away (adds nothing); pdp_ip3 is new (its whole 7 counts).
  setInterfaces({pdp("pdp_ip0", 10, 0, k4G + 200), pdp("pdp_ip1", 21, 0, 40), pdp("pdp_ip3", 13, 0, 7)});
  query(0x80028);
  // A count that falls on the same interface is a reset: its whole count.
  setInterfaces({pdp("pdp_ip0", 10, 0, 50), pdp("pdp_ip1", 21, 0, 45), pdp("pdp_ip3", 13, 0, 7)});
  query(0x80028);
  auto records = metrictest::recordsOf(0x80028);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(metrictest::decode<DataRecvedOnInternetCtxCount>(records[0]).count(), 300u + 40u + 7u);
  EXPECT_EQ(metrictest::decode<DataRecvedOnInternetCtxCount>(records[1]).count(), 50u + 5u);
}

TEST_F(MetricCountersTest, ByteLinesOnlyForPdpInterfaces) {
  wdtest::ScopedDefaultLogServer log;
  setInterfaces({pdp("pdp_ip0", 10, 4242, 1), pdp("en0", 2, 99, 99), pdp("lo", 1, 5, 5)});
  auto counters = MetricCounters::createForTesting();
  counters->setInheritedLogLevel(hvu::LogLevel(20));
  log.capture().clear();
  query(0x80027);
  auto lines = log.texts("kmd");
  std::vector<std::string> bytes;
  for (const auto& l : lines)
    if (l.rfind("Bytes ", 0) == 0) bytes.push_back(l);
  EXPECT_EQ(bytes, std::vector<std::string>{"Bytes sent on pdp_ip0: 4242"});
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("getRawBytesForAllPDPs, there are") != std::string::npos; }),
            lines.end());
}

TEST_F(MetricCountersTest, DurationSamplesGoToTheirBucketsAndAreClearedAfterAReport) {
  auto counters = MetricCounters::createForTesting();
  const struct {
    uint64_t seconds;
    int cause;
    uint32_t flags;
    int state;
    int category;
    bool alternate;
    int position;  // -1: dropped
  } cases[] = {
      {1, 13, 0, 1, 3, false, 5},    // registered, cause 13
      {2, 13, 0, 0, 3, true, 15},    // not registered, alternate
      {4, 0, 0, 1, 3, false, 2},
      {8, 0, 0, 0, 9, false, 24},    // not registered, no alternate: the total
      {16, 0, 0, 0, 6, false, -1},   // dropped
      {32, 0, 1, 1, 7, false, 23},   // flag bit 0
      {64, 0, 2, 1, 8, false, 6},    // flag bit 1
      {128, 0, 0, 1, 8, true, 16},   // registered without a flag bit counts as not registered
      {256, 0, 0, 1, 0, false, 7},
      {512, 0, 0, 0, 2, true, 19},
      {1024, 0, 0, 1, 6, true, 24},  // another category, alternate: the total
  };
  uint32_t expected[25] = {};
  for (const auto& c : cases) {
    counters->addDurationSample(c.seconds, c.cause, c.flags, c.state, c.category, c.alternate);
    if (c.position >= 0) expected[c.position] += static_cast<uint32_t>(c.seconds);
  }
  counters->submitRegistrationDurations();
  counters->submitRegistrationDurations();
  auto records = metrictest::recordsOf(0x800C2);
  ASSERT_EQ(records.size(), 2u);
  auto m = metrictest::decode<SoundUMB_ATM_REG_Duration>(records[0]);
  // Position p is field p + 1.
  const uint32_t got[25] = {0, m.p1(), m.p2(), m.p3(), m.p4(), m.p5(), m.p6(), m.p7(), m.p8(),
                            m.p9(), m.p10(), m.p11(), m.p12(), m.p13(), m.p14(), m.p15(), m.p16(),
                            m.p17(), m.p18(), m.p19(), m.p20(), m.p21(), m.p22(), m.p23(), m.total()};
  for (int p = 1; p < 25; ++p) EXPECT_EQ(got[p], expected[p]) << "position " << p;
  EXPECT_FALSE(m.has_p1());
  EXPECT_FALSE(m.has_p10());
  EXPECT_FALSE(m.has_p21());
  auto cleared = metrictest::decode<SoundUMB_ATM_REG_Duration>(records[1]);
  EXPECT_EQ(cleared.p5(), 0u);
  EXPECT_EQ(cleared.total(), 0u);

  // Without a container the buckets are cleared all the same.
  counters->addDurationSample(5, 13, 0, 1, 3, false);
  kmd::LocalService::shared()->setConfiguration({});
  kmd::LocalService::shared()->drain();
  counters->submitRegistrationDurations();
  kmd::LocalService::shared()->setConfiguration(allMetricIds());
  kmd::LocalService::shared()->drain();
  counters->submitRegistrationDurations();
  records = metrictest::recordsOf(0x800C2);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(metrictest::decode<SoundUMB_ATM_REG_Duration>(records[2]).p5(), 0u);
}

TEST_F(MetricCountersTest, RegistrationDurationQueryOnlyFiresTheCollectionEvent) {
  auto counters = MetricCounters::createForTesting();
  counters->addDurationSample(5, 13, 0, 1, 3, false);
  std::atomic<int> fired{0};
  auto c = event::KmdRegCollection.connect([&] { ++fired; });
  query(0x800C2);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(metrictest::recordsOf(0x800C2).empty());
  c.disconnect();
}

TEST_F(MetricCountersTest, SignalBarReportsSendTheClearedRecord) {
  auto counters = MetricCounters::createForTesting();
  query(0x8002B);
  query(0x80032);
  later();
  query(0x80032);
  auto bars = metrictest::recordsOf(0x8002B);
  ASSERT_EQ(bars.size(), 1u);
  auto b = metrictest::decode<SignalBarHistogram>(bars[0]);
  EXPECT_TRUE(b.has_level5());
  EXPECT_EQ(b.value2(), 0u);
  auto fl = metrictest::recordsOf(0x80032);
  ASSERT_EQ(fl.size(), 2u);
  EXPECT_FALSE(metrictest::decode<SignalBarFluctuationHistogram>(fl[0]).has_last_report());
  EXPECT_TRUE(metrictest::decode<SignalBarFluctuationHistogram>(fl[1]).has_last_report());
}

}  // namespace

namespace {

TEST_F(MetricCountersTest, TheInterfaceHistogramStartsOnce) {
  auto counters = kmd::metrics::MetricCounters::createForTesting();
  EXPECT_EQ(counters->getInterfaceHistogram(), nullptr);
  counters->startInterfaceHistogram();
  auto first = counters->getInterfaceHistogram();
  ASSERT_NE(first, nullptr);
  counters->startInterfaceHistogram();
  EXPECT_EQ(counters->getInterfaceHistogram(), first);
}

}  // namespace
