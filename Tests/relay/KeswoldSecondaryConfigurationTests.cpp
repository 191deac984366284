// The relay secondary's compiled configuration on a temporary root: the real phone-services
// storage, crypto service and credential store, certificates made and signed by the openssl
// program, and the secondary phone-services object as owner. The IKE and IMS compile, the
// certificate installation, applying, restoring and removing the bundle, and the relayed settings
// as the daemon's readers get them, also while the queue swaps bundles.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Security/Certificates.h"
#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/relay/OpensslSupport.h"
#include "Tests/relay/SecondaryControlFixture.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Source/APNStorage/PDPConfig.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "relay/KeswoldCertificates.h"
#include "relay/PhoneServicesRecords.h"

namespace {

using namespace relaytest;
using namespace std::chrono_literals;

using IMSInfo = PhoneServicesInterface::IMSInfo;

// ---- fixtures of a relayed main configuration

std::shared_ptr<KeswoldIndividualCfg> individual(bool withSubscriber = true) {
  auto c = std::make_shared<KeswoldIndividualCfg>();
  if (withSubscriber) c->subscriberId = "123";
  c->gatewayUsername = "gw-user-S3CRET";
  c->gatewayPassword = "gw-pass-S3CRET";
  entitlements::KeswoldIMSCredential k;
  k.apn = "ims.apn";
  k.sipUsername = "user1";
  k.sipPassword = "sip-pass-S3CRET";
  k.imsi = "001010123";
  k.publicIdentity = "sip:c@x";
  k.sipRegistrationUri = "realm.example";
  k.proxyAddress = "pcscf.example";
  c->imsIndividualCredentials = k;
  return c;
}

TsTypeSharedRef commonCredentials(const char* gateway = "epdg.example", const char* authType = "EAP-AKA") {
  entitlements::AuthenticationResponseData d;
  if (gateway) d.gateway = gateway;
  if (authType) d.authType = authType;
  return TsTypeSharedRef::adopt(serializeConnectivityInfo(d));
}

TsDictionarySharedRef cbRoot() {
  return dict({{"TechSettings", val(dict({{"IKE", val(dict({{"LocalIdentifier", str("$subscriber-id@ims.example")},
                                                            {"Proposals", arr({val(dict({{"DH", num(14)}}))})},
                                                            {"Lifetime", num(3600)}}))},
                                          {"Other", str("kept")}}))},
               {"IMSConfig", val(dict({{"CarrierName", str("Acme")},
                                       {"Signaling", val(dict({{"AllowedPdpTypeMask", num(3)},
                                                               {"AllowNoDNS", TsTypeSharedRef(kTsBooleanFalse)}}))}}))},
               {"CarrierEntitlements", val(dict({{"ServerURL", str("https://es.example")}}))}});
}

TsDictionarySharedRef mainConfig(TsDictionarySharedRef root = cbRoot(), TsTypeSharedRef common = commonCredentials()) {
  return dict({{"ver", str("3.3")},
               {"CBRoot", val(root)},
               {"imsCommonCredentials", common},
               {"phoneNumber", str("+15550100")},
               {"carrierMCC", str("310")},
               {"carrierMNC", str("260")},
               {"impu", arr({str("sip:cfg@x")})}});
}

std::string textAt(TsDictionaryRef d, std::initializer_list<const char*> path) {
  TsTypeRef v = d;
  for (const char* key : path)
    v = TsGetTypeID(v) == kTsTypeIDDictionary ? TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(v), key)
                                              : nullptr;
  return text(v);
}

TsDictionaryRef dictAt(TsDictionaryRef d, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  return TsGetTypeID(v) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(v) : nullptr;
}

// Two authorities made once for the suite: the first signs the device's requests.
class Authorities {
 public:
  static Authorities& get() {
    static Authorities made;
    return made;
  }
  std::string folder;
  std::string pem[2];
  std::string subject[2];

  // The request signed by the first authority, as PEM.
  std::string sign(const std::string& csr, const std::string& name) const {
    const std::string in = folder + "/" + name + ".csr";
    const std::string out = folder + "/" + name + ".pem";
    std::ofstream(in) << csr;
    auto [status, text] = openssl({"x509", "-req", "-in", in, "-CA", folder + "/ca0.pem", "-CAkey", folder + "/ca0.key",
                                   "-CAcreateserial", "-out", out, "-days", "2"});
    EXPECT_EQ(status, 0) << text;
    return readFile(out);
  }

 private:
  Authorities() {
    folder = wdtest::processRoot() + "/keswold-configuration-certs";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 2; ++i) {
      const std::string base = folder + "/ca" + std::to_string(i);
      pem[i] = makeSelfSigned(base, "Test CA " + std::to_string(i));
      auto parsed = parsePemCertificateChain(pem[i]);
      if (parsed && !parsed->empty()) subject[i] = copySubjectSummary(parsed->front());
    }
  }
};

class ConfigurationTest : public SecondaryTest {
 protected:
  // The control of account kAccount, started, with the individual credentials.
  TestSecondary& ready(std::shared_ptr<KeswoldIndividualCfg> credentials = individual()) {
    store("last.account", str(kAccount));
    // This device's record, which the compile brings up to date.
    store("device." + std::string(kDevice), sealed(dict({{"ver", str("3.3")}, {"account", str(kAccount)}})));
    make();
    on([&](TestSecondary& m) { m.setCredentials(credentials); });
    return *fControl;
  }
  std::vector<sec::CredentialObject> objects(const char* itemClass, const char* group) const {
    std::vector<sec::CredentialObject> out;
    sec::CredentialStore(keychainCacheFolder()).copyObjects(itemClass, group, &out);
    return out;
  }
  TsDictionarySharedRef ike() {
    auto bundle = fControl->copyCarrierBundle();
    return TsDictionarySharedRef(dictAt(dictAt(bundle.get(), "TechSettings"), "IKE"));
  }
};

// ---- the IKE settings

