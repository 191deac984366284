// The relay record dictionaries and the phone-services storage over real preference files.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesRecords.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

TsTypeSharedRef text(const char* s) { return TsTypeSharedRef::adopt(TsStringCreateWithCString(s)); }
TsTypeSharedRef number(int64_t n) { return TsTypeSharedRef::adopt(TsNumberCreateInt64(n)); }

TsMutableDictionarySharedRef dict(std::initializer_list<std::pair<const char*, TsTypeRef>> entries) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, v);
  return d;
}

std::string stringAt(TsDictionaryRef d, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : "<none>";
}

// ---- names

TEST(PhoneServicesNames, KeysAreTheClientTexts) {
  const struct { const char* constant; const char* text; } keys[] = {
      {kHvProvisioningURL, "accountProvisioningURL"}, {kHvWebSheetURL, "URL"}, {kHvWebSheetPostData, "postData"},
      {kHvProvisioningStatus, "accountProvisioningStatus"}, {kHvProvisioningStatusSubscribed, "subscribed"},
      {kHvProvisioningStatusNotSubscribed, "not-subscribed"}, {kHvProvisioningStatusInProcess, "in-process"},
      {kHvProvisioningStatusNotAllowed, "not-allowed"}, {kSetEnabledUserPreference, "userPreference"},
      {kSetEnabledAssociatedAccountID, "associatedAccount"}, {kPSKeswoldCalling, "keswold-calling-support"},
      {kPSAccountDetails, "account-details"}, {kPSDeviceList, "device-list"}, {kPSAccountList, "account-list"},
      {kPSDeviceId, "device-id"}, {kPSAccountId, "account-id"}, {kPSPrimaryDeviceId, "primary-device-id"},
      {kPSAccountFreeSlots, "account-empty-slots"}, {kPSMdn, "mdn"}, {kPSMcc, "mcc"}, {kPSStatus, "status"},
      {kPSDeviceHardware, "device-hardware"}, {kHvCapabilityCanSet, "kHvCapabilityCanSet"},
      {kHvCapabilityStatus, "kHvCapabilityStatus"},
  };
  for (const auto& k : keys) EXPECT_STREQ(k.constant, k.text);
}

TEST(PhoneServicesNames, StatusNames) {
  EXPECT_STREQ(asString(kServiceStatusDisabled), "Disabled");
  EXPECT_STREQ(asString(kServiceStatusActive), "Active");
  EXPECT_STREQ(asString(static_cast<PSServiceStatus>(2)), "");
  const struct { int32_t value; const char* name; } devices[] = {
      {0, "Default"}, {1, "Disabled"}, {2, "Enabled"}, {3, ""}, {-1, ""}};
  for (const auto& d : devices) EXPECT_STREQ(asString(static_cast<PSDeviceStatus>(d.value)), d.name) << d.value;
}

// ---- dictionary forms

TEST(RelayRecordForms, CertificateSubjectNeverCarriesTheDistinguishedName) {
  entitlements::CertificateInfo info{"CN=x", "Org", "Dept", "City", "ST", "CC", "a@b"};
  auto form = TsDictionarySharedRef::adopt(serializeCertificateSubject(info));
  EXPECT_EQ(TsDictionaryGetCount(form.get()), 6);
  EXPECT_EQ(stringAt(form.get(), "organization"), "Org");
  EXPECT_EQ(stringAt(form.get(), "department"), "Dept");
  EXPECT_EQ(stringAt(form.get(), "city"), "City");
  EXPECT_EQ(stringAt(form.get(), "state"), "ST");
  EXPECT_EQ(stringAt(form.get(), "country"), "CC");
  EXPECT_EQ(stringAt(form.get(), "email"), "a@b");
  entitlements::CertificateInfo back;
  deserializeCertificateSubject(back, form.get());
  EXPECT_FALSE(back.distinguishedName);
  info.distinguishedName.reset();
  EXPECT_EQ(back, info);
  // Absent and mistyped keys leave the fields as they were.
  entitlements::CertificateInfo kept{std::nullopt, "Keep", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  deserializeCertificateSubject(kept, dict({{"organization", number(3).get()}}).get());
  EXPECT_EQ(kept.organization, "Keep");
  EXPECT_EQ(TsDictionaryGetCount(TsDictionarySharedRef::adopt(serializeCertificateSubject({})).get()), 0);
}

TEST(RelayRecordForms, ConnectivityInfo) {
  entitlements::AuthenticationResponseData data;
  data.authType = "EAP-AKA";
  data.gateway = "gw.example";
  data.subId = "not carried";
  data.certificateInfo = entitlements::CertificateInfo{};
  data.certificateInfo->city = "Town";
  auto form = TsDictionarySharedRef::adopt(serializeConnectivityInfo(data));
  EXPECT_EQ(TsDictionaryGetCount(form.get()), 3);
  EXPECT_EQ(stringAt(form.get(), "connectivity-auth-type"), "EAP-AKA");
  EXPECT_EQ(stringAt(form.get(), "gateway-address"), "gw.example");
  auto cert = static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(form.get(), "certificate-info"));
  EXPECT_EQ(stringAt(cert, "city"), "Town");

  entitlements::AuthenticationResponseData back;
  deserializeConnectivityInfo(back, form.get());
  EXPECT_EQ(back.authType, "EAP-AKA");
  EXPECT_EQ(back.gateway, "gw.example");
  ASSERT_TRUE(back.certificateInfo);
  EXPECT_EQ(back.certificateInfo->city, "Town");
  EXPECT_FALSE(back.subId);

  // "certificate-info" holding a string leaves the information as it was.
  entitlements::AuthenticationResponseData held;
  held.certificateInfo = entitlements::CertificateInfo{};
  held.certificateInfo->country = "XX";
  deserializeConnectivityInfo(held, dict({{"certificate-info", text("x").get()}, {"gateway-address", number(1).get()}}).get());
  ASSERT_TRUE(held.certificateInfo);
  EXPECT_EQ(held.certificateInfo->country, "XX");
  EXPECT_FALSE(held.gateway);
}

