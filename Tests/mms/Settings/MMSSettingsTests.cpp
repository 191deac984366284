// The MMS settings from a fake carrier bundle and the override domain of a real mobile helper
// (a child process under a temporary platform root).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "mms/MMSSettings.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsServer.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsTypeSharedRef;

constexpr const char* kLogger = "mms.settings";

// A property list from the inside of a <plist> element.
TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

class MmsSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    fs::create_directories(fRoot("/var/mobile/Library/Preferences"));
    startHelper();
    bindCarrierSettings(&fCarrier);
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    setMmsVersion("MMS 1.2");
  }
  void startHelper() {
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
    fMobile = WdMobileHelperCreate();
    ASSERT_TRUE(fMobile);
  }
  // The override domain's value of `key`; an empty body removes it.
  void override(const char* key, const std::string& body) {
    auto value = TsTypeSharedRef::adopt(body.empty() ? nullptr : plist(body));
    ASSERT_TRUE(WdHelperSucceeded(
        WdMobileHelperSetPreference(fMobile.get(), TSSTR(kMmsOverrideDomain), TsStringGetConstant(key), value.get())));
  }
  // The carrier bundle's top-level value; an empty body leaves it absent.
  void carrier(const std::string& key, const std::string& body) {
    if (!body.empty()) fCarrier.set(key, plist(body));
  }
  size_t count(const std::string& text) const { return lines(text).size(); }
  std::vector<hvu::LogLevel> lines(const std::string& text) const {
    std::vector<hvu::LogLevel> levels;
    for (const wdtest::LogLine& l : fLog->lines()) {
      if (l.name == kLogger && l.text == text) levels.push_back(l.level);
    }
    return levels;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeCarrierSettings fCarrier;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  WdHelperRef fMobile;
};

std::string dict(const std::string& inside) { return "<dict>" + inside + "</dict>"; }
std::string str(const char* key, const char* value) {
  return std::string("<key>") + key + "</key><string>" + value + "</string>";
}
std::string num(const char* key, int value) {
  return std::string("<key>") + key + "</key><integer>" + std::to_string(value) + "</integer>";
}
std::string yes(const char* key) { return std::string("<key>") + key + "</key><true/>"; }

