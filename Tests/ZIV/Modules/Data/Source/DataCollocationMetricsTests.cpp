// The collocation's PDP-context metrics, read back from the local metrics service's record file
// under a temporary root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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

using wdtest::data::RecordingObserver;
namespace km = kmd::metrics;

// Exercises the metric functions of a collocation, directly or through bring-up, loss and failure,
// and compares the fields of the records that arrive. Recording observers supply the states,
// addresses and metric info; the collocation turns them into messages, which are posted to the
// metrics submitter's queue and end up in the record file. read() waits for that queue before it
// decodes the records of one id. Records add up within a test, so many checks compare counts
// before and after a step. The submitter, the configuration and the radio double are shared state,
// which the fixtures set up and put back.
constexpr uint32_t kActEnd = 0x8000A;
constexpr uint32_t kDeactivate = 0x80013;
constexpr uint32_t kStateV4 = 0x80093;
constexpr uint32_t kStateV6 = 0x80094;
constexpr uint32_t kPreActivate = 0x80095;
constexpr uint32_t kHandover = 0x80099;

// A real no-baseband collocation whose metric functions the test calls directly.
class MetricsCollocation : public NoBBDataCollocation {
 public:
  using NoBBDataCollocation::NoBBDataCollocation;
  using DataCollocationCommon::submitPDPContextActEndMetric;
  using DataCollocationCommon::submitPDPContextDeactivateMetric;
  using DataCollocationCommon::submitPDPContextPreActivateStateMetric;
  using DataCollocationCommon::submitPDPContextStateChangeMetrics;
};

class CollocationMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    wdtest::data::collocationRadio().fWithService = true;
    km::initKmdMetrics(8);
    configure(km::allMetricIds());
    // The start time lies 5 seconds back, so a duration derived from it is at least 5000 ms. The 7
    // is the number that comes back as the deactivation's status and as the error of a failed
    // handover.
    fInfo = {"reason", "t2", "t3", "192.168.4.5", "t5", "t6", 7, 8, km::getTimeOfDayMs() - 5000};
  }
  void TearDown() override {
    // The submitter and the configured ids live outside the fixture, and tests replace both, so
    // they are put back here for whichever test runs next.
    km::testing::setMetricsSubmitter(fSubmitter);
    configure(km::allMetricIds());
  }
  void configure(std::vector<uint32_t> ids) {
    kmd::LocalService::shared()->setConfiguration(std::move(ids));
    // Draining lets the new id list take effect before the test submits anything.
    kmd::LocalService::shared()->drain();
  }
  // What was posted to the metrics submitter has run.
  void drainSubmitter() {
    // The empty block returns only after the blocks queued before it. With no submitter installed
    // there is nothing to wait for.
    if (auto submitter = km::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
  }
  template <typename Message>
  std::vector<Message> read(uint32_t id) {
    drainSubmitter();
    std::vector<Message> out;
    // Reading does not consume: each call returns all records of the id so far, so a test that
    // reads twice has to allow for the earlier ones.
    for (const auto& r : metrictest::recordsOf(id)) out.push_back(metrictest::decode<Message>(r));
    return out;
  }

  // Public: table rows act on the fixture.
 public:
  // Runs `work` on the collocation's queue, where the data service controller runs it.
  template <typename Work>
  auto onQueue(Work work) -> decltype(work()) {
    // The result is default-constructed and then assigned, so the work must return a value. Work
    // returning void does not compile here and has to be synced on the queue directly.
    decltype(work()) result{};
    fCollocation.getQueue()->sync([&] { result = work(); });
    return result;
  }
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<km::KmdSubmitMetrics> fSubmitter = km::getMetricsSubmitter();
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
  // The 1 is the PDP id that the records are expected to carry. The collocation is given the
  // parent monitor, so it is declared after it and destroyed before it.
  MetricsCollocation fCollocation{1, fParent};
  DataContextMetricInfo fInfo;
};

