/*
 * Moves the pending MMS operations through a chain of steps on one serial queue. processNext_sync
 * looks at the next operation, waitForCallEnd_sync holds it back during a call,
 * startDataActivation_sync and waitForDataContext_sync bring the data context up, and
 * performNextOperation_sync runs it and posts processNext_sync again. A step that has to wait
 * returns, and a timer, a packet-data event or a call update resumes the chain. The timer pointers
 * are the state: the one that is set tells the handlers what the worker is waiting for.
 */
#include "mms/OperationWorker.h"

#include <atomic>
#include <chrono>

#include "Platform/Helvar/ScheduledWake.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "mms/MessageOperation.h"
#include "mms/MmsController.h"

namespace mms {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int32_t kActiveState = 2;
constexpr int32_t kInactiveState = 0;
constexpr const char* kActivationReason = "( Wendmire ) Activating PDP context";

const char* boolText(bool value) { return value ? "true" : "false"; }

// For measuring durations only. The scheduled wake needs calendar time and takes it from wallNow
// instead.
int64_t nowNanos() { return dispatch::Time::now().nanos(); }

// The cast is needed because the system clock may tick more coarsely than a nanosecond, and the
// language allows no implicit conversion that would lose precision.
std::chrono::system_clock::time_point wallAfterSeconds(int64_t seconds) {
  const int64_t wall = dispatch::Time::wallNow().nanos();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wall))) +
         std::chrono::seconds(seconds);
}

}  // namespace

// The controller is held weakly, so the worker does not keep it alive. Each step that needs it
// locks the pointer again and must cope with null.
OperationWorker::OperationWorker(std::weak_ptr<Controller> controller)
    : SharedLoggable(dispatch::createSerialQueue("mms::OperationWorker"), "mms.OperationWorker", "mms.OperationWorker"),
      fController(std::move(controller)) {}

// releasePowerAssertion_sync asserts the worker's queue, so the destructor has to run there too.
OperationWorker::~OperationWorker() {
  releasePowerAssertion_sync("Operation worker destroyed");
  fCallWaitTimer.reset();
  fReadyWaitTimer.reset();
  fDataContextWaitTimer.reset();
  fDataContextErrorWaitTimer.reset();
}

namespace {
// Atomic, so that one thread can set it while another is in create.
std::atomic<OperationWorker::Maker> gMaker{nullptr};
}  // namespace

void OperationWorker::setMakerForTesting(Maker maker) { gMaker = maker; }

std::shared_ptr<OperationWorker> OperationWorker::create(const std::shared_ptr<Controller>& controller) {
  // The maker's object is returned as it is: create does not subscribe it to the events.
  if (Maker maker = gMaker.load()) return maker(controller);
  std::shared_ptr<OperationWorker> worker = make_shared_ptr(new OperationWorker(controller));
  // subscribe_sync asserts the worker's queue, so it is handed to that queue. This happens before
  // create returns and therefore ahead of the caller's first start().
  worker->execute([w = worker.get()] { w->subscribe_sync(); });
  return worker;
}

void OperationWorker::subscribe_sync() {
  assertSynchronized();
  hvu::connect(*this, event::pdpContextStateChange, &OperationWorker::handleContextStateChange_sync);
  hvu::connect(*this, event::pdpContextActivateError, &OperationWorker::handleActivateError_sync);
  hvu::connect(*this, event::dumpState, &OperationWorker::dumpState_sync);
  // The events report changes only, so the present state is read once. Reading it after connecting
  // leaves no gap in which a change could go unnoticed.
  refreshDataContextActive_sync();
}

// The connection in use as a bit mask: 1 for Internet, 4 for any other type. The event handlers
// drop events that share no bit with it: with MMS active, mask 5 passes (5 & 4 is 4) and mask 1 is
// ignored.
uint32_t OperationWorker::activeMask() const { return fActiveConnectionType == kDataConnectionInternet ? 1u : 4u; }

