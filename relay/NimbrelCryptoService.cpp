#include "relay/NimbrelCryptoService.h"

#include <cerrno>

#include "Platform/Security/Crypto.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Base/ModuleLoggers.h"

namespace {

hvu::StaticLogger cryptoLogger() { return makeNamedLogger("nmbr"); }

// The additional authenticated data of every relay value: the same 9 bytes on every device.
constexpr uint8_t kAad[] = {'K', 'S', 'W', 'R', 'E', 'L', 'A', 'Y', '1'};
static_assert(sizeof(kAad) == 9);

constexpr size_t kOverhead = sec::kAesGcmTagLength + sec::kAesGcmIvLength;  // 28

TsDataRef seal(const uint8_t* in, size_t n, const uint8_t* key) {
  std::vector<uint8_t> iv = randomBytes(sec::kAesGcmIvLength);
  if (iv.size() != sec::kAesGcmIvLength) {
    HVU_LOG(cryptoLogger(), 40, "KxUpdateTsData, failed to generate random iv");
    return nullptr;
  }
  std::vector<uint8_t> out(n + kOverhead);
  if (!sec::aes128GcmSeal(key, iv.data(), kAad, sizeof(kAad), in, n, out.data(), out.data() + n)) return nullptr;
  std::copy(iv.begin(), iv.end(), out.begin() + static_cast<std::ptrdiff_t>(n + sec::kAesGcmTagLength));
  return TsDataCreate(out.data(), out.size());
}

TsDataRef open(const uint8_t* in, size_t length, const uint8_t* key) {
  if (length < kOverhead) {
    HVU_LOG(cryptoLogger(), 40, "KxUpdateTsData, input data has wrong length: %d", static_cast<int>(length));
    return nullptr;
  }
  const size_t n = length - kOverhead;
  std::vector<uint8_t> out(n);
  // A mismatched tag or a failed cipher is not logged: a value of another secret is expected
  // while the one that opens it is searched for.
  if (!sec::aes128GcmOpen(key, in + n + sec::kAesGcmTagLength, kAad, sizeof(kAad), in, n, in + n, out.data())) {
    return nullptr;
  }
  return TsDataCreate(out.data(), out.size());
}

}  // namespace

std::string sha1Hex(const std::string& text) {
  std::vector<uint8_t> digest = sec::sha1(text.data(), text.size());
  return hvu::hexContiguous(digest.data(), digest.size());
}

std::vector<uint8_t> randomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  if (int error = sec::randomFill(bytes.data(), count)) {
    HVU_LOG(cryptoLogger(), 40, "VltRandomCopyBytes failed, errno %d", error);
    return {};
  }
  return bytes;
}

std::vector<uint8_t> generateSecret() { return randomBytes(kSecretLength); }

TsDataRef KxUpdateTsData(KxOperation operation, TsDataRef data, const std::vector<uint8_t>& secret) {
  // A secret too short for the key would make the cipher read past its end.
  if (!data || secret.size() < kMinimumSecretLength) return nullptr;
  const uint8_t* bytes = TsDataGetBytePtr(data);
  const size_t length = TsDataGetLength(data);
  static const uint8_t kEmpty = 0;
  if (!bytes) bytes = &kEmpty;
  return operation == KxOperation::kEncrypt ? seal(bytes, length, secret.data()) : open(bytes, length, secret.data());
}

TsDataRef encryptPropertyList(TsPropertyListRef value, const std::vector<uint8_t>& secret) {
  std::string error;
  TsDataRef plain = value ? TsPropertyListCreateData(value, kTsPropertyListBinaryFormat, &error) : nullptr;
  if (!plain) {
    HVU_LOG(cryptoLogger(), 40, "failed to serialize propertylist");
    return nullptr;
  }
  TsDataRef sealed = KxUpdateTsData(KxOperation::kEncrypt, plain, secret);
  TsRelease(plain);
  return sealed;
}

TsPropertyListRef decryptPropertyList(TsDataRef data, const std::vector<uint8_t>& secret) {
  TsDataRef plain = KxUpdateTsData(KxOperation::kDecrypt, data, secret);
  if (!plain) return nullptr;
  TsPropertyListRef value = TsPropertyListCreateWithData(plain, kTsPropertyListImmutable, nullptr, nullptr);
  TsRelease(plain);
  return value;
}
