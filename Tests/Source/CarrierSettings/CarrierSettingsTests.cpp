// Carrier settings looked up from carrier files under a temporary platform root and from the
// mobile user's preference store there, with the "cs" lines that tell each value's source.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Source/Events/LogCapture.h"
#include "Tests/Support/ChildProcess.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/TempRoot.h"

using hvu::ts::TsTypeSharedRef;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

constexpr const char* kCarrier = "com.vorlane.carrier";
// CopyValue asks this domain as well as the requested one; its values count only where the
// requested domain has none.
constexpr const char* kDefault = "com.vorlane.carrier.default";

// A property-list file holding `body` (the XML inside <plist>).
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// An absent value gives the bare word none, which no JSON value can be confused with. Strings keep
// their quotes, so the number 7 and the string "7" stay distinct in the comparisons.
std::string json(const TsTypeSharedRef& value) { return value ? vemo::toJson(hvu::ts_to_vemo(value)) : "none"; }

TsTypeSharedRef text(const char* s) { return TsTypeSharedRef::adopt(TsStringCreateWithCString(s)); }

// Each test has its own settings object with nothing loaded, so look-ups go to the preference
// store under the temporary root until the test loads a file. Only the tests of the shared object
// and the facade work on the process-wide one.
class Settings : public ::testing::Test {
 protected:
  // The preference cache outlives a test. Without a reset on both sides, a value read under an
  // earlier test's root could answer for a store file of the same domain here.
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    fSettings = CarrierSettings::create();
  }
  void TearDown() override { ts::testing::resetPreferencesCache(); }

  // Creates the parent directories, since the stream would not, and replaces any earlier content.
  // The stream is a temporary and closes at the end of the statement, so the file is complete when
  // this returns.
  void write(const std::string& devicePath, const std::string& bytes) {
    fs::create_directories(fs::path(fRoot(devicePath)).parent_path());
    std::ofstream(fRoot(devicePath), std::ios::trunc) << bytes;
  }
  // The mobile user's store file of a domain (any host).
  void store(const std::string& domain, const std::string& dictBody) {
    write("/var/mobile/Library/Preferences/" + domain + ".plist", plist("<dict>" + dictBody + "</dict>"));
  }
  // A carrier file at /bundles/<name>, loaded for `domain`.
  void load(const std::string& domain, const std::string& name, const std::string& body) {
    // The file goes below the temporary root, while the settings are given the device path without
    // it. Loading under the same name again replaces the file and has it read anew.
    write("/bundles/" + name, plist(body));
    fSettings->loadPreferenceFile(domain, "/bundles/" + name);
    fSettings->executeSync([] {});  // loaded, and its line written
  }
  std::vector<std::string> lines() const { return fLog->textsOf("cs"); }
  // A look-up that reports where its value came from writes one such line. Their number therefore
  // tells how many look-ups a call made, which the key-path test relies on.
  std::vector<std::string> sourceLines() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.rfind("The key: ", 0) == 0) out.push_back(l);
    }
    return out;
  }

  // Members are destroyed in reverse order: the settings go first, then the log capture, and the
  // root directory last, so the settings never outlive the files they read.
  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<CarrierSettings> fSettings;
};

TEST(CarrierSettingValueSourceNames, EachValueHasItsNameAndOthersNone) {
  EXPECT_STREQ(asString(kCarrierSettingValueSourceDefault), "kCarrierSettingValueSourceDefault");
  EXPECT_STREQ(asString(kCarrierSettingValueSourceDefaultBundle), "kCarrierSettingValueSourceDefaultBundle");
  EXPECT_STREQ(asString(kCarrierSettingValueSourceCarrierBundle), "kCarrierSettingValueSourceCarrierBundle");
  // EXPECT_STREQ does not take a null pointer for an empty string, so a value outside the
  // enumeration must still give a valid C string that can be put into a log line.
  EXPECT_STREQ(asString(static_cast<CarrierSettingValueSource>(3)), "");
}

