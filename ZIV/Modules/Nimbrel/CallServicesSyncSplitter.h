#pragma once
// One transport shared by several consumers on one queue: each consumer's `startSync` adds its
// callback (the first also starts the source), every delivery goes to all of them, and their
// bootstrap sets are merged (a key keeps the value it was first given). Consumers usually reach
// it through filtered views (CallServicesFilteredSync.h).
//
//   std::shared_ptr<CallServicesSyncSplitter> w = CallServicesSyncSplitter::create(std::move(settings), "w-aggregation");
//
// Every consumer must start it with the same queue: another one stops the process
// ("fQueue == queue"). Logs on "nmbr" at 40.

#include <memory>
#include <string>
#include <vector>

#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

class CallServicesSyncSplitter final : public CallServicesSyncBase,
                                       public std::enable_shared_from_this<CallServicesSyncSplitter> {
 public:
  static std::shared_ptr<CallServicesSyncSplitter> create(std::unique_ptr<CallServicesSyncBase> source,
                                                          const std::string& name);

  CallServicesSyncSplitter(std::unique_ptr<CallServicesSyncBase> source, const std::string& name);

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
  void deliver(const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& changedKeys);

  std::shared_ptr<CallServicesSyncBase> fSource;
  dispatch::QueueRef fQueue;
  std::vector<RecordsCallback> fCallbacks;
  hvu::ts::TsDictionarySharedRef fBootstrapInfo;
  hvu::ts::TsStringSharedRef fName;
};
