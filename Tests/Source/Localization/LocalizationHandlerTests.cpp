// The localization handler against bundle folders under a temporary platform root, with the
// mobile helper program serving the preferred languages.
#include "Source/LocalizationHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/LocalizationEvents.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr const char* kFramework = "/System/Library/PrivateFrameworks/Halvessa.framework";

TsStringSharedRef str(const std::string& s) { return TsStringSharedRef::adopt(TsStringCreateWithStdString(s)); }
std::string text(TsStringRef s) { return s ? std::string(TsStringGetView(s)) : "<null>"; }

TsDictionarySharedRef dictionary(const std::map<std::string, TsTypeRef>& entries) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  for (const auto& [k, v] : entries) TsDictionarySetValue(d, str(k), v);
  return TsDictionarySharedRef::adopt(d);
}

// The events' values, as fired.
class Recorder {
 public:
  explicit Recorder(event::EventLogger<void(const std::string&)>& e) {
    fConnection = e.connect([this](const std::string& language) {
      std::lock_guard<std::mutex> lock(fLock);
      fValues.push_back(language);
    });
  }
  ~Recorder() { fConnection.disconnect(); }
  std::vector<std::string> values() {
    std::lock_guard<std::mutex> lock(fLock);
    return fValues;
  }

 private:
  event::Connection fConnection;
  std::mutex fLock;
  std::vector<std::string> fValues;
};

class LocalizationTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* folder : {"/var/mobile/Library/Preferences", "/var/wireless/Library/Logs", "/tmp"}) {
      fs::create_directories(fRoot(folder));
    }
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
    fMobile = WdMobileHelperCreate();
    fCarrier = CarrierBundleInterface::getDefaultBundlePath();
    writeInfo(kFramework, kLocalizationFrameworkBundleId);
    // The carrier table as an XML property list, the framework's in the text form.
    writeXmlTable(fCarrier, "en", "AlertDialog", {{"OK", "Carrier OK"}, {"Only carrier", "From carrier"}});
    writeXmlTable(fCarrier, "fr", "AlertDialog", {{"OK", "Opérateur d'accord"}});
    writeTextTable(kFramework, "en", "AlertDialog",
                   "/* framework */\n\"OK\" = \"Framework OK\";\n\"Only framework\" = \"From framework\";\n");
    writeTextTable(kFramework, "en", "CBMessage", "\"Only CB\" = \"From CBMessage\"; // last resort\n");
    setLanguages({"en-GB", "fr"});
  }

  // Sets or (empty optional) removes "VorlaneLanguages" through the mobile helper.
  void setLanguagesValue(TsPropertyListRef value) {
    ASSERT_TRUE(WdHelperSucceeded(
        WdMobileHelperSetPreference(fMobile.get(), kTsPreferencesAnyApplication, TSSTR("VorlaneLanguages"), value)));
  }
  void setLanguages(const std::vector<std::string>& languages) {
    TsMutableArrayRef a = TsArrayCreateMutable();
    for (const auto& l : languages) TsArrayAppendValue(a, str(l));
    setLanguagesValue(a);
    TsRelease(a);
  }

  void writeInfo(const std::string& bundle, const std::string& identifier) {
    fs::create_directories(fRoot(bundle));
    auto info = dictionary({{kTsBundleIdentifierKey, str(identifier).get()}});
    ASSERT_TRUE(TsPropertyListWriteToFile(info, bundle + "/Info.plist", kTsPropertyListXMLFormat, nullptr));
  }
  std::string tablePath(const std::string& bundle, const std::string& localization, const std::string& table) {
    fs::create_directories(fRoot(bundle + "/" + localization + ".lproj"));
    return bundle + "/" + localization + ".lproj/" + table + ".strings";
  }
  void writeXmlTable(const std::string& bundle, const std::string& localization, const std::string& table,
                     const std::map<std::string, std::string>& entries) {
    TsMutableDictionaryRef d = TsDictionaryCreateMutable();
    for (const auto& [k, v] : entries) TsDictionarySetValue(d, str(k), str(v));
    ASSERT_TRUE(TsPropertyListWriteToFile(d, tablePath(bundle, localization, table), kTsPropertyListXMLFormat, nullptr));
    TsRelease(d);
  }
  void writeTextTable(const std::string& bundle, const std::string& localization, const std::string& table,
                      const std::string& bytes) {
    wdtest::writeFile(fRoot(tablePath(bundle, localization, table)), bytes);
  }

  std::shared_ptr<LocalizationHandler> makeHandler() {
    auto h = LocalizationHandler::create();
    h->getDeviceLanguage();  // waits for the initialisation
    return h;
  }
  std::string lookUp(LocalizationHandler& h, const std::string& bundle, const char* table, const char* key,
                     bool returnKey = false) {
    return text(h.localize(str(bundle), str(table), str(key), returnKey));
  }
  size_t count(const std::string& line) { return fLogs.count("local", line); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  WdHelperRef fMobile;
  std::string fCarrier;
};