// The requested domain wins, then the default bundle, then the caller's fallback. "OnlyDefault"
// shows the middle step: the carrier file lacks it, so 7 comes from the default file. When the
// default domain itself is requested, the same 7 is reported as coming from the carrier bundle,
// because the requested domain answered.
TEST_F(Settings, CopyValueTakesTheDomainOverTheDefaultBundleOverTheDefault) {
  load(kDefault, "default.plist", "<dict><key>Both</key><string>default</string>"
                                  "<key>OnlyDefault</key><integer>7</integer></dict>");
  load(kCarrier, "carrier.plist", "<dict><key>Both</key><string>carrier</string></dict>");
  struct Case {
    const char* domain;
    const char* key;
    const char* answer;
    const char* source;
  } cases[] = {
      {kCarrier, "Both", "\"carrier\"", "kCarrierSettingValueSourceCarrierBundle"},
      {kCarrier, "OnlyDefault", "7", "kCarrierSettingValueSourceDefaultBundle"},
      {kCarrier, "Neither", "\"fallback\"", "kCarrierSettingValueSourceDefault"},
      {kDefault, "OnlyDefault", "7", "kCarrierSettingValueSourceCarrierBundle"},
  };
  for (const Case& c : cases) {
    // Drops the lines of the loads and of the previous case, because the match below covers the
    // complete list.
    fLog->clear();
    EXPECT_EQ(json(fSettings->copyValue(c.domain, c.key, text("fallback"), false)), c.answer) << c.key;
    // Both look-ups run, the default bundle's first, then one line with the source.
    EXPECT_THAT(lines(), ElementsAre("Pref file for com.vorlane.carrier.default is already loaded, looking for key: " +
                                         std::string(c.key),
                                     "Pref file for " + std::string(c.domain) +
                                         " is already loaded, looking for key: " + c.key,
                                     "The key: " + std::string(c.key) + " value is requested from domain: " +
                                         c.domain + ". Source of value is: " + c.source))
        << c.key;
  }
}

TEST_F(Settings, CopyValueFromDomainLeavesOutTheDefaultBundle) {
  load(kDefault, "default.plist", "<dict><key>OnlyDefault</key><integer>7</integer></dict>");
  load(kCarrier, "carrier.plist", "<dict><key>Own</key><true/></dict>");
  // The default file does hold 7 for this key. Getting the fallback shows that this call does not
  // look there.
  EXPECT_EQ(json(fSettings->copyValueFromDomain(kCarrier, "OnlyDefault", text("fallback"), false)), "\"fallback\"");
  EXPECT_EQ(json(fSettings->copyValueFromDomain(kCarrier, "Own", nullptr, false)), "true");
  EXPECT_THAT(sourceLines(),
              ElementsAre("The key: OnlyDefault value is requested from domain: com.vorlane.carrier. Source of value "
                          "is: kCarrierSettingValueSourceDefault",
                          "The key: Own value is requested from domain: com.vorlane.carrier. Source of value is: "
                          "kCarrierSettingValueSourceCarrierBundle"));
}

