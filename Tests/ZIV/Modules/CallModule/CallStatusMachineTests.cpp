// The call-status machine against a recording delegate: every transition row with its calls and
// target, every pair without a row, the guards, calls that are gone, and events raised from
// inside a transition by real Calls; then what the Call object adds around its events.
#include "ZIV/Modules/CallModule/CallStatusMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/PlatformGlue.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallStatusDelegate.h"

namespace {

using State = CallStatusMachine::State;
using Event = CallStatusState::Event;
using Result = CallStatusState::Result;

// Looks a state up by trying ids 0 to 11 against stateName. An unknown name marks the test as
// failed and yields Idle, so the caller runs on with a usable state instead of an invalid cast.
State stateNamed(const std::string& name) {
  for (int32_t id = 0; id < 12; ++id) {
    if (name == CallStatusState::stateName(id)) return static_cast<State>(id);
  }
  ADD_FAILURE() << "no state " << name;
  return State::Idle;
}
// Relies on the enumerators of State having the same numbers that stateName takes; stateNamed
// makes the same cast the other way.
std::string nameOf(State state) { return CallStatusState::stateName(static_cast<int32_t>(state)); }

// What an event carries in these tests.
struct Carried {
  // The uuid and counter stay null unless a test sets them, which is enough when just the event's
  // type name is wanted.
  CallUUIDRef uuid;
  // Held weakly so that a test can drop its last strong reference and raise the event with an
  // expired call.
  std::weak_ptr<Call> call;
  int32_t* counter = nullptr;
};

// Builds an event of type T and fills in the fields it happens to have. Each requires expression
// depends on T, so a missing field turns its branch off at compile time instead of breaking the
// build. An event field with a name not listed here keeps its default value.
template <typename T>
T filled(const Carried& c) {
  T e{};
  if constexpr (requires { e.uuid; }) e.uuid = c.uuid;
  if constexpr (requires { e.call; }) e.call = c.call;
  // The audio source "speaker" and, below, the digit '5' are the values that the expected
  // operation texts of the transition table spell out.
  if constexpr (requires { e.audioSource; }) e.audioSource = "speaker";
  if constexpr (requires { e.counter; }) e.counter = c.counter;
  if constexpr (requires { e.digit; }) e.digit = '5';
  return e;
}

template <size_t... I>
Event eventAt(size_t index, const Carried& c, std::index_sequence<I...>) {
  Event result;
  ((index == I ? (result = filled<std::variant_alternative_t<I, Event>>(c), 0) : 0), ...);
  return result;
}

// The event of that type name, carrying `c`.
Event eventNamed(const std::string& name, const Carried& c) {
  constexpr size_t kCount = std::variant_size_v<Event>;
  // Builds the alternatives one after another and compares their type names, so the names in the
  // table need no separate mapping to types.
  for (size_t i = 0; i < kCount; ++i) {
    Event e = eventAt(i, c, std::make_index_sequence<kCount>());
    if (name == eventName(e)) return e;
  }
  // A misspelt name fails the test here without stopping it; the event returned is then the
  // variant's first alternative, so later failures of the same test may just follow from this one.
  ADD_FAILURE() << "no event " << name;
  return Event();
}

// Names of all alternatives in variant order. An empty Carried will do, because eventName is asked
// about the type and not the contents.
std::vector<std::string> allEventNames() {
  std::vector<std::string> names;
  constexpr size_t kCount = std::variant_size_v<Event>;
  for (size_t i = 0; i < kCount; ++i) names.push_back(eventName(eventAt(i, Carried{}, std::make_index_sequence<kCount>())));
  return names;
}

// Unpacks the variant so that overload resolution picks the processEvent for the concrete event
// type. The lambda is instantiated for each alternative, so an event type that the machine cannot
// take would not compile.
Result raise(CallStatusState& machine, const Event& event) {
  return std::visit([&](const auto& e) { return machine.processEvent(e); }, event);
}

// Records every operation as "name(arguments)" with the machine's state at that moment, and
// answers the three questions as scripted (each answer once, then the default).
class RecordingDelegate final : public CallStatusState::DelegateBase {
 public:
  struct Entry {
    std::string call;
    std::string state;
  };
  // Kept in the order in which the machine made the calls; guard questions are recorded along with
  // the actions.
  std::vector<Entry> fEntries;
  // Not owned. It has to point at a living machine whenever an operation is recorded, and while it
  // is null the state is recorded as "?".
  const CallStatusMachine* fMachine = nullptr;
  std::string fUuidText;  // printed as "U"

  // Scripted answers, taken from the front. With {true, false}, the first question gets true, the
  // second false, and a third one the default below.
  std::deque<bool> fShouldDial, fHasCallId, fVisible;
  bool fShouldDialDefault = true, fHasCallIdDefault = true, fVisibleDefault = true;