TEST_F(LocalizationTest, TheDeviceLanguageComesFromTheFirstPreferredLanguage) {
  struct Case {
    const char* name;
    std::function<void(LocalizationTest&)> set;
    std::string language;
    std::vector<std::string> lines;  // logged on "local"
  } cases[] = {
      {"en-GB, fr", [](LocalizationTest& t) { t.setLanguages({"en-GB", "fr"}); }, "en", {}},
      {"zh-Hans", [](LocalizationTest& t) { t.setLanguages({"zh-Hans"}); }, "zh", {}},
      {"a bare language", [](LocalizationTest& t) { t.setLanguages({"fr"}); }, "fr", {}},
      {"no list", [](LocalizationTest& t) { t.setLanguagesValue(nullptr); }, "",
       {"Invalid language list received", "Language list provided is invalid"}},
      {"an empty list", [](LocalizationTest& t) { t.setLanguages({}); }, "", {"No languages in the list"}},
      {"a number first",
       [](LocalizationTest& t) {
         auto n = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(5));
         TsTypeRef values[] = {n.get(), TSSTR("en")};
         auto a = TsArraySharedRef::adopt(TsArrayCreate(values, 2));
         t.setLanguagesValue(a);
       },
       "",
       {"Failed to extract the canonical language identifier"}},
      {"not an array", [](LocalizationTest& t) { t.setLanguagesValue(TSSTR("en")); }, "",
       {"Language list provided is invalid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(*this);
    fLogs.capture().clear();
    Recorder available(event::languageAvailable);
    auto h = makeHandler();
    EXPECT_EQ(h->getDeviceLanguage(), c.language);
    EXPECT_EQ(available.values(), std::vector<std::string>{c.language});
    EXPECT_EQ(count("Current language on the device: " + c.language), 1u);
    for (const auto& line : c.lines) EXPECT_EQ(count(line), 1u) << line;
  }
}

TEST_F(LocalizationTest, WithoutTheMobileHelperThereIsNoLanguage) {
  fHelper->stop(SIGTERM);
  auto h = makeHandler();
  EXPECT_EQ(h->getDeviceLanguage(), "");
  EXPECT_EQ(count("Unable to read preferences"), 1u);
  EXPECT_EQ(count("Invalid language list received"), 1u);
  // Tables still load, in the platform's choice of localization.
  EXPECT_EQ(text(h->copyLocalizedString(TSSTR("AlertDialog"), TSSTR("OK"), nullptr)), "Carrier OK");
}

TEST_F(LocalizationTest, CopyLocalizedStringFallsBackFromCarrierToFrameworkToCBMessageToTheDefault) {
  auto h = makeHandler();
  struct Case {
    const char* table;
    const char* key;
    const char* defaultText;
    std::string want;
  } cases[] = {
      {"AlertDialog", "OK", "d", "Carrier OK"},
      {"AlertDialog", "Only carrier", nullptr, "From carrier"},
      {"AlertDialog", "Only framework", "d", "From framework"},
      {"AlertDialog", "Only CB", "d", "From CBMessage"},
      {"AlertDialog", "Nowhere", "the default", "the default"},
      {"AlertDialog", "Nowhere", nullptr, "<null>"},
      {"NoSuchTable", "Only CB", nullptr, "From CBMessage"},
      {nullptr, "OK", "d", "d"},  // without a table only "CBMessage" is asked
      {nullptr, "Only CB", nullptr, "From CBMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table ? c.table : "(none)") + "/" + c.key);
    EXPECT_EQ(text(h->copyLocalizedString(c.table ? str(c.table).get() : nullptr, str(c.key),
                                          c.defaultText ? str(c.defaultText).get() : nullptr)),
              c.want);
  }
  EXPECT_EQ(h->copyLocalizedString(TSSTR("AlertDialog"), nullptr, TSSTR("d")), nullptr);
  EXPECT_EQ(count("key information provided is empty"), 1u);
}

TEST_F(LocalizationTest, TheLanguageChoosesTheLocalization) {
  setLanguages({"fr-CA", "en"});
  auto h = makeHandler();
  EXPECT_EQ(h->getDeviceLanguage(), "fr");
  EXPECT_EQ(text(h->copyLocalizedString(TSSTR("AlertDialog"), TSSTR("OK"), nullptr)), "Opérateur d'accord");
  // The French table lacks it: the framework's (English only) answers.
  EXPECT_EQ(text(h->copyLocalizedString(TSSTR("AlertDialog"), TSSTR("Only carrier"), nullptr)), "<null>");
}

TEST_F(LocalizationTest, LocalizeReturnsTheKeyOnlyWhenAsked) {
  auto h = makeHandler();
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "OK"), "Carrier OK");
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "Absent", true), "Absent");
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "Absent", false), "<null>");
  EXPECT_EQ(count("Did not find the localization mapping, returning the given string itself: Absent"), 1u);
  EXPECT_EQ(count("Localized string for Absent, and the result is NULL"), 1u);
  EXPECT_EQ(count("Localized string for OK, and the result is: Carrier OK"), 1u);
  EXPECT_EQ(text(h->localizeWithDefaultBundle(TSSTR("AlertDialog"), TSSTR("OK"), false)), "Carrier OK");
  EXPECT_EQ(text(h->localizeWithBundleIdentifier(TSSTR(kLocalizationFrameworkBundleId), TSSTR("AlertDialog"),
                                                 TSSTR("OK"), false)),
            "Framework OK");
  EXPECT_EQ(h->localizeWithBundleIdentifier(TSSTR("com.example.none"), TSSTR("AlertDialog"), TSSTR("OK"), true),
            nullptr);
  EXPECT_EQ(count("Cannot locate the bundle"), 1u);
  EXPECT_EQ(h->localize(str(fCarrier), TSSTR("AlertDialog"), nullptr, true), nullptr);
  EXPECT_EQ(count("information provided is invalid"), 1u);
  // The table was read once, on its first look-up.
  EXPECT_EQ(count("No localization table loaded for ID: " + fCarrier + "-AlertDialog, will try and load it"), 1u);
}

