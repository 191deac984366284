#pragma once
// A message center model that records what the message operations report to it, installed for
// the life of one test.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Base/SettingsServices.h"
#include "mms/MessageOperation.h"
#include "mms/MmsMessage.h"

namespace mmstest {

class RecordingMessageCenter : public MessageCenterModel {
 public:
  void resetMmsSettings(dispatch::GroupHold) override {}
  void smsSent(uint32_t id) override { add("smsSent " + std::to_string(id)); }
  void smsSendFailed(uint32_t id, uint32_t error, uint32_t modem) override {
    add("smsSendFailed " + std::to_string(id) + " " + std::to_string(error) + " " + std::to_string(modem));
  }
  void mmsSent(uint32_t id) override { add("mmsSent " + std::to_string(id)); }
  void mmsSendFailed(uint32_t id) override { add("mmsSendFailed " + std::to_string(id)); }
  void fetchMms(const std::shared_ptr<MmsMessage>& message, uint32_t id, int64_t received) override {
    fMessages.push_back(message);
    fReceivedTime = received;
    add("fetchMms " + std::to_string(id));
  }
  void receiveSpooledMms(const std::shared_ptr<MmsMessage>& message, uint32_t id) override {
    fMessages.push_back(message);
    add("receiveSpooledMms " + std::to_string(id));
  }
  void receiveSpooledSms(const std::shared_ptr<SmsOperation>& operation, bool persist) override {
    fSms.push_back(operation);
    add("receiveSpooledSms " + std::to_string(operation->fMessageId) + (persist ? " persist" : ""));
  }
  void removeSentMessage(uint32_t id) override { add("removeSentMessage " + std::to_string(id)); }
  std::shared_ptr<MmsOperation> readStoredMessage(uint32_t id, char state) override {
    add("readStoredMessage " + std::to_string(id) + " " + state);
    return fStored;
  }

  void notifyMessageSendProgress(uint32_t id, uint32_t sent, uint32_t total) override {
    add("notifyMessageSendProgress " + std::to_string(id) + " " + std::to_string(sent) + " " + std::to_string(total));
  }
  void receiveMms(const std::shared_ptr<MmsMessage>& message, uint32_t id) override {
    fMessages.push_back(message);
    add("receiveMms " + std::to_string(id));
  }
  void removeMmsNotification(uint32_t id) override { add("removeMmsNotification " + std::to_string(id)); }
  void notifyMmsConfigurationChanged(bool configured) override {
    add(std::string("notifyMmsConfigurationChanged ") + (configured ? "true" : "false"));
  }
  void storeMmsNotification(const std::shared_ptr<MmsOperation>& operation) override {
    add("storeMmsNotification " + std::to_string(operation->fMessageId));
  }
  void notifyMessageReceiveDeferred(uint32_t id) override { add("notifyMessageReceiveDeferred " + std::to_string(id)); }
  void notifyDataActivateFailed(int32_t context, bool attached) override {
    add("notifyDataActivateFailed " + std::to_string(context) + (attached ? " true" : " false"));
  }
  void queueMessage(const std::shared_ptr<MessageOperation>& operation, bool persist) override {
    {
      std::lock_guard<std::mutex> held(fLock);
      fQueued.push_back(operation);
    }
    add("queueMessage " + std::to_string(operation->fMessageId) + (persist ? " persist" : ""));
  }

  // Calls come from the operation's thread while a test may read them.
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> held(fLock);
      fCalls.push_back(std::move(call));
    }
    fCond.notify_all();
  }
  // Until `call` was made (true) or 30 s passed (false).
  bool waitFor(const std::string& call) {
    std::unique_lock<std::mutex> held(fLock);
    return fCond.wait_for(held, std::chrono::seconds(30), [&] {
      for (const auto& c : fCalls) {
        if (c == call) return true;
      }
      return false;
    });
  }
  // How many calls so far begin with `prefix`.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& c : calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.clear();
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> held(fLock);
    return fCalls;
  }
  bool has(const std::string& call) const {
    for (const auto& c : calls()) {
      if (c == call) return true;
    }
    return false;
  }

  mutable std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::shared_ptr<MessageOperation>> fQueued;  // under fLock

  std::vector<std::string> fCalls;
  std::vector<std::shared_ptr<MmsMessage>> fMessages;
  std::vector<std::shared_ptr<SmsOperation>> fSms;
  int64_t fReceivedTime = 0;
  std::shared_ptr<MmsOperation> fStored;  // what readStoredMessage answers
};

// Installs a recording model for the scope; none afterwards.
struct InstalledMessageCenter {
  InstalledMessageCenter() : model(std::make_shared<RecordingMessageCenter>()) {
    MessageCenterModel::installForTesting(model);
  }
  ~InstalledMessageCenter() { MessageCenterModel::installForTesting(nullptr); }
  std::shared_ptr<RecordingMessageCenter> model;
};

}  // namespace mmstest
