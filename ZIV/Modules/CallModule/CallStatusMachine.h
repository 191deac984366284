#pragma once
// The real call-status state machine: twelve states, one constant table of transitions (event,
// source, optional guard, actions in order, target), and a queue for the events a guard or an
// action raises on the same call. Such an event is answered handled at once and runs after the
// running one, before the outermost processEvent returns. A (state, event) pair without a row
// is only logged on "clm". The guards ask, and the actions tell, the delegate; actions that need
// the call lock the event's weak reference and are skipped when it is gone.
//
//   auto machine = std::make_unique<CallStatusMachine>(delegate);
//   machine->processEvent(CallStatusState::UserDialed{uuid});   // Idle -> WaitingToDial
//
// Not thread-safe: every event of a call comes on the call controller's queue.

#include <cstdint>
#include <deque>
#include <memory>

#include "ZIV/Modules/CallModule/CallStatusState.h"

class CallStatusMachine final : public CallStatusState {
 public:
  enum class State : int32_t {
    Idle = 0,
    Ringing = 1,
    WaitingToDial = 2,
    Dialing = 3,
    DialingCallEnded = 4,
    Alerting = 5,
    Active = 6,
    Waiting = 7,
    UserAnswered = 8,
    Held = 9,
    WaitingToDisconnect = 10,
    Disconnected = 11,
  };

  // Starts in `initial` (Idle for every call; another state only in tests).
  explicit CallStatusMachine(std::shared_ptr<DelegateBase> delegate, State initial = State::Idle);
  // Drops the queued events unprocessed and releases the delegate.
  ~CallStatusMachine() override;

  // The maker CallStatusState::create uses unless another is bound.
  static std::unique_ptr<CallStatusState> make(std::shared_ptr<DelegateBase> delegate);

  Result processEvent(const OkToDial& event) override { return process(event); }
  Result processEvent(const UserDialed& event) override { return process(event); }
  Result processEvent(const Redial& event) override { return process(event); }
  Result processEvent(const STKCallDialing& event) override { return process(event); }
  Result processEvent(const CallAlerting& event) override { return process(event); }
  Result processEvent(const CallActive& event) override { return process(event); }
  Result processEvent(const ActiveCallHeldWaitingCallAccepted& event) override { return process(event); }
  Result processEvent(const ActiveCallEndedWaitingCallAccepted& event) override { return process(event); }
  Result processEvent(const CallIncoming& event) override { return process(event); }
  Result processEvent(const CallIncomingWithAltCall& event) override { return process(event); }
  Result processEvent(const CallWaiting& event) override { return process(event); }
  Result processEvent(const CallAnswered& event) override { return process(event); }
  Result processEvent(const HeldCallEnded& event) override { return process(event); }
  Result processEvent(const ActiveCallEnded& event) override { return process(event); }
  Result processEvent(const EndPressed& event) override { return process(event); }
  Result processEvent(const EndAllPressed& event) override { return process(event); }
  Result processEvent(const CallEnded& event) override { return process(event); }
  Result processEvent(const CallIgnored& event) override { return process(event); }
  Result processEvent(const CallHeld& event) override { return process(event); }
  Result processEvent(const CallHoldFailure& event) override { return process(event); }
  Result processEvent(const SendDTMFDigit& event) override { return process(event); }
  Result processEvent(const StopDTMFDigit& event) override { return process(event); }
  Result processEvent(const ExpectDisconnection& event) override { return process(event); }
  Result processEvent(const GotCallId& event) override { return process(event); }

  // The current state. Nothing in the daemon reads it (clients see the record's status); tests
  // and their doubles do.
  State currentState() const { return fState; }
  // Events waiting behind the running one.
  size_t queuedEventCount() const { return fQueue.size(); }

 private:
  Result process(Event event);
  // Steps 2 to 5 for one event: candidates, guards, actions, target.
  Result run(const Event& event);

  State fState;
  bool fProcessing = false;
  std::deque<Event> fQueue;
  std::shared_ptr<DelegateBase> fDelegate;
};
