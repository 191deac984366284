#include "ims/SDTimer.h"

void SDTimer::start(uint32_t seconds) {
  cancel();
  fRunning = true;
  fTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      fName, hvu::TimerService::kMonotonic, int64_t{seconds} * 1'000'000, fQueue, [this] {
        // Cleared before the call, so that the expiry may start the timer again.
        fRunning = false;
        if (fOnExpiry) fOnExpiry();
      });
}

void SDTimer::cancel() {
  fRunning = false;
  if (fTimer) {
    fTimer->cancel();
    fTimer.reset();
  }
}
