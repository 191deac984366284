// The location manager over a scripted location backend: what it asks the platform for, and the
// three location signals it emits for the platform's reports.
#include "ZIV/Modules/CallModule/HvLocationManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Events/LocationEvents.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ScriptedLocationBackend.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

using ScriptedBackend = wdtest::ScriptedLocationBackend;

// The three signals, as the texts they carry, in order.
class Signals {
 public:
  // std::to_string prints a double with six decimals, so a report of 48.5 and 2.25 is kept as
  // "updated 48.500000 2.250000"; the expected texts in the tests rely on that form.
  Signals() {
    fConnections.push_back(event::gLocationUpdatedSignal.connect(
        [this](double lat, double lon) { add("updated " + std::to_string(lat) + " " + std::to_string(lon)); }));
    fConnections.push_back(event::gLocationErrorSignal.connect([this](const std::string& name) { add("error " + name); }));
    fConnections.push_back(event::gLocationAuthorizationChangedSignal.connect([this] { add("changed"); }));
  }
  // The handlers capture this, so they are disconnected before the lock and the vector they write
  // to are destroyed.
  ~Signals() {
    for (auto& c : fConnections) c.disconnect();
  }
  // Waits until `count` texts have arrived since construction, including those take() has already
  // handed out. Returns false if 20 seconds pass first.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> l(fLock);
    return fCond.wait_for(l, 20s, [&] { return fSeen.size() >= count; });
  }
  // Everything since the last call.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(fLock);
    std::vector<std::string> out(fSeen.begin() + static_cast<std::ptrdiff_t>(fTaken), fSeen.end());
    // Only the cursor moves and fSeen never shrinks, so total() keeps growing and stays usable as
    // a base for waitFor().
    fTaken = fSeen.size();
    return out;
  }
  size_t total() {
    std::lock_guard<std::mutex> g(fLock);
    return fSeen.size();
  }

 private:
  void add(std::string s) {
    {
      // The lock is released before the notify, so a woken waiter does not at once block on it
      // again.
      std::lock_guard<std::mutex> g(fLock);
      fSeen.push_back(std::move(s));
    }
    fCond.notify_all();
  }
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fSeen;
  size_t fTaken = 0;
  std::vector<event::Connection> fConnections;
};

class HvLocationManagerTest : public ::testing::Test {
 protected:
  // Returns what it installs, so that installing can be part of initialising fBackend and is done
  // before the later members are built.
  static std::shared_ptr<ScriptedBackend> installed(std::shared_ptr<ScriptedBackend> backend) {
    mrd::MrdLocationManager::setBackendForTesting(backend);
    return backend;
  }
  // This body runs before the members are destroyed: the manager's reference goes while the
  // scripted backend is still installed. Clearing the backend afterwards matters to the GeoClue
  // tests below, which create managers without installing one.
  ~HvLocationManagerTest() override {
    fManager.reset();
    mrd::MrdLocationManager::setBackendForTesting(nullptr);
  }
  // Reports through the platform and waits for `signals` more signals.
  template <typename F>
  std::vector<std::string> report(F f, size_t signals) {
    // Counted before `f` runs, so a signal emitted during the call itself also counts towards the
    // wait.
    const size_t before = fSignals.total();
    f(*fBackend->sink());
    EXPECT_TRUE(fSignals.waitFor(before + signals));
    // The wait sets a lower bound only. The result holds everything not yet taken, so an extra
    // signal that has already arrived shows up as a mismatch in the caller's comparison.
    return fSignals.take();
  }
  int starts() {
    // The backend's counters are read under the backend's own lock, as reports and orders need not
    // run on the test's thread.
    std::lock_guard<std::mutex> g(fBackend->fLock);
    return fBackend->fStarts;
  }
  int stops() {
    std::lock_guard<std::mutex> g(fBackend->fLock);
    return fBackend->fStops;
  }

  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<ScriptedBackend> fBackend = installed(std::make_shared<ScriptedBackend>());  // before fManager
  // Connected before the manager is created, so no signal the manager emits can be missed.
  Signals fSignals;
  std::shared_ptr<HvLocationManager> fManager = HvLocationManager::create();
};

TEST_F(HvLocationManagerTest, StartsOnceStopsOnlyWhatStartedAndNamesTheClient) {
  // A stop with no start before it must not reach the backend.
  fManager->stopLocationUpdates();
  EXPECT_EQ(stops(), 0);
  fManager->startLocationUpdates();
  // The repeated start is logged, which gives two lines, but the backend is started once.
  fManager->startLocationUpdates();
  EXPECT_EQ(fLog->count("START LOCATION UPDATE"), 2u);
  EXPECT_EQ(starts(), 1);
  EXPECT_TRUE(fManager->locationRequested());
  EXPECT_EQ(fBackend->fRequest.desktopId, "com.vorlane.halvessa");
  EXPECT_EQ(fBackend->fRequest.distanceFilter, 100);
  EXPECT_EQ(fBackend->fRequest.desiredAccuracy, mrd::kLocationAccuracyHundredMeters);
  fManager->stopLocationUpdates();
  EXPECT_EQ(stops(), 1);
  EXPECT_FALSE(fManager->locationRequested());
}