TEST_F(ConfigurationTest, IkeSettingsAreFilledKeyByKey) {
  ready();
  const std::vector<const char*> keys = {"LocalIdentifier",  "RemoteIdentifier",
                                         "LocalCertificate", "Username",
                                         "Password",         "RemoteCertificateAuthorityName",
                                         "RemoteAddress",    "RemoteCertificateHostname"};
  struct Row {
    const char* name;
    TsDictionarySharedRef relayedIke;
    bool keepRelayedGateway;
    std::optional<std::string> subject, authority;
    const char* gateway;
    bool subscriber;
    std::map<std::string, std::string> expected;  // the keys above; absent ones "(none)"
  };
  const std::map<std::string, std::string> credentialKeys = {
      {"RemoteIdentifier", "ims.apn"}, {"Username", "gw-user-S3CRET"}, {"Password", "gw-pass-S3CRET"}};
  auto with = [&](std::map<std::string, std::string> more) {
    std::map<std::string, std::string> all = credentialKeys;
    for (auto& [k, v] : more) all[k] = v;
    return all;
  };
  const std::vector<Row> rows = {
      {"subscriber id into the relayed identifier",
       dict({{"LocalIdentifier", str("$subscriber-id@ims.example")}}),
       false,
       {},
       {},
       nullptr,
       true,
       with({{"LocalIdentifier", "123@ims.example"}})},
      {"relayed identifier without the token",
       dict({{"LocalIdentifier", str("fixed@ims.example")}}),
       false,
       {},
       {},
       nullptr,
       true,
       with({{"LocalIdentifier", "123"}})},
      {"certificate subject",
       dict({}),
       false,
       std::string("dev.example"),
       {},
       nullptr,
       true,
       with({{"LocalIdentifier", "dev.example"}, {"LocalCertificate", "dev.example"}})},
      {"certificate subject into the token",
       dict({{"LocalIdentifier", str("$subscriber-id@ims.example")}}),
       false,
       std::string("dev"),
       {},
       nullptr,
       true,
       with({{"LocalIdentifier", "dev@ims.example"}, {"LocalCertificate", "dev"}})},
      {"no identifier at all",
       dict({{"LocalIdentifier", str("relayed")}}),
       false,
       {},
       {},
       nullptr,
       false,
       with({{"LocalIdentifier", "relayed"}})},
      {"authority",
       dict({}),
       false,
       {},
       std::string("Test CA"),
       nullptr,
       true,
       with({{"LocalIdentifier", "123"}, {"RemoteCertificateAuthorityName", "Test CA"}})},
      {"gateway",
       dict({{"RemoteAddress", str("relayed.epdg")}}),
       false,
       {},
       {},
       "epdg.example",
       true,
       with({{"LocalIdentifier", "123"},
             {"RemoteAddress", "epdg.example"},
             {"RemoteCertificateHostname", "epdg.example"}})},
      {"relayed gateway kept",
       dict({{"RemoteAddress", str("relayed.epdg")}, {"RemoteCertificateHostname", str("relayed.host")}}),
       true,
       {},
       {},
       "epdg.example",
       true,
       with({{"LocalIdentifier", "123"},
             {"RemoteAddress", "relayed.epdg"},
             {"RemoteCertificateHostname", "relayed.host"}})},
  };
  for (const Row& r : rows) {
    fLog.capture().clear();
    auto tech = dict(
        {{"IKE", val(r.relayedIke)},
         {"Other", str("kept")},
         {"DoNotUseEPDGFromEntitlements", r.keepRelayedGateway ? TsTypeSharedRef(kTsBooleanTrue) : TsTypeSharedRef()}});
    entitlements::AuthenticationResponseData connectivity;
    if (r.gateway) connectivity.gateway = r.gateway;
    on([&](TestSecondary& m) {
      auto credentials = individual(r.subscriber);
      m.setCredentials(credentials);
      TsDictionarySharedRef out = m.compileIWLanConfig(tech.get(), r.subject, r.authority, connectivity);
      ASSERT_TRUE(out) << r.name;
      EXPECT_EQ(textAt(out.get(), {"Other"}), "kept") << r.name;
      for (const char* key : keys) {
        auto found = r.expected.find(key);
        EXPECT_EQ(textAt(out.get(), {"IKE", key}), found == r.expected.end() ? "(none)" : found->second)
            << r.name << ": " << key;
      }
      // The relayed section itself is untouched.
      EXPECT_EQ(textAt(tech.get(), {"IKE", "Username"}), "(none)") << r.name;
    });
    EXPECT_EQ(fLog.has("ps.kws:compileIWLanConfig", "No LocalIdentifier created"), !r.subscriber && !r.subject)
        << r.name;
  }
}

TEST_F(ConfigurationTest, ProposalsTakeTheAuthenticationTypeEvenWithTheRelayedGateway) {
  ready();
  auto tech =
      dict({{"DoNotUseEPDGFromEntitlements", TsTypeSharedRef(kTsBooleanTrue)},
            {"IKE", val(dict({{"Proposals", arr({val(dict({{"DH", num(14)}})), str("plain"),
                                                 val(dict({{"DH", num(19)}, {"EAPMethod", str("old")}}))})}}))}});
  struct Row {
    const char* name;
    const char* authType;
    std::vector<std::string> methods;  // per element, "(none)" for none
  };
  const std::vector<Row> rows = {
      {"with a type", "EAP-AKA", {"EAP-AKA", "(none)", "EAP-AKA"}},
      {"without one", nullptr, {"(none)", "(none)", "old"}},
  };
  for (const Row& r : rows) {
    entitlements::AuthenticationResponseData connectivity;
    connectivity.gateway = "epdg.example";
    if (r.authType) connectivity.authType = r.authType;
    on([&](TestSecondary& m) {
      TsDictionarySharedRef out = m.compileIWLanConfig(tech.get(), std::nullopt, std::nullopt, connectivity);
      TsTypeRef list = TsDictionaryGetValueForKey(dictAt(out.get(), "IKE"), "Proposals");
      ASSERT_EQ(TsGetTypeID(list), kTsTypeIDArray) << r.name;
      ASSERT_EQ(TsArrayGetCount(static_cast<TsArrayRef>(list)), 3) << r.name;
      for (TsIndex i = 0; i < 3; ++i) {
        TsTypeRef element = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(list), i);
        if (TsGetTypeID(element) == kTsTypeIDString) {
          EXPECT_EQ(text(element), "plain") << r.name;
          EXPECT_EQ(r.methods[static_cast<size_t>(i)], "(none)") << r.name;
          continue;
        }
        EXPECT_EQ(textAt(static_cast<TsDictionaryRef>(element), {"EAPMethod"}), r.methods[static_cast<size_t>(i)])
            << r.name << " " << i;
        EXPECT_NE(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(element), "DH"), nullptr) << r.name;
      }
      EXPECT_EQ(textAt(out.get(), {"IKE", "RemoteAddress"}), "(none)") << r.name;
    });
  }
}

