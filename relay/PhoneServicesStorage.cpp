/*
 * Reads and writes values in one preferences domain, optionally encrypting on the way in and
 * decrypting on the way out. Callers share a single instance, and fCryptoService decides whether a
 * value can be transformed at all.
 */
#include "relay/PhoneServicesStorage.h"

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/PreferenceHelpers.h"
#include "relay/NimbrelCryptoService.h"

using hvu::ts::TsTypeSharedRef;

namespace {

TsStringRef domain() {
  static TsStringRef name = TsStringCreateWithCString(kPhoneServicesPreferencesDomain);  // never released
  return name;
}

}  // namespace

// The lock covers the first creation, so threads racing here get the same object.
std::shared_ptr<PhoneServicesStorage> PhoneServicesStorage::getInstance() {
  static std::mutex lock;
  static auto* instance = new std::shared_ptr<PhoneServicesStorage>;  // never destroyed
  std::lock_guard<std::mutex> held(lock);
  if (!*instance) *instance = std::make_shared<PhoneServicesStorage>();
  return *instance;
}

void PhoneServicesStorage::setCryptoService(std::shared_ptr<NimbrelCryptoService> service) {
  fCryptoService = std::move(service);
}

bool PhoneServicesStorage::setValue(TsStringRef key, TsPropertyListRef value, bool encrypt) {
  if (!key) return false;
  TsTypeSharedRef stored(value);
  if (encrypt && stored) {
    // A null result carries on to the write below, where null means removing the key.
    stored = fCryptoService ? TsTypeSharedRef::adopt(fCryptoService->encrypt(key, stored.get())) : TsTypeSharedRef();
  }
  if (!setPreferenceValue(domain(), key, stored.get())) {
    HVU_LOG(makeNamedLogger("ps.storage"), 80, "Could not write %s through to the phone-services preferences",
            std::string(TsStringGetView(key)).c_str());
    return false;
  }
  return true;
}

TsPropertyListRef PhoneServicesStorage::copyValue(TsStringRef key, bool decrypt, const char* secretName) {
  if (!key) return nullptr;
  TsTypeSharedRef stored = TsTypeSharedRef::adopt(copyPreferenceValue(domain(), key, nullptr));
  // With no crypto service attached, a decrypting read falls through and returns the stored value
  // as it is.
  if (stored && decrypt && fCryptoService) return fCryptoService->decrypt(key, stored.get(), secretName);
  return stored.release();
}
