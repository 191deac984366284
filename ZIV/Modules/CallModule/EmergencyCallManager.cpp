/*
 * Takes an emergency call from preparation to its E911ReadyToDial answer, with the state kept on
 * one serial queue that public calls and subscribed events are moved to. A preparation leaves
 * kIdle for kEnter, passes kReady, waits in kPendingActivation for the emergency PDN and reaches
 * kDialed once that is active. Where IMS cannot be used, the state goes back to kIdle and the
 * answer says CS. fAnswerOwed links the exit paths: it is set when a preparation starts and
 * cleared as the answer leaves. Two timers limit the waiting, one in kEnter and one from
 * kPendingActivation on.
 */
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/InstallableInstance.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/TraceFacades.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace e911 {

namespace {

// Connection ids are bit positions in a connection mask: 0x40000 is bit 18. Calls and events that
// take a mask need this value, while getNetworkInterfaceByConnection takes the plain id.
constexpr uint32_t kEmergencyMask = 1u << kDataConnectionEm;  // 0x40000
constexpr int32_t kRatLTE = 7;
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr uint32_t kImsModuleLogger = 50;

// Guards the pointer behind installed(); take it before calling that function, since the reference
// it returns has no protection of its own.
std::mutex gInstalledLock;
std::shared_ptr<EmergencyCallManager>& installed() {
  static auto* manager = new std::shared_ptr<EmergencyCallManager>;  // never destroyed
  return *manager;
}

// An IMS configuration value read as a number: `defaultValue` when absent, 0 when it is not a
// number (so the timer it sets does not start).
int64_t imsNumber(const char* section, const char* key, int64_t defaultValue) {
  // References from Create and Copy functions are owned by the caller, so each is adopted and
  // released when this function returns, on the early return too.
  auto sectionRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(section));
  auto keyRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto fallback = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt64(defaultValue));
  auto value = hvu::ts::TsTypeSharedRef::adopt(CopyIMSConfigValue(sectionRef.get(), keyRef.get(), fallback.get()));
  if (!value || TsGetTypeID(value.get()) != TsNumberGetTypeID()) return 0;
  int64_t number = 0;
  TsNumberGetInt64(static_cast<TsNumberRef>(value.get()), &number);
  return number;
}

// The returned pointer is borrowed from `holder`, which keeps the model alive; the caller must
// keep `holder` in scope as long as it uses the pointer. Without a radio module both are null.
RegistrationInterface* registrationModel(std::shared_ptr<RegistrationInterface>& holder) {
  ZIVRadioModule* radio = getRadioModule();
  holder = radio ? radio->getRegistrationModel() : nullptr;
  return holder.get();
}

}  // namespace

const char* asString(EmergencyCallState state) {
  switch (state) {
    case EmergencyCallState::kIdle: return "EmergencyCallState::kIdle";
    case EmergencyCallState::kEnter: return "EmergencyCallState::kEnter";
    case EmergencyCallState::kReady: return "EmergencyCallState::kReady";
    case EmergencyCallState::kPendingActivation: return "EmergencyCallState::kPendingActivation";
    case EmergencyCallState::kDialed: return "EmergencyCallState::kDialed";
  }
  return "Unknown";
}

EmergencyCallManager::EmergencyCallManager()
    : SharedLoggable(dispatch::createSerialQueue("EmergencyCallManager"), "em", "em"),
      fRestModule(getQueue(), "EmergencyCallManager") {}

EmergencyCallManager::~EmergencyCallManager() = default;

std::shared_ptr<EmergencyCallManager> EmergencyCallManager::instance() {
  {
    // The lock covers just the look at the double. It is released before the singleton is asked
    // for, so the real manager is not created while gInstalledLock is held.
    std::lock_guard<std::mutex> held(gInstalledLock);
    if (installed()) return installed();
  }
  return hvu::Singleton<EmergencyCallManager, EmergencyCallManager,
                        hvu::PthreadMutexGuardPolicy<EmergencyCallManager>>::instance();
}

