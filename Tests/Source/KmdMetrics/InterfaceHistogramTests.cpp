// The interface histogram counter over a scripted route-statistics manager, on a test clock.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Helvar/ScheduledWake.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Numbrel/NumbrelRoutes.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/InterfaceHistogramCounter.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace kmd::metrics;
using namespace std::chrono_literals;
using Counter = InterfaceHistogramCounter;

// Drives the hourly interface byte counter with a scripted route manager and a test clock, then
// checks the buckets it keeps and reports. The manager factory installed in SetUp stores the
// counter's queue and new-source callback in Script, which the manager, its sources and the tests
// share. Sources answer by posting to that queue, so a test must let posted work run before it
// looks at results. The usual order is to fill the script, call startCounter, set counts, call
// hour for each period and then read the buckets directly or through report.
constexpr uint64_t k4G = 1ull << 32;

// A route whose description and counts the test sets; answers on the manager's queue.
class ScriptedSource : public numbrel::Source {
 public:
  ScriptedSource(dispatch::QueueRef queue, numbrel::RouteDescription d) : fQueue(std::move(queue)), fDescription(std::move(d)) {}
  void setRemovalCallback(std::function<void()> c) override { fRemoval = std::move(c); }
  void setDescriptionCallback(std::function<void(const numbrel::RouteDescription&)> c) override { fOnDescription = std::move(c); }
  // Callback and description are copied into the block, so the posted answer reads no member of
  // this source when it runs later.
  void queryDescription() override {
    auto c = fOnDescription;
    auto d = fDescription;
    if (c) fQueue->async([c, d] { c(d); });
  }
  void setCountsCallback(std::function<void(const numbrel::RouteCounts&)> c) override { fOnCounts = std::move(c); }
  // The count goes up even for a silent source, so queries() tells how often the counter asked,
  // not how often it was answered. The totals are copied at the moment of asking, and a later
  // setCounts does not alter an answer already posted.
  void queryCounts() override {
    std::lock_guard<std::mutex> held(fLock);
    ++fQueries;
    if (fSilent) return;
    auto c = fOnCounts;
    auto counts = fCounts;
    // Posting lets the callback run after fLock is released. The mutex is not recursive, so a
    // direct call that came back into this source would deadlock.
    if (c) fQueue->async([c, counts] { c(counts); });
  }
  // Sets running totals, not increments. Leaving out tx puts the sent total back to 0.
  void setCounts(uint64_t rx, uint64_t tx = 0) {
    std::lock_guard<std::mutex> held(fLock);
    fCounts.rxBytes = rx;
    fCounts.txBytes = tx;
  }
  void setRtt(double min, double avg, double var) {
    std::lock_guard<std::mutex> held(fLock);
    fCounts.minRtt = min;
    fCounts.avgRtt = avg;
    fCounts.varRtt = var;
  }
  void setSilent(bool silent) {
    std::lock_guard<std::mutex> held(fLock);
    fSilent = silent;
  }
  int queries() {
    std::lock_guard<std::mutex> held(fLock);
    return fQueries;
  }
  // Only posts the removal callback. The source stays in Script::sources, so the indexes the tests
  // use do not shift.
  void remove() {
    auto c = fRemoval;
    if (c) fQueue->async([c] { c(); });
  }

 private:
  dispatch::QueueRef fQueue;
  numbrel::RouteDescription fDescription;
  // Guards the counts, the silent flag and the query count, which the test changes while
  // queryCounts may be reading them for the counter.
  std::mutex fLock;
  numbrel::RouteCounts fCounts;
  bool fSilent = false;
  int fQueries = 0;
  std::function<void()> fRemoval;
  std::function<void(const numbrel::RouteDescription&)> fOnDescription;
  std::function<void(const numbrel::RouteCounts&)> fOnCounts;
};

// The interfaces and routes the scripted manager has.
struct Script {
  std::map<std::string, int> interfaces;
  std::vector<numbrel::RouteDescription> routes;
  dispatch::QueueRef queue;
  numbrel::NewSourceCallback onNew;
  // In order of adding, so sources[i] belongs to routes[i]. Sources added later by a test follow
  // at the end.
  std::vector<std::shared_ptr<ScriptedSource>> sources;
  bool noManager = false;

