// The IMS configuration look-up over real carrier files under a temporary root: the phone reads
// the carrier bundle's "IMSConfig", the wearable asks the relay; every value gives one ZIV line.
// Beside it the typed carrier values, the IMS daemon's preferences and the VoLTE switch.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ims/IMSConfig.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using hvu::ts::TsTypeSharedRef;

// The device kind SetUp configures, for which the look-up reads the carrier bundle. The wearable
// test switches to kDeviceKindWearable to take the relay path instead.
constexpr uint32_t kPhoneKind = 39;
const char* const kPlistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>";

// The persistent store keeps the path it was made with: made once, in the process's root.
ZIVPersistentProperties* processStore() {
  // The order inside the initializer matters: the process root is set and its directory made
  // before instance() is first called. The store therefore lies outside the per-test fRoot, and
  // what one test writes is still there for the next.
  static ZIVPersistentProperties* made = [] {
    wdtest::useProcessRoot();
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    return ZIVPersistentProperties::instance();
  }();
  return made;
}

// Returns the whole ZIV history, not just what is new. zivLinesDuring subtracts one such count
// from a later one, which relies on a flush leaving earlier lines in place.
std::string zivHistory() {
  wdtest::CaptureWriter w;
  ZIVLog::getInstance()->flushTo(w);
  return w.text;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Gives each test a fresh root, log capture and relay, set against carrier settings, a persistent
// store and a product configuration reached through global accessors. SetUp and TearDown therefore
// put that shared state back by hand, and a test that changes more of it must undo that too.
class IMSConfig : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, so the store is made under the process root
  // before a temporary root is in place.
  static void SetUpTestSuite() { processStore(); }
  void SetUp() override {
    ZIVLog::getInstance()->setEnabled(true);
    PhoneServicesInterface::bind(fRelay);
    getProductConfiguration().configureForDevice(kPhoneKind, "", "");
    // Replaces whatever these two domains were last loaded with by an IMSConfig that is present
    // but empty. A test then loads just the domains it needs.
    bundle(kCarrierSettingsCarrierDomain, "");
    bundle(kCarrierSettingsOperatorDomain, "");
    // Both keys outlive a test in the shared store. A stored value left behind would change the
    // VoLTE switch, and a leftover flag would break the check that initial set-up wrote none.
    for (const char* key : {imsconfig::kEnableIMSUserPreferenceKey, imsconfig::kPreferAlternateCarrierVoltePreferenceKey}) {
      processStore()->remove(key);
    }
  }
  // The fixture's members are destroyed after this returns, so the temporary root still exists
  // while the two bundles are rewritten and reloaded. The preferences cache is dropped so that
  // values read under this root do not reach the next test.
  void TearDown() override {
    bundle(kCarrierSettingsCarrierDomain, "");
    bundle(kCarrierSettingsOperatorDomain, "");
    PhoneServicesInterface::bind(nullptr);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    ts::testing::resetPreferencesCache();
  }
  // The domain answers from a file holding "IMSConfig" = {`ims`} (plist text), loaded before this
  // returns.
  void bundle(const std::string& domain, const std::string& ims) {
    std::filesystem::create_directories(fRoot("/bundles"));
    // `ims` is pasted in unescaped, so it must be well-formed plist text with its keys and values
    // paired. An empty string gives an empty IMSConfig dictionary, not a missing one.
    wdtest::writeFile(fRoot("/bundles/" + domain + ".plist"), std::string(kPlistHead) + "<key>IMSConfig</key><dict>" +
                                                                  ims + "</dict></dict>\n</plist>\n");
    auto settings = CarrierSettings::instance();
    // The file was written through fRoot, but the loader gets the path as seen inside that root,
    // without the temporary prefix.
    settings->loadPreferenceFile(domain, "/bundles/" + domain + ".plist");
    // The empty block is a barrier: it waits for the load requested just before. Without it a test
    // could still read the previous bundle.
    settings->executeSync([] {});
  }
  // The ZIV lines with `needle` written while `step` ran.
  size_t zivLinesDuring(const std::string& needle, const std::function<void()>& step) {
    // The history may already hold the same line from an earlier test or step, so the result is a
    // difference, not a total.
    const size_t before = occurrences(zivHistory(), needle);
    step();
    return occurrences(zivHistory(), needle) - before;
  }
  // Gives the domains asked for IMSConfig in the order they were logged. A text "The key:
  // IMSConfig ... domain: X. Source ..." yields "X"; texts about other keys are skipped.
  std::vector<std::string> csDomainsLogged() {
    std::vector<std::string> out;
    const std::string marker = "value is requested from domain: ";
    for (const std::string& t : fLog->textsOf("cs")) {
      size_t at = t.find(marker);
      // rfind with position 0 tests for a prefix. The space after IMSConfig keeps out longer keys
      // that merely begin with that name.
      if (t.rfind("The key: IMSConfig ", 0) != 0 || at == std::string::npos) continue;
      at += marker.size();
      out.push_back(t.substr(at, t.find(". Source", at) - at));
    }
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
};

TEST_F(IMSConfig, PhoneReadsTheCarrierBundleAndLogsOneZivLine) {
  // The bundle says false while both the default passed below and the typed reader's own default
  // are true, so a false result can come from nowhere but the bundle.
  bundle(kCarrierSettingsCarrierDomain, "<key>Voice</key><dict><key>ttyIMSSupported</key><false/></dict>");
  TsTypeRef value = nullptr;
  // The phone's path begins with "IMSConfig.", which the wearable's line lacks. The closing
  // newline makes the value the end of the line.
  const std::string line =
      "CopyIMSConfigValue: IMSConfig.Voice.ttyIMSSupported. = " + TsDescription(kTsBooleanFalse) + "\n";
  EXPECT_EQ(zivLinesDuring(line, [&] { value = CopyIMSConfigValue(TSSTR("Voice"), TSSTR("ttyIMSSupported"), kTsBooleanTrue); }),
            1u);
  EXPECT_EQ(value, kTsBooleanFalse);
  // The look-up hands over a reference that the caller must release, here and in the other tests.
  TsRelease(value);
  EXPECT_FALSE(imsconfig::ttyIMSSupported());
  EXPECT_TRUE(fRelay->calls().empty()) << "a phone asks no relay";
}

TEST_F(IMSConfig, OnlyTheCSBlockingKeyReadsTheDataDomainAndTheOperatorFlagWins) {
  // The two bundles hold opposite values, so the result itself shows which one answered.
  bundle(kCarrierSettingsCarrierDomain, "<key>Voice</key><dict><key>BlockCallsOverCS</key><true/></dict>");
  bundle(kCarrierSettingsOperatorDomain, "<key>Voice</key><dict><key>BlockCallsOverCS</key><false/></dict>");
  struct Case {
    const char* key;
    bool operatorBundle;
    const char* domain;
    TsTypeRef expected;
  };
  // The domain column is the first one asked, not the one that answered: row one asks the data
  // domain first yet gets true, which this test loaded in the carrier bundle. Neither bundle holds
  // ttyIMSSupported and the default is null, so those rows expect null and check just the domain.
  for (const Case& c : {Case{"BlockCallsOverCS", false, kCarrierSettingsDataDomain, kTsBooleanTrue},
                        Case{"BlockCallsOverCS", true, kCarrierSettingsOperatorDomain, kTsBooleanFalse},
                        Case{"ttyIMSSupported", false, kCarrierSettingsCarrierDomain, nullptr},
                        Case{"ttyIMSSupported", true, kCarrierSettingsOperatorDomain, nullptr}}) {
    // Cleared for each case, so that front() below is this case's first request and not an earlier
    // one's.
    fLog->clear();
    TsTypeRef value = nullptr;
    CopyIMSConfigValue(&value, {"Voice"}, TsStringGetConstant(c.key), nullptr, c.operatorBundle, false);
    EXPECT_EQ(value, c.expected) << c.key << " " << c.operatorBundle;
    TsRelease(value);
    const auto domains = csDomainsLogged();
    ASSERT_FALSE(domains.empty()) << c.key;
    EXPECT_EQ(domains.front(), c.domain) << c.key << " " << c.operatorBundle;
  }
}

TEST_F(IMSConfig, WearableAsksTheRelayWithoutIMSConfig) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  // The bundle's true contradicts the default false passed below, so a look-up that wrongly read
  // the bundle would show.
  bundle(kCarrierSettingsCarrierDomain, "<key>XCAP</key><dict><key>supported</key><true/></dict>");
  fRelay->clearCalls();
  TsTypeRef value = nullptr;
  EXPECT_EQ(zivLinesDuring("CopyIMSConfigValue: XCAP.supported. = ",
                           [&] { value = CopyIMSConfigValue(TSSTR("XCAP"), TSSTR("supported"), kTsBooleanFalse); }),
            1u);
  EXPECT_EQ(value, kTsBooleanFalse) << "the relay's default, not the bundle's value";
  TsRelease(value);
  EXPECT_EQ(fRelay->calls(), std::vector<std::string>{"copyIMSConfigValue 1 XCAP/supported"});

  // The step above showed that the bundle's true is not used, so this true is the relay's answer.
  fRelay->setIMSConfigValue({"XCAP", "supported"}, kTsBooleanTrue);
  EXPECT_TRUE(imsconfig::xcapSupported());

  // Forgets the relay call made by xcapSupported, since the initial-value look-up must make none.
  fRelay->clearCalls();
  fLog->clear();
  // A number object of its own rather than a shared boolean constant, so pointer equality proves
  // that the caller's default came back. It is released once through `value` and once by
  // `fallback`, as the look-up returns a reference of its own.
  auto fallback = TsTypeSharedRef::adopt(TsNumberCreateInt32(7));
  value = nullptr;
  CopyIMSConfigInitialValue(&value, {"Voice", "EnableVolteByDefault"}, fallback.get(), false, false);
  EXPECT_EQ(value, fallback.get());
  TsRelease(value);
  EXPECT_TRUE(fRelay->calls().empty());
  EXPECT_TRUE(csDomainsLogged().empty()) << "nothing asked of the carrier settings";
}

