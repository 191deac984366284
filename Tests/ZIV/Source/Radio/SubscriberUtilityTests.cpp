// The subscriber MCC and MNC: refreshes from the match information, the IMSI and the SIM model,
// the supported-SIM correction over both carrier domains, the events after every refresh, the
// getters and the dump.

#include "ZIV/Source/SubscriberUtility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Events/SubscriberEvents.h"
#include "Source/ModelMask.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeBundleHandler.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"

using hvu::ts::TsSharedRef;

namespace {

using DictRef = TsSharedRef<TsDictionaryRef>;

DictRef dict(const std::map<std::string, std::string>& values) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  for (const auto& [k, v] : values) TsDictionarySetValueForKey(d, k, hvu::ts::makeTsStringFromStdString(v).get());
  return DictRef::adopt(d);
}

// "SupportedSIMs" by domain.
class FakeSettings final : public CarrierSettingsLookup {
 public:
  std::map<std::string, std::vector<std::string>> sims;
  TsTypeRef copyValue(TsStringRef, TsStringRef, TsTypeRef def, bool) override { return TsRetain(def); }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef def, bool) override {
    auto it = sims.find(std::string(TsStringGetView(domain)));
    if (TsStringGetView(key) != "SupportedSIMs" || it == sims.end()) return TsRetain(def);
    TsMutableArrayRef a = TsArrayCreateMutable();
    for (const auto& s : it->second) TsArrayAppendValue(a, hvu::ts::makeTsStringFromStdString(s).get());
    return a;
  }
};

struct Announced {
  std::mutex lock;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard<std::mutex> held(lock);
    events.push_back(std::move(e));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> held(lock);
    return std::exchange(events, {});
  }
};

class SubscriberUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default bundle's MCC table, for the ISO comparison of the supported SIMs.
    std::filesystem::create_directories(fRoot(kDefaultBundle));
    std::ofstream(fRoot(std::string(kDefaultBundle) + "/MCC2ISO.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>310</key><string>us</string><key>311</key><string>us</string>"
           "<key>234</key><string>gb</string><key>208</key><string>fr</string></dict></plist>\n";
    IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
    fLogs.server()->start();
    bindCarrierSettings(&fSettings);
    setModelMask(0x2000 | 0x100000);
  }
  void TearDown() override {
    IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
    for (auto* c : {&fHome, &fHomeInfo, &fRoam, &fRoamInfo}) c->disconnect();
    setModelMask(0);
    bindCarrierSettings(nullptr);
    fBundles.setPrimaryMatch({});
    fBundles.setNames("Carrier.bundle", "Carrier.bundle");
  }
  std::vector<std::string> lines() { return fLogs.texts("subutil"); }
  bool logged(const std::string& text) { return fLogs.has("subutil", text); }
  // A "[home]" set-up with `match`, waited for.
  void setUp(const std::shared_ptr<SubscriberUtility>& u, BundleTechnologyType type, DictRef match,
             DictRef technology = dict({{"t", "1"}})) {
    event::carrier_bundle_setup_info(type, BundleChangeType{}, match, technology);
    u->copyRecords();
  }

  static constexpr const char* kDefaultBundle = "/var/mobile/Library/CarrierDefault.bundle";
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeBundleHandler& fBundles = wdtest::FakeBundleHandler::installed();
  FakeSettings fSettings;
  Announced fAnnounced;
  event::Connection fHome = event::subscriber_mcc_mnc_computed.connect(
      [this](const std::string& mcc, const std::string& mnc) { fAnnounced.add("home " + mcc + "/" + mnc); });
  event::Connection fHomeInfo = event::subscriber_mcc_mnc_computed_info.connect(
      [this](const std::string& mcc, const std::string& mnc, DictRef) { fAnnounced.add("home_info " + mcc + "/" + mnc); });
  event::Connection fRoam = event::sec_subscriber_mcc_mnc_computed.connect(
      [this](const std::string& mcc, const std::string& mnc) { fAnnounced.add("roam " + mcc + "/" + mnc); });
  event::Connection fRoamInfo = event::sec_subscriber_mcc_mnc_computed_info.connect(
      [this](const std::string& mcc, const std::string& mnc, DictRef) { fAnnounced.add("roam_info " + mcc + "/" + mnc); });
};

