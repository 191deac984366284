// The location-based country determination over a scripted location backend (reports served on
// the main queue by the test) and a scripted mobile helper on real sockets: one look-up from the
// request to the civic address, the civic signals, the VoWiFi switches, the dump, and the
// home-country test.
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainQueuePump.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/ScriptedLocationBackend.h"
#include "Tests/ZIV/Modules/Data/Source/LocationCountrySupport.h"
#include "ZIV/Modules/Data/Includes/HvWifiLocationManager.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using ScriptedBackend = wdtest::ScriptedLocationBackend;

// Authorisation store held in memory, with one lock around both calls. A bundle that was never set
// reads as not determined, and a later status replaces the earlier one.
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

// The process-wide object keeps the manager it made first, and with it the backend: one of each
// for the whole program.
std::shared_ptr<ScriptedBackend> backend() {
  // The pointer is never deleted, so its reference keeps the backend alive even while static
  // objects are being destroyed at exit.
  static auto* made = new std::shared_ptr<ScriptedBackend>(std::make_shared<ScriptedBackend>());
  return *made;
}
std::shared_ptr<FakeStore> store() {
  static auto* made = new std::shared_ptr<FakeStore>(std::make_shared<FakeStore>());
  return *made;
}

std::string gHomeMcc;
std::string homeMcc() { return gHomeMcc; }
std::string noMnc() { return ""; }
// The same function fills the first and third slots and reads gHomeMcc when called, so a test
// changes the home country by assigning that string, without binding again.
const SubscriberMccFacade kSubscriber{homeMcc, noMnc, homeMcc};

// Each test gets its own log capture, pump, helper and signal recorder, but the country object,
// backend and store are shared by the whole program. State left in those three is therefore
// carried from test to test, which is why SetUp and TearDown put the switch, the authorisation and
// the pending request into a known state.
class CountryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    ZIVPersistentProperties::instance();
    mrd::MrdLocationManager::setBackendForTesting(backend());
    mrd::MrdLocationManager::setAuthorizationStoreForTesting(store());
    store()->setStatus(kWifiCallingLocationBundleId, mrd::kAuthorizedAlways);
    ASSERT_TRUE(fHelper.listening());
    // The manager may not exist yet when the object has just been made, so the main queue is
    // served until it appears. The steps after this need it.
    ASSERT_TRUE(fPump.until([&] { return fCountry->wifiLocation() != nullptr; }));
    // VoWiFi on: the bundle is authorised again.
    fCountry->setVoWiFiFeatureEnabled(true);
    settle();
    ASSERT_TRUE(fCountry->isLocationServiceAuthorized());
  }
  // Switching the feature off makes the switch in the next SetUp a real change, and a change is
  // what gets passed on to the manager.
  void TearDown() override {
    fCountry->setVoWiFiFeatureEnabled(false);
    fCountry->setCivicInfo("", "", "", "");  // no request left out
    settle();
  }
  // The object's queue and the main queue, twice: what one posts to the other has run.
  void settle() {
    // getCountryCode waits for the object's queue and drain runs what that left on the main queue.
    // Three rounds cover work that goes from one queue to the other and back again.
    for (int i = 0; i < 3; ++i) {
      fCountry->getCountryCode();
      fPump.drain();
    }
  }
  // Delivers one report with the present time straight to the backend's sink, then runs what it
  // posted to the main queue. The sink must already be set, so a look-up has to be started and
  // settled first.
  void fix(double latitude, double longitude) {
    mrd::Location l;
    l.latitude = latitude;
    l.longitude = longitude;
    l.horizontalAccuracy = 100;
    l.timestamp = static_cast<double>(std::time(nullptr));
    backend()->sink()->locations({l});
    fPump.drain();
  }
  size_t count(const std::string& text) { return fLog->count(text); }

  // Members are built in this order, so the log capture, the pump and the helper are in place
  // before fCountry below can create the process-wide object.
  wdtest::ScopedLogCapture fLog;
  wdtest::MainQueuePump fPump;
  wdtest::CivicHelper fHelper;
  wdtest::CivicSignals fSignals;
  // The comma expression sets the backend and the store before instance() is called. Members are
  // initialised before SetUp runs, so setting them there alone would be too late for the first
  // test, where the object is made.
  std::shared_ptr<HvLocationBasedCountryDetermination> fCountry =
      (mrd::MrdLocationManager::setBackendForTesting(backend()),
       mrd::MrdLocationManager::setAuthorizationStoreForTesting(store()),
       hvu::Singleton<HvLocationBasedCountryDetermination>::instance());
};