// The period is passed on in microseconds, so 30 seconds become 30'000'000. The timer holds the
// worker weakly and does nothing once the worker is gone; otherwise the callback runs with a
// strong reference held. Each callback clears its own timer pointer first, because a pointer that
// is set means "still waiting".
hvu::TimerPtr OperationWorker::startTimer_sync(const char* name, int64_t seconds,
                                               std::function<void(OperationWorker&)> fired) {
  assertSynchronized();
  std::weak_ptr<OperationWorker> weak = weak_from_this();
  return hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      name, hvu::TimerService::kMonotonic, seconds * 1'000'000, getQueue(), [weak, fired = std::move(fired)] {
        if (std::shared_ptr<OperationWorker> self = weak.lock()) fired(*self);
      });
}

// --- entry points --------------------------------------------------------------------------------

void OperationWorker::start() {
  execute([this] { start_sync(); });
}

// A start during the wait for an operation that is not due ends that wait and looks at the queue
// again, since another operation may now come first. Any other start during a run returns early:
// the run goes back to the queue after each operation anyway.
void OperationWorker::start_sync() {
  assertSynchronized();
  if (fReadyWaitTimer) {
    // The scheduled wake stays: it only wakes the device, which then finds the work running.
    fReadyWaitTimer.reset();
  } else if (fRunning) {
    return;
  }
  fRunning = true;
  // The only place where the pending type takes effect. fDataContextActive still describes the old
  // connection at this point, so it is read again before processNext_sync can rely on it.
  if (fPendingConnectionType != fActiveConnectionType) {
    fActiveConnectionType = fPendingConnectionType;
    HVU_LOG(fLogger, 40, "Active connection type set to %s", asString(fActiveConnectionType));
    refreshDataContextActive_sync();
  }
  processNext_sync();
}

void OperationWorker::setPendingConnectionType(DataConnectionType type) {
  execute([this, type] { setPendingConnectionType_sync(type); });
}

// Only notes the type. An activation or operation in progress keeps its own, so that setAsserted
// is switched on and off for the same connection.
void OperationWorker::setPendingConnectionType_sync(DataConnectionType type) {
  assertSynchronized();
  if (type == fPendingConnectionType) return;
  HVU_LOG(fLogger, 40, "Pending connection type is changing to: %s", asString(type));
  fPendingConnectionType = type;
}

void OperationWorker::updateCallWaitInfo(bool callActive, int32_t maxCallWaitPeriod) {
  execute([this, info = CallWaitInfo{callActive, maxCallWaitPeriod}] { updateCallWaitInfo_sync(info); });
}

// Resumes a run held up by a call once the call has ended or the period has turned negative. A
// changed period does not restart a running timer: a wait begun with 60 seconds keeps them when
// the period becomes 20, and the new value counts from the next wait on.
void OperationWorker::updateCallWaitInfo_sync(CallWaitInfo info) {
  assertSynchronized();
  fCallWaitInfo = info;
  const bool nothingToWaitFor = !info.fCallActive || info.fMaxCallWaitPeriod < 0;
  if (fCallWaitTimer && nothingToWaitFor) {
    fCallWaitTimer.reset();
    startDataActivation_sync();
  } else if (fWaitingInfinitelyForCall && nothingToWaitFor) {
    // Cleared before going on, so that a second update cannot start the activation twice.
    fWaitingInfinitelyForCall = false;
    startDataActivation_sync();
  }
}

// --- power assertions --------------------------------------------------------------------------

void OperationWorker::renewPowerAssertion(const std::string& reason, int64_t seconds) {
  // The running operation calls from the worker's queue; anyone else's call is posted there.
  if (!isSynchronized()) {
    execute([this, reason, seconds] { renewPowerAssertion(reason, seconds); });
    return;
  }
  HVU_LOG(fLogger, 20, "Renew assertion: %s.Time period: %lld", reason.c_str(), static_cast<long long>(seconds));
  // A fetch renews after every read: moving the held inhibitor's time-out costs no bus call.
  if (fPowerAssertion && fPowerAssertion->extend(std::chrono::seconds(seconds + kPowerAssertionExtraSeconds))) {
    if (DataServiceInterface* data = getDataServiceInterface()) data->setAsserted(fActiveConnectionType, true);
    return;
  }
  // Dropped first; otherwise the assignment in takePowerAssertion_sync would create the new
  // assertion while the old one was still held.
  fPowerAssertion.reset();
  takePowerAssertion_sync(seconds);
}

