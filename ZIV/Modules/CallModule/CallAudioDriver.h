#pragma once
// Call audio and local DTMF tones, on the call controller's queue under the logger
// "call.AudioDriver". `start` makes the client of the call-audio QMI service (225, "voice"): its
// tone indications become client event 95 (and, for the call-waiting tone, a report to the
// controller), and its "tones finished" indication a `dtmfTonesFinished` report. Local digits are
// played as system sound 0, 200 ms on and 200 ms off each, or sent as one QMI burst.
//
//   auto driver = CallAudioDriver::create(queue, std::make_shared<CallAudioDriver::AudioDriverDelegate<T>>(target));
//   driver->start();
//   driver->playLocalDtmfTone({'1', '2'}, false);   // on the queue

#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"

class CallNotificationsHandler;
class QrsQmiClient;
namespace qmi {
class Message;
}

class CallAudioDriver : public hvu::SharedLoggable<CallAudioDriver> {
 public:
  // What the audio driver reports, in this order.
  class DelegateBase {
   public:
    virtual ~DelegateBase() = default;
    // The call-waiting tone played; the next one may follow.
    virtual void callWaitingToneIndication() = 0;
    // The tones of a DTMF burst finished.
    virtual void dtmfTonesFinished() = 0;
  };

  // Forwards both reports to its target; nothing without one.
  template <typename T>
  class AudioDriverDelegate final : public DelegateBase {
   public:
    explicit AudioDriverDelegate(std::shared_ptr<T> target) : fTarget(std::move(target)) {}
    void callWaitingToneIndication() override {
      if (fTarget) fTarget->callWaitingToneIndication();
    }
    void dtmfTonesFinished() override {
      if (fTarget) fTarget->dtmfTonesFinished();
    }

   private:
    std::shared_ptr<T> fTarget;
  };

  static constexpr uint32_t kAudioServiceType = 225;
  static constexpr uint16_t kBurstDtmfRequest = 41;
  static constexpr uint16_t kToneIndication = 44;
  static constexpr uint16_t kDtmfTonesFinishedIndication = 46;
  static constexpr uint8_t kToneTypeTlv = 0x11;
  static constexpr uint8_t kBurstDtmfInfoTlv = 0x01;
  static constexpr uint8_t kCallWaitingTone = 7;
  static constexpr uint32_t kSystemSound = 0;

  static std::shared_ptr<CallAudioDriver> create(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate);
  ~CallAudioDriver() override;

  // On the queue.
  void start();
  void playLocalDtmfTone(const std::vector<char>& digits, bool burst);
  void playDigitsRecursive(const std::vector<char>& digits, size_t index);

  const std::shared_ptr<DelegateBase>& getDelegate() const { return fDelegate; }
  bool hasAudioClient() const { return fAudioClient != nullptr; }

 private:
  CallAudioDriver(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate);
  void handleToneIndication(const qmi::Message& indication);
  void sendBurst(const std::vector<char>& digits);
  void burstFailed(int error);

  std::string fName;
  std::shared_ptr<DelegateBase> fDelegate;
  std::shared_ptr<QrsQmiClient> fAudioClient;
  std::shared_ptr<CallNotificationsHandler> fNotifications;
};
