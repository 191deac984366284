#pragma once
// RSA key pairs, PKCS#10 certificate requests and X.509 certificates, as OpenSSL 3 objects.
//
//   sec::KeyPtr pair(sec::generateRsaKey(2048));                 // null on failure
//   std::vector<uint8_t> der;
//   int status = sec::createCertificateRequest(pair.get(), subject, extensions, &der);
//   sec::CertificatePtr cert(sec::createCertificateFromDer(bytes.data(), bytes.size()));
//   sec::KeyPtr pub;  status = sec::copyCertificatePublicKey(cert.get(), &pub);
//
// Statuses: 0, or a negative errno-like failure (-EINVAL for bad input, -EPROTO when the library
// refused).

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Security/RsaKey.h"

namespace sec {

struct CertificateDeleter {
  void operator()(X509* cert) const;
};
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

// A new RSA key pair of `bits`; null on failure.
EVP_PKEY* generateRsaKey(int bits);
// A key holding only the public half; null on failure.
EVP_PKEY* copyPublicKey(EVP_PKEY* key);
// The private key as PKCS#8 DER; empty on failure.
std::vector<uint8_t> privateKeyPkcs8(EVP_PKEY* key);
// The RSA modulus, big-endian, without leading zeros; empty for null or a key that is no RSA key.
std::vector<uint8_t> rsaModulus(const EVP_PKEY* key);

// One subject entry: a short name or a dotted OID, and its UTF-8 text.
using SubjectEntry = std::pair<std::string, std::string>;
struct RequestExtensions {
  unsigned keyUsage = 0;              // X.509 bits: 1 digital signature, 2 non-repudiation, 4 key encipherment
  std::vector<std::string> dnsNames;  // subject alternative names
};
// A PKCS#10 request in DER for `key`'s public key, signed with `key` (SHA-256); each subject
// entry is one relative distinguished name, in order, as a UTF8String; the key usage is critical.
int createCertificateRequest(EVP_PKEY* key, const std::vector<SubjectEntry>& subject,
                             const RequestExtensions& extensions, std::vector<uint8_t>* der);

// The certificate of exactly these DER bytes; null otherwise.
X509* createCertificateFromDer(const uint8_t* der, size_t length);
std::vector<uint8_t> certificateDer(X509* cert);
// Through a verification context with the basic X.509 policy (its verdict unused): the public
// key. `verifyStatus` gets 0 when the evaluation ran, whatever its verdict.
int copyCertificatePublicKey(X509* cert, KeyPtr* out, int* verifyStatus = nullptr);
// The subject's common name, else its RFC 2253 one-line form.
std::string certificateSubjectSummary(X509* cert);

}  // namespace sec