TEST_F(LocalizationTest, AnEmptyTableNameIsAnInvalidId) {
  auto h = makeHandler();
  EXPECT_EQ(lookUp(*h, fCarrier, "", "OK"), "<null>");
  EXPECT_EQ(lookUp(*h, fCarrier, "", "OK", true), "OK");
  EXPECT_EQ(count("Localization ID is invalid, cannot localize the string"), 2u);
}

TEST_F(LocalizationTest, TheDefaultBundleEventReloadsEveryLoadedTableUnlessNothingChanged) {
  auto h = makeHandler();
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "OK"), "Carrier OK");
  EXPECT_EQ(lookUp(*h, kFramework, "AlertDialog", "OK"), "Framework OK");
  writeXmlTable(fCarrier, "en", "AlertDialog", {{"OK", "Carrier OK 2"}});
  writeTextTable(kFramework, "en", "AlertDialog", "\"OK\" = \"Framework OK 2\";");
  const std::string loading = "Loading the bundle at path: ";

  event::default_bundle_setup(kBundleChangeTypeNoChange);
  // The slot was posted before this look-up, on the same queue.
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "OK"), "Carrier OK");
  EXPECT_EQ(count("Default Bundle did not change, bailing out"), 1u);
  EXPECT_EQ(fLogs.capture().count(loading), 2u);

  event::default_bundle_setup(kBundleChangeTypeCarrierChange);
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "OK"), "Carrier OK 2");
  EXPECT_EQ(lookUp(*h, kFramework, "AlertDialog", "OK"), "Framework OK 2");
  EXPECT_EQ(count("Default bundle has changed, reloading localization tables"), 1u);
  EXPECT_EQ(fLogs.capture().count(loading), 4u);
}

