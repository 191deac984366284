#pragma once
// A relay transport for tests: keeps what its consumer writes (`update`, `setBootstrapInformation`,
// `startSync`) and delivers the batches a test scripts on the queue given to `startSync`, as a
// real transport does.
//
//   auto sync = std::make_shared<wdtest::RecordingSync>();
//   consumer.start(sync);                     // its startSync is recorded
//   sync->deliver(records, nullptr);          // runs the consumer's callback on its queue
//   EXPECT_EQ(sync->updates().size(), 1u);

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

namespace wdtest {

class RecordingSync : public CallServicesSyncBase {
 public:
  struct Update {
    std::string key;
    hvu::ts::TsTypeSharedRef value;  // null: deleted
  };

  void update(TsStringRef key, TsPropertyListRef value) override {
    std::lock_guard<std::mutex> held(fLock);
    fUpdates.push_back({std::string(TsStringGetView(key)), hvu::ts::TsTypeSharedRef(value)});
  }
  void updateComplete() override {}
  void forceCleanUp() override {}
  void setBootstrapInformation(TsDictionaryRef records) override {
    std::lock_guard<std::mutex> held(fLock);
    fBootstraps.push_back(hvu::ts::TsDictionarySharedRef::adopt(records ? TsDictionaryCreateCopy(records) : nullptr));
  }
  void sendMessageToDevice(TsStringRef, TsStringRef, TsPropertyListRef) override {}
  TsStringRef copyWristelDeviceID() override { return nullptr; }
  void startSync(dispatch::QueueRef queue, RecordsCallback callback) override {
    std::lock_guard<std::mutex> held(fLock);
    fQueue = std::move(queue);
    fCallback = std::move(callback);
    ++fStarts;
  }
  void forceCompleteReverseUpdate() override {}
  void dumpState() override {}
  TsStringRef copyDescription() override { return TsStringCreateWithCString("recording"); }

  // Runs the consumer's callback with the batch on its queue; false before startSync.
  bool deliver(TsDictionaryRef records, TsArrayRef changedKeys) {
    std::lock_guard<std::mutex> held(fLock);
    if (!fQueue || !fCallback) return false;
    fQueue->async([callback = fCallback, r = hvu::ts::TsTypeSharedRef(records),
                   k = hvu::ts::TsTypeSharedRef(changedKeys)] {
      callback(static_cast<TsDictionaryRef>(r.get()), static_cast<TsArrayRef>(k.get()));
    });
    return true;
  }

  std::vector<Update> updates() const {
    std::lock_guard<std::mutex> held(fLock);
    return fUpdates;
  }
  // Each bootstrap set handed over, as copies (null for a null set).
  std::vector<hvu::ts::TsDictionarySharedRef> bootstraps() const {
    std::lock_guard<std::mutex> held(fLock);
    return fBootstraps;
  }
  int starts() const {
    std::lock_guard<std::mutex> held(fLock);
    return fStarts;
  }
 private:
  mutable std::mutex fLock;
  std::vector<Update> fUpdates;
  std::vector<hvu::ts::TsDictionarySharedRef> fBootstraps;
  dispatch::QueueRef fQueue;
  RecordsCallback fCallback;
  int fStarts = 0;
};

}  // namespace wdtest
