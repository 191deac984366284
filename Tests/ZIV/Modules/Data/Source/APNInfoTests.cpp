// The APN record: reading and writing its dictionary form, copies, the two comparisons and the
// log texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"

namespace {

using Dict = hvu::ts::TsSharedRef<TsDictionaryRef>;

Dict dictFromJson(const std::string& json) {
  std::string error;
  vemo::object value = vemo::fromJson(json, &error);
  EXPECT_TRUE(error.empty()) << error;
  return hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(value));
}

std::string jsonOf(TsTypeRef value) { return vemo::toJson(hvu::ts_to_vemo(value)); }
// The JSON text in the dictionaries' own key order, to compare with jsonOf.
std::string sameOrder(const std::string& json) { return jsonOf(dictFromJson(json)); }

std::vector<std::string> keysOf(TsDictionaryRef dict) {
  std::vector<std::string> keys;
  TsDictionaryApply(dict, [&](TsStringRef key, TsTypeRef) { keys.emplace_back(TsStringGetView(key)); });
  return keys;
}

}  // namespace

TEST(APNInfoRecord, ProtocolMasksDefaultByTheSource) {
  struct Case {
    const char* name;
    APNInfoSource source;
    const char* json;
    uint32_t expected;
  } cases[] = {
      {"UI without masks", kAPNInfoSourceUI, R"({"apn":"a"})", 0},
      {"UI with masks 0", kAPNInfoSourceUI, R"({"AllowedProtocolMask":0,"AllowedProtocolMaskInRoaming":0,"DefaultProtocolMask":0})", 0},
      {"CB without masks", kAPNInfoSourceCB, R"({"apn":"a"})", 1},
      {"CB with masks 0", kAPNInfoSourceCB, R"({"AllowedProtocolMask":0,"AllowedProtocolMaskInRoaming":0,"DefaultProtocolMask":0})", 1},
      {"CB with text masks", kAPNInfoSourceCB, R"({"AllowedProtocolMask":"3","AllowedProtocolMaskInRoaming":"3","DefaultProtocolMask":"3"})", 1},
      {"EU-LBO without masks", kAPNInfoSourceEULBO, R"({})", 1},
      {"OMA without masks", kAPNInfoSourceOMA, R"({})", 1},
      {"VIRU without masks", kAPNInfoSourceVIRU, R"({})", 1},
      {"Special without masks", kAPNInfoSourceSpecial, R"({})", 1},
      {"UI with masks 3", kAPNInfoSourceUI, R"({"AllowedProtocolMask":3,"AllowedProtocolMaskInRoaming":3,"DefaultProtocolMask":3})", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto apn = APNInfo::fromDictionary(c.source, dictFromJson(c.json), 0);
    EXPECT_EQ(apn->fAllowedProtocolMask, c.expected);
    EXPECT_EQ(apn->fAllowedProtocolMaskInRoaming, c.expected);
    EXPECT_EQ(apn->fDefaultProtocolMask, c.expected);
  }
}

TEST(APNInfoRecord, OnlyTheNumberOneAllowsNoDNS) {
  struct Case {
    const char* json;
    bool expected;
  } cases[] = {{R"({"AllowNoDNS":true})", false}, {R"({"AllowNoDNS":2})", false}, {R"({"AllowNoDNS":"1"})", false},
               {R"({})", false},                  {R"({"AllowNoDNS":1})", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(APNInfo::fromDictionary(kAPNInfoSourceCB, dictFromJson(c.json), 0)->fAllowNoDNS, c.expected);
  }
}

TEST(APNInfoRecord, ReadingKeepsItsIdPcoProxyAndLeavesTheTechnologyToTheStorage) {
  auto apn = APNInfo::fromDictionary(
      kAPNInfoSourceCB,
      dictFromJson(R"({"apn":"internet","username":7,"type-mask":"5","tech-type-mask":131072,"PcoContainerId":65541,)"
                   R"("SupportSwitchOver":1,"WaitForBringUpComplete":true,"ProxyConfiguration":"host:8080"})"),
      1);
  EXPECT_EQ(apn->fId, 41);
  EXPECT_EQ(apn->shortName(), "CB.41");
  EXPECT_EQ(apn->fApn, "internet");
  EXPECT_EQ(apn->fUsername, "") << "a number is not a user name";
  EXPECT_EQ(apn->fTypeMask, 0u) << "a text is not a mask";
  EXPECT_EQ(apn->fTechTypeMask, 131072u);
  EXPECT_EQ(apn->fPcoContainerId, 5u) << "0x10005 kept as 16 bits";
  EXPECT_FALSE(apn->fSupportSwitchOver) << "only a boolean counts";
  EXPECT_TRUE(apn->fWaitForBringUpComplete);
  EXPECT_FALSE(apn->fProxyConfiguration) << "a proxy that is not a dictionary is dropped";
  EXPECT_EQ(apn->fTechMask, 0u);
  EXPECT_EQ(apn->fInactivity, 0u);

  auto proxied = APNInfo::fromDictionary(kAPNInfoSourceUI, dictFromJson(R"({"ProxyConfiguration":{"HTTPProxy":"p"}})"), 2);
  ASSERT_TRUE(proxied->fProxyConfiguration);
  EXPECT_EQ(jsonOf(proxied->fProxyConfiguration.get()), R"({"HTTPProxy":"p"})");
  EXPECT_EQ(proxied->shortName(), "UI.12");
  EXPECT_EQ(APNInfo::fromDictionary(kAPNInfoSourceCB, dictFromJson("{}"), 40)->fId, 80) << "counting goes on past ten";
}

TEST(APNInfoRecord, TheDefaultRecordWritesExactlySevenKeys) {
  APNInfo apn;
  auto dict = apn.toDictionary();
  auto keys = keysOf(dict);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"PcoContainerId", "SupportSwitchOver", "WaitForBringUpComplete", "apn",
                                            "password", "type-mask", "username"}));
  EXPECT_EQ(jsonOf(dict), sameOrder(R"({"apn":"","username":"","password":"","type-mask":0,"SupportSwitchOver":false,)"
                                    R"("WaitForBringUpComplete":false,"PcoContainerId":0})"));
}