// ---- the IMS settings and identity

TEST_F(ConfigurationTest, ImsIdentityTakesResultThenCredentialThenConfiguration) {
  ready();
  const auto signaling = dict({{"AllowedPdpTypeMask", num(3)},
                               {"AllowNoDNS", TsTypeSharedRef(kTsBooleanFalse)},
                               {"outgoingDomain", str("sig.example")}});
  entitlements::CertificateProvisioningInfo fromServer;
  fromServer.imsPrivateIdentity = "srv-impi";
  fromServer.imsPublicIdentity = "sip:srv@x";
  entitlements::KeswoldIMSCredential full = *individual()->imsIndividualCredentials;
  entitlements::KeswoldIMSCredential named;
  named.sipUsername = "user1";
  named.publicIdentity = "sip:c@x";
  struct Row {
    const char* name;
    entitlements::KeswoldIMSCredential credential;
    std::optional<entitlements::CertificateProvisioningInfo> result;
    TsTypeSharedRef impuList;
    TsDictionarySharedRef signaling;
    IMSInfo expected;
  };
  auto info = [](std::string impi, std::vector<std::string> impus, std::string realm, uint32_t ip, bool noDns,
                 std::string imsi, std::string apn, std::string password) {
    IMSInfo i;
    i.impi = std::move(impi);
    i.impus = std::move(impus);
    i.realm = std::move(realm);
    i.ipVersion = ip;
    i.allowNoDns = noDns;
    i.imsi = std::move(imsi);
    i.apn = std::move(apn);
    i.password = std::move(password);
    i.mdn = "+15550100";
    i.mcc = "310";
    i.mnc = "260";
    return i;
  };
  const std::vector<Row> rows = {
      {"result first", full, fromServer, arr({str("sip:cfg@x")}), signaling,
       info("srv-impi", {"sip:srv@x"}, "realm.example", 3, false, "001010123", "ims.apn", "sip-pass-S3CRET")},
      {"credential next", named, std::nullopt, arr({str("sip:cfg@x")}), signaling,
       info("user1", {"sip:c@x"}, "sig.example", 3, false, "", "", "-missing-password-")},
      {"configuration last",
       {},
       std::nullopt,
       arr({str("sip:cfg1@x"), num(7), str("sip:cfg2@x")}),
       signaling,
       info("-missing-impi-", {"sip:cfg1@x", "sip:cfg2@x"}, "sig.example", 3, false, "", "", "-missing-password-")},
      {"no Signaling",
       named,
       std::nullopt,
       {},
       {},
       info("user1", {"sip:c@x"}, "", 1, true, "", "", "-missing-password-")},
      {"mistyped Signaling values",
       named,
       std::nullopt,
       {},
       dict({{"AllowedPdpTypeMask", str("3")}, {"AllowNoDNS", num(0)}, {"outgoingDomain", num(1)}}),
       info("user1", {"sip:c@x"}, "", 1, true, "", "", "-missing-password-")},
  };
  for (const Row& r : rows) {
    auto ims = dict({{"CarrierName", str("Acme")},
                     {"Signaling", val(r.signaling)},
                     {"Sipvale", val(dict({{"pcscf", str("relayed.pcscf")}, {"port", num(5060)}}))}});
    auto configuration = dict({{"phoneNumber", str("+15550100")},
                               {"carrierMCC", str("310")},
                               {"carrierMNC", str("260")},
                               {"impu", r.impuList}});
    on([&](TestSecondary& m) {
      auto credentials = individual();
      credentials->imsIndividualCredentials = r.credential;
      m.setCredentials(credentials);
      m.setResultData(r.result);
      const size_t before = m.fRecords->updates().size();
      TsDictionarySharedRef out = m.compileIMSInfo(configuration.get(), ims.get());
      ASSERT_TRUE(out) << r.name;
      EXPECT_EQ(textAt(out.get(), {"CarrierName"}), "Acme") << r.name;
      EXPECT_EQ(textAt(out.get(), {"Sipvale", "pcscf"}), r.credential.proxyAddress ? "pcscf.example" : "relayed.pcscf")
          << r.name;
      EXPECT_NE(TsDictionaryGetValueForKey(dictAt(out.get(), "Sipvale"), "port"), nullptr) << r.name;
      ASSERT_TRUE(m.imsInfo()) << r.name;
      EXPECT_EQ(*m.imsInfo(), r.expected) << r.name;
      // This device's record carries the identity, the missing-impi text included.
      // Sent again only when it changed.
      auto updates = m.fRecords->updates();
      ASSERT_GE(updates.size(), std::max<size_t>(before, 1)) << r.name;
      TsDictionarySharedRef sent = opened(updates.back().value.get());
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "impi")), r.expected.impi) << r.name;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "impu")), r.expected.impus.front()) << r.name;
    });
    EXPECT_EQ(fLog.has("ps.kws:compileIMSInfo", "PCSCF address [pcscf.example] override from getProvisioning applied"),
              r.credential.proxyAddress.has_value())
        << r.name;
    fLog.capture().clear();
  }
}