  // Usable only once the factory has filled queue and onNew, which means after startCounter when a
  // test calls it directly.
  std::shared_ptr<ScriptedSource> add(numbrel::RouteDescription d) {
    auto s = std::make_shared<ScriptedSource>(queue, std::move(d));
    sources.push_back(s);
    auto cb = onNew;
    queue->async([cb, s] { cb(s); });
    return s;
  }
};

class ScriptedManager : public numbrel::Manager {
 public:
  explicit ScriptedManager(Script* script) : fScript(script) {}
  void addAllRoutes() override {
    for (const auto& d : fScript->routes) fScript->add(d);
  }
  // An unknown name gives 0, which is how a test makes an interface missing.
  int interfaceIndex(const std::string& name) override {
    auto it = fScript->interfaces.find(name);
    return it == fScript->interfaces.end() ? 0 : it->second;
  }

 private:
  Script* fScript;
};

// The defaults describe an up default route: zero mask bits and an empty destination. A test names
// flags or maskBits only to break one of these conditions.
numbrel::RouteDescription route(uint8_t family, int ifindex, uint32_t flags = numbrel::kRouteUp, int maskBits = 0) {
  numbrel::RouteDescription d;
  d.flags = flags;
  d.ifindex = ifindex;
  d.mask = numbrel::prefixMask(family, maskBits);
  d.destination = numbrel::socketAddress(family, {});
  return d;
}

class InterfaceHistogramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fClock = dispatch::TestClock::install();
    // The jump of 18,250 days comes before initKmdMetrics and before a counter exists, so neither
    // the start-up delay nor an hourly timer sees it pass.
    fClock->advance(std::chrono::hours(24 * 365 * 50));
    initKmdMetrics(8);
    fScript.interfaces = {{"pdp_ip0", 3}, {"en0", 4}, {"eth7", 9}};
    // Runs when the counter asks for a manager, so noManager has to be set before startCounter to
    // have an effect.
    numbrel::setManagerFactoryForTesting([this](dispatch::QueueRef q, numbrel::NewSourceCallback cb)
                                             -> std::unique_ptr<numbrel::Manager> {
      if (fScript.noManager) return nullptr;
      fScript.queue = std::move(q);
      fScript.onNew = std::move(cb);
      return std::make_unique<ScriptedManager>(&fScript);
    });
  }
  void TearDown() override {
    // The installed factory captures this fixture, so it must not outlast it.
    numbrel::setManagerFactoryForTesting(nullptr);
    // One test empties the configuration of the shared service. Restoring the full set keeps that
    // from reaching later users of the service in the same process.
    kmd::LocalService::shared()->setConfiguration(allMetricIds());
    kmd::LocalService::shared()->drain();
  }
  void startCounter() {
    fCounter = Counter::create();
    settle();
  }
  // Until the chains of posted work have run (each answer posts at most one more step).
  void settle() {
    // Each pass waits behind the work already queued, so it clears one link of a chain. Six passes
    // cover a chain of six posts; a longer one would need a higher count.
    for (int i = 0; i < 6; ++i) fCounter->executeSync([] {});
  }
  // One hour on the clock: the hourly timer fires and the flagged sources answer.
  void hour() {
    // Taken before the clock moves, because earlier firings stay in the capture. After two hours
    // the count is 2 and the wait below is for a third line.
    const size_t fired = fLog.capture().count("In timer callback function for Interface histogram");
    fClock->advance(std::chrono::seconds(Counter::kPeriodSeconds));
    // Waiting for the line makes sure the timer callback has begun. Settling alone could finish
    // before the timer's work was queued.
    ASSERT_TRUE(fLog.capture().waitFor("In timer callback function for Interface histogram", fired + 1));
    settle();
  }
  std::vector<InterfaceBucket> report() {
    EXPECT_TRUE(kmd::LocalService::shared()->query(Counter::kMetricId));
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(Counter::kMetricId);
    // Earlier reports stay in the record file, so the last record is the one this query caused.
    if (records.empty()) return {};
    auto m = metrictest::decode<InterfaceHistogram>(records.back());
    return {m.buckets().begin(), m.buckets().end()};
  }
  // Runs f through the counter's executeSync and hands back its result. The tests read the _sync
  // accessors this way, in turn with the counter's own work.
  template <typename F>
  auto on(F f) {
    return fCounter->executeSync(f);
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  std::shared_ptr<dispatch::TestClock> fClock;
  Script fScript;
  std::shared_ptr<Counter> fCounter;
};