TEST_F(CollocationMetrics, ActivationEndCarriesTheSubmittersFieldsInOrder) {
  RecordingObserver tech("Tech");
  tech.fMetricInfo = fInfo;
  // The failure cause, 33, comes from the observer, while the error, 12, is an argument of the
  // call; different values show that the two fields are not mixed up.
  tech.fFailureCause = 33;
  tech.fAddress4 = IPAddress("10.1.2.3");
  fCollocation.submitPDPContextActEndMetric(tech, kDataProtocolFamilyIPv4, false, 12);
  auto ends = read<km::MetricWdPDPContextActEnd>(kActEnd);
  ASSERT_EQ(ends.size(), 1u);
  const auto& m = ends[0];
  EXPECT_EQ(m.a(), 1);                   // PDP id
  EXPECT_EQ(m.b(), 0);                   // success
  EXPECT_EQ(m.c(), 12);                  // error
  EXPECT_EQ(m.address(), "192.168.0.0");  // the fourth text, masked by the submitter
  EXPECT_EQ(m.t1(), "t5");
  EXPECT_EQ(m.t2(), "t6");
  EXPECT_EQ(m.d(), 33);  // failure cause
  EXPECT_GE(m.n(), 5000);
  // The upper bound catches a record that holds the time of day in milliseconds instead of the
  // time elapsed since the start.
  EXPECT_LT(m.n(), 5000 + 600000);
  EXPECT_EQ(m.o1(), "10.1.2.3");
  EXPECT_EQ(m.o2(), "9.9.9.9");
  EXPECT_EQ(m.o3(), "8.8.8.8");
  EXPECT_EQ(m.f(), static_cast<int>(kDataContextTech));
}

TEST_F(CollocationMetrics, DeactivationCarriesTextsOneAndThreeToSixTypeAndStatus) {
  RecordingObserver bb("BB", kDataContextBB);
  // The info is passed as an argument here, so the observer's own is left unset and supplies only
  // the context type.
  fCollocation.submitPDPContextDeactivateMetric(bb, fInfo);
  auto downs = read<km::MetricWdPDPContextDeactivate>(kDeactivate);
  ASSERT_EQ(downs.size(), 1u);
  const auto& m = downs[0];
  EXPECT_EQ(m.a(), 1);
  EXPECT_EQ(m.t1(), "reason");
  // The second text, "t2", does not go into this record, so from here on the field numbers run one
  // behind the numbers of the texts.
  EXPECT_EQ(m.t2(), "t3");
  EXPECT_EQ(m.t3(), "192.168.4.5");
  EXPECT_EQ(m.t4(), "t5");
  EXPECT_EQ(m.t5(), "t6");
  EXPECT_EQ(m.b(), static_cast<int>(kDataContextBB));
  EXPECT_EQ(m.c(), 7);
}

TEST_F(CollocationMetrics, WithoutAMetricsSubmitterNeitherIsPosted) {
  km::testing::setMetricsSubmitter(nullptr);
  RecordingObserver tech("Tech");
  fCollocation.submitPDPContextActEndMetric(tech, kDataProtocolFamilyIPv4, true, 0);
  fCollocation.submitPDPContextDeactivateMetric(tech, fInfo);
  // The submitter is needed only by the reads, so it returns after both calls are done; read()
  // then waits on its queue as usual.
  km::testing::setMetricsSubmitter(fSubmitter);
  EXPECT_TRUE(read<km::MetricWdPDPContextActEnd>(kActEnd).empty());
  EXPECT_TRUE(read<km::MetricWdPDPContextDeactivate>(kDeactivate).empty());
}