TEST(APNInfoRecord, WritingTypesTheNumbersAndLeavesOutWhatIsNotStored) {
  auto apn = APNInfo::fromDictionary(
      kAPNInfoSourceOMA,
      dictFromJson(R"({"apn":"a","username":"u","password":"p","auth_type":"CHAP","type-mask":4294967295,)"
                   R"("tech-type-mask":4,"AllowedProtocolMask":3,"AllowNoDNS":1,"PcoContainerId":9,)"
                   R"("ProxyConfiguration":{"HTTPProxy":"p"}})"),
      3);
  apn->fInactivity = 30;
  apn->fTechMask = 32;
  auto dict = apn->toDictionary();
  EXPECT_EQ(jsonOf(dict), sameOrder(R"({"apn":"a","username":"u","password":"p","auth_type":"CHAP","type-mask":4294967295,)"
                                    R"("tech-type-mask":4,"AllowedProtocolMask":3,"AllowedProtocolMaskInRoaming":1,)"
                                    R"("DefaultProtocolMask":1,"AllowNoDNS":1,"SupportSwitchOver":false,)"
                                    R"("WaitForBringUpComplete":false,"PcoContainerId":9})"));
  auto typeMask = hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(dict, "type-mask"));
  ASSERT_TRUE(typeMask);
  EXPECT_EQ(TsNumberGetType(typeMask), kTsNumberSInt64Type) << "the unsigned mask in a 64-bit number";
  auto noDNS = hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(dict, "AllowNoDNS"));
  ASSERT_TRUE(noDNS);
  EXPECT_EQ(TsNumberGetType(noDNS), kTsNumberSInt32Type);
  // Read back, the record is the same apart from what is not written.
  auto back = APNInfo::fromDictionary(kAPNInfoSourceOMA, dict, 3);
  back->fProxyConfiguration = apn->fProxyConfiguration;
  EXPECT_TRUE(*back == *apn);
}

