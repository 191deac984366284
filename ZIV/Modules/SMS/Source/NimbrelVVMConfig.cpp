#include "ZIV/Modules/SMS/Source/NimbrelVVMConfig.h"

#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Modules/SMS/Source/NetworkNotification.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr const char* kTimestampKey = "kVVMTSKey";
constexpr const char* kTokenKey = "kVVMTokenKey";

hvu::StaticLogger& logger() {
  static hvu::StaticLogger* const l = new hvu::StaticLogger(makeNamedLogger("nmbr"));
  return *l;
}

int64_t wallSeconds() { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }

// One binary property list of a one-entry dictionary; null when it cannot be made.
TsSharedRef<TsDataRef> binaryDictionary(const char* key, TsTypeRef value) {
  auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  if (!dict || !value) return nullptr;
  TsDictionarySetValueForKey(dict.get(), key, value);
  return TsSharedRef<TsDataRef>::adopt(
      TsPropertyListCreateData(static_cast<TsPropertyListRef>(dict.get()), kTsPropertyListBinaryFormat, nullptr));
}

// The value of `key` in a property list's top dictionary; null otherwise.
hvu::ts::TsTypeSharedRef valueIn(TsDataRef data, const char* key) {
  auto plist = hvu::ts::TsTypeSharedRef::adopt(
      static_cast<TsTypeRef>(TsPropertyListCreateWithData(data, kTsPropertyListImmutable, nullptr, nullptr)));
  if (TsGetTypeID(plist.get()) != kTsTypeIDDictionary) return nullptr;
  return hvu::ts::TsTypeSharedRef(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(plist.get()), key));
}

class NimbrelVVMCfg final : public NimbrelVVMConfig {
 public:
  int32_t getVoicemailCount() override {
    hvu::ts::TsDataSharedRef attributes;
    hvu::ts::TsDataSharedRef token;
    if (readKeychainCache(TSSTR(kVVMConfigKeychainItem), attributes, token) != 0) return 0;
    std::lock_guard<std::mutex> held(fLock);
    return fVoicemailCount;
  }

  void updateNimbrelConfig(const std::string& token, int64_t timestamp) override {
    auto stamp = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(timestamp));
    auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(token));
    if (!stamp || !text) {
      logger().log(40, "storeAtKeychain, failed to create dictionaries");
      return;
    }
    TsSharedRef<TsDataRef> attributes = binaryDictionary(kTimestampKey, stamp.get());
    TsSharedRef<TsDataRef> value = binaryDictionary(kTokenKey, text.get());
    if (!attributes || !value) {
      logger().log(40, "storeAtKeychain, failed to property lists");
      return;
    }
    if (writeKeychainCache(TSSTR(kVVMConfigKeychainItem), attributes.get(), value.get())) {
      logger().log(40, "storeAtKeychain, Saved VVM token");
      logger().log(40, "updateNimbrelConfig, the VVM configuration was updated");
    } else {
      logger().log(40, "storeAtKeychain, FAILED Saving VVM token");
    }
  }

  void clearNimbrelConfig() override { clearKeychainCache(TSSTR(kVVMConfigKeychainItem)); }

  void manualVVMEventPush(int32_t count) override {
    // The processing talks to the mobile helper: not on the request server's callback queue.
    dispatch::globalQueue()->async([count] {
      dispatch::BlockingWait waiting;
      NimbrelVVMConfig::getInstance()->manualVVMEventPushNow(count);
    });
  }

  void manualVVMEventPushNow(int32_t count) override {
    logger().log(40, "manualVVMEventPush %d", count);
    hvu::ts::TsDataSharedRef attributes;
    hvu::ts::TsDataSharedRef token;
    if (readKeychainCache(TSSTR(kVVMConfigKeychainItem), attributes, token) != 0) {
      logger().log(40, "manualVVMEventPush, readFromKeychain failed");
      return;
    }
    hvu::ts::TsTypeSharedRef tokenValue = valueIn(token.get(), kTokenKey);
    hvu::ts::TsTypeSharedRef stampValue = valueIn(attributes.get(), kTimestampKey);
    if (TsGetTypeID(tokenValue.get()) != kTsTypeIDString || !stampValue) {
      logger().log(40, "manualVVMEventPush, tokenRef.get() or tsRef.get() is empty");
      return;
    }
    int64_t stamp = 0;
    if (TsGetTypeID(stampValue.get()) != kTsTypeIDNumber ||
        !TsNumberGetInt64(static_cast<TsNumberRef>(stampValue.get()), &stamp)) {
      stamp = wallSeconds();
    }
    {
      std::lock_guard<std::mutex> held(fLock);
      fVoicemailCount = count;
    }
    pushVVMEvent(std::string(TsStringGetView(static_cast<TsStringRef>(tokenValue.get()))), stamp);
  }

  void pushVVMEvent(const std::string& token, int64_t timestamp) override {
    logger().log(40, "pushVVMEvent");
    NetworkNotification notification{std::string_view(token)};
    if (!MessageCenterModel::processVoiceMailNetworkNotification(notification, timestamp)) {
      logger().log(40, "pushVVMEvent, MessageCenterModel::processVoiceMailNetworkNotification failed");
    }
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
