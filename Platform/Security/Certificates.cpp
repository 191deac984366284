#include "Platform/Security/Certificates.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace sec {

void CertificateDeleter::operator()(X509* cert) const { X509_free(cert); }

EVP_PKEY* generateRsaKey(int bits) {
  if (bits < 1024) return nullptr;
  return EVP_RSA_gen(static_cast<unsigned>(bits));
}

EVP_PKEY* copyPublicKey(EVP_PKEY* key) {
  if (!key) return nullptr;
  unsigned char* out = nullptr;
  const int length = i2d_PUBKEY(key, &out);
  if (length <= 0) return nullptr;
  const unsigned char* p = out;
  EVP_PKEY* copy = d2i_PUBKEY(nullptr, &p, length);
  OPENSSL_free(out);
  return copy;
}

std::vector<uint8_t> privateKeyPkcs8(EVP_PKEY* key) {
  if (!key) return {};
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) return {};
  unsigned char* out = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return {};
  std::vector<uint8_t> der(out, out + length);
  OPENSSL_clear_free(out, static_cast<size_t>(length));
  return der;
}

std::vector<uint8_t> rsaModulus(const EVP_PKEY* key) {
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return {};
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 || !n) return {};
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  BN_free(n);
  return out;
}

namespace {

bool addExtension(X509_REQ* req, STACK_OF(X509_EXTENSION) * list, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  sk_X509_EXTENSION_push(list, ext);
  return true;
}

}  // namespace

int createCertificateRequest(EVP_PKEY* key, const std::vector<SubjectEntry>& subject,
                             const RequestExtensions& extensions, std::vector<uint8_t>* der) {
  if (!key || !der) return -EINVAL;
  der->clear();
  X509_REQ* req = X509_REQ_new();
  if (!req) return -ENOMEM;
  int status = -EPROTO;
  X509_NAME* name = X509_NAME_new();
  STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
  do {
    if (!name || !list || X509_REQ_set_version(req, 0) != 1) break;
    bool ok = true;
    for (const auto& [field, text] : subject) {
      ASN1_OBJECT* object = OBJ_txt2obj(field.c_str(), 0);
      // The type given as is (not MBSTRING_*): a UTF8String whatever the characters, where the
      // library would pick PrintableString.
      ok = object && X509_NAME_add_entry_by_OBJ(name, object, V_ASN1_UTF8STRING,
                                                reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<int>(text.size()), -1, 0) == 1;
      ASN1_OBJECT_free(object);
      if (!ok) break;
    }
    if (!ok || X509_REQ_set_subject_name(req, name) != 1 || X509_REQ_set_pubkey(req, key) != 1) break;
    if (extensions.keyUsage) {
      std::string usage = "critical";
      if (extensions.keyUsage & 1) usage += ",digitalSignature";
      if (extensions.keyUsage & 2) usage += ",nonRepudiation";
      if (extensions.keyUsage & 4) usage += ",keyEncipherment";
      if (!addExtension(req, list, NID_key_usage, usage)) break;
    }
    if (!extensions.dnsNames.empty()) {
      std::string names;
      for (const std::string& dns : extensions.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
      if (!addExtension(req, list, NID_subject_alt_name, names)) break;
    }
    if (sk_X509_EXTENSION_num(list) > 0 && X509_REQ_add_extensions(req, list) != 1) break;
    if (X509_REQ_sign(req, key, EVP_sha256()) <= 0) break;
    unsigned char* out = nullptr;
    const int length = i2d_X509_REQ(req, &out);
    if (length <= 0) break;
    der->assign(out, out + length);
    OPENSSL_free(out);
    status = 0;
  } while (false);
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  X509_NAME_free(name);
  X509_REQ_free(req);
  return status;
}

X509* createCertificateFromDer(const uint8_t* der, size_t length) {
  if (!der || length == 0) return nullptr;
  const unsigned char* p = der;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(length));
  if (cert && p != der + length) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::vector<uint8_t> certificateDer(X509* cert) {
  if (!cert) return {};
  unsigned char* out = nullptr;
  const int length = i2d_X509(cert, &out);
  if (length <= 0) return {};
  std::vector<uint8_t> der(out, out + length);
  OPENSSL_free(out);
  return der;
}

int copyCertificatePublicKey(X509* cert, KeyPtr* out, int* verifyStatus) {
  if (!cert || !out) return -EINVAL;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  int status = -EPROTO;
  if (store && ctx && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1) {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    // Only whether the evaluation ran: an untrusted chain is no failure here.
    const int verdict = X509_verify_cert(ctx);
    if (verifyStatus) *verifyStatus = verdict < 0 ? -EPROTO : 0;
    EVP_PKEY* key = X509_get_pubkey(X509_STORE_CTX_get0_cert(ctx));
    if (key) {
      out->reset(key);
      status = 0;
    }
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return status;
}

std::string certificateSubjectSummary(X509* cert) {
  if (!cert) return {};
  X509_NAME* name = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index >= 0) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length >= 0) {
      std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
      OPENSSL_free(utf8);
      return cn;
    }
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string line(data ? data : "", data ? static_cast<size_t>(length) : 0);
  BIO_free(bio);
  return line;
}

}  // namespace sec
