#pragma once
// The relay crypto service as its users see it: values encrypted and decrypted with the secret of
// the active relay account, secrets handed between the paired devices. Only the interface so far.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

class NimbrelCryptoService {
 public:
  // The account identifiers whose secrets arrived.
  using Completion = std::function<void(std::shared_ptr<std::vector<std::string>> accounts)>;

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
