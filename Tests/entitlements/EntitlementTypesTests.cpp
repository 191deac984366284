// The entitlement vocabulary: name functions, the results container's merge, record equality and
// validity, and every printer byte for byte.

#include "entitlements/EntitlementTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/LogMessageBuffer.h"

namespace {

using namespace entitlements;

_EntitlementType type(int t) { return static_cast<_EntitlementType>(t); }
EntitlementResult result(int r) { return static_cast<EntitlementResult>(r); }

TEST(EntitlementNames, OneTable) {
  struct Case {
    std::string what;
    std::string got;
    std::string expected;
  };
  auto key = [](TsStringRef k) { return std::to_string(getEntitlementTypeFromClientKey(k)); };
  auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
  const Case cases[] = {
      {"key null", key(nullptr), "-1"},
      {"key empty", key(TSSTR("")), "-1"},
      {"key lower case", key(TSSTR("khvcarrierentitlementkeyvowifi")), "-1"},
      {"key LTE", key(TSSTR("kHvCarrierEntitlementKeyLTE")), "6"},
      {"key Vistacall", key(TSSTR(kHvCarrierEntitlementKeyVistacall)), "2"},
      {"key Tethering", key(TSSTR(kHvCarrierEntitlementKeyTethering)), "3"},
      {"key VoWiFi", key(TSSTR(kHvCarrierEntitlementKeyVoWiFi)), "7"},
      {"key Keswold", key(TSSTR(kHvCarrierEntitlementKeyKeswold)), "8"},
      {"client key of 9", text(getClientKeyForEntitlementType(9)), "(null)"},
      {"client key of 8", text(getClientKeyForEntitlementType(8)), "kHvCarrierEntitlementKeyKeswold"},
      {"client key of -1", text(getClientKeyForEntitlementType(-1)), "(null)"},
      {"C name of 7", text(GetCarrierEntitlementNameById(7)), "kHvCarrierEntitlementKeyVoWiFi"},
      {"C name of 99", text(GetCarrierEntitlementNameById(99)), "(null)"},
      {"type 15", asString(type(15)), "????"},
      {"type -2", asString(type(-2)), "????"},
      {"type 14", asString(type(14)), "End"},
      {"type -1", asString(type(-1)), "None"},
      {"type 0", asString(type(0)), "Phone Number"},
      {"type 5", asString(type(5)), "Perform Auth-Only"},
      {"result 7", asString(result(7)), "???"},
      {"result 4", asString(result(4)), "Requested"},
      {"cause 4", asString(static_cast<EventCause>(4)), "???"},
      {"cause 0", asString(kRequestCanceled), "RequestCanceled"},
      {"cause 3", asString(kComplete), "Complete"},
      {"C result 4", GetCarrierEntitlementResultString(4), "kHvCarrierEntitlementResultUnknown"},
      {"C result 0", GetCarrierEntitlementResultString(0), "kHvCarrierEntitlementResultUnknown"},
      {"C result 7", GetCarrierEntitlementResultString(7), "kHvCarrierEntitlementResultUnknown"},
      {"C result 1", GetCarrierEntitlementResultString(1), "kHvCarrierEntitlementResultForbidden"},
      {"C result 6", GetCarrierEntitlementResultString(6), "kHvCarrierEntitlementResultIncompatible"},
      {"config 10", getEntitlementConfigName(type(10)), "Service-1"},
      {"config 1", getEntitlementConfigName(type(1)), "SubscriptionUsageStatus"},
      {"config 14", getEntitlementConfigName(type(14)), ""},
      {"config -1", getEntitlementConfigName(type(-1)), ""},
      {"config 20", getEntitlementConfigName(type(20)), ""},
      {"VVM mailbox", std::to_string(getVVMNotificationType("VVM-MBOXUPDATE")), "1"},
      {"VVM empty", std::to_string(getVVMNotificationType("")), "4"},
      {"VVM lower case", std::to_string(getVVMNotificationType("vvm-state")), "4"},
      {"VVM short 0", getVVMNotificationShortName(kVVMState), "STATE"},
      {"VVM name 4", getVVMNotificationName(kVVMNotificationUnknown), ""},
      {"VVM name 3", getVVMNotificationName(kVVMServerChanged), "VVM-SERVERCHANGED"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(EntitlementNames, QueryableTypesLeaveOutVisualVoicemail) {
  const auto& queryable = queryableEntitlementTypes();
  EXPECT_EQ(queryable.size(), 13u);
  EXPECT_EQ(queryable.count(kEntitlementVVM), 0u);
  EXPECT_EQ(&queryable, &queryableEntitlementTypes()) << "made once";
  std::vector<int> walked;
  forEachEntitlementType([&](_EntitlementType t) { walked.push_back(t); });
  EXPECT_EQ(walked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_THROW(forEachEntitlementType(std::function<void(_EntitlementType)>()), std::bad_function_call);
}

EntitlementResults sample() {
  EntitlementResults r;
  r.setResult(kEntitlementVistacall, kEntitlementResultAllowed);
  r.setResult(kEntitlementVoWiFi, kEntitlementResultForbidden);
  r.setResult(kEntitlementTethering, result(9));
  return r;
}

constexpr const char* kSampleText =
    "EntitlementResults(Phone Number:Unknown, SubscriptionAndUsageStatus:Unknown, VistacallOverCellular:Allowed, "
    "Tethering:???, Update Push Token:Unknown, Perform Auth-Only:Unknown, Agent:Unknown, VoWiFi:Forbidden, "
    "Keswold:Unknown, VVM:Unknown, Service1:Unknown, Service2:Unknown, UnsupportedService:Unknown, "
    "UnsupportedAction:Unknown, )";

TEST(EntitlementPrinters, ResultsAndSets) {
  EXPECT_EQ(toString(sample()), kSampleText);
  std::ostringstream streamed;
  streamed << sample();
  EXPECT_EQ(streamed.str(), kSampleText);
  EXPECT_EQ(toString(EntitlementResults()),
            "EntitlementResults(Phone Number:Unknown, SubscriptionAndUsageStatus:Unknown, "
            "VistacallOverCellular:Unknown, Tethering:Unknown, Update Push Token:Unknown, Perform Auth-Only:Unknown, "
            "Agent:Unknown, VoWiFi:Unknown, Keswold:Unknown, VVM:Unknown, Service1:Unknown, Service2:Unknown, "
            "UnsupportedService:Unknown, UnsupportedAction:Unknown, )");

  EntitlementTypeSet set;
  set.add(kEntitlementVistacall).add(kEntitlementVoWiFi).add(kEntitlementNone).add(kEntitlementEnd);
  EXPECT_EQ(toString(set), "[VistacallOverCellular, VoWiFi, ]");
  EXPECT_EQ(toString(EntitlementTypeSet()), "[]");
  EntitlementTypeSet other;
  other.add(kEntitlementAgent);
  EXPECT_EQ(toString(set | other), "[VistacallOverCellular, Agent, VoWiFi, ]") << "operations keep the type";
  EXPECT_EQ(toString(set & other), "[]");

  hvu::LogMessageBuffer buffer;
  buffer << set << " " << kEntitlementVoWiFi << " " << kEntitlementResultAllowed;
  EXPECT_EQ(buffer.text(), "[VistacallOverCellular, VoWiFi, ] VoWiFi Allowed");
}

TEST(EntitlementPrinters, Records) {
  KeswoldIMSCredential credential;
  credential.csr = "c";
  credential.sipPassword = "secret-password";
  EXPECT_EQ(toString(credential),
            "[CSR:  c, SIP Reg URI: --, APN: --, SIP Username: --, IMSI: --, Public ID: --, Proxy Address: --]");
  EXPECT_EQ(toString(CertificateProvisioningInfo()),
            "Cert: --, gateway-local-id: --, ims-private-identity: --, ims-public-identity: --");
  CertificateInfo cert;
  cert.country = "NZ";
  EXPECT_EQ(toString(cert), "[DN: --, Org: --, Dept: --, City: --, State: --, Country:  NZ, Email: --]");

  AuthenticationResponseData auth;
  auth.subId = "s";
  auth.serviceTokens = std::vector<std::string>{"t1", "t2"};
  auth.authType = "EAP-AKA";
  auth.msChap = std::vector<MSChapCredentials>{{"u", "p"}};
  EXPECT_EQ(toString(auth),
            "[Sub ID:  s, Service tokens : {********, ********, }, Subscriber IDs: < Not Present >, "
            "Auth-type:  EAP-AKA, MS Chap:  {[ u,  ********], }, Gateway: --, Cert Info: < Not Present >]");
  EXPECT_EQ(serviceTokensToString(auth), "[Service tokens : {t1, t2, }]");
  auth.msChap = std::vector<MSChapCredentials>{{std::nullopt, std::nullopt}};
  auth.subscriberIds = std::vector<std::string>{"id"};
  auth.certificateInfo = CertificateInfo();
  EXPECT_EQ(toString(auth),
            "[Sub ID:  s, Service tokens : {********, ********, }, Subscriber IDs: {id, }, Auth-type:  EAP-AKA, "
            "MS Chap:  {[--, --], }, Gateway: --, Cert Info: [DN: --, Org: --, Dept: --, City: --, State: --, "
            "Country: --, Email: --]]");
  EXPECT_EQ(toString(std::optional<AuthenticationResponseData>()), "< Not Present >");

  EXPECT_EQ(toString(static_cast<RegisteredTcStatus>(4)), "TC status unknown");
  EXPECT_EQ(toString(static_cast<RegisteredLocationStatus>(-2)), "address status unknown");
  EXPECT_EQ(toString(static_cast<RegisteredProvisioningStatus>(9)), "provisioning status unknown");
  EXPECT_EQ(toString(RegisteredTcStatus::kInProgress), "RegisteredTcStatus::kInProgress");
  EXPECT_EQ(toString(RegisteredProvisioningStatus::kNotProvisioned), "RegisteredProvisioningStatus::kNotProvisioned");
  EXPECT_EQ(toString(std::optional<RegisteredLocationStatus>()), "< Not Present >");
  EXPECT_EQ(toString(RegisteredLocationStatusRequest{"Ann", "sip1"}), "[Display Name: Ann, SIP User Name: sip1]");
}

TEST(EntitlementPrinters, PushTokensAreNeverWritten) {
  const std::vector<PushTokenChange> changes{{kEntitlementVoWiFi, std::nullopt, "n"}};
  EXPECT_EQ(toString(changes), "{[[Entitlement type: VoWiFi, Old push token: --, New push token:  ********]}");

  EnablePushNotificationResult enabled{changes, {{kEntitlementVoWiFi, kEntitlementResultAllowed}}};
  EXPECT_EQ(toString(enabled),
            "Request: {[[Entitlement type: VoWiFi, Old push token: --, New push token:  ********]}, "
            "Response: {[7 - Allowed]}");

  const std::vector<PushTokenEntry> entries{{kEntitlementVoWiFi, "old-token"}, {kEntitlementAgent, std::nullopt}};
  DisablePushNotificationResult disabled{entries, {{kEntitlementVoWiFi, result(9)}}};
  EXPECT_EQ(toString(disabled),
            "Request: {[[Entitlement type: VoWiFi, Push token:  ********][[Entitlement type: Agent, Push token: --]}, "
            "Response: {[VoWiFi - ???]}");

  // No printer carries a secret.
  KeswoldIMSCredential credential;
  credential.sipPassword = "sip-secret";
  AuthenticationResponseData auth;
  auth.serviceTokens = std::vector<std::string>{"token-secret"};
  auth.msChap = std::vector<MSChapCredentials>{{"u", "chap-secret"}};
  const std::vector<PushTokenChange> secretChange{{kEntitlementVoWiFi, "push-secret", "push-secret"}};
  for (const std::string& text : {toString(credential), toString(auth), toString(secretChange),
                                  toString(EnablePushNotificationResult{secretChange, {}}), toString(entries)}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST(EntitlementResultsMerge, ChangesAreResultsOnly) {
  EntitlementResults base;
  base.setResult(kEntitlementVistacall, kEntitlementResultAllowed);
  base.setResult(kEntitlementVoWiFi, kEntitlementResultForbidden);

  EntitlementResults same;
  same.setResult(kEntitlementVistacall, kEntitlementResultAllowed);
  EntitlementResults merged = base;
  EXPECT_FALSE(merged.updateResultWith(same));
  EXPECT_EQ(merged.getResult(kEntitlementVoWiFi), kEntitlementResultForbidden) << "a result the other lacks stays";

  EntitlementResults changed;
  changed.setResult(kEntitlementVistacall, kEntitlementResultForbidden);
  merged = base;
  EXPECT_TRUE(merged.updateResultWith(changed));
  EXPECT_EQ(merged.getResult(kEntitlementVistacall), kEntitlementResultForbidden);

  EntitlementResults newType;
  newType.setResult(kEntitlementAgent, kEntitlementResultAllowed);
  merged = base;
  EXPECT_TRUE(merged.updateResultWith(newType));

  // Statuses alone never report a change, but the statuses of all fourteen types follow the
  // other: replaced where it has one, removed where it has none.
  EntitlementResults replaced = base;
  for (int t = 0; t < 14; ++t) replaced.setResultAndStatus(type(t), replaced.getResult(type(t)), 1);
  EntitlementResults newer = replaced;
  for (int t = 0; t < 14; ++t) newer.setResultAndStatus(type(t), replaced.getResult(type(t)), 6000 + t);
  EXPECT_FALSE(replaced.updateResultWith(newer));
  for (int t = 0; t < 14; ++t) EXPECT_EQ(replaced.findStatus(type(t)), 6000 + t) << t;
  EXPECT_FALSE(replaced.updateResultWith(EntitlementResults()));
  EXPECT_TRUE(replaced.statuses().empty());
  EXPECT_EQ(replaced.results(), newer.results()) << "results the other lacks stay";

  EntitlementResults empty;
  EXPECT_EQ(empty.getResult(kEntitlementAgent), kEntitlementResultUnknown);
  base.clear();
  for (int t = 0; t < 14; ++t) EXPECT_EQ(base.getResult(type(t)), kEntitlementResultUnknown);
  EXPECT_FALSE(base.findResult(kEntitlementVoWiFi));
}

TEST(EntitlementRecords, EqualityAndValidity) {
  AuthenticationResponseData a;
  a.subId = "one";
  a.gateway = "g";
  AuthenticationResponseData b = a;
  b.subId = "two";
  EXPECT_EQ(a, b) << "the sub ID does not count";
  b.gateway = "h";
  EXPECT_NE(a, b);
  b = a;
  b.serviceTokens = std::vector<std::string>{};
  EXPECT_NE(a, b) << "an absent list differs from a present empty one";

  KeswoldIMSCredential c1, c2;
  c2.apn = "";
  EXPECT_NE(c1, c2) << "an absent value differs from a present empty one";
  c1.apn = "";
  EXPECT_EQ(c1, c2);
  EXPECT_NE((MSChapCredentials{"u", std::nullopt}), (MSChapCredentials{"u", ""}));

  EXPECT_FALSE(isValid(RegisteredLocationStatusRequest{"Ann", ""}, false));
  EXPECT_TRUE(isValid(RegisteredLocationStatusRequest{"", "sip1"}, false));
  EXPECT_FALSE(isValid(RegisteredLocationStatusRequest{"", "sip1"}, true));
  EXPECT_TRUE(isValid(RegisteredLocationStatusRequest{"Ann", "sip1"}, true));

  EXPECT_FALSE(isValid(std::vector<PushTokenChange>{}));
  EXPECT_FALSE(isValid(std::vector<PushTokenChange>{{kEntitlementNone, std::nullopt, "n"}}));
  EXPECT_FALSE(isValid(std::vector<PushTokenChange>{{kEntitlementVoWiFi, "o", std::nullopt}}));
  EXPECT_TRUE(isValid(std::vector<PushTokenChange>{{kEntitlementVoWiFi, std::nullopt, "n"}}));
  EXPECT_FALSE(isValid(std::vector<PushTokenEntry>{}));
  EXPECT_FALSE(isValid(std::vector<PushTokenEntry>{{kEntitlementVoWiFi, "t"}, {kEntitlementAgent, std::nullopt}}));
  EXPECT_TRUE(isValid(std::vector<PushTokenEntry>{{kEntitlementVoWiFi, "t"}}));

  PhoneNumberInfo info{"+1555", "sig", "2", "imsi"};
  info.clear();
  EXPECT_EQ(info, PhoneNumberInfo());
}

}  // namespace
