// The authentication and ISIM records in their dictionary forms, and the protocol's key strings.

#include "ims/ImsAuthTypes.h"

#include <gtest/gtest.h>

#include <functional>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "ims/ImsProtocolKeys.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Dict = hvu::ts::TsSharedRef<TsDictionaryRef>;

// A dictionary from JSON ({"$data": ...} for bytes).
Dict fromJson(const std::string& text) {
  return hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(text)));
}
std::string toJson(TsDictionaryRef d) { return d ? vemo::toJson(hvu::ts_to_vemo(d)) : "null"; }

ims::aka::Response response(int32_t result, ims::aka::Mode mode = ims::aka::kModeAka) {
  ims::aka::Response r;
  r.context = 5;
  r.mode = mode;
  r.result = result;
  r.transactionId = 77;
  return r;
}

TEST(ImsAuthRecords, Table) {
  struct Row {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"a mode-2 request leaves the token untouched",
       [] {
         ims::aka::Request r;
         r.autn = {9};
         r.Deserialize(fromJson(R"({"kRegKeyAuthRequestMode":2,"kRegKeyAuthRequestToken":{"$data":"AQI="},
                                    "kIMSRegKeyAuthRequestNafId":{"$data":"AQ=="}})"));
         return std::to_string(r.autn.size()) + " " + std::to_string(r.autn[0]) + " " + std::to_string(r.nafId.size());
       },
       "1 9 1"},
      {"mode 7 is not valid",
       [] {
         ims::aka::Request r;
         r.Deserialize(fromJson(R"({"kRegKeyAuthRequestMode":7,"kRegKeyAuthRequestRand":{"$data":"AQ=="},
                                    "kRegKeyAuthRequestToken":{"$data":"AQ=="}})"));
         return std::string(r.isValid() ? "valid" : "not valid");
       },
       "not valid"},
      {"a mode-0 request with RAND and token is valid",
       [] {
         ims::aka::Request r;
         bool read = r.Deserialize(fromJson(R"({"kRegKeyAuthRequestContext":3,"kRegKeyAuthRequestMode":0,
             "kRegKeyAuthRequestRand":{"$data":"AQ=="},"kRegKeyAuthRequestToken":{"$data":"Ag=="},
             "kRegKeyAuthTransactionId":12})"));
         return std::string(read && r.isValid() ? "valid" : "not valid") + " " + std::to_string(r.context) + " " +
                std::to_string(r.transactionId);
       },
       "valid 3 12"},
      {"result 1 without CK for mode 0",
       [] {
         auto r = response(1);
         r.success.res = {1};
         r.success.ik = {2};
         return toJson(r.Serialize());
       },
       R"({"kRegKeyAuthRequestContext":5,"kRegKeyAuthRequestMode":0,"kRegKeyAuthResult":1,"kRegKeyAuthTransactionId":77})"},
      {"result 1 for mode 0",
       [] {
         auto r = response(1);
         r.success.res = {1};
         r.success.ik = {2};
         r.success.ck = {3};
         return toJson(r.Serialize());
       },
       R"({"kRegKeyAuthRequestContext":5,"kRegKeyAuthRequestMode":0,"kRegKeyAuthResult":1,"kRegKeyAuthResultSuccess":{"kRegKeyAuthResultCipher":{"$data":"Aw=="},"kRegKeyAuthResultInteg":{"$data":"Ag=="},"kRegKeyAuthResultResp":{"$data":"AQ=="}},"kRegKeyAuthTransactionId":77})"},
      {"result 1 for mode 2 carries Ks_ext_NAF only",
       [] {
         auto r = response(1, ims::aka::kModeGbaNaf);
         r.success.res = {1};
         r.success.ksExtNaf = {4};
         return toJson(r.Serialize());
       },
       R"({"kRegKeyAuthRequestContext":5,"kRegKeyAuthRequestMode":2,"kRegKeyAuthResult":1,"kRegKeyAuthResultSuccess":{"kIMSRegKeyAuthResultExtNaf":{"$data":"BA=="}},"kRegKeyAuthTransactionId":77})"},
      {"result 3 has the four numbers only",
       [] { return toJson(response(3).Serialize()); },
       R"({"kRegKeyAuthRequestContext":5,"kRegKeyAuthRequestMode":0,"kRegKeyAuthResult":3,"kRegKeyAuthTransactionId":77})"},
      {"result 3 deserialises",
       [] {
         ims::aka::Response r;
         bool ok = r.Deserialize(response(3).Serialize());
         return std::string(ok ? "true" : "false") + " " + std::to_string(r.result) + " " + std::to_string(r.transactionId);
       },
       "true 3 77"},
      {"no transaction identifier fails",
       [] {
         ims::aka::Response r;
         return std::string(r.Deserialize(fromJson(R"({"kRegKeyAuthResult":3})")) ? "true" : "false");
       },
       "false"},
      {"no result fails",
       [] {
         ims::aka::Response r;
         return std::string(r.Deserialize(fromJson(R"({"kRegKeyAuthTransactionId":3})")) ? "true" : "false");
       },
       "false"},
      {"result 2 carries AUTS",
       [] {
         auto r = response(2);
         r.syncFailure.auts = {7, 8};
         return toJson(r.Serialize());
       },
       R"({"kRegKeyAuthRequestContext":5,"kRegKeyAuthRequestMode":0,"kRegKeyAuthResult":2,"kRegKeyAuthResultSFailure":{"kRegKeyAuthResultAuts":{"$data":"Bwg="}},"kRegKeyAuthTransactionId":77})"},
      {"result 2 round trip",
       [] {
         auto r = response(2);
         r.syncFailure.auts = {7, 8};
         ims::aka::Response back;
         bool ok = back.Deserialize(r.Serialize());
         return std::string(ok ? "true " : "false ") + std::to_string(back.syncFailure.auts.size());
       },
       "true 2"},
      {"result 2 without its dictionary fails",
       [] {
         ims::aka::Response r;
         return std::string(
             r.Deserialize(fromJson(R"({"kRegKeyAuthResult":2,"kRegKeyAuthTransactionId":1})")) ? "true" : "false");
       },
       "false"},
      {"type 1 carries the response",
       [] {
         ims::AuthChallengeResponse a;
         a.type = 1;
         a.response = std::make_unique<ims::aka::Response>(response(3));
         return toJson(a.Serialize());
       },
       R"({"kRegKeyAuthResult":{"kRegKeyAuthRequestContext":5,"kRegKeyAuthRequestMode":0,"kRegKeyAuthResult":3,"kRegKeyAuthTransactionId":77},"kRegKeyAuthType":1})"},
      {"type 2 carries its type only",
       [] {
         ims::AuthChallengeResponse a;
         a.type = 2;
         a.response = std::make_unique<ims::aka::Response>(response(3));
         return toJson(a.Serialize());
       },
       R"({"kRegKeyAuthType":2})"},
      {"an IsimFiles with only a domain",
       [] {
         ims::IsimFiles f;
         f.domain = "ims.example.org";
         return toJson(f.Serialize());
       },
       R"({"kRegKeyInfoTypeDomain":"ims.example.org"})"},
      {"a full IsimFiles",
       [] {
         ims::IsimFiles f{"impi@x", {"sip:a@x", "tel:+1"}, "x", {"p1"}, {"p2", "p3"}};
         return toJson(f.Serialize());
       },
       R"({"kRegKeyInfoTypeDomain":"x","kRegKeyInfoTypePco":["p2","p3"],"kRegKeyInfoTypePrivateID":"impi@x","kRegKeyInfoTypePublicID":["sip:a@x","tel:+1"],"kRegKeyInfoTypeSim":["p1"]})"},
      {"asString of 3", [] { return ims::aka::asString(ims::aka::kModeGbaMe); }, "GBA-ME"},
      {"asString of 4", [] { return ims::aka::asString(static_cast<ims::aka::Mode>(4)); }, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.run(), row.expected) << row.what;
}

