/*
 * Encrypts and decrypts property lists with AES-128-GCM and looks after the per-account secrets
 * that serve as keys. The free functions keep no state; the service adds fSecrets, an in-memory
 * map filled from the credential store, from the secrets stream or by generating a secret. A value
 * to encrypt passes through ensureSecretsLoaded, the lookup of the active account's secret,
 * encryptPropertyList, KxUpdateTsData and seal; decryption mirrors that path down to open. While
 * encryption is switched on, encrypt gives null until setActiveSecret has named an account whose
 * secret is held, whereas decrypt can fall back on the other held secrets.
 */
#include "relay/NimbrelCryptoService.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>

#include "Platform/Security/Crypto.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

// The default secret of the test mode: 64 hexadecimal digits, the same on every device of the
// system (the build setting WD_RELAY_DEFAULT_SECRET).
#ifndef WD_RELAY_DEFAULT_SECRET
#define WD_RELAY_DEFAULT_SECRET "6e41ee576d96613a2b4d283ecc17811e9f3c2bf41dac7959c207c4d6568da293"
#endif

namespace {

hvu::StaticLogger cryptoLogger() { return makeNamedLogger("nmbr"); }

// The additional authenticated data of every relay value: the same 9 bytes on every device.
constexpr uint8_t kAad[] = {'K', 'S', 'W', 'R', 'E', 'L', 'A', 'Y', '1'};
// Letters listed one by one leave no terminating zero. As a string literal the array would have 10
// bytes, and tags made with the 9-byte form would no longer match.
static_assert(sizeof(kAad) == 9);

// What sealing adds to its input: a 16-byte tag and a 12-byte IV. An empty input thus becomes 28
// bytes, the shortest sealed value.
constexpr size_t kOverhead = sec::kAesGcmTagLength + sec::kAesGcmIvLength;  // 28

// The output is laid out as ciphertext, tag, IV. For 100 input bytes the ciphertext fills 0 to 99,
// the tag 100 to 115 and the IV 116 to 127, 128 bytes in all. The IV is drawn anew for each call
// because GCM must not see the same IV twice under one key, so equal inputs give different
// outputs.
TsDataRef seal(const uint8_t* in, size_t n, const uint8_t* key) {
  std::vector<uint8_t> iv = randomBytes(sec::kAesGcmIvLength);
  // randomBytes reports failure through an empty vector; going on would hand the cipher an IV that
  // is not there.
  if (iv.size() != sec::kAesGcmIvLength) {
    HVU_LOG(cryptoLogger(), 40, "KxUpdateTsData, failed to generate random iv");
    return nullptr;
  }
  std::vector<uint8_t> out(n + kOverhead);
  if (!sec::aes128GcmSeal(key, iv.data(), kAad, sizeof(kAad), in, n, out.data(), out.data() + n)) return nullptr;
  // The IV travels with the value, since open has no other way to learn it.
  std::copy(iv.begin(), iv.end(), out.begin() + static_cast<std::ptrdiff_t>(n + sec::kAesGcmTagLength));
  return TsDataCreate(out.data(), out.size());
}

TsDataRef open(const uint8_t* in, size_t length, const uint8_t* key) {
  // This must come before the subtraction: with 27 bytes, the unsigned 27 - 28 would wrap to a
  // huge length.
  if (length < kOverhead) {
    HVU_LOG(cryptoLogger(), 40, "KxUpdateTsData, input data has wrong length: %d", static_cast<int>(length));
    return nullptr;
  }
  // What remains is the ciphertext, as long as the plain text. An input of 128 bytes gives n =
  // 100, with the tag at offset 100 and the IV at 116, as seal wrote them.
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
  // A non-zero result is the error. The buffer is then dropped as a whole, so callers recognise
  // failure by the size alone and never work with partly filled bytes.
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
  // Stands in for a data object that yields no byte pointer, so the ciphers get a valid address.
  // With length 0 nothing is read from it, and open turns such an input away because 0 is below
  // 28.
  static const uint8_t kEmpty = 0;
  if (!bytes) bytes = &kEmpty;
  return operation == KxOperation::kEncrypt ? seal(bytes, length, secret.data()) : open(bytes, length, secret.data());
}

TsDataRef encryptPropertyList(TsPropertyListRef value, const std::vector<uint8_t>& secret) {
  std::string error;
  // A null value and a failed serialization both leave plain null and end in the same log line and
  // null result.
  TsDataRef plain = value ? TsPropertyListCreateData(value, kTsPropertyListBinaryFormat, &error) : nullptr;
  if (!plain) {
    HVU_LOG(cryptoLogger(), 40, "failed to serialize propertylist");
    return nullptr;
  }
  TsDataRef sealed = KxUpdateTsData(KxOperation::kEncrypt, plain, secret);
  // The plain copy was created here and is released on success and failure alike; only the sealed
  // data passes to the caller.
  TsRelease(plain);
  return sealed;
}

// Null covers a short input, a tag that does not match and decrypted bytes that are no property
// list. Callers cannot tell these apart, which suits decrypt: it simply tries the next secret.
TsPropertyListRef decryptPropertyList(TsDataRef data, const std::vector<uint8_t>& secret) {
  TsDataRef plain = KxUpdateTsData(KxOperation::kDecrypt, data, secret);
  if (!plain) return nullptr;
  TsPropertyListRef value = TsPropertyListCreateWithData(plain, kTsPropertyListImmutable, nullptr, nullptr);
  TsRelease(plain);
  return value;
}

// ---- the service

namespace {

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsDictionarySharedRef;

// The type is checked before the string view is taken. loadSecrets uses this for item names too,
// where "(null)" fails the prefix test and the entry is passed over.
std::string textOf(TsStringRef key) {
  return TsGetTypeID(key) == kTsTypeIDString ? std::string(TsStringGetView(key)) : std::string("(null)");
}

bool isPrimary() { return getProductConfiguration().fIsPrimaryDevice; }

// The hexadecimal reading of a property: nullopt when absent or when the text holds no number.
std::optional<long long> hexProperty(const char* key) {
  std::string text;
  if (!ZIVPersistentProperties::instance()->getString(key, text)) return std::nullopt;
  char* end = nullptr;
  // Base 16 applies with or without a 0x prefix, so "10" reads as 16. Reading stops at the first
  // character that is no digit and what follows is ignored.
  long long value = std::strtoll(text.c_str(), &end, 16);
  // No digit was consumed. A text such as "off" ends here, so encryptionEnabled falls back to 1
  // and stays on, while defaultKeyEnabled falls back to 0 and stays off.
  if (end == text.c_str()) return std::nullopt;
  return value;
}

// Only an explicit zero switches encryption off: a damaged text must not send credentials in
// the clear.
bool encryptionEnabled() { return hexProperty(kKeswoldEncryptionProperty).value_or(1) != 0; }

// One key for every device is a test mode: never on a customer build.
bool defaultKeyEnabled() { return _IsInternalBuild() && hexProperty(kKeswoldDefaultKeyProperty).value_or(0) != 0; }

// The one place where the store's item name is built, for reading and writing alike. loadSecrets
// cuts the same prefix off again to get the account identifier.
std::string itemName(const std::string& accountId) { return kKeswoldSecretAccountPrefix + accountId; }

bool decodeSecret(const std::string& text, std::vector<uint8_t>& secret) {
  return vemo::base64Decode(text, secret) && !secret.empty();
}

}  // namespace

// Keeps the known secrets in memory and settles where each one comes from. The loaded and pending
// flags let work that the credential store refused be repeated at a later call, so no timer is
// needed for it.
class NimbrelCryptoServiceImpl final : public NimbrelCryptoService {
 public:
  explicit NimbrelCryptoServiceImpl(std::unique_ptr<CallServicesSyncBase> transport)
      : fTransport(std::move(transport)) {}

