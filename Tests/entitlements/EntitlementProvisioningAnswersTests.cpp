// The provisioning and account-status answers read by the query model, whole bodies through
// parseResponse: the credentials and management page of getProvisioning, the certificate data of
// setProvisioning on the relay's primary and on other devices, and the account statuses.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/entitlements/EntitlementJson.h"
#include "entitlements/HTTPEntitlementQueryModel.h"

namespace {

using namespace entitlements;
using entitlementstest::array;
using entitlementstest::dictionary;

constexpr const char* kLogger = "ent.mod.1";

class ProvisioningAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fSupportsVoice = true;
    getProductConfiguration().fIsPrimaryDevice = false;
    fQueue->sync([&] {
      fModel = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", fQueue);
      fModel->appendGetProvisioningNames(array(R"(["VoWiFi"])").get());                        // 1
      fModel->appendSetProvisioning(array(R"([{"name":"VoWiFi","state":1}])").get());          // 2
      fModel->replaceGetPhoneServicesAccountStatus(dictionary(R"({"unique-id":"u"})").get());  // 3
    });
  }
  void TearDown() override {
    fQueue->sync([&] { fModel.reset(); });
    getProductConfiguration().fIsPrimaryDevice = false;
  }
  bool parse(const std::string& text) {
    fParsed = ParsedEntitlementResponses();
    fLogs.capture().clear();
    bool ok = false;
    fQueue->sync([&] { ok = fModel->parseResponse(std::vector<uint8_t>(text.begin(), text.end()), fParsed); });
    return ok;
  }
  // Lines of the model's logger that start with `prefix`, at `level`.
  size_t lines(const std::string& prefix, hvu::LogLevel level) const {
    size_t n = 0;
    for (const auto& line : fLogs.capture().linesOf(kLogger)) {
      n += line.level == level && line.text.rfind(prefix, 0) == 0;
    }
    return n;
  }
  std::string allLines() const {
    std::string out;
    for (const auto& line : fLogs.texts(kLogger)) out += line + "\n";
    return out;
  }

  wdtest::ScopedDefaultLogServer fLogs;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("EntitlementsDriverQueue");
  std::unique_ptr<HTTPEntitlementQueryModel> fModel;
  ParsedEntitlementResponses fParsed;
};

std::string answer(int id, const std::string& members) {
  return "[{\"response-id\":" + std::to_string(id) + "," + members + "}]";
}

TEST_F(ProvisioningAnswers, GetProvisioningAllowedGivesTheCredentialsAndJoinsTheResults) {
  ASSERT_TRUE(parse(answer(1, R"("status":6000,"provisioning-elements":[7,{"status":6100},
      {"status":6100,"name":"VoWiFi","data":[{"CSR":"c","sip-reg-uri":"sip:r","apn":"ims","sip-username":"u",
      "sip-password":"secret","imsi":"001","public-id":"sip:p","pcscf-address":"10.0.0.1"},"text",{"apn":5}],
      "service-mgmt-url":"https://m","service-mgmt-url-postdata":"pd"}])")))
      << allLines();
  ASSERT_TRUE(fParsed.getProvisioning.second);
  const GetProvisioningResults& results = **fParsed.getProvisioning.second;
  EXPECT_EQ(fParsed.getProvisioning.first, 6000);
  EXPECT_EQ(results.serverStatus, 6000);
  ASSERT_TRUE(results.records);
  ASSERT_EQ(results.records->size(), 1u);
  const ProvisioningResponseRecord& record = results.records->at(kEntitlementVoWiFi);
  ASSERT_TRUE(record.credentials);
  ASSERT_EQ(record.credentials->size(), 2u);
  KeswoldIMSCredential full{"c", "sip:r", "ims", "u", "secret", "001", "sip:p", "10.0.0.1"};
  EXPECT_EQ(record.credentials->at(0), full);
  KeswoldIMSCredential number;
  number.apn = "";  // a number becomes the empty string
  EXPECT_EQ(record.credentials->at(1), number);
  EXPECT_EQ(record.serviceManagement, std::make_pair(std::string("https://m"), std::optional<std::string>("pd")));
  EXPECT_EQ(results.statuses->at(kEntitlementVoWiFi), 6100);
  // The element's result reaches the entitlement results of the same aggregate.
  ASSERT_TRUE(fParsed.getEntitlement.second);
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementVoWiFi), kEntitlementResultAllowed);
  EXPECT_EQ(lines("Invalid provisioning-element format - skipped", 80), 1u);
  EXPECT_EQ(lines("Invalid Entitlement Name - skipped", 80), 1u);
  EXPECT_EQ(lines("Extracting data of IMS Credential", 40), 1u);
  EXPECT_EQ(lines("There are 3 provisioning-data responses", 40), 1u);
  EXPECT_EQ(lines("IMS Credential is not a dictionary", 80), 1u);
  EXPECT_EQ(lines("Adding GetProvisioning response for VoWiFi", 40), 1u);
  EXPECT_EQ(lines("No service-mgmt-url data", 80), 0u);
}