TEST_F(CountryTest, OneFixBecomesOneCivicRequestAndLaterFixesAreUnsolicited) {
  ASSERT_TRUE(fCountry->requestCivicInfo());
  EXPECT_EQ(count("HvLocationBasedCountryDetermination::requestCivicInfo: start location lookup"), 1u);
  settle();
  ASSERT_TRUE(backend()->sink());
  // The backend counts stops over the whole program, so the check below compares with this value
  // and not with a fixed number.
  const int stops = backend()->stops();
  fix(52.52, 13.405);
  EXPECT_EQ(fHelper.waitForCivicRequests(1), (std::vector<std::pair<double, double>>{{52.52, 13.405}}));
  EXPECT_GE(backend()->stops(), stops + 1) << "the first fix stops the updates";
  // The coordinates are stored as soon as the fix is handled, before the helper has answered with
  // an address.
  CivicInfo info = fCountry->copyCivicInfo();
  EXPECT_EQ(info.fLatitude, 52.52);
  EXPECT_EQ(info.fLongitude, 13.405);
  // The coordinates stay out of the log.
  EXPECT_EQ(count("HvLocationBasedCountryDetermination::handleWifiLocationAvailable_sync ********, ********"), 1u);
  EXPECT_EQ(count("52.52"), 0u);

  // Two different refusals: the fix at 1, 2 is dropped because the look-up already has its fix,
  // and the direct request for 3, 4 because the request for 52.52, 13.405 is still unanswered.
  // Both log waits come before the counts, so neither refusal can still be pending when they are
  // read.
  fix(1, 2);
  ASSERT_TRUE(fLog->waitFor("handleWifiLocationAvailable_sync ignoring unsolicited update"));
  fCountry->requestCurrentCivicInfo(3, 4);
  ASSERT_TRUE(fLog->waitFor("HvLocationBasedCountryDetermination was already requesting Current Civic Info"));
  EXPECT_EQ(fHelper.civicRequests().size(), 1u);
  EXPECT_EQ(fCountry->copyCivicInfo().fLatitude, 52.52);

  // The helper's answer ends the request: nothing about a missing helper.
  wdtest::CivicRequestHandler handler;
  handler.send("DE", "BE", "Berlin", "10115");
  info = fCountry->copyCivicInfo();
  EXPECT_EQ(std::vector<std::string>({info.fCountry, info.fState, info.fCity, info.fPostalCode}),
            std::vector<std::string>({"DE", "BE", "Berlin", "10115"}));
  // That line is logged when an address arrives with no request out, so a count of zero shows the
  // request was held until this answer.
  EXPECT_EQ(count("setCivicInfo was called without a helper"), 0u);
  EXPECT_EQ(count("HvLocationBasedCountryDetermination::setCivicInfo received : country = DE, state = BE, city = "
                  "********, postalCode = ********"),
            1u);
  EXPECT_EQ(fSignals.take(), (std::vector<std::string>{"country", "state"}));
  fCountry->dumpState();
  // Waits for the object's queue, so the dump is in the log before the texts are copied.
  fCountry->getCountryCode();
  auto texts = fLog->texts();
  const auto header = std::find(texts.begin(), texts.end(), "------ LocationBasedCountryDetermination state ------");
  ASSERT_NE(header, texts.end());
  // The six lines must follow each other directly, with the manager's own dump starting right
  // after the object's. RequestedLocation is back to 0 because the request has ended.
  EXPECT_EQ(std::vector<std::string>(header, header + 6),
            (std::vector<std::string>{"------ LocationBasedCountryDetermination state ------", "VoWiFiFeatureEnabled: 1",
                                      "WifiLocation: valid, RequestedLocation: 0", "Longitude: ********, Latitude: ********",
                                      "LastKnownCountryCode: DE, LastKnownState:BE, LastKnownCity:********, "
                                      "LastKnownPostalCode:********",
                                      "------ HvWifiLocationManager state ------"}));
  EXPECT_EQ(count("Berlin"), 0u);
  EXPECT_EQ(count("10115"), 0u);
}

TEST_F(CountryTest, AFailedCivicRequestEndsTheRequestSoTheNextFixMayAskAgain) {
  // Set before the fix, since the fix is what sends the request to the helper.
  fHelper.setCivicAnswer(wdhelper::kHelperNotSupported);
  ASSERT_TRUE(fCountry->requestCivicInfo());
  settle();
  fix(10, 20);
  // This wait matters: until the error has been handled the first request still counts as out, and
  // the one for 30, 40 would be refused as already requesting.
  ASSERT_TRUE(fLog->waitFor("HvLocationBasedCountryDetermination Got error requesting civic info 46"));
  fCountry->requestCurrentCivicInfo(30, 40);
  EXPECT_EQ(fHelper.waitForCivicRequests(2), (std::vector<std::pair<double, double>>{{10, 20}, {30, 40}}));
  EXPECT_EQ(count("already requesting"), 0u);
}

TEST_F(CountryTest, ADeniedBundleGetsNoLookUp) {
  fCountry->setVoWiFiFeatureEnabled(false);  // denies the bundle
  // The denial reaches the store by way of the queues, so it has to settle before the
  // authorisation is read.
  settle();
  EXPECT_FALSE(fCountry->isLocationServiceAuthorized());
  EXPECT_FALSE(fCountry->requestCivicInfo());
  EXPECT_EQ(count("HvLocationBasedCountryDetermination::requestCivicInfo location service not authorized"), 1u);
  // Zero is expected even when an earlier test in the same process had a fix.
  EXPECT_EQ(fCountry->copyCivicInfo().fLatitude, 0);
}