void EmergencyCallManager::install(std::shared_ptr<EmergencyCallManager> manager) {
  std::lock_guard<std::mutex> held(gInstalledLock);
  installed() = std::move(manager);
}

std::shared_ptr<EmergencyCallManager> EmergencyCallManager::create() {
  std::shared_ptr<EmergencyCallManager> manager = make_shared_ptr(new EmergencyCallManager);
  // Starting cannot happen in the constructor: start_sync calls weak_from_this and
  // shared_from_this, which need a shared_ptr that already owns the object.
  manager->execute([m = manager.get()] { m->start_sync(); });
  return manager;
}

// Runs `work` on the queue, directly when already there.
template <typename F>
auto EmergencyCallManager::onQueue(F&& work) -> decltype(work()) {
  // A blocking submit to a serial queue from that same queue would never return, so a getter
  // called from a handler here has to run its work in place.
  if (isSynchronized()) return work();
  return getQueue()->syncResult(std::forward<F>(work));
}

void EmergencyCallManager::prepareForEmergencyCall(bool redial) {
  execute([this, redial] { prepareForEmergencyCall_sync(redial); });
}

void EmergencyCallManager::callEnded() {
  execute([this] { callEnded_sync(); });
}

int32_t EmergencyCallManager::getSipEmergencyMode() {
  return onQueue([this] { return fSipEmergencyMode; });
}

bool EmergencyCallManager::isEmergencyPdnOverWifi() {
  return onQueue([this] { return fEmergencyPdnOverWifi; });
}

bool EmergencyCallManager::isInE911State() {
  return onQueue([this] { return fState != EmergencyCallState::kIdle; });
}

int32_t EmergencyCallManager::getAppId() {
  return onQueue([this] { return fAppId; });
}

void EmergencyCallManager::getEmergencyPdnInfo(int32_t& appId, std::string& interfaceName,
                                               std::vector<std::string>& addresses) {
  // All three values are read in one queue step, so no event can change the id or the addresses
  // between them. Capturing the out parameters by reference works because the caller blocks until
  // the step is done.
  onQueue([&] {
    appId = fAppId;
    if (DataServiceInterface* data = getDataServiceInterface()) {
      interfaceName = data->getNetworkInterfaceByConnection(kDataConnectionEm);
    }
    addresses = fProxyAddresses;
  });
}

EmergencyCallState EmergencyCallManager::getStateForTesting() {
  return onQueue([this] { return fState; });
}