TEST_F(ConfigurationTest, ImsSettingsWithoutCredentialsStayAsRelayed) {
  ready();
  auto ims = dict({{"CarrierName", str("Acme")}, {"Sipvale", val(dict({{"pcscf", str("relayed.pcscf")}}))}});
  struct Row {
    const char* name;
    std::shared_ptr<KeswoldIndividualCfg> credentials;
    const char* line;
  };
  auto noIms = std::make_shared<KeswoldIndividualCfg>();
  noIms->subscriberId = "123";
  const std::vector<Row> rows = {{"no credentials", nullptr, "fIndividualCredentials is invalid"},
                                 {"no IMS credential", noIms, "ims credentials are not present"}};
  for (const Row& r : rows) {
    on([&](TestSecondary& m) {
      m.setCredentials(r.credentials);
      TsDictionarySharedRef out = m.compileIMSInfo(nullptr, ims.get());
      ASSERT_TRUE(out) << r.name;
      EXPECT_TRUE(TsEqual(out.get(), ims.get())) << r.name;
      EXPECT_FALSE(m.imsInfo()) << r.name;
    });
    EXPECT_TRUE(fLog.has("ps.kws:compileIMSInfo", r.line)) << r.name;
  }
}

// ---- certificates

TEST_F(ConfigurationTest, ClientCertificateIsInstalledAsTheIdentityOfTheRequestsKey) {
  const Authorities& authorities = Authorities::get();
  ASSERT_FALSE(authorities.subject[0].empty());
  ready();
  struct Row {
    const char* name;
    int chain;     // certificates answered: the signed one, then the authority
    bool foreign;  // the authority's own certificate instead of the signed one
  };
  // The foreign one first, while the store holds no identity yet.
  const std::vector<Row> rows = {
      {"another key's certificate", 1, true}, {"chain of two", 2, false}, {"chain of one", 1, false}};
  for (const Row& r : rows) {
    fLog.capture().clear();
    std::string pem;
    on([&](TestSecondary& m) {
      entitlements::CertificateInfo info;
      info.organization = "Org";
      auto csr = m.generatePEMCSR("123", info);
      ASSERT_TRUE(csr);
      const std::string request(reinterpret_cast<const char*>(TsDataGetBytePtr(csr.get())), TsDataGetLength(csr.get()));
      pem = r.foreign ? authorities.pem[1] : authorities.sign(request, "dev");
      if (r.chain == 2) pem += authorities.pem[0];
      entitlements::CertificateProvisioningInfo result;
      result.certificate = pem;
      m.setResultData(result);
      m.applyNewConfiguration(true, mainConfig().get());
    });
    auto signedList = parsePemCertificateChain(pem);
    ASSERT_TRUE(signedList) << r.name;
    const std::string subject = copySubjectSummary(signedList->front());
    const std::string log = "ps.kws:installClientCertificates";
    EXPECT_EQ(fLog.count(log, "identity installation success"), r.foreign ? 0u : 1u) << r.name;
    EXPECT_EQ(fLog.count(log, "identity installation failure"), r.foreign ? 1u : 0u) << r.name;
    EXPECT_EQ(fLog.count(log, "installed as chain: " + authorities.subject[0]), r.chain == 2 ? 1u : 0u) << r.name;
    EXPECT_EQ(lines(log, "installed as chain: "), r.chain == 2 ? 1u : 0u) << r.name;
    EXPECT_TRUE(fLog.has("ps.kws:applyNewConfiguration",
                         "certificate subj: '" + (r.foreign ? std::string("not present") : subject) + "'"))
        << r.name;
    auto settings = ike();
    EXPECT_EQ(textAt(settings.get(), {"LocalCertificate"}), r.foreign ? "(none)" : subject) << r.name;
    EXPECT_EQ(textAt(settings.get(), {"LocalIdentifier"}), (r.foreign ? std::string("123") : subject) + "@ims.example")
        << r.name;

    auto keys = objects(sec::kItemClassKey, kKeswoldIdentitiesGroup);
    auto certs = objects(sec::kItemClassCertificate, kKeswoldIdentitiesGroup);
    if (r.foreign) {
      EXPECT_TRUE(keys.empty()) << r.name;
      EXPECT_TRUE(certs.empty()) << r.name;
      continue;
    }
    ASSERT_EQ(keys.size(), 1u) << r.name;
    ASSERT_EQ(certs.size(), 1u) << r.name;
    EXPECT_EQ(keys[0].label.value_or(""), "KeswoldLocalIdentity");
    EXPECT_EQ(certs[0].label.value_or(""), "KeswoldLocalIdentity");
    on([&](TestSecondary& m) {
      const std::vector<uint8_t> pkcs8 = sec::privateKeyPkcs8(m.identityKeys_sync()->privateKey.get());
      EXPECT_EQ(keys[0].data, std::string(pkcs8.begin(), pkcs8.end())) << r.name;
    });
    const std::vector<uint8_t> der = sec::certificateDer(signedList->front().get());
    EXPECT_EQ(certs[0].data, std::string(der.begin(), der.end())) << r.name;
  }
}

