// The certificate and key helpers against the openssl program: the request it reads back and
// verifies, chains of certificates it made, and the identity and chain items in the real
// credential store under a temporary root.

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Security/Certificates.h"
#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/relay/OpensslSupport.h"
#include "relay/KeswoldCertificates.h"

namespace {

using namespace relaytest;
using namespace std::chrono_literals;

std::string textOf(const hvu::ts::TsDataSharedRef& data) {
  if (!data) return {};
  return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data.get())), TsDataGetLength(data.get()));
}

// Certificates the openssl program made, each for a key of its own, once for the suite.
class Material {
 public:
  static Material& get() {
    static Material made;
    return made;
  }
  std::string pem(int i) const { return fPems[static_cast<size_t>(i)]; }
  std::string folder() const { return fFolder; }

 private:
  Material() {
    fFolder = wdtest::processRoot() + "/keswold-certs";
    std::filesystem::create_directories(fFolder);
    for (int i = 1; i <= 3; ++i) {
      const std::string base = fFolder + "/c" + std::to_string(i);
      fPems.push_back(makeSelfSigned(base, "chain" + std::to_string(i)));
    }
  }
  std::string fFolder;
  std::vector<std::string> fPems;
};

class KeswoldCertificatesTest : public ::testing::Test {
 protected:
  ~KeswoldCertificatesTest() override { sec::testing::setFailNthChange(0, 0); }
  std::string file(const std::string& name) const { return fRoot("/" + name); }
  std::vector<std::string> lines() const { return fLog.texts("nmbr"); }
  size_t count(const std::string& line) const { return fLog.count("nmbr", line); }
  std::vector<sec::CredentialObject> objects(const char* itemClass, const char* group) const {
    std::vector<sec::CredentialObject> out;
    sec::CredentialStore(keychainCacheFolder()).copyObjects(itemClass, group, &out);
    return out;
  }
  // A certificate of `pair`'s key, made by the openssl program.
  KeswoldCertificate certificateFor(const KeswoldKeyPair& pair, const std::string& cn) {
    const std::vector<uint8_t> der = sec::privateKeyPkcs8(pair.privateKey.get());
    const std::string keyFile = file("own.key.der");
    std::ofstream(keyFile, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
    auto [status, out] = openssl({"req", "-x509", "-new", "-key", keyFile, "-keyform", "DER", "-out", file("own.pem"),
                                  "-days", "2", "-subj", "/CN=" + cn});
    EXPECT_EQ(status, 0) << out;
    auto list = parsePemCertificateChain(readFile(file("own.pem")));
    return list ? list->front() : nullptr;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
};

// ---- the request

TEST_F(KeswoldCertificatesTest, RequestWithTheFullSubjectIsWhatTheOpensslProgramVerifies) {
  KeswoldKeyPair pair = generateRSAKeyPair();
  ASSERT_TRUE(pair.publicKey && pair.privateKey);
  EXPECT_EQ(sec::keyBits(pair.publicKey.get()), 2048);
  auto pem = createCsrPemFromSubject(pair, {"dev.example", "Örg", "Unit", "Town", "State", "US", "a@b.example"});
  ASSERT_TRUE(pem);
  EXPECT_EQ(count("CSR was successfully created"), 1u);
  std::ofstream(file("req.pem")) << textOf(pem);

  auto [status, text] = openssl({"req", "-in", file("req.pem"), "-noout", "-text", "-verify"});
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical"), std::string::npos) << text;
  EXPECT_NE(text.find("Digital Signature, Non Repudiation, Key Encipherment"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:dev.example"), std::string::npos) << text;
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;

  // The subject, in order, every entry a UTF8String.
  auto [parsed, asn1] = openssl({"asn1parse", "-in", file("req.pem")});
  ASSERT_EQ(parsed, 0) << asn1;
  const std::vector<std::string> names = {"commonName",       "countryName",           "stateOrProvinceName",
                                          "localityName",     "organizationName",      "organizationalUnitName",
                                          "emailAddress"};
  std::vector<std::string> seen;
  std::istringstream in(asn1);
  std::string line;
  std::string previous;
  while (std::getline(in, line)) {
    for (const std::string& n : names) {
      if (previous.find("OBJECT") != std::string::npos && previous.find(":" + n) != std::string::npos) {
        seen.push_back(n);
        EXPECT_NE(line.find("UTF8STRING"), std::string::npos) << line;
      }
    }
    previous = line;
  }
  EXPECT_EQ(seen, names);
}

TEST_F(KeswoldCertificatesTest, RequestWithOnlyACommonNameAndWithout) {
  KeswoldKeyPair pair = generateRSAKeyPair();
  auto pem = createCsrPem(pair, "only.example", "", "", "", "", "", "");
  ASSERT_TRUE(pem);
  std::ofstream(file("cn.pem")) << textOf(pem);
  auto [status, text] = openssl({"req", "-in", file("cn.pem"), "-noout", "-subject", "-text", "-verify"});
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("DNS:only.example"), std::string::npos) << text;
  auto [parsed, asn1] = openssl({"asn1parse", "-in", file("cn.pem")});
  size_t attributes = 0;
  for (const char* n : {":commonName", ":countryName", ":stateOrProvinceName", ":localityName", ":organizationName",
                        ":organizationalUnitName", ":emailAddress"}) {
    for (size_t at = asn1.find(n); at != std::string::npos; at = asn1.find(n, at + 1)) ++attributes;
  }
  EXPECT_EQ(attributes, 1u) << asn1;

  CsrSubject noName;
  noName.organization = "Org";
  EXPECT_FALSE(createCsrPemFromSubject(pair, noName));
  EXPECT_EQ(count("CSR cannot be created without CN"), 1u);
}

TEST_F(KeswoldCertificatesTest, PemOfTheRequestBytes) {
  std::vector<uint8_t> der(96);
  for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<uint8_t>(i * 7);
  const std::string body = vemo::base64Encode(der);
  ASSERT_EQ(body.size(), 128u);
  EXPECT_EQ(textOf(createCsrPemFromDer(der)), "-----BEGIN CERTIFICATE REQUEST-----\n" + body.substr(0, 64) + "\n" +
                                                  body.substr(64) + "\n-----END CERTIFICATE REQUEST-----\n");
  const std::string shorter = textOf(createCsrPemFromDer(std::vector<uint8_t>(50, 1)));
  EXPECT_EQ(shorter.back(), '\n');
  EXPECT_EQ(std::count(shorter.begin(), shorter.end(), '\n'), 4);
  EXPECT_FALSE(createCsrPemFromDer({}));
}

// ---- the chain

TEST_F(KeswoldCertificatesTest, ChainsOfPemCertificates) {
  Material& m = Material::get();
  auto damaged = [](std::string pem) {
    pem[40] = pem[40] == 'A' ? 'B' : 'A';  // inside the body: the DER no longer parses or has trailing garbage
    pem.insert(40, "!!!!");
    return pem;
  };
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> subjects;  // empty: null
    std::vector<std::string> lines;     // each written once
    std::string last;
  };
  const std::vector<Row> rows = {
      {"three with text around them", "before\n" + m.pem(0) + "between\n" + m.pem(1) + m.pem(2) + "after\n",
       {"chain1", "chain2", "chain3"}, {}, "start position not found"},
      {"a begin marker without an end", m.pem(0) + "-----BEGIN CERTIFICATE-----\nAAAA\n", {"chain1"}, {},
       "end position not found"},
      {"only a begin marker", "-----BEGIN CERTIFICATE-----\nAAAA\n", {}, {}, "end position not found"},
      {"a damaged body", m.pem(0) + damaged(m.pem(1)) + m.pem(2), {"chain1", "chain3"},
       {"VltCertificateCreateWithData, Invalid certificate data provided"}, "start position not found"},
      {"no certificate", "just text", {}, {}, "start position not found"},
      {"empty", "", {}, {"TsStringCreateFromExternalRepresentation return empty string"},
       "TsStringCreateFromExternalRepresentation return empty string"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fLog.capture().clear();
    KeswoldCertificateList list = parsePemCertificateChain(r.text);
    std::vector<std::string> subjects;
    if (list) {
      for (const auto& c : *list) subjects.push_back(copySubjectSummary(c));
    }
    EXPECT_EQ(subjects, r.subjects);
    EXPECT_EQ(!list, r.subjects.empty());
    EXPECT_EQ(count("Certificate ADDED to the list"), r.subjects.size());
    for (const std::string& line : r.lines) EXPECT_EQ(count(line), 1u) << line;
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), r.last);
  }
}

// ---- the identity

TEST_F(KeswoldCertificatesTest, IdentityOfAMatchingPairReplacesTheEarlierOneOfItsLabel) {
  sec::CredentialStore store(keychainCacheFolder());
  ASSERT_EQ(store.replaceOrAdd({"svc", "acct", std::nullopt, std::string("v"), sec::kAccessibleAlwaysThisDeviceOnly}), 0);
  KeswoldKeyPair other = generateRSAKeyPair();
  KeswoldCertificate otherCert = certificateFor(other, "other");
  ASSERT_TRUE(saveIdentity("OtherLabel", otherCert, other.privateKey));

  KeswoldKeyPair pair = generateRSAKeyPair();
  KeswoldCertificate cert = certificateFor(pair, "own.example");
  ASSERT_TRUE(cert);
  fLog.capture().clear();
  EXPECT_TRUE(saveIdentity("KeswoldLocalIdentity", cert, pair.privateKey));
  EXPECT_EQ(count("delete key failed with -25300"), 1u);
  EXPECT_EQ(count("delete certificate failed with -25300"), 1u);
  EXPECT_TRUE(saveIdentity("KeswoldLocalIdentity", cert, pair.privateKey));  // again: replaced, not doubled

  auto keys = objects(sec::kItemClassKey, kKeswoldIdentitiesGroup);
  auto certs = objects(sec::kItemClassCertificate, kKeswoldIdentitiesGroup);
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(certs.size(), 2u);
  std::vector<std::string> keyLabels;
  for (const auto& k : keys) {
    keyLabels.push_back(k.label.value_or("(none)"));
    EXPECT_TRUE(k.permanent);
    EXPECT_EQ(k.accessibility, sec::kAccessibleAlwaysThisDeviceOnly);
  }
  std::sort(keyLabels.begin(), keyLabels.end());
  EXPECT_EQ(keyLabels, (std::vector<std::string>{"KeswoldLocalIdentity", "OtherLabel"}));
  const std::vector<uint8_t> pkcs8 = sec::privateKeyPkcs8(pair.privateKey.get());
  const std::vector<uint8_t> certDer = sec::certificateDer(cert.get());
  bool keyFound = false;
  bool certFound = false;
  for (const auto& k : keys) keyFound = keyFound || k.data == std::string(pkcs8.begin(), pkcs8.end());
  for (const auto& c : certs) certFound = certFound || c.data == std::string(certDer.begin(), certDer.end());
  EXPECT_TRUE(keyFound);
  EXPECT_TRUE(certFound);
  sec::CredentialItem generic;
  EXPECT_EQ(store.copyFirst({"svc", std::string("acct"), std::nullopt}, &generic), 0);
  EXPECT_EQ(generic.data, std::string("v"));

  // The lines name the objects, never the key's material.
  const std::string base64 = vemo::base64Encode(pkcs8).substr(0, 48);
  for (const std::string& line : fLog.capture().texts()) {
    EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    EXPECT_EQ(line.find(base64), std::string::npos) << line;
  }
  EXPECT_EQ(count("saveIdentity: [KeswoldLocalIdentity]\nCert: <certificate: own.example>\nKey: <RSA private key, 2048 bits>"),
            2u);
  const std::vector<std::string> all = lines();
  for (const std::string& line : all) {
    if (line.rfind("save key result: ", 0) == 0) {
      EXPECT_GT(line.size(), std::string("save key result: ").size());
    }
  }
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("save certificate result: ", 0) == 0; }),
            2);
}

