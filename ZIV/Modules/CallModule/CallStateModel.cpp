/*
 * Keeps the call state and the VoIP flag on one monitor, so that both are read and written only in
 * blocks run there. Writers post their change and return, while readers wait for their block. A
 * small table of functions is bound during static initialisation, so code elsewhere can ask
 * through the facade.
 */
#include "ZIV/Modules/CallModule/CallStateModel.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace callList::model {

namespace {
constexpr const char* kModelName = "call::model::CallState";
}  // namespace

const char* callStateName(int32_t state) {
  switch (state) {
    case CallState::kStateInactive:
      return "kStateInactive";
    case CallState::kStateActive:
      return "kStateActive";
    default:
      return nullptr;
  }
}

CallState::CallState() : hvu::concurrency::Monitor(kModelName) {}

void CallState::setState(State state) {
  executeBlock([this, state] { setState_sync(state); });
}

void CallState::setState_sync(State state) {
  // Must already be running on the monitor; other callers go through setState.
  assertSynchronized();
  const char* from = callStateName(fState);
  const char* to = callStateName(state);
  bool success = from != nullptr && to != nullptr;
  ZIV_ASSERT(success);
  HVU_LOG(makeNamedLogger("call::model::CallState:setState_sync"), 40, "Changing from %s to %s", from, to);
  // Stored before the event fires, so the new value is in place by then.
  fState = state;
  if (state == kStateInactive) {
    event::inactive();
  } else {
    event::active();
  }
}

bool CallState::isActive() {
  bool active = false;
  // Capturing the local by reference is sound only because this call waits for the block to
  // finish.
  executeBlockAndWait([this, &active] { active = fState == kStateActive; });
  return active;
}

void CallState::setVoIP(bool voip) {
  executeBlock([this, voip] { fVoIP = voip; });
}

bool CallState::isVoIP() {
  bool voip = false;
  executeBlockAndWait([this, &voip] { voip = fVoIP; });
  return voip;
}

}  // namespace callList::model

namespace {

const CallStateFacade kFacade{
    [] { return hvu::concurrency::Singleton<callList::model::CallState>::instance()->isActive(); },
    [] { return hvu::concurrency::Singleton<callList::model::CallState>::instance()->isVoIP(); },
};

const bool kBound = [] {
  bindCallStateFacade(&kFacade);
  return true;
}();

}  // namespace