TEST_F(CollocationMetrics, StateChangesGoOnlyForAFamilyWhoseHighestStateChanged) {
  fCollocation.submitPDPContextStateChangeMetrics();  // no observer: nothing
  RecordingObserver tech("Tech");
  RecordingObserver bb("BB", kDataContextBB);
  tech.fApn = "first";
  bb.fApn = "second";
  // The record carries the masks of all observers combined: 1 | 4 = 5.
  tech.fMask = 1;
  bb.fMask = 4;
  // The highest state counts for each family. Active beats Activating for IPv4, so one change is
  // reported; for IPv6 both observers are Idle, which is no change from the start.
  tech.fState4 = kDataContextStateActive;
  tech.fState6 = kDataContextStateIdle;
  bb.fState4 = kDataContextStateActivating;
  bb.fState6 = kDataContextStateIdle;
  fCollocation.registerObserver(tech);
  fCollocation.registerObserver(bb);
  fCollocation.submitPDPContextStateChangeMetrics();  // the first: IPv4 Active, IPv6 still Idle
  fCollocation.submitPDPContextStateChangeMetrics();  // nothing changed
  auto v4 = read<km::WendmirePDPContextStateChangeV4>(kStateV4);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].pdp_id(), 1);
  EXPECT_EQ(v4[0].state(), static_cast<int>(kDataContextStateActive));
  EXPECT_EQ(v4[0].apn(), "first");  // the first observer's
  EXPECT_EQ(v4[0].connection_mask(), 5u);
  EXPECT_TRUE(read<km::WendmirePDPContextStateChangeV6>(kStateV6).empty());

  // One observer is enough to raise the IPv6 maximum from Idle to Activating. The IPv4 maximum
  // stays Active, so its record count must remain at 1.
  bb.fState6 = kDataContextStateActivating;
  fCollocation.submitPDPContextStateChangeMetrics();
  auto v6 = read<km::WendmirePDPContextStateChangeV6>(kStateV6);
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].state(), static_cast<int>(kDataContextStateActivating));
  EXPECT_EQ(read<km::WendmirePDPContextStateChangeV4>(kStateV4).size(), 1u);
  // The observers are locals and the collocation belongs to the fixture, so they have to be
  // unregistered before they go out of scope.
  fCollocation.unregisterObserver(tech);
  fCollocation.unregisterObserver(bb);
}

TEST_F(CollocationMetrics, PreActivateStateIsOneWhenThrottledAndZeroWhenReleased) {
  // Called without an object, so the id in the record is the argument 0 and not the fixture's 1.
  MetricsCollocation::submitPDPContextPreActivateStateMetric(0, true);
  MetricsCollocation::submitPDPContextPreActivateStateMetric(0, false);
  auto states = read<km::WendmirePDPContextPreActivateState>(kPreActivate);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].pdp_id(), 0);
  EXPECT_EQ(states[0].throttled(), 1);
  EXPECT_EQ(states[1].throttled(), 0);
}

TEST_F(CollocationMetrics, APlainBringUpEndsTheActivationAsASuccess) {
  RecordingObserver tech("Tech");
  tech.fMetricInfo = fInfo;
  fCollocation.registerObserver(tech);
  // The test submits nothing itself: bringOnline() has to end the activation on its own, with 1
  // for success and error 0.
  ASSERT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, tech); }), kNoError);
  auto ends = read<km::MetricWdPDPContextActEnd>(kActEnd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].b(), 1);
  EXPECT_EQ(ends[0].c(), 0);
  EXPECT_EQ(ends[0].o1(), "10.0.0.1");
  fCollocation.unregisterObserver(tech);
}

TEST_F(CollocationMetrics, TheLastLossReportsTheDeactivationUnlessItsInfoIsEmpty) {
  const struct {
    const char* name;
    std::string text2, text6;
    int32_t status;
    bool reported;
  } cases[] = {
      {"all empty", "", "", 0, false},
      {"second text", "why", "", 0, true},
      {"sixth text", "", "six", 0, true},
      {"status", "", "", 503, true},
  };
  RecordingObserver tech("Tech");
  fCollocation.registerObserver(tech);
  // A running total, since read() also returns the records of earlier rows: it goes 0, 1, 2, 3
  // over the table.
  size_t reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first text is filled in every row, including the one that expects no report, so that
    // text alone does not make the info count as filled.
    tech.fMetricInfo = {"first", c.text2, "", "", "", c.text6, c.status, 0, 0};
    // Each row starts with IPv4 up again, so that the offline call has a last family to lose.
    tech.fIsActivatedV4 = true;
    ASSERT_TRUE(onQueue([&] { return fCollocation.handleDataContextIPOffline(kDataProtocolFamilyIPv4, tech); }));
    if (c.reported) ++reported;
    auto downs = read<km::MetricWdPDPContextDeactivate>(kDeactivate);
    ASSERT_EQ(downs.size(), reported);
    // In the first row the vector is empty, and back() on it would be undefined.
    if (c.reported) {
      EXPECT_EQ(downs.back().c(), c.status);
    }
  }
  fCollocation.unregisterObserver(tech);
}

