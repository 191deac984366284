#pragma once
// Named power assertions: while one is held the system does not sleep, until it is released or
// its time-out passes, whichever comes first.
//
//   auto assertion = helvar::PowerAssertion::create("com.example.Work", std::chrono::seconds(65));
//   ...
//   assertion.reset();  // or assertion->release()
//
// An assertion is a systemd-logind "sleep" inhibitor in "block" mode, taken over the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set, else the usual socket under the platform root) at creation; closing its descriptor ends it. With no system
// bus, no "org.freedesktop.login1" on it, or an Inhibit that logind refuses (a user without the
// right to block sleep), one line goes to the Tessaline log and the assertion is only logged:
// creation never fails. The time-out runs on the dispatch layer's clock.
//
// create blocks its caller for the bus round trip (at most kInhibitReplyTimeout); release and the
// destructor never block on the bus. Every member may be called from any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace helvar {

inline constexpr std::chrono::milliseconds kInhibitReplyTimeout{5000};

class PowerAssertion {
 public:
  static std::unique_ptr<PowerAssertion> create(const std::string& name, std::chrono::seconds timeout);
  ~PowerAssertion();
  PowerAssertion(const PowerAssertion&) = delete;
  PowerAssertion& operator=(const PowerAssertion&) = delete;

  // Ends the assertion now; later calls do nothing.
  void release();
  // Moves the time-out to `timeout` from now, keeping the inhibitor (no bus call); false when
  // the assertion has already ended.
  bool extend(std::chrono::seconds timeout);
  // logind holds an inhibitor for it now.
  bool isInhibiting() const;
  const std::string& name() const { return fName; }

  struct State;

 private:
  PowerAssertion(std::string name, std::shared_ptr<State> state, dispatch::TimerRef timer);
  std::string fName;
  std::shared_ptr<State> fState;  // shared with the time-out handler
  dispatch::TimerRef fTimer;
};

}  // namespace helvar
