// The bundle manager on real bundle folders under a temporary platform root, with the real
// mobile helper making and removing the links.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/CarrierBundles/ICCIDCache.h"
#include "Platform/Tessaline/TsArray.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/CarrierBundles/BundleFolders.h"
#include "Tests/Source/CarrierBundles/Server/BundleRootFixture.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsSharedRef;

constexpr const char* kImsi = wdtest::kBundleImsi;
constexpr const char* kIccid = wdtest::kBundleIccid;
constexpr const char* kSystem = wdtest::kSystemBundles;
constexpr const char* kUser = wdtest::kUserBundles;
const WirelessTechnologyList kGsm{kWirelessTechnologyGsmUmts};
constexpr auto criteria = wdtest::bundleCriteria;
constexpr auto sim = wdtest::simCriteria;

class CarrierBundleManagerTest : public wdtest::BundleRootTest {
 protected:
  BundleChangeType match(BundleType type, TsDictionaryRef c, WirelessTechnologyList tech = kGsm) {
    return fManager.matchBundleWithCriteria(type, c, tech).first;
  }

  CarrierBundleManager fManager{kSystem, kUser};
};

TEST_F(CarrierBundleManagerTest, RequestsThatChangeNothing) {
  bundle(kSystem, "310410");
  struct Case {
    const char* what;
    BundleType type;
    TsSharedRef<TsDictionaryRef> given;
    const char* line;  // null: no line of the manager at all
  };
  const Case cases[] = {
      {"empty criteria", BundleType::kCarrier, criteria({}), "Invalid matching information"},
      {"no criteria", BundleType::kOperator, TsSharedRef<TsDictionaryRef>(), "Invalid matching information"},
      {"type 6", static_cast<BundleType>(6), sim(), nullptr},
      {"type 0", BundleType::kUnknown, sim(), nullptr},
      {"carrier without SIM data", BundleType::kCarrier, criteria({{"MCC", "310"}}),
       "There is no CarrierID or SIM Info present"},
      {"bootstrap without SIM data", BundleType::kBootstrap, criteria({{"InternationalMobileSubscriberIdentity", kImsi}}),
       "There is no CarrierID or SIM Info present"},
  };
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fLogs.capture().clear();
    auto [change, record] = fManager.matchBundleWithCriteria(c.type, c.given, kGsm);
    EXPECT_EQ(change, kBundleChangeTypeNoChange);
    EXPECT_EQ(record.getMatchedPath(), "");
    if (c.line) {
      EXPECT_TRUE(fLogs.has("cb.man", c.line));
    } else {
      EXPECT_TRUE(fLogs.texts("cb.man").empty());
    }
    EXPECT_TRUE(fLogs.texts("cb.bun").empty());
  }
  EXPECT_EQ(snapshot(), before);
}