void EmergencyCallManager::start_sync() {
  assertSynchronized();
  // Connects a handler so that it runs on the manager's queue, which the _sync methods assert. The
  // slot holds the manager weakly and locks it for the duration of one call, so a subscription
  // does not keep the manager alive and an event that comes after its end is dropped.
  auto subscribe = [this](auto& event, auto handler) {
    std::weak_ptr<EmergencyCallManager> weak = weak_from_this();
    event.connect(hvu::makeDispatchSlot(getQueue(),
                                        [weak, handler](auto&... args) {
                                          if (std::shared_ptr<EmergencyCallManager> self = weak.lock()) {
                                            hvu::LogTag tag;
                                            handler(*self, args...);
                                          }
                                        }),
                  std::weak_ptr<void>(shared_from_this()));
  };
  subscribe(event::pdpDataContextState,
            [](EmergencyCallManager& m, int id, packet::State state, int mask,
               const std::vector<DataModeConnectionMask>& pairs, unsigned long long) {
              m.handleDataContextState_sync(id, state, mask, pairs);
            });
  subscribe(event::pdpContextActivateError, [](EmergencyCallManager& m, int id, ZIVError error, int mask,
                                               IPFamily family) { m.handleActivateError_sync(id, error, mask, family); });
  subscribe(event::proxyUpdate, [](EmergencyCallManager& m, const hvu::ts::TsSharedRef<TsDictionaryRef>& proxies,
                                   int mask, DataContextType) {
    m.handleProxyUpdate_sync(proxyAddresses(proxies.get()), mask);
  });
  subscribe(event::ApplicationIDUpdate, [](EmergencyCallManager& m, int id, int mask) { m.handleAppIdUpdate_sync(id, mask); });
  subscribe(event::E911StateReady, [](EmergencyCallManager& m) { m.handleE911Ready_sync(); });
  subscribe(event::clientReady, [](EmergencyCallManager& m) { m.handleClientReady_sync(); });
  subscribe(event::emergencyCallConnected, [](EmergencyCallManager& m) { m.handleEmergencyCallConnected_sync(); });
  // A CS call makes the packet side pointless: the shared exit ends the E911 state, takes the PDN
  // down and answers a preparation that is still waiting.
  subscribe(event::CSCallDuringE911State, [](EmergencyCallManager& m) { m.commonExit_sync(); });
  subscribe(event::dataWifiAvailable, [](EmergencyCallManager& m, bool available, auto&...) {
    m.fDataWifiAvailable = available;
  });

  fRestModule.connect(restEndpoint());
  fEmergencyCallbackMode.bind(fRestModule);
  // A binding publishes the current value at once.
  fEmergencyCallbackMode.publish(fEmergencyCallbackMode.get());
  // Read after subscribing: a later change arrives as its own event on this queue and overwrites
  // this value, whereas reading first could miss a change made in between.
  fDataWifiAvailable = isDataWifiAvailable();
}

// Besides storing the state, entering kPendingActivation starts the Tlte timer. Setting that state
// again, as the IPv4 retry does, puts a new timer in place of the old one, so the retry gets a
// full period.
void EmergencyCallManager::setState_sync(EmergencyCallState state) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Changing EmCallManager state from %s to %s", asString(fState), asString(state));
  fState = state;
  if (state != EmergencyCallState::kPendingActivation) return;
  // With the default, 20 seconds become 20,000,000 microseconds in startTimer_sync. A configured
  // 0, a negative value or a value that is not a number means no timer, and the wait then ends
  // only through another event.
  const int64_t seconds = imsNumber("Voice", "tLte911Timer", 20);
  if (seconds <= 0) return;
  HVU_LOG(fLogger, 40, "Starting Tlte timer");
  fTlteTimer = startTimer_sync("Tlte timer", seconds, &EmergencyCallManager::handleTlteExpiry_sync);
}

// The timer holds the manager weakly: an expiry after the manager is gone does nothing.
hvu::TimerPtr EmergencyCallManager::startTimer_sync(const char* name, int64_t seconds,
                                                    void (EmergencyCallManager::*expiry)()) {
  assertSynchronized();
  std::weak_ptr<EmergencyCallManager> weak = weak_from_this();
  return hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      name, hvu::TimerService::kMonotonic, seconds * kMicrosPerSecond, getQueue(), [weak, expiry] {
        if (auto self = weak.lock()) ((*self).*expiry)();
      });
}

// Opens the E911 state from kIdle only. It ends in kEnter with the search timer running, or, when
// the timeout is not positive, goes straight through the search step, which may already send the
// answer before this returns.
void EmergencyCallManager::prepareE911State_sync(bool redial) {
  assertSynchronized();
  if (fState != EmergencyCallState::kIdle) {
    HVU_LOG(fLogger, 40, "prepareE911State: Already in state %s", asString(fState));
    return;
  }
  // The state changes before the event is raised, so a listener that asks isInE911State gets true,
  // and a E911StateReady that follows finds the kEnter it requires.
  setState_sync(EmergencyCallState::kEnter);
  event::E911StateEnter(redial);
  const int64_t seconds = imsNumber("Voice", "CellularE911SearchTimeout", 20);
  if (seconds <= 0) {
    // Nothing in this system reports the search's end: without a timer the step runs now.
    runSearchStep_sync();
    return;
  }
  HVU_LOG(fLogger, 40, "Starting E911 Search timer");
  fSearchTimer = startTimer_sync("E911 Search Timer", seconds, &EmergencyCallManager::handleSearchExpiry_sync);
}