TEST_F(ConfigurationTest, RelayedAuthoritiesAreInstalledAndTheFirstNamed) {
  const Authorities& authorities = Authorities::get();
  ready();
  std::string both = authorities.pem[0] + authorities.pem[1];
  Bytes bytes(both.begin(), both.end());
  bytes.push_back(0);
  bytes.push_back('x');  // after the zero byte: not read
  auto configuration = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(mainConfig().get()));
  TsDictionarySetValueForKey(configuration.get(), "ePdgCACert", relaytest::data(bytes).get());
  on([&](TestSecondary& m) { m.applyNewConfiguration(true, configuration.get()); });
  const std::string log = "ps.kws:installCACertificates";
  EXPECT_EQ(fLog.count(log, "installed ca certificates: " + authorities.subject[0]), 1u);
  EXPECT_EQ(fLog.count(log, "installed ca certificates: " + authorities.subject[1]), 1u);
  EXPECT_EQ(lines(log, "installed ca certificates: "), 2u);
  EXPECT_TRUE(fLog.has("ps.kws:applyNewConfiguration", "CA name: '" + authorities.subject[0] + "'"));
  EXPECT_EQ(textAt(ike().get(), {"RemoteCertificateAuthorityName"}), authorities.subject[0]);
  EXPECT_EQ(objects(sec::kItemClassCertificate, kKeswoldCertificatesGroup).size(), 2u);

  // Not data, or no certificate in it: no authority.
  for (TsTypeSharedRef value : {str(authorities.pem[0]), relaytest::data(Bytes{'n', 'o', 0})}) {
    TsDictionarySetValueForKey(configuration.get(), "ePdgCACert", value.get());
    on([&](TestSecondary& m) { EXPECT_FALSE(m.installCACertificates(configuration.get())); });
  }
}

// ---- applying and removing

TEST_F(ConfigurationTest, ApplyingAndRemovingStoreFireAndLog) {
  ready();
  std::vector<std::string> order;
  std::mutex lock;
  wdtest::FakeClientEventSink sink;
  auto connection = event::keswold_carrier_bundle_setup.connect(
      [&](BundleChangeType type, WirelessTechnologyList, BundleTechnologyType) {
        std::lock_guard<std::mutex> held(lock);
        EXPECT_EQ(type, kBundleChangeTypeUpdate);
        // Fired with fMutex released: the getters take it.
        TsTypeSharedRef tech = TsTypeSharedRef::adopt(fControl->copyTechSettings());
        order.push_back("bundle(" + std::to_string(sink.events().size()) + ")");
      });
  struct Disconnect {
    event::Connection& c;
    ~Disconnect() { c.disconnect(); }
  } disconnect{connection};
  struct Row {
    const char* name;
    bool apply;
    TsDictionarySharedRef configuration;
    std::vector<std::string> lines;
    bool applied;
  };
  auto noCommon = mainConfig(cbRoot(), {});
  auto noRoot = dict({{"imsCommonCredentials", commonCredentials()}});
  const std::vector<Row> rows = {
      {"applied", true, mainConfig(), {"Keswold provisioning applied"}, true},
      {"no CBRoot", true, noRoot, {"Unable to compile CB - bailout", "Keswold provisioning cannot be applied"}, false},
      {"no common credentials",
       true,
       noCommon,
       {"ims common credentials are unavailable", "Keswold provisioning cannot be applied"},
       false},
      {"removed", false, {}, {"Keswold provisioning removed"}, false},
  };
  for (const Row& r : rows) {
    // Each row starts from an applied configuration.
    on([&](TestSecondary& m) {
      entitlements::CertificateProvisioningInfo result;
      result.imsPrivateIdentity = "srv-impi";
      m.setResultData(result);
      m.applyNewConfiguration(true, mainConfig().get());
    });
    fLog.capture().clear();
    order.clear();
    const size_t events = sink.events().size();
    on([&](TestSecondary& m) { m.applyNewConfiguration(r.apply, r.configuration.get()); });
    for (const std::string& line : r.lines)
      EXPECT_TRUE(fLog.has("ps.kws:applyNewConfiguration", line)) << r.name << ": " << line;
    {
      std::lock_guard<std::mutex> held(lock);
      EXPECT_EQ(order, std::vector<std::string>{"bundle(" + std::to_string(events) + ")"}) << r.name;
    }
    auto sent = sink.events();
    ASSERT_EQ(sent.size(), events + 1) << r.name;
    EXPECT_EQ(sent.back().event, kHvEventVoiceCarrierBundleChanged) << r.name;

    on([&](TestSecondary& m) {
      EXPECT_EQ(m.provisioningApplied_sync(), r.applied) << r.name;
      EXPECT_EQ(m.setProvisioningResult_sync().has_value(), r.applied) << r.name;
      EXPECT_EQ(m.imsInfo() != nullptr, r.applied) << r.name;
    });
    TsTypeSharedRef bundle = stored("CarrierBundle");
    TsTypeSharedRef ims = stored("IMSInfo");
    TsTypeSharedRef applied = stored("ProvisioningApplied");
    if (r.applied) {
      // Encrypted with the account's secret; the flag in the clear.
      TsDictionarySharedRef openedBundle = opened(bundle.get());
      ASSERT_TRUE(openedBundle) << r.name;
      EXPECT_TRUE(TsEqual(openedBundle.get(), fControl->copyCarrierBundle().get())) << r.name;
      TsDictionarySharedRef openedIms = opened(ims.get());
      ASSERT_TRUE(openedIms) << r.name;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(openedIms.get(), "impi")), "srv-impi") << r.name;
      EXPECT_EQ(applied.get(), kTsBooleanTrue) << r.name;
    } else {
      EXPECT_FALSE(bundle) << r.name;
      EXPECT_FALSE(ims) << r.name;
      EXPECT_FALSE(applied) << r.name;
      // The in-memory bundle is the compiled one copied again, printed with the gateway pair masked.
      EXPECT_EQ(textAt(ike().get(), {"Username"}), "gw-user-S3CRET") << r.name;
      const auto printed = fLog.texts("ps.kws:setupBasicCarrierBundle_noLock");
      ASSERT_EQ(printed.size(), 1u) << r.name;
      EXPECT_NE(printed[0].find("Setup basic carrier bundle dictionary: "), std::string::npos);
      EXPECT_NE(printed[0].find(kRelayMaskedValue), std::string::npos) << printed[0];
      EXPECT_EQ(fLog.capture().count("S3CRET"), 0u) << r.name;
    }
  }
}