TEST_F(IMSConfig, PhoneReadsTheInitialSetupOverrides) {
  // The key sits under InitialSetupOverrides and not under the plain Voice section. With a null
  // default, true shows that the look-up added that level to the path the caller gave.
  bundle(kCarrierSettingsCarrierDomain,
         "<key>InitialSetupOverrides</key><dict><key>Voice</key><dict><key>EnableVolteByDefault</key><true/></dict></dict>");
  TsTypeRef value = nullptr;
  CopyIMSConfigInitialValue(&value, {"Voice", "EnableVolteByDefault"}, nullptr, false, false);
  EXPECT_EQ(value, kTsBooleanTrue);
  TsRelease(value);
  EXPECT_TRUE(fLog->waitForLine("5wi", "CopyIMSConfigInitialValue: 'IMSConfig.InitialSetupOverrides.Voice.EnableVolteByDefault.' = '" +
                                            TsDescription(kTsBooleanTrue) + "'"));
}

TEST_F(IMSConfig, TypedReadersTakeTheirDefaultForAnAbsentOrMistypedValue) {
  struct Reader {
    const char* section;
    const char* key;
    bool fallback;
    bool (*read)();
  };
  // `fallback` is the default built into each reader. A change to a default in the readers must be
  // matched here.
  const Reader readers[] = {{"SIM", "USIMFallbackSupport", true, imsconfig::usimFallbackSupport},
                            {"SIM", "IgnoreISIM", false, imsconfig::ignoreISIM},
                            {"SIM", "UseMDNFromCSIM", false, imsconfig::useMDNFromCSIM},
                            {"SMS", "enableInNonVoLTEMode", false, imsconfig::smsEnableInNonVoLTEMode},
                            {"Voice", "ttyIMSSupported", true, imsconfig::ttyIMSSupported},
                            {"Voice", "EnableVolteByDefault", false, imsconfig::enableVolteByDefault},
                            {"Voice", "EnableVoLTEWithVoWiFi", true, imsconfig::enableVoLTEWithVoWiFi},
                            {"XCAP", "supported", false, imsconfig::xcapSupported}};
  // Absent and mistyped must both give the default; the last step stores its opposite, so a reader
  // that ignored the bundle would fail. For USIMFallbackSupport: absent gives true, the string
  // "yes" gives true, and a false boolean gives false.
  for (const Reader& r : readers) {
    const std::string entry = std::string("<key>") + r.section + "</key><dict><key>" + r.key + "</key>";
    bundle(kCarrierSettingsCarrierDomain, "");
    EXPECT_EQ(r.read(), r.fallback) << r.key << " absent";
    bundle(kCarrierSettingsCarrierDomain, entry + "<string>yes</string></dict>");
    EXPECT_EQ(r.read(), r.fallback) << r.key << " a string";
    bundle(kCarrierSettingsCarrierDomain, entry + (r.fallback ? "<false/>" : "<true/>") + "</dict>");
    EXPECT_EQ(r.read(), !r.fallback) << r.key << " set";
  }

  struct Connectivity {
    std::optional<std::string> value;
    SystemDeterminationManager::ConnectivityHelperType expected;
  };
  // The comparison ignores case but takes the whole word: "wifi" matches, while "WiFis" and the
  // shorter "WiF" give HelperHv, as does an absent value.
  for (const Connectivity& c : {Connectivity{"WiFi", SystemDeterminationManager::HelperWifi},
                                Connectivity{"WIFI", SystemDeterminationManager::HelperWifi},
                                Connectivity{"wifi", SystemDeterminationManager::HelperWifi},
                                Connectivity{"WiFis", SystemDeterminationManager::HelperHv},
                                Connectivity{"WiF", SystemDeterminationManager::HelperHv},
                                Connectivity{std::nullopt, SystemDeterminationManager::HelperHv}}) {
    bundle(kCarrierSettingsCarrierDomain,
           c.value ? "<key>Signaling</key><dict><key>ConnectivityType</key><string>" + *c.value + "</string></dict>" : "");
    EXPECT_EQ(imsconfig::connectivityType(), c.expected) << c.value.value_or("absent");
  }

  struct Hysteresis {
    const char* entry;
    uint32_t expected;
  };
  // Unlike the boolean readers, this one tells absent from mistyped: no entry gives the default
  // 10, the string "25" gives 0, and the integer 25 gives 25.
  for (const Hysteresis& h : {Hysteresis{"", 10}, Hysteresis{"<string>25</string>", 0},
                              Hysteresis{"<integer>25</integer>", 25}}) {
    bundle(kCarrierSettingsCarrierDomain,
           *h.entry ? std::string("<key>SMS</key><dict><key>DCN</key><dict><key>hysteresisTimeout</key>") + h.entry +
                          "</dict></dict>"
                    : std::string());
    EXPECT_EQ(imsconfig::hysteresisTimeout(), h.expected) << h.entry;
  }
  EXPECT_STREQ(asString(SystemDeterminationManager::HelperWifi), "HelperWifi");
  // 7 stands for a value outside the named enumerators, which must still give a printable name.
  EXPECT_STREQ(asString(static_cast<SystemDeterminationManager::ConnectivityHelperType>(7)), "Unknown");
}