  void setBootstrapDictionary(dispatch::QueueRef queue, Completion completion) override;
  void setActiveSecret(const std::string& accountId) override;
  void importSecret(const std::string& accountId, const std::vector<uint8_t>& secret) override;
  void forceResyncSecret() override;
  TsPropertyListRef encrypt(TsStringRef key, TsPropertyListRef value) override;
  TsPropertyListRef decrypt(TsStringRef key, TsPropertyListRef value, const char* secretName) override;

 private:
  // A locked store is kept apart from a missing item because the primary answers a missing or
  // invalid secret by creating a new one, which must not happen while the old one may merely be
  // unreadable.
  enum class Restore { kFound, kNotFound, kLocked, kInvalid };

  bool loadSecrets();
  void ensureSecretsLoaded();
  // The active account's secret from the store, or a new one on the primary when the store
  // definitely has none.
  void adoptActiveSecret();
  // After a locked store (or a failed write) the active account is retried at the next use.
  void retryActiveSecret();
  Restore restoreSecret(const std::string& accountId, std::vector<uint8_t>& secret);
  bool saveSecret(const std::string& accountId, const std::vector<uint8_t>& secret);
  void publishSecret(const std::string& accountId, const std::vector<uint8_t>& secret);
  TsDictionarySharedRef buildBootstrapDictionary();
  std::vector<uint8_t> defaultSecret(const std::string& accountId);
  void onSecretsUpdate(TsDictionaryRef records, TsArrayRef changedKeys, const Completion& completion);

