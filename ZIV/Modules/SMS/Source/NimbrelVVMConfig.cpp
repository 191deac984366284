#include "ZIV/Modules/SMS/Source/NimbrelVVMConfig.h"

#include <mutex>

#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/PreferenceHelpers.h"

namespace {

class NimbrelVVMCfg final : public NimbrelVVMConfig {
 public:
  int32_t getVoicemailCount() override {
    hvu::ts::TsDataSharedRef attributes;
    hvu::ts::TsDataSharedRef token;
    if (readKeychainCache(TSSTR(kVVMConfigKeychainItem), attributes, token) != 0) return 0;
    std::lock_guard<std::mutex> held(fLock);
    return fVoicemailCount;
  }
  void manualVVMEventPush(int32_t count) override {
    std::lock_guard<std::mutex> held(fLock);
    fVoicemailCount = count;
  }

 private:
  std::mutex fLock;
  int32_t fVoicemailCount = 1;
};

}  // namespace

std::shared_ptr<NimbrelVVMConfig> NimbrelVVMConfig::getInstance() {
  static std::mutex* lock = new std::mutex();
  static auto* instance = new std::shared_ptr<NimbrelVVMConfig>();
  std::lock_guard<std::mutex> held(*lock);
  if (!*instance) *instance = std::make_shared<NimbrelVVMCfg>();
  return *instance;
}

namespace {
const bool kVVMPushBound = [] {
  bindManualVVMEventPush([](int32_t count) { NimbrelVVMConfig::getInstance()->manualVVMEventPush(count); });
  return true;
}();
}  // namespace
