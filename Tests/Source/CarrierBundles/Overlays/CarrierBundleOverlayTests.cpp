// Overlay steps on a temporary platform root: overridden carrier files are merged, named, staged
// in the daemon's folder and installed by the real mobile helper program (a scripted helper only
// where the helper's answer or the installed file's mode must be forced).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/CarrierBundles/CarrierBundleOverlay.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsSharedRef;

constexpr const char* kBundle = "/System/Library/Carrier Bundles/Tablor/Example.bundle";
constexpr const char* kOverlay = "/var/mobile/Library/Carrier Bundles/Overlay/";
constexpr const char* kStaging = "/var/wireless/Library/";
constexpr const char* kImsi = "310260123456789";

TsSharedRef<TsDictionaryRef> plist(const std::string& body) {
  const std::string xml = "<plist>" + body + "</plist>";
  return hvu::ts::adoptCast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

std::string text(TsDictionaryRef d, const char* key) { return hvu::ts::asStdString(TsDictionaryGetValueForKey(d, key)); }

// ------------------------------------------------------------------------------------------
// Merging.

TEST(MergeBundleDictionaries, OverlayKeysMergeReplaceAndExclude) {
  struct Case {
    const char* name;
    const char* base;
    const char* overlay;
    const char* expected;
  };
  const Case cases[] = {
      {"dictionaries merge, other values are replaced whole, excluded keys go",
       "<dict><key>A</key><integer>1</integer><key>B</key><dict><key>x</key><integer>1</integer><key>y</key>"
       "<integer>2</integer></dict><key>C</key><array><integer>1</integer><integer>2</integer></array></dict>",
       "<dict><key>B</key><dict><key>y</key><integer>3</integer><key>z</key><integer>4</integer></dict>"
       "<key>C</key><array><integer>9</integer></array><key>D</key><integer>5</integer>"
       "<key>_Exclude</key><array><string>A</string></array></dict>",
       "<dict><key>B</key><dict><key>x</key><integer>1</integer><key>y</key><integer>3</integer><key>z</key>"
       "<integer>4</integer></dict><key>C</key><array><integer>9</integer></array><key>D</key><integer>5</integer></dict>"},
      {"an excluded key the overlay itself sets",
       "<dict><key>A</key><integer>1</integer></dict>",
       "<dict><key>E</key><string>new</string><key>_Exclude</key><array><string>E</string></array></dict>",
       "<dict><key>A</key><integer>1</integer></dict>"},
      {"an exclude string is an ordinary key",
       "<dict><key>A</key><integer>1</integer></dict>",
       "<dict><key>_Exclude</key><string>A</string></dict>",
       "<dict><key>A</key><integer>1</integer><key>_Exclude</key><string>A</string></dict>"},
      {"a nested exclude works on its own level where the base has the dictionary",
       "<dict><key>A</key><integer>1</integer><key>N</key><dict><key>p</key><integer>1</integer><key>q</key>"
       "<integer>2</integer></dict></dict>",
       "<dict><key>N</key><dict><key>r</key><integer>3</integer><key>_Exclude</key><array><string>p</string>"
       "<string>A</string></array></dict></dict>",
       "<dict><key>A</key><integer>1</integer><key>N</key><dict><key>q</key><integer>2</integer><key>r</key>"
       "<integer>3</integer></dict></dict>"},
      {"a nested dictionary the base lacks is copied unchanged, its exclude included",
       "<dict><key>A</key><integer>1</integer></dict>",
       "<dict><key>N</key><dict><key>r</key><integer>3</integer><key>_Exclude</key><array><string>r</string>"
       "</array></dict></dict>",
       "<dict><key>A</key><integer>1</integer><key>N</key><dict><key>r</key><integer>3</integer><key>_Exclude</key>"
       "<array><string>r</string></array></dict></dict>"},
      {"a dictionary over another type replaces it",
       "<dict><key>N</key><string>flat</string></dict>",
       "<dict><key>N</key><dict><key>r</key><integer>3</integer></dict></dict>",
       "<dict><key>N</key><dict><key>r</key><integer>3</integer></dict></dict>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = plist(c.base), overlay = plist(c.overlay), expected = plist(c.expected);
    ASSERT_TRUE(base && overlay && expected);
    auto merged = mergeBundleDictionaries(base, overlay);
    EXPECT_TRUE(TsEqual(merged, expected));
    EXPECT_TRUE(TsEqual(base, plist(c.base)));  // the base is not changed
  }
}

TEST(OverlayNames, ResultNamesVersionsAndTypeChanges) {
  EXPECT_STREQ(asString(kOverrideNotRequired), "kOverrideNotRequired");
  EXPECT_STREQ(asString(kOverrideBundleFailure), "kOverrideBundleFailure");
  EXPECT_STREQ(asString(static_cast<OverrideResult>(5)), "kOverrideUnknown");
  EXPECT_EQ(getVersionFromCarrierFileName("mvno+carrier+Example.bundle+310260+31.2.plist"), "31.2");
  EXPECT_EQ(getVersionFromCarrierFileName("carrier.plist"), "");
  EXPECT_EQ(overlayTypeChange(3, 1), kBundleChangeTypeOverrideSwitch);
  EXPECT_EQ(overlayTypeChange(5, 1), kBundleChangeTypeUpdate);
}

// ------------------------------------------------------------------------------------------
// Steps.

constexpr const char* kCarrierFile =
    "<key>Name</key><string>base</string><key>Keep</key><integer>7</integer>"
    "<key>MVNOOverrides</key><dict><key>group</key><dict>"
    "<key>SupportedSIMs</key><array><string>310260</string></array>"
    "<key>OverrideConfiguration</key><dict><key>Name</key><string>mvno</string>"
    "<key>Extra</key><dict><key>e</key><integer>1</integer></dict></dict></dict></dict>"
    "<key>s2Overrides</key><dict><key>Slot</key><string>second</string></dict>";

class OverlayStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot(kStaging));
    fs::create_directories(fRoot("/var/mobile/Library/Carrier Bundles"));
    makeBundle(kCarrierFile);
  }
  void makeBundle(const std::string& carrier) {
    fs::create_directories(fRoot(kBundle));
    wdtest::writeFile(fRoot(std::string(kBundle) + "/Info.plist"),
                      "<plist><dict><key>TsBundleIdentifier</key><string>com.example.bundle</string>"
                      "<key>TsBundleVersion</key><string>31.2</string></dict></plist>");
    wdtest::writeFile(fRoot(std::string(kBundle) + "/carrier.plist"), "<plist><dict>" + carrier + "</dict></plist>");
  }
  void startHelper() {
    fHelper = std::make_unique<wdtest::HelperProcess>(
        wdtest::helperProgram(), std::vector<std::string>{"--service", "mobile", "--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  static BundleFile base() {
    BundleFile file;
    file.setMatchedPath(kBundle);
    file.setCarrierFile(std::string(kBundle) + "/carrier.plist");
    return file;
  }
  TsSharedRef<TsDictionaryRef> criteria() {
    return plist(std::string("<dict><key>InternationalMobileSubscriberIdentity</key><string>") + kImsi +
                 "</string></dict>");
  }
  OverrideResult step(BundleOverlayType bit, const BundleFile& from, BundleFile& out) {
    CarrierBundleOverlay overlay(criteria(), bit, from);
    return overlay.overrideBundle(out);
  }
  bool has(const std::string& line) { return fLogs.has("cb.overlay", line); }
  std::vector<std::string> staged() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fRoot(kStaging))) names.push_back(e.path().filename());
    return names;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
};