  // Empty until setActiveSecret is called; encrypt, forceResyncSecret and the retry each treat
  // empty as no account chosen.
  std::string fActiveAccount;
  // Keyed by the bare account identifier, without store or stream prefix. Each path into the map
  // ensures at least kMinimumSecretLength bytes, so an entry can serve as a key without another
  // check.
  std::map<std::string, std::vector<uint8_t>> fSecrets;
  std::unique_ptr<CallServicesSyncBase> fTransport;
  // Set only after the store's list was read, so a failed read is repeated at the next use.
  bool fSecretsLoaded = false;
  // True when the active account still needs a secret because the store was locked, the random
  // source failed or the new secret could not be written.
  bool fActiveSecretPending = false;
  // Deliveries already queued when the service goes find it gone.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

std::unique_ptr<NimbrelCryptoService> NimbrelCryptoService::create(std::unique_ptr<CallServicesSyncBase> transport) {
  return std::make_unique<NimbrelCryptoServiceImpl>(std::move(transport));
}

bool NimbrelCryptoServiceImpl::loadSecrets() {
  if (fSecretsLoaded) return true;
  std::vector<std::pair<hvu::ts::TsStringSharedRef, std::string>> entries;
  // The flag stays false here, which leaves the next call free to try again.
  if (readKeychainCacheArray(kKeswoldSecretsCache, entries) != 0) return false;
  const std::string prefix = kKeswoldSecretAccountPrefix;
  for (const auto& [name, text] : entries) {
    std::string account = textOf(name.get());
    // The comparison is <= so that a name consisting of the prefix alone is passed over too; it
    // would give an empty account identifier.
    if (account.size() <= prefix.size() || account.compare(0, prefix.size(), prefix) != 0) continue;
    std::string accountId = account.substr(prefix.size());
    std::vector<uint8_t> secret;
    vemo::base64Decode(text, secret);
    if (secret.size() < kMinimumSecretLength) {
      HVU_LOG(cryptoLogger(), 40, "secret %s is too short for a key, skipped", accountId.c_str());
      continue;
    }
    // emplace leaves an existing entry alone: a secret imported or adopted before the store became
    // readable wins over the one listed there.
    fSecrets.emplace(accountId, std::move(secret));
    HVU_LOG(cryptoLogger(), 40, "found secret for account %s", accountId.c_str());
  }
  fSecretsLoaded = true;
  return true;
}

void NimbrelCryptoServiceImpl::ensureSecretsLoaded() {
  // Publishing happens only on the call that performs the load. When setBootstrapDictionary has
  // loaded the secrets already, this branch is skipped, and on the primary the bootstrap
  // dictionary has carried them instead.
  if (!fSecretsLoaded && loadSecrets()) {
    for (const auto& [accountId, secret] : fSecrets) publishSecret(accountId, secret);
  }
  // Runs at each use, even when the list could not be loaded, because the active account's item is
  // read on its own.
  retryActiveSecret();
}

void NimbrelCryptoServiceImpl::retryActiveSecret() {
  if (!fActiveSecretPending || fActiveAccount.empty()) return;
  // Cleared before the attempt, since adoptActiveSecret sets it again if the attempt fails; the
  // other order would wipe out that new request.
  fActiveSecretPending = false;
  // The secret may have arrived over the stream or by import in the meantime, and then nothing is
  // left to adopt.
  if (fSecrets.count(fActiveAccount) == 0) adoptActiveSecret();
}

NimbrelCryptoServiceImpl::Restore NimbrelCryptoServiceImpl::restoreSecret(const std::string& accountId,
                                                                          std::vector<uint8_t>& secret) {
  std::string generic, text;
  int status = readKeychainCacheString(hvu::ts::makeTsStringFromStdString(itemName(accountId)).get(), generic, text);
  // Status 2 is the locked store. Other non-zero statuses count as a missing item and allow the
  // primary to create a secret.
  if (status == 2) {
    HVU_LOG(cryptoLogger(), 40, "KeyChain is locked - fatal problem");
    return Restore::kLocked;
  }
  if (status != 0) {
    HVU_LOG(cryptoLogger(), 40, "No secret %s in keychain", accountId.c_str());
    return Restore::kNotFound;
  }
  if (!decodeSecret(text, secret) || secret.size() < kMinimumSecretLength) {
    HVU_LOG(cryptoLogger(), 40, "Secret %s is not of valid format", accountId.c_str());
    // Decoded bytes that are too short must not reach the caller, which reuses this vector for a
    // generated secret.
    secret.clear();
    return Restore::kInvalid;
  }
  HVU_LOG(cryptoLogger(), 40, "Secret %s was successfully restored from keychain", accountId.c_str());
  return Restore::kFound;
}

// Stores the secret as base64 text, the form that loadSecrets and restoreSecret decode. The result
// matters to adoptActiveSecret, which withholds a new secret that could not be written.
bool NimbrelCryptoServiceImpl::saveSecret(const std::string& accountId, const std::vector<uint8_t>& secret) {
  HVU_LOG(cryptoLogger(), 40, "saved secret %s", accountId.c_str());
  return writeKeychainCacheString(hvu::ts::makeTsStringFromStdString(itemName(accountId)).get(), kKeswoldSecretsCache,
                                  vemo::base64Encode(secret));
}

void NimbrelCryptoServiceImpl::publishSecret(const std::string& accountId, const std::vector<uint8_t>& secret) {
  // The check sits here so that callers can publish without asking for the role; on the secondary
  // the call does nothing.
  if (!isPrimary()) return;
  auto key = hvu::ts::makeTsStringFromStdString(kRelaySecretKeyPrefix + accountId);
  auto value = TsDataSharedRef::adopt(TsDataCreate(secret.data(), secret.size()));
  fTransport->update(key.get(), value.get());
}

// Collects all held secrets, not just the active one, under the same stream keys that
// publishSecret uses, so the receiving side handles both alike.
TsDictionarySharedRef NimbrelCryptoServiceImpl::buildBootstrapDictionary() {
  loadSecrets();
  auto records = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [accountId, secret] : fSecrets) {
    auto value = TsDataSharedRef::adopt(TsDataCreate(secret.data(), secret.size()));
    TsDictionarySetValueForKey(records.get(), kRelaySecretKeyPrefix + accountId, value.get());
  }
  return TsDictionarySharedRef(records.get());
}

std::vector<uint8_t> NimbrelCryptoServiceImpl::defaultSecret(const std::string& accountId) {
  HVU_LOG(cryptoLogger(), 40, "Test secret for account %s requested", accountId.c_str());
  // sizeof counts the terminating zero: 2 * 32 + 1 = 65. A build setting of another length stops
  // the build, where the loop below would read past its end or ignore digits.
  static_assert(sizeof(WD_RELAY_DEFAULT_SECRET) == 2 * kSecretLength + 1, "the default secret is 64 hex digits");
  const char* hex = WD_RELAY_DEFAULT_SECRET;
  std::vector<uint8_t> secret(kSecretLength);
  for (size_t i = 0; i < kSecretLength; ++i) {
    // The zero ends the text after two digits, so strtoul cannot run on into the next pair. The
    // pair "a5", for instance, becomes 165.
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    secret[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  return secret;
}

void NimbrelCryptoServiceImpl::setBootstrapDictionary(dispatch::QueueRef queue, Completion completion) {
  loadSecrets();
  if (isPrimary()) {
    HVU_LOG(cryptoLogger(), 40, "set bootstrap dictionary for security key exchange");
    // Handed over before startSync, so that the stream has the secrets at hand when it begins.
    fTransport->setBootstrapInformation(buildBootstrapDictionary().get());
  }
  // The block below holds a bare this. The flag protects it provided the service is destroyed on
  // the delivering queue, where nothing can run between the test and the call.
  std::weak_ptr<bool> alive = fAlive;
  fTransport->startSync(std::move(queue), [this, alive, completion = std::move(completion)](
                                              const TsDictionarySharedRef& records,
                                              const hvu::ts::TsArraySharedRef& changedKeys) {
    if (alive.expired()) return;
    onSecretsUpdate(records.get(), changedKeys.get(), completion);
  });
}

void NimbrelCryptoServiceImpl::onSecretsUpdate(TsDictionaryRef records, TsArrayRef changedKeys,
                                               const Completion& completion) {
  // Lists only the accounts whose secret was really taken over. It stays empty when records or
  // changedKeys have an unexpected type, and the completion is still called.
  auto accounts = std::make_shared<std::vector<std::string>>();
  if (TsGetTypeID(records) == kTsTypeIDDictionary && TsGetTypeID(changedKeys) == kTsTypeIDArray) {
    const std::string prefix = kRelaySecretKeyPrefix;
    const bool primary = isPrimary();
    for (TsIndex i = 0, n = TsArrayGetCount(changedKeys); i < n; ++i) {
      TsTypeRef key = TsArrayGetValueAtIndex(changedKeys, i);
      if (TsGetTypeID(key) != kTsTypeIDString) continue;
      std::string name(TsStringGetView(static_cast<TsStringRef>(key)));
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      TsTypeRef value = TsDictionaryGetValue(records, static_cast<TsStringRef>(key));
      // A changed key without a data value in the records carries no secret; what is held for that
      // account stays.
      if (TsGetTypeID(value) != kTsTypeIDData) continue;
      std::string accountId = name.substr(prefix.size());
      // The primary owns the secrets: what a peer sends must not replace them.
      if (primary) {
        HVU_LOG(cryptoLogger(), 40, "secret %s received on the primary, ignored", accountId.c_str());
        continue;
      }
      auto data = static_cast<TsDataRef>(value);
      const uint8_t* bytes = TsDataGetBytePtr(data);
      std::vector<uint8_t> secret = bytes ? std::vector<uint8_t>(bytes, bytes + TsDataGetLength(data))
                                          : std::vector<uint8_t>();
      auto held = fSecrets.find(accountId);
      // A repeated delivery of the same secret causes no store write and is not reported to the
      // completion.
      if (held != fSecrets.end() && held->second == secret) continue;
      // importSecret makes the same check but returns nothing, so without this one a rejected
      // account would still be listed as arrived.
      if (secret.size() < kMinimumSecretLength) {
        HVU_LOG(cryptoLogger(), 40, "secret %s is too short for a key, skipped", accountId.c_str());
        continue;
      }
      if (held != fSecrets.end()) HVU_LOG(cryptoLogger(), 40, "received altered secret %s, replacing!", accountId.c_str());
      importSecret(accountId, secret);
      accounts->push_back(accountId);
    }
  }
  if (completion) completion(accounts);
}

void NimbrelCryptoServiceImpl::importSecret(const std::string& accountId, const std::vector<uint8_t>& secret) {
  if (secret.size() < kMinimumSecretLength) {
    HVU_LOG(cryptoLogger(), 40, "secret %s is too short for a key, skipped", accountId.c_str());
    return;
  }
  HVU_LOG(cryptoLogger(), 40, "imported secret %s", accountId.c_str());
  saveSecret(accountId, secret);
  // Assignment replaces an older secret, unlike the emplace in loadSecrets. Nothing is published
  // from here, so an import is not echoed to the stream.
  fSecrets[accountId] = secret;
}

void NimbrelCryptoServiceImpl::setActiveSecret(const std::string& accountId) {
  fActiveAccount = accountId;
  // A retry left over from the previous account must not carry over to this one.
  fActiveSecretPending = false;
  HVU_LOG(cryptoLogger(), 40, "set %s as active secret", accountId.c_str());
  if (defaultKeyEnabled()) {
    HVU_LOG(cryptoLogger(), 40, "***** using DEFAULT ENCRYPTION KEY *****");
    std::vector<uint8_t> secret = defaultSecret(accountId);
    // In the test mode the fixed secret displaces a held one in memory only; it is not written to
    // the store, so the stored secret survives.
    fSecrets[accountId] = secret;
    publishSecret(accountId, secret);
    return;
  }
  // A secret already held is not published again; forceResyncSecret is the call for that.
  if (fSecrets.count(accountId) != 0) return;
  adoptActiveSecret();
}

void NimbrelCryptoServiceImpl::adoptActiveSecret() {
  const std::string accountId = fActiveAccount;
  std::vector<uint8_t> secret;
  switch (restoreSecret(accountId, secret)) {
    case Restore::kFound:
      break;
    case Restore::kLocked:
      // A new secret now would lose what the stored one protects: try again at the next use.
      fActiveSecretPending = true;
      return;
    case Restore::kNotFound:
    case Restore::kInvalid:
      // The secondary waits for the primary's secret.
      if (!isPrimary()) return;
      secret = generateSecret();
      if (secret.empty()) {
        fActiveSecretPending = true;
        return;
      }
      HVU_LOG(cryptoLogger(), 40, "created secret %s", accountId.c_str());
      if (!saveSecret(accountId, secret)) {
        // Published but never stored, it would be lost at the next start.
        fActiveSecretPending = true;
        return;
      }
      break;
  }
  // Reached with a secret that was either restored or newly created and stored, so what is
  // published can be read back after a restart.
  fSecrets[accountId] = secret;
  publishSecret(accountId, secret);
}

void NimbrelCryptoServiceImpl::forceResyncSecret() {
  // Gives an account whose store was locked another chance before its secret is looked up.
  retryActiveSecret();
  if (fActiveAccount.empty()) {
    HVU_LOG(cryptoLogger(), 40, "forceResyncSecret, no active account");
    return;
  }
  auto held = fSecrets.find(fActiveAccount);
  if (held != fSecrets.end()) {
    publishSecret(held->first, held->second);
  } else {
    HVU_LOG(cryptoLogger(), 40, "forceResyncSecret, no secret %s found", fActiveAccount.c_str());
  }
}

TsPropertyListRef NimbrelCryptoServiceImpl::encrypt(TsStringRef key, TsPropertyListRef value) {
  // Comes before the other checks, so even a call with a null value, or with encryption switched
  // off, loads the secrets and retries a pending account.
  ensureSecretsLoaded();
  if (!value) return nullptr;
  if (!encryptionEnabled()) {
    HVU_LOG(cryptoLogger(), 40, "***** encryption DISABLED *****");
    // Retained because the caller releases the result in either case; returning the bare pointer
    // would cost the caller a reference it does not own.
    return TsRetain(value);
  }
  auto held = fSecrets.find(fActiveAccount);
  if (!fActiveAccount.empty() && held != fSecrets.end()) {
    TsDataRef sealed = encryptPropertyList(value, held->second);
    if (!sealed) {
      HVU_LOG(cryptoLogger(), 40, "encrypt %s, invalid secret: %s", textOf(key).c_str(), fActiveAccount.c_str());
    }
    return sealed;
  }
  if (!fActiveAccount.empty()) {
    HVU_LOG(cryptoLogger(), 40, "encrypt %s, no secret %s found", textOf(key).c_str(), fActiveAccount.c_str());
  } else {
    HVU_LOG(cryptoLogger(), 40, "encrypt %s, active account (secret) not determined yet", textOf(key).c_str());
  }
  // Without a secret the caller gets null and never the unencrypted value.
  return nullptr;
}

TsPropertyListRef NimbrelCryptoServiceImpl::decrypt(TsStringRef key, TsPropertyListRef value, const char* secretName) {
  ensureSecretsLoaded();
  if (!value) return nullptr;
  if (!encryptionEnabled()) {
    HVU_LOG(cryptoLogger(), 40, "***** encryption DISABLED *****");
    return TsRetain(value);
  }
  if (TsGetTypeID(value) != kTsTypeIDData) {
    HVU_LOG(cryptoLogger(), 40, "decrypt %s, incorrect object type %s", textOf(key).c_str(),
            TsTypeIDName(TsGetTypeID(value)));
    return nullptr;
  }
  auto data = static_cast<TsDataRef>(value);
  // A name given by the caller binds decryption to that secret. Without one, the active account's
  // secret is merely tried first.
  const std::string name = secretName ? std::string(secretName) : fActiveAccount;
  TsPropertyListRef result = nullptr;
  auto held = fSecrets.find(name);
  if (held != fSecrets.end()) {
    result = decryptPropertyList(data, held->second);
    if (!result && secretName) {
      HVU_LOG(cryptoLogger(), 40, "decrypt %s, incompatible with secret %s", textOf(key).c_str(), name.c_str());
    }
  } else if (secretName) {
    HVU_LOG(cryptoLogger(), 40, "decrypt %s, no secret %s found", textOf(key).c_str(), name.c_str());
  }
  if (!secretName && !result) {
    // The peer may have sealed the value under another account. With A active, A and B held and a
    // value sealed under B, the first attempt fails, the loop passes A again and B opens it. The
    // GCM tag is what rejects a wrong secret.
    for (const auto& [accountId, secret] : fSecrets) {
      if ((result = decryptPropertyList(data, secret))) break;
    }
    if (!result) HVU_LOG(cryptoLogger(), 40, "decrypt %s, do not have a key to decrypt", textOf(key).c_str());
  }
  return result;
}