TEST_F(ProvisioningAnswers, EdgeCases) {
  struct Case {
    const char* what;
    std::string body;
    bool result;
    std::vector<std::pair<const char*, hvu::LogLevel>> logged;
    std::function<void(const ParsedEntitlementResponses&)> check;
  };
  const Case cases[] = {
      {"a forbidden element keeps its management page and has no credentials",
       answer(1, R"("status":6000,"provisioning-elements":[{"status":6101,"name":"VoWiFi","data":[{"apn":"a"}],
           "service-mgmt-url":"https://m"}])"),
       true,
       {{"No service-mgmt-url data", 80}},
       [](const ParsedEntitlementResponses& p) {
         const ProvisioningResponseRecord& r = (*p.getProvisioning.second)->records->at(kEntitlementVoWiFi);
         EXPECT_FALSE(r.credentials);
         EXPECT_EQ(r.serviceManagement, std::make_pair(std::string("https://m"), std::optional<std::string>()));
         EXPECT_EQ(p.getEntitlement.second->getResult(kEntitlementVoWiFi), kEntitlementResultForbidden);
       }},
      {"6008", answer(1, R"("status":6008)"), true,
       {{"max number of devices reached", 40}, {"Skipping Entitlement Response parsing due to status", 80}},
       [](const ParsedEntitlementResponses& p) {
         GetProvisioningResults only;
         only.serverStatus = 6008;
         EXPECT_EQ(**p.getProvisioning.second, only);
       }},
      {"allowed without data", answer(1, R"("status":6000,"provisioning-elements":[{"status":6100,"name":"VoWiFi"}])"),
       true, {{"No provisioning data - skipped", 80}},
       [](const ParsedEntitlementResponses& p) {
         EXPECT_FALSE((*p.getProvisioning.second)->records->at(kEntitlementVoWiFi).credentials);
       }},
      {"allowed with data that is no list",
       answer(1, R"("status":6000,"provisioning-elements":[{"status":6100,"name":"VoWiFi","data":{}}])"), true,
       {{"Invalid provisioning data format - skipped", 80}}, nullptr},
      {"no element list", answer(1, R"("status":6000,"provisioning-elements":{})"), false,
       {{"Invalid Response - no or incorrect 'provisioning-elements'", 80}},
       [](const ParsedEntitlementResponses& p) { EXPECT_EQ((*p.getProvisioning.second)->serverStatus, 6000); }},
      {"set: only the alternative status and name",
       answer(2, R"("status":6000,"provisioning-response":["x",{"provisioning-status":6100,
           "provisioning-name":"VoWiFi","certificate":"CERT","ims-public-identity":"sip:pub"}])"),
       true,
       {{"Invalid provisioning-response format", 80},
        {"Alternative Provisioning Status used", 80},
        {"Alternative Provisioning Name used", 80},
        {"Extracting data of certificate", 40},
        {"No provisioning gateway-local-id", 40},
        {"No ims-private-identity", 40}},
       [](const ParsedEntitlementResponses& p) {
         const SetProvisioningData& r = **p.setProvisioning.second;
         CertificateProvisioningInfo info;
         info.certificate = "CERT";
         info.imsPublicIdentity = "sip:pub";
         EXPECT_EQ(r.certificates->at(kEntitlementVoWiFi), info);
         EXPECT_EQ(r.statuses->at(kEntitlementVoWiFi), 6100);
       }},
      {"set: 6101 on a device that is not the relay's primary",
       answer(2, R"("status":6000,"provisioning-response":[{"status":6101,"name":"VoWiFi","certificate":"C"}])"),
       true, {},
       [](const ParsedEntitlementResponses& p) {
         EXPECT_EQ((*p.setProvisioning.second)->certificates->at(kEntitlementVoWiFi), CertificateProvisioningInfo());
         EXPECT_EQ(p.getEntitlement.second->getResult(kEntitlementVoWiFi), kEntitlementResultForbidden);
       }},
      {"set: both names missing", answer(2, R"("status":6000,"provisioning-response":[{"status":6100}])"), true,
       {{"Invalid Entitlement Name", 80}},
       [](const ParsedEntitlementResponses& p) { EXPECT_FALSE((*p.setProvisioning.second)->certificates); }},
      {"account: tc 7, address -2, no provisioning status",
       answer(3, R"("status":6000,"address-status":-2,"tc-status":7,"address-update-url":"https://a",
           "address-update-url-post-data":"tok","address-ref-id-expiry":"2030")"),
       true,
       {{"Invalid TC status with 7", 80},
        {"provisioning-status not present", 80},
        {"Received address Status of: -2, TC status: 7, Provisioning status: 2", 40}},
       [](const ParsedEntitlementResponses& p) {
         const GetPSASResult& r = **p.getPhoneServicesAccountStatus.second;
         EXPECT_EQ(r.tcStatus, RegisteredTcStatus::kUnknown);
         EXPECT_EQ(r.addressStatus, static_cast<RegisteredLocationStatus>(-2));
         EXPECT_EQ(r.provisioningStatus, RegisteredProvisioningStatus::kNotRequired);
         EXPECT_EQ(r.addressUpdateUrl, "https://a");
         EXPECT_EQ(r.addressUpdateUrlPostData, "tok");
         EXPECT_FALSE(r.addressReferenceId);
         EXPECT_FALSE(r.addressReferenceIdExpiry);
       }},
      {"account: statuses above 3 and a reference without expiry",
       answer(3, R"("status":6000,"address-status":4,"tc-status":1,"provisioning-status":9,"address-ref-id":"ref")"),
       true,
       {{"Invalid emergency address status with 4", 80}, {"Invalid Provisioining status with 9", 80}},
       [](const ParsedEntitlementResponses& p) {
         const GetPSASResult& r = **p.getPhoneServicesAccountStatus.second;
         EXPECT_EQ(r.addressStatus, RegisteredLocationStatus::kUnknown);
         EXPECT_EQ(r.tcStatus, RegisteredTcStatus::kAvailable);
         EXPECT_EQ(r.provisioningStatus, RegisteredProvisioningStatus::kUnknown);
         EXPECT_EQ(r.addressReferenceId, "ref");
         EXPECT_EQ(r.addressReferenceIdExpiry, "");
       }},
      {"account: no address status", answer(3, R"("status":6000,"tc-status":1)"), false,
       {{"Invalid Response: no address status", 80}},
       [](const ParsedEntitlementResponses& p) {
         EXPECT_EQ((*p.getPhoneServicesAccountStatus.second)->serverStatus, 6000);
       }},
      {"account: a TC status that is not a number", answer(3, R"("status":6000,"address-status":1,"tc-status":"1")"),
       false, {{"Invalid Response: no TC status", 80}}, nullptr},
      {"account: another status", answer(3, R"("status":6004)"), true,
       {{"Skipping Get Emergency Address Response parsing due to status", 80}},
       [](const ParsedEntitlementResponses& p) {
         EXPECT_FALSE((*p.getPhoneServicesAccountStatus.second)->addressStatus);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.body), c.result) << allLines();
    for (const auto& [text, level] : c.logged) EXPECT_EQ(lines(text, level), 1u) << text << "\n" << allLines();
    if (c.check) c.check(fParsed);
  }
}

TEST_F(ProvisioningAnswers, TheRelaysPrimaryKeepsTheCertificateOfAnyStatus) {
  getProductConfiguration().fIsPrimaryDevice = true;
  ASSERT_TRUE(parse(answer(2, R"("status":6000,"provisioning-response":[{"status":6101,"name":"VoWiFi",
      "certificate":"C","gateway-local-id":"g","ims-private-identity":"priv","ims-public-identity":"pub"}])")));
  CertificateProvisioningInfo info{"C", "g", "priv", "pub"};
  EXPECT_EQ((*fParsed.setProvisioning.second)->certificates->at(kEntitlementVoWiFi), info);
  EXPECT_EQ((*fParsed.setProvisioning.second)->statuses->at(kEntitlementVoWiFi), 6101);
  // Its own results are not touched.
  EXPECT_FALSE(fParsed.getEntitlement.second);
}

}  // namespace
