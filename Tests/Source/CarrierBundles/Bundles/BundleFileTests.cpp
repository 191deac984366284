// Bundle files and their links on real bundle folders under a temporary platform root, with the
// real mobile helper program as a child making and removing every link.

#include <gtest/gtest.h>

#include <filesystem>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/CarrierBundles/BundleFolders.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSystem = "/System/Library/Carrier Bundles/Tablor";
constexpr const char* kUser = "/var/mobile/Library/Carrier Bundles";

class BundleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot("/var/mobile/Library/Preferences"));
    fs::create_directories(fRoot(getOverlayFolderPath()));
    fHelper = std::make_unique<wdtest::HelperProcess>(
        wdtest::helperProgram(), std::vector<std::string>{"--service", "mobile", "--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  void TearDown() override { setBundleValidationVerdictForTesting(std::nullopt); }

  // A bundle folder with an information list and a carrier file.
  std::string bundle(const std::string& folder, const std::string& name, const std::string& id = "com.example.one",
                     const std::string& version = "30.1", const std::string& carrier = "<key>Name</key><string>one</string>") {
    return wdtest::writeBundleFolder(fRoot, folder, name, id, version, carrier.c_str());
  }
  BundleFile record(const std::string& path) {
    BundleFile file;
    file.setMatchedPath(path);
    file.setCarrierFile(path + "/carrier.plist");
    return file;
  }
  BundleFile linked(const std::string& path, BundleType type) {
    BundleFile file = record(path);
    EXPECT_TRUE(file.establishLinks(getBundleLinkPath(type), getBundlePreferencesPath(type)));
    return file;
  }
  std::string helperLog() { return wdtest::readFile(fRoot("/helper.log")); }
  bool has(const std::string& text) { return fLogs.has("cb.bun", text); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
};

TEST_F(BundleFileTest, EachTypesLinksPassItsDomainAreRelativeAndExist) {
  const std::string a = bundle(kSystem, "310410");
  const std::pair<BundleType, const char*> types[] = {{BundleType::kCarrier_2, "com.vorlane.carrier_2"},
                                                      {BundleType::kBootstrap, "com.vorlane.carrier.bootstrap"},
                                                      {BundleType::kCarrier, "com.vorlane.carrier"}};
  for (const auto& [type, domain] : types) {
    SCOPED_TRACE(domain);
    BundleFile file = linked(a, type);
    EXPECT_EQ(getBundlePreferencesDomain(type), domain);
    EXPECT_NE(helperLog().find(std::string("for domain ") + domain), std::string::npos);
    EXPECT_TRUE(fs::read_symlink(fRoot(getBundleLinkPath(type))).is_relative());
    EXPECT_TRUE(fs::read_symlink(fRoot(getBundlePreferencesPath(type))).is_relative());
    EXPECT_TRUE(file.linksExist());
    EXPECT_EQ(hvu::ts::asStdString(file.copyVersion().get()), "30.1");
  }
  // The carrier settings read the carrier file through the preferences link.
  auto name = hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(TSSTR("Name"), TSSTR("com.vorlane.carrier"), TSSTR("mobile"), kTsPreferencesAnyHost));
  EXPECT_EQ(hvu::ts::asStdString(name), "one");
  EXPECT_EQ(getBundleLinkPath(BundleType::kUnknown), "");
  EXPECT_EQ(getBundlePreferencesPath(static_cast<BundleType>(6)), "");
  EXPECT_EQ(getBundleLinkPath(BundleType::kCarrier), "/var/mobile/Library/Carrier Bundle.bundle");
  EXPECT_EQ(getBundlePreferencesPath(BundleType::kDefault),
            "/var/mobile/Library/Preferences/com.vorlane.carrier.default.plist");
}

TEST_F(BundleFileTest, LinksExistNeedsAllThreeConditions) {
  const std::string a = bundle(kSystem, "A.bundle"), b = bundle(kSystem, "B.bundle");
  struct Case {
    const char* name;
    std::function<void(BundleFile&)> breakIt;
    const char* line;
  };
  const Case cases[] = {
      {"all hold", [](BundleFile&) {}, "Links exist: Bundle links present: 1, Bundle links match: 1, Bundle preferences link present: 1"},
      {"bundle gone",
       [&](BundleFile& f) {
         fs::remove_all(fRoot(a));
         // Read back from the links: the link still names the bundle, which has no real path.
         f.initFromLink(getBundleLinkPath(BundleType::kCarrier), getBundlePreferencesPath(BundleType::kCarrier));
       },
       "Links exist: Bundle links present: 0, Bundle links match: 1, Bundle preferences link present: 1"},
      {"link elsewhere",
       [&](BundleFile&) {
         fs::remove(fRoot(getBundleLinkPath(BundleType::kCarrier)));
         fs::create_symlink("../../../System/Library/Carrier Bundles/Tablor/B.bundle",
                            fRoot(getBundleLinkPath(BundleType::kCarrier)));
       },
       "Links exist: Bundle links present: 1, Bundle links match: 0, Bundle preferences link present: 1"},
      {"no preferences link", [&](BundleFile&) { fs::remove(fRoot(getBundlePreferencesPath(BundleType::kCarrier))); },
       "Links exist: Bundle links present: 1, Bundle links match: 1, Bundle preferences link present: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bundle(kSystem, "A.bundle");
    BundleFile file = linked(a, BundleType::kCarrier);
    if (std::string(c.name) == "bundle gone") {
      // The preferences link must still reach a file: point it at B's carrier file.
      fs::remove(fRoot(getBundlePreferencesPath(BundleType::kCarrier)));
      fs::create_symlink("../../../../System/Library/Carrier Bundles/Tablor/B.bundle/carrier.plist",
                         fRoot(getBundlePreferencesPath(BundleType::kCarrier)));
    }
    c.breakIt(file);
    fLogs.capture().clear();
    EXPECT_EQ(file.linksExist(), std::string(c.name) == "all hold");
    EXPECT_TRUE(has(c.line)) << ::testing::PrintToString(fLogs.texts("cb.bun"));
  }
  (void)b;
}

TEST_F(BundleFileTest, ABundleLinkPointingElsewhereLeavesThePreferencesLinkAlone) {
  const std::string a = bundle(kSystem, "A.bundle");
  linked(a, BundleType::kCarrier);
  const std::string preferences = getBundlePreferencesPath(BundleType::kCarrier);
  const fs::path before = fs::read_symlink(fRoot(preferences));
  // A matched path outside the bundle trees: the helper refuses, the old link stays.
  BundleFile rogue = record(bundle("/tmp", "Rogue.bundle"));
  EXPECT_FALSE(rogue.establishLinks(getBundleLinkPath(BundleType::kCarrier), preferences));
  EXPECT_TRUE(has("Problem linking the bundle, /var/mobile/Library/Carrier Bundle.bundle does not link to "
                  "/tmp/Rogue.bundle, instead it links to " + a));
  EXPECT_EQ(fs::read_symlink(fRoot(preferences)), before);
  EXPECT_TRUE(has("Dump state of the bundle being linked"));
}

TEST_F(BundleFileTest, RemovingLinks) {
  BundleFile none;
  fHelper.reset();  // nothing to ask: an empty linking path needs no helper
  EXPECT_TRUE(none.removeLinks(""));
  EXPECT_TRUE(has("Bundle path is invalid, cannot remove"));
  SetUp();
  const std::string a = bundle(kSystem, "A.bundle");
  BundleFile file = linked(a, BundleType::kCarrier);
  EXPECT_TRUE(file.removeLinks("com.vorlane.carrier"));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundlePreferencesPath(BundleType::kCarrier))));
  EXPECT_EQ(file.getMatchedPath(), "");  // reset
  // A regular file at the linking path stays, and the record is not free.
  BundleFile again = linked(a, BundleType::kOperator);
  fs::remove(fRoot(getBundleLinkPath(BundleType::kOperator)));
  wdtest::writeFile(fRoot(getBundleLinkPath(BundleType::kOperator)), "a file");
  EXPECT_FALSE(again.removeLinks(""));
  EXPECT_EQ(wdtest::readFile(fRoot(getBundleLinkPath(BundleType::kOperator))), "a file");
  EXPECT_TRUE(has("Bundle /var/mobile/Library/Operator Bundle.bundle does not exist, nothing to delete"));
}

