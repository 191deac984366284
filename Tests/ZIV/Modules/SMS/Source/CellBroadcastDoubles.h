#pragma once
// Doubles of the cell broadcast tests: a messaging-service driver that records what it is asked
// and an SMS service on the real cell broadcast base whose switch is its activation wish.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZIV/Modules/SMS/Source/CellBroadcastService.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsModel.h"

namespace cbtest {

// Records what the service asks of the baseband's messaging service.
class RecordingDriver : public sms::MessagingServiceDriver {
 public:
  using Range = CellBroadcastConfig::Range3gpp;
  using Entry = CellBroadcastConfig::Entry3gpp2;
  void sendConfiguration3gpp(const std::vector<Range>& ranges) override {
    std::string line = "3gpp";
    for (const Range& r : ranges) line += " " + std::to_string(r.fFromServiceId) + "-" + std::to_string(r.fToServiceId);
    fCalls.push_back(line);
  }
  void sendConfiguration3gpp2(const std::vector<Entry>& entries) override {
    std::string line = "3gpp2";
    for (const Entry& e : entries) line += " " + std::to_string(e.fCategory) + "/" + std::to_string(e.fLanguage);
    fCalls.push_back(line);
  }
  void activateBroadcast(int mode, bool activate) override {
    fCalls.push_back("activate " + std::to_string(mode) + (activate ? " on" : " off"));
  }
  void injectBroadcast(const std::string& text) override { fCalls.push_back("inject " + text); }
  std::vector<std::string> take() { return std::exchange(fCalls, {}); }

 private:
  std::vector<std::string> fCalls;  // written on the service's queue, read after a barrier
};

// A service whose cell broadcast switch is on: that is the activation it wishes.
class WishingService : public sms::CellBroadcastService {
 public:
  static std::shared_ptr<WishingService> make() { return make_shared_ptr(new WishingService()); }
  std::shared_ptr<sms::Model> createOutgoingModel() override { return nullptr; }
  void setMessageDatabaseFull(bool) override {}
  void setCellBroadcastEnabled(bool on) override { fEnabled = on; }
  bool isCellBroadcastEnabled() override { return fEnabled; }
  sms::TextEncoding getDefaultTextEncoding() override { return sms::kBestGuess; }
  void sendMessages(const std::vector<std::shared_ptr<sms::SendModel>>&) override {}
  void setTestMode(bool) override {}
  void settle() { executeSync([] { return 0; }); }
  std::atomic<bool> fEnabled{true};
  // Received messages as "<id> <sender> <body>", written on the queue, read after settle().
  std::vector<std::string> fDelivered;

 protected:
  void deliverReceivedMessage_sync(const std::shared_ptr<sms::GSMModel>& model) override {
    assertSynchronized();
    fDelivered.push_back(std::to_string(model->getMessageId()) + " " + model->getAddress() + " " + model->getBody());
  }
};

}  // namespace cbtest