TEST_F(MmsSettings, TheKeysComeFromTheirSourcesAndConvertByTheirRules) {
  const std::string mmsc = str("MMSC", "mmsc.carrier.test/mms");
  struct Case {
    const char* what;
    std::string override;  // the override "MMS" dictionary's inside; empty: none
    std::string carrier;   // the carrier's
    std::string mask;      // AllowedServicesTypeMaskOnInternet; empty: absent
    std::function<void(const MmsServerSettings&, const MmsSettingsPolicy&)> check;
  } cases[] = {
      {"the override MMSC; EnableAck from the carrier only", str("MMSC", "mmsc.override.test") + yes("EnableAck"),
       mmsc + yes("EnableAck"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) {
         EXPECT_EQ(s.fUrl, "mmsc.override.test");
         EXPECT_TRUE(s.fEnableAck);
       }},
      {"EnableAck in the override alone does nothing", yes("EnableAck"), mmsc, "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_FALSE(s.fEnableAck); }},
      {"EnableRejectMMSIfTooLarge in the carrier alone does nothing", "", mmsc + yes("EnableRejectMMSIfTooLarge"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_FALSE(s.fRejectIfTooLarge); }},
      {"EnableRejectMMSIfTooLarge in the override", yes("EnableRejectMMSIfTooLarge"), mmsc, "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_TRUE(s.fRejectIfTooLarge); }},
      {"MaxMessageSize 0", "", mmsc + num("MaxMessageSize", 0), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_EQ(s.fMaxMmsSize, 0); }},
      {"MaxMessageSize -5 leaves the default", "", mmsc + num("MaxMessageSize", -5), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_EQ(s.fMaxMmsSize, std::nullopt); }},
      {"MaxMessageSize as a decimal string, the override's first", str("MaxMessageSize", "300000"),
       mmsc + num("MaxMessageSize", 5), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_EQ(s.fMaxMmsSize, 300000); }},
      {"ProvisioningMessageType in lower case", "", mmsc + str("ProvisioningMessageType", "mms"), "",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) { EXPECT_EQ(p.fProvisioningMessageType, 0); }},
      {"ProvisioningMessageType MMS", "", mmsc + str("ProvisioningMessageType", "MMS") + str("ProvisioningAddress", "123"),
       "",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) {
         EXPECT_EQ(p.fProvisioningMessageType, 2);
         EXPECT_EQ(p.fProvisioningAddress, "123");
       }},
      {"ProvisioningMessageType SMS", "", mmsc + str("ProvisioningMessageType", "SMS"), "",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) { EXPECT_EQ(p.fProvisioningMessageType, 1); }},
      {"a bool as \"Yes\"", "", mmsc + str("EnableAck", "Yes"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_FALSE(s.fEnableAck); }},
      {"a bool as \"YES\"", "", mmsc + str("EnableAck", "YES"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_TRUE(s.fEnableAck); }},
      {"a bool as the number 2", "", mmsc + num("EnableAck", 2), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_TRUE(s.fEnableAck); }},
      {"UserAgent before UAString, the override's first", str("UAString", "override-ua"),
       mmsc + str("UserAgent", "carrier-agent"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_EQ(s.fUserAgent, "override-ua"); }},
      {"the carrier's UserAgent before its UAString", "", mmsc + str("UAString", "ua") + str("UserAgent", "agent"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_EQ(s.fUserAgent, "agent"); }},
      {"the carrier's UAString alone", "", mmsc + str("UAString", "ua"), "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) { EXPECT_EQ(s.fUserAgent, "ua"); }},
      {"bit 4 of the Internet mask", "", mmsc, "<integer>5</integer>",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) { EXPECT_TRUE(p.fAllowedOverInternet); }},
      {"a mask without bit 4", "", mmsc, "<integer>3</integer>",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) { EXPECT_FALSE(p.fAllowedOverInternet); }},
      {"a mask that is no number", "", mmsc, "<string>4</string>",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) { EXPECT_FALSE(p.fAllowedOverInternet); }},
      {"roaming, data off and the call wait", num("MaxVoiceCallWaitPeriod", 30),
       mmsc + yes("OnWhileRoaming") + yes("OnWhileDataOff") + num("MaxVoiceCallWaitPeriod", 5), "",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) {
         EXPECT_TRUE(p.fAllowedWhileDataRoaming);
         EXPECT_TRUE(p.fAllowedWhileDataOff);
         EXPECT_EQ(p.fMaxCallWaitPeriod, 30);
       }},
      {"roaming through IgnoresIntlDataRoaming; no call wait", "", mmsc + yes("IgnoresIntlDataRoaming"), "",
       [](const MmsServerSettings&, const MmsSettingsPolicy& p) {
         EXPECT_TRUE(p.fAllowedWhileDataRoaming);
         EXPECT_FALSE(p.fAllowedWhileDataOff);
         EXPECT_EQ(p.fMaxCallWaitPeriod, -1);
       }},
      {"the version, subject limit and the texts", str("Version", "1.4") + str("ExplicitInternationalDialingCode", "011"),
       mmsc + num("MaxSubjectLenBytes", 40) + str("UAProf", "http://ua.example.test/p.xml") +
           str("CarrierRequiredPhoneNumberHeaderName", "x-up-calling-line-id") +
           num("NumberPrefixRequiresInternationalSymbol", 49) + yes("SendRejectNotificationIfTooLarge") +
           yes("CanUseTransactionIdWithContentLocation") + yes("AllowFetchFromMultipleMMSCs") +
           yes("AllowReturnReports"),
       "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) {
         EXPECT_EQ(s.fMmsVersion, "MMS 1.4");
         EXPECT_EQ(mmsContentDispositionCode(), 0x45);
         EXPECT_EQ(s.fMaxSubjectLength, 40);
         EXPECT_EQ(s.fUaProfile, "http://ua.example.test/p.xml");
         EXPECT_EQ(s.fPhoneNumberHeaderName, "x-up-calling-line-id");
         EXPECT_EQ(s.fInternationalDialingCode, "011");
         EXPECT_EQ(s.fNumberPrefixRequiresInternationalSymbol, 49);
         EXPECT_TRUE(s.fSendRejectNotificationIfTooLarge);
         EXPECT_TRUE(s.fCanUseTransactionIdWithContentLocation);
         EXPECT_TRUE(s.fAllowFetchFromMultipleMmscs);
         EXPECT_TRUE(s.fAllowReports);
       }},
      {"the defaults", "", mmsc, "",
       [](const MmsServerSettings& s, const MmsSettingsPolicy&) {
         EXPECT_EQ(s.fUrl, "mmsc.carrier.test/mms");
         EXPECT_EQ(s.fProxyHost, "");
         EXPECT_EQ(s.fMmsVersion, "");
         EXPECT_EQ(s.fMaxSubjectLength, 0);
         EXPECT_EQ(s.fNumberPrefixRequiresInternationalSymbol, -1);
         EXPECT_FALSE(s.fAllowReports || s.fEnableAck || s.fSendRejectNotificationIfTooLarge);
       }},
  };
  MMSSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fCarrier.clear();
    setMmsVersion("MMS 1.2");
    override("MMS", c.override.empty() ? "" : dict(c.override));
    carrier("MMS", dict(c.carrier));
    carrier("AllowedServicesTypeMaskOnInternet", c.mask);
    MmsSettingsPolicy policy;
    policy.fProvisioningMessageType = 9;
    std::optional<MmsServerSettings> s = settings.loadSettings(policy);
    ASSERT_TRUE(s.has_value());
    c.check(*s, policy);
  }
  EXPECT_EQ(count("unable to read preference from com.vorlane.mms_override"), 0u);
}