TEST_F(KeswoldCertificatesTest, IdentityOfAnotherKeysCertificateIsRefused) {
  KeswoldKeyPair pair = generateRSAKeyPair();
  KeswoldKeyPair other = generateRSAKeyPair();
  KeswoldCertificate foreign = certificateFor(other, "foreign");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(saveIdentity("KeswoldLocalIdentity", foreign, pair.privateKey));
  auto hex = [](const std::vector<uint8_t>& b) {
    std::string out;
    char buf[3];
    for (uint8_t c : b) {
      std::snprintf(buf, sizeof buf, "%02X", c);
      out += buf;
    }
    return out;
  };
  sec::KeyPtr otherPublic(sec::copyPublicKey(other.privateKey.get()));
  EXPECT_EQ(count("checkCertificateKeyMatch, mismatch, modulus1: [" + hex(sec::rsaModulus(pair.publicKey.get())) +
                  "], modulus2: [" + hex(sec::rsaModulus(otherPublic.get())) + "]"),
            1u);
  EXPECT_EQ(count("saveIdentity [KeswoldLocalIdentity] failed"), 1u);
  EXPECT_TRUE(objects(sec::kItemClassKey, kKeswoldIdentitiesGroup).empty());
  EXPECT_TRUE(objects(sec::kItemClassCertificate, kKeswoldIdentitiesGroup).empty());
}

