// The Wi-Fi calling location manager over a scripted location backend and a fake authorisation
// store (reports served on the main queue by the test), and over a fake GeoClue2 on a private
// bus: which fixes it takes, how the bundle's authorisation follows VoWiFi, errors and dumps.
#include "ZIV/Modules/Data/Includes/HvWifiLocationManager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/Files.h"
#include "Source/Events/LocationEvents.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainQueuePump.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/ScriptedLocationBackend.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using namespace std::chrono_literals;

using ScriptedBackend = wdtest::ScriptedLocationBackend;

class FakeStore : public mrd::AuthorizationStore {
 public:
  int status(const std::string& bundleId) override {
    std::lock_guard<std::mutex> g(fLock);
    auto it = fStatus.find(bundleId);
    return it == fStatus.end() ? mrd::kNotDetermined : it->second;
  }
  bool setStatus(const std::string& bundleId, int status) override {
    std::lock_guard<std::mutex> g(fLock);
    fStatus[bundleId] = status;
    return true;
  }
  std::mutex fLock;
  std::map<std::string, int> fStatus;
};

ZIVPersistentProperties* properties() {
  static ZIVPersistentProperties* made = [] {
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    return ZIVPersistentProperties::instance();
  }();
  return made;
}

std::optional<uint32_t> saved() {
  uint32_t value = 0;
  if (!properties()->getHexValue(kWifiCallingLocationAuthorizationKey, value)) return std::nullopt;
  return value;
}

// The fixes announced on gWifiLocationAvailable.
class Published {
 public:
  Published() {
    fConnection = event::gWifiLocationAvailable.connect([this](double lat, double lon) {
      std::lock_guard<std::mutex> g(fLock);
      fSeen.emplace_back(lat, lon);
    });
  }
  ~Published() { fConnection.disconnect(); }
  std::vector<std::pair<double, double>> seen() {
    std::lock_guard<std::mutex> g(fLock);
    return fSeen;
  }

 private:
  std::mutex fLock;
  std::vector<std::pair<double, double>> fSeen;
  event::Connection fConnection;
};

class WifiLocationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mrd::MrdLocationManager::setBackendForTesting(fBackend);
    mrd::MrdLocationManager::setAuthorizationStoreForTesting(fStore);
    properties()->remove(kWifiCallingLocationAuthorizationKey);
  }
  void TearDown() override {
    plat::files::testing::setBeforeRename(nullptr);
    fLocation.reset();
    fPump.drain();
    mrd::MrdLocationManager::setBackendForTesting(nullptr);
    mrd::MrdLocationManager::setAuthorizationStoreForTesting(nullptr);
    properties()->remove(kWifiCallingLocationAuthorizationKey);
  }
  HvWifiLocationManager& manager() {
    if (!fLocation) fLocation = HvWifiLocation::create(dispatch::mainQueue());
    return *fLocation->manager();
  }
  int status() { return fStore->status(kWifiCallingLocationBundleId); }
  void setStatus(int status) { fStore->setStatus(kWifiCallingLocationBundleId, status); }
  double now() const { return static_cast<double>(fClock->wallNanos()) / 1e9; }
  mrd::Location fix(double age, double accuracy = mrd::kLocationAccuracyKilometer,
                    uint32_t integrity = mrd::kLocationIntegrityLow) const {
    mrd::Location l;
    l.latitude = 52.5;
    l.longitude = 13.25;
    l.horizontalAccuracy = accuracy;
    l.timestamp = now() - age;
    l.integrity = integrity;
    return l;
  }
  // Reports through the platform and serves what it posts to the main queue.
  void report(const std::vector<mrd::Location>& fixes) {
    fBackend->sink()->locations(fixes);
    fPump.drain();
  }
  void fail(int code) {
    fBackend->sink()->failed({mrd::kLocationErrorDomain, code});
    fPump.drain();
  }
  // The bundle's status changes and every manager of it hears about it.
  void change(int status) {
    ASSERT_TRUE(mrd::MrdLocationManager::setAuthorizationStatusForBundle(kWifiCallingLocationBundleId, status));
    fPump.drain();
  }
  size_t count(const std::string& text) { return fLog->count(text); }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedLogCapture fLog;
  wdtest::MainQueuePump fPump;
  Published fPublished;
  std::shared_ptr<ScriptedBackend> fBackend = std::make_shared<ScriptedBackend>();
  std::shared_ptr<FakeStore> fStore = std::make_shared<FakeStore>();
  std::shared_ptr<HvWifiLocation> fLocation;
};