TEST_F(BundleFileTest, WithinADirectoryComparesRealPathsAsDevicePaths) {
  const std::string a = bundle(kSystem, "A.bundle");
  BundleFile file = record(a);
  EXPECT_TRUE(file.isWithinDirectory(kSystem));
  EXPECT_TRUE(has(a + " is  within " + kSystem + ", it's parentDir is " + kSystem));
  EXPECT_FALSE(file.isWithinDirectory(kUser));
  EXPECT_TRUE(has(a + " is not within " + kUser + ", it's parentDir is " + kSystem));
  // Through the bundle link (relative under the root), the same folder.
  linked(a, BundleType::kCarrier);
  BundleFile fromLink;
  fromLink.initFromLink(getBundleLinkPath(BundleType::kCarrier), getBundlePreferencesPath(BundleType::kCarrier));
  EXPECT_EQ(fromLink.getMatchedPath(), a);
  EXPECT_TRUE(fromLink.isWithinDirectory(kSystem));
}

TEST_F(BundleFileTest, RemovingAUserBundleFromTheSystemGoesThroughTheHelper) {
  const std::string u = bundle(kUser, "U.bundle");
  fs::create_directories(fRoot(u + "/deep/er"));
  wdtest::writeFile(fRoot(u + "/deep/er/file"), "x");
  fs::create_symlink("U.bundle", fRoot(std::string(kUser) + "/Alias.bundle"));
  fs::create_symlink("U.bundle", fRoot(std::string(kUser) + "/Other.bundle"));
  BundleFile file = record(std::string(kUser) + "/Alias.bundle");
  file.setCarrierFile(u + "/carrier.plist");
  ASSERT_TRUE(file.establishLinks(getBundleLinkPath(BundleType::kCarrier), getBundlePreferencesPath(BundleType::kCarrier)));
  EXPECT_TRUE(file.removeFromSystem());
  EXPECT_FALSE(fs::exists(fRoot(u)));
  EXPECT_FALSE(fs::is_symlink(fRoot(std::string(kUser) + "/Other.bundle")));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_TRUE(has("Deleting Symlink " + std::string(kUser) + "/Other.bundle"));
  EXPECT_TRUE(has(u + " was either not a symlink or invalid, not removing"));
  EXPECT_TRUE(has("Deleting Bundle " + u));

  const std::string s = bundle(kSystem, "S.bundle");
  BundleFile system = record(s);
  EXPECT_FALSE(system.removeFromSystem());
  EXPECT_TRUE(fs::exists(fRoot(s + "/carrier.plist")));
}