TEST_F(HvLocationManagerTest, DisabledServicesIgnoreRequestsAndHideTheLastFix) {
  fManager->startLocationUpdates();
  report([](mrd::BackendSink& s) { s.locations({{1, 2, 10}}); }, 1);
  // No report goes with this change, so the manager can notice it only by asking the backend when
  // it is called.
  fBackend->fEnabled = false;
  const size_t before = fLog->count("Location services are disabled");
  fManager->stopLocationUpdates();
  EXPECT_EQ(fLog->count("Location services are disabled"), before + 1);
  // The stop was refused as a whole: the backend is still running from the start above.
  EXPECT_EQ(stops(), 0);
  EXPECT_FALSE(fManager->copyLastKnownLocation());
  fBackend->fEnabled = true;
  // The fix was hidden and not discarded; {1, 2, 10} is back as soon as services are enabled, with
  // no new report.
  ASSERT_TRUE(fManager->copyLastKnownLocation());
  EXPECT_EQ(fManager->copyLastKnownLocation()->latitude, 1);
}

TEST_F(HvLocationManagerTest, FixesKeepTheLastOneAndErrorsStopOrSkip) {
  EXPECT_FALSE(fManager->copyLastKnownLocation());
  fManager->startLocationUpdates();
  // Two fixes in one report give one signal, for the last of them: 1, 2 is passed over and 48.5,
  // 2.25 is both emitted and kept.
  EXPECT_EQ(report([](mrd::BackendSink& s) { s.locations({{1, 2, 10}, {48.5, 2.25, 10}}); }, 1),
            (std::vector<std::string>{"updated 48.500000 2.250000"}));
  EXPECT_EQ(fLog->count("Location OK"), 1u);
  EXPECT_TRUE(fManager->locationAvailable());
  EXPECT_EQ(fManager->copyLastKnownLocation()->longitude, 2.25);

  // Code 0 of the location domain is recoverable: listeners hear of it, but the request stays and
  // the backend is not stopped.
  EXPECT_EQ(report([](mrd::BackendSink& s) { s.failed({mrd::kLocationErrorDomain, 0}); }, 1),
            (std::vector<std::string>{"error kHvErrorUnknownLocation"}));
  EXPECT_EQ(fLog->count("Skipping recoverable error"), 1u);
  EXPECT_TRUE(fManager->locationRequested());
  EXPECT_EQ(stops(), 0);

  // Code 1 of the same domain is a denial and ends the request. Its signal carries the general
  // name kHvErrorUnknown, so the denial shows in isLocationServiceDenied() and not in the text.
  EXPECT_EQ(report([](mrd::BackendSink& s) { s.failed({mrd::kLocationErrorDomain, 1}); }, 1),
            (std::vector<std::string>{"error kHvErrorUnknown"}));
  EXPECT_TRUE(fManager->isLocationServiceDenied());
  EXPECT_FALSE(fManager->locationRequested());
  EXPECT_FALSE(fManager->locationAvailable());
  EXPECT_EQ(stops(), 1);
  // A caller must start again.
  fManager->startLocationUpdates();
  // The denial cleared the request, so this start reaches the backend, unlike a start repeated
  // while one is pending.
  EXPECT_EQ(starts(), 2);
}

TEST_F(HvLocationManagerTest, AuthorisationChanges) {
  // One authorisation report: the status sent, whether the manager then counts as authorised,
  // whether it stops the backend, and the signals in the order they must come.
  struct Case {
    int status;
    bool authorised;
    bool stops;
    std::vector<std::string> signals;
  };
  // Being authorised and keeping the request are separate results: status 4 is authorised and
  // still stops, while 0 and 3 are authorised and go on. Where updates stop, the error comes
  // before "changed".
  const Case cases[] = {
      {1, false, true, {"error kHvErrorNotPermitted", "changed"}},
      {2, false, true, {"error kHvErrorNotPermitted", "changed"}},
      {0, true, false, {"changed"}},
      {3, true, false, {"changed"}},
      {4, true, true, {"error kHvErrorNotPermitted", "changed"}},
  };
  for (const Case& c : cases) {
    // Starts again after a row that stopped. After a row that did not, such as 0 before 3, it is a
    // repeated start and changes nothing. Stops add up over the rows, hence the difference taken
    // below.
    fManager->startLocationUpdates();
    const int stopsBefore = stops();
    EXPECT_EQ(report([&](mrd::BackendSink& s) { s.authorization(c.status); }, c.signals.size()), c.signals) << c.status;
    EXPECT_EQ(fManager->isLocationServiceAuthorized(), c.authorised) << c.status;
    EXPECT_EQ(stops() - stopsBefore, c.stops ? 1 : 0) << c.status;
    EXPECT_EQ(fManager->locationRequested(), !c.stops) << c.status;
  }
}

