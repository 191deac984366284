/*
 * Drives the status of one call by matching each event and the current state against a constant
 * transition table. The first row whose guard accepts has its actions carried out through the
 * delegate, and only then does the state move to the row's target. Events raised by the delegate
 * in the meantime wait in a queue, so rows never nest. Guards and actions read the differing event
 * types through one uniform payload. Nothing here takes a lock, so calls on one machine must not
 * overlap.
 */
#include "ZIV/Modules/CallModule/CallStatusMachine.h"

#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallStatusDelegate.h"

namespace {

using State = CallStatusMachine::State;
using Event = CallStatusState::Event;

constexpr uint32_t kCallModule = 5;  // "clm"
constexpr hvu::LogLevel kFsmLevel = 40;

// The index of event type T in the event variant: the table's name for an event.
template <typename T, typename... Ts>
constexpr uint8_t indexIn(std::variant<Ts...>*) {
  // The index grows until the type is found and then stands still. In a variant of A, B and C,
  // looking for B adds 1 for A and nothing for B or C, giving 1. A type that is not in the variant
  // yields the number of alternatives, which matches no event.
  uint8_t index = 0;
  bool found = false;
  ((found = found || std::is_same_v<T, Ts>, index += found ? 0 : 1), ...);
  return index;
}
// The null pointer serves only to deduce the variant's alternatives and is never read. The value
// equals what index() returns for an event of type T, which is what run compares it with.
template <typename T>
constexpr uint8_t kEvent = indexIn<T>(static_cast<Event*>(nullptr));

// Apart from kNone the guards come in opposite pairs, so that two rows for the same event and
// state cover both answers of one delegate query.
enum class Guard : uint8_t { kNone, kShouldDialFalse, kShouldDialTrue, kInvisible, kVisible, kHasCallId, kNoCallId };

// Names the delegate call an action makes, so the table can hold plain data instead of functions.
// The last two values are carried out locally without the delegate. A new value also needs a case
// in perform.
enum class Op : uint8_t {
  kHandleWaitingToDial,
  kDial,
  kUpdateCallStatus,
  kUpdateCallStatusForCall,
  kHandleAnswerWaitingHoldOther,
  kHandleAnswerWaitingEndActive,
  kAnswerCall,
  kProcessCallDisconnect,
  kEndCall,
  kSendToVoicemail,
  kSendEndingAudioTones,
  kSetSessionStartTime,
  kSetAudioSourceForAnsweredCall,
  kDialWaitingCalls,
  kSendPendingDTMFDigits,
  kSendDTMFDigit,
  kStopDTMFDigit,
  kCleanUpCall,
  kSendCallWaitingTone,
  kSubmitHandoffMetric,
  kSubmitUncipheredConnectionMetric,
  kSendAudioToneRelay,
  kCountEndedCall,  // adds 1 to the event's counter
  kLog,
};

// A plain constant record whose fields matter only for some operations; the helpers below fill in
// the right ones. The two booleans have no fixed meaning and are read according to the operation.
struct Action {
  Op op = Op::kLog;
  CallStatus status = CallStatus::kIdle;  // of the status updates
  bool first = false;                     // endAudio, ignored, connected
  bool second = false;                    // moEnd
  bool holdsCall = false;                 // a strong reference to the call while it runs
  const char* text = nullptr;             // of kLog
};

constexpr Action act(Op op) { return Action{op}; }
// Set holdsCall when the call must stay alive during the update, since the delegate itself is
// given only the UUID.
constexpr Action status(CallStatus value, bool holdsCall = false) {
  return Action{Op::kUpdateCallStatus, value, false, false, holdsCall};
}
constexpr Action statusForCall(CallStatus value) { return Action{Op::kUpdateCallStatusForCall, value}; }
// The argument order matches processCallDisconnect: disconnect(false, true) leaves endAudio off
// and marks the end as mobile originated.
constexpr Action disconnect(bool endAudio, bool moEnd) {
  return Action{Op::kProcessCallDisconnect, CallStatus::kIdle, endAudio, moEnd};
}
constexpr Action voicemail(bool ignored) { return Action{Op::kSendToVoicemail, CallStatus::kIdle, ignored}; }
constexpr Action handoff(bool connected) { return Action{Op::kSubmitHandoffMetric, CallStatus::kIdle, connected}; }
constexpr Action say(const char* text) { return Action{Op::kLog, CallStatus::kIdle, false, false, false, text}; }

// The rows for a call going active use all five slots. A sixth action would be written outside the
// array during constant evaluation, which does not compile.
constexpr size_t kMaxActions = 5;

// Unused action slots hold a default kLog action with a null text, so only the first actionCount
// entries may be performed.
struct Row {
  uint8_t event = 0;
  State source = State::Idle;
  Guard guard = Guard::kNone;
  Action actions[kMaxActions] = {};
  uint8_t actionCount = 0;
  State target = State::Idle;
};

// Copies the actions into the row, because the array behind an initializer_list does not outlive
// the expression that builds the row.
constexpr Row row(uint8_t event, State source, Guard guard, std::initializer_list<Action> actions, State target) {
  Row r;
  r.event = event;
  r.source = source;
  r.guard = guard;
  for (const Action& a : actions) r.actions[r.actionCount++] = a;
  r.target = target;
  return r;
}

using E = CallStatusState;
constexpr Guard kNone = Guard::kNone;

// A call that went active (from Ringing, Dialing, Alerting and UserAnswered).
constexpr Row wentActive(State source) {
  // The session start is set before the status update, so it is in place when the delegate hears
  // of kActive. A held call that becomes active again has its own row without these steps, so
  // resuming neither restarts the session time nor sends the pending digits again.
  return row(kEvent<E::CallActive>, source, Guard::kNone,
             {act(Op::kSetSessionStartTime), status(CallStatus::kActive), act(Op::kSendPendingDTMFDigits),
              handoff(true), act(Op::kSubmitUncipheredConnectionMetric)},
             State::Active);
}
// Logged when a call that is still dialling or alerting is ended to accept a waiting one. Those
// rows count the ended call themselves, whereas an active call leaves the counting to the
// delegate.
constexpr const char* kEndingOneOfMany = "Ending a specific call when there are multiple calls going on";

// Within one (event, source) pair the rows are tried in this order.
constexpr Row kRows[] = {
    row(kEvent<E::OkToDial>, State::WaitingToDial, Guard::kShouldDialFalse, {disconnect(true, true)}, State::Disconnected),
    row(kEvent<E::OkToDial>, State::WaitingToDial, Guard::kShouldDialTrue, {act(Op::kDial), status(CallStatus::kDialing)},
        State::Dialing),
    row(kEvent<E::UserDialed>, State::Idle, kNone, {status(CallStatus::kWaitingToDial), act(Op::kHandleWaitingToDial)},
        State::WaitingToDial),
    row(kEvent<E::Redial>, State::Dialing, kNone, {act(Op::kHandleWaitingToDial)}, State::WaitingToDial),
    row(kEvent<E::Redial>, State::Alerting, kNone, {act(Op::kHandleWaitingToDial)}, State::WaitingToDial),
    row(kEvent<E::STKCallDialing>, State::Idle, kNone, {statusForCall(CallStatus::kDialing)}, State::Dialing),
    row(kEvent<E::CallAlerting>, State::Dialing, kNone, {status(CallStatus::kAlerting)}, State::Alerting),
    wentActive(State::Ringing),
    wentActive(State::Dialing),
    wentActive(State::Alerting),
    wentActive(State::UserAnswered),
    row(kEvent<E::CallActive>, State::Held, kNone, {status(CallStatus::kActive)}, State::Active),
    row(kEvent<E::ActiveCallHeldWaitingCallAccepted>, State::Ringing, kNone, {act(Op::kHandleAnswerWaitingHoldOther)},
        State::UserAnswered),
    row(kEvent<E::ActiveCallHeldWaitingCallAccepted>, State::Waiting, kNone, {act(Op::kHandleAnswerWaitingHoldOther)},
        State::UserAnswered),
    row(kEvent<E::ActiveCallEndedWaitingCallAccepted>, State::Dialing, kNone,
        {act(Op::kCountEndedCall), say(kEndingOneOfMany), act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::ActiveCallEndedWaitingCallAccepted>, State::Alerting, kNone,
        {act(Op::kCountEndedCall), say(kEndingOneOfMany), act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::ActiveCallEndedWaitingCallAccepted>, State::Active, kNone, {act(Op::kHandleAnswerWaitingEndActive)},
        State::WaitingToDisconnect),
    row(kEvent<E::ActiveCallEndedWaitingCallAccepted>, State::Waiting, kNone, {act(Op::kSetAudioSourceForAnsweredCall)},
        State::UserAnswered),
    row(kEvent<E::CallIncoming>, State::Idle, Guard::kInvisible, {voicemail(false)}, State::WaitingToDisconnect),
    row(kEvent<E::CallIncoming>, State::Idle, Guard::kVisible, {status(CallStatus::kRinging, true)}, State::Ringing),
    row(kEvent<E::CallIncoming>, State::Waiting, kNone, {status(CallStatus::kRinging)}, State::Ringing),
    row(kEvent<E::CallIncomingWithAltCall>, State::Idle, Guard::kInvisible, {voicemail(false)},
        State::WaitingToDisconnect),
    row(kEvent<E::CallIncomingWithAltCall>, State::Idle, Guard::kVisible,
        {say("CallIncomingWithAltCall event. Sending Waiting status event"), status(CallStatus::kWaiting)},
        State::Ringing),
    row(kEvent<E::CallWaiting>, State::Idle, Guard::kInvisible, {voicemail(false)}, State::WaitingToDisconnect),
    row(kEvent<E::CallWaiting>, State::Idle, Guard::kVisible,
        {act(Op::kSendCallWaitingTone), act(Op::kSendAudioToneRelay), status(CallStatus::kWaiting)}, State::Waiting),
    row(kEvent<E::CallAnswered>, State::Ringing, kNone, {act(Op::kAnswerCall)}, State::UserAnswered),
    row(kEvent<E::HeldCallEnded>, State::Held, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::ActiveCallEnded>, State::Active, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::ActiveCallEnded>, State::Held, kNone, {act(Op::kDialWaitingCalls)}, State::Held),
    row(kEvent<E::EndPressed>, State::WaitingToDial, kNone, {disconnect(false, true)}, State::Disconnected),
    row(kEvent<E::EndPressed>, State::Dialing, Guard::kHasCallId, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::EndPressed>, State::Dialing, Guard::kNoCallId, {}, State::DialingCallEnded),
    row(kEvent<E::EndPressed>, State::Alerting, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::EndPressed>, State::Active, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::EndPressed>, State::UserAnswered, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::EndPressed>, State::Held, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::EndAllPressed>, State::WaitingToDial, kNone, {disconnect(false, true)}, State::Disconnected),
    row(kEvent<E::EndAllPressed>, State::Dialing, Guard::kHasCallId, {}, State::WaitingToDisconnect),
    row(kEvent<E::EndAllPressed>, State::Dialing, Guard::kNoCallId, {}, State::DialingCallEnded),
    row(kEvent<E::EndAllPressed>, State::Alerting, kNone, {}, State::WaitingToDisconnect),
    row(kEvent<E::EndAllPressed>, State::Active, kNone, {}, State::WaitingToDisconnect),
    row(kEvent<E::EndAllPressed>, State::Held, kNone, {}, State::WaitingToDisconnect),
    row(kEvent<E::CallEnded>, State::Idle, kNone, {act(Op::kCleanUpCall)}, State::Disconnected),
    row(kEvent<E::CallEnded>, State::Ringing, kNone,
        {say("CallEnded occured while in Ringing state. Going to process the disconnect"), disconnect(false, false)},
        State::Disconnected),
    row(kEvent<E::CallEnded>, State::WaitingToDial, kNone, {disconnect(false, false)}, State::Disconnected),
    row(kEvent<E::CallEnded>, State::Dialing, kNone,
        {say("CallEnded occured while in Dialing state. Going to process the disconnect"),
         act(Op::kSendEndingAudioTones), disconnect(false, false), handoff(false)},
        State::Disconnected),
    row(kEvent<E::CallEnded>, State::DialingCallEnded, kNone, {disconnect(true, false)}, State::Disconnected),
    row(kEvent<E::CallEnded>, State::Alerting, kNone,
        {say("CallEnded occured while in Alerting state. Going to process the disconnect"),
         act(Op::kSendEndingAudioTones), disconnect(false, false)},
        State::Disconnected),
    row(kEvent<E::CallEnded>, State::Active, kNone, {act(Op::kSendEndingAudioTones), disconnect(false, false)},
        State::Disconnected),
    row(kEvent<E::CallEnded>, State::Waiting, kNone, {disconnect(true, false)}, State::Disconnected),
    row(kEvent<E::CallEnded>, State::UserAnswered, kNone, {act(Op::kSendEndingAudioTones), disconnect(false, false)},
        State::Disconnected),
    row(kEvent<E::CallEnded>, State::Held, kNone, {act(Op::kSendEndingAudioTones), disconnect(false, false)},
        State::Disconnected),
    row(kEvent<E::CallEnded>, State::WaitingToDisconnect, kNone, {disconnect(true, true)}, State::Disconnected),
    row(kEvent<E::CallIgnored>, State::Ringing, kNone, {voicemail(true)}, State::WaitingToDisconnect),
    row(kEvent<E::CallIgnored>, State::Waiting, kNone, {voicemail(true)}, State::WaitingToDisconnect),
    row(kEvent<E::CallIgnored>, State::UserAnswered, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
    row(kEvent<E::CallHeld>, State::Active, kNone, {status(CallStatus::kHeld)}, State::Held),
    row(kEvent<E::CallHoldFailure>, State::Active, kNone, {status(CallStatus::kActive)}, State::Active),
    row(kEvent<E::CallHoldFailure>, State::Held, kNone, {status(CallStatus::kHeld)}, State::Held),
    row(kEvent<E::SendDTMFDigit>, State::Dialing, kNone, {act(Op::kSendDTMFDigit)}, State::Dialing),
    row(kEvent<E::SendDTMFDigit>, State::Alerting, kNone, {act(Op::kSendDTMFDigit)}, State::Alerting),
    row(kEvent<E::SendDTMFDigit>, State::Active, kNone, {act(Op::kSendDTMFDigit)}, State::Active),
    row(kEvent<E::StopDTMFDigit>, State::Dialing, kNone, {act(Op::kStopDTMFDigit)}, State::Dialing),
    row(kEvent<E::StopDTMFDigit>, State::Alerting, kNone, {act(Op::kStopDTMFDigit)}, State::Alerting),
    row(kEvent<E::StopDTMFDigit>, State::Active, kNone, {act(Op::kStopDTMFDigit)}, State::Active),
    row(kEvent<E::ExpectDisconnection>, State::Active, kNone, {}, State::WaitingToDisconnect),
    row(kEvent<E::ExpectDisconnection>, State::Held, kNone, {}, State::WaitingToDisconnect),
    row(kEvent<E::GotCallId>, State::DialingCallEnded, kNone, {act(Op::kEndCall)}, State::WaitingToDisconnect),
};
// Adding or removing a row must be matched here, so the table cannot change length unnoticed.
static_assert(std::size(kRows) == 68);

// What the rows read of an event; each field is there only where the event carries it.
struct Payload {
  // This and the next two pointers refer into the event itself, so a payload is valid only as long
  // as its event. run keeps the event alive for the whole row.
  const CallUUIDRef* uuid = nullptr;
  const CallStatusState::CallRef* call = nullptr;
  const std::string* audioSource = nullptr;
  // Points to an integer owned by whoever raised the event. If the event is queued, that integer
  // must still exist when the queue is worked off.
  int32_t* counter = nullptr;
  char digit = 0;

  // A fresh retained copy for one delegate call.
  CallUUIDRef uuidCopy() const { return uuid ? *uuid : CallUUIDRef(); }
  // Null when the event carries no call or when the call has already been destroyed. The result
  // keeps the call alive while the caller holds it.
  std::shared_ptr<Call> lockCall() const { return call ? call->lock() : nullptr; }
  const std::string& source() const {
    // Static because the function returns a reference, which must remain valid after the return.
    static const std::string kNone;
    return audioSource ? *audioSource : kNone;
  }
};

Payload payloadOf(const Event& event) {
  return std::visit(
      [](const auto& e) {
        Payload p;
        // Each test is made at compile time for the concrete event type, by member name. A new
        // event with these names is picked up without changes here, but a member under another
        // name is passed over without a compile error, and actions then see the empty default.
        if constexpr (requires { e.uuid; }) p.uuid = &e.uuid;
        if constexpr (requires { e.call; }) p.call = &e.call;
        if constexpr (requires { e.audioSource; }) p.audioSource = &e.audioSource;
        if constexpr (requires { e.counter; }) p.counter = e.counter;
        if constexpr (requires { e.digit; }) p.digit = e.digit;
        return p;
      },
      event);
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void fsmLog(const char* text) { HVU_LOG(makeModuleLogger(kCallModule), kFsmLevel, "%s", text); }

// The guard's answer; its line only when it accepts.
bool accepts(Guard guard, CallStatusState::DelegateBase& delegate, const Payload& p) {
  // Each query goes to the delegate afresh. When OkToDial arrives and shouldDial answers true, the
  // first row's guard asks and refuses, then the second row's guard asks again and accepts.
  switch (guard) {
    case Guard::kNone:
      return true;
    case Guard::kShouldDialFalse:
      if (delegate.shouldDial(p.uuidCopy())) return false;
      fsmLog("FSM: This call should NOT be dialed out the command driver!");
      return true;
    case Guard::kShouldDialTrue:
      if (!delegate.shouldDial(p.uuidCopy())) return false;
      fsmLog("FSM: This call can be dialed out to the command driver");
      return true;
    case Guard::kInvisible:
      if (delegate.isCallVisible(p.uuidCopy())) return false;
      fsmLog("FSM: This call's notifications are NOT allowed to go out to UI!");
      return true;
    case Guard::kVisible:
      if (!delegate.isCallVisible(p.uuidCopy())) return false;
      fsmLog("FSM: This call's notifications are allowed to go out to UI");
      return true;
    // Chooses how End works while dialling. With a call id the call can be ended at once; without
    // one the machine waits in DialingCallEnded until GotCallId arrives and ends the call then.
    case Guard::kHasCallId:
      if (!delegate.hasRadioCallId(p.uuidCopy())) return false;
      fsmLog("FSM: This call has a valid call id");
      return true;
    case Guard::kNoCallId:
      if (delegate.hasRadioCallId(p.uuidCopy())) return false;
      fsmLog("FSM: This call does NOT have a valid call id!");
      return true;
  }
  // Reached only for a value outside the enumeration, which is treated as a refusal.
  return false;
}

// One action; an operation that needs the call is skipped when the call is gone.
void perform(const Action& a, CallStatusState::DelegateBase& delegate, const Payload& p) {
  // Skipping an action does not stop the row: the remaining actions still run and the state still
  // changes.
  switch (a.op) {
    case Op::kHandleWaitingToDial: delegate.handleWaitingToDial(p.uuidCopy()); break;
    case Op::kDial: delegate.dial(p.uuidCopy()); break;
    case Op::kUpdateCallStatus: {
      // The strong reference lasts until the update returns. It may be empty, and the update is
      // sent regardless, since it goes by UUID.
      std::shared_ptr<Call> held = a.holdsCall ? p.lockCall() : nullptr;
      delegate.updateCallStatus(a.status, p.uuidCopy());
      break;
    }
    case Op::kUpdateCallStatusForCall:
      if (auto call = p.lockCall()) delegate.updateCallStatusForCall(a.status, call);
      break;
    case Op::kHandleAnswerWaitingHoldOther: delegate.handleAnswerWaitingHoldOther(p.uuidCopy(), p.source()); break;
    case Op::kHandleAnswerWaitingEndActive:
      // Without a counter the delegate is not called at all, because its parameter is a reference
      // and has to refer to something.
      if (p.counter) delegate.handleAnswerWaitingEndActive(p.uuidCopy(), *p.counter);
      break;
    case Op::kAnswerCall: delegate.answerCall(p.uuidCopy(), p.source()); break;
    case Op::kProcessCallDisconnect: delegate.processCallDisconnect(p.uuidCopy(), a.first, a.second); break;
    case Op::kEndCall: delegate.endCall(p.uuidCopy()); break;
    case Op::kSendToVoicemail:
      // Here the first flag says whether the user ignored the call: true for CallIgnored, false
      // for a call that is not visible.
      if (auto call = p.lockCall()) delegate.sendToVoicemail(call, a.first);
      break;
    case Op::kSendEndingAudioTones: delegate.sendEndingAudioTones(p.uuidCopy()); break;
    case Op::kSetSessionStartTime: delegate.setSessionStartTime(p.uuidCopy()); break;
    case Op::kSetAudioSourceForAnsweredCall: delegate.setAudioSourceForAnsweredCall(p.uuidCopy(), p.source()); break;
    case Op::kDialWaitingCalls: delegate.dialWaitingCalls(); break;
    case Op::kSendPendingDTMFDigits: delegate.sendPendingDTMFDigits(p.uuidCopy()); break;
    case Op::kSendDTMFDigit:
      if (auto call = p.lockCall()) delegate.sendDTMFDigit(call, p.digit);
      break;
    case Op::kStopDTMFDigit:
      if (auto call = p.lockCall()) delegate.stopDTMFDigit(call);
      break;
    case Op::kCleanUpCall:
      if (auto call = p.lockCall()) delegate.cleanUpCall(call);
      break;
    case Op::kSendCallWaitingTone: delegate.sendCallWaitingTone(1); break;  // restart the count
    case Op::kSubmitHandoffMetric:
      if (auto call = p.lockCall()) delegate.submitHandoffMetric(a.first ? 1 : 0, call);
      // The flag becomes a number for the metric: 1 when the call went active, 0 when it ended
      // while dialling.
      break;
    case Op::kSubmitUncipheredConnectionMetric: delegate.submitUncipheredConnectionMetric(); break;
    case Op::kSendAudioToneRelay: delegate.sendAudioToneRelay(p.lockCall()); break;  // empty passed on
    case Op::kCountEndedCall:
      // Changes the integer of the event's sender directly, so the new count can be read there
      // once the action has run.
      if (p.counter) ++*p.counter;
      break;
    case Op::kLog: fsmLog(a.text); break;
  }
}

}  // namespace

CallStatusMachine::CallStatusMachine(std::shared_ptr<DelegateBase> delegate, State initial)
    : fState(initial), fDelegate(std::move(delegate)) {
  // Without a delegate the machine answers as an adapter without a controller does.
  if (!fDelegate) {
    // An adapter with no target stands in, so fDelegate is never null and run can use it untested.
    // Events are still processed: OkToDial in WaitingToDial, for example, finds shouldDial false
    // and ends in Disconnected.
    fDelegate = std::make_shared<CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate>>(nullptr);
  }
}

CallStatusMachine::~CallStatusMachine() = default;

std::unique_ptr<CallStatusState> CallStatusMachine::make(std::shared_ptr<DelegateBase> delegate) {
  return std::make_unique<CallStatusMachine>(std::move(delegate));
}

// The result describes only the event passed in. Events handled from the queue afterwards do not
// alter it, and their own results are dropped.
CallStatusState::Result CallStatusMachine::process(Event event) {
  if (fProcessing) {
    // Raised from inside one of our own guards or actions: after the running one.
    fQueue.push_back(std::move(event));
    // Here kHandled means only that the event was queued; whether a row accepts it is decided
    // later, in the state that holds then.
    return Result::kHandled;
  }
  const Result result = run(event);
  // Works in order of arrival until nothing is left, including events added by the queued ones.
  while (!fQueue.empty()) {
    // Moved out and removed before it runs, because running it may append to the same queue.
    Event next = std::move(fQueue.front());
    fQueue.pop_front();
    run(next);
  }
  return result;
}

CallStatusState::Result CallStatusMachine::run(const Event& event) {
  // Raised before the first guard is asked, so an event that a guard or action raises through
  // process is queued instead of starting a second row.
  fProcessing = true;
  const Payload payload = payloadOf(event);
  const auto kind = static_cast<uint8_t>(event.index());
  bool candidate = false;
  Result result = Result::kNotHandled;
  for (const Row& r : kRows) {
    // The state does not change during the search: it is set only after a row's actions, and the
    // loop ends right there.
    if (r.event != kind || r.source != fState) continue;
    candidate = true;
    // A refused guard passes the event on to the next matching row, so the order of rows in the
    // table decides which one wins.
    if (!accepts(r.guard, *fDelegate, payload)) continue;
    for (uint8_t i = 0; i < r.actionCount; ++i) perform(r.actions[i], *fDelegate, payload);
    // Set after the actions, so while they run the machine is still in the source state. Queued
    // events meet the target state. A row may lead back to its own source, as the DTMF rows do,
    // and still counts as handled.
    fState = r.target;
    result = Result::kHandled;
    break;
  }
  // Tells the two failures apart: no row for this event and state gives kNotHandled and a log
  // line, while rows whose guards all refused give kGuardRejected. Disconnected is no row's
  // source, so an event arriving there ends up in this branch.
  if (!candidate) {
    const auto id = static_cast<int32_t>(fState);
    HVU_LOG(makeModuleLogger(kCallModule), kFsmLevel,
            "FSM: For event %s, there is no transition from current state %s (%d). No transition can be OK!",
            eventName(event), stateName(id), id);
  } else if (result != Result::kHandled) {
    result = Result::kGuardRejected;
  }
  fProcessing = false;
  return result;
}
