// The registration dictionaries as the IMS daemon gets them: identities by source and carrier
// format, the services, the access-network information, and the test identities only where test
// switches are honoured. The carrier values come from the relay stand-in (the wearable's source)
// and the test preferences from the IMS daemon's domain under a temporary root.

#include "ims/SDRegistrationParams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ims/ImsTestSupport.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using ::testing::ElementsAre;

hvu::ts::TsTypeSharedRef text(const std::string& s) {
  return hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithCString(s.c_str()));
}
hvu::ts::TsTypeSharedRef texts(const std::vector<std::string>& list) {
  TsMutableArrayRef a = TsArrayCreateMutable();
  for (const auto& s : list) TsArrayAppendValue(a, text(s).get());
  return hvu::ts::TsTypeSharedRef::adopt(a);
}
// Boolean singletons: retain and release do nothing.
hvu::ts::TsTypeSharedRef boolean(bool value) { return hvu::ts::TsTypeSharedRef::adopt(TsBooleanGet(value)); }
vemo::dict asDict(TsMutableDictionaryRef d) {
  vemo::dict out(hvu::ts_to_vemo(d));
  TsRelease(d);
  return out;
}

class RegistrationParams : public ::testing::Test {
 protected:
  RegistrationParams() {
    std::filesystem::create_directories(fRoot("/var/log"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    PhoneServicesInterface::bind(fRelay);
  }
  ~RegistrationParams() override {
    PhoneServicesInterface::bind(nullptr);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    quiddle::testing::reset();
    build_type::testing::reset();
  }
  void config(const std::vector<std::string>& path, const hvu::ts::TsTypeSharedRef& value) {
    fRelay->setIMSConfigValue(path, value.get());
  }
  void preference(const char* key, const std::string& value) {
    TsPreferencesSetAppValue(TsStringGetConstant(key), text(value).get(), TsStringGetConstant(kTelephonyPreferencesDomain));
    ASSERT_TRUE(TsPreferencesAppSynchronize(TsStringGetConstant(kTelephonyPreferencesDomain)));
  }
  void buildFacts(const char* facts) {
    wdtest::writeDeviceDescription(fRoot, facts);
    quiddle::testing::reset();
    build_type::testing::reset();
  }
  static SDRegistrationInputs subscriber() {
    SDRegistrationInputs in;
    in.usim.imsi = "001010123456789";
    in.usim.mcc = "001";
    in.usim.mnc = "01";
    in.usim.phoneNumber = ZIVPhoneNumber("+15551234567");
    return in;
  }
  static ims::IsimFilesState usableIsim() { return imstest::usableIsim("10.1.1.1"); }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::TempRoot fRoot;
  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
};

TEST_F(RegistrationParams, TheHomeDomainAndTheImsiIdentitiesFillThreeDigits) {
  const SDRegistrationInputs in = subscriber();
  EXPECT_EQ(SD3gppHomeDomain(in.usim.mcc, in.usim.mnc), "ims.mnc001.mcc001.3gppnetwork.org");
  const SDIdentities ids = SDImsiBasedIdentities(in.usim);
  EXPECT_EQ(ids.privateIdentity, "001010123456789@ims.mnc001.mcc001.3gppnetwork.org");
  EXPECT_THAT(ids.publicIdentities, ElementsAre("sip:001010123456789@ims.mnc001.mcc001.3gppnetwork.org"));
  vemo::dict updated = asDict(SDCreateInitialRegParams(in));
  EXPECT_EQ(updated.getString("kRegMCC"), "001");
  EXPECT_EQ(updated.getString("kRegMNC"), "001");
}

// Each identity comes from a usable ISIM unless it is ignored, else from the USIM by the
// carrier's formats.
TEST_F(RegistrationParams, IdentitiesBySourceAndFormat) {
  const std::string home = "ims.mnc001.mcc001.3gppnetwork.org";
  struct Case {
    const char* name;
    bool usableIsim;
    bool emptyIsimDomain;
    bool ignoreIsim;
    std::optional<bool> fallback;
    std::optional<std::string> impi;
    std::optional<std::vector<std::string>> impu;
    std::optional<std::string> carrierDomain;
    std::string privateIdentity;
    std::vector<std::string> publicIdentities;
    std::string domain;
  };
  const Case cases[] = {
      {"usable ISIM", true, false, false, {}, {}, {}, {}, "isim@operator.net", {"sip:isim@operator.net"}, "operator.net"},
      {"ISIM ignored: the default USIM formats", true, false, true, {}, {}, {}, {},
       "001010123456789@" + home, {"sip:001010123456789@" + home}, home},
      {"an empty ISIM domain is not usable", true, true, false, {}, {}, {}, {},
       "001010123456789@" + home, {"sip:001010123456789@" + home}, home},
      {"msisdn@carrierDomain without a carrier domain", false, false, false, {}, "msisdn@carrierDomain", {}, {},
       "+15551234567@" + home, {"sip:001010123456789@" + home}, home},
      {"msisdn@carrierDomain with one", false, false, false, {}, "msisdn@carrierDomain", {}, "carrier.example",
       "+15551234567@carrier.example", {"sip:001010123456789@" + home}, "carrier.example"},
      {"public formats in order", false, false, false, {}, {}, std::vector<std::string>{"msisdn", "imsi@3gppDomain"}, {},
       "001010123456789@" + home, {"tel:+15551234567", "sip:001010123456789@" + home}, home},
      {"fallback off: IMSI and the 3GPP domain, the formats unread", false, false, false, false, "msisdn@carrierDomain",
       std::vector<std::string>{"msisdn"}, "carrier.example", "001010123456789@" + home,
       {"sip:001010123456789@" + home}, home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fRelay = std::make_shared<PhoneServicesStandIn>();
    PhoneServicesInterface::bind(fRelay);
    if (c.ignoreIsim) config({"SIM", "IgnoreISIM"}, boolean(true));
    if (c.fallback) config({"SIM", "USIMFallbackSupport"}, boolean(*c.fallback));
    if (c.impi) config({"SIM", "impiFormat"}, text(*c.impi));
    if (c.impu) config({"SIM", "impuFormat"}, texts(*c.impu));
    if (c.carrierDomain) config({"SIM", "CarrierDomain"}, text(*c.carrierDomain));
    SDRegistrationInputs in = subscriber();
    if (c.usableIsim) {
      in.isim = usableIsim();
      if (c.emptyIsimDomain) in.isim.files.domain.clear();
    }
    const SDIdentities ids = SDChooseIdentities(in);
    EXPECT_EQ(ids.privateIdentity, c.privateIdentity);
    EXPECT_EQ(ids.publicIdentities, c.publicIdentities);
    EXPECT_EQ(ids.domain, c.domain);
  }
  EXPECT_TRUE(fLogs.has("5wi", "USIM fallback mode: Num public identities - 2"));
  EXPECT_TRUE(fLogs.has("5wi", "USIM fallback mode: DOMAIN - " + home));
}

TEST_F(RegistrationParams, TheUsimIsSufficientWithItsCodesAndANumberWhereAFormatNeedsIt) {
  struct Case {
    const char* name;
    bool mnc;
    bool number;
    std::optional<std::string> impi;
    bool sufficient;
  };
  const Case cases[] = {
      {"everything", true, true, {}, true},
      {"no MNC", false, true, {}, false},
      {"no number, IMSI formats only", true, false, {}, true},
      {"no number while a format uses it", true, false, "msisdn@carrierDomain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fRelay = std::make_shared<PhoneServicesStandIn>();
    PhoneServicesInterface::bind(fRelay);
    if (c.impi) config({"SIM", "impiFormat"}, text(*c.impi));
    SDRegistrationInputs in = subscriber();
    if (!c.mnc) in.usim.mnc.clear();
    if (!c.number) in.usim.phoneNumber = ZIVPhoneNumber("");
    EXPECT_EQ(SDUsimSufficient(in.usim), c.sufficient);
    EXPECT_EQ(SDUsimPublicIdentity(in).empty(), !c.sufficient);
  }
}

TEST_F(RegistrationParams, TheServicesGoInTheDaemonsOrderAndLimitedAccessIsAlwaysOne) {
  for (auto [pref, sent] : std::vector<std::pair<uint64_t, int64_t>>{{1, 2}, {2, 1}, {3, 3}, {7, 3}}) {
    SCOPED_TRACE(pref);
    SDRegistrationInputs in = subscriber();
    in.imsPref = pref;
    EXPECT_EQ(asDict(SDCreateUpdatedRegParams(in)).getInt64("kRegServicesMask"), sent);
    EXPECT_EQ(asDict(SDCreateInitialRegParams(in)).getInt64("kRegServicesMask"), sent);
    EXPECT_EQ(asDict(SDCreateLimitedAccessRegParams(in)).getInt64("kRegServicesMask"), 1);
  }
  SDRegistrationInputs in = subscriber();
  in.onIWLan = true;
  vemo::dict wifi = asDict(SDCreateUpdatedRegParams(in));
  EXPECT_EQ(wifi.getString("kPreferredMediaStackKey"), "kPreferredMediaStackAP");
  EXPECT_EQ(wifi.getString("kRegTransportMode"), "kRegTransportModeWifi");
  in.onIWLan = false;
  vemo::dict cellular = asDict(SDCreateUpdatedRegParams(in));
  EXPECT_EQ(cellular.getString("kPreferredMediaStackKey"), "kPreferredMediaStackBaseband");
  EXPECT_EQ(cellular.getString("kRegTransportMode"), "kRegTransportModeLTE");
}

TEST_F(RegistrationParams, TheAccessTypeAndCellByDataMode) {
  GsmCell gsm;
  gsm.fMcc = MCC("310");
  gsm.fMnc = MNC("410");
  gsm.fAreaCode = 0x1a2b;
  gsm.fCellId = 0x00cd;
  UmtsCell umts;
  umts.fMcc = MCC("262");
  umts.fMnc = MNC("01");
  umts.fAreaCode = 0x12;
  umts.fCellId = 0xabcdef;
  TdscdmaCell tds;
  tds.fMcc = MCC("460");
  tds.fMnc = MNC("00");
  tds.fAreaCode = 0x34;
  tds.fCellId = 0x1234567;
  EvdoCell evdo;
  for (size_t i = 0; i < evdo.fSectorId.size(); ++i) evdo.fSectorId[i] = static_cast<uint8_t>(i * 17);
  LteCell lte;
  lte.fMcc = MCC("262");
  lte.fMnc = MNC("02");
  lte.fAreaCode = 0xbeef;
  lte.fCellId = 0x1;
  struct Case {
    const char* name;
    DataMode mode;
    int32_t band;
    bool voice;  // the product's supports-voice-call flag
    std::string type;
    std::string info;
  };
  const std::string sector = "00112233445566778899aabbccddeeff";
  const Case cases[] = {
      {"GERAN, three-digit MNC", kEDGE, -1, true, "3GPP-GERAN", "3104101a2b00cd"},
      {"UTRAN, TDD", kHSDPA, 1, true, "3GPP-UTRAN-TDD", "2620100120abcdef"},
      {"HRPD", keHRPD, -1, true, "3GPP2-1X-HRPD", sector + "00"},
      {"E-UTRAN, FDD by setting", kLTE, -1, true, "3GPP-E-UTRAN-FDD", "26202beef0000001"},
      {"E-UTRAN on the wearable without SupportOverCell", kLTE, 0, false, "3GPP-E-UTRAN-FDD", ""},
      {"other", kCDMA1x, -1, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    getProductConfiguration().configureForDevice(c.voice ? 39 : kDeviceKindWearable, "", "");
    SDRegistrationInputs in = subscriber();
    in.network.fDataMode = c.mode;
    in.network.fGsmCell = gsm;
    in.network.fUmtsCell = umts;
    in.network.fEvdoCell = evdo;
    in.network.fLteCell = lte;
    in.rfBandType = c.band;
    EXPECT_EQ(SDCellularAccessType(in), c.type);
    EXPECT_EQ(SDCellularAccessInfo(in), c.info);
  }
  // The UTRAN information falls back to the second record.
  getProductConfiguration().configureForDevice(39, "", "");
  SDRegistrationInputs in = subscriber();
  in.network.fDataMode = kWCDMA;
  in.network.fTdscdmaCell = tds;
  EXPECT_EQ(SDCellularAccessInfo(in), "4600000341234567");
}

TEST_F(RegistrationParams, AddingTheAccessNetworkInformation) {
  SDRegistrationInputs in = subscriber();
  EXPECT_FALSE(SDAddAccessNetworkInfo(in, nullptr, "ctx"));
  EXPECT_TRUE(fLogs.has("5wi", "ctx: No info dictionary"));

  // On iWLAN the last cellular pair goes in even when empty; camped kind 2 gives empty keys.
  in.onIWLan = true;
  in.campedAccess = 2;
  auto d = TsDictionaryCreateMutable();
  EXPECT_TRUE(SDAddAccessNetworkInfo(in, d, "ctx"));
  EXPECT_TRUE(imstest::sameValue(asDict(d), imstest::json(R"({"kRegNetworkType":"IEEE-802.11a",
      "kRegNetworkInfo":"ffffffffffff","kRegLastNetworkType":"","kRegLastNetworkInfo":"",
      "kCampedAccessNetworkType":"","kCampedAccessNetworkInfo":""})")));
  in.campedAccess = 1;
  config({"Signaling", "WifiAccessInfo"}, text("0a0b0c0d0e0f"));
  d = TsDictionaryCreateMutable();
  EXPECT_TRUE(SDAddAccessNetworkInfo(in, d, "ctx"));
  vemo::dict camped = asDict(d);
  EXPECT_EQ(camped.getString("kCampedAccessNetworkInfo"), "0a0b0c0d0e0f");

  // Cellular: the keys only when not empty; true only with both.
  in.onIWLan = false;
  in.network.fDataMode = kLTE;
  d = TsDictionaryCreateMutable();
  EXPECT_FALSE(SDAddAccessNetworkInfo(in, d, "ctx"));
  EXPECT_TRUE(imstest::sameValue(asDict(d), imstest::json(R"({"kRegNetworkType":"3GPP-E-UTRAN-FDD",
      "kCampedAccessNetworkType":"3GPP-E-UTRAN-FDD"})")));
  getProductConfiguration().configureForDevice(39, "", "");
  LteCell lte;
  lte.fMcc = MCC("001");
  lte.fMnc = MNC("01");
  in.network.fLteCell = lte;
  d = TsDictionaryCreateMutable();
  EXPECT_TRUE(SDAddAccessNetworkInfo(in, d, "ctx"));
  EXPECT_EQ(asDict(d).getString("kRegNetworkInfo"), "0010100000000000");
}

TEST_F(RegistrationParams, OnThePhoneTheDevicesOwnIdentities) {
  getProductConfiguration().configureForDevice(39, "", "");
  SDRegistrationInputs in = subscriber();
  in.isim = usableIsim();
  in.pcoProxies = {"10.2.2.2"};
  in.networkInterface = "pdp_ip1";
  in.deviceId = "35000000000000";
  vemo::dict d = asDict(SDCreateInitialRegParams(in));
  EXPECT_TRUE(fLogs.has("5wi", "reading from devinfo\n"));
  EXPECT_TRUE(imstest::sameValue(d.get_value("kRegSimFiles"), imstest::json(R"({
      "kRegKeyInfoTypePrivateID":"isim@operator.net","kRegKeyInfoTypePublicID":["sip:isim@operator.net"],
      "kRegKeyInfoTypeDomain":"operator.net","kRegKeyInfoTypeSim":["10.1.1.1"],"kRegKeyInfoTypePco":["10.2.2.2"]})")));
  EXPECT_EQ(d.getString("kRegNetworkInterface"), "pdp_ip1");
  EXPECT_EQ(d.getString("kRegDeviceID"), "35000000000000");
  EXPECT_EQ(d.getString("kRegIMSI"), "001010123456789");
  EXPECT_EQ(d.getString("kRegDeviceRefID"), "");
  EXPECT_FALSE(d.contains("kIMSRegDigestPassword"));
}

TEST_F(RegistrationParams, OnTheWearableTheRelayedIdentities) {
  PhoneServicesInterface::IMSInfo info;
  info.impi = "relay@realm.example";
  info.mdn = "15550001111";
  info.imsi = "310260000000001";
  info.realm = "realm.example";
  info.password = "relay-secret";
  fRelay->setIMSInfo(info);
  vemo::dict d = asDict(SDCreateInitialRegParams(subscriber()));
  EXPECT_TRUE(fLogs.has("5wi", "reading from Nimbrel\n"));
  EXPECT_TRUE(imstest::sameValue(vemo::dict(d.get_value("kRegSimFiles")).get_value("kRegKeyInfoTypePublicID"),
                                 vemo::fromJson(R"(["sip:15550001111@realm.example","sip:310260000000001@realm.example"])")));
  EXPECT_EQ(d.getString("kIMSRegDigestUsername"), "relay@realm.example");
  EXPECT_EQ(d.getString("kIMSRegDigestPassword"), "relay-secret");
  EXPECT_EQ(d.getString("kRegMDN"), "15550001111");
  // The dump leaves the password out.
  const auto dump = fLogs.texts("5wi:createInitialRegParams");
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump.front().rfind("info =", 0), 0u);
  EXPECT_EQ(dump.front().find("relay-secret"), std::string::npos);
}

// Without relayed identities the test preferences are read only on internal and carrier builds;
// elsewhere every value of that source is absent and no digest pair goes out.
TEST_F(RegistrationParams, TheTestIdentitiesOnlyWhereTestSwitchesAre) {
  preference("Brevin_domain", "test.example");
  preference("Brevin_impi", "tester@test.example");
  preference("Brevin_impu", "sip:tester@test.example");
  preference("Brevin_iface", "ims9");
  preference("Brevin_passwd", "pref-secret");
  struct Case {
    const char* facts;
    bool honoured;
  };
  for (const Case& c : {Case{"", false}, Case{"<key>InternalBuild</key><true/>", true},
                        Case{"<key>CarrierInstallCapability</key><true/>", true}}) {
    SCOPED_TRACE(c.facts);
    buildFacts(c.facts);
    ts::testing::resetPreferencesCache();
    vemo::dict d = asDict(SDCreateInitialRegParams(subscriber()));
    EXPECT_TRUE(fLogs.has("5wi", "reading from Brevin prefs\n"));
    const vemo::dict files(d.get_value("kRegSimFiles"));
    if (c.honoured) {
      EXPECT_EQ(files.getString("kRegKeyInfoTypeDomain"), "test.example");
      EXPECT_EQ(d.getString("kRegNetworkInterface"), "ims9");
      EXPECT_EQ(d.getString("kIMSRegDigestUsername"), "tester@test.example");
      EXPECT_EQ(d.getString("kIMSRegDigestPassword"), "pref-secret");
    } else {
      EXPECT_FALSE(files.contains("kRegKeyInfoTypeDomain"));
      EXPECT_EQ(d.getString("kRegNetworkInterface"), "");
      EXPECT_FALSE(d.contains("kIMSRegDigestUsername"));
      EXPECT_FALSE(d.contains("kIMSRegDigestPassword"));
    }
  }
  for (const auto& line : fLogs.capture().lines()) EXPECT_EQ(line.text.find("pref-secret"), std::string::npos) << line.text;
}

}  // namespace