void OperationWorker::createPowerAssertion_sync(const std::string& reason, int64_t seconds) {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Create assertion reason: %s.Time period: %lld", reason.c_str(),
          static_cast<long long>(seconds));
  takePowerAssertion_sync(seconds);
}

// Gives up the power assertion only. The data service's own assertion is separate and is cleared
// by stopActivation_sync or after an operation.
void OperationWorker::releasePowerAssertion_sync(const std::string& reason) {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Release assertion reason: %s", reason.c_str());
  fPowerAssertion.reset();
}

// Adds 60 seconds to the requested time: the 120 seconds of an activation become 180, so the
// worker's own limit is reached before the assertion times out. If no assertion can be made, that
// is logged and the work goes on without one.
void OperationWorker::takePowerAssertion_sync(int64_t seconds) {
  assertSynchronized();
  fPowerAssertion =
      helvar::PowerAssertion::create(kPowerAssertionName, std::chrono::seconds(seconds + kPowerAssertionExtraSeconds));
  if (!fPowerAssertion) HVU_LOG(fLogger, 80, "Failed to create the power assertion");
  if (DataServiceInterface* data = getDataServiceInterface()) data->setAsserted(fActiveConnectionType, true);
}

// Without a data service interface the last known value stays.
void OperationWorker::refreshDataContextActive_sync() {
  assertSynchronized();
  if (DataServiceInterface* data = getDataServiceInterface()) fDataContextActive = data->getActiveByMask(activeMask());
}

// --- the run -------------------------------------------------------------------------------------

void OperationWorker::postProcessNext() {
  execute([this] { processNext_sync(); });
}

void OperationWorker::queueRanEmpty_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Controller queue has no pending operation");
  if (std::shared_ptr<Controller> controller = getController()) controller->onQueueEmpty();
  // From here on start_sync begins a new run instead of returning early.
  fRunning = false;
}

// Only peeks. The operation stays with the controller through the call wait and the activation,
// where it can still be failed for waiting too long, and performNextOperation_sync takes it at the
// end.
void OperationWorker::processNext_sync() {
  assertSynchronized();
  std::shared_ptr<Controller> controller = getController();
  if (!controller) {
    HVU_LOG(fLogger, 40, "MMS controller object is null");
    return;
  }
  std::shared_ptr<MmsOperation> next = controller->peekNextOperation();
  if (!next) {
    queueRanEmpty_sync();
    return;
  }
  if (next->isReady()) {
    waitForCallEnd_sync();
    return;
  }
  const int64_t wait = next->getSecondsUntilReady();
  HVU_LOG(fLogger, 40, "Most recent operation is not ready. Waiting for %lldsecs", static_cast<long long>(wait));
  // Two alarms for the same moment: the timer is what moves the worker on, while the scheduled
  // wake, set in wall-clock time, gets a sleeping device up for it. When the timer fires, the wake
  // has no more use and is cancelled.
  helvar::scheduleWake(kSystemWakeIdentifier, wallAfterSeconds(wait));
  fReadyWaitTimer = startTimer_sync("MMS operation ready wait", wait, [](OperationWorker& w) {
    w.fReadyWaitTimer.reset();
    helvar::cancelScheduledWake(kSystemWakeIdentifier);
    w.waitForCallEnd_sync();
  });
}

// With a call active, a period of 30 starts a 30-second timer, 0 sets the endless-wait flag and -1
// goes straight on to the activation.
void OperationWorker::waitForCallEnd_sync() {
  assertSynchronized();
  if (fCallWaitInfo.fCallActive && fCallWaitInfo.fMaxCallWaitPeriod >= 0) {
    const int32_t period = fCallWaitInfo.fMaxCallWaitPeriod;
    if (period > 0) {
      HVU_LOG(fLogger, 40, "Waiting %d seconds for call to end", period);
      fCallWaitTimer = startTimer_sync("Call end wait", period, [](OperationWorker& w) {
        // After the controller has dealt with the time-out, the run starts again at the queue. If
        // the call still lasts and an operation is ready, a new wait begins.
        w.fCallWaitTimer.reset();
        if (std::shared_ptr<Controller> controller = w.getController()) controller->handleCallWaitTimeout();
        w.postProcessNext();
      });
    } else {
      HVU_LOG(fLogger, 40, "Waiting infinitely for call to end");
      // No timer stands behind this flag. Only updateCallWaitInfo_sync clears it, so the run
      // resumes with a call update.
      fWaitingInfinitelyForCall = true;
    }
    return;
  }
  startDataActivation_sync();
}