TEST_F(WifiLocationManagerTest, OnlyAFreshFixOfTheWantedAccuracyAndIntegrityIsTaken) {
  struct Case {
    std::vector<mrd::Location> fixes;
    const char* line;
    bool published;
  };
  const double km = mrd::kLocationAccuracyKilometer;
  const Case cases[] = {
      {{fix(60)}, "WifiLocation Obtained", true},
      {{fix(61)}, "WifiLocation timestamp exceeds limit. Ignore it", false},
      {{fix(-61)}, "WifiLocation timestamp exceeds limit. Ignore it", false},
      {{fix(-60)}, "WifiLocation Obtained", true},
      {{fix(0, km)}, "WifiLocation Obtained", true},
      {{fix(0, km + 1)}, "WifiLocation not of desired accuracy and integrity", false},
      {{fix(0, km, mrd::kLocationIntegrityNone)}, "WifiLocation not of desired accuracy and integrity", false},
      {{fix(0, km, mrd::kLocationIntegrityHigh)}, "WifiLocation Obtained", true},
      {{fix(0), fix(0, km + 1)}, "WifiLocation not of desired accuracy and integrity", false},
      {{fix(0, km + 1), fix(61), fix(0)}, "WifiLocation Obtained", true},
  };
  manager().startLocationUpdates();
  ASSERT_EQ(fBackend->starts(), 1);
  EXPECT_EQ(fBackend->fRequest.desktopId, kWifiCallingLocationBundleId);
  EXPECT_EQ(fBackend->fRequest.distanceFilter, 0);
  EXPECT_EQ(fBackend->fRequest.desiredAccuracy, mrd::kLocationAccuracyKilometer);
  int index = 0;
  for (const Case& c : cases) {
    const size_t before = count(c.line);
    const size_t published = fPublished.seen().size();
    report(c.fixes);
    EXPECT_EQ(count(c.line), before + 1) << index;
    EXPECT_EQ(fPublished.seen().size(), published + (c.published ? 1 : 0)) << index;
    ++index;
  }
  EXPECT_EQ(fPublished.seen().back(), (std::pair<double, double>(52.5, 13.25)));
  ASSERT_TRUE(manager().copyLastKnownLocation());
  EXPECT_EQ(manager().copyLastKnownLocation()->horizontalAccuracy, mrd::kLocationAccuracyKilometer);
  // A fix that is ignored leaves the updates running.
  EXPECT_EQ(fBackend->stops(), 0);
  EXPECT_TRUE(manager().locationRequested());
}

enum class Action { kInitialize, kServiceOn, kServiceOff, kUserOn, kUserOff };

