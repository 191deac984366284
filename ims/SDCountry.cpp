// The IMS registration manager's country of origination, which Wi-Fi calling needs before it
// registers over iWLAN: asked of the location-based country determination, answered by its
// signal or, after the look-up threshold, with what it knows. On the manager's queue.

#include "ims/SystemDeterminationManager.h"

#include <strings.h>

#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"

namespace {

bool sameCountry(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool SystemDeterminationManager::requestCountryOfOriginationIfNeeded_sync() {
  assertSynchronized();
  if (fCountryRequested) {
    HVU_LOG(fLogger, 50, "Already requested Country Of Origination");
    return false;
  }
  HVU_LOG(fLogger, 50, "Requesting Country Of Origination");
  // Its answer is the signal, or none: the threshold timer ends the wait either way.
  hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->requestCivicInfo();
  fCountryRequested = true;
  fCountryTimer.start(fCountryLookupSeconds);
  HVU_LOG(fLogger, 50, "Starting Country lookup threshold timer : %u seconds", fCountryLookupSeconds);
  return true;
}

void SystemDeterminationManager::requestCountryOfOrigination_sync() {
  assertSynchronized();
  if (!requestCountryOfOriginationIfNeeded_sync()) return;
  HVU_LOG(fLogger, 50, "requestCountryOfOrigination: fCountrySetFlag set from %d to 0", fPolicy.countrySet());
  fPolicy.setCountrySet(false);
}

void SystemDeterminationManager::handleCountryOfOrigination_sync() {
  assertSynchronized();
  const std::string previous = fCountryOfOrigination;
  fCountryOfOrigination = hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->getCountryCode();
  if (!fCountryRequested && !fDisabledCountryFlag) return;
  fCountryTimer.cancel();
  fCountryRequested = false;
  HVU_LOG(fLogger, 50, "handleCountryOfOrigination_sync: fDisabledCountry is %s, fCountryOfOrigination is %s",
          fDisabledCountry.c_str(), fCountryOfOrigination.c_str());
  bool changed = false;
  if (!fDisabledCountry.empty() && sameCountry(fDisabledCountry, fCountryOfOrigination)) {
    // Still where the network refused Wi-Fi calling.
    fDisabledCountryFlag = true;
    applyFeatureState_sync();
    changed = true;
  } else {
    const bool wasSet = fPolicy.countrySet();
    HVU_LOG(fLogger, 50, "handleCountryOfOrigination: fCountrySetFlag set from %d to true ", wasSet);
    fPolicy.setCountrySet(true);
    if (fDisabledCountryFlag) {
      HVU_LOG(fLogger, 50, "handleCountryOfOrigination : restoring IM service");
      fDisabledCountryFlag = false;
      applyFeatureState_sync();
      changed = true;
    } else {
      changed = !sameCountry(previous, fCountryOfOrigination) || !wasSet;
    }
  }
  HVU_LOG(fLogger, 50, "handleCountryOfOrigination_sync: to_be_changed is %d", changed);
  if (!changed) return;
  if (!fPolicy.current().fRegistered) {
    fPolicy.onRegMaskUp();
  } else if (fPolicy.onIWLan()) {
    fPolicy.reRegister();
  }
}
