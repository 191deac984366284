// The inactivity time-out of a collocation and the counters it compares: the tunnel link's, read
// through the reader seam or, in a private network namespace, from the kernel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <cmath>
#include <limits>
#include <type_traits>

#include "Tests/Support/PrivateNetns.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationWorkSupport.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

namespace {

using ::testing::ElementsAre;
using wdtest::data::RecordingObserver;

// The tunnel counts a test sets, by link name.
class ScopedLinks {
 public:
  ScopedLinks() {
    NoBBDataCollocation::setLinkReaderForTesting([this](const std::string& name, numbrel::InterfaceStats* out) {
      fAsked.push_back(name);
      for (const auto& l : fLinks)
        if (l.name == name) return *out = l, 0;
      *out = numbrel::InterfaceStats();
      return ENODEV;
    });
  }
  ~ScopedLinks() { NoBBDataCollocation::setLinkReaderForTesting(nullptr); }
  std::vector<numbrel::InterfaceStats> fLinks;
  std::vector<std::string> fAsked;
};

TEST(NoBBCollocationCounters, TunnelLinkInThePDPManagersOrderLowHalves) {
  wdtest::ScopedDefaultLogServer logs;
  ScopedLinks links;
  numbrel::InterfaceStats l;
  l.name = "ipsec1";
  l.txPackets = 0x100000007ull;
  l.rxPackets = 11;
  l.txBytes = 0x200000300ull;
  l.rxBytes = 4000;
  links.fLinks.push_back(l);
  hvu::concurrency::Monitor parent("test.DataServiceInterface");
  NoBBDataCollocation c0(0, parent), c1(1, parent);
  uint32_t k[4] = {5, 6, 7, 8};
  c1.getStatistics(k[0], k[1], k[2], k[3]);
  EXPECT_THAT(k, ElementsAre(7, 11, 0x300, 4000));
  c0.getStatistics(k[0], k[1], k[2], k[3]);  // no "ipsec0": idle, not left as it was
  EXPECT_THAT(k, ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(links.fAsked, ElementsAre("ipsec1", "ipsec0"));
  EXPECT_EQ(logs.texts("DATA:Collocation_NoBB:1:getStatistics"), std::vector<std::string>{""});
}

// Real interfaces in a private network namespace (needs root or unprivileged user namespaces).
TEST(NoBBCollocationCounters, RealTunnelLinkInAPrivateNamespace) {
  if (!wdtest::privateNetnsAvailable()) GTEST_SKIP() << "no private network namespace here";
  std::string output;
  EXPECT_EQ(wdtest::runInPrivateNetns(std::string(WD_BINARY_DIR) + "/bin/tunnel_counters_probe",
                                      std::string(WD_SOURCE_DIR) + "/Tests/ZIV/Modules/Data/Source/tunnel-netns-setup.sh",
                                      &output),
            0)
      << output;
  EXPECT_NE(output.find("ok\n"), std::string::npos) << output;
}

// --- assertions and the inactivity timer (test clock) -------------------------------------------

constexpr const char* kDownOnAssertion =
    "deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateAssertionUpdate, Wendmire)";
constexpr const char* kDownIdle = "deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivatePDPIdle, Wendmire)";

class CollocationInactivity : public ::testing::Test {
 protected:
  void SetUp() override {
    for (RecordingObserver* o : {&fA, &fB}) {
      o->fState = kDataContextStateActive;
      o->fIsActivatedV4 = true;
    }
    fIdle.fState = kDataContextStateIdle;
  }
  void TearDown() override {
    for (NoBBDataCollocation* c : {&fColloc, &fColloc1}) {
      c->getQueue()->sync([c] {
        for (DataCollocationObserver* o : std::vector<DataCollocationObserver*>(c->observersForTesting()))
          c->unregisterObserver(*o);
        c->shutDownCollocation();
      });
    }
  }
  // Runs `f` on the collocation's queue and answers what it answers.
  template <typename F>
  static auto run(NoBBDataCollocation& c, F f) {
    if constexpr (std::is_void_v<decltype(f())>) {
      c.getQueue()->sync(f);
    } else {
      decltype(f()) result{};
      c.getQueue()->sync([&] { result = f(); });
      return result;
    }
  }
  int32_t update(bool tearDownNow, bool honour, NoBBDataCollocation* c = nullptr) {
    NoBBDataCollocation& on = c ? *c : fColloc;
    return run(on, [&] { return on.dataCollocationAssertionUpdate(tearDownNow, honour); });
  }
  void advanceSec(int64_t seconds) {
    fClock->advance(std::chrono::seconds(seconds));
    fColloc.getQueue()->sync([] {});
  }
  // The timer line of a fresh dump of the collocation.
  std::string timers(NoBBDataCollocation& c) {
    run(c, [&c] { c.dump(); });
    const auto dumped = fLogs.texts("DATA:");
    for (auto it = dumped.rbegin(); it != dumped.rend(); ++it)
      if (it->rfind("\tfInactivityTimer=", 0) == 0) return it->substr(1);
    return "";
  }
  // Texts of every creation of the timer named so.
  std::vector<std::string> created(const std::string& timer) {
    return fLogs.texts("Timer:" + timer + ":DataTimer");
  }
  std::vector<std::string> lines(const char* operation, int32_t pdp = 0) {
    return fLogs.texts("DATA:Collocation_NoBB:" + std::to_string(pdp) + ":" + operation);
  }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedDefaultLogServer fLogs;
  ScopedLinks fLinks;
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
  NoBBDataCollocation fColloc{0, fParent};
  NoBBDataCollocation fColloc1{1, fParent};
  RecordingObserver fA{"A"}, fB{"B"}, fIdle{"Idle"};
};

TEST_F(CollocationInactivity, UnassertedStartsOneTimerAndAnAssertionRemovesIt) {
  fColloc.registerObserver(fA);
  fColloc.registerObserver(fIdle);
  EXPECT_EQ(update(false, false), 0);
  EXPECT_EQ(update(false, false), 0);  // keeps the running timer
  EXPECT_THAT(lines("dataCollocationAssertionUpdate"),
              ElementsAre("tearDownNow = false", "no assertions, scheduling inactivity timeout 300 sec",
                          "tearDownNow = false"));
  EXPECT_THAT(created("inactivity timeout: 0"), ElementsAre("Timer:inactivity timeout: 0 created interval 300000"));
  EXPECT_EQ(timers(fColloc), "fInactivityTimer=Timer:inactivity timeout: 0, fThrottleTimer=NULL");

  fIdle.fAsserted = true;  // any observer's assertion counts
  EXPECT_EQ(update(false, true), 0);
  EXPECT_THAT(lines("dataCollocationAssertionUpdate"),
              ElementsAre("tearDownNow = false", "no assertions, scheduling inactivity timeout 300 sec",
                          "tearDownNow = false", "tearDownNow = false", "removing inactivity timeout due to assertion"));
  EXPECT_THAT(lines("setAsserted"), ElementsAre("from false to true"));
  EXPECT_EQ(timers(fColloc), "fInactivityTimer=NULL, fThrottleTimer=NULL");
  EXPECT_TRUE(fA.fCalls.empty());
  EXPECT_TRUE(fIdle.fCalls.empty());
}

TEST_F(CollocationInactivity, OtherContextsWaitTwoMinutes) {
  fColloc1.registerObserver(fA);
  EXPECT_EQ(update(false, false, &fColloc1), 0);
  EXPECT_THAT(lines("dataCollocationAssertionUpdate", 1),
              ElementsAre("tearDownNow = false", "no assertions, scheduling inactivity timeout 120 sec"));
  EXPECT_THAT(created("inactivity timeout: 1"), ElementsAre("Timer:inactivity timeout: 1 created interval 120000"));
}

TEST_F(CollocationInactivity, NoActiveContextNoTimer) {
  fColloc.registerObserver(fIdle);
  EXPECT_EQ(update(true, true), 0);
  EXPECT_EQ(update(false, false), 0);
  EXPECT_TRUE(fIdle.fCalls.empty());
  EXPECT_EQ(timers(fColloc), "fInactivityTimer=NULL, fThrottleTimer=NULL");
}

TEST_F(CollocationInactivity, TearingEveryActiveContextDownDeletesTheTimer) {
  fColloc.registerObserver(fA);
  fColloc.registerObserver(fIdle);
  fColloc.registerObserver(fB);
  EXPECT_EQ(update(false, false), 0);
  EXPECT_EQ(run(fColloc, [&] { return fColloc.tearDownUnasserted(); }), 2);
  EXPECT_THAT(fA.fCalls, ElementsAre(kDownOnAssertion));
  EXPECT_THAT(fB.fCalls, ElementsAre(kDownOnAssertion));
  EXPECT_TRUE(fIdle.fCalls.empty());  // not active: not asked
  EXPECT_EQ(timers(fColloc), "fInactivityTimer=NULL, fThrottleTimer=NULL");

  // One refusing context keeps the interface: the timer runs for it.
  fB.fDeactivates = false;
  EXPECT_EQ(update(true, false), 1);
  EXPECT_EQ(timers(fColloc), "fInactivityTimer=Timer:inactivity timeout: 0, fThrottleTimer=NULL");
}

TEST_F(CollocationInactivity, AGoneAssertionTakesDownTheContextsThatAskForIt) {
  fA.fTearDownOnAssertionGone = true;
  fColloc.registerObserver(fA);
  fColloc.registerObserver(fB);
  fB.fAsserted = true;
  EXPECT_EQ(update(false, true), 0);
  fB.fAsserted = false;
  // Without honouring it nobody goes; the flag is set all the same.
  EXPECT_EQ(update(false, false), 0);
  EXPECT_TRUE(fA.fCalls.empty());
  EXPECT_THAT(lines("setAssertionGone"), ElementsAre("from false to true"));
  // Honoured while it is still gone: only the context that asks for it.
  EXPECT_EQ(update(false, true), 1);
  EXPECT_THAT(fA.fCalls, ElementsAre(kDownOnAssertion));
  EXPECT_TRUE(fB.fCalls.empty());
  EXPECT_THAT(lines("setAsserted"), ElementsAre("from false to true", "from true to false"));
  // An assertion clears it again.
  fB.fAsserted = true;
  update(false, true);
  EXPECT_THAT(lines("setAssertionGone"), ElementsAre("from false to true", "from true to false"));
}

TEST_F(CollocationInactivity, TrafficKeepsTheContextUpAndAQuietPeriodTakesEveryContextDown) {
  numbrel::InterfaceStats link;
  link.name = "ipsec0";
  link.txPackets = 5;
  link.rxPackets = 3;
  fLinks.fLinks = {link};
  fColloc.registerObserver(fA);
  fColloc.registerObserver(fIdle);
  update(false, false);
  advanceSec(299);
  EXPECT_TRUE(lines("inactivityCallBack").empty());
  advanceSec(1);  // compared with 0 and 0: traffic
  EXPECT_THAT(lines("inactivityCallBack"), ElementsAre("out=5, in=3"));
  EXPECT_TRUE(fA.fCalls.empty());
  advanceSec(300);  // the same counts: idle
  EXPECT_THAT(lines("inactivityCallBack"),
              ElementsAre("out=5, in=3", "out=5, in=3", "Deactivating context 0, because it has gone idle"));
  EXPECT_THAT(fA.fCalls, ElementsAre(kDownIdle));
  EXPECT_THAT(fIdle.fCalls, ElementsAre(kDownIdle));  // active or not
  EXPECT_EQ(timers(fColloc), "fInactivityTimer=NULL, fThrottleTimer=NULL");
  advanceSec(600);
  EXPECT_EQ(lines("inactivityCallBack").size(), 3u);  // the timer is gone
}

TEST_F(CollocationInactivity, NoTunnelLinkIsIdleAtTheFirstExpiry) {
  fColloc.registerObserver(fA);
  update(false, false);
  advanceSec(300);
  EXPECT_THAT(lines("inactivityCallBack"),
              ElementsAre("out=0, in=0", "Deactivating context 0, because it has gone idle"));
  EXPECT_THAT(fA.fCalls, ElementsAre(kDownIdle));
}

struct TimeoutCase {
  const char* name;
  double seconds;
  uint64_t pdp0;
  uint64_t pdp1;
  const char* interval;  // of the next timer on PDP 0
};

// Cases print as their names.
void PrintTo(const TimeoutCase& k, std::ostream* out) { *out << k.name; }

class InactivityTimeouts : public CollocationInactivity, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(InactivityTimeouts, StoredAsWholeSecondsAndUsedByTheNextTimer) {
  const TimeoutCase& k = GetParam();
  run(fColloc, [&] { fColloc.setInactivityTimeout(k.seconds); });
  run(fColloc1, [&] { fColloc1.setInactivityTimeout(k.seconds); });
  auto stored = [&](NoBBDataCollocation& c) {
    const size_t before = fLogs.texts("DATA:").size();
    run(c, [&c] { c.dump(); });
    return fLogs.texts("DATA:").at(before + 1);
  };
  EXPECT_EQ(stored(fColloc), "\tfInactivityTimeoutSec=" + std::to_string(k.pdp0) + ", fStatistics(_in=0, _out=0)");
  EXPECT_EQ(stored(fColloc1), "\tfInactivityTimeoutSec=" + std::to_string(k.pdp1) + ", fStatistics(_in=0, _out=0)");
  fColloc.registerObserver(fA);
  update(false, false);
  EXPECT_THAT(created("inactivity timeout: 0"),
              ElementsAre(std::string("Timer:inactivity timeout: 0 created interval ") + k.interval));
}

INSTANTIATE_TEST_SUITE_P(
    CollocationInactivity, InactivityTimeouts,
    ::testing::Values(TimeoutCase{"minusOne", -1, 300, 120, "300000"}, TimeoutCase{"zero", 0, 300, 120, "300000"},
                      TimeoutCase{"nan", std::nan(""), 300, 120, "300000"},
                      TimeoutCase{"truncated", 600.9, 600, 600, "600000"},
                      // Past 2^32 ms the timer runs at its longest period, never at the wrapped one.
                      TimeoutCase{"pastTheTimersRange", 4294968, 4294968, 4294968, "4294967295"},
                      TimeoutCase{"largestFinite", std::numeric_limits<double>::max(), 4294967295u, 4294967295u,
                                  "4294967295"},
                      // No unsigned 64-bit value: taken as the largest finite one.
                      TimeoutCase{"infinity", std::numeric_limits<double>::infinity(), 4294967295u, 4294967295u,
                                  "4294967295"},
                      TimeoutCase{"oneE20", 1e20, 4294967295u, 4294967295u, "4294967295"},
                      // Fits 64 bits, but not as milliseconds.
                      TimeoutCase{"oneE19", 1e19, 10000000000000000000u, 10000000000000000000u, "4294967295"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

TEST_F(CollocationInactivity, ARunningTimerKeepsItsInterval) {
  fColloc.registerObserver(fA);
  update(false, false);
  run(fColloc, [&] { fColloc.setInactivityTimeout(10); });
  advanceSec(10);
  EXPECT_TRUE(lines("inactivityCallBack").empty());
  advanceSec(290);
  EXPECT_EQ(lines("inactivityCallBack").size(), 2u);  // idle at 300 s
}

}  // namespace