TEST_F(WifiLocationManagerTest, TheBundleIsDeniedWhileVoWiFiIsOffAndRestoredWhenItComesOn) {
  struct Case {
    const char* name;
    std::optional<uint32_t> savedBefore;
    int statusBefore;
    Action action;
    int statusAfter;
    std::optional<uint32_t> savedAfter;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"initialize, nothing saved", std::nullopt, 3, Action::kInitialize, 2, 3u,
       {"HvWifiLocationManager: Successfully save current authorization status Allowed (3)",
        "HvWifiLocationManager: Set location status authorized: false",
        "HvWifiLocationManager initialized. Saved authorization status: Allowed (3)"}},
      {"initialize, one saved", 0u, 3, Action::kInitialize, 2, 0u,
       {"HvWifiLocationManager: Authorization status had already been saved previously. Saved: "
        "kMrdAuthorizationStatusNotDetermined, Current: Allowed (3)",
        "HvWifiLocationManager initialized. Saved authorization status: kMrdAuthorizationStatusNotDetermined"}},
      {"on after denied", 2u, 2, Action::kServiceOn, 2, std::nullopt,
       {"HvWifiLocationManager: VoWiFi service is ON", "HvWifiLocationManager: Set location status authorized: false",
        "HvWifiLocationManager: Successfully restored saved authorization status kMrdAuthorizationStatusDenied"}},
      {"on after restricted", 1u, 2, Action::kServiceOn, 2, std::nullopt,
       {"HvWifiLocationManager: Successfully restored saved authorization status kMrdAuthorizationStatusRestricted"}},
      {"on after not determined", 0u, 2, Action::kServiceOn, 3, std::nullopt,
       {"HvWifiLocationManager: Set location status authorized: true",
        "HvWifiLocationManager: Successfully restored saved authorization status kMrdAuthorizationStatusNotDetermined"}},
      {"on, nothing saved", std::nullopt, 4, Action::kServiceOn, 4, std::nullopt,
       {"HvWifiLocationManager: No saved authorization status to restore. Current: Allowed (4)"}},
      {"off, nothing saved", std::nullopt, 3, Action::kServiceOff, 2, 3u,
       {"HvWifiLocationManager: VoWiFi service is OFF",
        "HvWifiLocationManager: Successfully save current authorization status Allowed (3)"}},
      {"off, one saved", 0u, 3, Action::kServiceOff, 2, 0u,
       {"HvWifiLocationManager: Authorization status had already been saved previously. Saved: "
        "kMrdAuthorizationStatusNotDetermined, Current: Allowed (3)"}},
      {"user on", std::nullopt, 2, Action::kUserOn, 2, 3u,
       {"HvWifiLocationManager: VoWiFi service enabled by user",
        "HvWifiLocationManager: Expecting authorization status allowed: true",
        "HvWifiLocationManager: Successfully save expected authorization status Allowed (3)"}},
      {"user off", 1u, 2, Action::kUserOff, 2, 1u, {"HvWifiLocationManager: VoWiFi service disabled by user"}},
  };
  for (const Case& c : cases) {
    fLocation.reset();
    fPump.drain();
    fLog->clear();
    properties()->remove(kWifiCallingLocationAuthorizationKey);
    if (c.savedBefore) {
      ASSERT_TRUE(properties()->setHexValue(kWifiCallingLocationAuthorizationKey, *c.savedBefore));
    }
    setStatus(c.statusBefore);
    switch (c.action) {
      case Action::kInitialize:
        manager().initialize();
        break;
      case Action::kServiceOn:
        manager().setVoWiFiServiceStatus(true);
        break;
      case Action::kServiceOff:
        manager().setVoWiFiServiceStatus(false);
        break;
      case Action::kUserOn:
        manager().setVoWiFiServiceEnabledByUser(true);
        break;
      case Action::kUserOff:
        manager().setVoWiFiServiceEnabledByUser(false);
        break;
    }
    EXPECT_EQ(status(), c.statusAfter) << c.name;
    EXPECT_EQ(saved(), c.savedAfter) << c.name;
    for (const auto& line : c.lines) EXPECT_EQ(count(line), 1u) << c.name << ": " << line;
    if (c.action == Action::kUserOff) {
      EXPECT_EQ(count("Expecting authorization status"), 0u);
    }
  }
  // The saved value is written "0x%x".
  properties()->remove(kWifiCallingLocationAuthorizationKey);
  setStatus(10);
  manager().setVoWiFiServiceStatus(false);
  EXPECT_EQ(properties()->get(kWifiCallingLocationAuthorizationKey, ""), "0xa");
}