// Once a file is loaded it replaces the store for its domain completely: a key the file lacks
// gives nothing instead of the store's value, even with the last argument set to true.
TEST_F(Settings, ALoadedDomainAnswersFromItsFileOnlyAndEachDomainLogsItsLine) {
  struct Case {
    const char* domain;
    const char* line;
  } cases[] = {
      {"com.vorlane.carrier", "Reloading the carrier preferences from file: "},
      {"com.vorlane.carrier_2", "Reloading the carrier 2 preferences from file: "},
      {"com.vorlane.operator", "Reloading the operator preferences from file: "},
      {"com.vorlane.carrier.default", "Reloading the default carrier preferences from file: "},
      {"com.vorlane.carrier.bootstrap", "Reloading the bootstrap carrier preferences from file: "},
  };
  for (const Case& c : cases) {
    store(c.domain, "<key>InFile</key><string>store</string><key>OnlyInStore</key><string>store</string>");
    // Cleared right before the load, so that the first line is the load's and the second belongs
    // to the first look-up. The load helper waits for the settings' queue, which fixes this order.
    fLog->clear();
    load(c.domain, std::string(c.domain) + ".plist", "<dict><key>InFile</key><string>file</string></dict>");
    EXPECT_EQ(json(fSettings->copyRawValue(c.domain, "InFile", true)), "\"file\"") << c.domain;
    // The store is not asked, even for a key the file lacks.
    EXPECT_EQ(json(fSettings->copyRawValue(c.domain, "OnlyInStore", true)), "none") << c.domain;
    EXPECT_EQ(lines().at(0), std::string(c.line) + "/bundles/" + c.domain + ".plist");
    EXPECT_EQ(lines().at(1), "Pref file for " + std::string(c.domain) + " is already loaded, looking for key: InFile");
  }
}

TEST_F(Settings, AMissingFileOrAnArrayFileSendsLookUpsToTheStore) {
  store(kCarrier, "<key>Key</key><string>store</string>");
  load(kCarrier, "carrier.plist", "<dict><key>Key</key><string>file</string></dict>");
  EXPECT_EQ(json(fSettings->copyRawValue(kCarrier, "Key", false)), "\"file\"");
  // A failed load does not keep the dictionary loaded before: the domain counts as not loaded and
  // the store answers again.
  fSettings->loadPreferenceFile(kCarrier, "/bundles/missing.plist");
  EXPECT_EQ(json(fSettings->copyRawValue(kCarrier, "Key", false)), "\"store\"");
  load(kCarrier, "carrier.plist", "<dict><key>Key</key><string>file again</string></dict>");
  EXPECT_EQ(json(fSettings->copyRawValue(kCarrier, "Key", false)), "\"file again\"");  // a reload is seen
  // The array is a valid property list, but keys can only be looked up in a dictionary, so it has
  // the same effect as a missing file.
  load(kCarrier, "array.plist", "<array><string>Key</string></array>");
  EXPECT_EQ(json(fSettings->copyRawValue(kCarrier, "Key", false)), "\"store\"");
}

// The files given for these two domains are ignored without a log line. The store values all
// differ, so each answer shows which domain was really read: the data domain yields "carrier
// store" and not its own "data store".
TEST_F(Settings, TheDataDomainAndUnknownDomainsAreNotLoaded) {
  store("com.vorlane.carrier.data", "<key>Key</key><string>data store</string>");
  store("com.vorlane.elsewhere", "<key>Key</key><string>elsewhere store</string>");
  store(kCarrier, "<key>Key</key><string>carrier store</string>");
  load("com.vorlane.carrier.data", "data.plist", "<dict><key>Key</key><string>file</string></dict>");
  load("com.vorlane.elsewhere", "elsewhere.plist", "<dict><key>Key</key><string>file</string></dict>");
  // Without a radio SIM mode the data domain is the carrier domain.
  EXPECT_EQ(json(fSettings->copyRawValue("com.vorlane.carrier.data", "Key", false)), "\"carrier store\"");
  EXPECT_EQ(json(fSettings->copyRawValue("com.vorlane.elsewhere", "Key", false)), "\"elsewhere store\"");
  EXPECT_EQ(json(fSettings->copyRawValue(kCarrier, "Key", false)), "\"carrier store\"");
  for (const auto& l : lines()) EXPECT_THAT(l, ::testing::Not(HasSubstr("Reloading")));
}

