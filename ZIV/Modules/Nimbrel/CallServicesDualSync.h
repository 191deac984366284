#pragma once
// Two transports joined: every write goes to both, every delivery of either reaches the
// consumer, and what arrives on one is copied into the other through a forward filter. The
// primary's configuration channel joins the cloud store and the "configs" view of "[w]" this way.
//
//   auto channel = CallServicesDualSync::create(std::move(cloud), std::move(configsView), filter);
//   channel->startSync(queue, callback);   // starts both
//
// Logs on "nmbr" at 40.

#include <memory>

#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

class CallServicesDualSync final : public CallServicesSyncBase {
 public:
  // A null filter forwards every record.
  static std::unique_ptr<CallServicesSyncBase> create(std::unique_ptr<CallServicesSyncBase> first,
                                                      std::unique_ptr<CallServicesSyncBase> second,
                                                      RecordFilter forwardFilter);

  CallServicesDualSync(std::unique_ptr<CallServicesSyncBase> first, std::unique_ptr<CallServicesSyncBase> second,
                       RecordFilter forwardFilter);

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
  std::shared_ptr<CallServicesSyncBase> fFirst;
  std::shared_ptr<CallServicesSyncBase> fSecond;
  RecordFilter fForwardFilter;
};

// Copies a delivery into `target`: the changed keys that are strings with their values (null
// when absent), or else every record; those the filter passes (all without one) become
// `update`s, followed by one `updateComplete` when any was written. Logs the count.
void forwardRecords(CallServicesSyncBase& target, TsDictionaryRef records, TsArrayRef changedKeys,
                    const RecordFilter& filter);

// The transport's description as text (for log lines).
std::string describeSync(CallServicesSyncBase& sync);
