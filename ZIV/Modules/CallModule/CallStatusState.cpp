/*
 * Holds the process-wide choice of which call-status machine gets built, and turns state ids and
 * events into text. Creation goes through the bound maker or, with none bound, the real machine's.
 * The name tables are positional, so they must follow the declarations they mirror.
 */
#include "ZIV/Modules/CallModule/CallStatusState.h"

#include <atomic>
#include <iterator>

#include "ZIV/Modules/CallModule/CallStatusMachine.h"

namespace {
std::atomic<CallStatusState::Maker> gMaker{nullptr};
}  // namespace

std::unique_ptr<CallStatusState> CallStatusState::create(std::shared_ptr<DelegateBase> delegate) {
  Maker maker = gMaker.load();
  // Works on the one loaded value, so a rebind between the null test and the call can't matter.
  return (maker ? maker : &CallStatusMachine::make)(std::move(delegate));
}

void CallStatusState::bindMaker(Maker maker) { gMaker.store(maker); }

const char* CallStatusState::stateName(int32_t id) {
  // Indexed by CallStatusMachine::State: id 3 gives "Dialing".
  static const char* const kNames[] = {"Idle",    "Ringing", "WaitingToDial", "Dialing", "DialingCallEnded",
                                       "Alerting", "Active",  "Waiting",       "UserAnswered", "Held",
                                       "WaitingToDisconnect", "Disconnected"};
  return id >= 0 && id < static_cast<int32_t>(std::size(kNames)) ? kNames[id] : "";
}

const char* eventName(const CallStatusState::Event& event) {
  static const char* const kNames[] = {"OkToDial", "UserDialed", "Redial", "STKCallDialing", "CallAlerting", "CallActive", "ActiveCallHeldWaitingCallAccepted", "ActiveCallEndedWaitingCallAccepted", "CallIncoming", "CallIncomingWithAltCall", "CallWaiting", "CallAnswered", "HeldCallEnded", "ActiveCallEnded", "EndPressed", "EndAllPressed", "CallEnded", "CallIgnored", "CallHeld", "CallHoldFailure", "SendDTMFDigit", "StopDTMFDigit", "ExpectDisconnection", "GotCallId"};
  // Catches a missing name, not a swapped order.
  static_assert(std::size(kNames) == std::variant_size_v<CallStatusState::Event>);
  return kNames[event.index()];
}