TEST_F(SubscriberUtilityTest, CreationRefreshesBothAndThisBuildAnnouncesEmptyStrings) {
  setModelMask(0);
  auto u = SubscriberUtility::create();
  u->copyRecords();
  EXPECT_EQ(fAnnounced.take(), (std::vector<std::string>{"home /", "home_info /", "roam /", "roam_info /"}));
  EXPECT_TRUE(logged("[home] Matching info is not present"));
  EXPECT_TRUE(logged("[roam] Matching info is not present"));
  EXPECT_EQ(u->getSubscriberMcc(), "");
}

TEST_F(SubscriberUtilityTest, MatchInfoGivesTheCodesAndEveryRefreshAnnounces) {
  auto u = SubscriberUtility::create();
  u->copyRecords();
  fAnnounced.take();
  setUp(u, kBundleTechnologySimBased, dict({{"MCC", "310"}, {"MNC", "410"}}));
  EXPECT_TRUE(logged("[home] Bundle type is changing from " + std::string(asString(kBundleTechnologyTypeUnknown)) +
                     " to " + asString(kBundleTechnologySimBased)));
  EXPECT_TRUE(logged("[home] Matching info provided the Subscriber MCC: 310, Last known MCC:  MNC: 410"));
  EXPECT_EQ(u->getSubscriberMcc(), "310");
  EXPECT_EQ(u->getSubscriberMnc(), "410");
  // The same again: nothing changes but the last-known MCC, and both events repeat.
  setUp(u, kBundleTechnologySimBased, dict({{"MCC", "310"}, {"MNC", "410"}}));
  EXPECT_EQ(u->getLastKnownSubscriberMcc(), "310");
  // No technology dictionary: unchanged, announced.
  event::carrier_bundle_setup_info(kBundleTechnologySimBased, BundleChangeType{}, dict({{"MCC", "234"}}), DictRef());
  u->copyRecords();
  EXPECT_EQ(fAnnounced.take(), (std::vector<std::string>{"home 310/410", "home_info 310/410", "home 310/410",
                                                         "home_info 310/410", "home 310/410", "home_info 310/410"}));
  // An IMSI when both codes are absent.
  setUp(u, kBundleTechnologySimBased, dict({{"InternationalMobileSubscriberIdentity", "234150123456789"}}));
  EXPECT_EQ(u->copyRecords().first.fSubscriberMnc, "15");
  EXPECT_EQ(u->getSubscriberMcc(), "234");
  const auto all = fLogs.capture().linesOf("subutil");
  bool getterAt20 = false;
  for (const auto& l : all) getterAt20 |= l.text == "[home] Returning Subscriber MCC: 234" && l.level == 20;
  EXPECT_TRUE(getterAt20);
}