// A path is walked in the requested domain first and, if any step fails, from its first key again
// in the default bundle. Partial results are not mixed: the carrier's "Outer" does not hide
// "Inner" in the default bundle's "Outer".
TEST_F(Settings, KeyPathsFallBackPerPathWithAtMostTwoLookUps) {
  load(kDefault, "default.plist",
       "<dict><key>Outer</key><dict><key>Inner</key><dict><key>Leaf</key><string>default leaf</string></dict>"
       "<key>Other</key><string>default other</string></dict>"
       "<key>Flat</key><string>default flat</string></dict>");
  load(kCarrier, "carrier.plist",
       "<dict><key>Outer</key><dict><key>Other</key><string>carrier other</string></dict>"
       "<key>Flat</key><string>carrier flat</string>"
       "<key>Text</key><string>not a dictionary</string></dict>");
  load("com.vorlane.operator", "operator.plist", "<dict><key>Text</key><string>op</string></dict>");
  struct Case {
    std::string domain;
    std::vector<std::string> keys;
    std::string answer;
    // Counted per bundle walked, not per key. The path Outer, Inner, Leaf has three keys but gives
    // 2: one look-up in the carrier domain and one in the default bundle. An empty path asks
    // neither.
    size_t lookups;
  } cases[] = {
      {kCarrier, {}, "\"fallback\"", 0},
      {kCarrier, {"Flat"}, "\"carrier flat\"", 1},
      {kCarrier, {"Outer", "Other"}, "\"carrier other\"", 1},
      // The carrier's "Outer" lacks "Inner": the default bundle is walked from "Outer" again.
      {kCarrier, {"Outer", "Inner", "Leaf"}, "\"default leaf\"", 2},
      // A string where a dictionary is needed: nothing from the domain, then from the default.
      {"com.vorlane.operator", {"Text", "Leaf"}, "\"fallback\"", 2},
      {"com.vorlane.operator", {"Outer", "Other"}, "\"default other\"", 2},
      {kCarrier, {"Outer", "Missing", "Leaf"}, "\"fallback\"", 2},
  };
  for (const Case& c : cases) {
    fLog->clear();
    EXPECT_EQ(json(fSettings->CopyValueFromBundleForKeyHierarchyWithDefault(c.domain, c.keys, text("fallback"), false)),
              c.answer)
        << ::testing::PrintToString(c.keys);
    EXPECT_EQ(sourceLines().size(), c.lookups) << ::testing::PrintToString(c.keys);
  }
  // The string-reference form walks the same path.
  std::vector<hvu::ts::TsStringSharedRef> refs = {
      hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("Outer")),
      hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("Inner")),
      hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("Leaf"))};
  // With a null fallback, the value can only have come from the default bundle.
  EXPECT_EQ(json(fSettings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrier, refs, nullptr, false)),
            "\"default leaf\"");
}

TEST_F(Settings, OnlyTheFourteenPublicKeysAreAnswered) {
  load(kCarrier, "carrier.plist",
       "<dict><key>AttachAPN</key><string>apn.example</string><key>Secret</key><string>no</string></dict>");
  // The size and both ends are pinned, so a key added to or dropped from the list makes this test
  // fail.
  EXPECT_EQ(kPublicCarrierSettingKeys().size(), 14u);
  EXPECT_EQ(kPublicCarrierSettingKeys().front(), "LocationServicesDefault");
  EXPECT_EQ(kPublicCarrierSettingKeys().back(), "AttachAPN");
  EXPECT_EQ(json(fSettings->copyPublicValue("AttachAPN")), "\"apn.example\"");
  // The key is present in the loaded file, so the missing answer comes from the list of public
  // keys and not from the look-up.
  EXPECT_EQ(json(fSettings->copyPublicValue("Secret")), "none");
  EXPECT_EQ(json(fSettings->copyPublicValue("")), "none");
  EXPECT_TRUE(fSettings->isPublicKey("AllowsVoIP"));
  // Keys are compared exactly, upper and lower case included.
  EXPECT_FALSE(fSettings->isPublicKey("allowsvoip"));
}