TEST_F(ConfigurationTest, RemovalWithoutABundleLeavesNone) {
  ready();
  on([&](TestSecondary& m) { m.applyNewConfiguration(false, nullptr); });
  EXPECT_FALSE(fControl->hasCarrierBundle());
  EXPECT_EQ(lines("ps.kws:setupBasicCarrierBundle_noLock", "Setup basic carrier bundle dictionary: "), 1u);
}

TEST_F(ConfigurationTest, AnAppliedConfigurationIsLoadedAtTheNextStart) {
  ready();
  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  TsDictionarySharedRef compiled = fControl->copyCarrierBundle();
  std::shared_ptr<IMSInfo> ims = fControl->imsInfo();
  ASSERT_TRUE(compiled);
  ASSERT_TRUE(ims);
  fLog.capture().clear();
  make(kDevice, false);  // a restart on the same storage
  // Checked in the same turn of the queue as the start: the first evaluation, posted by it,
  // removes a restored configuration that no relayed account backs.
  on([&](TestSecondary& m) {
    m.init_sync();
    EXPECT_TRUE(fLog.has("ps.kws:init_sync", "Loaded CB from local store"));
    EXPECT_TRUE(TsEqual(m.copyCarrierBundle().get(), compiled.get()));
    ASSERT_TRUE(m.imsInfo());
    EXPECT_EQ(*m.imsInfo(), *ims);
    EXPECT_TRUE(m.provisioningApplied_sync());
  });
}

TEST_F(ConfigurationTest, ResetDropsTheBundleAndTheCredentials) {
  ready();
  on([&](TestSecondary& m) {
    m.saveIndividualCredentials(individual());
    m.applyNewConfiguration(true, mainConfig().get());
    m.setEntitlementResult(entitlements::kEntitlementResultUnknown);
  });
  fOwner->executeSync([&] { fOwner->setSipUsername("user1", true); });
  ASSERT_TRUE(stored("CarrierBundle"));
  ASSERT_TRUE(stored(std::string("LocalCredentials") + kAccount));
  on([&](TestSecondary& m) { m.resetLocalConfiguration(); });
  EXPECT_FALSE(stored("CarrierBundle"));
  EXPECT_FALSE(stored(std::string("LocalCredentials") + kAccount));
  EXPECT_FALSE(fControl->hasCarrierBundle());
  on([&](TestSecondary& m) {
    EXPECT_FALSE(m.individualCredentials_sync());
    EXPECT_EQ(m.entitlementResult_sync(), entitlements::kEntitlementResultAllowed);
  });
  fOwner->executeSync([&] { EXPECT_EQ(fOwner->sipUsername_sync(), ""); });
}

// ---- the relayed settings

TEST_F(ConfigurationTest, CarrierBundleValuesAreCopiesWithOneMaskedLine) {
  ready();
  fLog.server()->setDomainLevel("ps.kws", 20);
  const std::vector<std::string> noDns = {"IMSConfig", "Signaling", "AllowNoDNS"};
  vemo::object fallback = vemo::makeBool(true);
  vemo::object value = fControl->copyCBValue_safe(noDns, fallback);
  EXPECT_TRUE(value == fallback);
  auto line = [&] {
    auto all = fLog.texts("ps.kws");
    return all.empty() ? std::string() : all.back();
  };
  EXPECT_NE(line().find("copyCBValue_safe, no CB, "), std::string::npos) << line();
  EXPECT_NE(line().find(", value from default: "), std::string::npos) << line();

  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  struct Row {
    const char* name;
    std::vector<std::string> path;
    std::string expected;  // the value's JSON-like text through the relay printer, or "default"
  };
  const std::vector<Row> rows = {
      {"a leaf", noDns, "CB"},
      {"one key", {"CarrierEntitlements"}, "CB"},
      {"through a leaf", {"IMSConfig", "CarrierName", "x"}, "default"},
      {"missing", {"IMSConfig", "Nothing"}, "default"},
      {"empty path", {}, "default"},
  };
  for (const Row& r : rows) {
    fLog.capture().clear();
    vemo::object got = fControl->copyCBValue_safe(r.path, fallback);
    EXPECT_NE(line().find("copyCBValue_safe, with CB, "), std::string::npos) << r.name << ": " << line();
    EXPECT_NE(line().find(", value from " + std::string(r.expected == "CB" ? "CB: " : "default: ")), std::string::npos)
        << r.name << ": " << line();
    if (r.expected == "default") {
      EXPECT_TRUE(got == fallback) << r.name;
    }
  }
  EXPECT_TRUE(fControl->copyCBValue_safe(noDns, fallback) == vemo::makeBool(false));

  // Secrets are masked wherever they sit, and the answer is the caller's own.
  fLog.capture().clear();
  vemo::object password = fControl->copyCBValue_safe({"TechSettings", "IKE", "Password"}, vemo::object());
  EXPECT_TRUE(password == vemo::makeString("gw-pass-S3CRET"));
  vemo::object tech = fControl->copyCBValue_safe({"TechSettings"}, vemo::object());
  EXPECT_EQ(fLog.capture().count("S3CRET"), 0u);
  EXPECT_EQ(lines("ps.kws", kRelayMaskedValue), 2u);
  auto again = TsTypeSharedRef::adopt(vemo::bridge(fControl->copyCBValue_safe({"TechSettings"}, vemo::object())));
  auto installed = TsDictionarySharedRef(dictAt(fControl->copyCarrierBundle().get(), "TechSettings"));
  EXPECT_TRUE(TsEqual(again.get(), installed.get()));
}

