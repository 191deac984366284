#pragma once
// Whether a call is in progress and whether it runs over IMS, for the rest of the daemon. The
// call controller writes it as calls come, go and move between IMS and CS; packet data reads it.
// Every state change fires the named event "active" or "inactive", repeats included.
//
//   auto model = hvu::concurrency::Singleton<callList::model::CallState>::instance();
//   model->setState(callList::model::CallState::kStateActive);   // posted
//   model->isActive();                                           // waits for the monitor

#include <cstdint>

#include "Platform/libhvutil/ConcurrencySingleton.h"
#include "Platform/libhvutil/Monitor.h"

namespace callList::model {

class CallState : public hvu::concurrency::Monitor {
 public:
  enum State : int32_t { kStateInactive = 0, kStateActive = 1 };

  CallState();

  void setState(State state);
  void setState_sync(State state);
  bool isActive();
  void setVoIP(bool voip);
  bool isVoIP();

 private:
  State fState = kStateInactive;
  bool fVoIP = false;
};

// "kStateInactive", "kStateActive"; null for any other value.
const char* callStateName(int32_t state);

}  // namespace callList::model