  // Hooks that run inside the operation, after it has been recorded. Tests use them to raise
  // further events, or to drop a call, in the middle of a transition.
  std::function<void()> fOnHandleWaitingToDial, fOnDial, fOnEndCall, fOnProcessCallDisconnect;
  // Gets the machine's counter by reference, so a hook can count a call just as a real delegate
  // could.
  std::function<void(int32_t&)> fOnAnswerWaitingEndActive;

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& e : fEntries) out.push_back(e.call);
    return out;
  }
  // Gives texts such as "dial(U) in WaitingToDial", which show both the order of the operations
  // and whether the state had already changed.
  std::vector<std::string> callsWithStates() const {
    std::vector<std::string> out;
    for (const auto& e : fEntries) out.push_back(e.call + " in " + e.state);
    return out;
  }

  void handleWaitingToDial(const CallUUIDRef& uuid) override {
    // Recorded before the hook runs, so anything the hook sets off is listed after this entry.
    add("handleWaitingToDial(" + u(uuid) + ")");
    if (fOnHandleWaitingToDial) fOnHandleWaitingToDial();
  }
  bool shouldDial(const CallUUIDRef& uuid) override {
    add("shouldDial(" + u(uuid) + ")");
    return answer(fShouldDial, fShouldDialDefault);
  }
  void dial(const CallUUIDRef& uuid) override {
    add("dial(" + u(uuid) + ")");
    if (fOnDial) fOnDial();
  }
  void updateCallStatus(CallStatus status, const CallUUIDRef& uuid) override {
    add("updateCallStatus(" + asString(status) + ", " + u(uuid) + ")");
  }
  void updateCallStatusForCall(CallStatus status, const CallPtr& call) override {
    add("updateCallStatusForCall(" + asString(status) + ", " + c(call) + ")");
  }
  void handleAnswerWaitingHoldOther(const CallUUIDRef& uuid, const std::string& source) override {
    add("handleAnswerWaitingHoldOther(" + u(uuid) + ", " + source + ")");
  }
  void handleAnswerWaitingEndActive(const CallUUIDRef& uuid, int32_t& counter) override {
    // The text holds the counter as it was handed in; a change made by the hook does not show in
    // it.
    add("handleAnswerWaitingEndActive(" + u(uuid) + ", " + std::to_string(counter) + ")");
    if (fOnAnswerWaitingEndActive) fOnAnswerWaitingEndActive(counter);
  }
  void answerCall(const CallUUIDRef& uuid, const std::string& source) override {
    add("answerCall(" + u(uuid) + ", " + source + ")");
  }
  void processCallDisconnect(const CallUUIDRef& uuid, bool endAudio, bool moEnd) override {
    add("processCallDisconnect(" + u(uuid) + ", " + b(endAudio) + ", " + b(moEnd) + ")");
    if (fOnProcessCallDisconnect) fOnProcessCallDisconnect();
  }
  void endCall(const CallUUIDRef& uuid) override {
    add("endCall(" + u(uuid) + ")");
    if (fOnEndCall) fOnEndCall();
  }
  void sendToVoicemail(const CallPtr& call, bool ignored) override {
    add("sendToVoicemail(" + c(call) + ", " + b(ignored) + ")");
  }
  void sendEndingAudioTones(const CallUUIDRef& uuid) override { add("sendEndingAudioTones(" + u(uuid) + ")"); }
  void setSessionStartTime(const CallUUIDRef& uuid) override { add("setSessionStartTime(" + u(uuid) + ")"); }
  void setAudioSourceForAnsweredCall(const CallUUIDRef& uuid, const std::string& source) override {
    add("setAudioSourceForAnsweredCall(" + u(uuid) + ", " + source + ")");
  }
  bool hasRadioCallId(const CallUUIDRef& uuid) override {
    add("hasRadioCallId(" + u(uuid) + ")");
    return answer(fHasCallId, fHasCallIdDefault);
  }
  bool isCallVisible(const CallUUIDRef& uuid) override {
    add("isCallVisible(" + u(uuid) + ")");
    return answer(fVisible, fVisibleDefault);
  }
  void dialWaitingCalls() override { add("dialWaitingCalls()"); }
  void sendPendingDTMFDigits(const CallUUIDRef& uuid) override { add("sendPendingDTMFDigits(" + u(uuid) + ")"); }
  void sendDTMFDigit(const CallPtr& call, char digit) override {
    add("sendDTMFDigit(" + c(call) + ", " + std::string(1, digit) + ")");
  }
  void stopDTMFDigit(const CallPtr& call) override { add("stopDTMFDigit(" + c(call) + ")"); }
  void cleanUpCall(const CallPtr& call) override { add("cleanUpCall(" + c(call) + ")"); }
  void sendCallWaitingTone(int32_t value) override { add("sendCallWaitingTone(" + std::to_string(value) + ")"); }
  void setCallStatus(CallStatus status, const CallPtr& call) override {
    add("setCallStatus(" + asString(status) + ", " + c(call) + ")");
  }
  void submitHandoffMetric(int32_t value, const CallPtr& call) override {
    add("submitHandoffMetric(" + std::to_string(value) + ", " + c(call) + ")");
  }
  void submitUncipheredConnectionMetric() override { add("submitUncipheredConnectionMetric()"); }
  void sendAudioToneRelay(const CallPtr& call) override { add("sendAudioToneRelay(" + c(call) + ")"); }

 private:
  // Reads the state at the moment of the call. The machine changes state after the row's
  // operations, so an entry normally shows the source state, and a nested event that ran too early
  // would show up as a wrong state.
  void add(std::string call) { fEntries.push_back({std::move(call), fMachine ? nameOf(fMachine->currentState()) : "?"}); }
  // Prints "U" for the expected UUID, "null" for an empty text and the full text for another UUID,
  // so a mix-up is readable in a failure. The check for empty text comes first so that a null UUID
  // is not printed as "U" while fUuidText is still unset.
  std::string u(const CallUUIDRef& uuid) const {
    const std::string text = uuidToString(uuid);
    return !text.empty() && text == fUuidText ? "U" : text.empty() ? "null" : text;
  }
  static std::string c(const CallPtr& call) { return call ? "call" : "null"; }
  static std::string b(bool value) { return value ? "1" : "0"; }
  // Takes the queue by reference because each answer is used up. Once the queue is empty the
  // fallback is returned for all further questions.
  static bool answer(std::deque<bool>& scripted, bool fallback) {
    if (scripted.empty()) return fallback;
    bool value = scripted.front();
    scripted.pop_front();
    return value;
  }
};

// Bytes 0xA0 to 0xAF: a fixed value that is not null, so each call of this function gives the same
// text to compare with.
CallUUIDRef testUuid() {
  TsUUIDBytes bytes{};
  for (int i = 0; i < 16; ++i) bytes.byte[i] = static_cast<uint8_t>(0xA0 + i);
  return uuidFromBytes(bytes);
}

std::shared_ptr<Call> bareCall() { return std::make_shared<Call>(1, 0, "", nullptr); }