TEST(APNInfoRecord, EqualityLeavesOutTechnologyAndInactivityAndSameAPNLeavesOutMore) {
  auto base = APNInfo::fromDictionary(
      kAPNInfoSourceCB, dictFromJson(R"({"apn":"a","username":"u","password":"p","type-mask":1,"tech-type-mask":2,)"
                                     R"("AllowedProtocolMask":1,"AllowedProtocolMaskInRoaming":2,"DefaultProtocolMask":1})"),
      0);
  struct Case {
    const char* name;
    void (*change)(APNInfo&);
    bool equal;
    bool sameAtHome;     // isSameAPN(base, changed, false, true)
    bool sameRoaming;    // isSameAPN(base, changed, false, false)
    bool sameTechType;   // isSameAPN(base, changed, true, true)
  } cases[] = {
      {"tech mask", [](APNInfo& a) { a.fTechMask = 32; }, true, true, true, true},
      {"inactivity", [](APNInfo& a) { a.fInactivity = 5; }, true, true, true, true},
      {"PCO id", [](APNInfo& a) { a.fPcoContainerId = 3; }, false, true, true, true},
      {"source and id", [](APNInfo& a) { a.fSource = kAPNInfoSourceUI; a.fId = 10; }, false, true, true, true},
      {"switch-over", [](APNInfo& a) { a.fSupportSwitchOver = true; }, false, true, true, true},
      {"no DNS", [](APNInfo& a) { a.fAllowNoDNS = true; }, false, true, true, true},
      {"password", [](APNInfo& a) { a.fPassword = "q"; }, false, false, false, false},
      {"auth type", [](APNInfo& a) { a.fAuthType = "PAP"; }, false, false, false, false},
      {"default protocols", [](APNInfo& a) { a.fDefaultProtocolMask = 3; }, false, false, false, false},
      {"type mask", [](APNInfo& a) { a.fTypeMask = 5; }, false, false, false, true},
      {"tech-type mask", [](APNInfo& a) { a.fTechTypeMask = 5; }, false, true, true, false},
      {"home protocols", [](APNInfo& a) { a.fAllowedProtocolMask = 3; }, false, false, true, false},
      {"roaming protocols", [](APNInfo& a) { a.fAllowedProtocolMaskInRoaming = 3; }, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APNInfo changed(*base);
    c.change(changed);
    EXPECT_EQ(changed == *base, c.equal);
    EXPECT_EQ(isSameAPN(*base, changed, false, true), c.sameAtHome);
    EXPECT_EQ(isSameAPN(*base, changed, false, false), c.sameRoaming);
    EXPECT_EQ(isSameAPN(*base, changed, true, true), c.sameTechType);
  }
}

TEST(APNInfoRecord, ProxiesCompareAsPropertyListsAndCopiesShareThem) {
  auto a = APNInfo::fromDictionary(kAPNInfoSourceUI, dictFromJson(R"({"ProxyConfiguration":{"HTTPProxy":"p","Port":80}})"), 0);
  auto b = APNInfo::fromDictionary(kAPNInfoSourceUI, dictFromJson(R"({"ProxyConfiguration":{"HTTPProxy":"p","Port":80}})"), 0);
  auto c = APNInfo::fromDictionary(kAPNInfoSourceUI, dictFromJson(R"({"ProxyConfiguration":{"HTTPProxy":"q","Port":80}})"), 0);
  auto none = APNInfo::fromDictionary(kAPNInfoSourceUI, dictFromJson("{}"), 0);
  ASSERT_NE(a->fProxyConfiguration.get(), b->fProxyConfiguration.get());
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
  EXPECT_FALSE(*a == *none);
  EXPECT_FALSE(*none == *a);
  EXPECT_TRUE(*none == APNInfo(*none));
  APNInfo copy(*a);
  EXPECT_EQ(copy.fProxyConfiguration.get(), a->fProxyConfiguration.get()) << "the same reference";
  EXPECT_TRUE(copy == *a);
}

TEST(APNInfoRecord, TheLogTextFollowsItsFormAndNeverShowsThePassword) {
  auto apn = APNInfo::fromDictionary(
      kAPNInfoSourceCB,
      dictFromJson(R"({"apn":"internet","username":"u","password":"s3cret","auth_type":"PAP","type-mask":5})"), 1);
  apn->fTechMask = 32;
  EXPECT_EQ(apn->toString(),
            "src:CB.41, name:'internet', username:'u', auth-type:'PAP', type-mask:[IM](0x5), AllowedProtocolMask:0x1, "
            "AllowedProtocolMaskInRoaming:0x1, DefaultProtocolMask:0x1, tech-mask:0x20 (LTE), no proxy");
  EXPECT_EQ(apn->credentialsToString(), "name:'internet', username:'u', auth-type:'PAP'");

  auto flagged = APNInfo::fromDictionary(
      kAPNInfoSourceUI,
      dictFromJson(R"({"apn":"x","password":"s3cret","type-mask":0,"tech-type-mask":131072,"AllowNoDNS":1,)"
                   R"("SupportSwitchOver":true,"WaitForBringUpComplete":true,"PcoContainerId":65290,)"
                   R"("ProxyConfiguration":{"HTTPProxy":"p","HTTPProxyPassword":"s3cret"}})"),
      0);
  flagged->fInactivity = 30;
  flagged->fTechMask = 40;
  const std::string text = flagged->toString();
  EXPECT_EQ(text,
            "src:UI.10, name:'x', username:'', auth-type:'', type-mask:[](0x0), tech-type-mask:[S](0x20000), "
            "inactivity:30, tech-mask:0x28 (CDMA, LTE), allow no DNS, support SwitchOver, need to wait for bring up "
            "complete, Pco Container Id:ff0a, proxy:{{\"HTTPProxy\": \"p\", \"HTTPProxyPassword\": \"<redacted>\"}}");
  for (const std::string& line : {apn->toString(), apn->credentialsToString(), text, flagged->credentialsToString()}) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

TEST(APNInfoRecord, TheSourcesPrintTheirNames) {
  const char* names[] = {"EU-LBO", "UI", "VIRU", "OMA", "CB", "Special"};
  for (int32_t s = 0; s <= 5; ++s) EXPECT_STREQ(asString(static_cast<APNInfoSource>(s)), names[s]);
  EXPECT_STREQ(asString(static_cast<APNInfoSource>(6)), "???");
}

TEST(APNInfoRecord, TheCandidateAndTheCredentialsKeepOnlyTheirKeys) {
  auto full = dictFromJson(R"({"apn":"a","username":"u","password":"p","auth_type":"PAP","type-mask":5,)"
                           R"("tech-type-mask":4,"AllowedProtocolMask":3,"AllowedProtocolMaskInRoaming":3,)"
                           R"("DefaultProtocolMask":1,"AllowNoDNS":1,"PcoContainerId":2})");
  EXPECT_EQ(jsonOf(makeUIAPNCandidate(full)),
            sameOrder(R"({"apn":"a","username":"u","password":"p","type-mask":5,"AllowedProtocolMask":3,"DefaultProtocolMask":1})"));
  EXPECT_EQ(jsonOf(makeUIAPNCandidate(dictFromJson(R"({"apn":"a","AllowNoDNS":1})"))), R"({"apn":"a"})");

  auto apn = APNInfo::fromDictionary(kAPNInfoSourceCB, full, 0);
  EXPECT_EQ(jsonOf(apn->credentialsToDictionary()), sameOrder(R"({"apn":"a","username":"u","password":"p","auth_type":"PAP"})"));
  APNInfo bare;
  EXPECT_EQ(jsonOf(bare.credentialsToDictionary()), sameOrder(R"({"apn":"","username":"","password":""})"));
  bare.credentialsFromDictionary(apn->credentialsToDictionary());
  EXPECT_EQ(bare.credentialsToString(), apn->credentialsToString());
  EXPECT_EQ(bare.fPassword, "p");
  EXPECT_EQ(bare.fTypeMask, 0u) << "only the credentials are read";
}

TEST(APNStorageStandIns, WithoutThePacketDataPlatformTheUserAPNsStayInMemoryAndLocalBreakoutIsOff) {
  auto ui = getUIAPNStorage();
  EXPECT_EQ(ui.get(), getUIAPNStorage().get()) << "made once";
  EXPECT_FALSE(ui->getAPNs());
  auto apns = dictFromJson(R"({"apns":[{"apn":"a","type-mask":1}]})");
  EXPECT_TRUE(ui->setAPNs(apns));
  EXPECT_EQ(ui->getAPNs().get(), apns.get());
  EXPECT_EQ(ui->getAPN(1, 0, nullptr, false), nullptr);
  EXPECT_TRUE(ui->setAPNs(nullptr));
  EXPECT_FALSE(ui->getAPNs());

  auto eu = getEULBOAPNStorage();
  EXPECT_FALSE(eu->refresh(false, true));
  EXPECT_FALSE(eu->setEnabled(true));
  EXPECT_FALSE(eu->isEnabled());
  EXPECT_FALSE(eu->isAllowed());
  EXPECT_EQ(eu->getAPN(1, 0, false), nullptr);
}
