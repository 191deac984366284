#pragma once
// One consumer's view of a splitter, restricted to one record stream: writes pass to the splitter
// unfiltered; of each delivery only the changed keys the filter passes (and their records)
// reach the consumer, and a delivery with none of them, or a snapshot (changed keys null), is
// logged as ignored.
//
//   auto secrets = CallServicesFilteredSync::create(splitter, kRelaySecretsStream, isSecretKey);
//
// A view destroyed before its splitter is no longer called. Logs on "nmbr" at 40.

#include <memory>
#include <string>

#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

class CallServicesSyncSplitter;

class CallServicesFilteredSync final : public CallServicesSyncBase {
 public:
  static std::unique_ptr<CallServicesSyncBase> create(std::shared_ptr<CallServicesSyncSplitter> splitter,
                                                      const std::string& name, RecordFilter filter);

  CallServicesFilteredSync(std::shared_ptr<CallServicesSyncSplitter> splitter, const std::string& name,
                           RecordFilter filter);

  void update(TsStringRef key, TsPropertyListRef value) override;
  void updateComplete() override;
  void forceCleanUp() override;
  void setBootstrapInformation(TsDictionaryRef records) override;
  void sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) override;
  TsStringRef copyDescription() override;
  TsStringRef copyWristelDeviceID() override;
  void startSync(dispatch::QueueRef queue, RecordsCallback callback) override;
  void forceCompleteReverseUpdate() override;
  void dumpState() override;

 private:
  void deliver(const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& changedKeys,
               const RecordsCallback& callback);

  std::shared_ptr<CallServicesSyncSplitter> fSplitter;
  RecordFilter fFilter;
  hvu::ts::TsStringSharedRef fName;
  // The splitter's callback for this view holds it weakly through this token.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