TEST_F(MmsSettings, TheProxyIsSplitAtItsLastColon) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"proxy.example.test:8080", "proxy.example.test", 8080},
      {"proxy.example.test", "proxy.example.test", 80},
      {"a:b:8081", "a:b", 8081},
      {"proxy.example.test:http", "proxy.example.test", 80},  // no number: the default port
      {"p:65536", "p", 80},
      {"p:0", "p", 80},
      {"p:", "p", 80},
  };
  MMSSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fCarrier.clear();
    carrier("MMS", dict(str("MMSC", "mmsc.test") + str("Proxy", c.text)));
    MmsSettingsPolicy policy;
    std::optional<MmsServerSettings> s = settings.loadSettings(policy);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->fProxyHost, c.host);
    EXPECT_EQ(s->fProxyPort, c.port);
  }
}

TEST_F(MmsSettings, AnEmptyOverrideStringFallsBackUnlessTheOverrideAloneIsAsked) {
  MMSSettings settings;
  fCarrier.setString("mmsc", "carrier.test");
  override("mmsc", "<string></string>");
  EXPECT_EQ(settings.copyString(TSSTR("mmsc")), "carrier.test");
  std::string out = "unset";
  EXPECT_TRUE(mmsSettingsStringValue(settings.copyValue(TSSTR("mmsc"), MMSSettings::kOverrideOnly).get(), out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(settings.copyValue(TSSTR("mms_proxy"), MMSSettings::kOverrideOnly).get(), nullptr);
  override("mmsc", "<string>override.test</string>");
  EXPECT_EQ(settings.copyString(TSSTR("mmsc")), "override.test");
  ASSERT_TRUE(mmsSettingsStringValue(settings.copyValue(TSSTR("mmsc"), MMSSettings::kCarrierOnly).get(), out));
  EXPECT_EQ(out, "carrier.test");
  // A value of another type than asked counts as absent.
  override("mms_max_message_size", "<string>lots</string>");
  fCarrier.set("mms_max_message_size", TsNumberCreateInt32(7));
  EXPECT_EQ(settings.copyInt(TSSTR("mms_max_message_size")), std::nullopt);
  override("mms_max_message_size", "<real>1.5</real>");
  EXPECT_EQ(settings.copyInt(TSSTR("mms_max_message_size")), std::nullopt);
  override("mms_max_message_size", "<string>12kB</string>");
  EXPECT_EQ(settings.copyInt(TSSTR("mms_max_message_size")), 12);
}

TEST_F(MmsSettings, LoadLogsThePolicyWithAndWithoutAnMmsc) {
  MMSSettings settings;
  MmsSettingsPolicy policy;
  carrier("MMS", dict(yes("OnWhileRoaming")));
  EXPECT_FALSE(settings.loadSettings(policy).has_value());
  EXPECT_TRUE(policy.fAllowedWhileDataRoaming);
  for (const char* line : {"mmsAllowedWhileDataRoaming: true", "mmsAllowedWhileDataOff: false", "mmsAllowedOnInternet: false",
                           "No MaxVoiceCallWaitPeriod found, reseting to default value",
                           "***** mmscUrl.empty() - no MMSC configured"}) {
    EXPECT_EQ(lines(line), std::vector<hvu::LogLevel>{40}) << line;
  }
  fCarrier.clear();
  carrier("MMS", dict(str("MMSC", "mmsc.test") + num("MaxVoiceCallWaitPeriod", 0) + str("Proxy", "p.test:3128") +
                      str("Version", "1.2") + str("UserAgent", "ua") + num("MaxSubjectLenBytes", 20)));
  ASSERT_TRUE(settings.loadSettings(policy).has_value());
  for (const char* line : {"mmsAllowedWhileDataRoaming: false", "MaxVoiceCallWaitPeriod loaded: 0", "MMSC = mmsc.test",
                           "MMS UserAgent = ua", "MMS Proxy = p.test:3128", "MMS Version = MMS 1.2",
                           "MMS subject size limited to 20 bytes.", "Setting AllowReturnReports value to false"}) {
    EXPECT_EQ(lines(line), std::vector<hvu::LogLevel>{40}) << line;
  }
  EXPECT_EQ(count("Got AllowReturnReports value of false"), 0u);
  EXPECT_EQ(count("***** mmscUrl.empty() - no MMSC configured"), 1u);
}

TEST_F(MmsSettings, WithoutAnMmsDictionaryTheFlatKeysAreRead) {
  MMSSettings settings;
  override("mmsc", "<string>legacy.override.test/mms</string>");
  fCarrier.setString("mmsc", "legacy.carrier.test");
  fCarrier.setString("mms_proxy", "proxy.test");
  fCarrier.set("mms_proxy_port", TsNumberCreateInt32(8080));
  fCarrier.setString("mms_uaprof", "http://ua.test/p.xml");
  fCarrier.setString("mms_user_agent", "agent");
  fCarrier.set("mms_max_message_size", TsNumberCreateInt32(600000));
  fCarrier.setString("mms_version", "1.1");
  MmsSettingsPolicy policy;
  policy.fMaxCallWaitPeriod = 7;
  std::optional<MmsServerSettings> s = settings.loadSettings(policy);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(lines("no MMS settings found, checking for legacy settings"), std::vector<hvu::LogLevel>{20});
  EXPECT_EQ(policy.fMaxCallWaitPeriod, -1);
  EXPECT_EQ(s->fUrl, "legacy.override.test/mms");
  EXPECT_EQ(s->fProxyHost, "proxy.test");
  EXPECT_EQ(s->fProxyPort, 8080);
  EXPECT_EQ(s->fUaProfile, "http://ua.test/p.xml");
  EXPECT_EQ(s->fUserAgent, "agent");
  EXPECT_EQ(s->fMaxMmsSize, 600000);
  EXPECT_EQ(s->fMmsVersion, "MMS 1.1");
  EXPECT_FALSE(s->fEnableAck);
  for (const char* line : {"mmsc = legacy.override.test/mms", "uaprof = http://ua.test/p.xml", "user_agent = agent",
                           "mms proxy = proxy.test:8080", "mms version = MMS 1.1"}) {
    EXPECT_EQ(lines(line), std::vector<hvu::LogLevel>{40}) << line;
  }
  // A port that is no 16-bit port counts as 80; without "mmsc" there is no server.
  fCarrier.set("mms_proxy_port", TsNumberCreateInt32(70000));
  ASSERT_TRUE(settings.loadLegacySettings().has_value());
  EXPECT_EQ(settings.loadLegacySettings()->fProxyPort, 80);
  override("mmsc", "");
  fCarrier.setString("mmsc", "");
  EXPECT_FALSE(settings.loadSettings(policy).has_value());
}

TEST_F(MmsSettings, WithoutAHelperTheCarrierAnswersAndClearingFails) {
  MMSSettings settings;
  override("MMS", dict(str("MMSC", "override.test")));
  carrier("MMS", dict(str("MMSC", "carrier.test")));
  MmsSettingsPolicy policy;
  ASSERT_EQ(settings.loadSettings(policy)->fUrl, "override.test");

  fHelper->stop(SIGTERM);
  fMobile.reset();
  EXPECT_EQ(settings.loadSettings(policy)->fUrl, "carrier.test");
  EXPECT_EQ(lines("unable to read preference from com.vorlane.mms_override"), std::vector<hvu::LogLevel>{80});
  settings.clearOverride();
  EXPECT_EQ(lines("unable to clear com.vorlane.mms_override.MMS settings"), std::vector<hvu::LogLevel>{80});
  EXPECT_FALSE(settings.getMessagesAppBoolPreference(TSSTR("MMSEnabled"), false));
  EXPECT_TRUE(settings.getMessagesAppBoolPreference(TSSTR("MMSEnabled"), true));

  startHelper();
  settings.clearOverride();
  EXPECT_EQ(count("unable to clear com.vorlane.mms_override.MMS settings"), 1u);
  EXPECT_EQ(settings.loadSettings(policy)->fUrl, "carrier.test");
  // The cleared dictionary is empty, not gone: it still keeps the legacy keys away.
  EXPECT_EQ(count("no MMS settings found, checking for legacy settings"), 0u);
}

TEST_F(MmsSettings, BoolPreferencesOfTheDaemonAndTheMessagesApplication) {
  MMSSettings settings;
  struct Case {
    const char* what;
    std::string value;  // empty: absent
    bool withFalse, withTrue;
  } cases[] = {
      {"absent", "", false, true},     {"true", "<true/>", true, true},        {"false", "<false/>", false, false},
      {"\"YES\"", "<string>YES</string>", true, true},  {"\"Yes\"", "<string>Yes</string>", false, false},
      {"\"TRUE\"", "<string>TRUE</string>", true, true}, {"2", "<integer>2</integer>", true, true},
      {"0", "<integer>0</integer>", false, false},       {"a date", "<date>2020-01-01T00:00:00Z</date>", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = TsTypeSharedRef::adopt(c.value.empty() ? nullptr : plist(c.value));
    TsPreferencesSetValue(TSSTR("MMSFetchDeferred"), value.get(), TSSTR(kWendmirePreferencesDomain),
                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    EXPECT_EQ(readWendmireBoolPreference(TSSTR("MMSFetchDeferred"), false), c.withFalse);
    EXPECT_EQ(readWendmireBoolPreference(TSSTR("MMSFetchDeferred"), true), c.withTrue);
    ASSERT_TRUE(WdHelperSucceeded(
        WdMobileHelperSetPreference(fMobile.get(), TSSTR(kMessagesAppDomain), TSSTR("MMSEnabled"), value.get())));
    EXPECT_EQ(settings.getMessagesAppBoolPreference(TSSTR("MMSEnabled"), false), c.withFalse);
    EXPECT_EQ(settings.getMessagesAppBoolPreference(TSSTR("MMSEnabled"), true), c.withTrue);
  }
  TsPreferencesSetValue(TSSTR("MMSFetchDeferred"), nullptr, TSSTR(kWendmirePreferencesDomain), kTsPreferencesCurrentUser,
                        kTsPreferencesAnyHost);
}

TEST(MmsSettingsInstance, IsOneForTheProcess) {
  EXPECT_EQ(MMSSettings::instance(), MMSSettings::instance());
  EXPECT_NE(MMSSettings::instance(), nullptr);
}

}  // namespace

namespace {

TEST_F(MmsSettings, LoadBuildsTheServerOfTheSettings) {
  MMSSettings settings;
  fCarrier.set("MMS", plist(dict(str("MMSC", "mmsc.carrier.test:8002/mms") + str("Proxy", "proxy.test:3128") +
                                 str("UserAgent", "agent") + str("UAProf", "http://ua.test/p.xml") + str("Version", "1.3") +
                                 num("MaxMessageSize", 0) + num("MaxSubjectLenBytes", 40) + yes("EnableAck") +
                                 yes("AllowReturnReports") + yes("SendRejectNotificationIfTooLarge") +
                                 num("NumberPrefixRequiresInternationalSymbol", 49) +
                                 yes("CanUseTransactionIdWithContentLocation") + yes("AllowFetchFromMultipleMMSCs") +
                                 str("CarrierRequiredPhoneNumberHeaderName", "X-Subscriber") +
                                 str("ExplicitInternationalDialingCode", "011"))));
  MmsSettingsPolicy policy;
  std::shared_ptr<MmsServer> s = settings.load(policy);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fUrl, "http://mmsc.carrier.test:8002/mms");
  EXPECT_EQ(s->fHostName, "mmsc.carrier.test");
  EXPECT_TRUE(s->isCarrierOrigin("http://mmsc.carrier.test:8002/other"));
  EXPECT_EQ(s->fProxyHost, "proxy.test");
  EXPECT_EQ(s->fProxyPort, 3128);
  EXPECT_EQ(s->fUserAgent, "agent");
  EXPECT_EQ(s->fUaProfile, "http://ua.test/p.xml");
  EXPECT_EQ(s->fMmsVersion, "MMS 1.3");
  EXPECT_EQ(s->fMaxMmsSize, 0u);
  EXPECT_EQ(s->fMaxSubjectLength, 40u);
  EXPECT_TRUE(s->fEnableAck && s->fAllowReports && s->fSendRejectNotificationIfTooLarge &&
              s->fCanUseTransactionIdWithContentLocation && s->fAllowFetchFromMultipleMmscs);
  EXPECT_FALSE(s->fRejectIfTooLarge);
  EXPECT_EQ(s->fNumberPrefixRequiresInternationalSymbol, 49);
  EXPECT_EQ(s->fPhoneNumberHeaderName, "X-Subscriber");
  EXPECT_EQ(s->fInternationalDialingCode, "011");

  // Defaults stay where the settings name nothing; no MMSC gives no server.
  fCarrier.set("MMS", plist(dict(str("MMSC", "mmsc.carrier.test/mms"))));
  s = settings.load(policy);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fMaxMmsSize, 2097152u);
  EXPECT_EQ(s->fProxyHost, "");
  EXPECT_EQ(s->fProxyPort, 80);
  fCarrier.set("MMS", plist(dict(str("Proxy", "proxy.test"))));
  EXPECT_EQ(settings.load(policy), nullptr);

  fCarrier.clear();
  fCarrier.setString("mmsc", "legacy.carrier.test/mms");
  fCarrier.setString("mms_proxy", "proxy.test");
  s = settings.loadLegacy();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fUrl, "http://legacy.carrier.test/mms");
  EXPECT_EQ(s->fProxyHost, "proxy.test");
  EXPECT_EQ(s->fProxyPort, 80);
  EXPECT_FALSE(s->fEnableAck);
  fCarrier.setString("mmsc", "");
  EXPECT_EQ(settings.loadLegacy(), nullptr);
}

}  // namespace