TEST_F(CollocationMetrics, AHeldBackStatusStillSubmitsTheStateChange) {
  RecordingObserver tech("Tech");
  tech.fState = kDataContextStateActivating;
  tech.fState4 = kDataContextStateActivating;
  tech.fState6 = kDataContextStateIdle;
  // The transitional state holds back the event, as the log line says. The metric must go out all
  // the same, with the Activating state that was never announced.
  tech.fTransitional = true;
  fCollocation.registerObserver(tech);
  fCollocation.getQueue()->sync([&] { fCollocation.postPdpContextStateChangeNotification("why", false, false); });
  EXPECT_THAT(fLogs.texts("DATA:Collocation_NoBB:1:postPdpContextStateChangeNotification"),
              ::testing::ElementsAre("Not posting pdpDataContextState event since we are in transitional state"));
  auto v4 = read<km::WendmirePDPContextStateChangeV4>(kStateV4);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].state(), static_cast<int>(kDataContextStateActivating));
  EXPECT_TRUE(read<km::WendmirePDPContextStateChangeV6>(kStateV6).empty());
  fCollocation.unregisterObserver(tech);
}

TEST_F(CollocationMetrics, AnActivationErrorEndsTheActivationWithTheTechnologyErrorOfAWiFiContext) {
  RecordingObserver tech("Tech");
  RecordingObserver bb("BB", kDataContextBB);
  // Both calls pass the same two errors, so only the context type can explain the difference: the
  // Wi-Fi record takes 1234, the baseband one the protocol error.
  fCollocation.postPdpContextActivateError(kDataProtocolFamilyIPv4, kProtocolErrorUnspecified, tech, 1234);
  fCollocation.postPdpContextActivateError(kDataProtocolFamilyIPv4, kProtocolErrorUnspecified, bb, 1234);
  auto ends = read<km::MetricWdPDPContextActEnd>(kActEnd);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].b(), 0);
  EXPECT_EQ(ends[0].c(), 1234);
  EXPECT_EQ(ends[1].c(), static_cast<int>(kProtocolErrorUnspecified));
}

// --- the handover metric at its three call sites ------------------------------------------------

class HandoverMetrics : public CollocationMetrics {
 protected:
  void SetUp() override {
    // The base set-up comes first because it fills fInfo, which the second observer copies below.
    CollocationMetrics::SetUp();
    wdtest::data::collocationRadio().fService.fCallActive = true;
    wdtest::data::collocationRadio().fService.fPreferredMode = 2;
    fFirst.fMask = 1;
    // The handover record is expected to show both contexts in its mask: 1 | 8 = 9.
    fSecond.fMask = 8;
    fSecond.fMetricInfo = fInfo;
    fCollocation.registerObserver(fFirst);
    fCollocation.registerObserver(fSecond);
    // The first context must already be online, so that bringing up the second counts as a
    // handover and not as a first activation.
    ASSERT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fFirst); }), kNoError);
  }
  void TearDown() override {
    // Both observers are members of the derived fixture and are destroyed before the collocation
    // in the base, so they must be unregistered here.
    fCollocation.unregisterObserver(fFirst);
    fCollocation.unregisterObserver(fSecond);
    wdtest::data::collocationRadio().fService.fCallActive = false;
    wdtest::data::collocationRadio().fService.fPreferredMode = 0;
    CollocationMetrics::TearDown();
  }

 public:
  RecordingObserver fFirst{"First"};
  RecordingObserver fSecond{"Second", kDataContextBB};
};

