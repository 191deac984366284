#pragma once
// The platform start-up helpers that main calls: system init, the power observer thread with its
// sleep and wake handling, and the modem power-off run by the "StopTelephony" shutdown function.
//
// Test hooks: WD_STANDIN_FAIL names steps to fail, comma-separated: "systemInit" makes the
// notification dispatch start answer false (after the radio module started),
// "startPowerObserver" makes the thread creation fail, "registerForSystemPower" makes the power
// registration fail (the thread then ends at once), "assertion:<name>" makes that client
// assertion type missing at the notification dispatch start.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "Platform/Tessaline/RunLoop.h"
#include "Source/RadioModuleAccessor.h"  // isRadioModuleLoaded

// True when system init could start the notification dispatch thread.
bool systemInit(const char* modemPath, const char* layer1TraceArgs, bool disableModemResetDetect);
// Starts the power observer thread without waiting for it; false only when it cannot be created.
bool startPowerObserver();
// The "PowerObserver" shutdown function (stage 0): stops the thread and waits until it ended;
// always true.
bool stopPowerObserver();
// The "StopTelephony" shutdown function (stage 3).
void powerOffModem();

// Packet-data helpers of the sleep handling; each does nothing without a data service.
void deactivateDataBeforeSleep();  // deactivates, then waits at most 4 s
void wakeUpDataTimers();

// A stop request for a thread that runs its own run loop: requestStop (any thread) sets the flag
// and wakes the loop; the thread checks isStopRequested after each turn.
class RunLoopStopper {
 public:
  // On the calling thread's run loop.
  static RunLoopStopper* create();
  static void destroy(RunLoopStopper* stopper);
  void requestStop();
  bool isStopRequested();

 private:
  RunLoopStopper();
  ~RunLoopStopper();
  ts::RunLoopSourceRef fSource;  // does nothing when performed; signalling wakes the loop
  ts::RunLoop* fRunLoop = nullptr;
  std::mutex fLock;
  bool fStopRequested = false;
};

// Whether WD_STANDIN_FAIL names `step`.
bool standInStepFails(std::string_view step);

namespace power::testing {
// Replaces the AP sleep-state metric's submitter (null restores it).
void setSleepStateSubmitter(void (*submit)(int state));
}  // namespace power::testing
