#pragma once
// The relay transport over the user's cloud key-value store (Platform/Nimbrel): one store key per
// record. Writes set or remove keys and `updateComplete` synchronises; the store's reports of
// changes from elsewhere become deliveries. Its description is "KVS"; it knows no devices.
//
//   auto kvs = NimbrelConfigSync::create();
//   kvs->startSync(queue, callback);      // observes the store from now on
//   kvs->update(key, value);  kvs->updateComplete();
//
// Logs on "nmbr" at 40; stored values are printed through the relay printer only.

#include <memory>

#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

class NimbrelSync;

class NimbrelConfigSync final : public CallServicesSyncBase {
 public:
  static std::unique_ptr<CallServicesSyncBase> create();
  ~NimbrelConfigSync() override;

  void update(TsStringRef key, TsPropertyListRef value) override;
  void updateComplete() override;
  void forceCleanUp() override;
  void setBootstrapInformation(TsDictionaryRef records) override;
  void sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) override;
  TsStringRef copyWristelDeviceID() override;
  void startSync(dispatch::QueueRef queue, RecordsCallback callback) override;
  void forceCompleteReverseUpdate() override;
  void dumpState() override;
  TsStringRef copyDescription() override;

 private:
  // Shared: work queued for the consumer's queue holds it until it has run.
  std::shared_ptr<NimbrelSync> fDelegate;
};
