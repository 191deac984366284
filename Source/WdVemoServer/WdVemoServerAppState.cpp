// Client application-state tracking: each client's restriction follows its application's run
// state as the application-state monitor reports it.

#include <algorithm>

#include "Platform/ApplicationState/ApplicationState.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"

namespace {

using R = ClientAppRestriction;

// Fails for a value that is not a number, and both callers then drop the whole report instead of
// acting on a pid or state of 0.
bool readNumber(TsDictionaryRef info, const char* key, int64_t* out) {
  TsTypeRef value = TsDictionaryGetValueForKey(info, key);
  return TsGetTypeID(value) == kTsTypeIDNumber && TsNumberGetInt64(static_cast<TsNumberRef>(value), out);
}

// The signal's state of a platform run state; none for the others.
bool signalStateOf(int64_t state, event::AppState* out) {
  // 8 and 32 both count as foreground, as in postAppStateTransition. 1 has a signal value here but
  // causes no transition there.
  switch (state) {
    case 1: *out = event::kAppStateUnknown; return true;
    case 2: *out = event::kAppStateSuspended; return true;
    case 4: *out = event::kAppStateBackground; return true;
    case 8:
    case 32: *out = event::kAppStateForeground; return true;
    default: return false;
  }
}

}  // namespace

const char* asString(ClientAppRestriction state) {
  switch (state) {
    case R::kUnknown: return "kUnknown";
    case R::kNoRestrictions: return "kNoRestrictions";
    case R::kInBackgroundUnknownRestriction: return "kInBackgroundUnknownRestriction";
    case R::kInForegroundUnknownRestriction: return "kInForegroundUnknownRestriction";
    case R::kInBackgroundRestricted: return "kInBackgroundRestricted";
    case R::kInForegroundRestricted: return "kInForegroundRestricted";
  }
  return "???";
}

bool isRestrictedInBackground(ClientAppRestriction state) { return state == R::kInBackgroundRestricted; }

void WdVemoServer::startAppStateMonitor() {
  std::weak_ptr<WdVemoServer> weak = weak_from_this();
  // The monitor is created and stored on the server's queue, where initClientAppState_sync reads
  // it. Its handler holds the server weakly: the server owns the monitor, so a strong reference
  // would keep both alive in a cycle.
  execute([this, weak] {
    auto monitor = std::make_shared<PlqApplicationStateMonitor>();
    monitor->setHandler([weak](TsDictionaryRef info) {
      if (auto self = weak.lock()) self->handleAppStateInfo(info);
    });
    fAppStateMonitor = monitor;
  });
}

// Once the pointer is cleared, initClientAppState_sync makes no more lookups, so a client that
// connects later without the phone or spi permission keeps its initial state.
void WdVemoServer::stopAppStateMonitor() {
  execute([this] {
    if (fAppStateMonitor) fAppStateMonitor->invalidate();
    fAppStateMonitor.reset();
  });
}

// Feeds two consumers from one report: the server's own clients by pid, and the daemon-wide signal
// by display ID. They are independent, so a report with state 1 and a display ID raises the signal
// although no transition is posted.
void WdVemoServer::handleAppStateInfo(TsDictionaryRef info) {
  int64_t pid = 0, state = 0;
  if (!readNumber(info, PlqApplicationStateProcessIDKey, &pid) || !readNumber(info, PlqApplicationStateKey, &state)) {
    return;
  }
  postAppStateTransition(static_cast<pid_t>(pid), state);
  TsTypeRef display = TsDictionaryGetValueForKey(info, PlqApplicationStateDisplayIDKey);
  // Left unset on purpose of order: signalStateOf is the last condition and fills it whenever it
  // returns true, so the signal is not raised with an unset value.
  event::AppState signalState;
  if (TsGetTypeID(display) == kTsTypeIDString && !TsStringGetView(static_cast<TsStringRef>(display)).empty() &&
      signalStateOf(state, &signalState)) {
    event::gAppStateSignal(std::string(TsStringGetView(static_cast<TsStringRef>(display))), signalState);
  }
}

// Returns whether the state is one the server acts on, not whether a client with that pid exists;
// the queued work finds that out. handleApplicationInfo stops on false.
bool WdVemoServer::postAppStateTransition(pid_t pid, int64_t state) {
  switch (state) {
    case 2:
      execute([this, pid] { handleAppSuspended_sync(pid); });
      return true;
    case 4:
      execute([this, pid] { handleAppRunChange_sync(pid, false); });
      return true;
    case 8:
    case 32:
      execute([this, pid] { handleAppRunChange_sync(pid, true); });
      return true;
    default:
      return false;
  }
}

// The map is keyed by connection, so finding a pid means walking it up to the first match. Null
// means no client of that process is recorded, which callers must expect because the client may
// have gone while their work was queued.
std::shared_ptr<WdVemoServer::ProcInfo> WdVemoServer::findProcInfo_sync(pid_t pid) {
  assertSynchronized();
  for (auto& [key, client] : fClients) {
    if (client.fProcInfo && client.fProcInfo->fPid == pid) return client.fProcInfo;
  }
  return nullptr;
}

void WdVemoServer::setAppState_sync(ProcInfo& proc, ClientAppRestriction state) {
  assertSynchronized();
  if (proc.fAppState == state) return;
  HVU_LOG(fLogger, 40, "App state[%s(%d)] is moving from %s to %s", proc.fProcName.c_str(), static_cast<int>(proc.fPid),
          asString(proc.fAppState), asString(state));
  proc.fAppState = state;
}

