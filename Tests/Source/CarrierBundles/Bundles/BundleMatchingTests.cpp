// Bundle matching and scoring on real bundle folders under a temporary platform root.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/BundleNameParsing.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/CarrierBundles/BundleFolders.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsSharedRef;

// Builds bundle folders on a temporary root and checks which one the manager picks for a
// subscriber, and with what score. A folder name is parsed into fields, scored against the
// subscriber's fields, and the best candidates are compared across the system and user locations.
// The fixture changes process-wide state, namely the hardware model and the validation verdict,
// and puts it back after each test. The last test runs the same matching over the keys of a
// dictionary instead of folders.
constexpr const char* kImsi = "310410123456789";
constexpr const char* kSystem = "/System/Library/Carrier Bundles/Tablor";
constexpr const char* kUser = "/var/mobile/Library/Carrier Bundles";

// An empty list gives an empty dictionary, not null; the last row of the score table uses that as
// a subscriber without an IMSI.
TsSharedRef<TsDictionaryRef> criteria(std::initializer_list<std::pair<const char*, const char*>> fields) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : fields) TsDictionarySetValueForKey(d, k, hvu::ts::makeTsStringFromStdString(v));
  return TsSharedRef<TsDictionaryRef>(d.get());
}

// Goes through the real name parser, so a wrong score can come from parsing as well as from
// scoring.
double score(const char* name, TsDictionaryRef subscriber) {
  auto parsed = TsSharedRef<TsDictionaryRef>::adopt(copyParsedCarrierBundleName(hvu::ts::makeTsStringFromStdString(name)));
  return scoreCandidate(parsed, subscriber);
}

TEST(BundleScore, PrefixGroupIdentifiersAndIccid) {
  const std::string imsi = kBundleNameImsiKey, g1 = "GID1", g2 = "GID2", iccid = kBundleNameIccidKey;
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, const char*>> sim;
    double expected;
  };
  // The expected values follow 50 plus 0.6 for each IMSI digit matched, 15 for each matching group
  // identifier and 10 for a matching ICCID. So 310410_GID1-AB_GID2-9 gives 50 + 3.6 + 15 + 15 =
  // 83.6. A tag in the name that the SIM lacks or contradicts brings the whole score to 0, while a
  // SIM field the name does not mention changes nothing. Tag values match as prefixes, and AB fits
  // abcd whatever the case.
  const Case cases[] = {
      {"310410", {{kBundleNameImsiKey, kImsi}}, 53.6},
      {"31041", {{kBundleNameImsiKey, kImsi}}, 53.0},
      {"310410123456789", {{kBundleNameImsiKey, kImsi}}, 59.0},
      {"310410_GID1-AB", {{kBundleNameImsiKey, kImsi}, {"GID1", "abcd"}}, 68.6},
      {"310410_GID1-AB", {{kBundleNameImsiKey, kImsi}, {"GID1", "XY"}}, 0},
      {"310410_GID1-AB", {{kBundleNameImsiKey, kImsi}}, 0},
      {"310410_GID2-9", {{kBundleNameImsiKey, kImsi}, {"GID2", "99"}}, 68.6},
      {"310410_GID1-AB_GID2-9", {{kBundleNameImsiKey, kImsi}, {"GID1", "AB"}, {"GID2", "9"}}, 83.6},
      {"310410_GID2-9", {{kBundleNameImsiKey, kImsi}, {"GID1", "AB"}}, 0},
      {"310410", {{kBundleNameImsiKey, kImsi}, {"GID1", "AB"}, {"IntegratedCircuitCardIdentity", "89"}}, 53.6},
      {"310410_ID-8901", {{kBundleNameImsiKey, kImsi}}, 0},
      {"310410_ID-8901", {{kBundleNameImsiKey, kImsi}, {"IntegratedCircuitCardIdentity", "89014"}}, 63.6},
      {"310410_ID-8901", {{kBundleNameImsiKey, kImsi}, {"IntegratedCircuitCardIdentity", "7"}}, 0},
      {"310411", {{kBundleNameImsiKey, kImsi}}, 0},
      {"3104101234567890", {{kBundleNameImsiKey, kImsi}}, 0},
      {"310410", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values such as 53.6 have no exact binary form, so the sums are compared within a small
    // tolerance.
    EXPECT_NEAR(score(c.name, criteria(c.sim)), c.expected, 1e-9);
  }
}

class BundleMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    fs::create_directories(fRoot(kSystem));
    fs::create_directories(fRoot(kUser));
    // The product configuration is shared by the whole process, so the old model is kept for
    // TearDown. The supported-device test relies on the exact spelling set on the next line.
    fSavedProduct = getProductConfiguration().fHardwareModel;
    getProductConfiguration().fHardwareModel = "Watch7,3";
  }
  void TearDown() override {
    getProductConfiguration().fHardwareModel = fSavedProduct;
    // A verdict left in place would let user bundles take part in later tests that expect no
    // decision.
    setBundleValidationVerdictForTesting(std::nullopt);
  }
  std::string bundle(const std::string& folder, const std::string& name, const std::string& version = "1.0",
                     const std::string& id = "com.example.one") {
    return wdtest::writeBundleFolder(fRoot, folder, name, id, version, nullptr);
  }
  // The body goes directly inside the plist element, so a caller can also write a root that is not
  // a dictionary. Each call replaces the previous file.
  void devices(const std::string& bundlePath, const std::string& body) {
    wdtest::writeFile(fRoot(bundlePath + "/supported_devices.plist"), "<plist>" + body + "</plist>");
  }
  // Tests change bundles on disk between searches, so the cached content is dropped and the system
  // folder scanned again before each look-up. Without that order a search could answer from the
  // earlier state. The pairs argument may stay null when only the winner matters.
  bool find(TsDictionaryRef subscriber, bool includeCookie, BundleFile& out, std::vector<MatchPair>* pairs = nullptr) {
    fManager.resetContentCache(kSystem);
    fManager.scanCarrierBundles(kSystem);
    return fManager.FindBundle(subscriber, BundleType::kCarrier, out, includeCookie, pairs);
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  // Built together with the fixture, thus before SetUp creates the two folders; the scan in find
  // is what makes it see the bundles.
  CarrierBundleManager fManager{kSystem, kUser};
  std::string fSavedProduct;
};

TEST_F(BundleMatchingTest, TheLongerPrefixWinsAndCandidatesMustFitTheImsi) {
  bundle(kSystem, "31041");
  const std::string six = bundle(kSystem, "310410");
  bundle(kSystem, "3104101234567890");  // longer than the IMSI: no candidate
  bundle(kSystem, "311");
  BundleFile found;
  std::vector<MatchPair> pairs;
  ASSERT_TRUE(find(criteria({{kBundleNameImsiKey, kImsi}}), false, found, &pairs));
  EXPECT_EQ(found.getMatchedPath(), six);
  EXPECT_EQ(found.getResolvedPath(), six);
  EXPECT_EQ(found.getTechnologyType(), kBundleTechnologySimBased);
  EXPECT_NEAR(pairs[0].member0.score, 53.6, 1e-9);
  // One search fills both members of the pair, one with the cookie included and one without, even
  // though find was called with false.
  EXPECT_EQ(pairs[0].describe(), "Matchs: [Name: " + six + ", Score: 53.6, include cookie: true], [Name: " + six +
                                     ", Score: 53.6, include cookie: false]");
  auto prefix = hvu::ts::makeTsStringFromStdString(kImsi);
  auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(kSystem, true));
  auto candidates = copyCandidatesInDirectory(prefix, url);
  ASSERT_TRUE(candidates);
  // The listing keeps every name that is a prefix of the IMSI, so 31041 is still here; 311 and the
  // 16-digit name are not. Choosing the longer prefix is left to scoring.
  EXPECT_EQ(*candidates, (std::vector<std::string>{std::string(kSystem) + "/31041", six}));
}

TEST_F(BundleMatchingTest, TwoCarrierIdCandidatesAreNoMatch) {
  bundle(kSystem, "CarrierX_GID1-a");
  bundle(kSystem, "CarrierX_ID-1");
  BundleFile found;
  // The criteria hold neither a group identifier nor an ICCID, so nothing separates the two names
  // and the search gives up instead of taking one.
  EXPECT_FALSE(find(criteria({{kMatchCarrierIDKey, "CarrierX"}}), true, found));
  EXPECT_TRUE(fLogs.has("cb.match.util", "No Unique match found for CarrierBundle = 2"));
  fs::remove_all(fRoot(std::string(kSystem) + "/CarrierX_ID-1"));
  // The remaining name still carries a GID1 tag that the criteria lack. With a carrier ID it is
  // being the single candidate that counts.
  ASSERT_TRUE(find(criteria({{kMatchCarrierIDKey, "CarrierX"}}), true, found));
  EXPECT_EQ(found.getTechnologyType(), kBundleTechnologyCarrierIDBased);
}