TEST_F(WifiLocationManagerTest, ASecondInitializeDoesNothing) {
  setStatus(3);
  manager().initialize();
  setStatus(4);
  manager().initialize();
  EXPECT_EQ(count("HvWifiLocationManager initialized."), 1u);
  EXPECT_EQ(status(), 4);
  EXPECT_EQ(saved(), 3u);
}

TEST_F(WifiLocationManagerTest, AFailedWriteIsLoggedAndTheStatusStaysInForce) {
  plat::files::testing::setBeforeRename([](const char*) { return false; });
  setStatus(3);
  manager().initialize();
  EXPECT_EQ(count("HvWifiLocationManager: Failed to save current authorization status Allowed (3)"), 1u);
  EXPECT_EQ(status(), 2) << "denied all the same";
  manager().setVoWiFiServiceEnabledByUser(true);
  EXPECT_EQ(count("HvWifiLocationManager: Failed to save expected authorization status Allowed (3)"), 1u);
  plat::files::testing::setBeforeRename(nullptr);
  EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(WifiLocationManagerTest, ErrorsStopTheUpdatesAndOnlyAccessDeniedMarksTheServiceDenied) {
  struct Case {
    int code;
    const char* line;
    bool denied;
    bool stopped;
  };
  const Case cases[] = {
      {mrd::kErrorLocationUnknown, "WifiLication Skipping recoverable error", false, false},
      {mrd::kErrorDenied, "Stop WifiLocation Update", true, true},
      {2, "Stop WifiLocation Update", false, true},
  };
  for (const Case& c : cases) {
    fLocation.reset();
    fPump.drain();
    fLog->clear();
    const int stops = fBackend->stops();
    manager().startLocationUpdates();
    fail(c.code);
    EXPECT_EQ(count(c.line), 1u) << c.code;
    EXPECT_EQ(manager().isLocationServiceDenied(), c.denied) << c.code;
    EXPECT_EQ(manager().locationRequested(), !c.stopped) << c.code;
    EXPECT_EQ(fBackend->stops(), stops + (c.stopped ? 1 : 0)) << c.code;
  }
}

TEST_F(WifiLocationManagerTest, AuthorisationChangesReachTheManagerAndADeniedBundleIsRefusedAtStart) {
  setStatus(3);
  manager().startLocationUpdates();
  EXPECT_TRUE(fLocation->isLocationServiceAuthorized());
  change(mrd::kDenied);
  EXPECT_EQ(count("WifiLocation service access is not authorized"), 1u);
  EXPECT_FALSE(manager().locationRequested());
  EXPECT_EQ(fBackend->stops(), 1);
  EXPECT_FALSE(fLocation->isLocationServiceAuthorized());
  // A denied bundle fails at once, without the service being asked.
  manager().startLocationUpdates();
  fPump.drain();
  EXPECT_EQ(fBackend->starts(), 1);
  EXPECT_TRUE(manager().isLocationServiceDenied());
  change(mrd::kAuthorizedAlways);
  EXPECT_EQ(count("WifiLocation service access is authorized"), 1u);
  EXPECT_TRUE(fLocation->isLocationServiceAuthorized());
  // Without location services the wrapper answers false whatever the bundle's status.
  fBackend->fEnabled = false;
  EXPECT_FALSE(fLocation->isLocationServiceAuthorized());
  manager().startLocationUpdates();
  EXPECT_EQ(count("WifiLocation services are disabled"), 1u);
}

TEST_F(WifiLocationManagerTest, UpdatesStartOnceAndTheDumpShowsBothStatuses) {
  manager().shouldUpdateLocation(true);
  manager().shouldUpdateLocation(true);
  EXPECT_EQ(fBackend->starts(), 1);
  EXPECT_EQ(count("WifiLocation update already enabled"), 1u);
  setStatus(4);
  manager().handleDumpState();
  ASSERT_GE(fLog->texts().size(), 3u);
  auto texts = fLog->texts();
  EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
            (std::vector<std::string>{"------ HvWifiLocationManager state ------",
                                      "LocationRequested: 1, LocationAvailable: 0, LocationServiceDenied: 0, "
                                      "LocationServiceAuthorized: 1",
                                      "Current status: 4, Saved status: -1"}));
  ASSERT_TRUE(properties()->setHexValue(kWifiCallingLocationAuthorizationKey, 2u));
  manager().handleDumpState();
  EXPECT_EQ(fLog->texts().back(), "Current status: 4, Saved status: 2");
  EXPECT_EQ(authorizationStatusToString(4), "Allowed (4)");
}