TEST_F(OverlayStepTest, TheDeviceStepStartsFromTheBundleItsFindersGive) {
  struct Case {
    const char* name;
    bool firstFinds, secondFinds;
    OverrideResult expected;
    const char* line;
  };
  const Case cases[] = {
      {"the first finder", true, false, kNoMatchForOverlay, "Found the base bundle successfully with name Example.bundle"},
      {"the second finder", false, true, kNoMatchForOverlay, "Found the base bundle successfully with name Example.bundle"},
      {"no finder", false, false, kCarrierInfoNotPresent, "Failed to find a bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fLogs.capture().clear();
    std::vector<bool> flags;
    auto finder = [&](bool finds) {
      return [&flags, finds](TsDictionaryRef, BundleFile& file, bool includeCookie) {
        flags.push_back(includeCookie);
        if (finds) file.setMatchedPath(kBundle);
        return finds;
      };
    };
    CarrierBundleOverlay device(criteria(), kDeviceOverlay, finder(c.firstFinds), finder(c.secondFinds));
    BundleFile out;
    out.setCarrierFile("stale");
    EXPECT_EQ(device.overrideBundle(out), c.expected);
    EXPECT_TRUE(has(c.line));
    const std::vector<bool> asked = c.firstFinds ? std::vector<bool>{false} : std::vector<bool>{false, true};
    EXPECT_EQ(flags, asked);
    EXPECT_EQ(out.getMatchedPath(), c.expected == kNoMatchForOverlay ? kBundle : "");
    EXPECT_EQ(out.getCarrierFile(), c.expected == kNoMatchForOverlay ? std::string(kBundle) + "/carrier.plist" : "");
    EXPECT_EQ(out.getOverlayType(), kNoOverlay);  // nothing was overridden
    if (c.expected == kNoMatchForOverlay) {
      EXPECT_TRUE(has("Overlay key: 'generic'"));
    }
  }
}

TEST_F(OverlayStepTest, AnEmptyModelNameEndsTheDeviceStepWithoutAnOverride) {
  ProductConfiguration& config = getProductConfiguration();
  const std::string model = config.fHardwareModel;
  config.fHardwareModel.clear();
  CarrierBundleOverlay device(criteria(), kDeviceOverlay,
                              [](TsDictionaryRef, BundleFile& file, bool) { return file.setMatchedPath(kBundle), true; },
                              nullptr);
  BundleFile out;
  const OverrideResult result = device.overrideBundle(out);
  config.fHardwareModel = model;
  EXPECT_EQ(result, kOverrideNotRequired);
  EXPECT_TRUE(has(std::string("Loading carrier file ") + kBundle + "/carrier.plist"));
  EXPECT_TRUE(has("Model name is empty"));
  EXPECT_EQ(out.getCarrierFile(), std::string(kBundle) + "/carrier.plist");
}

TEST_F(OverlayStepTest, ChainedStepsKeepEarlierKeysInPlainFileNames) {
  startHelper();
  struct Case {
    const char* name;
    BundleOverlayType first, second;
    const char* firstFile;
    const char* secondFile;
    BundleOverlayType type;
  };
  const Case cases[] = {
      {"MVNO, then second SIM", kMVNOOverlay, kS2Overlay, "mvno+carrier+Example.bundle+310260+31.2.plist",
       "s2+mvno+carrier+Example.bundle+s2Overrides+310260+31.2.plist", 12},
      {"second SIM, then MVNO", kS2Overlay, kMVNOOverlay, "s2+carrier+Example.bundle+s2Overrides+31.2.plist",
       "s2+mvno+carrier+Example.bundle+310260+s2Overrides+31.2.plist", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleFile once, twice;
    ASSERT_EQ(step(c.first, base(), once), kOverrideBundleSuccess);
    EXPECT_EQ(once.getCarrierFile(), std::string(kOverlay) + c.firstFile);
    EXPECT_EQ(once.getOverlayType(), c.first);
    ASSERT_EQ(step(c.second, once, twice), kOverrideBundleSuccess);
    EXPECT_EQ(twice.getCarrierFile(), std::string(kOverlay) + c.secondFile);
    EXPECT_EQ(twice.getOverlayType(), c.type);
    EXPECT_EQ(twice.getMatchedPath(), kBundle);

    struct stat st {};
    ASSERT_EQ(::stat(fRoot(twice.getCarrierFile()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto installed = copyDictionaryFromFile(twice.getCarrierFile());
    ASSERT_TRUE(installed);
    EXPECT_EQ(text(installed, "Name"), "mvno");
    EXPECT_EQ(text(installed, "Slot"), "second");
    EXPECT_EQ(TsDictionaryGetValueForKey(installed, "Keep") != nullptr, true);
    EXPECT_EQ(TsDictionaryGetValueForKey(installed, "MVNOOverrides"), nullptr);
    EXPECT_EQ(TsDictionaryGetValueForKey(installed, "s2Overrides"), nullptr);
    EXPECT_TRUE(staged().empty());  // the staged copies went
  }
  EXPECT_TRUE(has("Adding the extra identifier 310260 to the file name"));
}

TEST_F(OverlayStepTest, AnIdenticalFileIsReusedAndADifferentOneRewritten) {
  startHelper();
  BundleFile first;
  ASSERT_EQ(step(kMVNOOverlay, base(), first), kOverrideBundleSuccess);
  const std::string installed = first.getCarrierFile();
  const std::string helperLine = "installed mvno+carrier+Example.bundle+310260+31.2.plist";
  EXPECT_EQ(wdtest::linesContaining(fRoot("/helper.log"), helperLine).size(), 1u);

  fLogs.capture().clear();
  BundleFile again;
  EXPECT_EQ(step(kMVNOOverlay, base(), again), kOverrideBundleSuccess);
  EXPECT_TRUE(has("Overridden file " + installed + " already exists, not generating again"));
  EXPECT_FALSE(has("Successfully generated the carrier plist"));
  EXPECT_EQ(wdtest::linesContaining(fRoot("/helper.log"), helperLine).size(), 1u);  // nothing was written
  EXPECT_EQ(again.getCarrierFile(), installed);
  EXPECT_EQ(again.getOverlayType(), kMVNOOverlay);

  wdtest::writeFile(fRoot(installed), "<plist><dict><key>Name</key><string>edited</string></dict></plist>");
  fLogs.capture().clear();
  BundleFile rewritten;
  EXPECT_EQ(step(kMVNOOverlay, base(), rewritten), kOverrideBundleSuccess);
  EXPECT_TRUE(has("Successfully generated the carrier plist"));
  EXPECT_EQ(text(copyDictionaryFromFile(installed), "Name"), "mvno");
}

TEST_F(OverlayStepTest, StaleStagedFilesWithThePrefixGoFirst) {
  startHelper();
  wdtest::writeFile(fRoot(std::string(kStaging) + "mvno+carrier+Example.bundle+310260+30.0.plist"), "old");
  wdtest::writeFile(fRoot(std::string(kStaging) + "s2+carrier+Example.bundle+s2Overrides+30.0.plist"), "other");
  BundleFile out;
  EXPECT_EQ(step(kMVNOOverlay, base(), out), kOverrideBundleSuccess);
  EXPECT_TRUE(has("Going through the contents in the directory searching for pattern mvno+carrier+Example.bundle+310260"));
  EXPECT_TRUE(has("Removing file mvno+carrier+Example.bundle+310260+30.0.plist"));
  EXPECT_EQ(staged(), std::vector<std::string>{"s2+carrier+Example.bundle+s2Overrides+30.0.plist"});
}

TEST_F(OverlayStepTest, WithoutAHelperTheStagedFileStays) {
  BundleFile out;
  EXPECT_EQ(step(kMVNOOverlay, base(), out), kOverrideBundleFailure);
  EXPECT_TRUE(has("Failed to create mobile helper to move the generated overlay files"));
  EXPECT_TRUE(has("Failed to generate overridden carrier plist"));
  EXPECT_EQ(staged(), std::vector<std::string>{"mvno+carrier+Example.bundle+310260+31.2.plist"});
  // The bundle file handed back is the one the step started from.
  EXPECT_EQ(out.getCarrierFile(), std::string(kBundle) + "/carrier.plist");
  EXPECT_EQ(out.getOverlayType(), kNoOverlay);
}

TEST_F(OverlayStepTest, StepsWithoutKeyOrConfigurationLeaveTheBundleAsItWas) {
  struct Case {
    const char* name;
    const char* carrier;
    BundleOverlayType bit;
    OverrideResult expected;
    const char* line;
  };
  const Case cases[] = {
      {"no MVNO section", "<key>Name</key><string>base</string>", kMVNOOverlay, kOverrideNotRequired,
       "No overlay matching key, marking override not required"},
      {"no multimode section", kCarrierFile, kMultimodeOverlay, kOverrideNotRequired,
       "There is no AllowedMultimodeSIMs in the base bundle"},
      {"no second-SIM section", "<key>s2Overrides</key><string>x</string>", kS2Overlay, kNoMatchForOverlay,
       "There is no s2Overrides in the base bundle"},
      {"no carrier file", nullptr, kS2Overlay, kCarrierInfoNotPresent,
       "Failed to load the base bundle carrier file itself, carrier info not present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.carrier) {
      makeBundle(c.carrier);
    } else {
      fs::remove(fRoot(std::string(kBundle) + "/carrier.plist"));
    }
    BundleFile out;
    EXPECT_EQ(step(c.bit, base(), out), c.expected);
    EXPECT_TRUE(has(c.line));
    EXPECT_EQ(out.getCarrierFile(), std::string(kBundle) + "/carrier.plist");
  }
  EXPECT_TRUE(staged().empty());
}

// A mobile helper that answers an install with `flag`, after putting the file in place with
// `mode` (0: it puts nothing there).
class ScriptedInstallTest : public OverlayStepTest {
 protected:
  void serve(uint32_t flag, mode_t mode) {
    fScripted = std::make_unique<wdtest::ScriptedHelper>(
        kWdMobileHelperServiceName, [this, flag, mode](hipc::Message& request, hipc::Message* reply) {
          wdhelper::InstallFileRequest in{};
          if (wdhelper::fromBytes(request.bytes, &in) && mode != 0) {
            const std::string target = fRoot(std::string(in.destinationFolder) + in.fileName);
            fs::create_directories(fs::path(target).parent_path());
            fs::copy_file(fRoot(std::string(in.sourceFolder) + in.fileName), target,
                          fs::copy_options::overwrite_existing);
            ::chmod(target.c_str(), mode);
          }
          wdhelper::FlagReply out{};
          out.head = wdhelper::makeHeader(wdhelper::kBitsReply, sizeof out, 0, request.id() + wdhelper::kReplyIdOffset);
          out.ndr = wdhelper::kNdrRecord;
          out.flag = flag;
          reply->bytes = wdhelper::toBytes(out);
        });
    ASSERT_TRUE(fScripted->listening());
  }
  std::unique_ptr<wdtest::ScriptedHelper> fScripted;
};

TEST_F(ScriptedInstallTest, AFileOthersCannotReadFailsTheStepButStays) {
  serve(1, 0640);
  BundleFile out;
  EXPECT_EQ(step(kMVNOOverlay, base(), out), kOverrideBundleFailure);
  const std::string installed = std::string(kOverlay) + "mvno+carrier+Example.bundle+310260+31.2.plist";
  EXPECT_TRUE(has(std::string("Moving ") + kStaging + "mvno+carrier+Example.bundle+310260+31.2.plist to " + installed +
                  " Succeeded"));
  EXPECT_TRUE(has("The generated file does not have proper permissions"));
  EXPECT_TRUE(fs::exists(fRoot(installed)));
  EXPECT_TRUE(staged().empty());
  EXPECT_EQ(out.getCarrierFile(), std::string(kBundle) + "/carrier.plist");
}

TEST_F(ScriptedInstallTest, AHelperThatFailsTheMoveFailsTheStepAndTheStagedFileGoes) {
  serve(0, 0);
  BundleFile out;
  EXPECT_EQ(step(kMVNOOverlay, base(), out), kOverrideBundleFailure);
  EXPECT_TRUE(has(std::string("Moving ") + kStaging + "mvno+carrier+Example.bundle+310260+31.2.plist to " + kOverlay +
                  "mvno+carrier+Example.bundle+310260+31.2.plist Failed"));
  EXPECT_TRUE(staged().empty());
}

}  // namespace