TEST(RelayRecordForms, IMSCredentialAndIndividualCredentials) {
  entitlements::KeswoldIMSCredential c{"CSR", "sip:u@x", "ims", "user", "secret", "001", "tel:1", "pcscf"};
  auto form = TsDictionarySharedRef::adopt(serializeIMSProvisioningInfo(c));
  const struct { const char* key; const char* value; } keys[] = {
      {"csr", "CSR"}, {"sip-uri", "sip:u@x"}, {"apn", "ims"}, {"username", "user"}, {"password", "secret"},
      {"imsi", "001"}, {"impu", "tel:1"}, {"pcscf-address", "pcscf"}};
  EXPECT_EQ(TsDictionaryGetCount(form.get()), 8);
  for (const auto& k : keys) EXPECT_EQ(stringAt(form.get(), k.key), k.value) << k.key;
  entitlements::KeswoldIMSCredential back;
  deserializeIMSProvisioningInfo(back, form.get());
  EXPECT_EQ(back, c);
  // Mistyped and absent keys leave the fields as they were.
  deserializeIMSProvisioningInfo(back, dict({{"csr", number(1).get()}, {"impu", text("tel:2").get()}}).get());
  EXPECT_EQ(back.csr, "CSR");
  EXPECT_EQ(back.publicIdentity, "tel:2");
  EXPECT_EQ(back.proxyAddress, "pcscf");

  KeswoldIndividualCfg cfg{c, "tok", "sub", "gwu", "gwp"};
  auto cfgForm = TsDictionarySharedRef::adopt(serializeIndividualCredentials(cfg));
  EXPECT_EQ(stringAt(cfgForm.get(), "token"), "tok");
  EXPECT_EQ(stringAt(cfgForm.get(), "subscriberId"), "sub");
  EXPECT_EQ(stringAt(cfgForm.get(), "gatewayUsername"), "gwu");
  EXPECT_EQ(stringAt(cfgForm.get(), "gatewayPassword"), "gwp");
  KeswoldIndividualCfg cfgBack;
  deserializeIndividualCredentials(cfgBack, cfgForm.get());
  EXPECT_EQ(cfgBack, cfg);
  // A mistyped nested credential leaves it absent; absent strings stay.
  KeswoldIndividualCfg partial;
  partial.token = "old";
  deserializeIndividualCredentials(partial, dict({{"imsIndividualCredentials", text("x").get()}}).get());
  EXPECT_FALSE(partial.imsIndividualCredentials);
  EXPECT_EQ(partial.token, "old");
  // A nested dictionary makes a present, fresh credential.
  deserializeIndividualCredentials(partial, dict({{"imsIndividualCredentials", dict({}).get()}}).get());
  ASSERT_TRUE(partial.imsIndividualCredentials);
  EXPECT_EQ(*partial.imsIndividualCredentials, entitlements::KeswoldIMSCredential{});
}