// The GeoClue2 backend under the Wi-Fi calling manager, against a fake GeoClue2 on a private bus.
class WifiLocationGeoClueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mrd::MrdLocationManager::setAuthorizationStoreForTesting(fStore);
    fStore->setStatus(kWifiCallingLocationBundleId, mrd::kAuthorizedAlways);
    fBus = wdtest::startPrivateSystemBus(fRoot("/bus.conf"), fRoot("/bus"));
    ASSERT_TRUE(fBus) << "dbus-daemon did not start";
  }
  void TearDown() override {
    fLocation.reset();
    fPump.drain();
    fGeoClue.reset();
    fBus.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    mrd::MrdLocationManager::setAuthorizationStoreForTesting(nullptr);
  }
  void startGeoClue(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(WD_BINARY_DIR) + "/bin/WdTestFakeGeoClue");
    fGeoClue = std::make_unique<wdtest::ChildProcess>(args);
    std::string line;
    ASSERT_TRUE(fGeoClue->readLine(line));
    ASSERT_EQ(line, "ready");
  }
  std::vector<std::string> lines(size_t count) {
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < count && fGeoClue->readLine(line); ++i) out.push_back(line);
    return out;
  }
  static std::string fixArg(double age) {
    return "48.5,2.25,900," + std::to_string(static_cast<long long>(std::time(nullptr)) - static_cast<long long>(age));
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::MainQueuePump fPump;
  Published fPublished;
  std::shared_ptr<FakeStore> fStore = std::make_shared<FakeStore>();
  std::unique_ptr<wdtest::ChildProcess> fBus;
  std::unique_ptr<wdtest::ChildProcess> fGeoClue;
  std::shared_ptr<HvWifiLocation> fLocation;
};

TEST_F(WifiLocationGeoClueTest, AskedAtCityLevelWithoutThresholdAndOnlyTheFreshFixIsPublished) {
  startGeoClue({"--fix", fixArg(100), "--fix", fixArg(10)});
  fLocation = HvWifiLocation::create(dispatch::mainQueue());
  fLocation->startLocationUpdates();
  EXPECT_EQ(lines(4), (std::vector<std::string>{"set DesktopId " + std::string(kWifiCallingLocationBundleId),
                                                "set DistanceThreshold 0", "set RequestedAccuracyLevel 4", "start"}));
  ASSERT_TRUE(fPump.until([&] { return !fPublished.seen().empty(); }));
  EXPECT_EQ(fLog->count("WifiLocation timestamp exceeds limit. Ignore it"), 1u) << "the one stamped 100 s ago";
  EXPECT_EQ(fPublished.seen(), (std::vector<std::pair<double, double>>{{48.5, 2.25}}));
  EXPECT_EQ(fLocation->manager()->copyLastKnownLocation()->integrity, mrd::kLocationIntegrityLow);
  fLocation->stopLocationUpdates();
  EXPECT_EQ(lines(1), (std::vector<std::string>{"stop"}));
}

TEST_F(WifiLocationGeoClueTest, AccessDeniedAtStartMarksTheServiceDenied) {
  startGeoClue({"--deny"});
  fLocation = HvWifiLocation::create(dispatch::mainQueue());
  fLocation->startLocationUpdates();
  ASSERT_TRUE(fPump.until([&] { return fLocation->manager()->isLocationServiceDenied(); }));
  EXPECT_FALSE(fLocation->manager()->locationRequested());
}

}  // namespace