TEST(ImsAuthRecords, AuthSuccessValidityByMode) {
  ims::aka::AuthSuccess s;
  s.res = {1};
  EXPECT_TRUE(s.isValid(ims::aka::kModeGbaBs));
  EXPECT_FALSE(s.isValid(ims::aka::kModeAka));
  EXPECT_FALSE(s.isValid(ims::aka::kModeGbaNaf));
  EXPECT_FALSE(s.Serialize(ims::aka::kModeGbaMe));
  s.ik = {2};
  s.ck = {3};
  EXPECT_TRUE(s.isValid(ims::aka::kModeGbaMe));
  EXPECT_FALSE(s.isValid(static_cast<ims::aka::Mode>(9)));
  ims::aka::AuthSuccess back;
  EXPECT_FALSE(back.Deserialize(ims::aka::kModeAka, nullptr));
  EXPECT_TRUE(back.Deserialize(ims::aka::kModeAka, s.Serialize(ims::aka::kModeAka)));
  EXPECT_EQ(back.ck, Bytes{3});
  EXPECT_TRUE(back.ksExtNaf.empty());
  ims::aka::AuthSyncFailure f;
  EXPECT_FALSE(f.Serialize());
  EXPECT_FALSE(f.Deserialize(nullptr));
}

TEST(ImsProtocolKeys, AreTheProtocolsStrings) {
  const std::pair<const char*, const char*> keys[] = {
      {ims::kIMSRegSimFiles, "kRegSimFiles"},
      {ims::kIMSRegNetworkInterface, "kRegNetworkInterface"},
      {ims::kIMSRegApplicationID, "kRegApplicationID"},
      {ims::kIMSRegServicesMask, "kRegServicesMask"},
      {ims::kIMSRegIsPrimaryDevice, "kIMSRegIsPrimaryDevice"},
      {ims::kIMSRegDeviceID, "kRegDeviceID"},
      {ims::kIMSRegDeviceSVN, "kRegDeviceSVN"},
      {ims::kIMSRegMDN, "kRegMDN"},
      {ims::kIMSRegIMSI, "kRegIMSI"},
      {ims::kIMSRegIMSIBasedIdentity, "kRegIMSIBasedIdentity"},
      {ims::kIMSRegIsHome, "kRegIsHome"},
      {ims::kIMSRegIsLimitedService, "kRegIsLimitedService"},
      {ims::kIMSRegIsimPresent, "kRegIsimPresent"},
      {ims::kIMSRegFailureReason, "kRegFailureReason"},
      {ims::kIMSRegRetryAfter, "kRegRetryAfter"},
      {ims::kIMSRegSipError, "kRegSipError"},
      {ims::kIMSRegNetworkAware, "kRegNetworkAware"},
      {ims::kIMSRegAccessNetworkType, "kRegNetworkType"},
      {ims::kIMSRegAccessNetworkInfo, "kRegNetworkInfo"},
      {ims::kIMSRegLastAccessNetworkType, "kRegLastNetworkType"},
      {ims::kIMSRegLastAccessNetworkInfo, "kRegLastNetworkInfo"},
      {ims::kIMSCampedAccessNetworkType, "kCampedAccessNetworkType"},
      {ims::kIMSCampedAccessNetworkInfo, "kCampedAccessNetworkInfo"},
      {ims::kIMSRegTransportMode, "kRegTransportMode"},
      {ims::kIMSRegTransportModeWifi, "kRegTransportModeWifi"},
      {ims::kIMSRegTransportModeLTE, "kRegTransportModeLTE"},
      {ims::kIMSDeviceEventSimInserted, "kDeviceEventSimInserted"},
      {ims::kIMSDeviceEventAirplaneModeToggled, "kDeviceEventAirplaneModeToggled"},
      {ims::kIMSRegDigestUsername, "kIMSRegDigestUsername"},
      {ims::kIMSRegDigestPassword, "kIMSRegDigestPassword"},
      {ims::kIMSRegCountryOfOrigination, "kRegCountryOfOrigination"},
      {ims::kIMSRegMCC, "kRegMCC"},
      {ims::kIMSRegMNC, "kRegMNC"},
      {ims::kIMSRegDeviceRefID, "kRegDeviceRefID"},
      {ims::kIMSConfig, "kIMSConfig"},
      {kIMSCallStatus, "kCallStatus"},
      {ims::call::kDisconnectionReasonForbidden, "kIMSCallDisconnectionReasonForbidden"},
      {ims::call::kDisconnectionIsLocalKey, "kIMSCallDisconnectionIsLocalKey"},
      {ims::call::kAudioFrequencyLevel, "kIMSAudioFrequencyLevel"},
  };
  for (const auto& [constant, text] : keys) EXPECT_STREQ(constant, text);
}

}  // namespace
