#pragma once
// The relay crypto service as its users see it: values encrypted and decrypted with the secret of
// the active relay account, secrets handed between the paired devices over a secrets stream.
// The primary creates each account's secret, keeps it in the credential store and publishes it;
// the secondary takes up what arrives. The relay controls also call the free functions directly.
//
//   auto crypto = NimbrelCryptoService::create(std::move(secretsStream));
//   crypto->setBootstrapDictionary(queue, [](auto accounts) { ... });   // starts the stream
//   crypto->setActiveSecret(accountId);
//   auto sealed = TsTypeSharedRef::adopt(crypto->encrypt(TSSTR("key"), value));
//
// The service has no lock: call it on one serial queue, the one given to setBootstrapDictionary.
//
//   std::vector<uint8_t> secret = generateSecret();                // 32 bytes, empty on failure
//   TsDataRef sealed = encryptPropertyList(value, secret);          // owned; n + 28 bytes
//   TsPropertyListRef back = decryptPropertyList(sealed, secret);   // owned; null on any fault

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsString.h"

class CallServicesSyncBase;

class NimbrelCryptoService {
 public:
  // The account identifiers whose secrets arrived.
  using Completion = std::function<void(std::shared_ptr<std::vector<std::string>> accounts)>;

  // Owns the transport of the secrets stream.
  static std::unique_ptr<NimbrelCryptoService> create(std::unique_ptr<CallServicesSyncBase> transport);

  virtual ~NimbrelCryptoService() = default;
  // Starts the secrets stream: `completion` runs on `queue`.
  virtual void setBootstrapDictionary(dispatch::QueueRef queue, Completion completion) = 0;
  virtual void setActiveSecret(const std::string& accountId) = 0;
  virtual void importSecret(const std::string& accountId, const std::vector<uint8_t>& secret) = 0;
  virtual void forceResyncSecret() = 0;
  // Owned by the caller; null on failure. `key` is for log lines only.
  virtual TsPropertyListRef encrypt(TsStringRef key, TsPropertyListRef value) = 0;
  // Owned by the caller; null on failure. `secretName` may be null (the active secret).
  virtual TsPropertyListRef decrypt(TsStringRef key, TsPropertyListRef value, const char* secretName) = 0;
};

// ---- the free functions (logger "nmbr")

inline constexpr size_t kSecretLength = 32;
// Persistent properties (hexadecimal, non-zero on). An explicit zero switches encryption off;
// absent or a text that is no number leaves it on. The default key is honoured on internal
// builds only.
inline constexpr const char* kKeswoldEncryptionProperty = "Keswold.encryption";
inline constexpr const char* kKeswoldDefaultKeyProperty = "Keswold.default.key";
// Credential-store items of the secrets: generic attribute and account prefix.
inline constexpr const char* kKeswoldSecretsCache = "keswold";
inline constexpr const char* kKeswoldSecretAccountPrefix = "com.vorlane.keswold.";

// What a secret needs at least: its first 16 bytes are the AES-128 key.
inline constexpr size_t kMinimumSecretLength = 16;

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string sha1Hex(const std::string& text);
// `count` bytes of the kernel's random source; empty when it failed (logged).
std::vector<uint8_t> randomBytes(size_t count);
// 32 random bytes; empty on failure.
std::vector<uint8_t> generateSecret();

enum class KxOperation { kEncrypt, kDecrypt };
// Encryption: ciphertext, 16-byte tag, 12-byte IV (n + 28 bytes). Decryption takes that form
// back. Owned by the caller; null on any failure, and for a secret under 16 bytes.
TsDataRef KxUpdateTsData(KxOperation operation, TsDataRef data, const std::vector<uint8_t>& secret);
// The value as a binary property list, encrypted; owned, or null.
TsDataRef encryptPropertyList(TsPropertyListRef value, const std::vector<uint8_t>& secret);
// The decrypted property list (immutable, any format); owned, or null.
TsPropertyListRef decryptPropertyList(TsDataRef data, const std::vector<uint8_t>& secret);