// In kIdle this starts a new preparation, and in kDialed it tries to reuse the PDN of the earlier
// call. In the states between, a preparation is already under way, so the request is logged and
// the single event that ends that preparation has to serve both.
void EmergencyCallManager::prepareForEmergencyCall_sync(bool redial) {
  assertSynchronized();
  switch (fState) {
    case EmergencyCallState::kIdle:
      fAnswerOwed = true;
      prepareE911State_sync(redial);
      return;
    case EmergencyCallState::kEnter:
    case EmergencyCallState::kReady:
    case EmergencyCallState::kPendingActivation:
      HVU_LOG(fLogger, 70, "Prepare another call without last one started? Wrong state %s.", asString(fState));
      return;
    case EmergencyCallState::kDialed:
      break;
  }
  if (redial) HVU_LOG(fLogger, 70, "Can not redial in state %s.", asString(fState));
  // An active cellular PDN is not enough for another call, as the radio may have changed since the
  // last one. A PDN over Wi-Fi does not depend on the cell, so it skips this check.
  if (fPdpState == 2 && !fEmergencyPdnOverWifi) {
    std::shared_ptr<RegistrationInterface> holder;
    RegistrationInterface* registration = registrationModel(holder);
    // Needs a registration model, emergency over IMS enabled, and either limited LTE service or
    // LTE as the radio technology. For example, enabled IMS with technology 7 passes, but with
    // another technology and no limited service the call goes over CS. A missing model counts as
    // unsupported.
    const bool supported = registration && registration->isEmergencyOverIMSEnabled() &&
                           (registration->isLteLimitedService() || registration->getRadioAccessTechnology() == kRatLTE);
    if (!supported) {
      HVU_LOG(fLogger, 40, "preparing for another Call: environment support lost, dial over CS");
      setState_sync(EmergencyCallState::kIdle);
      notifyReadyToDial_sync(false);
      return;
    }
  }
  if (fPdpState == 2) {
    HVU_LOG(fLogger, 40, "Prepare another call: data context is already up, dial over IMS.");
    notifyReadyToDial_sync(true);
    return;
  }
  HVU_LOG(fLogger, 40, "Prepare another call in kDialed state but no data context, WRONG state.");
  // Must be set before the exit: commonExit_sync sends the CS answer as its last step, and only if
  // one is owed. Without this the caller would wait for an event that never comes.
  fAnswerOwed = true;
  commonExit_sync();
}

// Ends the search, from the E911StateReady event or from the search step when Wi-Fi can carry the
// call. Only kEnter accepts it, so a late or repeated event cannot start the PDN a second time.
void EmergencyCallManager::handleE911Ready_sync() {
  assertSynchronized();
  if (fState != EmergencyCallState::kEnter) {
    HVU_LOG(fLogger, 40, "Got E911StateReady in wrong state %s", asString(fState));
    return;
  }
  // Cancelled here so that the expiry does not run the search step for a search that is already
  // over.
  fSearchTimer.reset();
  setState_sync(EmergencyCallState::kReady);
  DataServiceInterface* data = getDataServiceInterface();
  // One configured context of either type is enough to try IMS. With neither, or without a data
  // service, there is nothing to activate and the call is sent to CS.
  if (data && (data->getContextConfiguredByMask(kEmergencyMask, kDataContextBB) ||
               data->getContextConfiguredByMask(kEmergencyMask, kDataContextTech))) {
    bringupEmergencyPdn_sync();
    return;
  }
  HVU_LOG(fLogger, 40, "Dialing CS");
  // Leaving first means listeners see E911StateExit before the CS answer, and the state is already
  // kIdle when call control starts to dial.
  exitE911State_sync();
  notifyReadyToDial_sync(false);
}