// ---- the chain's installation

TEST_F(KeswoldCertificatesTest, ChainInstallationAndItsInterruption) {
  Material& m = Material::get();
  auto chain = parsePemCertificateChain(m.pem(0) + m.pem(1) + m.pem(2));
  ASSERT_TRUE(chain);
  std::vector<std::string> summaries = {"stale"};
  EXPECT_TRUE(saveCertificate(chain, summaries));
  EXPECT_EQ(summaries, (std::vector<std::string>{"chain1", "chain2", "chain3"}));
  EXPECT_EQ(count("saveCertificate: No need to add to trusted Store"), 3u);
  EXPECT_EQ(objects(sec::kItemClassCertificate, kKeswoldCertificatesGroup).size(), 3u);
  EXPECT_TRUE(saveCertificate(chain, summaries));  // the same chain again replaces it
  EXPECT_EQ(objects(sec::kItemClassCertificate, kKeswoldCertificatesGroup).size(), 3u);

  EXPECT_TRUE(saveCertificate(std::make_shared<std::vector<KeswoldCertificate>>(), summaries));
  EXPECT_TRUE(summaries.empty());
}

TEST_F(KeswoldCertificatesTest, ChainInstallationFailingOnTheThirdKeepsTheFirstTwo) {
  Material& m = Material::get();
  auto chain = parsePemCertificateChain(m.pem(0) + m.pem(1) + m.pem(2));
  ASSERT_TRUE(chain);
  // Every change reaches the store once it exists: per certificate a removal, then the addition.
  sec::CredentialStore store(keychainCacheFolder());
  ASSERT_EQ(store.replaceOrAdd({"svc", "acct", std::nullopt, std::string("v"), sec::kAccessibleAlwaysThisDeviceOnly}), 0);
  sec::testing::setFailNthChange(6, -5);
  fLog.capture().clear();
  std::vector<std::string> summaries;
  EXPECT_FALSE(saveCertificate(chain, summaries));
  EXPECT_EQ(count("saveCertificate.VltItemAdd failed with -5"), 1u);
  EXPECT_EQ(count("Certificate chain installation interrupted on 2(th) element - rollback"), 1u);
  EXPECT_EQ(count("Not implemented - remove certificate 0 of the chain"), 1u);
  EXPECT_EQ(count("Not implemented - remove certificate 1 of the chain"), 1u);
  EXPECT_EQ(count("Not implemented - remove certificate 2 of the chain"), 0u);
  auto stored = objects(sec::kItemClassCertificate, kKeswoldCertificatesGroup);
  ASSERT_EQ(stored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t> der = sec::certificateDer((*chain)[i].get());
    EXPECT_EQ(stored[i].data, std::string(der.begin(), der.end()));
    EXPECT_FALSE(stored[i].label);
  }
}

TEST_F(KeswoldCertificatesTest, SecurityStatusIsLoggedOnlyWhenNotZero) {
  logSecurityStatus("op zero", 0);
  logSecurityStatus("op", -25300);
  EXPECT_EQ(lines(), (std::vector<std::string>{"op failed with -25300"}));
}

}  // namespace