TEST_F(ConfigurationTest, SectionsAndImsValuesWithAndWithoutABundle) {
  ready();
  EXPECT_EQ(fControl->copyTechSettings(), nullptr);
  EXPECT_EQ(fControl->copyIMSConfig(), nullptr);
  auto fallback = str("fallback");
  auto none = TsTypeSharedRef::adopt(fControl->copyIMSConfigValue({"CarrierName"}, fallback.get()));
  EXPECT_EQ(text(none.get()), "fallback");
  EXPECT_EQ(fControl->copyIMSConfigValue({"CarrierName"}, nullptr), nullptr);

  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  auto bundle = fControl->copyCarrierBundle();
  auto tech = TsDictionarySharedRef::adopt(fControl->copyTechSettings());
  auto ims = TsDictionarySharedRef::adopt(fControl->copyIMSConfig());
  EXPECT_TRUE(TsEqual(tech.get(), dictAt(bundle.get(), "TechSettings")));
  EXPECT_TRUE(TsEqual(ims.get(), dictAt(bundle.get(), "IMSConfig")));
  EXPECT_NE(tech.get(), dictAt(bundle.get(), "TechSettings"));
  auto name = TsTypeSharedRef::adopt(fControl->copyIMSConfigValue({"CarrierName"}, fallback.get()));
  EXPECT_EQ(text(name.get()), "Acme");
  auto pcscf = TsTypeSharedRef::adopt(fControl->copyIMSConfigValue({"Sipvale", "pcscf"}, fallback.get()));
  EXPECT_EQ(text(pcscf.get()), "pcscf.example");
  auto missing = TsTypeSharedRef::adopt(fControl->copyIMSConfigValue({"Signaling", "Nothing"}, fallback.get()));
  EXPECT_EQ(text(missing.get()), "fallback");
}

TEST_F(ConfigurationTest, ImsInfoOnlyWhileTheServiceIsActive) {
  ready();
  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  IMSInfo out;
  out.mcc = "untouched";
  EXPECT_FALSE(fControl->copyIMSInfo_safe(out));  // off, with an identity held
  EXPECT_EQ(out.mcc, "untouched");
  EXPECT_TRUE(fLog.texts("ps.kws:copyIMSInfo_safe").empty());

  fControl->setServiceStatus(kServiceStatusActive);
  ASSERT_TRUE(fControl->copyIMSInfo_safe(out));
  EXPECT_EQ(out, *fControl->imsInfo());
  const std::string log = "ps.kws:copyIMSInfo_safe";
  EXPECT_TRUE(fLog.has(log,
                       "imsi:'001010123', impi:'user1', mdn:'+15550100', realm:'realm.example', apn:'ims.apn', ip:3, "
                       "allowNoDNS:false, mcc:310, mnc:260"));
  EXPECT_TRUE(fLog.has(log, "impu.0:'sip:c@x'"));
  EXPECT_EQ(fLog.capture().count("sip-pass-S3CRET"), 0u);

  fControl->setService(kServiceStatusActive, nullptr);
  EXPECT_FALSE(fControl->copyIMSInfo_safe(out));
  EXPECT_TRUE(fLog.has(log, "fImsInfo is not present"));
}

TEST_F(ConfigurationTest, ImsApnForTheRelayedTypeOnlyWhileActive) {
  ready();
  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  std::shared_ptr<IMSInfo> held = fControl->imsInfo();
  struct Row {
    const char* name;
    uint32_t mask;
    PSServiceStatus status;
    bool withIms;
    bool answers;
  };
  const std::vector<Row> rows = {
      {"the relayed type", 0x20000, kServiceStatusActive, true, true},
      {"among others", 0x20000 | 0x1, kServiceStatusActive, true, true},
      {"another type", 0x10000, kServiceStatusActive, true, false},
      {"service off", 0x20000, kServiceStatusDisabled, true, false},
      {"no identity", 0x20000, kServiceStatusActive, false, false},
  };
  for (const Row& r : rows) {
    fControl->setService(r.status, r.withIms ? held : nullptr);
    std::shared_ptr<APNInfo> apn = fControl->getIMSAPNSettings(r.mask, 0, nullptr);
    ASSERT_EQ(apn != nullptr, r.answers) << r.name;
    if (!apn) continue;
    EXPECT_EQ(apn->fApn, "ims.apn");
    EXPECT_EQ(apn->fSource, kAPNInfoSourceSpecial);
    EXPECT_EQ(apn->fAuthType, "PAP");
    EXPECT_EQ(apn->fUsername, "");
    EXPECT_EQ(apn->fPassword, "");
    EXPECT_EQ(apn->fTypeMask, 0u);
    EXPECT_EQ(apn->fTechTypeMask, 0x20000u);
    EXPECT_EQ(apn->fAllowedProtocolMask, 3u);
    EXPECT_EQ(apn->fAllowedProtocolMaskInRoaming, 3u);
    EXPECT_EQ(apn->fDefaultProtocolMask, 3u);
    EXPECT_FALSE(apn->fAllowNoDNS);
    EXPECT_TRUE(apn->fSupportSwitchOver);
  }
}

