// The location-based country determination in a program of its own, so that it is made here
// first: what it does before its location manager's wrapper exists, and then one look-up end to
// end over a fake GeoClue2 on a private bus and a scripted mobile helper, the address coming
// back through the request handler as the helper sends it.
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainQueuePump.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/LocationCountrySupport.h"
#include "ZIV/Modules/Data/Includes/HvWifiLocationManager.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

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

 private:
  std::mutex fLock;
  std::map<std::string, int> fStatus;
};

TEST(LocationCountryEndToEnd, BeforeTheWrapperNothingIsLookedUpThenOneFixBecomesTheAddress) {
  std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
  ZIVPersistentProperties::instance();
  auto store = std::make_shared<FakeStore>();
  store->setStatus(kWifiCallingLocationBundleId, mrd::kAuthorizedAlways);
  mrd::MrdLocationManager::setAuthorizationStoreForTesting(store);
  wdtest::TempRoot root;
  auto bus = wdtest::startPrivateSystemBus(root("/bus.conf"), root("/bus"));
  ASSERT_TRUE(bus) << "dbus-daemon did not start";
  wdtest::ChildProcess geoClue({std::string(WD_BINARY_DIR) + "/bin/WdTestFakeGeoClue"});
  std::string line;
  ASSERT_TRUE(geoClue.readLine(line));
  ASSERT_EQ(line, "ready");
  wdtest::ScopedLogCapture log;
  wdtest::CivicHelper helper;
  ASSERT_TRUE(helper.listening());
  wdtest::CivicSignals signals;

  // Made now; its wrapper waits for the main queue, which this test serves only later.
  auto country = hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
  EXPECT_FALSE(country->requestCivicInfo());
  EXPECT_EQ(country->copyCivicInfo().fLatitude, 0);
  EXPECT_EQ(log->count("HvLocationBasedCountryDetermination::requestCivicInfo location service not authorized"), 1u);
  country->setVoWiFiFeatureEnabled(true);
  country->setVoWiFiServiceEnabledByUser(true);
  ASSERT_TRUE(log->waitFor("setVoWiFiServiceEnabledByUser(): WifiCalling location should be ready by now"));
  for (const auto& l : log->lines()) {
    if (l.text == "setVoWiFiServiceEnabledByUser(): WifiCalling location should be ready by now") {
      EXPECT_EQ(l.level, 80u);
    }
  }
  EXPECT_EQ(log->count("HvWifiLocationManager: VoWiFi service is ON"), 0u);

  wdtest::MainQueuePump pump;
  ASSERT_TRUE(pump.until([&] { return country->wifiLocation() != nullptr; }));
  EXPECT_EQ(log->count("handleWifiLocationCreated"), 1u);
  // The switch set before the wrapper existed is applied once it is made: denied at
  // initialisation, then restored.
  EXPECT_EQ(log->count("HvWifiLocationManager: VoWiFi service is ON"), 1u);
  EXPECT_EQ(log->count("HvWifiLocationManager: Successfully restored saved authorization status Allowed (3)"), 1u);
  EXPECT_EQ(store->status(kWifiCallingLocationBundleId), mrd::kAuthorizedAlways);
  ASSERT_TRUE(pump.until([&] { return country->isLocationServiceAuthorized(); }));

  ASSERT_TRUE(country->requestCivicInfo());
  wdtest::CivicRequestHandler handler;
  // The fake's one fix (48.5, 2.25) reaches the helper as a civic request.
  ASSERT_TRUE(pump.until([&] { return country->wifiLocation()->manager()->copyLastKnownLocation().has_value(); }));
  EXPECT_EQ(helper.waitForCivicRequests(1), (std::vector<std::pair<double, double>>{{48.5, 2.25}}));
  // The helper answers with the request the daemon serves.
  handler.send("FR", "IDF", "Paris", "75001");
  const CivicInfo info = country->copyCivicInfo();
  EXPECT_EQ(std::vector<std::string>({info.fCountry, info.fState, info.fCity, info.fPostalCode}),
            std::vector<std::string>({"FR", "IDF", "Paris", "75001"}));
  EXPECT_EQ(info.fLatitude, 48.5);
  EXPECT_EQ(info.fLongitude, 2.25);
  EXPECT_EQ(signals.take(), (std::vector<std::string>{"country", "state"}));
  EXPECT_EQ(log->count("Paris"), 0u);
  pump.drain();
  mrd::MrdLocationManager::setAuthorizationStoreForTesting(nullptr);
}

}  // namespace