TEST_F(BundleFileTest, CompareBundles) {
  const std::string a = bundle(kSystem, "A.bundle", "com.example.one", "30.1");
  BundleFile unlinked = record(a);
  EXPECT_EQ(compareBundles(unlinked, record(a)), kBundleChangeTypeInitialSetUp);
  BundleFile current = linked(a, BundleType::kCarrier);
  const std::string other = bundle(kSystem, "B.bundle", "com.example.two", "30.1");
  EXPECT_EQ(compareBundles(current, record(other)), kBundleChangeTypeCarrierChange);
  EXPECT_TRUE(has("Different Bundle IDs. Carrier Change"));
  const std::string newer = bundle(kSystem, "C.bundle", "com.example.one", "31.0");
  EXPECT_EQ(compareBundles(current, record(newer)), kBundleChangeTypeUpdate);
  EXPECT_TRUE(has("Newer Bundle Version. Bundle Update"));
  current.setOverlayType(3);
  BundleFile same = record(a);
  same.setOverlayType(1);
  EXPECT_EQ(compareBundles(current, same), kBundleChangeTypeOverrideSwitch);
  EXPECT_TRUE(has("Same bundles, but carrier file comparison result: kBundleChangeTypeOverrideSwitch"));
  same.setOverlayType(3);
  EXPECT_EQ(compareBundles(current, same), kBundleChangeTypeNoChange);
}