// The daemon's readers on a wrist device reach the relayed settings through the phone services.
TEST_F(ConfigurationTest, TheDaemonsReadersGetTheRelayedSettings) {
  ready();
  ASSERT_FALSE(config().isPhoneClassDevice());
  // A wrist device without its own voice path: the IMS settings come from the relay.
  const bool voice = config().fSupportsVoice;
  config().fSupportsVoice = false;
  fOwner->executeSync([&] { fOwner->installKeswoldForTesting(fControl); });
  PhoneServicesInterface::bind(fOwner);
  struct Restore {
    bool voice;
    ~Restore() {
      PhoneServicesInterface::bind(nullptr);
      config().fSupportsVoice = voice;
    }
  } restore{voice};
  auto fallback = str("fallback");
  auto before = TsTypeSharedRef::adopt(CopyIMSConfigValue(TSSTR("CarrierName"), fallback.get()));
  EXPECT_EQ(text(before.get()), "fallback");

  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  auto bundle = fControl->copyCarrierBundle();
  auto tech = TsDictionarySharedRef::adopt(copyCarrierTechSettings());
  ASSERT_TRUE(tech);
  EXPECT_TRUE(TsEqual(tech.get(), dictAt(bundle.get(), "TechSettings")));
  EXPECT_EQ(textAt(tech.get(), {"IKE", "LocalIdentifier"}), "123@ims.example");
  auto name = TsTypeSharedRef::adopt(CopyIMSConfigValue(TSSTR("CarrierName"), fallback.get()));
  EXPECT_EQ(text(name.get()), "Acme");
  auto pcscf = TsTypeSharedRef::adopt(CopyIMSConfigValue(TSSTR("Sipvale"), TSSTR("pcscf"), fallback.get()));
  EXPECT_EQ(text(pcscf.get()), "pcscf.example");
  auto apn = PhoneServicesInterface::getInstance()->getIMSAPNSettings(0x20000, 0, nullptr);
  EXPECT_FALSE(apn);  // the service is off
  fControl->setServiceStatus(kServiceStatusActive);
  apn = PhoneServicesInterface::getInstance()->getIMSAPNSettings(0x20000, 0, nullptr);
  ASSERT_TRUE(apn);
  EXPECT_EQ(apn->fApn, "ims.apn");
  IMSInfo info;
  ASSERT_TRUE(PhoneServicesInterface::getInstance()->copyIMSInfo(info));
  EXPECT_EQ(info.impi, "user1");
  vemo::object value =
      PhoneServicesInterface::getInstance()->copyCBValue({"CarrierEntitlements", "ServerURL"}, vemo::object());
  EXPECT_EQ(value.stringValue(), "https://es.example");
}

// The packet data's Wi-Fi choice: without carrier APNs the relayed IMS APN serves its type, and
// only while the service is active.
TEST_F(ConfigurationTest, ThePacketDataListTakesTheRelayedImsApnWhileActive) {
  ready();
  on([&](TestSecondary& m) { m.applyNewConfiguration(true, mainConfig().get()); });
  fOwner->executeSync([&] { fOwner->installKeswoldForTesting(fControl); });
  PhoneServicesInterface::bind(fOwner);
  struct Unbind {
    ~Unbind() { PhoneServicesInterface::bind(nullptr); }
  } unbind;
  auto relayed = [](OstrelPDPConfig& config) {
    std::vector<std::shared_ptr<APNInfo>> found;
    for (int i = 0;; ++i) {
      auto apn = config.getAPNAtIndex(i);
      if (!apn) return found;
      if (apn->fSource == kAPNInfoSourceSpecial) found.push_back(apn);
    }
  };
  OstrelPDPConfigImpl off;
  EXPECT_TRUE(relayed(off).empty());
  fControl->setServiceStatus(kServiceStatusActive);
  OstrelPDPConfigImpl active;
  auto found = relayed(active);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->fApn, "ims.apn");
  EXPECT_EQ(found[0]->fAuthType, "PAP");
  EXPECT_EQ(found[0]->fTechTypeMask, 0x20000u);
  EXPECT_EQ(found[0]->fTypeMask, 0u);
  EXPECT_EQ(found[0]->fAllowedProtocolMask, 3u);
}

// ---- other threads while the queue swaps bundles

TEST_F(ConfigurationTest, ReadersSeeOneBundleWholeWhileTheQueueSwapsThem) {
  ready();
  auto rootB = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(cbRoot().get()));
  TsDictionarySetValueForKey(
      rootB.get(), "IMSConfig",
      dict({{"CarrierName", str("Other")}, {"Signaling", val(dict({{"AllowedPdpTypeMask", num(2)}}))}}).get());
  TsDictionarySetValueForKey(rootB.get(), "TechSettings", dict({{"IKE", val(dict({{"Lifetime", num(60)}}))}}).get());
  const TsDictionarySharedRef configurations[2] = {mainConfig(), mainConfig(TsDictionarySharedRef(rootB.get()))};
  TsDictionarySharedRef compiled[2];
  for (int i = 0; i < 2; ++i) {
    on([&](TestSecondary& m) { m.applyNewConfiguration(true, configurations[i].get()); });
    compiled[i] = fControl->copyCarrierBundle();
  }
  fControl->setServiceStatus(kServiceStatusActive);
  // Each identity read logs two lines: kept out of the capture, which holds every line.
  fLog.server()->setDomainLevel("ps.kws:copyIMSInfo_safe", 100);

  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  auto matchesOne = [&](TsTypeRef value, const char* section) {
    if (!value) return true;  // only while nothing is installed
    return TsEqual(value, dictAt(compiled[0].get(), section)) || TsEqual(value, dictAt(compiled[1].get(), section));
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto tech = TsTypeSharedRef::adopt(fControl->copyTechSettings());
        auto ims = TsTypeSharedRef::adopt(fControl->copyIMSConfig());
        auto viaPath = TsTypeSharedRef::adopt(vemo::bridge(fControl->copyCBValue_safe({"IMSConfig"}, vemo::object())));
        auto name = TsTypeSharedRef::adopt(fControl->copyIMSConfigValue({"CarrierName"}, nullptr));
        IMSInfo info;
        const bool hasInfo = fControl->copyIMSInfo_safe(info);
        auto apn = fControl->getIMSAPNSettings(0x20000, 0, nullptr);
        const bool whole = matchesOne(tech.get(), "TechSettings") && matchesOne(ims.get(), "IMSConfig") &&
                           matchesOne(viaPath.get(), "IMSConfig") &&
                           (!name || text(name.get()) == "Acme" || text(name.get()) == "Other") &&
                           (!hasInfo || info.ipVersion == 3 || info.ipVersion == 2) &&
                           (!apn || apn->fAllowedProtocolMask == 3 || apn->fAllowedProtocolMask == 2);
        if (!whole) ++mismatches;
      }
    });
  }
  on([&](TestSecondary& m) {
    for (int i = 0; i < 1000; ++i) {
      if (i % 2 == 0) {
        m.applyNewConfiguration(true, configurations[(i / 2) % 2].get());
      } else {
        m.applyNewConfiguration(false, nullptr);
      }
    }
  });
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
