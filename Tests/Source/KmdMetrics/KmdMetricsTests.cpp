// The metrics connection and its submitters, against the local service in this process.
// CTest runs every test in a process of its own, so "before the first change" holds in each.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace kmd::metrics;

// Calls the submit functions in this process and reads back the records the local service writes
// under a temporary root. The service is a shared singleton whose configuration decides which
// metrics get built and stored, so configure changes it and drains before a test relies on the new
// list. SetUp makes the connection first, and TearDown puts the full set back.
class KmdMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { initKmdMetrics(8); }
  void TearDown() override {
    // The next test of this process starts from the built-in set.
    kmd::LocalService::shared()->setConfiguration(allMetricIds());
    // Waits for the change to be handled, so that it cannot land in the middle of a following
    // test.
    kmd::LocalService::shared()->drain();
  }
  void configure(std::vector<uint32_t> ids) {
    kmd::LocalService::shared()->setConfiguration(std::move(ids));
    kmd::LocalService::shared()->drain();
  }
  // Constructed before SetUp runs, so the connection and its record file already find the
  // temporary root.
  wdtest::TempRoot fRoot;
};

TEST_F(KmdMetricsTest, ConfiguredListIsExactlyTheLastChangesFirstList) {
  // Configured and necessary are different questions. The first reads the list delivered by the
  // last change, empty until one arrives; the second is true from the beginning.
  for (const auto& m : metricNames()) EXPECT_FALSE(isMetricConfigured(m.id)) << m.name;
  // Before any change the service still wants every id of the table.
  EXPECT_TRUE(isMetricNecessary(0x8001F));

  // Atomic because the event handler may run on another thread than the test.
  std::atomic<int> fired{0};
  auto c = event::kmd_config_change.connect([&] { ++fired; });
  wdtest::ScopedLogCapture log;
  configure({0x8001F, 0x80027});
  EXPECT_TRUE(isMetricConfigured(0x8001F));
  EXPECT_TRUE(isMetricConfigured(0x80027));
  EXPECT_FALSE(isMetricConfigured(0x80020));
  EXPECT_FALSE(isMetricNecessary(0x80020));
  EXPECT_EQ(fired.load(), 1);

  // Clearing is itself a change: the event fires again, now with an empty list.
  EXPECT_EQ(clearConfiguration(), 0);
  kmd::LocalService::shared()->drain();
  EXPECT_FALSE(isMetricConfigured(0x8001F));
  EXPECT_EQ(fired.load(), 2);

  // Brings back the whole table, as the loop below checks id by id.
  EXPECT_EQ(loadHotship(), 0);
  kmd::LocalService::shared()->drain();
  for (const auto& m : metricNames()) EXPECT_TRUE(isMetricConfigured(m.id)) << m.name;
  EXPECT_EQ(fired.load(), 3);
  EXPECT_TRUE(log->waitFor("Firing event 'kmd_config_change'", 3));
  // The handler refers to the local counter, so it has to be disconnected before that goes out of
  // scope.
  c.disconnect();
}

TEST_F(KmdMetricsTest, SmsSendSequenceCountsStartsAndEndReadsTheLatest) {
  submitSmsSendStart(1, 2);
  submitSmsSendStart(3, 4);
  submitSmsSendEnd(5, 6);
  auto records = metrictest::readRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id(), 0x8000Bu);
  EXPECT_EQ(records[0].component(), 8u);
  // Exact values hold only because numbering starts at 1 in a fresh process. An earlier start in
  // the same process would shift them.
  EXPECT_EQ(metrictest::decode<MetricWdSMSSendStart>(records[0]).sequence(), 1);
  EXPECT_EQ(metrictest::decode<MetricWdSMSSendStart>(records[1]).sequence(), 2);
  auto end = metrictest::decode<MetricWdSMSSendEnd>(records[2]);
  EXPECT_EQ(records[2].id(), 0x8000Cu);
  // The end does not advance the sequence. It carries 2, the number of the second start, and the
  // first start gets no end of its own.
  EXPECT_EQ(end.sequence(), 2);
  EXPECT_EQ(end.a(), 5);
  EXPECT_EQ(end.b(), 6);
  // Stored with the service's time, in the message and the record alike.
  EXPECT_TRUE(end.has_timestamp());
  EXPECT_EQ(end.timestamp(), records[2].timestamp());
}

TEST_F(KmdMetricsTest, AddressesAreMaskedInTheMessageAndInTheCallersText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"fe80::1", ""},
      {"192.168.1.20", "192.168.0.0"},
      {"10.20.30.40", "10.20.0.0"},
      {"10.1", "10.1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string address = c.in;
    submitPdpContextActEnd(1, 2, 3, address, "t1", "t2", 4, 5, "o1", "o2", "o3", 6);
    EXPECT_EQ(address, c.out) << c.in;
  }
  auto records = metrictest::recordsOf(0x8000A);
  // An address that ends up empty still produces a record, so records and cases line up by index.
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(metrictest::decode<MetricWdPDPContextActEnd>(records[i]).address(), cases[i].out) << cases[i].in;
}