// Integer division drops the fraction: 29.9 seconds count as 29.
void OperationWorker::updateElapsed_sync() {
  assertSynchronized();
  fActivationElapsed = (nowNanos() - fActivationStartTime) / kNanosPerSecond;
}

// Opens a new activation period, and is the only place that sets its start time. An active context
// skips the wait; the power assertion is then taken only just before the operation runs.
void OperationWorker::startDataActivation_sync() {
  assertSynchronized();
  if (DataServiceInterface* data = getDataServiceInterface()) data->setAsserted(fActiveConnectionType, true);
  fDataContextRetryCount = 0;
  fActivationStartTime = nowNanos();
  fActivationElapsed = 0;
  if (fDataContextActive) {
    HVU_LOG(fLogger, 40, "Data context is active, performing operation");
    performNextOperation_sync();
    return;
  }
  createPowerAssertion_sync("Waiting to data context to activate", kActivationAssertionSeconds);
  waitForDataContext_sync();
}

// Takes back both assertions made by startDataActivation_sync, the power assertion and the data
// service's.
void OperationWorker::stopActivation_sync() {
  assertSynchronized();
  releasePowerAssertion_sync("Data activation stopped");
  if (DataServiceInterface* data = getDataServiceInterface()) data->setAsserted(fActiveConnectionType, false);
}

// Gives up the power assertion and begins a new activation period with zeroed counters. The data
// service's assertion stays set, unlike in stopActivation_sync, because the worker still wants the
// connection.
void OperationWorker::postRestart_sync() {
  assertSynchronized();
  releasePowerAssertion_sync("Data activation stopped");
  execute([this] {
    HVU_LOG(fLogger, 40, "Starting over again...");
    startDataActivation_sync();
  });
}

// One round of waiting, entered at the start of an activation and again whenever the wait timer or
// the error backoff runs out. Each round asks for the connection again and waits at most 30
// seconds, until the context comes up, the operations time out or 120 seconds have passed.
void OperationWorker::waitForDataContext_sync() {
  assertSynchronized();
  std::shared_ptr<Controller> controller = getController();
  if (!controller) {
    HVU_LOG(fLogger, 40, "MMS controller is null");
    stopActivation_sync();
    return;
  }
  if (!controller->peekNextOperation()) {
    queueRanEmpty_sync();
    stopActivation_sync();
    return;
  }
  updateElapsed_sync();
  if (fActivationElapsed >= kTotalActivationWaitSeconds) {
    HVU_LOG(fLogger, 40, "Kept the device awake for %lld before giving up on data context to become active",
            static_cast<long long>(fActivationElapsed));
    postRestart_sync();
    return;
  }
  DataServiceInterface* data = getDataServiceInterface();
  // Without the service nothing can bring the context up, so waiting longer would not help any
  // operation.
  if (data == nullptr) {
    HVU_LOG(fLogger, 40, "Data service interface is null, failing all messages");
    controller->failAllOperations();
    stopActivation_sync();
    return;
  }
  // Normally left after one pass. It repeats only when the limit read after failing the timed-out
  // operations is still not above the elapsed time.
  while (true) {
    data->setConnectionActive(activeMask(), true, kDataProtocolFamilyAny, kActivationReason);
    int64_t limit = controller->getMinDataWaitLimit();
    if (limit <= fActivationElapsed) {
      HVU_LOG(fLogger, 40, "Failing MMS operation after they timed-out waiting for data context to become active");
      controller->failTimedOutOperations(fActivationElapsed);
      if (!controller->peekNextOperation()) {
        queueRanEmpty_sync();
        stopActivation_sync();
        return;
      }
      limit = controller->getMinDataWaitLimit();
    }
    // The time left to the most impatient operation, cut to 30 seconds. A limit of 100 with 45
    // elapsed leaves 55 and waits 30; with 85 elapsed it leaves 15, which is used as it is.
    int64_t wait = limit - fActivationElapsed;
    if (wait < kMaxDataContextWaitSeconds) {
      HVU_LOG(fLogger, 40, "Updated data context activation timeout to %lld", static_cast<long long>(wait));
    } else {
      wait = kMaxDataContextWaitSeconds;
    }
    if (wait <= 0) {
      HVU_LOG(fLogger, 40, "Setting data activation retry count to 0");
      fDataContextRetryCount = 0;
      continue;
    }
    // This timer also marks the worker as waiting: onDataContextChange_sync treats a change as the
    // outcome of the activation only while it is set.
    fDataContextWaitTimer = startTimer_sync("Data context wait timer", wait, [](OperationWorker& w) {
      w.fDataContextWaitTimer.reset();
      w.waitForDataContext_sync();
    });
    return;
  }
}

