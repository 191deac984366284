#pragma once
// The process-wide store of phone-services values: the preferences domain
// "com.vorlane.wendmire.callservices" (current user, any host), optionally passed through the
// relay crypto service so that credentials are kept encrypted.
//
//   PhoneServicesStorage::getInstance()->setValue(TSSTR("onfile.status"), form);
//   auto v = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR("k"), true));
//
// From any thread; the crypto service is attached once, before any encrypted access.

#include <memory>
#include <mutex>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

class NimbrelCryptoService;

inline constexpr const char* kPhoneServicesPreferencesDomain = "com.vorlane.wendmire.callservices";

class PhoneServicesStorage {
 public:
  static std::shared_ptr<PhoneServicesStorage> getInstance();

  void setCryptoService(std::shared_ptr<NimbrelCryptoService> service);

  // Stores the value (null removes the key) and writes the domain through. A value to be
  // encrypted that cannot be (no crypto service, or it failed) removes the key instead and is
  // never stored in the clear. False for a null key (nothing written) and when the write-through
  // failed (logged).
  bool setValue(TsStringRef key, TsPropertyListRef value, bool encrypt = false);
  // The stored value, owned by the caller, or null. With `decrypt` and a crypto service the
  // service's answer for it instead (null when it fails).
  TsPropertyListRef copyValue(TsStringRef key, bool decrypt = false, const char* secretName = nullptr);

 private:
  std::shared_ptr<NimbrelCryptoService> fCryptoService;
};
