#include "Platform/Security/Crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace sec {

namespace {

std::atomic<int> sRandomFailure{0};

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// OpenSSL counts in int: larger inputs are refused rather than cut.
bool fitsInt(size_t n) { return n <= static_cast<size_t>(INT32_MAX); }

}  // namespace

bool aes128GcmSeal(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, size_t aadLength, const uint8_t* in,
                   size_t length, uint8_t* out, uint8_t* tag) {
  if (!fitsInt(length) || !fitsInt(aadLength)) return false;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmIvLength), nullptr) != 1) {
    return false;
  }
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1) return false;
  if (aadLength && EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLength)) != 1) return false;
  if (length && EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) != 1) return false;
  if (EVP_EncryptFinal_ex(ctx.get(), out + length, &n) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagLength), tag) == 1;
}

bool aes128GcmOpen(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, size_t aadLength, const uint8_t* in,
                   size_t length, const uint8_t* tag, uint8_t* out) {
  if (!fitsInt(length) || !fitsInt(aadLength)) return false;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmIvLength), nullptr) != 1) {
    return false;
  }
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1) return false;
  if (aadLength && EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLength)) != 1) return false;
  if (length && EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) != 1) return false;
  // The expected tag goes in before the final step, which compares it in constant time.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagLength),
                          const_cast<uint8_t*>(tag)) != 1) {
    return false;
  }
  return EVP_DecryptFinal_ex(ctx.get(), out + length, &n) == 1;
}

std::vector<uint8_t> sha1(const void* bytes, size_t length) {
  std::vector<uint8_t> digest(kSha1Length);
  unsigned int n = 0;
  static const uint8_t kNothing = 0;
  if (EVP_Digest(bytes ? bytes : &kNothing, length, digest.data(), &n, EVP_sha1(), nullptr) != 1 ||
      n != kSha1Length) {
    return {};
  }
  return digest;
}

int randomFill(uint8_t* bytes, size_t length) {
  if (int error = sRandomFailure.load()) return error;
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::getrandom(bytes + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

namespace testing {
void setRandomFailure(int error) { sRandomFailure.store(error); }
}  // namespace testing

}  // namespace sec
