#include "Platform/Security/RsaKey.h"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

namespace sec {

namespace {

// Whether the DER starts as an RSAPublicKey does: a SEQUENCE whose first member is an INTEGER
// (the modulus). The decoder would also take a SubjectPublicKeyInfo (whose first member is a
// SEQUENCE), which is not the form this key is given in.
bool looksLikePkcs1(const uint8_t* der, size_t length) {
  if (length < 4 || der[0] != 0x30) return false;
  size_t at = 2;
  if (der[1] & 0x80) at += der[1] & 0x7f;
  return at < length && der[at] == 0x02;
}

}  // namespace

EVP_PKEY* createRsaPublicKeyFromPkcs1(const uint8_t* der, size_t length) {
  if (der == nullptr || !looksLikePkcs1(der, length)) return nullptr;
  EVP_PKEY* key = nullptr;
  // "type-specific" is the bare RSAPublicKey structure, not the SubjectPublicKeyInfo around it.
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (ctx == nullptr) return nullptr;
  const unsigned char* at = der;
  size_t left = length;
  bool decoded = OSSL_DECODER_from_data(ctx, &at, &left) == 1;
  OSSL_DECODER_CTX_free(ctx);
  if (!decoded || left != 0 || key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

void releaseKey(EVP_PKEY* key) { EVP_PKEY_free(key); }

int keyBits(const EVP_PKEY* key) { return key ? EVP_PKEY_get_bits(key) : 0; }

}  // namespace sec

namespace sec {

bool verifySha1DigestSignature(EVP_PKEY* key, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                               size_t signatureLength) {
  if (key == nullptr || digest == nullptr || signature == nullptr || digestLength != kSha1DigestLength ||
      signatureLength == 0) {
    return false;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (ctx == nullptr) return false;
  bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_verify(ctx, signature, signatureLength, digest, digestLength) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

}  // namespace sec

namespace sec {

Sha1::Sha1() : fContext(EVP_MD_CTX_new()) {
  fFailed = fContext == nullptr || EVP_DigestInit_ex(fContext, EVP_sha1(), nullptr) != 1;
}

Sha1::~Sha1() { EVP_MD_CTX_free(fContext); }

void Sha1::update(const void* bytes, size_t length) {
  if (!fFailed && length > 0 && EVP_DigestUpdate(fContext, bytes, length) != 1) fFailed = true;
}

bool Sha1::finish(uint8_t* out) {
  unsigned int length = 0;
  if (fFailed || EVP_DigestFinal_ex(fContext, out, &length) != 1 || length != kSha1DigestLength) {
    std::memset(out, 0, kSha1DigestLength);
    fFailed = true;
    return false;
  }
  return true;
}

}  // namespace sec