void EmergencyCallManager::bringupEmergencyPdn_sync() {
  assertSynchronized();
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) {
    HVU_LOG(fLogger, 40, "iface is NULL ");
    return;
  }
  int32_t contextId = 0;
  bool active = false;
  DataContextType contextType = kDataContextUnknown;
  // Fills the id, the active flag and the context type together. They were given defaults above so
  // that they hold defined values whatever the service writes.
  data->getActiveAndIdByMask(kEmergencyMask, contextId, active, contextType);
  if (active) {
    HVU_LOG(fLogger, 40, "Em Pdp is already active");
    // The active state is recorded by hand because this path did not wait for a context event. A
    // later preparation in kDialed looks at fPdpState and would otherwise take the PDN to be down.
    fPdpState = packet::State{2};
    if (contextType == kDataContextTech) fEmergencyPdnOverWifi = true;
    setState_sync(EmergencyCallState::kDialed);
    notifyReadyToDial_sync(true);
    return;
  }
  const int64_t allowed = allowedPdpTypes_sync();
  // IPv6 is tried first and IPv4 is left for handleActivateError_sync. With mask 3 both bits are
  // set, so IPv6 is requested; with mask 1 it is IPv4 at once; with mask 4 neither bit counts and
  // the call goes to CS.
  if (allowed & kIPFamilyIPv6) {
    HVU_LOG(fLogger, 40, "bringupEmergencyPdn: Attempting to activate Pdp for ipv6");
    data->setConnectionActive(kEmergencyMask, true, kDataProtocolFamilyIPv6, "Activating Em Apn");
  } else if (allowed & kIPFamilyIPv4) {
    HVU_LOG(fLogger, 40, "bringupEmergencyPdn: Attempting to activate Pdp for ipv4");
    data->setConnectionActive(kEmergencyMask, true, kDataProtocolFamilyIPv4, "Activating Em Apn");
  } else {
    HVU_LOG(fLogger, 40, "No PdP Type Set...This is a fatal error. Dial over CS");
    exitE911State_sync();
    notifyReadyToDial_sync(false);
    return;
  }
  // From here one of three things moves the call on: a context state event, an activation error,
  // or the Tlte timer that this state change starts.
  setState_sync(EmergencyCallState::kPendingActivation);
}

// "AllowedPdpTypeMask": 3 when absent or not a number; only bits 1 (IPv4) and 2 (IPv6) count.
int64_t EmergencyCallManager::allowedPdpTypes_sync() {
  assertSynchronized();
  auto section = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("Signaling"));
  auto key = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("AllowedPdpTypeMask"));
  // kTsBooleanFalse is passed as the default to mark an absent key, and is recognised below by
  // comparing pointers. The number is returned unmasked, so callers must test single bits rather
  // than compare the whole value.
  auto value = hvu::ts::TsTypeSharedRef::adopt(CopyIMSConfigValue(section.get(), key.get(), kTsBooleanFalse));
  if (!value || value.get() == static_cast<TsTypeRef>(kTsBooleanFalse)) return 3;
  HVU_LOG(fLogger, 40, "val present in CB");
  if (TsGetTypeID(value.get()) != TsNumberGetTypeID()) return 3;
  int64_t number = 0;
  TsNumberGetInt64(static_cast<TsNumberRef>(value.get()), &number);
  return number;
}

// The one place that raises E911ReadyToDial. Clearing the flag here therefore covers each path
// that answers, and a later answerIfOwed_sync cannot send a second answer for the same
// preparation.
void EmergencyCallManager::fireReadyToDial_sync(bool overIMS, bool overWifi) {
  assertSynchronized();
  fAnswerOwed = false;
  event::E911ReadyToDial(overIMS, overWifi);
}

