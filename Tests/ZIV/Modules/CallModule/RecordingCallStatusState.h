#pragma once
// A call-status machine that records every event with its payload and acts on none, for the
// controller's tests that read which events each call got. Bind it for a test's scope:
//
//   calltest::ScopedRecordingMachines recording;   // every Call made meanwhile records
//   auto call = std::make_shared<Call>(1, 0, "", delegate);
//   call->endPressed();
//   calltest::recordedEvents(*call);               // {EndPressed{uuid}}

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallStatusState.h"

namespace calltest {

class RecordingCallStatusState final : public CallStatusState {
 public:
  // Holds the delegate as a machine does, and calls none of it.
  explicit RecordingCallStatusState(std::shared_ptr<DelegateBase> delegate) : fDelegate(std::move(delegate)) {}

  static std::unique_ptr<CallStatusState> make(std::shared_ptr<DelegateBase> delegate) {
    return std::make_unique<RecordingCallStatusState>(std::move(delegate));
  }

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

  std::vector<Event> events() const {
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

// The recorder is the maker of every Call's machine while this lives; the real machine after.
class ScopedRecordingMachines {
 public:
  ScopedRecordingMachines() { CallStatusState::bindMaker(&RecordingCallStatusState::make); }
  ~ScopedRecordingMachines() { CallStatusState::bindMaker(nullptr); }
  ScopedRecordingMachines(const ScopedRecordingMachines&) = delete;
  ScopedRecordingMachines& operator=(const ScopedRecordingMachines&) = delete;
};

// The events a call's recorder got, in order; empty when its machine is not a recorder.
inline std::vector<CallStatusState::Event> recordedEvents(Call& call) {
  auto* recorder = dynamic_cast<RecordingCallStatusState*>(&call.getStateMachine());
  return recorder ? recorder->events() : std::vector<CallStatusState::Event>{};
}

inline std::vector<std::string> recordedEventNames(Call& call) {
  std::vector<std::string> names;
  for (const auto& event : recordedEvents(call)) names.emplace_back(eventName(event));
  return names;
}

}  // namespace calltest