TEST_F(KmdMetricsTest, OptionalFieldsStayAbsent) {
  // A last argument of 0 counts as not given, while 7 in the next call is stored.
  submitMmsFinishRet(1, 2, "t", 0);
  submitMmsFinishRet(1, 2, "t", 7);
  std::string address = "1.2.3.4";
  submitPdpContextActEnd(1, 2, 3, address, "t1", "t2", 4, 5, "o1", "", "o3", 6);
  submitMobikeResult(1, "t", 2, 3, 4, "", 5, true, 6);

  auto finish = metrictest::recordsOf(0x80012);
  ASSERT_EQ(finish.size(), 2u);
  // Presence is checked rather than value, because an absent field reads as its default and would
  // look the same as a stored 0 or empty string.
  EXPECT_FALSE(metrictest::decode<MetricWdMMSFinishRet>(finish[0]).has_c());
  EXPECT_EQ(metrictest::decode<MetricWdMMSFinishRet>(finish[1]).c(), 7);

  auto act = metrictest::recordsOf(0x8000A);
  ASSERT_EQ(act.size(), 1u);
  auto m = metrictest::decode<MetricWdPDPContextActEnd>(act[0]);
  EXPECT_TRUE(m.has_o1());
  EXPECT_FALSE(m.has_o2());
  EXPECT_TRUE(m.has_o3());
  EXPECT_EQ(m.n(), 5);
  EXPECT_EQ(m.f(), 6);

  auto mobike = metrictest::recordsOf(0x80104);
  ASSERT_EQ(mobike.size(), 1u);
  auto mb = metrictest::decode<WendmireMobikeResult>(mobike[0]);
  EXPECT_FALSE(mb.has_o());
  EXPECT_TRUE(mb.g());
  EXPECT_EQ(mb.h(), 6);
}

TEST_F(KmdMetricsTest, WithoutAContainerNothingIsSubmittedAndNothingFails) {
  // Only the airplane mode metric stays wanted. Its record at the end shows that submission still
  // works and that the other calls were dropped for their ids.
  configure({0x80014});
  submitSmsSendStart(1, 2);
  submitRatSelectionChange(3);
  submitMetric(std::make_unique<WendmireStart>(), kWendmireStartMetricId);  // released unsent
  submitAirplaneMode(1);
  auto records = metrictest::readRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id(), 0x80014u);
}

TEST_F(KmdMetricsTest, SubmitMetricKeepsAGivenTimestampAndSetsAMissingOne) {
  auto given = std::make_unique<WendmireAPSleepState>();
  // The caller's 1234 must survive into the record. The second message has no time, so the
  // submission supplies one and writes it to both message and record.
  given->set_timestamp(1234);
  given->set_state(2);
  submitMetric(std::move(given), 0x80072);
  submitMetric(std::make_unique<WendmireAPSleepState>(), 0x80072);
  auto records = metrictest::recordsOf(0x80072);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].timestamp(), 1234u);
  EXPECT_EQ(metrictest::decode<WendmireAPSleepState>(records[0]).state(), 2);
  EXPECT_GT(records[1].timestamp(), 1234u);
  EXPECT_EQ(metrictest::decode<WendmireAPSleepState>(records[1]).timestamp(), records[1].timestamp());
}

TEST_F(KmdMetricsTest, AScopedMetricIsBuiltOnlyWhenWantedAndSubmittedWhenItEnds) {
  configure({0x80095});
  {
    // The holder tests true only if its id is configured, and it submits from its destructor,
    // hence the inner block.
    ScopedMetric<WendmirePDPContextPreActivateState> wanted(0x80095);
    ASSERT_TRUE(wanted);
    wanted->set_pdp_id(1);
    wanted->set_throttled(1);
    EXPECT_TRUE(metrictest::readRecords().empty());  // not before the holder ends
    // Its id is not in the list, so it holds no message and must not be dereferenced. Its end adds
    // no record, as the count of one after the block shows.
    ScopedMetric<WendmirePDPContextHandover> unwanted(0x80099);
    EXPECT_FALSE(unwanted);
  }
  auto records = metrictest::readRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id(), 0x80095u);
  auto m = metrictest::decode<WendmirePDPContextPreActivateState>(records[0]);
  EXPECT_EQ(m.pdp_id(), 1);
  EXPECT_EQ(m.throttled(), 1);
  // The test set no time; it was filled in on submission.
  EXPECT_TRUE(m.has_timestamp());
}

TEST_F(KmdMetricsTest, SimpleIntegerMetricCarriesItsValue) {
  KmdPostSimpleMetricWithInteger(0x800CF, 3);
  // -2^40 does not fit in 32 bits and its low 32 bits are all 0, so a narrowed value would read
  // back as 0.
  KmdPostSimpleMetricWithInteger(0x800D0, -1ll << 40);
  auto records = metrictest::readRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id(), 0x800CFu);
  EXPECT_EQ(metrictest::decode<SimpleIntegerMetric>(records[0]).value(), 3);
  EXPECT_EQ(metrictest::decode<SimpleIntegerMetric>(records[1]).value(), -1ll << 40);
  EXPECT_TRUE(metrictest::decode<SimpleIntegerMetric>(records[1]).has_timestamp());
}

// A plain TEST without the fixture, since the names need no connection.
TEST(KmdMetricsNames, SwitchStateNames) {
  const struct {
    int state;
    const char* name;
  } cases[] = {
      {0, "kmd::metrics::kSwitchDisabled"},
      {1, "kmd::metrics::kSwitchEnabled"},
      {2, "kmd::metrics::kSwitchInvalid"},
      {3, "switch state unknown?"},
      {-1, "switch state unknown?"},
  };
  // Values on either side of 0 to 2 fall back to the same text. The comparison is of characters,
  // not pointers.
  for (const auto& c : cases) EXPECT_STREQ(switchStateName(c.state), c.name) << c.state;
}

}  // namespace