// Sets the SIP mode before raising the event, so a listener that reads getSipEmergencyMode on the
// answer gets the value that belongs to it. An IMS answer leaves the Tlte timer running until the
// call connects; a CS answer cancels it, since its expiry would tear down a state no longer in
// use.
void EmergencyCallManager::notifyReadyToDial_sync(bool overIMS) {
  assertSynchronized();
  if (overIMS) {
    setSipEmergencyMode_sync(1);
    fireReadyToDial_sync(true, fEmergencyPdnOverWifi);
    return;
  }
  fTlteTimer.reset();
  setSipEmergencyMode_sync(0);
  fireReadyToDial_sync(false, false);
}

void EmergencyCallManager::setSipEmergencyMode_sync(int32_t mode) {
  assertSynchronized();
  // An unchanged mode publishes nothing, so repeated calls on the exit paths do not send the
  // property again. Going from 0 to 1 over cellular publishes 3 and true; over Wi-Fi the first
  // value is 2.
  if (mode == fSipEmergencyMode) return;
  HVU_LOG(fLogger, 40, "Updating SIP Emergency Mode from %d to %d", fSipEmergencyMode, mode);
  fSipEmergencyMode = mode;
  fEmergencyCallbackMode.publish({fEmergencyPdnOverWifi ? 2u : 3u, mode != 0});
}

// Returns to kIdle from any state. When already idle it just logs and carries on, so the timers
// are still cleared and E911StateExit is raised again; listeners must accept a repeated exit.
void EmergencyCallManager::exitE911State_sync() {
  assertSynchronized();
  if (fState == EmergencyCallState::kIdle) {
    HVU_LOG(fLogger, 40, " exitE911State: Already in state %s", asString(fState));
  }
  setSipEmergencyMode_sync(0);
  fTlteTimer.reset();
  fSearchTimer.reset();
  setState_sync(EmergencyCallState::kIdle);
  event::E911StateExit();
}

void EmergencyCallManager::deactivateEmergencyPdn_sync() {
  assertSynchronized();
  DataServiceInterface* data = getDataServiceInterface();
  // Asking for an inactive connection to go down is skipped. When it is active, both families are
  // released together, because this class does not remember which one it brought up.
  if (!data || !data->getActiveByMask(kEmergencyMask)) return;
  HVU_LOG(fLogger, 40, "Attempting to deactivate Pdp for both ipv4 & ipv6");
  data->setConnectionActive(kEmergencyMask, false, kDataProtocolFamilyIPv4v6, "Deactivating Em Apn");
}

void EmergencyCallManager::resetIMSEmergencyState_sync() {
  assertSynchronized();
  imsClientFacade().resetEmergencyState();
}

// A preparation still waiting for its answer gets the CS one: call control dials on nothing else.
void EmergencyCallManager::answerIfOwed_sync() {
  assertSynchronized();
  if (fAnswerOwed) notifyReadyToDial_sync(false);
}

// The full teardown, used by timer expiry, the IMS exit event, a CS call and a call that ends
// early. The answer goes last, so call control dials CS after the exit has been announced and the
// PDN asked to go down. The inactive event that follows finds kIdle and changes nothing but the
// stored PDN state.
void EmergencyCallManager::commonExit_sync() {
  assertSynchronized();
  exitE911State_sync();
  resetIMSEmergencyState_sync();
  deactivateEmergencyPdn_sync();
  answerIfOwed_sync();
}

void EmergencyCallManager::callEnded_sync() {
  assertSynchronized();
  // Must come before the exit, or commonExit_sync would tell call control to dial CS for a call
  // that has already ended.
  fAnswerOwed = false;  // nobody waits for an answer any more
  // In kDialed the state and the PDN are kept, so another preparation can answer at once over the
  // same PDN. That state ends later through the IMS exit event, the PDN going down or another
  // exit.
  if (fState != EmergencyCallState::kDialed) commonExit_sync();
}