// No request is out here, so each address also logs the missing helper, yet it is stored all the
// same.
TEST_F(CountryTest, TheAddressIsStoredAndAnnouncedByWhatItHolds) {
  struct Case {
    const char* country;
    const char* state;
    std::vector<std::string> signals;
  };
  // A signal depends on the field being filled, not on its having changed. In the second row the
  // empty country replaces the stored DE, but only the state is announced.
  const Case cases[] = {
      {"DE", "BY", {"country", "state"}},
      {"", "BY", {"state"}},
      {"FR", "", {"country"}},
      {"", "", {}},
  };
  wdtest::CivicRequestHandler handler;
  for (const Case& c : cases) {
    // Empties the recorder, so signals from the SetUp or the row before are not counted for this
    // one.
    fSignals.take();
    const size_t before = count("HvLocationBasedCountryDetermination::setCivicInfo was called without a helper");
    handler.send(c.country, c.state, "Munich", "");
    CivicInfo info = fCountry->copyCivicInfo();
    EXPECT_EQ(info.fCountry, c.country);
    EXPECT_EQ(info.fState, c.state);
    EXPECT_EQ(info.fCity, "Munich");
    EXPECT_EQ(fSignals.take(), c.signals) << c.country << "/" << c.state;
    EXPECT_EQ(count("HvLocationBasedCountryDetermination::setCivicInfo was called without a helper"), before + 1);
  }
  EXPECT_EQ(count("postalCode = ********"), 0u) << "an empty postal code is shown empty";
}

TEST_F(CountryTest, TheFeatureSwitchReachesTheManagerOnlyWhenItChanges) {
  // Counted from here: the manager is told the switch once more when the process-wide object made
  // its manager, in whichever test came first.
  const size_t on = count("HvWifiLocationManager: VoWiFi service is ON");
  const size_t off = count("HvWifiLocationManager: VoWiFi service is OFF");
  const size_t byUser = count("HvWifiLocationManager: VoWiFi service enabled by user");
  // SetUp left the feature on, so the first call changes nothing, the second logs OFF, the third
  // logs ON and the fourth changes nothing: one more of each.
  fCountry->setVoWiFiFeatureEnabled(true);
  fCountry->setVoWiFiFeatureEnabled(false);
  fCountry->setVoWiFiFeatureEnabled(true);
  fCountry->setVoWiFiFeatureEnabled(true);
  settle();
  EXPECT_EQ(count("HvWifiLocationManager: VoWiFi service is ON"), on + 1);
  EXPECT_EQ(count("HvWifiLocationManager: VoWiFi service is OFF"), off + 1);
  fCountry->setVoWiFiServiceEnabledByUser(true);
  settle();
  EXPECT_EQ(count("HvWifiLocationManager: VoWiFi service enabled by user"), byUser + 1);
}

// Anything unknown counts as being at home: no current country, no home code or a helper error all
// give true. A false answer needs both sides known and no match between them.
TEST_F(CountryTest, TheHomeCountryIsUnknownUnlessBothCountriesAreKnown) {
  const std::string bundle = wdtest::processRoot() + "/var/mobile/Library/CarrierDefault.bundle";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle + "/ISO2MCC.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>de</key><array>"
         "<string>262</string><string>263</string></array><key>us</key><array><string>310</string></array>"
         "</dict></plist>\n";
  // The table is written and closed by now; telling the cache that the bundle changed makes it
  // take up the new file.
  IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
  bindSubscriberMccFacade(&kSubscriber);
  struct Case {
    const char* country;
    int32_t error;
    const char* home;
    bool answer;
    const char* line;
  };
  // The helper says DE while the table's key is de, so the match ignores case. Code 263 is the
  // second entry for de and still counts as home, while 310 belongs to us and gives the one false
  // answer.
  const Case cases[] = {
      {"DE", 0, "262", true, "isInHomeCountry: Got current coutry code = DE"},
      {"DE", 0, "263", true, "isInHomeCountry: Got current coutry code = DE"},
      {"DE", 0, "310", false, "isInHomeCountry: Got current coutry code = DE"},
      {"", 0, "310", true, "isInHomeCountry: Got current coutry code = "},
      {"US", 0, "", true, "isInHomeCountry: invalid homeMcc."},
      {"DE", wdhelper::kHelperNotSupported, "310", true, "isInHomeCountry: Got error getting country code 46"},
  };
  for (const Case& c : cases) {
    fHelper.setCountryAnswer(c.country, c.error);
    gHomeMcc = c.home;
    // The three DE rows log the same line, so its count goes from 0 to 3 over them and each row
    // checks for one more than before.
    const size_t before = count(c.line);
    EXPECT_EQ(HvLocationBasedCountryDetermination::isInHomeCountry(), c.answer) << c.country << " " << c.home;
    EXPECT_EQ(count(c.line), before + 1) << c.line;
  }
  // The facade is bound for the whole process, so it is taken away again before other tests run.
  bindSubscriberMccFacade(nullptr);
  IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
}

}  // namespace