TEST_F(BundleFileTest, ThePrintedFormLineForLine) {
  const std::string a = bundle(kSystem, "A.bundle");
  BundleFile file = linked(a, BundleType::kCarrier);
  file.setTechnologyType(kBundleTechnologySimBased);
  file.setOverlayType(5);
  const std::string expected =
      "----------Bundle File----------\n"
      "Matched path         : " + a + "\n"
      "Resolved path        : " + a + "\n"
      "Carrier plist        : " + a + "/carrier.plist\n"
      "Overridden           : kDeviceMVNOOverlay\n"
      "Bundle Tech Type     : kBundleTechnologySimBased\n"
      "Bundle Version       : 30.1\n"
      "Linking Path         : /var/mobile/Library/Carrier Bundle.bundle\n"
      "Preferences file     : /var/mobile/Library/Preferences/com.vorlane.carrier.plist\n"
      "Verification Skipped : Don't know\n"
      "Verification Result  : Don't know\n"
      "----------Bundle File----------\n";
  EXPECT_EQ(file.describe(true), expected);
  file.setTechnologyType(static_cast<BundleTechnologyType>(0x103));
  EXPECT_NE(file.describe(false).find("Bundle Tech Type     : invalid bundle type\n"), std::string::npos);
  EXPECT_EQ(file.describe(false).find("Linking Path"), std::string::npos);
  file.reset();
  EXPECT_EQ(file.describe(true).find("Verification Result  : Don't know\n") != std::string::npos, true);
  EXPECT_EQ(file.getLinkingPath(), "");
}

// Validation has no scheme: nothing is ever removed for it, and searches keep their results.
TEST_F(BundleFileTest, WithoutASchemeVerificationIsSkippedAndNothingIsRemoved) {
  const std::string def = bundle(kSystem, "Default.bundle");
  BundleFile d = record(def);
  EXPECT_FALSE(d.verify());
  EXPECT_TRUE(has("Default bundle, not validating the SIMs"));
  EXPECT_TRUE(has("Validity of the bundle with SIM verification OFF : " + def + "/carrier.plist is false"));
  EXPECT_NE(d.describe(true).find("Verification Skipped : Yes\n"), std::string::npos);

  const std::string u = bundle(kUser, "310410");
  BundleFile user = record(u);
  EXPECT_FALSE(user.verify());
  EXPECT_EQ(user.getVerificationSkipped(), kVerificationYes);
  EXPECT_TRUE(fs::exists(fRoot(u + "/carrier.plist")));
  EXPECT_FALSE(fLogs.capture().count("Deletion of overridden file"));

  auto folder = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(kUser, true));
  for (int search = 0; search < 3; ++search) {
    auto names = copyValidBundleNames(folder, true);
    EXPECT_EQ(TsArrayGetCount(names), 0);
  }
  EXPECT_EQ(wdtest::linesContaining(fRoot("/var/log/system.log"), "Verification is failing for the bundle: " + u).size(), 3u);
  EXPECT_TRUE(fs::exists(fRoot(u + "/carrier.plist")));
  auto unverified = copyValidBundleNames(folder, false);
  ASSERT_EQ(TsArrayGetCount(unverified), 1);
  EXPECT_EQ(hvu::ts::asStdString(TsArrayGetValueAtIndex(unverified, 0)), "310410");
}