TEST_F(HandoverMetrics, EachCallSiteFillsItsRow) {
  struct Row {
    const char* situation;
    std::function<void(HandoverMetrics&)> act;
    bool success;
    std::string textX, textY;
    int32_t error;
  };
  const std::vector<Row> rows = {
      {"joined with the same address",
       [](HandoverMetrics& t) { t.onQueue([&] { return t.fCollocation.bringOnline(kDataProtocolFamilyIPv4, t.fSecond); }); }, true, "", "", 0},
      {"came up after a conflict",
       [](HandoverMetrics& t) {
         // This differs from the first context's address and so causes the conflict. The row then
         // expects no success and error 506, although the second context comes up.
         t.fSecond.fAddress4 = IPAddress("10.0.0.2");
         t.onQueue([&] { return t.fCollocation.bringOnline(kDataProtocolFamilyIPv4, t.fSecond); });
       },
       false, "", "", 506},
      {"failed to activate",
       [](HandoverMetrics& t) { t.onQueue([&] { return t.fCollocation.handleDataContextActivateFailed(kDataProtocolFamilyIPv4, t.fSecond); }); },
       false, "192.168.4.5", "t5", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    // Earlier rows have left their records behind, so each row checks for exactly one more and
    // looks at the last.
    const size_t before = read<km::WendmirePDPContextHandover>(kHandover).size();
    row.act(*this);
    auto all = read<km::WendmirePDPContextHandover>(kHandover);
    ASSERT_EQ(all.size(), before + 1);
    const auto& m = all.back();
    EXPECT_EQ(m.pdp_id(), 1);
    EXPECT_EQ(m.reason(), "reason");  // the second context's first text
    EXPECT_EQ(m.context_type(), static_cast<int>(kDataContextBB));
    EXPECT_EQ(m.data_driver_value(), -1);
    EXPECT_EQ(m.success(), row.success);
    EXPECT_TRUE(m.call_active());
    // Only the failed activation fills these: the two texts are the fourth and fifth of the info,
    // and the error is its 7.
    EXPECT_EQ(m.text_x(), row.textX);
    EXPECT_EQ(m.text_y(), row.textY);
    EXPECT_EQ(m.error_number(), row.error);
    EXPECT_EQ(m.connection_mask(), 9u);
    EXPECT_GE(m.duration_ms(), 5000);
    EXPECT_EQ(m.handover_preferred_mode(), 2);
    // Back to the first context alone on the interface, for the next row.
    onQueue([&] { return fCollocation.handleDataContextIPOffline(kDataProtocolFamilyIPv4v6, fSecond); });
    // The conflict row changed this address; without the reset, later rows would run into the
    // conflict as well.
    fSecond.fAddress4 = fFirst.fAddress4;
    // A row may have taken the first context down. Bringing it online twice is avoided by looking
    // at its IPv4 flag first.
    if (!fFirst.fIsActivatedV4) onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fFirst); });
  }
}

TEST_F(HandoverMetrics, AnUnwantedHandoverIsNotBuiltButItsReasonIsLogged) {
  std::vector<uint32_t> ids;
  for (uint32_t id : km::allMetricIds())
    if (id != kHandover) ids.push_back(id);
  // Every id but the handover's stays configured, so the missing record is due to that one id and
  // not to metrics being off altogether.
  configure(ids);
  onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fSecond); });
  EXPECT_TRUE(read<km::WendmirePDPContextHandover>(kHandover).empty());
  // The reason is the first text of the second context's info, and it is logged even though no
  // record follows.
  EXPECT_THAT(fLogs.texts("DATA:"), ::testing::Contains("submitPDPContextHandoverMetric_sync(): Reason: reason"));
}

}  // namespace
