#pragma once
// A relay transport for tests: records every call its consumer makes, in order, and delivers the
// batches a test scripts on the queue given to `startSync`, asynchronously, as a real transport
// does.
//
//   auto sync = std::make_unique<wdtest::RecordingSync>("[w]");
//   wdtest::RecordingSync* seen = sync.get();
//   consumer.start(std::move(sync));          // its startSync is recorded
//   seen->deliver(records, nullptr);          // runs the consumer's callback on its queue
//   EXPECT_EQ(seen->calls(), (std::vector<std::string>{"startSync", "update a", "updateComplete"}));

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
  struct Message {
    std::string deviceId;  // "(null)" for every device
    std::string name;
    hvu::ts::TsTypeSharedRef value;
  };

  explicit RecordingSync(std::string description = "recording") : fDescription(std::move(description)) {}

  void update(TsStringRef key, TsPropertyListRef value) override {
    std::lock_guard<std::mutex> held(fLock);
    fUpdates.push_back({text(key), hvu::ts::TsTypeSharedRef(value)});
    fCalls.push_back("update " + text(key) + (value ? "" : " null"));
  }
  void updateComplete() override { record("updateComplete"); }
  void forceCleanUp() override { record("forceCleanUp"); }
  void setBootstrapInformation(TsDictionaryRef records) override {
    std::lock_guard<std::mutex> held(fLock);
    fBootstraps.push_back(hvu::ts::TsDictionarySharedRef::adopt(records ? TsDictionaryCreateCopy(records) : nullptr));
    fCalls.push_back("setBootstrapInformation");
  }
  void sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) override {
    std::lock_guard<std::mutex> held(fLock);
    fMessages.push_back({text(deviceId), text(name), hvu::ts::TsTypeSharedRef(value)});
    fCalls.push_back("sendMessageToDevice " + text(deviceId) + " " + text(name));
  }
  TsStringRef copyWristelDeviceID() override {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back("copyWristelDeviceID");
    return fWristelDeviceId.empty() ? nullptr : TsStringCreateWithCString(fWristelDeviceId.c_str());
  }
  void startSync(dispatch::QueueRef queue, RecordsCallback callback) override {
    std::lock_guard<std::mutex> held(fLock);
    fQueue = std::move(queue);
    fCallback = std::move(callback);
    fStartQueues.push_back(fQueue);
    fCalls.push_back("startSync");
  }
  void forceCompleteReverseUpdate() override { record("forceCompleteReverseUpdate"); }
  void dumpState() override { record("dumpState"); }
  TsStringRef copyDescription() override { return TsStringCreateWithCString(fDescription.c_str()); }

  // Runs the consumer's callback with the batch on its queue, later; false before startSync.
  bool deliver(TsDictionaryRef records, TsArrayRef changedKeys) {
    std::lock_guard<std::mutex> held(fLock);
    if (!fQueue || !fCallback) return false;
    fQueue->async([callback = fCallback, r = hvu::ts::TsDictionarySharedRef(records),
                   k = hvu::ts::TsArraySharedRef(changedKeys)] { callback(r, k); });
    return true;
  }
  // What copyWristelDeviceID answers (empty: null).
  void setWristelDeviceID(std::string id) {
    std::lock_guard<std::mutex> held(fLock);
    fWristelDeviceId = std::move(id);
  }

  // Every call but copyDescription, in order: "update <key>" (" null" for a deletion),
  // "sendMessageToDevice <device> <name>", or the operation's name.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> held(fLock);
    return fCalls;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.clear();
  }
  std::vector<Update> updates() const {
    std::lock_guard<std::mutex> held(fLock);
    return fUpdates;
  }
  std::vector<Message> messages() const {
    std::lock_guard<std::mutex> held(fLock);
    return fMessages;
  }
  // Each bootstrap set handed over, as copies (null for a null set).
  std::vector<hvu::ts::TsDictionarySharedRef> bootstraps() const {
    std::lock_guard<std::mutex> held(fLock);
    return fBootstraps;
  }
  int starts() const {
    std::lock_guard<std::mutex> held(fLock);
    return static_cast<int>(fStartQueues.size());
  }
  std::vector<dispatch::QueueRef> startQueues() const {
    std::lock_guard<std::mutex> held(fLock);
    return fStartQueues;
  }

 private:
  static std::string text(TsStringRef s) {
    return TsGetTypeID(s) == kTsTypeIDString ? std::string(TsStringGetView(s)) : std::string("(null)");
  }
  void record(const char* call) {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back(call);
  }

  const std::string fDescription;
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
  std::vector<Update> fUpdates;
  std::vector<Message> fMessages;
  std::vector<hvu::ts::TsDictionarySharedRef> fBootstraps;
  std::vector<dispatch::QueueRef> fStartQueues;
  dispatch::QueueRef fQueue;
  RecordsCallback fCallback;
  std::string fWristelDeviceId;
};

}  // namespace wdtest