TEST_F(InterfaceHistogramTest, OnlyUpDefaultRoutesAreTracked) {
  fScript.routes = {
      route(numbrel::kFamilyInet, 3, numbrel::kRouteUp | numbrel::kRouteHost),
      route(numbrel::kFamilyInet, 3, 0),  // not up
      route(numbrel::kFamilyInet6, 3, numbrel::kRouteUp | numbrel::kRouteCondemned),
      route(numbrel::kFamilyInet, 3, numbrel::kRouteUp, 8),  // mask 255.0.0.0: not a default route
      route(numbrel::kFamilyInet6, 4, numbrel::kRouteUp, 64),
      route(numbrel::kFamilyInet, 3),  // the one default route
  };
  startCounter();
  fCounter->setInheritedLogLevel(hvu::LogLevel(20));
  EXPECT_EQ(on([c = fCounter.get()] { return c->trackedCount_sync(); }), 1u);
  // The single query is the one made at start for the baseline, as no hour has passed. Rejected
  // routes are not asked for counts at all.
  EXPECT_EQ(fScript.sources[5]->queries(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fScript.sources[i]->queries(), 0) << i;
}

TEST_F(InterfaceHistogramTest, KindsByInterfaceAndFamilyOldestFirstWithBytesRoundedDown) {
  fScript.routes = {
      route(numbrel::kFamilyInet6, 4),   // en0 IPv6: kind 4
      route(numbrel::kFamilyInet, 3),    // pdp_ip0 (no radio module) IPv4: kind 1
      route(numbrel::kFamilyInet6, 3),   // kind 2
      route(numbrel::kFamilyInet, 9),    // another interface counts as Wi-Fi: kind 3
  };
  startCounter();
  fCounter->setInheritedLogLevel(hvu::LogLevel(20));
  const uint64_t start = 1000;
  for (auto& s : fScript.sources) s->setCounts(start, start);  // first counts: baseline only
  // (the first answers were given at start with zero counts; these are the second)
  hour();
  // Totals become 2500, 3500, 4500 and 5500 against 1000 an hour earlier, so the hour adds 1500,
  // 2500, 3500 and 4500 in script order. The report sorts by kind, which puts source 0 (kind 4)
  // last and source 1 (kind 1) first.
  for (size_t i = 0; i < fScript.sources.size(); ++i) fScript.sources[i]->setCounts(start + 1500 + 1000 * i, 2048);
  hour();
  auto buckets = report();
  ASSERT_EQ(buckets.size(), 8u);  // two hours of four kinds
  const int kinds[] = {1, 1, 2, 2, 3, 3, 4, 4};
  for (size_t i = 0; i < buckets.size(); ++i) EXPECT_EQ(buckets[i].kind(), kinds[i]) << i;
  EXPECT_LT(buckets[0].end(), buckets[1].end());
  // The first bucket has no earlier end to start from and carries 0; each later one of the kind
  // starts where the one before ended.
  EXPECT_EQ(buckets[0].start(), 0u);
  EXPECT_EQ(buckets[1].start(), buckets[0].end());
  // Hour 1: baseline 0 → 1000 counted; hour 2: +1500 (+1000 per source in script order).
  EXPECT_EQ(buckets[0].rx_bytes(), 0u);     // 1000 rounds down to 0
  EXPECT_EQ(buckets[1].rx_bytes(), 2048u);  // source 1: 2500 → 2048
  EXPECT_EQ(buckets[7].rx_bytes(), 1024u);  // source 0: 1500 → 1024
  EXPECT_EQ(buckets[1].tx_bytes(), 1024u);  // 2048 - 1000
  // Passes both when the field is absent and when it is present as zero.
  EXPECT_FALSE(buckets[0].has_retransmitted_bytes() && buckets[0].retransmitted_bytes() != 0);
  // The lists are empty after a report.
  EXPECT_TRUE(report().empty());
}

TEST_F(InterfaceHistogramTest, WithoutEn0ARouteElsewhereIsIgnored) {
  // The lookup of en0 now gives 0. Index 9, counted as Wi-Fi in the test above, is then left out,
  // and only the pdp_ip0 route is tracked.
  fScript.interfaces.erase("en0");
  fScript.routes = {route(numbrel::kFamilyInet, 9), route(numbrel::kFamilyInet, 3)};
  startCounter();
  EXPECT_EQ(on([c = fCounter.get()] { return c->trackedCount_sync(); }), 1u);
  EXPECT_EQ(fScript.sources[0]->queries(), 0);
}

TEST_F(InterfaceHistogramTest, RemovalsWhileAnHourWaitsForAnswers) {
  fScript.routes = {route(numbrel::kFamilyInet, 3), route(numbrel::kFamilyInet, 4)};
  startCounter();
  auto steady = fScript.sources[0];
  auto baselined = fScript.sources[1];
  steady->setCounts(100);
  hour();  // source 0 steady now; source 1 too
  // A third source, baselined only, that never answers again.
  auto late = fScript.add(route(numbrel::kFamilyInet6, 3));
  settle();
  late->setSilent(true);
  // This total never reaches the counter, since the source falls silent before the next query.
  steady->setCounts(5000);
  steady->setSilent(true);
  baselined->setSilent(true);
  const size_t closedBefore = on([c = fCounter.get()] { return c->buckets_sync(1).size(); });
  fClock->advance(std::chrono::seconds(Counter::kPeriodSeconds));
  // The 2 is a total: one firing from hour() above and one from this advance.
  ASSERT_TRUE(fLog.capture().waitFor("In timer callback function for Interface histogram", 2));
  settle();
  EXPECT_EQ(on([c = fCounter.get()] { return c->buckets_sync(1).size(); }), closedBefore);  // waits
  late->remove();       // flagged, baselined: dropped
  baselined->remove();  // flagged, steady: accumulated from its last counts, then dropped
  settle();
  // The steady source is still flagged and unanswered, so two removals are not enough to close the
  // hour.
  EXPECT_EQ(on([c = fCounter.get()] { return c->buckets_sync(1).size(); }), closedBefore);
  steady->remove();
  settle();
  // Every flagged source has gone: the hour closed.
  EXPECT_EQ(on([c = fCounter.get()] { return c->buckets_sync(1).size(); }), closedBefore + 1);
  EXPECT_EQ(on([c = fCounter.get()] { return c->trackedCount_sync(); }), 0u);
}

TEST_F(InterfaceHistogramTest, FortyNineHoursKeepTheNewest48BucketsPerKind) {
  fScript.routes = {route(numbrel::kFamilyInet, 3)};
  startCounter();
  auto s = fScript.sources[0];
  for (int h = 1; h <= 49; ++h) {
    // Totals grow by 4096 an hour from a baseline of 0, so each hour's share is 4096, already a
    // multiple of 1024.
    s->setCounts(static_cast<uint64_t>(h) * 4096);
    hour();
  }
  // Closing an hour adds a bucket to all four kinds, even though only kind 1 has a route here.
  for (int kind = 1; kind <= 4; ++kind)
    EXPECT_EQ(on([c = fCounter.get(), kind] { return c->buckets_sync(kind).size(); }), 48u) << kind;
  auto buckets = report();
  ASSERT_EQ(buckets.size(), 4u * 48u);
  // Hour 1 was dropped: the oldest kept is hour 2, each hour 4096 bytes.
  EXPECT_EQ(buckets[0].rx_bytes(), 4096u);
  // Index 47 is the newest bucket of kind 1; kind 2 begins at 48.
  EXPECT_EQ(buckets[47].rx_bytes(), 4096u);
  EXPECT_LT(buckets[0].end(), buckets[47].end());
}

TEST_F(InterfaceHistogramTest, CountsAre64BitAndAFallIsAReset) {
  fScript.routes = {route(numbrel::kFamilyInet, 3)};
  startCounter();
  auto s = fScript.sources[0];
  s->setCounts(k4G - 10);
  hour();                     // baseline 0 → 2^32 - 10
  // The low 32 bits of this total are 0, so a counter cut to 32 bits would miss the growth of 2^33
  // + 10 bytes.
  s->setCounts(3 * k4G);      // past 2^32 twice
  hour();
  s->setCounts(5000);         // fell: a reset, the whole 5000
  hour();
  auto buckets = report();
  ASSERT_GE(buckets.size(), 3u);
  // 2^33 + 10 rounds down to 2^33, and below, 5000 rounds down to 4096.
  EXPECT_EQ(buckets[1].rx_bytes(), (2 * k4G + 10) / 1024 * 1024);
  EXPECT_EQ(buckets[2].rx_bytes(), 5000u / 1024 * 1024);
}

TEST_F(InterfaceHistogramTest, WithoutAContainerTheTimerIsNotArmedAndTheListsAreCleared) {
  fScript.routes = {route(numbrel::kFamilyInet, 3)};
  startCounter();
  auto s = fScript.sources[0];
  s->setCounts(2048);
  hour();
  EXPECT_EQ(on([c = fCounter.get()] { return c->buckets_sync(1).size(); }), 1u);
  // The timer armed by the last hour is still pending, which is why the next hour() can wait for
  // its log line. A further hour() would wait in vain, as nothing is armed after it.
  kmd::LocalService::shared()->setConfiguration({});
  kmd::LocalService::shared()->drain();
  hour();  // the timer fires once more, cannot re-arm: lists cleared
  EXPECT_FALSE(on([c = fCounter.get()] { return c->isArmed_sync(); }));
  EXPECT_TRUE(on([c = fCounter.get()] { return c->buckets_sync(1).empty(); }));
  // The kept bucket was discarded, not sent.
  EXPECT_TRUE(metrictest::recordsOf(Counter::kMetricId).empty());
}

// The hourly timer does not wake a suspended system; the wake armed with it, five seconds earlier, does.
TEST_F(InterfaceHistogramTest, EachArmedHourSchedulesASystemWakeJustBeforeIt) {
  // Must exist before startCounter, or the first schedule call would go unrecorded.
  helvar::ScheduledWakeRecorder wakes;
  fScript.routes = {route(numbrel::kFamilyInet, 3)};
  const double start = TsAbsoluteTimeGetCurrent();  // the test clock's wall time
  startCounter();
  hour();
  const auto calls = wakes.calls();
  ASSERT_EQ(calls.size(), 2u);  // at start and again when the first hour re-armed
  for (size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].kind, helvar::ScheduledWakeRecorder::Call::kSchedule);
    EXPECT_EQ(calls[k].identifier, "com.vorlane.Wendmire.InterfaceHistogram");
    const double at = std::chrono::duration<double>(calls[k].at.time_since_epoch()).count() -
                      kTsAbsoluteTimeIntervalSince1970;
    // With a period of 3600 s and a wake five seconds early, the calls are for start + 3595 s and
    // start + 7195 s. The tolerance absorbs rounding in the conversion between time scales.
    EXPECT_NEAR(at, start + double(k * Counter::kPeriodSeconds + Counter::kWakeSeconds), 1e-3) << k;
  }
}

TEST_F(InterfaceHistogramTest, NoManagerIsLoggedAndNothingIsTracked) {
  fScript.noManager = true;
  startCounter();
  bool found = false;
  for (const auto& l : fLog.capture().linesOf("kmd"))
    if (l.text == "Could not create the QlovManager") found = l.level == 70;
  EXPECT_TRUE(found);
  EXPECT_FALSE(on([c = fCounter.get()] { return c->isArmed_sync(); }));
  // Either outcome passes: the query is refused because nothing registered for the id, or it is
  // accepted and leaves no record.
  EXPECT_FALSE(kmd::LocalService::shared()->query(Counter::kMetricId) &&
               !metrictest::recordsOf(Counter::kMetricId).empty());
}

}  // namespace