// Follows the emergency PDN and turns its changes into state changes and answers. State 2 is up
// and 0 is down; other values are stored without further action.
void EmergencyCallManager::handleDataContextState_sync(int, packet::State state, int mask,
                                                       const std::vector<DataModeConnectionMask>& pairs) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kEmergencyMask) == 0) return;
  bool overWifi = false;
  // The first pair that contains the emergency bit decides the transport. With no such pair the
  // PDN counts as cellular.
  for (const DataModeConnectionMask& pair : pairs) {
    if (pair.fConnectionMask & kEmergencyMask) {
      overWifi = pair.fDataMode == kLTEiTech;
      break;
    }
  }
  // Stored before the check for a repeated state, so a move between Wi-Fi and cellular is noticed
  // even when the PDN stays active.
  fEmergencyPdnOverWifi = overWifi;
  if (state == fPdpState) return;
  fPdpState = state;
  if (state == 2) {
    HVU_LOG(fLogger, 40, "Em Pdp became active");
    setState_sync(EmergencyCallState::kDialed);
    notifyReadyToDial_sync(true);
    return;
  }
  if (state != 0) return;
  HVU_LOG(fLogger, 40, "Em Pdp became inactive.");
  switch (fState) {
    case EmergencyCallState::kIdle:
      HVU_LOG(fLogger, 40, "Em PDP became inactive, and we are already in kIdle.");
      return;
    case EmergencyCallState::kEnter:
      HVU_LOG(fLogger, 40, "Em PDP bacame inactive, We shouldn't be in state %s.", asString(fState));
      exitE911State_sync();
      answerIfOwed_sync();
      return;
    case EmergencyCallState::kDialed:
      HVU_LOG(fLogger, 40, "Pdn went down after call was dialed");
      // The PDN is already gone, so this is the common exit without the deactivation. The call had
      // its answer when it was dialed, hence an answer is sent only if a new preparation is
      // waiting.
      exitE911State_sync();
      resetIMSEmergencyState_sync();
      answerIfOwed_sync();
      return;
    case EmergencyCallState::kReady:
    case EmergencyCallState::kPendingActivation:
      HVU_LOG(fLogger, 40, "Em PDP bacame inactive, dialing CS ");
      // A preparation in these states was counting on this PDN, so the loss ends it and CS is the
      // answer.
      exitE911State_sync();
      notifyReadyToDial_sync(false);
      return;
  }
}

void EmergencyCallManager::handleActivateError_sync(int contextId, ZIVError error, int mask, IPFamily family) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kEmergencyMask) == 0) return;
  HVU_LOG(fLogger, 40, "Activate error for Em Pdn =%s", ZIVErrorString(error));
  const int64_t allowed = allowedPdpTypes_sync();
  DataServiceInterface* data = getDataServiceInterface();
  // Second half of the IPv6-first choice. With mask 3, a failed IPv6 attempt is retried as IPv4;
  // if that fails too, its family lacks the IPv6 bit and the code falls through to CS. With mask 2
  // the first failure goes to CS.
  if ((family & kIPFamilyIPv6) && (allowed & kIPFamilyIPv4) && data) {
    HVU_LOG(fLogger, 40, "handleDataContextStatusChanged_sync:Attempting to activate Pdp (ID = %d) for ipv4", contextId);
    data->setConnectionActive(kEmergencyMask, true, kDataProtocolFamilyIPv4, "Activating Em Apn");
    setState_sync(EmergencyCallState::kPendingActivation);
    return;
  }
  fEmergencyPdnOverWifi = false;
  exitE911State_sync();
  // Calls fireReadyToDial_sync directly because exitE911State_sync has just done the rest of a CS
  // answer: SIP mode 0 and no Tlte timer.
  fireReadyToDial_sync(false, false);
}

void EmergencyCallManager::handleProxyUpdate_sync(const std::vector<std::string>& addresses, int mask) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kEmergencyMask) == 0) return;
  // Each update replaces the whole list, so an empty update clears it. Proxies of other
  // connections were filtered out by the mask above.
  fProxyAddresses = addresses;
  HVU_LOG(fLogger, 40, "Count of Em IP address list = %zu", fProxyAddresses.size());
}