void WdVemoServer::handleAppSuspended_sync(pid_t pid) {
  assertSynchronized();
  bool logged = false;
  for (auto& [key, client] : fClients) {
    // Goes on past the first match, since a process may hold several connections and each must be
    // cancelled. The log line is written once for the process. Records are not erased here, so the
    // loop's iterators stay valid.
    if (!client.fProcInfo || client.fProcInfo->fPid != pid) continue;
    if (!logged) {
      HVU_LOG(fLogger, 40, "App state[%s(%d)] is suspended", client.fProcInfo->fProcName.c_str(), static_cast<int>(pid));
      logged = true;
    }
    client.fConnection.cancel();
  }
}

// Changes only the foreground or background half of the state and keeps what is known about the
// restriction. Coming to the foreground turns kUnknown (0) into 3 and kInBackgroundRestricted (4)
// into 5; kNoRestrictions stays as it is.
void WdVemoServer::handleAppRunChange_sync(pid_t pid, bool foreground) {
  assertSynchronized();
  std::shared_ptr<ProcInfo> proc = findProcInfo_sync(pid);
  if (!proc || static_cast<int32_t>(proc->fAppState) > 5 || static_cast<int32_t>(proc->fAppState) < 0) return;
  R next = proc->fAppState;
  switch (proc->fAppState) {
    case R::kUnknown:
    case R::kInBackgroundUnknownRestriction:
    case R::kInForegroundUnknownRestriction:
      next = foreground ? R::kInForegroundUnknownRestriction : R::kInBackgroundUnknownRestriction;
      break;
    case R::kInBackgroundRestricted:
    case R::kInForegroundRestricted:
      next = foreground ? R::kInForegroundRestricted : R::kInBackgroundRestricted;
      break;
    case R::kNoRestrictions:
      break;
  }
  if (next == proc->fAppState) return;
  setAppState_sync(*proc, next);
  // Reached only from kInBackgroundRestricted: the unknown states lead to 2 or 3, and an unchanged
  // state has already returned. The process is thus told once per return to the foreground, after
  // the new state is stored.
  if (next == R::kInForegroundRestricted) {
    sendEventToProcess_sync(proc, toWire(kHvEventRestrictedForegroundResume),
                            makeEventMessage(kHvEventRestrictedForegroundResume, vemo::dict::nullDict(), vemo::object()));
  }
}

void WdVemoServer::initClientAppState_sync(const std::shared_ptr<ProcInfo>& proc) {
  assertSynchronized();
  // Clients that may place calls or hold "spi" are never restricted.
  if (proc->fChecker && (proc->fChecker->isPermitted(kPermissionPhone) || proc->fChecker->isPermitted(kPermissionSpi))) {
    proc->fAppState = R::kNoRestrictions;
    HVU_LOG(fLogger, 20, "App state[%s(%d)] set to NoRestrictions due to internal entitlements",
            proc->fProcName.c_str(), static_cast<int>(proc->fPid));
    return;
  }
  // Without a monitor the state stays as it was, kUnknown for a new record, until a run change
  // arrives.
  if (!fAppStateMonitor) return;
  std::weak_ptr<WdVemoServer> weak = weak_from_this();
  const pid_t pid = proc->fPid;
  // The callback carries the pid, not the ProcInfo, so a late answer does not keep a departed
  // client's record alive; the record is looked up again on the server's queue.
  fAppStateMonitor->applicationInfoForPID(pid, [weak, pid](TsDictionaryRef info) {
    if (auto self = weak.lock()) self->handleApplicationInfo(pid, info);
  });
}

// Settles a new client's state in two queued steps. For run state 4 the first moves kUnknown to
// kInBackgroundUnknownRestriction, and the second makes that kNoRestrictions with the "voip" mode
// or kInBackgroundRestricted without it. For run state 1 nothing is posted, the modes are not read
// and the state stays kUnknown.
void WdVemoServer::handleApplicationInfo(pid_t pid, TsDictionaryRef info) {
  int64_t state = 0;
  if (!readNumber(info, PlqApplicationStateKey, &state) || !postAppStateTransition(pid, state)) return;
  // The process's declared background modes, from its record (the monitor's queue runs this).
  appstate::Record record;
  // A failed read and a record without modes both give an empty list, and so count as not
  // entitled.
  const std::vector<std::string> modes = appstate::readRecord(pid, &record, nullptr) == appstate::ReadResult::kOk
                                             ? record.backgroundModes
                                             : std::vector<std::string>{};
  bool entitled = false;
  if (!modes.empty()) {
    std::string description;
    for (const std::string& m : modes) description += (description.empty() ? "" : ", ") + m;
    HVU_LOG(fLogger, 20, " -- got bundle info: (%s)", description.c_str());
    entitled = std::find(modes.begin(), modes.end(), "voip") != modes.end();
  } else {
    HVU_LOG(fLogger, 20, " -- no bundle info; assuming not entitled");
  }
  // Must be queued after the transition above. Run first, it would find kUnknown, change nothing,
  // and leave the client in an unknown-restriction state.
  execute([this, pid, entitled] { resolveBackgroundEntitlement_sync(pid, entitled); });
}

void WdVemoServer::resolveBackgroundEntitlement_sync(pid_t pid, bool entitled) {
  assertSynchronized();
  std::shared_ptr<ProcInfo> proc = findProcInfo_sync(pid);
  if (!proc) return;
  // Only the two unknown-restriction states are resolved, so a late or repeated answer cannot undo
  // a settled one. Moving from 3 to kInForegroundRestricted here sends no resume event, as the
  // process did not come back from the background.
  if (proc->fAppState == R::kInBackgroundUnknownRestriction) {
    setAppState_sync(*proc, entitled ? R::kNoRestrictions : R::kInBackgroundRestricted);
  } else if (proc->fAppState == R::kInForegroundUnknownRestriction) {
    setAppState_sync(*proc, entitled ? R::kNoRestrictions : R::kInForegroundRestricted);
  }
}