void OperationWorker::handleContextStateChange_sync(int, packet::State state, int mask, bool, IPFamily) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & activeMask()) == 0) return;
  HVU_LOG(fLogger, 40, "%s data connection state: %d", asString(fActiveConnectionType), static_cast<int>(state));
  fDataContextActive = state == kActiveState;
  // Any other state marks the context as not active but leaves the wait running, so it does not
  // count as a failed attempt.
  if (state == kActiveState || state == kInactiveState) onDataContextChange_sync();
}

void OperationWorker::handleActivateError_sync(int, ZIVError error, int mask, IPFamily) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & activeMask()) == 0) return;
  HVU_LOG(fLogger, 40, "Data context activation failed with error");
  fDataContextActive = false;
  // Trying again cannot help without a subscription, so every operation is failed. If a context
  // wait is running, handleDataActivationError_sync then finds the queue empty and stops.
  if (error == kGprsServiceOptionNotSubscribed) {
    if (std::shared_ptr<Controller> controller = getController()) controller->failAllOperations();
  }
  onDataContextChange_sync();
}

// Acts only on a wait. During the context wait, a context that is not active counts as a failure.
// During the error backoff only an active context matters; a further failure neither shortens nor
// restarts the backoff. With neither timer set, just the stored state has changed.
void OperationWorker::onDataContextChange_sync() {
  assertSynchronized();
  if (fDataContextWaitTimer) {
    fDataContextWaitTimer.reset();
    if (fDataContextActive) {
      releasePowerAssertion_sync("Data context activated");
      performNextOperation_sync();
    } else {
      handleDataActivationError_sync();
    }
  } else if (fDataContextErrorWaitTimer && fDataContextActive) {
    fDataContextErrorWaitTimer.reset();
    releasePowerAssertion_sync("Data context activated");
    performNextOperation_sync();
  }
}

void OperationWorker::handleDataActivationError_sync() {
  assertSynchronized();
  updateElapsed_sync();
  if (fActivationElapsed >= kTotalActivationWaitSeconds) {
    postRestart_sync();
    return;
  }
  std::shared_ptr<Controller> controller = getController();
  if (!controller) {
    HVU_LOG(fLogger, 40, "MMS controller object is null");
    stopActivation_sync();
    return;
  }
  // The controller may drop operations here, hence the second look at its queue.
  controller->handleActivationError();
  if (!controller->peekNextOperation()) {
    queueRanEmpty_sync();
    stopActivation_sync();
    return;
  }
  // The backoff doubles with each failure: 30, 60, 120 seconds. The cap of 16 keeps the shift far
  // from overflow however often it fails.
  const uint32_t shift = fDataContextRetryCount < 16 ? fDataContextRetryCount : 16;
  int64_t backoff = kFirstActivationErrorBackoffSeconds << shift;
  ++fDataContextRetryCount;
  // Keeps the backoff within the 120 seconds of the activation. At 60 elapsed a backoff of 60 just
  // fits; at 102 elapsed a backoff of 120 is cut to 18. The next round then finds the period used
  // up and starts over. The check at the top guarantees that the result is above zero.
  if (fActivationElapsed + backoff >= kTotalActivationWaitSeconds + 1) {
    backoff = kTotalActivationWaitSeconds - fActivationElapsed;
    HVU_LOG(fLogger, 40, "Updated data context activation error wait timeout to %lld", static_cast<long long>(backoff));
  }
  fDataContextErrorWaitTimer = startTimer_sync("Data context error wait timer", backoff, [](OperationWorker& w) {
    w.fDataContextErrorWaitTimer.reset();
    w.waitForDataContext_sync();
  });
}

