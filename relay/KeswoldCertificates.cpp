/*
 * Creates RSA key pairs and PEM certificate requests, splits PEM chains into certificates, and
 * writes certificates and identities to the credential store. A pair from generateRSAKeyPair feeds
 * createCsrPem, the list from parsePemCertificateChain feeds saveCertificate, and saveIdentity
 * stores one certificate with its private key after checkCertificateKeyMatch has compared the two.
 * Failures are logged and come back as an empty, null or false result. The functions share no
 * state in memory; what lasts is in the credential store.
 */
#include "relay/KeswoldCertificates.h"

#include <cerrno>

#include "Platform/Security/Certificates.h"
#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/PreferenceHelpers.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;
constexpr const char* kBeginMarker = "-----BEGIN CERTIFICATE-----";  // 27 characters
constexpr const char* kEndMarker = "-----END CERTIFICATE-----";      // 25 characters
// The parser steps over the markers by these numbers, so they must change together with the texts.
constexpr size_t kBeginLength = 27;
constexpr size_t kEndLength = 25;

hvu::StaticLogger logger() { return makeNamedLogger("nmbr"); }

// Takes over the raw key, which is released with the last reference.
std::shared_ptr<EVP_PKEY> shareKey(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, sec::releaseKey); }

// Two digits for each byte, high half first: 0x4F gives "4F".
std::string hexUpper(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Copies the bytes unchanged, zero bytes included, since the length comes from the iterators. The
// store takes its data as a string.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a log line may say of a key: its kind and size, never its material.
std::string keyDescription(const std::shared_ptr<EVP_PKEY>& key) {
  if (!key) return "(null)";
  return "<RSA private key, " + std::to_string(sec::keyBits(key.get())) + " bits>";
}

}  // namespace

// Zero means success and logs nothing, so callers can pass on every status without testing it.
void logSecurityStatus(const char* operation, int status) {
  if (status != 0) HVU_LOG(logger(), kLevel, "%s failed with %d", operation, status);
}

KeswoldKeyPair generateRSAKeyPair() {
  EVP_PKEY* key = sec::generateRsaKey(2048);
  EVP_PKEY* publicKey = key ? sec::copyPublicKey(key) : nullptr;
  const int status = key && publicKey ? 0 : -EPROTO;
  logSecurityStatus("VltKeyGeneratePair", status);
  // Both keys are still raw pointers here and have to be released by hand. Further down the shared
  // pointers own them.
  if (status != 0) {
    sec::releaseKey(publicKey);
    sec::releaseKey(key);
    return {};
  }
  return {shareKey(publicKey), shareKey(key)};
}

