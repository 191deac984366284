// The data status of a collocation: the words clients get as event 54 (repeats suppressed by
// the status cache), the named events that tell the daemon, and activation errors (event 55).
#include <algorithm>
#include <vector>

#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

// Flattens the state of a collocation's observers into an array of words, sends it to clients when
// it differs from the last one sent, and raises named events with the same state.
// postPdpContextStateChangeNotification does this on the controller's queue, and its order
// matters: the words are filled, compared with the cache, stored and only then sent, so the cache
// matches what clients were last given. Activation errors go out through
// postPdpContextActivateError, which neither reads nor changes the cache.
constexpr int32_t kDataStatusEvent = toWire(kHvEventRegistrationDataStatus);
constexpr int32_t kDataActivateFailedEvent = toWire(kHvEventRegistrationDataActivateFailed);

// The state named events carry: 0 down, 1 coming up, 2 up, 3 going down.
packet::State eventStateCode(DataContextState state) {
  switch (state) {
    case kDataContextStateActivating:
      return packet::State{1};
    case kDataContextStateActive:
      return packet::State{2};
    // Cleaning up after a failed activation is reported like an ordinary deactivation.
    case kDataContextStateActivateFailedCleaning:
    case kDataContextStateDeactivating:
      return packet::State{3};
    // States without a case of their own, idle among them, count as down.
    default:
      return packet::State{0};
  }
}

// One info word as its consumers read it: data mode in the low half, connection mask in the high.
DataModeConnectionMask infoPair(uint64_t word) {
  // For example, 0x0000000500000002 gives data mode 2 and connection mask 5.
  DataModeConnectionMask pair;
  pair.fDataMode = static_cast<DataMode>(static_cast<int32_t>(word & 0xffffffffu));
  pair.fConnectionMask = static_cast<uint32_t>(word >> 32);
  return pair;
}

}  // namespace

bool DataCollocationCommon::onControllerQueue() const {
  dispatch::QueueRef root = getQueue();
  while (root->target()) root = root->target();
  // Asks about the root at the end of the target chain, not about the collocation's own queue.
  return root->isCurrent();
}

// A hit needs the same length and the same words. This only compares; on a miss the caller stores
// the new words.
bool DataCollocationCommon::checkDataStatusCache(const int32_t* status, int32_t count) {
  hvu::StaticLogger log = logger("checkDataStatusCache");
  // Checking the length first also keeps the loop within the words actually stored. Ten cached
  // words against eleven new ones is a miss without a single comparison.
  if (count != fDataStatusCacheCount) {
    HVU_LOG(log, 40, "miss, count: %d != %d(cached)", count, fDataStatusCacheCount);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (status[i] != fDataStatusCache[i]) {
      HVU_LOG(log, 40, "miss, param[%d]: %d != %d(cached)", i, status[i], fDataStatusCache[i]);
      return false;
    }
  }
  HVU_LOG(log, 40, "hit");
  return true;
}

