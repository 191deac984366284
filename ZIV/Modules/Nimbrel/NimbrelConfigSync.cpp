#include "ZIV/Modules/Nimbrel/NimbrelConfigSync.h"

#include <string>
#include <utility>

#include "Platform/Nimbrel/NimbrelStore.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"

namespace {

hvu::StaticLogger nimbrelLogger() { return makeNamedLogger("nmbr"); }

std::string keyText(TsStringRef key) {
  return TsGetTypeID(key) == kTsTypeIDString ? std::string(TsStringGetView(key)) : std::string("(null)");
}

std::string notificationText(TsStringRef name, TsDictionaryRef userInfo) {
  return keyText(name) + " userInfo=" + describeRelayValue(userInfo);
}

}  // namespace

// The running channel: observes the store and hands its changes to the consumer's queue.
class NimbrelSync : public std::enable_shared_from_this<NimbrelSync> {
 public:
  static std::shared_ptr<NimbrelSync> initWithCallback(RecordsCallback callback, dispatch::QueueRef queue) {
    auto sync = std::shared_ptr<NimbrelSync>(new NimbrelSync(std::move(callback), std::move(queue)));
    sync->observe();
    HVU_LOG(nimbrelLogger(), 40, "NimbrelSync created");
    return sync;
  }

  ~NimbrelSync() {
    TsNotificationCenterRemoveObserverWithId(TsNotificationCenterGetLocalCenter(), fIdentityObserver);
    TsNotificationCenterRemoveObserverWithId(TsNotificationCenterGetLocalCenter(), fChangeObserver);
    HVU_LOG(nimbrelLogger(), 40, "NimbrelSync dealloc");
  }

  void updateNimbrelKey(TsStringRef key, TsPropertyListRef value) {
    HVU_LOG(nimbrelLogger(), 40, "updateNimbrelKey, add:'%s'", keyText(key).c_str());
    fKVStore->setObject(key, value);
  }

  void updateNimbrelComplete() {
    bool taken = fKVStore->synchronize();
    HVU_LOG(nimbrelLogger(), 40, "updateNimbrelComplete, result:%s", taken ? "succeed" : "failed");
  }

  void forceCleanUp() {
    auto content = hvu::ts::TsDictionarySharedRef::adopt(fKVStore->copyDictionaryRepresentation());
    if (TsDictionaryGetCount(content.get()) == 0) return;
    auto keys = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsDictionaryApply(content.get(), [&](TsStringRef key, TsTypeRef) { TsArrayAppendValue(keys.get(), key); });
    invokeCallbackWithDict(nullptr, hvu::ts::TsArraySharedRef(keys.get()));
    TsArrayApply(keys.get(), [&](TsTypeRef key) {
      HVU_LOG(nimbrelLogger(), 40, "remove from nimbrel %s", keyText(static_cast<TsStringRef>(key)).c_str());
      fKVStore->removeObject(static_cast<TsStringRef>(key));
    });
    bool taken = fKVStore->synchronize();
    HVU_LOG(nimbrelLogger(), 40, "forceCleanUp complete (%d)", taken ? 1 : 0);
  }

  void forceCompleteReverseUpdate() {
    auto content = hvu::ts::TsDictionarySharedRef::adopt(fKVStore->copyDictionaryRepresentation());
    HVU_LOG(nimbrelLogger(), 40, "forceCompleteReverseUpdate:%s", describeRelayValue(content.get()).c_str());
    invokeCallbackWithDict(content, nullptr);
  }

 private:
  NimbrelSync(RecordsCallback callback, dispatch::QueueRef queue)
      : fCallback(std::move(callback)), fQueue(std::move(queue)), fKVStore(nimbrel::KeyValueStore::defaultStore()) {}

  void observe() {
    std::weak_ptr<NimbrelSync> weak = weak_from_this();
    TsNotificationCenterRef center = TsNotificationCenterGetLocalCenter();
    fIdentityObserver = TsNotificationCenterAddObserverOnQueue(
        center, TSSTR(nimbrel::kNimbrelCloudIdentityDidChangeNotification), nullptr, fNotifications,
        [weak](TsStringRef name, const void*, TsDictionaryRef userInfo) {
          if (auto self = weak.lock()) self->accountAvailabilityChanged(name, userInfo);
        });
    fChangeObserver = TsNotificationCenterAddObserverOnQueue(
        center, TSSTR(nimbrel::kNimbrelStoreDidChangeExternallyNotification), fKVStore.get(), fNotifications,
        [weak](TsStringRef name, const void*, TsDictionaryRef userInfo) {
          if (auto self = weak.lock()) self->storeDidChange(name, userInfo);
        });
  }

