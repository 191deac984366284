#pragma once
// Call audio and local DTMF tones. So far only its place in the controller: it lives on the
// controller's queue under the logger "call.AudioDriver", its start does nothing yet, and it
// reports to call control through the adapter the controller's start gives it.
//
//   auto driver = CallAudioDriver::create(queue, std::make_shared<CallAudioDriver::AudioDriverDelegate<T>>(target));
//   driver->getDelegate()->dtmfTonesFinished();

#include <memory>

#include "Platform/libhvutil/Loggable.h"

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

  static std::shared_ptr<CallAudioDriver> create(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate);
  void init() {}
  const std::shared_ptr<DelegateBase>& getDelegate() const { return fDelegate; }

 private:
  CallAudioDriver(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate);
  std::shared_ptr<DelegateBase> fDelegate;
};
