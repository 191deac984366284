#pragma once
// The wrist device's own client certificate: its RSA key pair and certificate request (PEM), and
// installing the identity and the certificate chain the entitlement server sends back as PEM.
//
//   KeswoldKeyPair pair = generateRSAKeyPair();
//   auto csr = createCsrPemFromSubject(pair, {"device.example", "Org"});   // UTF-8 data, or null
//   auto chain = parsePemCertificateChain(pemText);                        // null: none in it
//   bool ok = saveIdentity("KeswoldLocalIdentity", chain->front(), pair.privateKey);
//
// Stateless; lines on the logger "nmbr". Key material never reaches a line.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"

struct KeswoldKeyPair {
  std::shared_ptr<EVP_PKEY> publicKey;   // both null when generation failed
  std::shared_ptr<EVP_PKEY> privateKey;
};

// An empty field is an absent attribute.
struct CsrSubject {
  std::string commonName;
  std::string organization;
  std::string organizationalUnit;
  std::string locality;
  std::string state;
  std::string country;
  std::string email;
};

using KeswoldCertificate = std::shared_ptr<X509>;
using KeswoldCertificateList = std::shared_ptr<std::vector<KeswoldCertificate>>;

inline constexpr const char* kKeswoldIdentitiesGroup = "com.vorlane.identities";
inline constexpr const char* kKeswoldCertificatesGroup = "com.vorlane.certificates";

KeswoldKeyPair generateRSAKeyPair();
hvu::ts::TsDataSharedRef createCsrPem(const KeswoldKeyPair& pair, const std::string& commonName,
                                      const std::string& country, const std::string& state,
                                      const std::string& locality, const std::string& organization,
                                      const std::string& organizationalUnit, const std::string& email);
hvu::ts::TsDataSharedRef createCsrPemFromSubject(const KeswoldKeyPair& pair, const CsrSubject& subject);
// The request's PEM text (lines of 64, each ending in a line feed); null for no bytes.
hvu::ts::TsDataSharedRef createCsrPemFromDer(const std::vector<uint8_t>& der);
KeswoldCertificateList parsePemCertificateChain(const std::string& pem);
bool checkCertificateKeyMatch(const KeswoldCertificate& certificate, const std::shared_ptr<EVP_PKEY>& privateKey);
bool saveIdentity(const std::string& label, const KeswoldCertificate& certificate,
                  const std::shared_ptr<EVP_PKEY>& privateKey);
bool saveCertificate(const KeswoldCertificateList& certificates, std::vector<std::string>& summaries);
std::string copySubjectSummary(const KeswoldCertificate& certificate);
void logSecurityStatus(const char* operation, int status);