TEST_F(Settings, SynchronizeSeesAStoreFileAnotherProcessRewrote) {
  store(kCarrier, "<key>Key</key><string>first</string>");
  EXPECT_EQ(json(fSettings->copyValue(kCarrier, "Key", nullptr, false)), "\"first\"");
  // Another process rewrites the file (and renames it into place, as a writer does).
  const std::string file = fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.plist");
  // The new text goes to a second file that is then renamed over the first, so a reader finds
  // either the old or the new content and never half of it. The property list contains no single
  // quotes, which lets the shell command quote it, and the %s format keeps its text from being
  // read as a format.
  wdtest::ChildProcess writer({"/bin/sh", "-c",
                               "printf '%s' '" + plist("<dict><key>Key</key><string>second</string></dict>") +
                                   "' > '" + file + ".new' && mv '" + file + ".new' '" + file + "'"});
  // The rewrite must be finished before the next look-up, or the old value could be explained by a
  // slow writer and not by the cache.
  ASSERT_EQ(writer.wait(std::chrono::seconds(40)), 0);
  // Without the synchronize argument the cached value still answers, although the file has already
  // changed; the next call sets the argument and reads the new one.
  EXPECT_EQ(json(fSettings->copyValue(kCarrier, "Key", nullptr, false)), "\"first\"");
  EXPECT_EQ(json(fSettings->copyValue(kCarrier, "Key", nullptr, true)), "\"second\"");
}

TEST_F(Settings, TheSharedObjectIsOneAndTheFreeFunctionUsesIt) {
  std::shared_ptr<CarrierSettingsBase> a = CarrierSettingsBase::getShared();
  // The instance is converted to the base class first, so that both sides are pointers of the same
  // type to the same object.
  EXPECT_EQ(a.get(), static_cast<CarrierSettingsBase*>(CarrierSettings::instance().get()));
  EXPECT_EQ(a, CarrierSettingsBase::getShared());
  // Stored for the default domain but asked for through the carrier domain, so the 5 also shows
  // that the free function falls back to the default bundle.
  store(kDefault, "<key>Key</key><integer>5</integer>");
  EXPECT_EQ(json(copyCarrierSettingValue(kCarrier, "Key", nullptr, false)), "5");
}

TEST_F(Settings, TheBaseLibrarysFacadeReachesTheSharedSettings) {
  store(kDefault, "<key>Key</key><integer>5</integer>");
  // "Own" exists only in the store, so the shared settings must not have a carrier file loaded at
  // this point: a loaded domain would not ask the store.
  store(kCarrier, "<key>Own</key><string>carrier</string>");
  TsTypeSharedRef fallback = text("fallback");
  TsTypeSharedRef viaFacade = TsTypeSharedRef::adopt(
      carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TSSTR("Key"), fallback.get(), false));
  EXPECT_EQ(json(viaFacade), "5") << "the default bundle stands behind the domain";
  TsTypeSharedRef own = TsTypeSharedRef::adopt(
      carrierSettings().copyValueFromDomain(TSSTR("com.vorlane.carrier"), TSSTR("Own"), nullptr, false));
  EXPECT_EQ(json(own), "\"carrier\"");
  // The same key gave 5 through copyValue above. Here only the carrier domain is asked, so the
  // caller's fallback comes back.
  TsTypeSharedRef absent = TsTypeSharedRef::adopt(
      carrierSettings().copyValueFromDomain(TSSTR("com.vorlane.carrier"), TSSTR("Key"), fallback.get(), false));
  EXPECT_EQ(json(absent), "\"fallback\"");
}

// Look-ups assert that they are not called on the settings' own queue. Code passed to executeSync
// runs there, so it must not call the look-up methods.
TEST_F(Settings, ALookUpOnTheSettingsQueueStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs the test again, with its own queues
  // The expected message is a regular expression, so the parentheses of the asserted condition
  // have to be escaped.
  EXPECT_DEATH(fSettings->executeSync([&] { return fSettings->copyRawValue(kCarrier, "Key", false); }),
               "Assertion failure: \\( !isSynchronized\\(\\) \\), in file Source/CarrierSettings/CarrierSettings.cpp");
}

}  // namespace