// Without a signature scheme every bundle fails verification: the match answers 5 but nothing
// is deleted and no link goes, the default bundle's included.
TEST_F(CarrierBundleManagerTest, WithoutASchemeAFailedVerificationDeletesAndUnlinksNothing) {
  startHelper();
  const std::string system = bundle(kSystem, "310410", "1.0", "com.example.one");
  const std::string user = bundle(kUser, "310410123", "2.0", "com.example.user");
  const std::string fallback = bundle(kSystem, "Default.bundle", "1.0", "com.example.default");
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(match(BundleType::kDefault, criteria({{"InternationalMobileSubscriberIdentity", "Default.bundle"}})),
            kBundleChangeTypeInitialSetUp);
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  ASSERT_EQ(linkOf(BundleType::kCarrier), user);
  setBundleValidationVerdictForTesting(std::nullopt);

  const auto before = snapshot();
  fLogs.capture().clear();
  for (BundleType type : {BundleType::kCarrier, BundleType::kDefault}) {
    SCOPED_TRACE(asString(type));
    const BundleFile linked = fManager.entries().at(type).bundle;
    auto given = type == BundleType::kCarrier ? sim() : criteria({{"InternationalMobileSubscriberIdentity", "Default.bundle"}});
    auto [change, record] = fManager.matchBundleWithCriteria(type, given, kGsm);
    EXPECT_EQ(change, kBundleChangeTypeSetupError);
    EXPECT_EQ(record.getMatchedPath(), linked.getMatchedPath());
    EXPECT_EQ(record.getLinkingPath(), linked.getLinkingPath());
    EXPECT_TRUE(fLogs.has("cb.man", std::string("There was an error setting up the ") + asString(type) +
                                        " bundle, unfortunately we now have to brick the phone"));
  }
  for (const std::string& line : fLogs.texts("cb.man")) {
    EXPECT_EQ(line.find("removing from file system"), std::string::npos) << line;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(linkOf(BundleType::kDefault), fallback);
  EXPECT_EQ(linkOf(BundleType::kCarrier), user);
  EXPECT_TRUE(fs::exists(fRoot(user + "/Info.plist")));
  EXPECT_TRUE(fs::exists(fRoot(system + "/Info.plist")));
}

TEST_F(CarrierBundleManagerTest, ADecidedMatchLinksAndAMissingBundleUnlinks) {
  startHelper();
  const std::string six = bundle(kSystem, "310410");
  setBundleValidationVerdictForTesting(true);
  auto [change, record] = fManager.matchBundleWithCriteria(BundleType::kCarrier, sim(), kGsm);
  EXPECT_EQ(change, kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(record.getMatchedPath(), six);
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
  EXPECT_EQ(prefLinkOf(BundleType::kCarrier), six + "/carrier.plist");
  EXPECT_TRUE(fs::read_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))).is_relative());
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeNoChange);
  EXPECT_TRUE(fLogs.has("cb.man", "Carrier Bundle Match Result: kBundleChangeTypeNoChange"));

  fLogs.capture().clear();
  EXPECT_EQ(match(BundleType::kCarrier, criteria({{"InternationalMobileSubscriberIdentity", "999990000000000"},
                                                  {"IntegratedCircuitCardIdentity", kIccid}})),
            kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "Unable to find a matching BundleType::kCarrier bundle"));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundlePreferencesPath(BundleType::kCarrier))));
  EXPECT_TRUE(fs::exists(fRoot(six + "/Info.plist")));
}

// A user-location bundle that the match's own verification rejects is removed by the manager,
// with its line and its links; a rejection of the folder alone makes every listing skip it, but
// a listing (which look-ups share) deletes nothing.
TEST_F(CarrierBundleManagerTest, ADecidedFailureRemovesAUserLocationBundleAndItsLinks) {
  startHelper();
  const std::string user = bundle(kUser, "310410", "1.0", "com.example.user");
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  // The folder passes, the bundle with its carrier file does not.
  setBundleValidationForTesting([](const std::string&, TsDictionaryRef carrierFile, bool) { return !carrierFile; });
  fLogs.capture().clear();
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "BundleType::kCarrier failed to verify and it's within the mobile directory, "
                                  "removing from file system"));
  EXPECT_FALSE(fs::exists(fRoot(user)));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundlePreferencesPath(BundleType::kCarrier))));

  const std::string again = bundle(kUser, "310410", "1.0", "com.example.user");
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  setBundleValidationVerdictForTesting(false);
  EXPECT_TRUE(fManager.lookupBundle(BundleType::kCarrier, sim()).second.getMatchedPath().empty());
  fLogs.capture().clear();
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "Unable to find a matching BundleType::kCarrier bundle"));
  EXPECT_FALSE(wdtest::linesContaining(fRoot("/var/log/system.log"), "Verification is failing for the bundle: " + again).empty());
  EXPECT_TRUE(fs::exists(fRoot(again + "/Info.plist")));  // skipped, not deleted
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
}

// No helper serves: the links cannot be made, which is a failed set-up, not "no change".
TEST_F(CarrierBundleManagerTest, ALinkThatCannotBeMadeIsASetupError) {
  const std::string six = bundle(kSystem, "310410");
  setBundleValidationVerdictForTesting(true);
  auto [change, record] = fManager.matchBundleWithCriteria(BundleType::kCarrier, sim(), kGsm);
  EXPECT_EQ(change, kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "Could not link bundle file!"));
  EXPECT_EQ(record.getMatchedPath(), six);  // the record keeps the new values
  startHelper();
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);  // linked at the next match
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
}