TEST_F(IMSConfig, TelephonyPreferencesComeFromTheIMSDaemonsDomain) {
  // The cache is dropped before writing, so that old values do not mix in, and again after the
  // synchronize, so that the reads below come from the file. The directory must exist before the
  // synchronize writes to it.
  ts::testing::resetPreferencesCache();
  std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
  const char* domain = kTelephonyPreferencesDomain;
  TsPreferencesSetAppValue(TSSTR("pcscf"), TSSTR("10.0.0.1"), TsStringGetConstant(domain));
  auto seven = TsTypeSharedRef::adopt(TsNumberCreateInt32(7));
  TsPreferencesSetAppValue(TSSTR("CountryLookupThreshold"), seven.get(), TsStringGetConstant(domain));
  TsPreferencesSetAppValue(TSSTR("domainSelectionRegFailureThreshold"), TSSTR("many"), TsStringGetConstant(domain));
  TsPreferencesSetAppValue(TSSTR("Brevin_passwd"), TSSTR("s3cr3t-digest"), TsStringGetConstant(domain));
  ASSERT_TRUE(TsPreferencesAppSynchronize(TsStringGetConstant(domain)));
  ts::testing::resetPreferencesCache();  // read back from the file

  // An empty key is refused with a null result and a log line of its own, distinct from the one
  // for a key that is not found.
  EXPECT_EQ(SystemDeterminationManager::getTelephonyPref(""), nullptr);
  EXPECT_TRUE(fLog->waitForLine("5wi", "getTelephonyPref with no key"));
  auto found = TsTypeSharedRef::adopt(SystemDeterminationManager::getTelephonyPref("CountryLookupThreshold"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(fLog->waitForLine("5wi", "getTelephonyPref, value for key in pref file \"CountryLookupThreshold\" is " +
                                           TsDescription(seven.get())));
  EXPECT_EQ(SystemDeterminationManager::getTelephonyPref("absent"), nullptr);
  EXPECT_TRUE(fLog->waitForLine("5wi", "getTelephonyPref, did not find value for key in pref file : absent"));

  // The typed getters do not convert: the string "many" read as an integer gives the default 100,
  // the number 7 read as a string gives "none", and the address read as a boolean gives the
  // default true. The stored 7 does win over the default 3.
  EXPECT_EQ(GetTelephonyPrefInt("domainSelectionRegFailureThreshold", 100), 100);
  EXPECT_EQ(GetTelephonyPrefInt("CountryLookupThreshold", 3), 7);
  EXPECT_EQ(GetTelephonyPrefString("pcscf", ""), "10.0.0.1");
  EXPECT_EQ(GetTelephonyPrefString("CountryLookupThreshold", "none"), "none");
  EXPECT_TRUE(GetTelephonyPrefBool("pcscf", true));
  // The caller gets the full value, while the log has one line that names the key without it. Both
  // halves must hold if the logging changes.
  EXPECT_EQ(GetTelephonyPrefString("Brevin_passwd", ""), "s3cr3t-digest");
  EXPECT_EQ(fLog->count("s3cr3t-digest"), 0u) << "the digest password is never logged";
  EXPECT_EQ(fLog->count("pref file \"Brevin_passwd\" is "), 1u);
}

TEST_F(IMSConfig, VoLTESwitch) {
  struct Case {
    const char* name;
    std::string voice;     // "Voice" entries of the carrier bundle
    std::string initial;   // "InitialSetupOverrides" / "Voice" entries
    // In these three fields nullopt means nothing is stored or set, which differs from 0 or false:
    // a stored user value of 0 decides the switch, a missing one passes the choice on.
    std::optional<uint8_t> user;
    std::optional<uint8_t> alternate;
    std::optional<bool> wifiCalling;
    bool expected;
    const char* line;
  };
  const std::string blocked = "<key>BlockCallsOverCS</key><true/>";
  const std::string volteOn = "<key>EnableVolteByDefault</key><true/>";
  // The rows follow the precedence: a carrier that blocks CS calls, the stored user value, the
  // alternate default if its flag is 1, Wi-Fi calling, then the carrier default. Early rows set
  // lower sources to disagree: "stored user value" has the carrier default, the alternate and
  // Wi-Fi calling all on, yet the stored 0 gives false. An alternate of the wrong type counts as
  // 0, while a missing one falls back to the carrier default.
  const Case cases[] = {
      {"blocked beats a stored value", blocked, "", 0, 1, true, false, "VoLTE Switch: Non-CS carrier, value defaults to 0"},
      {"blocked keeps the default", blocked + volteOn, "", 0, std::nullopt, std::nullopt, true,
       "VoLTE Switch: Non-CS carrier, value defaults to 1"},
      {"stored user value", volteOn, volteOn, 0, 1, true, false, "VoLTE Switch: Retrieved user value 0"},
      {"alternate false", volteOn, "<key>EnableVolteByDefault</key><false/>", std::nullopt, 1, std::nullopt, false,
       "VoLTE Switch: Retrieved alternate carrier default value 0"},
      {"alternate of another type", volteOn, "<key>EnableVolteByDefault</key><string>1</string>", std::nullopt, 1,
       std::nullopt, false, "VoLTE Switch: Retrieved alternate carrier default value 0"},
      {"alternate missing", volteOn, "", std::nullopt, 1, std::nullopt, true,
       "VoLTE Switch: Alternate value would have been chosen but did not exist; using carrier default 1"},
      {"alternate flag clear", "", volteOn, std::nullopt, 0, std::nullopt, false, "VoLTE Switch: Using carrier default 0"},
      {"Wi-Fi calling on", "", "", std::nullopt, std::nullopt, true, true, "VoLTE Switch: Enable VoLTE along with VoWiFi"},
      {"Wi-Fi calling on, not followed", "<key>EnableVoLTEWithVoWiFi</key><false/>", "", std::nullopt, std::nullopt, true,
       false, "VoLTE Switch: Using carrier default 0"},
      {"Wi-Fi calling off", "", "", std::nullopt, std::nullopt, false, false, "VoLTE Switch: Using carrier default 0"},
  };
  for (const Case& c : cases) {
    bundle(kCarrierSettingsCarrierDomain, "<key>Voice</key><dict>" + c.voice +
                                              "</dict><key>InitialSetupOverrides</key><dict><key>Voice</key><dict>" +
                                              c.initial + "</dict></dict>");
    // Both keys are removed first, because a row with nullopt writes nothing and would otherwise
    // inherit the previous row's byte.
    processStore()->remove(imsconfig::kEnableIMSUserPreferenceKey);
    processStore()->remove(imsconfig::kPreferAlternateCarrierVoltePreferenceKey);
    if (c.user) processStore()->setPersistentHexByte(imsconfig::kEnableIMSUserPreferenceKey, *c.user);
    if (c.alternate) processStore()->setPersistentHexByte(imsconfig::kPreferAlternateCarrierVoltePreferenceKey, *c.alternate);
    fRelay->setUserSwitchState(PhoneServicesInterface::kServiceWiFiCalling, c.wifiCalling);
    // Cleared after the row's set-up, so that just the lines of the one computation below are
    // counted.
    fLog->clear();
    EXPECT_EQ(imsconfig::computeVoLTEUserPreference(), c.expected) << c.name;
    size_t found = 0;
    // Whole texts are compared, and exactly one must match, so the row checks which branch decided
    // and not just the result, which several branches share.
    for (const std::string& t : fLog->textsOf("5wi")) found += t == c.line;
    EXPECT_EQ(found, 1u) << c.name << ": " << c.line;
  }
}

TEST_F(IMSConfig, InitialSetUpFlagsAlternateDefaultsOnlyWhenTheBundleHasThem) {
  // The store's file is under the process root, not under fRoot, because the store was made there.
  const std::string zivdata = wdtest::processRoot() + "/var/wireless/Library/Preferences/zivdata";
  bundle(kCarrierSettingsCarrierDomain, "");
  imsconfig::setUpAlternateCarrierDefaults();
  EXPECT_TRUE(fLog->waitForLine("5wi", "Volte setup: no alternate carrier defaults detected"));
  uint8_t flag = 0;
  // A missing key is reported by the return value. The file is searched as well, so a flag that
  // was written to disk would also be noticed.
  EXPECT_FALSE(processStore()->getPersistentHexByte(imsconfig::kPreferAlternateCarrierVoltePreferenceKey, flag));
  EXPECT_EQ(wdtest::readFile(zivdata).find(imsconfig::kPreferAlternateCarrierVoltePreferenceKey), std::string::npos);

  // The override is false on purpose: the flag records that an alternate default exists, not what
  // it says, so it is still set to 1.
  bundle(kCarrierSettingsCarrierDomain,
         "<key>InitialSetupOverrides</key><dict><key>Voice</key><dict><key>EnableVolteByDefault</key><false/></dict></dict>");
  imsconfig::setUpAlternateCarrierDefaults();
  EXPECT_TRUE(fLog->waitForLine("5wi", "Volte setup: detected alternate carrier defaults; setting flag"));
  ASSERT_TRUE(processStore()->getPersistentHexByte(imsconfig::kPreferAlternateCarrierVoltePreferenceKey, flag));
  EXPECT_EQ(flag, 1);
  // The key followed by "=" must be in the file as soon as the call returns, which shows that the
  // flag reached the disk and not just memory.
  EXPECT_NE(wdtest::readFile(zivdata).find(std::string(imsconfig::kPreferAlternateCarrierVoltePreferenceKey) + "="),
            std::string::npos);
}

}  // namespace