hvu::ts::TsDataSharedRef createCsrPemFromDer(const std::vector<uint8_t>& der) {
  if (der.empty()) return {};
  const std::string body = vemo::base64Encode(der);
  std::string pem = "-----BEGIN CERTIFICATE REQUEST-----\n";
  // Lines of 64 characters, the last one shorter: a body of 100 characters gives lines of 64 and
  // 36.
  for (size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
  pem += "-----END CERTIFICATE REQUEST-----\n";
  return hvu::ts::TsDataSharedRef::adopt(TsDataCreate(pem.data(), pem.size()));
}

hvu::ts::TsDataSharedRef createCsrPem(const KeswoldKeyPair& pair, const std::string& commonName,
                                      const std::string& country, const std::string& state,
                                      const std::string& locality, const std::string& organization,
                                      const std::string& organizationalUnit, const std::string& email) {
  // The common name also becomes the DNS name of the request, so an empty one would leave both
  // blank.
  if (commonName.empty()) {
    HVU_LOG(logger(), kLevel, "CSR cannot be created without CN");
    return {};
  }
  // The common name first, then the rest in this order, each when given.
  std::vector<sec::SubjectEntry> subject = {{"CN", commonName}};
  // Empty fields are left out instead of being written as blank entries. The last identifier is
  // the standard one for an e-mail address, given by number.
  for (const auto& [field, value] : std::vector<sec::SubjectEntry>{{"C", country},
                                                                    {"ST", state},
                                                                    {"L", locality},
                                                                    {"O", organization},
                                                                    {"OU", organizationalUnit},
                                                                    {"1.2.840.113549.1.9.1", email}}) {
    if (!value.empty()) subject.emplace_back(field, value);
  }
  sec::RequestExtensions extensions;
  extensions.keyUsage = 7;
  extensions.dnsNames = {commonName};
  std::vector<uint8_t> der;
  // The key is tested first, so a pair without a private key never reaches the request call. Both
  // cases end in the same log line.
  if (!pair.privateKey || sec::createCertificateRequest(pair.privateKey.get(), subject, extensions, &der) != 0) {
    HVU_LOG(logger(), kLevel, "VltGenerateCertificateRequestWithParameters - failed");
    return {};
  }
  hvu::ts::TsDataSharedRef pem = createCsrPemFromDer(der);
  if (pem) {
    HVU_LOG(logger(), kLevel, "CSR was successfully created");
  } else {
    HVU_LOG(logger(), kLevel, "createCsrPemFromDer - failed");
  }
  return pem;
}

// The arguments are all strings, so the compiler would not notice two in the wrong order.
hvu::ts::TsDataSharedRef createCsrPemFromSubject(const KeswoldKeyPair& pair, const CsrSubject& subject) {
  return createCsrPem(pair, subject.commonName, subject.country, subject.state, subject.locality,
                      subject.organization, subject.organizationalUnit, subject.email);
}

// Collects the blocks between begin and end markers and ignores text outside them. A block that
// does not decode to a certificate is logged and skipped, and the others are kept. An unfinished
// last block ends the scan.
KeswoldCertificateList parsePemCertificateChain(const std::string& pem) {
  if (pem.empty()) {
    HVU_LOG(logger(), kLevel, "TsStringCreateFromExternalRepresentation return empty string");
    return {};
  }
  auto list = std::make_shared<std::vector<KeswoldCertificate>>();
  size_t position = 0;
  while (true) {
    // position never passes the end of the text, because it is set just behind a marker that was
    // found, so the subtraction cannot wrap.
    const size_t begin = pem.size() - position < kBeginLength ? std::string::npos : pem.find(kBeginMarker, position);
    if (begin == std::string::npos) {
      HVU_LOG(logger(), kLevel, "start position not found");
      break;
    }
    HVU_LOG(logger(), kLevel, "start position %zu", begin);
    const size_t end = pem.find(kEndMarker, begin);
    if (end == std::string::npos) {
      HVU_LOG(logger(), kLevel, "end position not found");
      break;
    }
    HVU_LOG(logger(), kLevel, "end position %zu, len %zu", end, end - begin);
    std::string body;
    // The end marker can overlap the begin marker when both share the same five dashes. It then
    // starts at begin + 22, before begin + 27, and the unsigned length below would wrap. In that
    // case the body stays empty.
    if (end >= begin + kBeginLength) {
      // Only line breaks are removed; any other character goes on to the decoder.
      for (char c : pem.substr(begin + kBeginLength, end - begin - kBeginLength)) {
        if (c != '\n' && c != '\r') body += c;
      }
    }
    std::vector<uint8_t> der;
    X509* cert = vemo::base64Decode(body, der) ? sec::createCertificateFromDer(der.data(), der.size()) : nullptr;
    if (!cert) {
      HVU_LOG(logger(), kLevel, "VltCertificateCreateWithData, Invalid certificate data provided");
    } else {
      list->push_back(KeswoldCertificate(cert, sec::CertificateDeleter()));
      HVU_LOG(logger(), kLevel, "Certificate ADDED to the list");
    }
    // Done after a bad block too, so the scan goes on with the next certificate. An end marker at
    // 1000 continues the search at 1025.
    position = end + kEndLength;
  }
  // A list that is returned holds at least one certificate; none at all gives null, as empty input
  // does.
  return list->empty() ? nullptr : list;
}

std::string copySubjectSummary(const KeswoldCertificate& certificate) {
  return sec::certificateSubjectSummary(certificate.get());
}

// An RSA key pair shares one modulus, so the key fits when its modulus equals that of the
// certificate's public key. The answer rests on this comparison; the evaluation status is only
// logged.
bool checkCertificateKeyMatch(const KeswoldCertificate& certificate, const std::shared_ptr<EVP_PKEY>& privateKey) {
  sec::KeyPtr derived(privateKey ? sec::copyPublicKey(privateKey.get()) : nullptr);
  const std::vector<uint8_t> keyModulus = sec::rsaModulus(derived.get());
  sec::KeyPtr certificateKey;
  // Starts as an error, so an evaluation that was never filled in is not logged as a success.
  int evaluation = -EPROTO;
  const int created = sec::copyCertificatePublicKey(certificate.get(), &certificateKey, &evaluation);
  logSecurityStatus("checkCertificateKeyMatch.VltTrustCreateWithCertificates", created);
  if (created != 0) return false;
  logSecurityStatus("checkCertificateKeyMatch.VltTrustEvaluate", evaluation);
  const std::vector<uint8_t> certificateModulus = sec::rsaModulus(certificateKey.get());
  // Two empty moduli would compare equal, so an empty one must not count as a match.
  if (!keyModulus.empty() && keyModulus == certificateModulus) return true;
  HVU_LOG(logger(), kLevel, "checkCertificateKeyMatch, mismatch, modulus1: [%s], modulus2: [%s]",
          hexUpper(keyModulus).c_str(), hexUpper(certificateModulus).c_str());
  return false;
}

bool saveIdentity(const std::string& label, const KeswoldCertificate& certificate,
                  const std::shared_ptr<EVP_PKEY>& privateKey) {
  const std::string certificateText =
      certificate ? "<certificate: " + copySubjectSummary(certificate) + ">" : std::string("(null)");
  HVU_LOG(logger(), kLevel, "saveIdentity: [%s]\nCert: %s\nKey: %s", label.c_str(), certificateText.c_str(),
          keyDescription(privateKey).c_str());
  // The null tests come first because the match check uses the certificate without testing it.
  if (!certificate || !privateKey || !checkCertificateKeyMatch(certificate, privateKey)) {
    HVU_LOG(logger(), kLevel, "saveIdentity [%s] failed", label.c_str());
    return false;
  }
  sec::CredentialStore store(keychainCacheFolder());
  // Objects already under this label are removed so that the new ones replace them. This comes
  // after the match check, so a rejected pair leaves the stored identity as it was. The delete
  // results are only logged, as a first save may find nothing to delete.
  logSecurityStatus("delete key", store.removeObjects(sec::kItemClassKey, label, kKeswoldIdentitiesGroup));
  logSecurityStatus("delete certificate", store.removeObjects(sec::kItemClassCertificate, label, kKeswoldIdentitiesGroup));

  std::string reference;
  const int keyStatus = store.addObject({sec::kItemClassKey, label, kKeswoldIdentitiesGroup,
                                         sec::kAccessibleAlwaysThisDeviceOnly, true,
                                         text(sec::privateKeyPkcs8(privateKey.get())), {}},
                                        &reference);
  logSecurityStatus("save key VltItemAdd", keyStatus);
  if (keyStatus == 0) HVU_LOG(logger(), kLevel, "save key result: %s", reference.c_str());
  // Cleared so that the log line for the certificate cannot show the key's reference.
  reference.clear();
  const int certificateStatus = store.addObject({sec::kItemClassCertificate, label, kKeswoldIdentitiesGroup,
                                                 sec::kAccessibleAlwaysThisDeviceOnly, false,
                                                 text(sec::certificateDer(certificate.get())), {}},
                                                &reference);
  logSecurityStatus("save certificate VltItemAdd", certificateStatus);
  if (certificateStatus == 0) HVU_LOG(logger(), kLevel, "save certificate result: %s", reference.c_str());
  // Both objects are tried whatever happens to the first, but only the two together count as a
  // saved identity.
  return keyStatus == 0 && certificateStatus == 0;
}

// Stores the chain in order and stops at the first failure. No list counts as success with no
// summaries. The summaries include the certificate that failed: a failure at index 2 returns false
// with three entries.
bool saveCertificate(const KeswoldCertificateList& certificates, std::vector<std::string>& summaries) {
  summaries.clear();
  if (!certificates) return true;
  sec::CredentialStore store(keychainCacheFolder());
  for (size_t i = 0; i < certificates->size(); ++i) {
    const KeswoldCertificate& certificate = (*certificates)[i];
    summaries.push_back(copySubjectSummary(certificate));
    const std::string der = text(sec::certificateDer(certificate.get()));
    // The same certificate is removed by its content first, so saving a chain twice replaces its
    // entries. These objects are stored without a label.
    logSecurityStatus("delete previous certificate", store.removeCertificate(der, kKeswoldCertificatesGroup));
    const int status = store.addObject(
        {sec::kItemClassCertificate, std::nullopt, kKeswoldCertificatesGroup, sec::kAccessibleAlwaysThisDeviceOnly,
         false, der, {}});
    logSecurityStatus("saveCertificate.VltItemAdd", status);
    HVU_LOG(logger(), kLevel, "saveCertificate: No need to add to trusted Store");
    if (status != 0) {
      HVU_LOG(logger(), kLevel, "Certificate chain installation interrupted on %zu(th) element - rollback", i);
      for (size_t j = 0; j < i; ++j) HVU_LOG(logger(), kLevel, "Not implemented - remove certificate %zu of the chain", j);
      return false;
    }
  }
  return true;
}