TEST_F(CarrierBundleManagerTest, BootstrapFindsOnlyBsEntriesAndLookupFallsBackToUnknown) {
  startHelper();
  bundle(kSystem, "310410");
  const std::string bootstrap = bundle(kSystem, "bs-310410", "1.0", "com.example.bs");
  const std::string unknown = bundle(kSystem, "Unknown.bundle", "1.0", "com.example.unknown");
  setBundleValidationVerdictForTesting(true);
  auto [change, record] = fManager.matchBundleWithCriteria(BundleType::kBootstrap, sim(), kGsm);
  EXPECT_EQ(change, kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(record.getMatchedPath(), bootstrap);
  EXPECT_EQ(linkOf(BundleType::kBootstrap), bootstrap);

  auto [found, looked] = fManager.lookupBundle(BundleType::kCarrier, criteria({{"InternationalMobileSubscriberIdentity", "999990000"}}));
  EXPECT_TRUE(found);
  EXPECT_EQ(looked.getMatchedPath(), unknown);
  EXPECT_EQ(looked.getLinkingPath(), "");
  auto [foundById, byId] = fManager.lookupBundle(BundleType::kCarrier, criteria({{"kHvPostponementInfoCarrierID", "Nope"}}));
  EXPECT_FALSE(foundById);  // a carrier ID never falls back
  EXPECT_EQ(byId.getMatchedPath(), "");
}

TEST_F(CarrierBundleManagerTest, WithoutAMultimodeMatchASecondPassDropsTheCarrierId) {
  bundle(kSystem, "310410");
  auto given = criteria({{"InternationalMobileSubscriberIdentity", kImsi},
                         {"IntegratedCircuitCardIdentity", kIccid},
                         {"kHvPostponementInfoCarrierID", "CarrierX"}});
  match(BundleType::kCarrier, given);
  EXPECT_EQ(fLogs.count("cb.man", "------------ Device Overlay ------------ "), 2u);
  EXPECT_EQ(fLogs.count("cb.man", "Removing carrier id from the Info passed in"), 1u);
  const auto& stored = fManager.entries().at(BundleType::kCarrier).criteria;
  EXPECT_EQ(TsDictionaryGetValueForKey(stored, "kHvPostponementInfoCarrierID"), nullptr);
  EXPECT_NE(TsDictionaryGetValueForKey(stored, "IntegratedCircuitCardIdentity"), nullptr);

  fLogs.capture().clear();  // with a 1x IMSI there is no second pass
  auto oneX = criteria({{"InternationalMobileSubscriberIdentity", kImsi},
                        {"IntegratedCircuitCardIdentity", kIccid},
                        {"1xIMSI", kImsi},
                        {"kHvPostponementInfoCarrierID", "CarrierX"}});
  match(BundleType::kCarrier, oneX);
  EXPECT_EQ(fLogs.count("cb.man", "------------ Device Overlay ------------ "), 1u);
}

TEST_F(CarrierBundleManagerTest, InitializationRebuildsRecordsFromTheLinks) {
  startHelper();
  const std::string six = bundle(kSystem, "310410");
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  // The preferences link pointed at a generated overlay file: its name gives the overlay type.
  const std::string overlay = std::string(wdtest::kBundleOverlays) + "/mvno+carrier+310410+310410+1.0.plist";
  wdtest::writeFile(fRoot(overlay), "<plist><dict/></plist>");
  const std::string pref = getBundlePreferencesPath(BundleType::kCarrier);
  fs::remove(fRoot(pref));
  fs::create_symlink(fs::relative(fRoot(overlay), fs::path(fRoot(pref)).parent_path()), fRoot(pref));

  CarrierBundleManager restarted{kSystem, kUser};
  const std::vector<BundleFile> records = restarted.initializeBundles();
  ASSERT_EQ(records.size(), 4u);  // default, carrier, operator, bootstrap
  EXPECT_EQ(records[0].getMatchedPath(), "");
  EXPECT_EQ(records[1].getMatchedPath(), six);
  EXPECT_EQ(records[1].getCarrierFile(), overlay);
  EXPECT_EQ(records[1].getOverlayType(), kMVNOOverlay);
  EXPECT_EQ(restarted.entries().size(), 5u);
  EXPECT_TRUE(fLogs.has("cb.man", "Is carrier bundle's plist file overridden: kMVNOOverlay"));

  restarted.deleteBundleLinks();
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_FALSE(fs::is_symlink(fRoot(pref)));
  EXPECT_EQ(restarted.entries().size(), 5u);
}

}  // namespace