void OperationWorker::performNextOperation_sync() {
  assertSynchronized();
  std::shared_ptr<Controller> controller = getController();
  if (!controller) {
    HVU_LOG(fLogger, 80, "MMS controller object is null");
    return;
  }
  // The queue may have changed since processNext_sync looked at it, so there may be nothing ready
  // any more.
  std::shared_ptr<MmsOperation> operation = controller->takeReadyOperation();
  if (!operation) {
    HVU_LOG(fLogger, 40, "No ready operation");
    postProcessNext();
    return;
  }
  {
    // The pause is a timed wait of the dispatch layer, so a test clock drives it.
    dispatch::Semaphore pause;
    pause.wait(dispatch::Time::after(dispatch::Nanos(kPauseBeforeOperationSeconds * kNanosPerSecond)));
  }
  // Lasts for the first of the operation's connection time-outs plus the extra 60 seconds. A
  // longer exchange has to extend it through renewPowerAssertion.
  createPowerAssertion_sync("Going to perform the operation", operation->getConnectionTimeouts().first);
  // Set before perform, because the running operation reaches renewPowerAssertion through the
  // worker.
  operation->fWorker = shared_from_this();
  operation->fConnectionType = static_cast<int32_t>(fActiveConnectionType);
  const int result = operation->perform();
  releasePowerAssertion_sync("Operation completed");
  if (DataServiceInterface* data = getDataServiceInterface()) data->setAsserted(fActiveConnectionType, false);
  // Only result 2 together with canRetry sends the operation back. That happens before the next
  // look at the queue, so the queue is not taken for empty while a retry is due.
  if (result == 2 && operation->canRetry()) controller->requeueForRetry(operation);
  postProcessNext();
}

// Runs on the worker's queue, so the values belong together; a dump requested during an operation
// appears after it.
void OperationWorker::dumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Holding power assertion: %s", boolText(fPowerAssertion != nullptr));
  HVU_LOG(fLogger, 40, "Call wait timer is running: %s", boolText(fCallWaitTimer != nullptr));
  HVU_LOG(fLogger, 40, "Infinite call wait timer is running: %s", boolText(fWaitingInfinitelyForCall));
  HVU_LOG(fLogger, 40, "Operation ready wait timer is running: %s", boolText(fReadyWaitTimer != nullptr));
  HVU_LOG(fLogger, 40, "Data context wait timer is running: %s", boolText(fDataContextWaitTimer != nullptr));
  HVU_LOG(fLogger, 40, "Data context error wait timer is running: %s", boolText(fDataContextErrorWaitTimer != nullptr));
  HVU_LOG(fLogger, 40, "Data context total activation wait started at: %lld", static_cast<long long>(fActivationStartTime));
  HVU_LOG(fLogger, 40, "Time it took to activate the data context: %lld", static_cast<long long>(fActivationElapsed));
  HVU_LOG(fLogger, 40, "Data context activation retry count: %u", fDataContextRetryCount);
  HVU_LOG(fLogger, 40, "Call wait info: Call active: %s Max call wait period: %d", boolText(fCallWaitInfo.fCallActive),
          fCallWaitInfo.fMaxCallWaitPeriod);
  HVU_LOG(fLogger, 40, "Data context is active: %s", boolText(fDataContextActive));
  HVU_LOG(fLogger, 40, "MMS operation worker is running: %s", boolText(fRunning));
  HVU_LOG(fLogger, 40, "Data connection type: %s", asString(fActiveConnectionType));
  HVU_LOG(fLogger, 40, "MMS controller is present: %s", boolText(getController() != nullptr));
}

}  // namespace mms