TEST_F(SubscriberUtilityTest, SupportedSimsCorrectTheExtractedMnc) {
  struct Case {
    const char* what;
    bool primary;
    std::vector<std::string> sims;
    std::optional<std::string> bundleName;
    const char* line;          // a line the refresh writes
    const char* mcc;           // fSubscriberMcc after it
    const char* extractedMnc;  // fExtractedMnc after it
  };
  const Case cases[] = {
      {"bs- dropped, GID1- skipped, same MCC", true, {"bs-310410", "GID1-abc", "311480"}, "Carrier.bundle",
       "Found subscriber's MCC 310, MNC 410 from bundle", "310", "410"},
      {"ID- and GID2- skipped, three characters too short", true, {"ID-1", "GID2-x", "311"}, "Carrier.bundle",
       "PLMN name length is less than 3? : 311", "310", "410"},
      {"five characters split 3 + 2, another MCC", true, {"23415"}, "Carrier.bundle",
       "[home] Extracted MCC 234 is not matching 310. Setting Extracted MNC from 410 to 15", "234", "15"},
      {"two countries", true, {"310410", "23415"}, "Carrier.bundle",
       "There is mismatch in the MCCs (234, 310), ISOs (gb, us)", "310", "410"},
      {"no bundle name", true, {"23415"}, std::nullopt, "Failed to get bundle name", "310", "410"},
      {"the secondary domain", false, {"23415"}, "Carrier.bundle",
       "[roam] Extracted MCC 234 is not matching 310. Setting Extracted MNC from 410 to 15", "234", "15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fSettings.sims.clear();
    fSettings.sims[c.primary ? "com.vorlane.carrier" : "com.vorlane.carrier_2"] = c.sims;
    // The other domain holds a list that would change the answer if it were read.
    fSettings.sims[c.primary ? "com.vorlane.carrier_2" : "com.vorlane.carrier"] = {"20801"};
    {
      fBundles.setNames(c.bundleName, c.bundleName);
    }
    fLogs.capture().clear();
    auto u = SubscriberUtility::create();
    u->copyRecords();
    auto event = c.primary ? &event::carrier_bundle_setup_info : &event::secondary_carrier_bundle_setup_info;
    (*event)(kBundleTechnologySimBased, BundleChangeType{}, dict({{"MCC", "310"}, {"MNC", "410"}}), dict({{"t", "1"}}));
    auto [home, roam] = u->copyRecords();
    const SubscriberMccMncInfo& r = c.primary ? home : roam;
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(r.fSubscriberMcc, c.mcc);
    EXPECT_EQ(r.fExtractedMnc, c.extractedMnc);
    EXPECT_EQ(r.fSubscriberMnc, "410");  // never corrected
  }
  fAnnounced.take();
}


class ImsiSim final : public SimModel {
 public:
  std::string copyIccid() override { return {}; }
  bool copyIdentity(int32_t kind, std::string& out) override {
    out = kind == subscriber::kIdentityImsi ? "310410123456789" : "234150123456789";
    return true;
  }
};

TEST_F(SubscriberUtilityTest, TheSimModelGivesTheCodesWithoutMatchInfoBits) {
  auto& radio = wdtest::SimRadioModule::installed();  // the SIM model under bit 0x8000 alone
  radio.setSim(std::make_shared<ImsiSim>());
  setModelMask(0x8000);
  auto u = SubscriberUtility::create();
  u->copyRecords();
  setUp(u, kBundleTechnologySimBased, dict({{"MCC", "999"}, {"MNC", "99"}}));  // not read without the bits
  EXPECT_TRUE(logged("[home] SIM Model provided the Subscriber MCC: 310, Last known MCC: 234 MNC: 410"));
  auto [home, roam] = u->copyRecords();
  EXPECT_EQ(home.fSubscriberMcc, "310");
  EXPECT_EQ(home.fLastKnownMcc, "234");
  EXPECT_EQ(home.fExtractedMnc, "410");
  radio.setSim(nullptr);
}

TEST_F(SubscriberUtilityTest, TheDumpShowsBothRecords) {
  auto u = SubscriberUtility::create();
  u->copyRecords();  // subscribed
  setUp(u, kBundleTechnologySimBased, dict({{"MCC", "310"}, {"MNC", "410"}}));
  event::dumpState();
  u->copyRecords();
  EXPECT_TRUE(logged(std::string("[home] Subscriber MCC: 310, MNC: 410, Extracted MNC: 410, Last known MCC: , bundle type: ") +
                     asString(kBundleTechnologySimBased)));
  EXPECT_TRUE(logged(std::string("[roam] Subscriber MCC: , MNC: , Extracted MNC: , Last known MCC: , bundle type: ") +
                     asString(kBundleTechnologyTypeUnknown)));
}

}  // namespace