  void storeDidChange(TsStringRef name, TsDictionaryRef userInfo) {
    auto content = hvu::ts::TsDictionarySharedRef::adopt(fKVStore->copyDictionaryRepresentation());
    HVU_LOG(nimbrelLogger(), 40, "storeDidChange, '%s'", notificationText(name, userInfo).c_str());
    if (TsGetTypeID(userInfo) != kTsTypeIDDictionary || TsDictionaryGetCount(userInfo) == 0) {
      HVU_LOG(nimbrelLogger(), 40, "storeDidChange, empty userInfo dictionary - skip update");
      return;
    }
    TsTypeRef reasonValue = TsDictionaryGetValueForKey(userInfo, nimbrel::kNimbrelChangeReasonKey);
    int64_t reason = 0;
    if (TsGetTypeID(reasonValue) != kTsTypeIDNumber) {
      HVU_LOG(nimbrelLogger(), 40, "storeDidChange, reason could not be determined - skip update");
      return;
    }
    // A fraction or a number out of range saturates: some unknown reason.
    TsNumberGetInt64(static_cast<TsNumberRef>(reasonValue), &reason);
    HVU_LOG(nimbrelLogger(), 40, "storeDidChange, reason for change: %lld", static_cast<long long>(reason));
    switch (reason) {
      case nimbrel::kNimbrelServerChange:
      case nimbrel::kNimbrelInitialSyncChange: {
        TsTypeRef keys = TsDictionaryGetValueForKey(userInfo, nimbrel::kNimbrelChangedKeysKey);
        invokeCallbackWithDict(content, TsGetTypeID(keys) == kTsTypeIDArray
                                            ? hvu::ts::TsArraySharedRef(static_cast<TsArrayRef>(keys))
                                            : hvu::ts::TsArraySharedRef());
        return;
      }
      case nimbrel::kNimbrelQuotaViolationChange:
      case nimbrel::kNimbrelAccountChange:
        HVU_LOG(nimbrelLogger(), 40, "storeDidChange, %s, not implemented",
                nimbrel::changeReasonName(static_cast<int>(reason)));
        return;
      default:
        HVU_LOG(nimbrelLogger(), 40, "storeDidChange, unknown reason for change %lld - skip update",
                static_cast<long long>(reason));
        return;
    }
  }

  void accountAvailabilityChanged(TsStringRef name, TsDictionaryRef userInfo) {
    HVU_LOG(nimbrelLogger(), 40, "accountAvailabilityChanged, nft:'%s'", notificationText(name, userInfo).c_str());
  }

  void invokeCallbackWithDict(hvu::ts::TsDictionarySharedRef records, hvu::ts::TsArraySharedRef changedKeys) {
    fQueue->async([self = shared_from_this(), records = std::move(records), changedKeys = std::move(changedKeys)] {
      if (self->fCallback) self->fCallback(records, changedKeys);
    });
  }

  RecordsCallback fCallback;
  dispatch::QueueRef fQueue;
  std::shared_ptr<nimbrel::KeyValueStore> fKVStore;
  dispatch::QueueRef fNotifications = dispatch::createSerialQueue("nmbr.notifications");
  uint64_t fIdentityObserver = 0;
  uint64_t fChangeObserver = 0;
};

std::unique_ptr<CallServicesSyncBase> NimbrelConfigSync::create() { return std::make_unique<NimbrelConfigSync>(); }

NimbrelConfigSync::~NimbrelConfigSync() = default;

void NimbrelConfigSync::update(TsStringRef key, TsPropertyListRef value) {
  if (fDelegate) fDelegate->updateNimbrelKey(key, value);
}
void NimbrelConfigSync::updateComplete() {
  if (fDelegate) fDelegate->updateNimbrelComplete();
}
void NimbrelConfigSync::forceCleanUp() {
  if (fDelegate) fDelegate->forceCleanUp();
}
void NimbrelConfigSync::setBootstrapInformation(TsDictionaryRef) {}
void NimbrelConfigSync::sendMessageToDevice(TsStringRef, TsStringRef, TsPropertyListRef) {}
TsStringRef NimbrelConfigSync::copyWristelDeviceID() { return nullptr; }
void NimbrelConfigSync::startSync(dispatch::QueueRef queue, RecordsCallback callback) {
  fDelegate = NimbrelSync::initWithCallback(std::move(callback), std::move(queue));
}
void NimbrelConfigSync::forceCompleteReverseUpdate() {
  if (fDelegate) fDelegate->forceCompleteReverseUpdate();
}
void NimbrelConfigSync::dumpState() {}
TsStringRef NimbrelConfigSync::copyDescription() { return TsStringCreateWithCString("KVS"); }
