// The emergency-only countries on an internal build, with the real mobile helper writing the
// home-screen list and the carrier bundle's countries read through the carrier settings, all
// under a temporary platform root.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/CarrierBundles/CarrierBundleSOSHandler.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using List = std::optional<std::vector<std::string>>;

constexpr const char* kPreferences = "/var/mobile/Library/Preferences";
const std::string kHomeFile = std::string(kPreferences) + "/com.vorlane.atrion.plist";
const std::string kCarrierFile = std::string(kPreferences) + "/com.vorlane.carrier.plist";

std::string arrayXml(const std::vector<std::string>& list) {
  std::string out = "<array>";
  for (const std::string& s : list) out += "<string>" + s + "</string>";
  return out + "</array>";
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

List listOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDArray) return std::nullopt;
  std::vector<std::string> out;
  auto array = static_cast<TsArrayRef>(value);
  for (TsIndex i = 0; i < TsArrayGetCount(array); ++i) out.push_back(hvu::ts::asStdString(TsArrayGetValueAtIndex(array, i)));
  return out;
}

TsSharedRef<TsArrayRef> arrayOf(const std::vector<std::string>& list) {
  auto a = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const std::string& s : list) TsArrayAppendValue(a, hvu::ts::makeTsStringFromStdString(s));
  return TsSharedRef<TsArrayRef>(a.get());
}

class SOSHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot(kPreferences));
    const std::string facts = fRoot(quiddle::kDeviceDescriptionFile);
    fs::create_directories(fs::path(facts).parent_path());
    wdtest::writeFile(facts, plist("<key>InternalBuild</key><true/>"));
    startHelper();
    fHandler = CarrierBundleSOSHandler::create();
  }
  void startHelper() {
    fHelper = std::make_unique<wdtest::HelperProcess>(
        wdtest::helperProgram(), std::vector<std::string>{"--service", "mobile", "--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  // The carrier bundle's countries; none leaves "DisplaySOSForEmergencyOnly" out.
  void setBundleCountries(const List& countries) {
    wdtest::writeFile(fRoot(kCarrierFile),
                      plist(countries ? "<key>DisplaySOSForEmergencyOnly</key><dict><key>Countries</key>" +
                                            arrayXml(*countries) + "</dict>"
                                      : "<key>CarrierName</key><string>x</string>"));
  }
  void setHome(const List& home) {
    fs::remove_all(fRoot(kHomeFile));
    if (home) wdtest::writeFile(fRoot(kHomeFile), plist("<key>AtrCountryCodesShowingEmergencyOnly</key>" + arrayXml(*home)));
  }
  List home() const {
    auto d = TsSharedRef<TsDictionaryRef>::adopt(TsPropertyListCopyDictionaryFromFile(kHomeFile));
    return d ? listOf(TsDictionaryGetValueForKey(d, kHomeScreenCountriesKey)) : std::nullopt;
  }
  void setSaved(const List& saved) {
    setPreferenceValue(TSSTR(kDaemonDomain), TSSTR(kSavedCountriesKey), saved ? arrayOf(*saved).get() : nullptr);
  }
  List saved() const {
    return listOf(TsTypeSharedRef::adopt(copyPreferenceValue(TSSTR(kDaemonDomain), TSSTR(kSavedCountriesKey), nullptr)));
  }
  void handle(BundleChangeType change) {
    ts::testing::resetPreferencesCache();  // the carrier file as written now
    fHandler->executeSync([&] { fHandler->handleCarrierBundleSetupInfo_sync(kBundleTechnologySimBased, change, {}, {}); });
  }
  bool logged(const std::string& line) const { return fLogs.has("cb.sos", line); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  std::shared_ptr<CarrierBundleSOSHandler> fHandler;
};

TEST_F(SOSHandlerTest, CountriesFollowTheCarrierBundle) {
  const auto kChange = kBundleChangeTypeCarrierChange;
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    List bundle, homeBefore, savedBefore;
    BundleChangeType change;
    List homeAfter, savedAfter;
    const char* line;
  };
  const Case cases[] = {
      {"added in front of the home list", V{"CN", "IN"}, V{"IN"}, std::nullopt, kChange, V{"CN", "IN"}, V{"IN"},
       "Saving 2 countries to Atrion preferences"},
      {"the home list holds them all", V{"IN"}, V{"IN", "US"}, std::nullopt, kChange, V{"IN", "US"}, std::nullopt,
       "No countries to save"},
      {"no change", V{"CN"}, V{"IN"}, std::nullopt, kBundleChangeTypeNoChange, V{"IN"}, std::nullopt,
       "Bundle did not change, aborting"},
      {"an unknown change counts", V{"CN"}, V{"IN"}, std::nullopt, kBundleChangeTypeUnknown, V{"CN", "IN"}, V{"IN"},
       "Carrier bundle changed, evaluating SOS display criteria"},
      {"no countries: the saved list goes back", std::nullopt, V{"CN", "IN"}, V{"IN"}, kChange, V{"IN"}, std::nullopt,
       "Restoring 1 countries"},
      {"no countries and nothing saved", std::nullopt, V{"CN", "IN"}, std::nullopt, kChange, V{"CN", "IN"}, std::nullopt,
       "Did not find WdCountryCodesShowingEmergencyOnly key to restore"},
      // An absent home list is saved as an empty one...
      {"over no home list", V{"CN"}, std::nullopt, V{"OLD"}, kChange, V{"CN"}, V{}, "Saving 1 countries to Atrion preferences"},
      // ...whose restore removes the home key again.
      {"restoring an empty list", std::nullopt, V{"CN"}, V{}, kChange, std::nullopt, std::nullopt, "Restoring 0 countries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setBundleCountries(c.bundle);
    setHome(c.homeBefore);
    setSaved(c.savedBefore);
    fLogs.capture().clear();
    handle(c.change);
    EXPECT_EQ(home(), c.homeAfter);
    EXPECT_EQ(saved(), c.savedAfter);
    EXPECT_TRUE(logged(c.line)) << c.line;
  }
}

// The home list that could not be read was never seen: neither list changes.
TEST_F(SOSHandlerTest, AHomeListThatCannotBeReadChangesNothing) {
  setBundleCountries(std::vector<std::string>{"CN"});
  setHome(std::vector<std::string>{"IN"});
  setSaved(std::vector<std::string>{"OLD"});
  fHelper.reset();  // no helper serves
  handle(kBundleChangeTypeCarrierChange);
  bool readLine = false;
  for (const std::string& line : fLogs.texts("cb.sos")) {
    readLine |= line.rfind("Could not read AtrCountryCodesShowingEmergencyOnly from com.vorlane.atrion using mobile helper: ", 0) == 0;
  }
  EXPECT_TRUE(readLine);
  EXPECT_FALSE(logged("Saving 1 countries to Atrion preferences"));
  EXPECT_EQ(home(), List(std::vector<std::string>{"IN"}));
  EXPECT_EQ(saved(), List(std::vector<std::string>{"OLD"}));
}

// The helper cannot write the home-screen domain (its file is a folder): the saved copy is
// still updated.
TEST_F(SOSHandlerTest, ARefusedWriteStillUpdatesTheSavedCopy) {
  setBundleCountries(std::vector<std::string>{"CN"});
  setHome(std::nullopt);
  fs::create_directories(fRoot(kHomeFile));
  setSaved(std::vector<std::string>{"OLD"});
  handle(kBundleChangeTypeCarrierChange);
  bool saveLine = false;
  for (const std::string& line : fLogs.texts("cb.sos")) {
    saveLine |= line.rfind("Could not save AtrCountryCodesShowingEmergencyOnly to com.vorlane.atrion using mobile helper: ", 0) == 0;
  }
  EXPECT_TRUE(saveLine);
  EXPECT_EQ(saved(), List(std::vector<std::string>{}));
}

// On an internal build the handler listens to the first carrier bundle's setup only.
TEST_F(SOSHandlerTest, ListensToTheFirstCarrierBundleOnly) {
  setBundleCountries(std::vector<std::string>{"CN"});
  setHome(std::vector<std::string>{"IN"});
  ts::testing::resetPreferencesCache();
  fHandler->executeSync([] {});  // started
  event::secondary_carrier_bundle_setup_info(kBundleTechnologySimBased, kBundleChangeTypeCarrierChange, {}, {});
  fHandler->executeSync([] {});
  EXPECT_EQ(home(), List(std::vector<std::string>{"IN"}));
  event::carrier_bundle_setup_info(kBundleTechnologySimBased, kBundleChangeTypeCarrierChange, {}, {});
  fHandler->executeSync([] {});
  EXPECT_EQ(home(), List(std::vector<std::string>{"CN", "IN"}));
}

// A customer build connects nothing. The build type is read once per process, so this runs in
// a child of its own without the internal build's facts.
TEST(SOSHandlerCustomerBuild, ConnectsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        wdtest::TempRoot root;
        fs::create_directories(root(kPreferences));
        wdtest::writeFile(root(kCarrierFile), plist("<key>DisplaySOSForEmergencyOnly</key><dict><key>Countries</key>" +
                                                     arrayXml({"CN"}) + "</dict>"));
        wdtest::ScopedDefaultLogServer logs;
        auto handler = CarrierBundleSOSHandler::create();
        handler->executeSync([] {});
        event::carrier_bundle_setup_info(kBundleTechnologySimBased, kBundleChangeTypeCarrierChange, {}, {});
        handler->executeSync([] {});
        const bool ok = !_IsInternalBuild() && !_IsCarrierBuild() && logs.texts("cb.sos").empty() &&
                        !fs::exists(root(kHomeFile));
        fs::remove_all(root.path());  // _Exit runs no destructor
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