namespace {

constexpr const char* kSaveIccid = "<key>SaveICCIDToCache</key><true/>";

TEST_F(CarrierBundleManagerTest, ASimAlreadyUsedWithTheLinkedBundleIsNoCarrierChange) {
  startHelper();
  const std::string six = bundle(kSystem, "310410", "1.0", "com.example.one", kSaveIccid);
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  EXPECT_TRUE(ICCIDCache(kIccid, "com.example.one").isCached());

  const std::string better = bundle(kUser, "310410123", "1.0", "com.example.two");
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeNoChange);
  EXPECT_TRUE(fLogs.has("cb.man", "ICCID of this sim is stored in cache. Not considering this as a bundle change"));
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
  EXPECT_FALSE(fs::exists(fRoot(better)));  // the matched user-location bundle goes

  // A carrier file that does not ask for it drops the bundle's SIMs from the cache.
  wdtest::writeFile(fRoot(six + "/carrier.plist"), "<plist><dict/></plist>");
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeNoChange);
  EXPECT_FALSE(ICCIDCache(kIccid, "com.example.one").hasBundle());
}

TEST_F(CarrierBundleManagerTest, AUserLocationBundleWhoseVersionChangedIsRemovedAndMatchedAgain) {
  startHelper();
  const std::string fallback = bundle(kSystem, "31041", "1.0", "com.example.one");
  const std::string user = bundle(kUser, "310410", "1.0", "com.example.one");
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  ASSERT_EQ(linkOf(BundleType::kCarrier), user);
  // Replaced on disk behind the daemon's back by an older one: the comparison sees no change.
  bundle(kUser, "310410", "0.9", "com.example.one");
  EXPECT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  EXPECT_FALSE(fs::exists(fRoot(user)));
  EXPECT_EQ(linkOf(BundleType::kCarrier), fallback);
  EXPECT_EQ(fLogs.count("cb.man", "=========================== Potentially Resetting BundleType::kCarrier Bundle "
                                  "==========================="),
            3u);
}

TEST_F(CarrierBundleManagerTest, ARescanRebuildsTheCacheAndKeepsTheLinks) {
  startHelper();
  const std::string six = bundle(kSystem, "310410");
  setBundleValidationVerdictForTesting(true);
  fManager.initializeBundles();
  ASSERT_EQ(match(BundleType::kCarrier, sim()), kBundleChangeTypeInitialSetUp);
  bundle(kSystem, "311480", "1.0", "com.example.new");
  fManager.scanCarrierBundles(kSystem);  // cached already: the new bundle is not seen
  EXPECT_EQ(TsArrayGetCount(copyCachedDirectoryContents(kSystem)), 1);
  fManager.rescanCarrierBundles();
  EXPECT_EQ(TsArrayGetCount(copyCachedDirectoryContents(kSystem)), 2);
  auto placeholder = TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
      TSSTR("Placeholder"), TSSTR("com.vorlane.wendmire.carrier_bundle"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  EXPECT_EQ(TsDescription(placeholder), "PlaceholderValue");
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
  EXPECT_TRUE(fLogs.has("cb.man", "Resetting carrier bundle content cache"));
}

TEST_F(CarrierBundleManagerTest, TheDumpNamesEveryTypeWithItsPlaces) {
  fManager.initializeBundles();
  fManager.matchBundleWithCriteria(BundleType::kOperator, sim(), WirelessTechnologyList());
  fLogs.capture().clear();
  fManager.dumpState();
  for (const char* line : {"Bundle type: BundleType::kCarrier", "Bundle type: BundleType::kDefault", "Tech: (nothing)",
                           "Pref domain: com.vorlane.carrier", "IMSI = '310410123456789'"}) {
    EXPECT_TRUE(fLogs.has("cb.man", line)) << line;
  }
  EXPECT_EQ(fLogs.count("cb.man", "---Begin Carrier Info for Bundle Matching---"), 1u);  // only the matched type
}

}  // namespace
