#include "ZIV/Modules/CallModule/CallStatusState.h"

#include <atomic>
#include <mutex>

namespace {

// Records every event with its payload and acts on none.
class RecordingCallStatusState final : public CallStatusState {
 public:
  // Holds the delegate as a machine does, and calls none of it.
  explicit RecordingCallStatusState(std::shared_ptr<DelegateBase> delegate) : fDelegate(std::move(delegate)) {}

  Result processEvent(const OkToDial& event) override { return record(event); }
  Result processEvent(const UserDialed& event) override { return record(event); }
  Result processEvent(const Redial& event) override { return record(event); }
  Result processEvent(const STKCallDialing& event) override { return record(event); }
  Result processEvent(const CallAlerting& event) override { return record(event); }
  Result processEvent(const CallActive& event) override { return record(event); }
  Result processEvent(const ActiveCallHeldWaitingCallAccepted& event) override { return record(event); }
  Result processEvent(const ActiveCallEndedWaitingCallAccepted& event) override { return record(event); }
  Result processEvent(const CallIncoming& event) override { return record(event); }
  Result processEvent(const CallIncomingWithAltCall& event) override { return record(event); }
  Result processEvent(const CallWaiting& event) override { return record(event); }
  Result processEvent(const CallAnswered& event) override { return record(event); }
  Result processEvent(const HeldCallEnded& event) override { return record(event); }
  Result processEvent(const ActiveCallEnded& event) override { return record(event); }
  Result processEvent(const EndPressed& event) override { return record(event); }
  Result processEvent(const EndAllPressed& event) override { return record(event); }
  Result processEvent(const CallEnded& event) override { return record(event); }
  Result processEvent(const CallIgnored& event) override { return record(event); }
  Result processEvent(const CallHeld& event) override { return record(event); }
  Result processEvent(const CallHoldFailure& event) override { return record(event); }
  Result processEvent(const SendDTMFDigit& event) override { return record(event); }
  Result processEvent(const StopDTMFDigit& event) override { return record(event); }
  Result processEvent(const ExpectDisconnection& event) override { return record(event); }
  Result processEvent(const GotCallId& event) override { return record(event); }

  std::vector<Event> recordedEvents() const override {
    std::lock_guard<std::mutex> held(fLock);
    return fEvents;
  }

 private:
  template <typename E>
  Result record(const E& event) {
    std::lock_guard<std::mutex> held(fLock);
    fEvents.emplace_back(event);
    return Result::kHandled;
  }

  std::shared_ptr<DelegateBase> fDelegate;
  mutable std::mutex fLock;  // tests read from their own thread
  std::vector<Event> fEvents;
};

std::unique_ptr<CallStatusState> makeRecorder(std::shared_ptr<CallStatusState::DelegateBase> delegate) {
  return std::make_unique<RecordingCallStatusState>(std::move(delegate));
}

std::atomic<CallStatusState::Maker> gMaker{nullptr};

}  // namespace

std::unique_ptr<CallStatusState> CallStatusState::create(std::shared_ptr<DelegateBase> delegate) {
  Maker maker = gMaker.load();
  return (maker ? maker : &makeRecorder)(std::move(delegate));
}

void CallStatusState::bindMaker(Maker maker) { gMaker.store(maker); }

const char* eventName(const CallStatusState::Event& event) {
  static const char* const kNames[] = {"OkToDial", "UserDialed", "Redial", "STKCallDialing", "CallAlerting", "CallActive", "ActiveCallHeldWaitingCallAccepted", "ActiveCallEndedWaitingCallAccepted", "CallIncoming", "CallIncomingWithAltCall", "CallWaiting", "CallAnswered", "HeldCallEnded", "ActiveCallEnded", "EndPressed", "EndAllPressed", "CallEnded", "CallIgnored", "CallHeld", "CallHoldFailure", "SendDTMFDigit", "StopDTMFDigit", "ExpectDisconnection", "GotCallId"};
  return kNames[event.index()];
}