TEST(HvLocationErrorNames, ByDomainAndCode) {
  struct Case {
    const char* domain;
    int code;
    const char* name;
  };
  // The name depends on domain and code together: 1 is kHvErrorUnknown in the location domain but
  // kHvErrorNotPermitted in the POSIX one. An unlisted code or domain falls back to
  // kHvErrorUnknown.
  for (const Case& c : {Case{"kLocationErrorDomain", 0, "kHvErrorUnknownLocation"},
                        Case{"kLocationErrorDomain", 1, "kHvErrorUnknown"},
                        Case{"kPosixErrorDomain", 1, "kHvErrorNotPermitted"},
                        Case{"kPosixErrorDomain", 60, "kHvErrorTimeout"},
                        Case{"kPosixErrorDomain", 2, "kHvErrorUnknown"}, Case{"elsewhere", 0, "kHvErrorUnknown"}}) {
    EXPECT_EQ(HvLocationManager::errorNameForDomain(c.domain, c.code), c.name) << c.domain << " " << c.code;
  }
}

// The GeoClue2 backend against a fake GeoClue2 on a private bus.
class GeoClueLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBus = wdtest::startPrivateSystemBus(fRoot("/bus.conf"), fRoot("/bus"));
    ASSERT_TRUE(fBus) << "dbus-daemon did not start";
  }
  void TearDown() override {
    // The fake service is a client of the bus, so it goes first.
    fGeoClue.reset();
    fBus.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  void startGeoClue(bool deny) {
    std::vector<std::string> argv = {std::string(WD_BINARY_DIR) + "/bin/WdTestFakeGeoClue"};
    if (deny) argv.push_back("--deny");
    fGeoClue = std::make_unique<wdtest::ChildProcess>(argv);
    std::string line;
    // Waiting for "ready" makes sure a manager created afterwards finds the service. A failed
    // ASSERT here leaves only this helper, not the test.
    ASSERT_TRUE(fGeoClue->readLine(line));
    ASSERT_EQ(line, "ready");
  }
  // Reads what the fake service printed, in order. If reading fails early the result is shorter
  // than `count`, and the caller's comparison fails.
  std::vector<std::string> lines(size_t count) {
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < count && fGeoClue->readLine(line); ++i) out.push_back(line);
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  std::unique_ptr<wdtest::ChildProcess> fBus;
  std::unique_ptr<wdtest::ChildProcess> fGeoClue;
  Signals fSignals;
};

TEST_F(GeoClueLocationTest, WithoutTheServiceLocationIsDisabled) {
  auto manager = HvLocationManager::create();
  EXPECT_FALSE(manager->isLocationServiceEnabled());
  // An earlier test's manager may still be going away on the platform's queue: count this start's line.
  const size_t before = fLog->count("Location services are disabled");
  manager->startLocationUpdates();
  EXPECT_EQ(fLog->count("Location services are disabled"), before + 1);
  EXPECT_FALSE(manager->locationRequested());
  EXPECT_FALSE(manager->copyLastKnownLocation());
}

TEST_F(GeoClueLocationTest, AStartedClientNamesItselfAndReportsTheAnnouncedLocation) {
  startGeoClue(false);
  auto manager = HvLocationManager::create();
  EXPECT_TRUE(manager->isLocationServiceEnabled());
  manager->startLocationUpdates();
  // The fake prints each call it gets, so this also fixes the order: all three properties are set
  // before the client is started.
  EXPECT_EQ(lines(4), (std::vector<std::string>{"set DesktopId com.vorlane.halvessa", "set DistanceThreshold 100",
                                                "set RequestedAccuracyLevel 6", "start"}));
  ASSERT_TRUE(fSignals.waitFor(1));
  EXPECT_EQ(fSignals.take(), (std::vector<std::string>{"updated 48.500000 2.250000"}));
  ASSERT_TRUE(manager->copyLastKnownLocation());
  EXPECT_EQ(manager->copyLastKnownLocation()->horizontalAccuracy, 50);
  manager->stopLocationUpdates();
  EXPECT_EQ(lines(1), (std::vector<std::string>{"stop"}));
}

TEST_F(GeoClueLocationTest, ARefusedStartIsADenial) {
  startGeoClue(true);
  auto manager = HvLocationManager::create();
  manager->startLocationUpdates();
  // The refusal is reported by signal, so the state is read only once that has arrived. It ends as
  // code 1 does with the scripted backend: same text, denied, no request left.
  ASSERT_TRUE(fSignals.waitFor(1));
  EXPECT_EQ(fSignals.take(), (std::vector<std::string>{"error kHvErrorUnknown"}));
  EXPECT_TRUE(manager->isLocationServiceDenied());
  EXPECT_FALSE(manager->locationRequested());
}

}  // namespace
