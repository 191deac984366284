// Assertions and the inactivity time-out of a collocation: an asserted context stays up; an
// unasserted one goes down at once when asked to, or after a whole time-out period without
// traffic on its interface.
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

namespace {

constexpr uint64_t kLeewayMsec = 1000;
constexpr uint64_t kNoTimeoutSec = 0xFFFFFFFFull;  // what "never" is stored as
constexpr const char* kRequester = "Wendmire";

std::string named(const char* format, int32_t pdpId) {
  char name[64];
  std::snprintf(name, sizeof name, format, pdpId);
  return name;
}

}  // namespace

void DataCollocationCommon::setAsserted(bool value) {
  if (value == fAsserted) return;
  HVU_LOG(logger("setAsserted"), 40, "from %s to %s", asString(fAsserted), asString(value));
  fAsserted = value;
}

void DataCollocationCommon::setAssertionGone(bool value) {
  if (value == fAssertionGone) return;
  HVU_LOG(logger("setAssertionGone"), 40, "from %s to %s", asString(fAssertionGone), asString(value));
  fAssertionGone = value;
}

int32_t DataCollocationCommon::dataCollocationAssertionUpdate(bool tearDownNow, bool honourAssertionGone) {
  hvu::StaticLogger log = logger("dataCollocationAssertionUpdate");
  HVU_LOG(log, 40, "tearDownNow = %s", asString(tearDownNow));
  if (isAsserted()) {
    setAssertionGone(false);
    setAsserted(true);
    if (fInactivityTimer) {
      HVU_LOG(log, 40, "removing inactivity timeout due to assertion");
      deleteTimer(fInactivityTimer);
    }
    return 0;
  }
  const bool wasAsserted = fAsserted;
  setAsserted(false);
  int32_t active = 0;
  int32_t tornDown = 0;
  // A copy: a context that goes down may leave the set.
  const std::vector<DataCollocationObserver*> observers = fDataCollocationObservers;
  for (DataCollocationObserver* o : observers) {
    if (!o->fIsActivatedV4 && !o->fIsActivatedV6) continue;
    ++active;
    if (wasAsserted) setAssertionGone(true);
    const bool goDown = tearDownNow || (honourAssertionGone && fAssertionGone && o->isTearDownOnAssertionGone());
    if (goDown && o->deactivateDataContext(kDataProtocolFamilyAny,
                                           DataContextDeactivateReason::kDataContextDeactivateAssertionUpdate,
                                           kRequester)) {
      ++tornDown;
    }
  }
  if (active == 0) return 0;
  if (tornDown == active) {
    deleteTimer(fInactivityTimer);
    return tornDown;
  }
  if (!fInactivityTimer) {
    const std::string name = named("inactivity timeout: %d", fPdpId);
    HVU_LOG(log, 40, "no assertions, scheduling inactivity timeout %lld sec",
            static_cast<long long>(fInactivityTimeoutSec));
    // Saturated: the timer clamps what it cannot hold, a wrapped product would be short.
    const uint64_t intervalMsec = fInactivityTimeoutSec > std::numeric_limits<uint64_t>::max() / 1000
                                      ? std::numeric_limits<uint64_t>::max()
                                      : fInactivityTimeoutSec * 1000;
    createTimer(name, fInactivityTimer, intervalMsec, [this] { inactivityCallBack(); }, kLeewayMsec);
    fStatistics._in = 0;
    fStatistics._out = 0;
  }
  return tornDown;
}

int32_t DataCollocationCommon::tearDownUnasserted() {
  logEmpty("tearDownUnasserted");
  return dataCollocationAssertionUpdate(true, true);
}

void DataCollocationCommon::inactivityCallBack() {
  hvu::StaticLogger log = logger("inactivityCallBack");
  uint32_t out = 0, in = 0, c3 = 0, c4 = 0;
  getStatistics(out, in, c3, c4);
  HVU_LOG(log, 40, "out=%d, in=%d", static_cast<int>(out), static_cast<int>(in));
  if (out != fStatistics._out || in != fStatistics._in) {
    fStatistics._out = out;
    fStatistics._in = in;
    return;
  }
  HVU_LOG(log, 40, "Deactivating context %d, because it has gone idle", fPdpId);
  deleteTimer(fInactivityTimer);  // ours: nothing of the timer is touched after this
  const std::vector<DataCollocationObserver*> observers = fDataCollocationObservers;
  for (DataCollocationObserver* o : observers) {
    o->deactivateDataContext(kDataProtocolFamilyAny, DataContextDeactivateReason::kDataContextDeactivatePDPIdle,
                             kRequester);
  }
}

void DataCollocationCommon::setInactivityTimeout(double seconds) {
  // Infinity and 2^64 or more have no unsigned 64-bit value: they mean "never", as the largest
  // finite value does.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (std::isnan(seconds) || seconds <= 0) {
    fInactivityTimeoutSec = fPdpId == 0 ? 300 : 120;
  } else if (seconds == std::numeric_limits<double>::max() || seconds >= kTwoTo64) {
    fInactivityTimeoutSec = kNoTimeoutSec;
  } else {
    fInactivityTimeoutSec = static_cast<uint64_t>(seconds);
  }
  HVU_LOG(logger("setInactivityTimeout"), 40, "%f sec: fInactivityTimeoutSec=%llu", seconds,
          static_cast<unsigned long long>(fInactivityTimeoutSec));
}
