#pragma once
// RSA public keys, as OpenSSL 3 key objects.
//
//   sec::KeyPtr key(sec::createRsaPublicKeyFromPkcs1(der.data(), der.size()));
//   if (!key) { ...not an RSA public key... }
//   bool ok = sec::verifyPkcs1Sha1Digest(key.get(), digest, 20, signature, length);
//
// A key made here is owned by the caller and given back with sec::releaseKey (or held by a
// sec::KeyPtr).

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sec {

// The RSA public key of `der`, an RSAPublicKey structure in DER (PKCS#1); null when the bytes
// are not exactly one such structure (trailing bytes included) or the library refuses the key.
EVP_PKEY* createRsaPublicKeyFromPkcs1(const uint8_t* der, size_t length);
void releaseKey(EVP_PKEY* key);  // null is fine
// The modulus size in bits; 0 for null.
int keyBits(const EVP_PKEY* key);

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { releaseKey(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

}  // namespace sec

namespace sec {

inline constexpr size_t kSha1DigestLength = 20;

// Whether `signature` is `key`'s RSA signature (PKCS#1 v1.5 padding, digest SHA-1) of the
// SHA-1 digest `digest` (kSha1DigestLength bytes). False for a null key or a wrong length.
bool verifySha1DigestSignature(EVP_PKEY* key, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                               size_t signatureLength);

}  // namespace sec

namespace sec {

// An incremental SHA-1 digest.
//
//   sec::Sha1 sha; sha.update(bytes, n); ...; uint8_t out[20]; sha.finish(out);
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(const void* bytes, size_t length);
  // Writes the kSha1DigestLength bytes; false when the library failed (then `out` is zeroed).
  bool finish(uint8_t* out);

 private:
  EVP_MD_CTX* fContext;
  bool fFailed = false;
};

}  // namespace sec
