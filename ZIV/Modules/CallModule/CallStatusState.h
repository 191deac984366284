#pragma once
// The call-status state machine as a Call sees it: one event type per happening of a call and
// one processEvent for each. The Call constructor makes its machine through the bound maker; the
// default maker makes the real machine (CallStatusMachine.h), and a test may bind another (the
// recorder of Tests/ZIV/Modules/CallModule/RecordingCallStatusState.h).
//
//   auto machine = CallStatusState::create(delegate);
//   machine->processEvent(CallStatusState::UserDialed{uuid});

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ZIV/Modules/CallModule/CallValues.h"

class Call;
class CallControllerCallStatusDelegate;

class CallStatusState {
 public:
  using CallRef = std::weak_ptr<Call>;
  // The machine's view of the controller and its adapter (CallStatusDelegate.h).
  class DelegateBase;
  template <typename T>
  class CallStatusDelegate;

  struct OkToDial { CallUUIDRef uuid; };
  struct UserDialed { CallUUIDRef uuid; };
  struct Redial { CallUUIDRef uuid; };
  struct STKCallDialing { CallRef call; };
  struct CallAlerting { CallRef call; CallUUIDRef uuid; };
  struct CallActive { CallRef call; CallUUIDRef uuid; };
  struct ActiveCallHeldWaitingCallAccepted { CallUUIDRef uuid; std::string audioSource; };
  // `counter` is owned by the caller and outlives the event's processing.
  struct ActiveCallEndedWaitingCallAccepted { CallUUIDRef uuid; std::string audioSource; int32_t* counter; };
  struct CallIncoming { CallRef call; CallUUIDRef uuid; };
  struct CallIncomingWithAltCall { CallRef call; CallUUIDRef uuid; };
  struct CallWaiting { CallRef call; CallUUIDRef uuid; };
  struct CallAnswered { CallUUIDRef uuid; std::string audioSource; };
  struct HeldCallEnded { CallUUIDRef uuid; };
  struct ActiveCallEnded { CallUUIDRef uuid; };
  struct EndPressed { CallUUIDRef uuid; };
  struct EndAllPressed { CallUUIDRef uuid; };
  struct CallEnded { CallUUIDRef uuid; CallRef call; };
  struct CallIgnored { CallUUIDRef uuid; CallRef call; };
  struct CallHeld { CallUUIDRef uuid; };
  struct CallHoldFailure { CallUUIDRef uuid; };
  struct SendDTMFDigit { CallRef call; char digit; };
  struct StopDTMFDigit { CallRef call; };
  struct ExpectDisconnection {};
  struct GotCallId { CallUUIDRef uuid; };

  using Event = std::variant<OkToDial, UserDialed, Redial, STKCallDialing, CallAlerting, CallActive,
                             ActiveCallHeldWaitingCallAccepted, ActiveCallEndedWaitingCallAccepted, CallIncoming,
                             CallIncomingWithAltCall, CallWaiting, CallAnswered, HeldCallEnded, ActiveCallEnded,
                             EndPressed, EndAllPressed, CallEnded, CallIgnored, CallHeld, CallHoldFailure,
                             SendDTMFDigit, StopDTMFDigit, ExpectDisconnection, GotCallId>;

  enum class Result { kNotHandled = 0, kHandled = 1, kGuardRejected = 2 };

  using Maker = std::unique_ptr<CallStatusState> (*)(std::shared_ptr<DelegateBase> delegate);

  virtual ~CallStatusState() = default;

  // The machine of the bound maker (the real machine by default).
  static std::unique_ptr<CallStatusState> create(std::shared_ptr<DelegateBase> delegate);
  // Null restores the real machine.
  static void bindMaker(Maker maker);

  // The name of a state id of the real machine ("Idle" ... "Disconnected"), "" for any other id.
  static const char* stateName(int32_t id);

  virtual Result processEvent(const OkToDial& event) = 0;
  virtual Result processEvent(const UserDialed& event) = 0;
  virtual Result processEvent(const Redial& event) = 0;
  virtual Result processEvent(const STKCallDialing& event) = 0;
  virtual Result processEvent(const CallAlerting& event) = 0;
  virtual Result processEvent(const CallActive& event) = 0;
  virtual Result processEvent(const ActiveCallHeldWaitingCallAccepted& event) = 0;
  virtual Result processEvent(const ActiveCallEndedWaitingCallAccepted& event) = 0;
  virtual Result processEvent(const CallIncoming& event) = 0;
  virtual Result processEvent(const CallIncomingWithAltCall& event) = 0;
  virtual Result processEvent(const CallWaiting& event) = 0;
  virtual Result processEvent(const CallAnswered& event) = 0;
  virtual Result processEvent(const HeldCallEnded& event) = 0;
  virtual Result processEvent(const ActiveCallEnded& event) = 0;
  virtual Result processEvent(const EndPressed& event) = 0;
  virtual Result processEvent(const EndAllPressed& event) = 0;
  virtual Result processEvent(const CallEnded& event) = 0;
  virtual Result processEvent(const CallIgnored& event) = 0;
  virtual Result processEvent(const CallHeld& event) = 0;
  virtual Result processEvent(const CallHoldFailure& event) = 0;
  virtual Result processEvent(const SendDTMFDigit& event) = 0;
  virtual Result processEvent(const StopDTMFDigit& event) = 0;
  virtual Result processEvent(const ExpectDisconnection& event) = 0;
  virtual Result processEvent(const GotCallId& event) = 0;
};

// The event's type name ("OkToDial" ... "GotCallId").
const char* eventName(const CallStatusState::Event& event);