TEST_F(BundleMatchingTest, EqualScoresTheEarlierEntryThenTheHigherVersionThenMemberZero) {
  const std::string first = bundle(kSystem, "310410_ID-1");
  bundle(kSystem, "310410_ID-12");
  BundleFile found;
  // Both ID-1 and ID-12 are prefixes of 123. The length of an ICCID tag adds nothing, so each
  // scores 53.6 + 10 = 63.6 and the tie has to be broken.
  auto sim = criteria({{kBundleNameImsiKey, kImsi}, {kBundleNameIccidKey, "123"}});
  ASSERT_TRUE(find(sim, false, found));
  EXPECT_EQ(found.getMatchedPath(), first);

  // Across the locations (the user location listed with a decided verdict): the higher version.
  setBundleValidationVerdictForTesting(true);
  const std::string newer = bundle(kUser, "310410_ID-1", "2.0");
  ASSERT_TRUE(find(sim, false, found));
  EXPECT_EQ(found.getMatchedPath(), newer);
  // Equal versions: the candidate that came as member 0.
  bundle(kUser, "310410_ID-1", "1.0");
  // Drops the lines of the earlier searches, so the count of one below covers this search alone.
  fLogs.capture().clear();
  ASSERT_TRUE(find(sim, true, found));
  EXPECT_EQ(found.getMatchedPath(), first);
  EXPECT_EQ(fLogs.capture().count("Replacing the candidate [Name: " + first + ", Score: 63.6, include cookie: true] with [Name: " +
                                  first + ", Score: 63.6, include cookie: false]"),
            1u);
}

TEST_F(BundleMatchingTest, SupportedDevices) {
  const std::string only = bundle(kSystem, "310410");
  devices(only, "<dict><key>SupportedDevices</key><array><string>Phone</string></array></dict>");
  auto sim = criteria({{kBundleNameImsiKey, kImsi}});
  BundleFile found;
  // The hardware model is Watch7,3, which does not start with Phone, so the list excludes this
  // product. The flag alone decides whether the bundle is still returned.
  EXPECT_TRUE(find(sim, true, found));   // a look-up may find it
  EXPECT_FALSE(find(sim, false, found));  // a match never
  devices(only, "<array><string>Phone</string></array>");
  EXPECT_TRUE(find(sim, false, found));  // no dictionary: supported
  // The override is keyed by the same prefix as the bundle name. Its exact list names the product,
  // so the outer Phone list no longer applies, and the integer in the array does not spoil the
  // string after it.
  devices(only, "<dict><key>SupportedDevices</key><array><string>Phone</string></array>"
                "<key>SupportedSIMOverrides</key><dict><key>310410</key><dict>"
                "<key>SupportedDevicesExactMatch</key><array><integer>1</integer><string>Watch7,3</string></array>"
                "</dict></dict></dict>");
  EXPECT_TRUE(find(sim, false, found));  // the entry's own lists replace both
  devices(only, "<dict><key>SupportedDevices</key><array><string>watch</string></array></dict>");
  EXPECT_TRUE(find(sim, false, found));  // a case-insensitive prefix of the product
  // Differs from Watch7,3 in the case of one letter, which the prefix list above would have
  // accepted.
  devices(only, "<dict><key>SupportedDevicesExactMatch</key><array><string>watch7,3</string></array></dict>");
  EXPECT_FALSE(find(sim, false, found));  // exact means byte for byte
}

TEST_F(BundleMatchingTest, AUserBundleSurvivesEverySearchWhileNoSchemeDecides) {
  const std::string user = bundle(kUser, "310410");
  BundleFile found;
  // No verdict is set here, so the user bundle is not accepted. The check after the loop shows
  // that repeated searches do not delete it either.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(find(criteria({{kBundleNameImsiKey, kImsi}}), true, found));
  EXPECT_TRUE(fs::exists(fRoot(user + "/Info.plist")));
  EXPECT_TRUE(fLogs.has("cb.man", "No matching bundle found in System or usr directories"));
}

TEST(BundleTables, DictionaryKeysAreCandidatesThatAlwaysCount) {
  wdtest::ScopedDefaultLogServer logs;
  auto table = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  // The values are plain strings, which shows that the keys alone are matched. Three of the keys
  // fit the SIM and 999 does not; the group identifier lifts the winner to 53.6 + 15 = 68.6.
  for (const char* key : {"310410", "31041", "310410_GID1-AB", "999"}) TsDictionarySetValueForKey(table, key, TSSTR("x"));
  auto sim = criteria({{kBundleNameImsiKey, kImsi}, {"GID1", "AB"}});
  MatchPair pair = findBestMatchInDictionary(hvu::ts::makeTsStringFromStdString(kImsi), sim, table, false);
  EXPECT_EQ(pair.member0.target, "310410_GID1-AB");
  EXPECT_EQ(pair.member1.target, "310410_GID1-AB");
  EXPECT_NEAR(pair.member0.score, 68.6, 1e-9);
  // A null prefix gives a pair with empty targets instead of a failure.
  EXPECT_EQ(findBestMatchInDictionary(nullptr, sim, table, false).member1.target, "");
}

}  // namespace