// Keeps just the lines of logger "clm" at exactly one level. Several tests compare the whole
// result, so lines of other loggers or levels must not get in.
std::vector<std::string> clmTexts(const wdtest::LogCapture& log, hvu::LogLevel level = 40) {
  std::vector<std::string> out;
  for (const auto& l : log.linesOf("clm")) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

// Whether logger `name` wrote exactly `text` at `level`.
bool wroteAt(const wdtest::LogCapture& log, const std::string& name, const std::string& text, hvu::LogLevel level) {
  for (const auto& l : log.linesOf(name)) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

// Builds the complete expected text, with the state both as name and as number, for instance "Idle
// (0)". It has to match the machine's wording to the letter, since the tests compare whole lines.
std::string noTransitionLine(const std::string& event, State state) {
  return "FSM: For event " + event + ", there is no transition from current state " + nameOf(state) + " (" +
         std::to_string(static_cast<int32_t>(state)) + "). No transition can be OK!";
}

// A machine in `source` around a recording delegate, with events that carry a live call.
class MachineTest : public ::testing::Test {
 protected:
  MachineTest() {
    // The members below are initialized before this body runs, so the delegate, the UUID and the
    // call already exist. The delegate needs the text to print "U".
    fDelegate->fUuidText = uuidToString(fUuid);
    fCall->setUUID(fUuid);
  }
  std::unique_ptr<CallStatusMachine> machineIn(State source) {
    auto machine = std::make_unique<CallStatusMachine>(fDelegate, source);
    // The delegate is shared by all machines of a test and follows the newest one. The caller must
    // keep the returned machine alive while it raises events, because the delegate holds a plain
    // pointer.
    fDelegate->fMachine = machine.get();
    return machine;
  }
  // The event gets a weak reference; fCall keeps the call alive until the fixture goes away.
  Carried carried() { return Carried{fUuid, fCall, &fCounter}; }

  // Declared first, so the capture begins before the call and the delegate are made and ends after
  // they are destroyed.
  wdtest::ScopedLogCapture fLog;
  CallUUIDRef fUuid = testUuid();
  std::shared_ptr<Call> fCall = bareCall();
  std::shared_ptr<RecordingDelegate> fDelegate = std::make_shared<RecordingDelegate>();
  int32_t fCounter = 0;
};

// The transition table, transcribed row by row: event, source, the guard's answer (both asks),
// the operations in order, the target, what the row adds to the counter and its own log line.
struct TableRow {
  int number;
  const char* event;
  const char* source;
  // Without a value the row has no guard and the delegate keeps its default answers. With a value,
  // that answer is given however often the question is asked.
  std::optional<bool> guard;
  std::vector<std::string> calls;
  const char* target;
  // What the machine itself adds. Row 17 stays at 0 because there the counting is left to the
  // delegate, which receives the counter.
  int counted = 0;
  // Null when the row has no line of its own to look for.
  const char* line = nullptr;
};

// Shared by rows 8 to 11, the ways into Active from a call that was not yet connected. Row 12,
// from Held, just updates the status, so resuming a call does not reset its session start or
// submit the metrics again.
const std::vector<std::string> kWentActive = {"setSessionStartTime(U)", "updateCallStatus(kActive, U)",
                                              "sendPendingDTMFDigits(U)", "submitHandoffMetric(1, call)",
                                              "submitUncipheredConnectionMetric()"};
const char* const kEndingOne = "Ending a specific call when there are multiple calls going on";

const std::vector<TableRow>& transitionTable() {
  // Two rows for the same event and source are tried in order, and each asks the guard afresh.
  // With shouldDial false, row 1 accepts after one question; with true, row 1 rejects, row 2 asks
  // again and accepts, so the question is listed twice. EndPressed in Dialing is the other way
  // round: row 31 accepts true after one question, row 32 needs two. The static is built on the
  // first call, from within a test, when kWentActive already exists.
  static const std::vector<TableRow> rows = {
      {1, "OkToDial", "WaitingToDial", false, {"shouldDial(U)", "processCallDisconnect(U, 1, 1)"}, "Disconnected"},
      {2, "OkToDial", "WaitingToDial", true,
       {"shouldDial(U)", "shouldDial(U)", "dial(U)", "updateCallStatus(kDialing, U)"}, "Dialing"},
      {3, "UserDialed", "Idle", {}, {"updateCallStatus(kWaitingToDial, U)", "handleWaitingToDial(U)"}, "WaitingToDial"},
      {4, "Redial", "Dialing", {}, {"handleWaitingToDial(U)"}, "WaitingToDial"},
      {5, "Redial", "Alerting", {}, {"handleWaitingToDial(U)"}, "WaitingToDial"},
      {6, "STKCallDialing", "Idle", {}, {"updateCallStatusForCall(kDialing, call)"}, "Dialing"},
      {7, "CallAlerting", "Dialing", {}, {"updateCallStatus(kAlerting, U)"}, "Alerting"},
      {8, "CallActive", "Ringing", {}, kWentActive, "Active"},
      {9, "CallActive", "Dialing", {}, kWentActive, "Active"},
      {10, "CallActive", "Alerting", {}, kWentActive, "Active"},
      {11, "CallActive", "UserAnswered", {}, kWentActive, "Active"},
      {12, "CallActive", "Held", {}, {"updateCallStatus(kActive, U)"}, "Active"},
      {13, "ActiveCallHeldWaitingCallAccepted", "Ringing", {}, {"handleAnswerWaitingHoldOther(U, speaker)"},
       "UserAnswered"},
      {14, "ActiveCallHeldWaitingCallAccepted", "Waiting", {}, {"handleAnswerWaitingHoldOther(U, speaker)"},
       "UserAnswered"},
      {15, "ActiveCallEndedWaitingCallAccepted", "Dialing", {}, {"endCall(U)"}, "WaitingToDisconnect", 1, kEndingOne},
      {16, "ActiveCallEndedWaitingCallAccepted", "Alerting", {}, {"endCall(U)"}, "WaitingToDisconnect", 1, kEndingOne},
      {17, "ActiveCallEndedWaitingCallAccepted", "Active", {}, {"handleAnswerWaitingEndActive(U, 0)"},
       "WaitingToDisconnect"},
      {18, "ActiveCallEndedWaitingCallAccepted", "Waiting", {}, {"setAudioSourceForAnsweredCall(U, speaker)"},
       "UserAnswered"},
      {19, "CallIncoming", "Idle", false, {"isCallVisible(U)", "sendToVoicemail(call, 0)"}, "WaitingToDisconnect"},
      {20, "CallIncoming", "Idle", true, {"isCallVisible(U)", "isCallVisible(U)", "updateCallStatus(kRinging, U)"},
       "Ringing"},
      {21, "CallIncoming", "Waiting", {}, {"updateCallStatus(kRinging, U)"}, "Ringing"},
      {22, "CallIncomingWithAltCall", "Idle", false, {"isCallVisible(U)", "sendToVoicemail(call, 0)"},
       "WaitingToDisconnect"},
      {23, "CallIncomingWithAltCall", "Idle", true,
       {"isCallVisible(U)", "isCallVisible(U)", "updateCallStatus(kWaiting, U)"}, "Ringing", 0,
       "CallIncomingWithAltCall event. Sending Waiting status event"},
      {24, "CallWaiting", "Idle", false, {"isCallVisible(U)", "sendToVoicemail(call, 0)"}, "WaitingToDisconnect"},
      {25, "CallWaiting", "Idle", true,
       {"isCallVisible(U)", "isCallVisible(U)", "sendCallWaitingTone(1)", "sendAudioToneRelay(call)",
        "updateCallStatus(kWaiting, U)"},
       "Waiting"},
      {26, "CallAnswered", "Ringing", {}, {"answerCall(U, speaker)"}, "UserAnswered"},
      {27, "HeldCallEnded", "Held", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {28, "ActiveCallEnded", "Active", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {29, "ActiveCallEnded", "Held", {}, {"dialWaitingCalls()"}, "Held"},
      {30, "EndPressed", "WaitingToDial", {}, {"processCallDisconnect(U, 0, 1)"}, "Disconnected"},
      {31, "EndPressed", "Dialing", true, {"hasRadioCallId(U)", "endCall(U)"}, "WaitingToDisconnect"},
      {32, "EndPressed", "Dialing", false, {"hasRadioCallId(U)", "hasRadioCallId(U)"}, "DialingCallEnded"},
      {33, "EndPressed", "Alerting", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {34, "EndPressed", "Active", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {35, "EndPressed", "UserAnswered", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {36, "EndPressed", "Held", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {37, "EndAllPressed", "WaitingToDial", {}, {"processCallDisconnect(U, 0, 1)"}, "Disconnected"},
      {38, "EndAllPressed", "Dialing", true, {"hasRadioCallId(U)"}, "WaitingToDisconnect"},
      {39, "EndAllPressed", "Dialing", false, {"hasRadioCallId(U)", "hasRadioCallId(U)"}, "DialingCallEnded"},
      {40, "EndAllPressed", "Alerting", {}, {}, "WaitingToDisconnect"},
      {41, "EndAllPressed", "Active", {}, {}, "WaitingToDisconnect"},
      {42, "EndAllPressed", "Held", {}, {}, "WaitingToDisconnect"},
      {43, "CallEnded", "Idle", {}, {"cleanUpCall(call)"}, "Disconnected"},
      {44, "CallEnded", "Ringing", {}, {"processCallDisconnect(U, 0, 0)"}, "Disconnected", 0,
       "CallEnded occured while in Ringing state. Going to process the disconnect"},
      {45, "CallEnded", "WaitingToDial", {}, {"processCallDisconnect(U, 0, 0)"}, "Disconnected"},
      {46, "CallEnded", "Dialing", {},
       {"sendEndingAudioTones(U)", "processCallDisconnect(U, 0, 0)", "submitHandoffMetric(0, call)"}, "Disconnected",
       0, "CallEnded occured while in Dialing state. Going to process the disconnect"},
      {47, "CallEnded", "DialingCallEnded", {}, {"processCallDisconnect(U, 1, 0)"}, "Disconnected"},
      {48, "CallEnded", "Alerting", {}, {"sendEndingAudioTones(U)", "processCallDisconnect(U, 0, 0)"}, "Disconnected",
       0, "CallEnded occured while in Alerting state. Going to process the disconnect"},
      {49, "CallEnded", "Active", {}, {"sendEndingAudioTones(U)", "processCallDisconnect(U, 0, 0)"}, "Disconnected"},
      {50, "CallEnded", "Waiting", {}, {"processCallDisconnect(U, 1, 0)"}, "Disconnected"},
      {51, "CallEnded", "UserAnswered", {}, {"sendEndingAudioTones(U)", "processCallDisconnect(U, 0, 0)"},
       "Disconnected"},
      {52, "CallEnded", "Held", {}, {"sendEndingAudioTones(U)", "processCallDisconnect(U, 0, 0)"}, "Disconnected"},
      {53, "CallEnded", "WaitingToDisconnect", {}, {"processCallDisconnect(U, 1, 1)"}, "Disconnected"},
      {54, "CallIgnored", "Ringing", {}, {"sendToVoicemail(call, 1)"}, "WaitingToDisconnect"},
      {55, "CallIgnored", "Waiting", {}, {"sendToVoicemail(call, 1)"}, "WaitingToDisconnect"},
      {56, "CallIgnored", "UserAnswered", {}, {"endCall(U)"}, "WaitingToDisconnect"},
      {57, "CallHeld", "Active", {}, {"updateCallStatus(kHeld, U)"}, "Held"},
      {58, "CallHoldFailure", "Active", {}, {"updateCallStatus(kActive, U)"}, "Active"},
      {59, "CallHoldFailure", "Held", {}, {"updateCallStatus(kHeld, U)"}, "Held"},
      {60, "SendDTMFDigit", "Dialing", {}, {"sendDTMFDigit(call, 5)"}, "Dialing"},
      {61, "SendDTMFDigit", "Alerting", {}, {"sendDTMFDigit(call, 5)"}, "Alerting"},
      {62, "SendDTMFDigit", "Active", {}, {"sendDTMFDigit(call, 5)"}, "Active"},
      {63, "StopDTMFDigit", "Dialing", {}, {"stopDTMFDigit(call)"}, "Dialing"},
      {64, "StopDTMFDigit", "Alerting", {}, {"stopDTMFDigit(call)"}, "Alerting"},
      {65, "StopDTMFDigit", "Active", {}, {"stopDTMFDigit(call)"}, "Active"},
      {66, "ExpectDisconnection", "Active", {}, {}, "WaitingToDisconnect"},
      {67, "ExpectDisconnection", "Held", {}, {}, "WaitingToDisconnect"},
      {68, "GotCallId", "DialingCallEnded", {}, {"endCall(U)"}, "WaitingToDisconnect"},
  };
  return rows;
}

// An operation that takes the call ("sendToVoicemail(call, 0)").
bool takesTheCall(const std::string& op) {
  // The first pattern finds the call as first argument, as in "sendDTMFDigit(call, 5)", the second
  // as last argument, as in "submitHandoffMetric(1, call)". Operation names do not match, since
  // "call" must follow a parenthesis or a comma.
  return op.find("(call") != std::string::npos || op.find(", call)") != std::string::npos;
}

// Runs one row on a fresh machine and checks it; `callGone` raises the event with an expired call.
void checkRow(const TableRow& row, bool callGone) {
  SCOPED_TRACE("row " + std::to_string(row.number) + (callGone ? " without the call" : ""));
  // A capture for each row, so that a line logged by an earlier row cannot satisfy this one.
  wdtest::ScopedLogCapture log;
  const CallUUIDRef uuid = testUuid();
  auto call = bareCall();
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->fUuidText = uuidToString(uuid);
  // One value goes to all three questions, because a guarded row asks just one kind of them.
  if (row.guard) delegate->fShouldDialDefault = delegate->fHasCallIdDefault = delegate->fVisibleDefault = *row.guard;
  CallStatusMachine machine(delegate, stateNamed(row.source));
  delegate->fMachine = &machine;
  int32_t counter = 0;
  std::weak_ptr<Call> weak = call;
  // The weak reference was taken before this, and no one else owns the call, so it expires here
  // and the event carries a reference that can no longer be locked.
  if (callGone) call.reset();

  EXPECT_EQ(raise(machine, eventNamed(row.event, Carried{uuid, weak, &counter})), Result::kHandled);

  std::vector<std::string> expected;
  // With the call gone, the operations that take it are dropped and the rest keep their order. Row
  // 8 loses submitHandoffMetric and keeps its other four operations, among them the metric that
  // follows it.
  for (const std::string& op : row.calls) {
    if (!callGone || !takesTheCall(op)) {
      expected.push_back(op);
    } else if (op == "sendAudioToneRelay(call)") {
      expected.push_back("sendAudioToneRelay(null)");  // handed on empty, not skipped
    }
  }
  EXPECT_EQ(delegate->calls(), expected);
  // Guards and actions alike must have seen the source state; the target is taken after the last
  // of them.
  for (const auto& entry : delegate->fEntries) EXPECT_EQ(entry.state, row.source) << entry.call;
  // The target is the same with or without the call: a skipped operation does not hold up the
  // transition.
  EXPECT_EQ(nameOf(machine.currentState()), row.target);
  EXPECT_EQ(counter, row.counted);
  const std::vector<std::string> lines = clmTexts(*log);
  // The row's own line is looked for among the others, since guards write lines at the same level.
  if (row.line) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end());
  }
  // A handled event must not also report a missing transition.
  for (const auto& l : lines) EXPECT_EQ(l.find("there is no transition"), std::string::npos) << l;
}

TEST(CallStatusMachineTable, EveryRowCallsItsOperationsInOrderAndTakesItsTarget) {
  // Stops the test when a row is lost or added, before the loop could pass on an incomplete table.
  ASSERT_EQ(transitionTable().size(), 68u);
  for (const TableRow& row : transitionTable()) checkRow(row, false);
}

TEST(CallStatusMachineTable, RowsThatNeedTheCallSkipOnlyThatOperationWhenItIsGone) {
  // The rows whose operations take the call, and row 25, which hands on the empty reference.
  const std::vector<int> needTheCall = {6, 8, 9, 10, 11, 19, 22, 24, 25, 43, 46, 54, 55, 60, 61, 62, 63, 64, 65};
  for (const TableRow& row : transitionTable()) {
    const bool takesCall = std::any_of(row.calls.begin(), row.calls.end(), takesTheCall);
    // Ties the handwritten list to the texts of the table. A row that gains or loses an operation
    // with the call fails here until both agree.
    EXPECT_EQ(takesCall, std::count(needTheCall.begin(), needTheCall.end(), row.number) == 1) << row.number;
    if (takesCall) checkRow(row, true);
  }
}

// Walks the full grid of states and events and takes the pairs the table leaves out, so a
// transition added to the machine without a row here makes the test fail.
TEST(CallStatusMachineTable, EveryOtherPairIsOnlyLogged) {
  const CallUUIDRef uuid = testUuid();
  auto call = bareCall();
  size_t pairs = 0;
  for (int32_t id = 0; id < 12; ++id) {
    const auto state = static_cast<State>(id);
    for (const std::string& event : allEventNames()) {
      bool inTable = false;
      for (const TableRow& row : transitionTable()) inTable |= row.event == event && stateNamed(row.source) == state;
      if (inTable) continue;
      ++pairs;
      SCOPED_TRACE(event + " in " + nameOf(state));
      wdtest::ScopedLogCapture log;
      auto delegate = std::make_shared<RecordingDelegate>();
      CallStatusMachine machine(delegate, state);
      int32_t counter = 0;
      EXPECT_EQ(raise(machine, eventNamed(event, Carried{uuid, call, &counter})), Result::kNotHandled);
      // Exactly one line: nothing else may be written at this level, and the line must name this
      // event and state.
      EXPECT_EQ(clmTexts(*log), std::vector<std::string>{noTransitionLine(event, state)});
      // Empty also means that no guard was asked; a pair without a row does not get as far as the
      // delegate.
      EXPECT_TRUE(delegate->fEntries.empty());
      EXPECT_EQ(machine.currentState(), state);
      EXPECT_EQ(counter, 0);
    }
  }
  // 12 states x 24 events, less the pairs that have rows (the six two-row pairs count once).
  EXPECT_EQ(pairs, 12u * 24u - 62u);
}

TEST_F(MachineTest, TheNoTransitionLineNamesEventStateAndId) {
  auto machine = machineIn(State::Idle);
  EXPECT_EQ(machine->processEvent(CallStatusState::EndPressed{fUuid}), Result::kNotHandled);
  // Spelled out in full instead of using noTransitionLine, so the helper itself is held against a
  // fixed text.
  EXPECT_TRUE(wroteAt(*fLog, "clm",
                      "FSM: For event EndPressed, there is no transition from current state Idle (0). "
                      "No transition can be OK!",
                      40));
  EXPECT_EQ(machine->currentState(), State::Idle);
}

// Fixes the number of each state as well as its name. The loops over ids 0 to 11 and the casts
// between id and State depend on this order.
TEST(CallStatusMachineNames, StateNames) {
  const char* const names[] = {"Idle",    "Ringing", "WaitingToDial", "Dialing",      "DialingCallEnded",
                               "Alerting", "Active", "Waiting",       "UserAnswered", "Held",
                               "WaitingToDisconnect", "Disconnected"};
  for (int32_t id = 0; id < 12; ++id) EXPECT_STREQ(CallStatusState::stateName(id), names[id]);
  // Ids just outside the range, on both sides, give an empty string and not a null pointer or a
  // read past the names.
  EXPECT_STREQ(CallStatusState::stateName(12), "");
  EXPECT_STREQ(CallStatusState::stateName(-1), "");
}

// Rows of the same pair ask separately, so the answer may change between them. The third case uses
// that: the first row rejects true, the second rejects false, and the result is kGuardRejected
// with the state unchanged. That differs from kNotHandled, and no line is written, neither for the
// rejections nor for a missing transition.
TEST_F(MachineTest, GuardsAskOncePerRowAndLogOnlyWhenTheyAccept) {
  struct Case {
    const char* what;
    const char* event;
    State source;
    std::vector<bool> answers;  // the delegate's answers, in order
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    State target;
    Result result;
  };
  const Case cases[] = {
      {"should dial", "OkToDial", State::WaitingToDial, {true, true},
       {"shouldDial(U)", "shouldDial(U)", "dial(U)", "updateCallStatus(kDialing, U)"},
       {"FSM: This call can be dialed out to the command driver"}, State::Dialing, Result::kHandled},
      {"should not dial", "OkToDial", State::WaitingToDial, {false},
       {"shouldDial(U)", "processCallDisconnect(U, 1, 1)"},
       {"FSM: This call should NOT be dialed out the command driver!"}, State::Disconnected, Result::kHandled},
      {"true, then false: both rows reject", "OkToDial", State::WaitingToDial, {true, false},
       {"shouldDial(U)", "shouldDial(U)"}, {}, State::WaitingToDial, Result::kGuardRejected},
      {"with a call id", "EndPressed", State::Dialing, {true}, {"hasRadioCallId(U)", "endCall(U)"},
       {"FSM: This call has a valid call id"}, State::WaitingToDisconnect, Result::kHandled},
      {"without a call id", "EndPressed", State::Dialing, {false, false}, {"hasRadioCallId(U)", "hasRadioCallId(U)"},
       {"FSM: This call does NOT have a valid call id!"}, State::DialingCallEnded, Result::kHandled},
      {"invisible", "CallIncoming", State::Idle, {false}, {"isCallVisible(U)", "sendToVoicemail(call, 0)"},
       {"FSM: This call's notifications are NOT allowed to go out to UI!"}, State::WaitingToDisconnect,
       Result::kHandled},
      {"visible", "CallIncoming", State::Idle, {true, true},
       {"isCallVisible(U)", "isCallVisible(U)", "updateCallStatus(kRinging, U)"},
       {"FSM: This call's notifications are allowed to go out to UI"}, State::Ringing, Result::kHandled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log and the delegate belong to the fixture and outlive a case, so both are emptied
    // before the next one is compared in full.
    fLog->clear();
    fDelegate->fEntries.clear();
    std::deque<bool> answers(c.answers.begin(), c.answers.end());
    // All three questions get the same script and the row uses up just the one it asks. A question
    // too many would be answered by the default, but it would still appear in the recorded calls.
    fDelegate->fShouldDial = fDelegate->fHasCallId = fDelegate->fVisible = answers;
    auto machine = machineIn(c.source);
    EXPECT_EQ(raise(*machine, eventNamed(c.event, carried())), c.result);
    EXPECT_EQ(fDelegate->calls(), c.calls);
    // The whole list is compared. Where one row rejects and the next accepts, as in the first
    // case, only the accepting row's line may be there.
    EXPECT_EQ(clmTexts(*fLog), c.lines);
    EXPECT_EQ(machine->currentState(), c.target);
  }
}

// Shows the adapter's answers through the targets they lead to: Disconnected means shouldDial was
// false, Ringing that the call counted as visible, and DialingCallEnded that it had no radio call
// id. The actions of these rows also have to cope with the null controller.
TEST_F(MachineTest, AnAdapterWithoutControllerTakesItsDefaults) {
  struct Case {
    const char* event;
    State source;
    State target;
  };
  for (const Case& c : {Case{"OkToDial", State::WaitingToDial, State::Disconnected},
                        Case{"CallIncoming", State::Idle, State::Ringing},
                        Case{"EndPressed", State::Dialing, State::DialingCallEnded}}) {
    CallStatusMachine machine(
        std::make_shared<CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate>>(nullptr), c.source);
    EXPECT_EQ(raise(machine, eventNamed(c.event, carried())), Result::kHandled) << c.event;
    EXPECT_EQ(machine.currentState(), c.target) << c.event;
  }
}

// ---- real Calls whose machine is the real one around the recording delegate

// The maker the Calls of these tests use: the real machine in the chosen state, around the
// test's delegate instead of the controller's adapter.
std::shared_ptr<RecordingDelegate> gDelegate;
// The maker is a plain function and receives just a delegate, so the start state and the test's
// delegate reach it through these globals. They must be set before a Call makes its machine.
State gInitial = State::Idle;
// The delegate that the Call offers is ignored on purpose; the recording one takes its place.
std::unique_ptr<CallStatusState> makeAroundTheDouble(std::shared_ptr<CallStatusState::DelegateBase>) {
  auto machine = std::make_unique<CallStatusMachine>(gDelegate, gInitial);
  // With several calls the delegate follows the machine made last, so recorded states mean
  // something only in tests with a single call.
  gDelegate->fMachine = machine.get();
  return machine;
}

class ReentranceTest : public ::testing::Test {
 protected:
  ReentranceTest() {
    // Set before the maker is bound, because the maker dereferences it.
    gDelegate = std::make_shared<RecordingDelegate>();
    gInitial = State::Idle;
    CallStatusState::bindMaker(&makeAroundTheDouble);
  }
  ~ReentranceTest() override {
    // Unbound before the delegate is released: tests outside this fixture build Calls too, and a
    // maker left bound would find a null gDelegate.
    CallStatusState::bindMaker(nullptr);
    gDelegate.reset();
  }
  // A call with its own UUID (bytes all `id`) whose machine starts in `initial`.
  std::shared_ptr<Call> newCall(State initial = State::Idle, uint8_t id = 0x11) {
    // The maker reads the state while the call below is being set up, so it has to be in place
    // first.
    gInitial = initial;
    auto call = std::make_shared<Call>(1, 0, "speaker", nullptr);
    TsUUIDBytes bytes{};
    for (auto& b : bytes.byte) b = id;
    call->setUUID(uuidFromBytes(bytes));
    // Only the newest call prints as "U"; the UUIDs of calls made earlier in the same test appear
    // in full.
    gDelegate->fUuidText = call->getUUIDString();
    return call;
  }
  // The downcast holds because the bound maker creates nothing but CallStatusMachine objects.
  static State stateOf(Call& call) { return static_cast<CallStatusMachine&>(call.getStateMachine()).currentState(); }

  wdtest::ScopedLogCapture fLog;
};

// OkToDial has no row in Idle. If the nested event ran at once, it would be logged as a missing
// transition and the call would stay in WaitingToDial. The recorded states show that it waits:
// handleWaitingToDial still runs in Idle, and shouldDial follows in WaitingToDial.
TEST_F(ReentranceTest, AnOkToDialRaisedWhileDialledRunsAfterIt) {
  for (bool dial : {false, true}) {
    SCOPED_TRACE(dial ? "should dial" : "should not dial");
    // A new delegate each round, so the record starts empty and no hook of the previous call is
    // left. It must be set before newCall, which hands it to the machine.
    gDelegate = std::make_shared<RecordingDelegate>();
    gDelegate->fShouldDialDefault = dial;
    auto call = newCall();
    Call* raw = call.get();
    // A plain pointer, because a shared one stored in the hook would let the delegate keep the
    // call alive.
    gDelegate->fOnHandleWaitingToDial = [raw] { raw->okToDial(); };
    call->userDialed();
    std::vector<std::string> expected = {"updateCallStatus(kWaitingToDial, U) in Idle",
                                         "handleWaitingToDial(U) in Idle", "shouldDial(U) in WaitingToDial"};
    if (dial) {
      for (const char* more : {"shouldDial(U) in WaitingToDial", "dial(U) in WaitingToDial",
                               "updateCallStatus(kDialing, U) in WaitingToDial"}) {
        expected.push_back(more);
      }
    } else {
      expected.push_back("processCallDisconnect(U, 1, 1) in WaitingToDial");
    }
    EXPECT_EQ(gDelegate->callsWithStates(), expected);
    EXPECT_EQ(stateOf(*call), dial ? State::Dialing : State::Disconnected);
  }
}

// The call ends while dial is still running. The record shows updateCallStatus(kDialing)
// completing first and CallEnded then taking row 46 with its tones and metric. Run at once it
// would have taken row 45 from WaitingToDial, with neither.
TEST_F(ReentranceTest, ACallEndedRaisedFromDialRunsInDialing) {
  auto call = newCall(State::WaitingToDial);
  Call* raw = call.get();
  gDelegate->fOnDial = [raw] { raw->callEnded(); };
  call->okToDial();
  EXPECT_EQ(gDelegate->callsWithStates(),
            (std::vector<std::string>{"shouldDial(U) in WaitingToDial", "shouldDial(U) in WaitingToDial",
                                      "dial(U) in WaitingToDial", "updateCallStatus(kDialing, U) in WaitingToDial",
                                      "sendEndingAudioTones(U) in Dialing", "processCallDisconnect(U, 0, 0) in Dialing",
                                      "submitHandoffMetric(0, call) in Dialing"}));
  EXPECT_EQ(fLog->count("CallEnded occured while in Dialing state. Going to process the disconnect"), 1u);
  EXPECT_EQ(stateOf(*call), State::Disconnected);
}

TEST_F(ReentranceTest, AnEndWithoutCallIdWaitsForTheId) {
  auto call = newCall(State::Dialing);
  // The default and not a script, because EndPressed asks twice here: once for the row that wants
  // an id and once for the row that wants none.
  gDelegate->fHasCallIdDefault = false;
  call->endPressed();
  EXPECT_EQ(stateOf(*call), State::DialingCallEnded);
  // Emptied so that the next check sees just what the late id sets off.
  gDelegate->fEntries.clear();
  // Stores the id and raises GotCallId; from DialingCallEnded that leads to the endCall which
  // could not be made earlier.
  call->gotCallId(3);
  EXPECT_EQ(call->getCallId(), 3u);
  EXPECT_EQ(gDelegate->calls(), std::vector<std::string>{"endCall(U)"});
  EXPECT_EQ(stateOf(*call), State::WaitingToDisconnect);
  gDelegate->fEntries.clear();
  // The final CallEnded comes from WaitingToDisconnect, so both flags of processCallDisconnect are
  // 1, unlike the 1, 0 that DialingCallEnded would have given.
  call->callEnded();
  EXPECT_EQ(gDelegate->calls(), std::vector<std::string>{"processCallDisconnect(U, 1, 1)"});
  EXPECT_EQ(stateOf(*call), State::Disconnected);
}

// The same counter goes by reference through four calls: the dialing and the alerting machine each
// add 1, the active one leaves it to the hook, which adds 1, and the held one has no row and adds
// nothing, so 0 becomes 3. The line about ending a specific call belongs to the first two only,
// hence 2.
TEST_F(ReentranceTest, OneCounterAcrossTheCallsWhenTheWaitingCallIsAccepted) {
  auto dialing = newCall(State::Dialing, 1);
  auto alerting = newCall(State::Alerting, 2);
  auto active = newCall(State::Active, 3);
  auto held = newCall(State::Held, 4);
  gDelegate->fOnAnswerWaitingEndActive = [](int32_t& counter) { ++counter; };
  int32_t counter = 0;
  for (const auto& call : {dialing, alerting, active, held}) call->activeCallEndedWaitingCallAccepted("", counter);
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(fLog->count("Ending a specific call when there are multiple calls going on"), 2u);
  EXPECT_EQ(fLog->count(noTransitionLine("ActiveCallEndedWaitingCallAccepted", State::Held)), 1u);
  EXPECT_EQ(stateOf(*active), State::WaitingToDisconnect);
  EXPECT_EQ(stateOf(*held), State::Held);
}

// Covers a call released by its own action. EndPressed runs endCall, whose hook queues CallEnded
// and then drops the last outside reference; the call must survive until the queue is empty and be
// destroyed by the time endPressed returns.
TEST_F(ReentranceTest, ACallWhoseLastReferenceGoesInAnActionLivesUntilTheEventReturns) {
  auto holder = newCall(State::Active);
  std::weak_ptr<Call> weak = holder;
  Call* raw = holder.get();
  // A start value that cannot be mistaken for a result: if the disconnect hook did not run, the
  // comparison with 0 would fail.
  size_t deletedDuringDisconnect = 99;
  gDelegate->fOnEndCall = [&] {
    raw->callEnded();  // queued behind EndPressed
    holder.reset();    // the test's last reference
  };
  gDelegate->fOnProcessCallDisconnect = [&] { deletedDuringDisconnect = fLog->count("Deleting this call."); };
  // Called through the plain pointer because holder is emptied on the way. After this line raw
  // dangles and must not be used.
  raw->endPressed();
  EXPECT_EQ(gDelegate->calls(), (std::vector<std::string>{"endCall(U)", "processCallDisconnect(U, 1, 1)"}));
  EXPECT_EQ(deletedDuringDisconnect, 0u);  // the queued CallEnded ran on a live call
  // Whatever kept the call alive during the event has let go of it, so no reference is left
  // behind.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(wroteAt(*fLog, "call.Call", "Deleting this call.", 20));
}

// ---- the Call object around its real machine

class CallEventsTest : public ReentranceTest {
 protected:
  CallEventsTest() { wdtest::FakeRadioModule::installed(); }
};

// No fixture here, so no recording maker is bound, and the call is left without a UUID. The event
// must still reach the machine after the null UUID has been reported.
TEST(CallWithoutInit, AnEventWithoutUuidLogsTheNullUuidThenTheMissingTransition) {
  wdtest::ScopedLogCapture log;
  auto call = std::make_shared<Call>(1, 0, "", nullptr);
  call->endPressed();
  const std::vector<std::string> texts = log->texts();
  const auto null = std::find(texts.begin(), texts.end(), "TsUUIDSharedRef is null!");
  const auto none = std::find(texts.begin(), texts.end(), noTransitionLine("EndPressed", State::Idle));
  // Asserted and not merely expected, because the positions are compared next and a missing line
  // would give a meaningless distance.
  ASSERT_NE(null, texts.end());
  ASSERT_NE(none, texts.end());
  EXPECT_LT(null - texts.begin(), none - texts.begin());
  EXPECT_TRUE(wroteAt(*log, "call.Call", "TsUUIDSharedRef is null!", 80));
}

// The Call keeps the id and the error itself, before or apart from the transition, so both are
// stored even when the machine has no row for the event.
TEST(CallWithoutInit, IdAndErrorAreStoredWhateverTheMachineDoes) {
  wdtest::ScopedLogCapture log;
  auto call = std::make_shared<Call>(1, 0, "", nullptr);  // the real machine, no controller
  call->gotCallId(3);
  EXPECT_EQ(call->getCallId(), 3u);
  EXPECT_EQ(log->count(noTransitionLine("GotCallId", State::Idle)), 1u);
  // Without an argument no error is recorded: the flag stays false and the code reads kNoError.
  call->callEnded();  // Idle -> Disconnected
  EXPECT_FALSE(call->hasDisconnectErrorCode());
  EXPECT_EQ(call->getDisconnectErrorCode(), kNoError);
  // Disconnected has no row for CallEnded, so the machine only logs the event, yet the error code
  // is kept and can be read afterwards.
  call->callEnded(kUserBusy);
  EXPECT_EQ(log->count(noTransitionLine("CallEnded", State::Disconnected)), 1u);
  EXPECT_TRUE(call->hasDisconnectErrorCode());
  EXPECT_EQ(call->getDisconnectErrorCode(), kUserBusy);
}

TEST(CallWithoutInit, EndAllPressedLogsItsLineBeforeTheEvent) {
  wdtest::ScopedLogCapture log;
  auto call = std::make_shared<Call>(1, 0, "", nullptr);
  call->endAllPressed();
  std::vector<std::string> texts = log->texts();
  // The Call's own line and the machine's line are looked up in one copy of the log, so their
  // positions can be compared.
  const auto own = std::find(texts.begin(), texts.end(), "EndAllPressed event is happening (ie. endWithoutEffect)");
  const auto none = std::find(texts.begin(), texts.end(), noTransitionLine("EndAllPressed", State::Idle));
  ASSERT_NE(own, texts.end());
  ASSERT_NE(none, texts.end());
  EXPECT_LT(own - texts.begin(), none - texts.begin());
  EXPECT_TRUE(wroteAt(*log, "call.Call", *own, 20));
}

TEST_F(CallEventsTest, AHeldCallDropsItsQueuedDigits) {
  auto call = newCall(State::Active);
  call->init("555,1", false, false);
  // Read again after init, so that "U" stands for the UUID the call has now.
  gDelegate->fUuidText = call->getUUIDString();
  // The queue is visible only through the dump. Here the line with size 0 must be missing, which
  // shows that init did queue digits; without this check the test could pass with nothing to drop.
  EXPECT_EQ(call->dump().find("\t fQueue.size() = 0\n"), std::string::npos);
  call->callHeld();
  EXPECT_NE(call->dump().find("\t fQueue.size() = 0\n"), std::string::npos);
  // Holding the call just updates the status; the dropped digits were not sent on the way.
  EXPECT_EQ(gDelegate->calls(), std::vector<std::string>{"updateCallStatus(kHeld, U)"});
  EXPECT_EQ(stateOf(*call), State::Held);
}

// Time moves only through the test clock, so exact seconds can be compared without waiting.
TEST(CallTiming, DurationsOnTheTestClock) {
  auto clock = dispatch::TestClock::install();
  constexpr uint32_t kAboveUptime = UINT32_MAX;  // the current uptime + 10: the start wraps
  struct Case {
    const char* what;
    uint32_t offset;
    bool startTimes;
    int advance;  // seconds after the start times
    CallStatus status;
    bool endTime;
    int advanceAfter;  // seconds after the end time
    // Expected seconds. A pulled call adds its offset to the time since the start, 30 + 10 = 40. A
    // disconnected call stops at its end time, so the 5 seconds after it do not count and 10
    // remains. Idle gives 0 although start times were set, and so does a call that was dialled but
    // has no start time.
    uint32_t duration;
  };
  const Case cases[] = {
      {"offset 0", 0, true, 10, CallStatus::kActive, false, 0, 10},
      {"pulled with 30 seconds", 30, true, 10, CallStatus::kActive, false, 0, 40},
      {"idle", 0, true, 10, CallStatus::kIdle, false, 0, 0},
      {"disconnected", 0, true, 10, CallStatus::kDisconnected, true, 5, 10},
      {"offset above the uptime", kAboveUptime, true, 0, CallStatus::kActive, false, 0, kAboveUptime},
      {"dialling, never active", 0, false, 10, CallStatus::kDialing, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = std::make_shared<Call>(1, 0, "", nullptr);
    // Worked out anew for each case, since the shared clock has moved on. At uptime 100 the offset
    // is 110 and the start is 100 - 110, which wraps to 4294967286 in 32 bits; taking that from
    // 100 wraps back to 110, the expected duration.
    const uint32_t offset = c.offset == kAboveUptime ? static_cast<uint32_t>(getUptimeSeconds()) + 10 : c.offset;
    // Has to come before setStartTimes, which works the offset into the start time.
    call->setPulledCallElapsed(offset);
    if (c.startTimes) {
      call->setStartTimes();
      // Both start times are set from the same value, so the offset counts for the session as
      // well.
      EXPECT_EQ(call->getCallInfo().fSessionStartTime, call->getStartTime());
    }
    clock->advance(std::chrono::seconds(c.advance));
    call->setCallStatus(c.status);
    // Set between the two advances, so that time passing after the end would show up in the
    // duration if it were counted.
    if (c.endTime) call->setEndTime();
    clock->advance(std::chrono::seconds(c.advanceAfter));
    EXPECT_EQ(call->getCallDuration(), c.duration == kAboveUptime ? offset : c.duration);
  }
  auto notStarted = std::make_shared<Call>(1, 0, "", nullptr);
  // An end time needs a start: without one the call is ignored and fEndTime stays 0.
  notStarted->setEndTime();
  EXPECT_EQ(notStarted->getCallInfo().fEndTime, 0u);
}

TEST(CallTiming, TheSessionStartIsReplacedAndLogged) {
  wdtest::ScopedLogCapture log;
  auto call = std::make_shared<Call>(1, 0, "", nullptr);
  call->setSessionStartTime(12);
  // Drops the line of the first setting, so the check below can only be met by the replacement,
  // which names the old value 12 and the new value 17.
  log->clear();
  call->setSessionStartTime(17);
  EXPECT_EQ(call->getCallInfo().fSessionStartTime, 17u);
  EXPECT_TRUE(wroteAt(*log, "call.Call", "Setting session time. Was 12. To: 17", 20));
}

}  // namespace
