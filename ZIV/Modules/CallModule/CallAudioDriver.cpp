#include "ZIV/Modules/CallModule/CallAudioDriver.h"

#include <chrono>

#include "Platform/Sonvale/SystemSound.h"
#include "Platform/libgarnet/QmiMessage.h"
#include "Platform/libquorse/QrsQmiClient.h"
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"

namespace {
constexpr auto kToneStep = std::chrono::milliseconds(200);
}  // namespace

CallAudioDriver::CallAudioDriver(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate)
    : SharedLoggable(std::move(queue), "call.AudioDriver", "call.AudioDriver"),
      fName("call.AudioDriver"),
      fDelegate(std::move(delegate)) {}

CallAudioDriver::~CallAudioDriver() {
  fNotifications.reset();
  fAudioClient.reset();
  fDelegate.reset();
}

std::shared_ptr<CallAudioDriver> CallAudioDriver::create(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate) {
  return make_shared_ptr(new CallAudioDriver(std::move(queue), std::move(delegate)));
}

void CallAudioDriver::start() {
  assertSynchronized();
  auto client = QrsQmiClient::create("CallModule: Audio Service", kAudioServiceType, getQueue(), "voice");
  if (!client) return;
  fAudioClient = client;
  // The client holds its handlers and the driver holds the client: the handlers hold the driver weakly.
  std::weak_ptr<CallAudioDriver> weak = weak_from_this();
  client->setIndicationHandler(kToneIndication, [weak](const qmi::Message& m) {
    if (auto self = weak.lock()) self->handleToneIndication(m);
  });
  client->setIndicationHandler(kDtmfTonesFinishedIndication, [weak](const qmi::Message&) {
    auto self = weak.lock();
    if (!self) return;
    HVU_LOG(self->fLogger, 40, "DTMF Tones finished playing. Will process the remaining digits now.");
    if (self->fDelegate) self->fDelegate->dtmfTonesFinished();
  });
  auto logOn = [weak](const char* text) {
    return [weak, text] {
      if (auto self = weak.lock()) HVU_LOG(self->fLogger, 40, "%s", text);
    };
  };
  client->setEventHandler(QrsQmiClient::kEventStarted, logOn("CallAudioDriver Audio Service client started"));
  client->setEventHandler(QrsQmiClient::kEventStopped, logOn("CallAudioDriver Audio Service client stopped"));
  client->setEventHandler(QrsQmiClient::kEventServerError,
                          logOn("CallAudioDriver Audio Service client received a server error"));
  client->start();
  fNotifications = CallNotificationsHandler::create();
}

void CallAudioDriver::handleToneIndication(const qmi::Message& indication) {
  assertSynchronized();
  unsigned toneType = 255;
  if (const qmi::Tlv* tone = indication.find(kToneTypeTlv)) {
    auto value = tone->u16();
    if (!value) {
      // A peer's short TLV is dropped here rather than stopping the daemon.
      HVU_LOG(fLogger, 80, "Dropping audio indication %u: TLV 0x%02x of length %zu is too short", indication.msgId(),
              kToneTypeTlv, tone->value.size());
      return;
    }
    toneType = *value & 0xFF;
  }
  if (fNotifications) fNotifications->sendEvent(kHvEventCallDropToneComplete);
  if (toneType == kCallWaitingTone) {
    HVU_LOG(fLogger, 40, "This audio indication is for call waiting, going to see if we need to send another one now...");
    if (fDelegate) fDelegate->callWaitingToneIndication();
  }
}

void CallAudioDriver::playLocalDtmfTone(const std::vector<char>& digits, bool burst) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Playing the local audio Dtmf tone");
  if (burst) {
    sendBurst(digits);
  } else {
    playDigitsRecursive(digits, 0);
  }
}

void CallAudioDriver::sendBurst(const std::vector<char>& digits) {
  if (!fAudioClient) {
    burstFailed(QrsQmiClient::kErrorNotConnected);
    return;
  }
  if (digits.size() > 0xFF) {  // the count is one byte
    burstFailed(QrsQmiClient::kErrorInvalidArgument);
    return;
  }
  std::vector<uint8_t> info;
  info.push_back(static_cast<uint8_t>(digits.size()));
  info.insert(info.end(), digits.begin(), digits.end());
  qmi::Message request(kBurstDtmfRequest);
  request.addTlv(kBurstDtmfInfoTlv, std::move(info));
  std::weak_ptr<CallAudioDriver> weak = weak_from_this();
  fAudioClient->send(
      request,
      [weak](const qmi::Message&, int error) {
        auto self = weak.lock();
        if (self && error != QrsQmiClient::kErrorNone) self->burstFailed(error);
      },
      QrsQmiClient::kDefaultTimeoutMs);
}

void CallAudioDriver::burstFailed(int error) {
  const char* name = QrsQmiClient::errorName(error);
  HVU_LOG(fLogger, 80, "Sending local audio burst DTMF failed with error %s(%s)", name, name);
  if (fDelegate) fDelegate->dtmfTonesFinished();
}

void CallAudioDriver::playDigitsRecursive(const std::vector<char>& digits, size_t index) {
  assertSynchronized();
  if (index >= digits.size()) {
    HVU_LOG(fLogger, 40, "Process Remaining Dtmf");
    if (fDelegate) fDelegate->dtmfTonesFinished();
    return;
  }
  HVU_LOG(fLogger, 20, "playDigitsRecursive index: %zu", index);
  HVU_LOG(fLogger, 40, "Start sound %u index: %zu", kSystemSound, index);
  sonvale::startSystemSound(kSystemSound);
  // The sequence keeps the driver alive through its delayed blocks.
  auto self = shared_from_this();
  getQueue()->after(kToneStep, [self, digits, index] {
    HVU_LOG(self->fLogger, 40, "Stop sound %u index: %zu timerStopToneValue: %lld", kSystemSound, index,
            static_cast<long long>(dispatch::Time::now().nanos()));
    sonvale::stopSystemSound(kSystemSound, 1);
    self->getQueue()->after(kToneStep, [self, digits, index] {
      HVU_LOG(self->fLogger, 20, "playDigitsRecursive %u index: %zu timerNextStartToneValue: %lld", kSystemSound,
              index, static_cast<long long>(dispatch::Time::now().nanos()));
      self->playDigitsRecursive(digits, index + 1);
    });
  });
}