TEST(RelayRecordForms, IMSInfo) {
  auto empty = TsDictionarySharedRef::adopt(serializeIMSInfo(IMSInfo{}));
  EXPECT_EQ(TsDictionaryGetCount(empty.get()), 2);
  int64_t ip = -1;
  ASSERT_EQ(TsGetTypeID(TsDictionaryGetValueForKey(empty.get(), "ipVer")), kTsTypeIDNumber);
  TsNumberGetInt64(static_cast<TsNumberRef>(TsDictionaryGetValueForKey(empty.get(), "ipVer")), &ip);
  EXPECT_EQ(ip, 0);
  EXPECT_EQ(TsDictionaryGetValueForKey(empty.get(), "allowNoDNS"), kTsBooleanFalse);

  IMSInfo full{"001", "impi", {"a", "b"}, "555", "realm", "ims", 3, "pw", true, "001", "01"};
  auto form = TsDictionarySharedRef::adopt(serializeIMSInfo(full));
  EXPECT_EQ(TsDictionaryGetCount(form.get()), 11);
  IMSInfo back;
  deserializeIMSInfo(back, form.get());
  EXPECT_EQ(back, full);

  // The empty dictionary empties all.
  deserializeIMSInfo(back, dict({}).get());
  EXPECT_EQ(back, IMSInfo{});

  // A non-string list element gives an empty entry; a mistyped "ipVer" gives 0.
  auto list = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(list.get(), text("x").get());
  TsArrayAppendValue(list.get(), number(7).get());
  IMSInfo mixed;
  deserializeIMSInfo(mixed, dict({{"impuList", list.get()}, {"ipVer", text("2").get()}, {"allowNoDNS", number(1).get()}}).get());
  EXPECT_EQ(mixed.impus, (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(mixed.ipVersion, 0u);
  EXPECT_FALSE(mixed.allowNoDns);
}

TEST(RelayRecordForms, E911AddressInfo) {
  EXPECT_EQ(serializeE911AddressInfo(std::nullopt), nullptr);

  E911AddressInfo empty;
  empty.fResultCode = 6006;
  auto emptyForm = TsDictionarySharedRef::adopt(serializeE911AddressInfo(empty));
  EXPECT_EQ(TsDictionaryGetCount(emptyForm.get()), 2);
  EXPECT_EQ(stringAt(emptyForm.get(), "displayName"), "");
  EXPECT_EQ(stringAt(emptyForm.get(), "sipUserName"), "");

  E911AddressInfo full{"Watch", "sipuser", 1, "https://u", "real-token",
                       entitlements::RegisteredLocationStatus::kAvailable, entitlements::RegisteredTcStatus::kNotAvailable,
                       static_cast<entitlements::RegisteredProvisioningStatus>(-1), "ref", "2030"};
  auto form = TsDictionarySharedRef::adopt(serializeE911AddressInfo(full));
  EXPECT_EQ(TsDictionaryGetCount(form.get()), 9);
  EXPECT_EQ(stringAt(form.get(), "addressUpdateToken"), "********");
  EXPECT_EQ(stringAt(form.get(), "address-ref-id"), "ref");
  EXPECT_EQ(stringAt(form.get(), "address-ref-id-expiry"), "2030");
  int32_t provi = 0;
  TsNumberGetInt32(static_cast<TsNumberRef>(TsDictionaryGetValueForKey(form.get(), "proviStatus")), &provi);
  EXPECT_EQ(provi, -1);
  EXPECT_EQ(TsDescription(form.get()).find("real-token"), std::string::npos);

  std::optional<E911AddressInfo> back;
  deserializeE911AddressInfo(back, form.get());
  ASSERT_TRUE(back);
  E911AddressInfo expected = full;
  expected.fResultCode.reset();
  expected.fAddressUpdateToken = "********";
  EXPECT_EQ(*back, expected);

  // A null dictionary leaves the record; another one replaces it whole.
  deserializeE911AddressInfo(back, nullptr);
  EXPECT_EQ(*back, expected);
  deserializeE911AddressInfo(back, dict({{"displayName", text("N").get()}, {"tcStatus", text("1").get()}}).get());
  E911AddressInfo fresh;
  fresh.fDisplayName = "N";
  EXPECT_EQ(*back, fresh);
}

// ---- storage

class ScriptedCrypto final : public NimbrelCryptoService {
 public:
  TsTypeSharedRef answer;  // what encrypt and decrypt answer (null: failure)
  std::string lastKey, lastSecret;
  TsTypeSharedRef lastValue;
  void setBootstrapDictionary(dispatch::QueueRef, Completion) override {}
  void setActiveSecret(const std::string&) override {}
  void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
  void forceResyncSecret() override {}
  TsPropertyListRef encrypt(TsStringRef key, TsPropertyListRef value) override {
    lastKey = TsStringGetView(key);
    lastValue = TsTypeSharedRef(value);
    return TsRetain(answer.get());
  }
  TsPropertyListRef decrypt(TsStringRef key, TsPropertyListRef value, const char* secret) override {
    lastKey = TsStringGetView(key);
    lastValue = TsTypeSharedRef(value);
    lastSecret = secret ? secret : "<null>";
    return TsRetain(answer.get());
  }
};

class StorageTest : public ::testing::Test {
 protected:
  void TearDown() override { fStorage.setCryptoService(nullptr); }
  std::string file() const {
    return fRoot("/var/wireless/Library/Preferences/com.vorlane.wendmire.callservices.plist");
  }
  TsTypeSharedRef read(const char* key) {
    auto name = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
    return TsTypeSharedRef::adopt(fStorage.copyValue(name.get()));
  }
  wdtest::TempRoot fRoot;
  PhoneServicesStorage fStorage;
};

TEST_F(StorageTest, NullKeyAndNullValue) {
  EXPECT_FALSE(fStorage.setValue(nullptr, text("v").get()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(fStorage.copyValue(nullptr), nullptr);
  EXPECT_TRUE(fStorage.setValue(TSSTR("k"), text("v").get()));
  EXPECT_TRUE(TsEqual(read("k").get(), text("v").get()));
  EXPECT_TRUE(fStorage.setValue(TSSTR("k"), nullptr));
  EXPECT_EQ(read("k").get(), nullptr);
}

TEST_F(StorageTest, EncryptedWriteNeverStoresTheClearValue) {
  ASSERT_TRUE(fStorage.setValue(TSSTR("secret"), text("old").get()));
  EXPECT_TRUE(fStorage.setValue(TSSTR("secret"), text("clear").get(), true));  // no crypto service
  EXPECT_EQ(read("secret").get(), nullptr);

  auto crypto = std::make_shared<ScriptedCrypto>();
  fStorage.setCryptoService(crypto);
  ASSERT_TRUE(fStorage.setValue(TSSTR("secret"), text("old").get()));
  EXPECT_TRUE(fStorage.setValue(TSSTR("secret"), text("clear").get(), true));  // the service fails
  EXPECT_EQ(read("secret").get(), nullptr);
  EXPECT_EQ(crypto->lastKey, "secret");

  crypto->answer = text("sealed");
  EXPECT_TRUE(fStorage.setValue(TSSTR("secret"), text("clear").get(), true));
  EXPECT_TRUE(TsEqual(read("secret").get(), text("sealed").get()));
  EXPECT_TRUE(TsEqual(crypto->lastValue.get(), text("clear").get()));
}

TEST_F(StorageTest, DecryptingReadAnswersTheCryptoService) {
  ASSERT_TRUE(fStorage.setValue(TSSTR("k"), text("stored").get()));
  // Without a service: the stored value.
  auto plain = TsTypeSharedRef::adopt(fStorage.copyValue(TSSTR("k"), true, "s1"));
  EXPECT_TRUE(TsEqual(plain.get(), text("stored").get()));

  auto crypto = std::make_shared<ScriptedCrypto>();
  fStorage.setCryptoService(crypto);
  crypto->answer = text("opened");
  auto opened = TsTypeSharedRef::adopt(fStorage.copyValue(TSSTR("k"), true, "s1"));
  EXPECT_TRUE(TsEqual(opened.get(), text("opened").get()));
  EXPECT_EQ(crypto->lastKey, "k");
  EXPECT_EQ(crypto->lastSecret, "s1");
  EXPECT_TRUE(TsEqual(crypto->lastValue.get(), text("stored").get()));
  crypto->answer = TsTypeSharedRef();
  EXPECT_EQ(fStorage.copyValue(TSSTR("k"), true), nullptr);
  EXPECT_EQ(crypto->lastSecret, "<null>");
  // Nothing stored: the service is not asked.
  crypto->lastKey.clear();
  EXPECT_EQ(fStorage.copyValue(TSSTR("absent"), true), nullptr);
  EXPECT_EQ(crypto->lastKey, "");
}

TEST_F(StorageTest, FailedWriteThroughAnswersFalse) {
  // The preferences folder is a file: nothing can be written there.
  std::filesystem::create_directories(fRoot("/var/wireless/Library"));
  std::ofstream(fRoot("/var/wireless/Library/Preferences")) << "x";
  wdtest::ScopedDefaultLogServer log;
  EXPECT_FALSE(fStorage.setValue(TSSTR("key.one"), text("v").get()));
  auto lines = log.capture().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 80);
  EXPECT_NE(lines[0].text.find("key.one"), std::string::npos);
}

TEST_F(StorageTest, FileReadsBackWithPlistutil) {
  ASSERT_TRUE(fStorage.setValue(TSSTR("onfile.status"), dict({{"displayName", text("Watch").get()}}).get()));
  ASSERT_TRUE(std::filesystem::exists(file()));
  const std::string cmd = "plistutil -i '" + file() + "' -f xml 2>/dev/null";
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  std::array<char, 512> buf;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  EXPECT_NE(out.find("<key>onfile.status</key>"), std::string::npos) << out;
  EXPECT_NE(out.find("<string>Watch</string>"), std::string::npos);
}

}  // namespace