void DataCollocationCommon::postPdpContextStateChangeNotification(const std::string& reason, bool notify, bool force) {
  // The data service's availability recalculation runs only on the controller's queue, which
  // ours targets: a caller on another queue (a data context's) has the post made there.
  if (!onControllerQueue()) {
    // The closure has its own copy of reason, as the caller's string may be gone by the time it
    // runs.
    getQueue()->async([this, reason, notify, force] { postPdpContextStateChangeNotification(reason, notify, force); });
    return;
  }
  hvu::StaticLogger log = logger("postPdpContextStateChangeNotification");
  DataContextState highest = highestState(kDataProtocolFamilyIPv4v6);
  int32_t status[16] = {};
  fillDataStatus(status);
  // The cap of 15 keeps one slot free for the event number: a reported count of 20 becomes 15, the
  // number goes to index 15, and all 16 words are used.
  const int32_t words = static_cast<int32_t>(std::min<uint32_t>(fillDataServiceStatus(status), 15));
  status[words] = kDataStatusEvent;
  const int32_t mask = status[5];
  // A forced post reports the context as down whatever the observers say, but the mask read above
  // stays the real one.
  if (force) {
    status[1] = 0;
    highest = kDataContextStateIdle;
  }
  std::vector<DataModeConnectionMask> infos;
  unsigned long long flags = 0;
  bool transitional = false;
  for (DataCollocationObserver* o : fDataCollocationObservers) {
    const uint64_t info = o->getDataContextStateInfo();
    infos.push_back(infoPair(info));
    // Bit 49 of the word is bit 17 of the connection mask in its upper half. Only observers with
    // it set add their flags.
    if (info & (1ull << 49)) flags |= o->getDataContextStateFlags();
    // The call stands on the left of the || so that it is made for each observer, even after one
    // was found in transition.
    transitional = o->isTransitionalState() || transitional;
  }
  DataServiceInterface* data = getDataServiceInterface();
  // Skipping the post in transition skips only the sending: the state-change metrics and the
  // reactivation at the end still run. A forced post is not held back.
  if (!force && transitional) {
    HVU_LOG(log, 40, "Not posting pdpDataContextState event since we are in transitional state");
  } else {
    if (data) data->recalculateConnectionAvailability("posing DataStatus");
    const bool hit = checkDataStatusCache(status, words + 1);
    HVU_LOG(log, 40,
            "%s { pdp=%d state=%d dataAtt=%d ind=%d roam=%d mask=%s(0x%x) tech=%d IPf=%d override=%d } %s%s%s",
            hit ? "state cache hit -----" : "state change -----", status[0], status[1], status[2], status[3],
            status[4], connectionMaskToString(static_cast<uint32_t>(mask)).c_str(), static_cast<uint32_t>(mask),
            status[6], status[7], status[8], reason.c_str(), notify ? " *" : "", force ? "f" : "");
    if (highest == kDataContextStateActive) updateInterfaceRank();
    if (!hit) {
      std::copy(status, status + words + 1, fDataStatusCache);
      fDataStatusCacheCount = words + 1;
      event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kPassThroughThisEvent, status, words + 1));
    }
    // Outside the cache test, so the named events are raised on a hit as well.
    const packet::State code = eventStateCode(highest);
    event::pdpContextStateChange(fPdpId, code, mask, false, static_cast<IPFamily>(status[7]));
    event::pdpDataContextState(fPdpId, code, mask, infos, flags);
  }
  submitPDPContextStateChangeMetrics();
  // Asserted contexts are reactivated last, after the current state has been posted.
  if (notify && data) data->reactivateAsserted(reason, false);
}

// Returns true only if the error was posted. A zero error or an empty connection mask returns
// false before the metric and both events.
bool DataCollocationCommon::postPdpContextActivateError(DataProtocolFamily family, ZIVError error,
                                                        DataCollocationObserver& observer, int32_t techError) {
  hvu::StaticLogger log = logger("postPdpContextActivateError");
  if (error == 0) {
    HVU_LOG(log, 40, "Activate failed without error, huh?");
    return false;
  }
  const uint32_t mask = observer.getConnectionMask();
  if (mask == 0) {
    HVU_LOG(log, 40, "Activate failed but connectionMask is 0");
    return false;
  }
  // The event number comes last, as in the status array.
  const int32_t record[6] = {fPdpId, 0, getisDataAttached() ? 1 : 0, static_cast<int32_t>(error),
                             static_cast<int32_t>(mask), kDataActivateFailedEvent};
  submitPDPContextActEndMetric(observer, family, false,
                               observer.getContextType() == kDataContextTech ? techError : static_cast<int32_t>(error));
  HVU_LOG(log, 40, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x), ipFamily=%s }", fPdpId,
          static_cast<int>(error), connectionMaskToString(mask).c_str(), mask, asString(family));
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kPassThroughThisEvent, record, 6));
  event::pdpContextActivateError(fPdpId, error, static_cast<int>(mask), static_cast<IPFamily>(family));
  return true;
}