TEST_F(BundleFileTest, DecidedVerdicts) {
  const std::string u = bundle(kUser, "310410");
  auto folder = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(kUser, true));
  setBundleValidationVerdictForTesting(true);
  auto names = copyValidBundleNames(folder, true);
  ASSERT_EQ(TsArrayGetCount(names), 1);
  BundleFile good = record(u);
  EXPECT_TRUE(good.verify());
  EXPECT_EQ(good.getVerificationSkipped(), kVerificationNo);
  EXPECT_EQ(good.getVerificationResult(), kVerificationYes);

  // A decided failure of an overlaid record removes its generated file only.
  setBundleValidationVerdictForTesting(false);
  const std::string overlay = getOverlayFolderPath() + "/mvno+carrier+310410+x+30.1.plist";
  wdtest::writeFile(fRoot(overlay), "<plist><dict/></plist>");
  BundleFile overlaid = record(u);
  overlaid.setOverlayType(4);
  overlaid.setCarrierFile(overlay);
  EXPECT_FALSE(overlaid.verify());
  EXPECT_FALSE(fs::exists(fRoot(overlay)));
  EXPECT_TRUE(has("Deletion of overridden file at path: " + overlay + " resulted in succeeded"));
  BundleFile own = record(u);
  own.setOverlayType(4);  // an overlay type, but its carrier file is the bundle's own
  EXPECT_FALSE(own.verify());
  EXPECT_TRUE(fs::exists(fRoot(u + "/carrier.plist")));
}

TEST(BundleUpdateResults, PrintedPairs) {
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto number = hvu::ts::makeTsNumber(1);
  const std::string out = printBundleUpdateResults({{TSSTR("310410"), BundleUpdateResult::kNoUpdate},
                                                    {number.get(), static_cast<BundleUpdateResult>(9)}});
  EXPECT_EQ(out, "[ 310410 : BundleUpdateResult::kNoUpdate], [ bundle update result unknown], ");
  EXPECT_NE(printBundleUpdateResults({{dict.get(), BundleUpdateResult::kNewUpdate}}).find(" : BundleUpdateResult::kNewUpdate], "),
            std::string::npos);
}

TEST(OverlayNames, TypesTagsAndVersions) {
  EXPECT_STREQ(overlayTypeName(0), "kNoOverlay");
  EXPECT_STREQ(overlayTypeName(15), "ks2DeviceMVNOMultimodeOverlay");
  EXPECT_STREQ(overlayTypeName(16), "overlay unknown");
  EXPECT_STREQ(overlayFileTag(6), "mvno+multimode+carrier");
  EXPECT_STREQ(overlayFileTag(-1), "carrier");
  for (BundleOverlayType t = 1; t <= 15; ++t) {
    EXPECT_EQ(overlayTypeFromFileName(std::string(overlayFileTag(t)) + "+X.bundle+k+31.0.plist"), t) << t;
  }
  EXPECT_EQ(overlayTypeFromFileName("carrier.plist"), 0);
  EXPECT_EQ(getVersionFromCarrierFileName("mvno+carrier+X.bundle+310410+31.0.plist"), "31.0");
  EXPECT_EQ(getVersionFromCarrierFileName("carrier.plist"), "");
  EXPECT_EQ(getVersionFromCarrierFileName("mvno+carrier+X+.plist"), "");
  EXPECT_TRUE(isCarrierFileVersionNewer("mvno+carrier+X+k+9.2.plist", "mvno+carrier+X+k+10.1.plist"));
  EXPECT_FALSE(isCarrierFileVersionNewer("mvno+carrier+X+k+10.1.plist", "mvno+carrier+X+k+9.2.plist"));
  EXPECT_EQ(overlayTypeChange(3, 3), kBundleChangeTypeNoChange);
  EXPECT_EQ(overlayTypeChange(3, 1), kBundleChangeTypeOverrideSwitch);
  EXPECT_EQ(overlayTypeChange(4, 1), kBundleChangeTypeUpdate);
}

}  // namespace