void EmergencyCallManager::handleAppIdUpdate_sync(int appId, int mask) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kEmergencyMask) == 0) return;
  HVU_LOG(fLogger, 40, "handle Em AppIDChanged_sync: AppID = %d", appId);
  fAppId = appId;
}

void EmergencyCallManager::handleClientReady_sync() {
  assertSynchronized();
  ImsClientFacade& ims = imsClientFacade();
  fHasIMSClient = ims.hasIMSClient();
  // `this` is handed over as the callback's context and comes back untyped in imsCallback, so both
  // places must agree on the pointer type.
  if (fHasIMSClient) ims.registerForNotification(kEventEmergencyStateExited, true, &EmergencyCallManager::imsCallback, this);
}

void EmergencyCallManager::handleEmergencyCallConnected_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Em call connected");
  // A connected call needs no time limit. Left running, the timer would run the common exit in the
  // middle of the call.
  fTlteTimer.reset();
}

void EmergencyCallManager::handleTlteExpiry_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Tlte timer expired");
  commonExit_sync();
}

void EmergencyCallManager::handleSearchExpiry_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "E911 search timer expired");
  runSearchStep_sync();
}

// Decides what to do when the search gives no result: with Wi-Fi available and a kDataContextTech
// context configured, it goes on as if the network were ready; otherwise the call is answered with
// CS. Runs on timer expiry, or at once when no timer is configured.
void EmergencyCallManager::runSearchStep_sync() {
  assertSynchronized();
  DataServiceInterface* data = getDataServiceInterface();
  if (fDataWifiAvailable && data && data->getContextConfiguredByMask(kEmergencyMask, kDataContextTech)) {
    handleE911Ready_sync();
    return;
  }
  HVU_LOG(fLogger, 40, "wifi calling is not supported at the moment, ignore search timer.");
  // Staying in kEnter would leave the call waiting for ever: dial over CS instead.
  if (fState != EmergencyCallState::kEnter) return;
  fSearchTimer.reset();
  exitE911State_sync();
  notifyReadyToDial_sync(false);
}

// Runs wherever the IMS client calls it, so it touches no member directly and posts the exit to
// the manager's queue. `context` must be the pointer given at registration; a null one is logged
// and ignored, which is why a module logger is used in place of fLogger.
void EmergencyCallManager::imsCallback(IMSClientEvent event, TsDictionaryRef, void* context) {
  auto log = makeModuleLogger(kImsModuleLogger);
  if (!context) {
    HVU_LOG(log, 40, "No call back data. Hence no instance to call the controller");
    return;
  }
  auto* manager = static_cast<EmergencyCallManager*>(context);
  HVU_LOG(log, 40, "Event: %s", IMSClientEventToString(event));
  if (event == kEventEmergencyStateExited) {
    manager->execute([manager] { manager->commonExit_sync(); });
    return;
  }
  HVU_LOG(log, 40, "Cannot handle this event");
}

void makeEmergencyCallbackModeDictionary(uint32_t type, std::optional<bool> emergencyCallStatus,
                                         std::optional<bool> emergencyCallbackMode) {
  if (!emergencyCallStatus && !emergencyCallbackMode) return;
  vemo::dict notification;
  notification.set_value("kHvEmergencyCallType", vemo::makeInt64(type));
  // An absent value leaves its key out, while false is sent as false, so clients can tell "not
  // stated" from "off". For example, type 3 with status false and no callback mode sends two keys.
  if (emergencyCallStatus) notification.set_value("kHvEmergencyCallStatus", vemo::makeBool(*emergencyCallStatus));
  if (emergencyCallbackMode) notification.set_value("kHvEmergencyCallBackMode", vemo::makeBool(*emergencyCallbackMode));
  clientEventSink().sendEventToClients(kHvEventEmergencyCallContext, notification, vemo::object());
}

}  // namespace e911
