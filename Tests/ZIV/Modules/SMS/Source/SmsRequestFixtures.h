// What the messaging-request tests share: an SMS facade service that records what it is handed,
// a subscriber interface with a scripted SIM readiness, and the send request's forms.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/SMS/Source/SmsService.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "mms/MmsPduEncoder.h"

namespace smstest {

// Records what the facade hands over, from any thread.
class RecordingService : public sms::Service {
 public:
  std::shared_ptr<sms::Model> createOutgoingModel() override { return sms::GSMModel::createOutgoing(0); }
  void setMessageDatabaseFull(bool) override {}
  void setCellBroadcastEnabled(bool) override {}
  bool isCellBroadcastEnabled() override { return false; }
  sms::TextEncoding getDefaultTextEncoding() override { return sms::kBestGuess; }
  void sendMessages(const std::vector<std::shared_ptr<sms::SendModel>>& pieces) override {
    std::lock_guard<std::mutex> held(fLock);
    for (const auto& piece : pieces) fSent.push_back(piece);
  }
  void setTestMode(bool) override {}
  std::vector<std::shared_ptr<sms::SendModel>> sent() {
    std::lock_guard<std::mutex> held(fLock);
    return fSent;
  }

 private:
  std::mutex fLock;
  std::vector<std::shared_ptr<sms::SendModel>> fSent;
};

class ScriptedSubscriber final : public SubscriberInterface {
 public:
  int32_t getSimReadinessForCalls() override { return fReadiness; }
  int32_t fReadiness = 0;
};

// The serialised SMS record a client sends.
inline std::vector<uint8_t> smsRecord(const std::string& to, const std::string& text) {
  MmsPduEncoder encoder;
  encoder.encodeSmsRecord(0, to.c_str(), text.c_str(), "third", "");
  return encoder.fBytes;
}

inline vemo::dict sendRequest(uint32_t id, uint32_t type, const std::vector<uint8_t>& body) {
  vemo::dict d;
  d.set_value("kSmsMessageID", vemo::makeInt64(id));
  d.set_value("kSmsMessageType", vemo::makeInt64(type));
  d.set_value("kSmsMessageBody", vemo::makeData(body));
  return d;
}

}  // namespace smstest
