// The carrier's SMS settings (each key absent, mistyped and set), the EMS answer on each radio
// technology, the registration gateway address, and the destination prefix rules with their
// main log lines.
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

namespace {

TsArrayRef makeArray(std::initializer_list<TsTypeRef> values) {  // takes the values' retains
  TsMutableArrayRef array = TsArrayCreateMutable();
  for (TsTypeRef v : values) {
    TsArrayAppendValue(array, v);
    TsRelease(v);
  }
  return array;
}

class SmsCarrierSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { bindCarrierSettings(&fSettings); }
  void TearDown() override { bindCarrierSettings(nullptr); }

  // "SMSSettings" with `entries`, and "OutgoingSMSPrefix" inside it when `prefix` is not null.
  void setSmsSettings(std::initializer_list<std::pair<const char*, TsTypeRef>> entries,
                      TsDictionaryRef prefix = nullptr) {
    TsMutableDictionaryRef settings = TsDictionaryCreateMutable();
    for (const auto& [key, value] : entries) {
      TsDictionarySetValueForKey(settings, key, value);
      TsRelease(value);
    }
    if (prefix != nullptr) {
      TsDictionarySetValueForKey(settings, "OutgoingSMSPrefix", prefix);
      TsRelease(prefix);
    }
    fSettings.set("SMSSettings", settings);
  }
  static TsDictionaryRef prefixSettings(std::initializer_list<std::pair<const char*, TsTypeRef>> entries) {
    TsMutableDictionaryRef prefix = TsDictionaryCreateMutable();
    for (const auto& [key, value] : entries) {
      TsDictionarySetValueForKey(prefix, key, value);
      TsRelease(value);
    }
    return prefix;
  }
  std::string systemLog() const { return wdtest::readFile(fRoot(systemlog::kSystemLogFile)); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fSettings;
  messaging::testing::MmsLogCapture fMmsLog;
};

TsTypeRef text(const char* s) { return TsStringCreateWithCString(s); }
TsTypeRef number(int64_t n) { return TsNumberCreateInt64(n); }
TsTypeRef boolean(bool b) { return TsRetain(TsBooleanGet(b)); }

TEST_F(SmsCarrierSettingsTest, TopLevelKeysAbsentMistypedAndSet) {
  struct Case {
    const char* key;
    TsTypeRef value;  // null: absent
    std::function<bool()> check;
  };
  const Case cases[] = {
      {"EnableSMSReplyAddress", nullptr, [] { return !isSmsReplyAddressEnabled(); }},
      {"EnableSMSReplyAddress", text("true"), [] { return !isSmsReplyAddressEnabled(); }},
      {"EnableSMSReplyAddress", boolean(true), [] { return isSmsReplyAddressEnabled(); }},
      {"SMSSizeInBytesSentAsMMSInstead", nullptr, [] { return getSmsSizeInBytesSentAsMms() == 0; }},
      {"SMSSizeInBytesSentAsMMSInstead", text("100"), [] { return getSmsSizeInBytesSentAsMms() == 0; }},
      {"SMSSizeInBytesSentAsMMSInstead", number(-5), [] { return getSmsSizeInBytesSentAsMms() == 0; }},
      {"SMSSizeInBytesSentAsMMSInstead", number(100), [] { return getSmsSizeInBytesSentAsMms() == 100; }},
      {"SMSEncoding", nullptr, [] { return getSmsEncodingSetting() == ULONG_MAX; }},
      {"SMSEncoding", text("3"), [] { return getSmsEncodingSetting() == ULONG_MAX; }},
      {"SMSEncoding", number(0x80000940), [] { return getSmsEncodingSetting() == 0x80000940ul; }},
  };
  for (const auto& c : cases) {
    fSettings.clear();
    if (c.value != nullptr) fSettings.set(c.key, c.value);
    EXPECT_TRUE(c.check()) << c.key;
  }
}

TEST_F(SmsCarrierSettingsTest, SmsSettingsKeysAbsentMistypedAndSet) {
  // No dictionary at all, and one of the wrong type.
  EXPECT_TRUE(supportsEms());
  EXPECT_TRUE(supportsEmsOnCurrentRat());
  EXPECT_EQ(copyOutgoingSmsPrefixSettings(), nullptr);
  fSettings.set("SMSSettings", text("nope"));
  EXPECT_TRUE(supportsEms());
  EXPECT_EQ(getHomeCountryNumberLength(), 10ul);

  setSmsSettings({{"SupportsEMS", text("false")}});
  EXPECT_TRUE(supportsEms());
  setSmsSettings({{"SupportsEMS", boolean(false)}});
  EXPECT_FALSE(supportsEms());

  setSmsSettings({}, prefixSettings({{"Local", number(1)}, {"International", boolean(true)},
                                     {"LocalPrefixOverride", number(9)}, {"RequiresPlusSignForLocalOverride", text("yes")},
                                     {"HomeCountryNumberLength", text("11")}, {"IntlNumberLength", boolean(true)}}));
  EXPECT_EQ(getOutgoingSmsPrefix(true), "");
  EXPECT_EQ(getOutgoingSmsPrefix(false), "");
  EXPECT_EQ(getLocalPrefixOverride(), "");
  EXPECT_FALSE(requiresPlusSignForLocalOverride());
  EXPECT_EQ(getHomeCountryNumberLength(), 10ul);
  EXPECT_EQ(getIntlNumberLength(), 10ul);

  setSmsSettings({}, prefixSettings({{"Local", text("1")}, {"International", text("011")},
                                     {"LocalPrefixOverride", text("9")}, {"RequiresPlusSignForLocalOverride", boolean(true)},
                                     {"HomeCountryNumberLength", number(11)}, {"IntlNumberLength", number(12)}}));
  EXPECT_EQ(getOutgoingSmsPrefix(true), "1");
  EXPECT_EQ(getOutgoingSmsPrefix(false), "011");
  EXPECT_EQ(getLocalPrefixOverride(), "9");
  EXPECT_TRUE(requiresPlusSignForLocalOverride());
  EXPECT_EQ(getHomeCountryNumberLength(), 11ul);
  EXPECT_EQ(getIntlNumberLength(), 12ul);
  // The dictionary is read from the carrier domain alone.
  for (const auto& key : fSettings.domainLookups()) EXPECT_EQ(key, "SMSSettings");
}

TEST_F(SmsCarrierSettingsTest, EmsOnEachRadioTechnology) {
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  setSmsSettings({{"SupportsEMSOnC2K", boolean(false)}});
  for (int rat : {3, 4, 5, 8}) {
    radio.registration->radioAccessTechnology = rat;
    EXPECT_FALSE(supportsEmsOnCurrentRat()) << rat;
  }
  radio.registration->radioAccessTechnology = 7;  // LTE
  EXPECT_TRUE(supportsEmsOnCurrentRat());
  setSmsSettings({{"SupportsEMSOnC2K", boolean(true)}});
  radio.registration->radioAccessTechnology = 3;
  EXPECT_TRUE(supportsEmsOnCurrentRat());
  // A radio module without a registration model answers as one without a radio module.
  setSmsSettings({{"SupportsEMSOnC2K", boolean(false)}});
  auto registration = radio.registration;
  radio.registration = nullptr;
  EXPECT_TRUE(supportsEmsOnCurrentRat());
  radio.registration = registration;
}

TEST_F(SmsCarrierSettingsTest, GatewayAddress) {
  fSettings.set("PhoneNumberRegistrationGatewayAddress", text("28444"));
  EXPECT_EQ(copyPnrGatewayAddress().value_or(""), "28444");
  EXPECT_TRUE(fMmsLog.contains("Carrier bundle value for recipient address: 28444"));
  EXPECT_TRUE(isPnrGatewayAddress("28444"));
  EXPECT_FALSE(isPnrGatewayAddress("2844"));
  EXPECT_TRUE(fMmsLog.contains("PNR value is a string, doing single comparison\n"));

  fSettings.set("PhoneNumberRegistrationGatewayAddress", makeArray({text("111"), text("222"), text("333")}));
  std::set<std::string> three = {"111", "222", "333"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(three.count(copyPnrGatewayAddress().value_or("")), 1u);
  for (const auto& a : three) EXPECT_TRUE(isPnrGatewayAddress(a)) << a;
  EXPECT_FALSE(isPnrGatewayAddress("444"));
  EXPECT_TRUE(fMmsLog.contains("PNR value is an array, checking within array\n"));
  EXPECT_FALSE(isPnrGatewayAddress("1\xff"));
  EXPECT_TRUE(fMmsLog.contains("Unable to convert destination to string\n"));

  fSettings.set("PhoneNumberRegistrationGatewayAddress", makeArray({}));
  EXPECT_FALSE(copyPnrGatewayAddress().has_value());

  fSettings.set("PhoneNumberRegistrationGatewayAddress", number(28444));
  EXPECT_FALSE(copyPnrGatewayAddress().has_value());
  EXPECT_TRUE(fMmsLog.contains("Carrier bundle has an unsupported type for value for PhoneNumberRegistrationGatewayAddress"));
  EXPECT_FALSE(isPnrGatewayAddress("28444"));
  EXPECT_TRUE(fMmsLog.contains("PNR value is an unsupported type, ignoring\n"));

  fSettings.clear();
  EXPECT_FALSE(copyPnrGatewayAddress().has_value());
  EXPECT_FALSE(isPnrGatewayAddress("28444"));
  EXPECT_TRUE(fMmsLog.contains("Carrier bundle does not have PhoneNumberRegistrationGatewayAddress, returning NULL"));
  for (const auto& [level, line] : fMmsLog.lines()) EXPECT_EQ(level, 0) << line;
  const std::string log = systemLog();
  EXPECT_NE(log.find("Carrier bundle value for recipient address: 28444"), std::string::npos);
  EXPECT_NE(log.find("PNR value is an array, checking within array"), std::string::npos);
  EXPECT_NE(log.find("returning NULL"), std::string::npos);
}

constexpr const char* kT = "2125551234";    // ten digits beginning with neither 0 nor 1
constexpr const char* kF = "44207946095";  // eleven

TEST_F(SmsCarrierSettingsTest, PrefixRules) {
  struct Case {
    const char* name;
    const char* override;  // LocalPrefixOverride, or null
    bool plusRequired;
    const char* intl;
    std::string destination;
    std::string result;
    std::string line;
  };
  const std::string t = kT, f = kF;
  const Case cases[] = {
      {"local", nullptr, false, "011", "1" + t, "1" + t,
       "Checking Local Prefix: 1" + t + " is already locally prefixed with 1, not touching it"},
      {"plus local", nullptr, false, "011", "+1" + t, "1" + t,
       "We think this is a local destination address, prefixing with 1"},
      {"plus international", nullptr, false, "011", "+" + f, "011" + f,
       "We think this is an international number, prefixing with 011"},
      {"bare", nullptr, false, "011", t, t, "Unable to determine destination, or a shortcode, no prefixing"},
      {"international", nullptr, false, "011", "011" + f, "011" + f,
       "Checking Int'l Prefix: 011" + f + " is already locally prefixed with 011, not touching it"},
      {"override local", "9", false, "011", "1" + t, "9" + t,
       "We think this is a local destination address and I have an override, prefixing with 9"},
      {"override plus local", "9", false, "011", "+1" + t, "9" + t,
       "We think this is a local destination address and I have an override, prefixing with 9"},
      {"override kept", "9", false, "011", "9" + t, "9" + t,
       "We already have the override prefix, so don't apply any other prefixing"},
      {"plus required", "9", true, "011", "1" + t, "1" + t,
       "Carrier requires plus key to continue with prefix overriding, leaving early"},
      {"plus required plus", "9", true, "011", "+1" + t, "9" + t, "Inserting 9 into " + t},
      {"no international", nullptr, false, "", "+5551234", "+5551234",
       "Unable to determine destination, or a shortcode, no prefixing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fLogs.capture().clear();
    setSmsSettings({}, prefixSettings({{"Local", text("1")},
                                       {"International", text(c.intl)},
                                       {"LocalPrefixOverride", text(c.override ? c.override : "")},
                                       {"RequiresPlusSignForLocalOverride", boolean(c.plusRequired)},
                                       {"HomeCountryNumberLength", number(10)},
                                       {"IntlNumberLength", number(10)}}));
    std::string d = c.destination;
    applyOutgoingSmsPrefix(d);
    EXPECT_EQ(d, c.result);
    EXPECT_TRUE(fLogs.has("sms", c.line)) << testing::PrintToString(fLogs.texts("sms"));
  }
}

TEST_F(SmsCarrierSettingsTest, BeaconGatewayAndNoRulesLeaveTheDestination) {
  TsMutableDictionaryRef imap = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(imap, "BeaconAddress", TSSTR("+19995551234"));
  fSettings.set("com.vorlane.voicemail.imap", imap);
  fSettings.set("PhoneNumberRegistrationGatewayAddress", text("+12125550000"));
  setSmsSettings({}, prefixSettings({{"Local", text("1")}, {"International", text("011")}}));
  std::string beacon = "+19995551234";
  applyOutgoingSmsPrefix(beacon);
  EXPECT_EQ(beacon, "+19995551234");
  EXPECT_TRUE(fLogs.has("sms", "VVM Beacon address, will not prefix"));
  std::string gateway = "+12125550000";
  applyOutgoingSmsPrefix(gateway);
  EXPECT_EQ(gateway, "+12125550000");
  EXPECT_TRUE(fLogs.has("sms", "Gateway Registration address, will not prefix"));
  std::string other = "+1" + std::string(kT);
  applyOutgoingSmsPrefix(other);
  EXPECT_EQ(other, "1" + std::string(kT));

  fSettings.clear();
  setSmsSettings({{"SupportsEMS", boolean(true)}});
  std::string plain = "+1" + std::string(kT);
  applyOutgoingSmsPrefix(plain);
  EXPECT_EQ(plain, "+1" + std::string(kT));
}

}  // namespace