TEST_F(LocalizationTest, AFailedLoadIsRetriedAndAFailedReloadFindsNothingUntilTheNextReload) {
  auto h = makeHandler();
  writeTextTable(fCarrier, "en", "Otasp", "\"a\" = \"b\"");  // no ';'
  EXPECT_EQ(lookUp(*h, fCarrier, "Otasp", "a"), "<null>");
  EXPECT_EQ(count("Failed to load the strings file as a dictionary"), 1u);
  EXPECT_EQ(count("Failed to load the localization strings table"), 1u);
  writeTextTable(fCarrier, "en", "Otasp", std::string("\xFF\xFE\"\0a\0\"\0=\0\"\0b\0\"\0;\0", 18));
  EXPECT_EQ(lookUp(*h, fCarrier, "Otasp", "a"), "b");  // tried again
  EXPECT_EQ(count("No localization table loaded for ID: " + fCarrier + "-Otasp, will try and load it"), 2u);

  wdtest::writeFile(fRoot(tablePath(fCarrier, "en", "Otasp")), "\"a\" = \"\\q\";");
  event::default_bundle_setup(kBundleChangeTypeUpdate);
  EXPECT_EQ(lookUp(*h, fCarrier, "Otasp", "a"), "<null>");
  EXPECT_EQ(count("Failed to load the strings file as a dictionary"), 2u);
  writeTextTable(fCarrier, "en", "Otasp", "\"a\" = \"c\";");
  EXPECT_EQ(lookUp(*h, fCarrier, "Otasp", "a"), "<null>");  // not read again by a look-up
  event::default_bundle_setup(kBundleChangeTypeUpdate);
  EXPECT_EQ(lookUp(*h, fCarrier, "Otasp", "a"), "c");
}

TEST_F(LocalizationTest, LoaderStepsThatFailAreLogged) {
  auto h = makeHandler();
  struct Case {
    std::string bundle;
    const char* table;
    const char* line;
  } cases[] = {
      {"/var/none.bundle", "AlertDialog", "Creating the bundle has failed for the bundle path"},
      {"/var/empty.bundle", "AlertDialog", "Preferred array contains no elements"},
      {fCarrier, "Missing", "Failed to copy URL for the .strings file"},
  };
  fs::create_directories(fRoot("/var/empty.bundle"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lookUp(*h, c.bundle, c.table, "OK"), "<null>");
    EXPECT_EQ(count(c.line), 1u);
  }
}

TEST_F(LocalizationTest, LocalizeDictionaryTranslatesStringsAndNestedDictionaries) {
  auto h = makeHandler();
  auto number = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(7));
  auto nested = dictionary({{"inner", TSSTR("OK")}, {"keep", TSSTR("Absent")}});
  auto input = dictionary({{"n", number}, {"s", TSSTR("Only carrier")}, {"d", nested}, {"absent", TSSTR("Absent")}});
  auto want = dictionary({{"n", number},
                          {"s", TSSTR("From carrier")},
                          {"d", dictionary({{"inner", TSSTR("Carrier OK")}, {"keep", TSSTR("Absent")}})},
                          {"absent", TSSTR("Absent")}});
  for (bool returnKey : {false, true}) {
    auto got = h->localizeDictionaryWithDefaultBundle(TSSTR("AlertDialog"), input, returnKey);
    ASSERT_TRUE(got);
    EXPECT_TRUE(TsEqual(got, want)) << TsDescription(got);
  }
  EXPECT_EQ(h->localizeDictionaryWithDefaultBundle(TSSTR("AlertDialog"), nullptr, true), nullptr);
  EXPECT_EQ(count("information provided provided is invalid"), 1u);
}

TEST_F(LocalizationTest, ALanguageChangeFiresEvenForTheSameLanguage) {
  setLanguages({"fr"});
  Recorder changed(event::languageChanged);
  auto h = LocalizationHandler::instance();
  EXPECT_EQ(h->getDeviceLanguage(), "fr");
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "OK"), "Opérateur d'accord");
  for (const char* language : {"fr-FR", "en-GB"}) {
    setLanguages({language});
    languageChangedCallback(TsNotificationCenterGetPlatformCenter(), nullptr, TSSTR(kLanguageChangedNotification),
                            nullptr, nullptr);
    h->getDeviceLanguage();  // behind the posted change
  }
  EXPECT_EQ(changed.values(), (std::vector<std::string>{"fr", "en"}));
  EXPECT_EQ(count("Received call back that language has changed in the system"), 2u);
  EXPECT_EQ(count("Language has changed, current language on the device: fr"), 1u);
  EXPECT_EQ(count("Language has changed, current language on the device: en"), 1u);
  // The loaded table was read again in the new language.
  EXPECT_EQ(lookUp(*h, fCarrier, "AlertDialog", "OK"), "Carrier OK");
}

}  // namespace
