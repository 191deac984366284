/*
 * Runs call control on one dispatch queue: radio, registration, transport, Wi-Fi and SIM toolkit
 * inputs arrive as bound properties or event slots and change the flags and the call list held
 * here. Those flags then steer which command driver is preferred, which media stack the IMS driver
 * uses, and what the notifications handler reports to clients. Methods that assert synchronization
 * must already be on the queue, while the public queries enter it with executeSync. After
 * construction init_sync has to run once, since it builds the delegates, drivers, bindings and
 * notifications handler that the other methods use. Handlers update the flags first and notify
 * last, so a report reflects the new state.
 */
#include "ZIV/Modules/CallModule/CallController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SimToolkitEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/CallAudioDriver.h"
#include "ZIV/Modules/CallModule/CallConfigFlags.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kEmergencyConnectionMask = 0x40000;  // kDataConnectionEm

const char* yesNo(bool value) { return value ? "true" : "false"; }

// An entry of a capability map, 0 when absent.
int32_t capabilityOf(const CallCapabilities& caps, const char* key) {
  auto found = caps.find(key);
  return found == caps.end() ? 0 : found->second;
}

// A null reference equals nothing, not even another null, so a call without a UUID cannot be found
// by looking up a null one. Otherwise the raw bytes are compared, so two distinct objects holding
// the same UUID match.
bool sameUuid(const CallUUIDRef& a, const CallUUIDRef& b) {
  if (!a || !b) return false;
  const TsUUIDBytes x = TsUUIDGetUUIDBytes(a);
  const TsUUIDBytes y = TsUUIDGetUUIDBytes(b);
  return std::memcmp(x.byte, y.byte, sizeof x.byte) == 0;
}

// Looks the controller up through the radio module on each query instead of keeping a pointer, and
// answers false while either is absent. The shared pointer keeps the controller alive during the
// query, which enters its queue through executeSync.
bool emergencyCallActive(uint32_t subType) {
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<CallController> calls = radio ? radio->getCallModel() : nullptr;
  return calls && calls->isEmergencyCallActiveForCallType(static_cast<PhoneCallSubType>(subType));
}

// The constant exists for the side effect of its initializer: both functions are bound during
// static initialization, and other modules can then create the controller or ask about emergency
// calls through the bindings.
const bool kBound = [] {
  bindCallControlCreator(&CallController::create);
  bindEmergencyCallActiveQuery(&emergencyCallActive);
  return true;
}();

}  // namespace

// Sets up only the queue, the logger and the rest module. Everything that needs weak_from_this
// waits for init_sync, because no shared pointer owns the object yet while the constructor runs.
CallController::CallController()
    : SharedLoggable("CallController", "CallController"), fRestModule(getQueue(), "CallController") {}

CallController::~CallController() = default;

std::shared_ptr<CallController> CallController::create() {
  (void)kBound;
  // Ownership by a shared pointer has to come before init_sync, which hands weak_from_this to the
  // delegates and the event slots; without an owner those weak references would be empty.
  std::shared_ptr<CallController> controller = make_shared_ptr(new CallController);
  controller->execute([c = controller.get()] { c->init_sync(); });
  return controller;
}

void CallController::init_sync() {
  assertSynchronized();
  // The delegates come first because both drivers below take fCommandDriverDelegate. They receive
  // the controller as a weak reference, so the chain from controller to driver to delegate does
  // not own the controller in return.
  fCallStatusDelegate = CallStatusDelegate::create(weak_from_this());
  fCommandDriverDelegate = CommandDriverDelegate::create(weak_from_this());
  fUSSDDelegate = USSDCallControlDelegate::create(weak_from_this());

  fIMSDriver = IMSCommandDriver::create(getQueue(), "IMSCallCommandDriver", fCommandDriverDelegate);
  if (fIMSDriver) fIMSDriver->init();
  fAudioDriver = CallAudioDriver::create(
      getQueue(), std::make_shared<CallAudioDriver::AudioDriverDelegate<CommandDriverDelegate>>(fCommandDriverDelegate));
  fAudioDriver->start();

  // The Zalmer driver wins when there is one, otherwise the IMS driver is taken. No driver is
  // preferred yet, so this call only stores the pointer and does not reset capabilities. If both
  // are null, fPreferredDriver stays null, which is why later methods test it.
  switchCommandDriver(fZalmerDriver ? fZalmerDriver : std::shared_ptr<CallCommandDriver>(fIMSDriver), false);

  fRestModule.connect(restEndpoint());
  fCallState.bind(fRestModule);
  fCallState.publish(fCallState.get());
  fAirplaneMode.bind_impl(fRestModule, this, &CallController::handleAirplaneModeChanged_sync, std::true_type{});
  fEmergencyCallbackMode.bind_impl(fRestModule, this, &CallController::handleEmergencyCallbackModeChanged_sync,
                                   std::true_type{});
  fRegistrationStatus.bind_impl(fRestModule, this, &CallController::handleRegistrationStatusChanged_sync);
  fCipherDomain.bind(fRestModule);
  if (getProductConfiguration().radioSimModeSwitching()) {
    fRadioSimModeLogical.bind_impl(fRestModule, this, &CallController::handleRadioSimModeChanged_sync, std::true_type{});
  }
  fDumpStateEvent.bind_impl(fRestModule, this, &CallController::dumpState_sync);
  fIMSVoiceRegistration.bind_impl(fRestModule, this, &CallController::handleIMSVoiceRegistrationChanged_sync);
  fAutoAnswer.bind(fRestModule);

  // Each slot runs on the controller's queue and is dropped with the controller.
  auto subscribe = [this](auto& event, auto handler) {
    // The slot captures a weak pointer and locks it for each delivery: a slot that runs after the
    // controller has gone does nothing, and one that gets the lock keeps the controller alive
    // until its handler returns.
    std::weak_ptr<CallController> weak = weak_from_this();
    event.connect(hvu::makeDispatchSlot(getQueue(),
                                        [weak, handler](auto&... args) {
                                          if (std::shared_ptr<CallController> self = weak.lock()) {
                                            hvu::LogTag tag;
                                            handler(*self, args...);
                                          }
                                        }),
                  std::weak_ptr<void>(shared_from_this()));
  };
  subscribe(event::reset, [](CallController& c) { c.handleBasebandReset_sync(); });
  subscribe(event::off, [](CallController& c, auto&) { c.handleBasebandOff_sync(); });
  subscribe(event::on, [](CallController& c) { c.handleRadioOn_sync(); });
  subscribe(event::E911ReadyToDial, [](CallController& c, bool overIMS, bool onWifi) {
    c.handleE911ReadyToDial_sync(overIMS, onWifi);
  });
  subscribe(event::TransportModeChanged, [](CallController& c, bool onIWLAN) { c.handleTransportModeChanged_sync(onIWLAN); });
  subscribe(event::ImsFeatureChanged, [](CallController& c, int voLTE, int voWiFi) {
    c.handleIMSFeatureChanged_sync(voLTE, voWiFi);
  });
  subscribe(event::stkUpcomingCall, [](CallController& c, const std::string& number, const std::string& name) {
    c.handleSTKUpcomingCall_sync(number, name);
  });
  subscribe(event::connectionConfigChanged, [](CallController& c) { c.sendCallManagementStateChange(); });
  subscribe(event::dataWifiAvailable, [](CallController& c, bool available, auto&) {
    c.handleDataWifiAvailable_sync(available);
  });
  // The signal handler's dump fires only the named event.
  subscribe(event::dumpState, [](CallController& c) { c.dumpState_sync(); });
  // Seeds the flag with the current state, because handleDataWifiAvailable_sync reports only a
  // value that differs from the stored one.
  fDataWifiAvailable = isDataWifiAvailable();

  // Has to exist before setKeswoldCallHandoffPossible below, which sends through it without a null
  // test as soon as the computed value differs from the stored flag.
  fNotifications = CallNotificationsHandler::create();
  fSTKCallNumber.clear();
  fSTKCallName.clear();
  setKeswoldCallHandoffPossible();
}

// ---- drivers

void CallController::switchCommandDriver(std::shared_ptr<CallCommandDriver> driver, bool forceCleanup) {
  assertSynchronized();
  if (!driver) {
    HVU_LOG_STREAM(fLogger, 80) << "Cannot switch command drivers, new driver is NULL. Leaving command driver as "
                                << (fPreferredDriver ? fPreferredDriver->getName() : std::string());
    return;
  }
  if (!fPreferredDriver) {
    fPreferredDriver = std::move(driver);
    HVU_LOG_STREAM(fLogger, 40) << "Setting CallCommandDriver to " << fPreferredDriver->getName();
    return;
  }
  if (driver == fPreferredDriver) {
    HVU_LOG_STREAM(fLogger, 20) << "Not switching CallCommandDrivers, leaving it as " << driver->getName();
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "** Switching CommandDrivers ** Old CallCommandDriver: " << fPreferredDriver->getName()
                              << " New: " << driver->getName() << (forceCleanup ? " and" : " without")
                              << " forcing cleanup";
  // Read before the pointer is replaced and captured by value, so the deferred work still knows
  // which driver type the calls belonged to, even if it runs when the new driver is in place.
  const CallCommandDriverType oldType = fPreferredDriver->getCommandDriverType();
  if (forceCleanup) {
    if (!fCurrentCalls.empty()) execute([this, oldType] { endCallsOnCommandDriverSwitch_sync(oldType); });
    fPreferredDriver->cleanUpCalls();
  } else {
    const CallCommandDriverType newType = driver->getCommandDriverType();
    // Without cleanup the calls survive the switch and take the new driver's type. Later decisions
    // read that type from the call, such as the redial over CS and the okToDial of a waiting IMS
    // call.
    for (const std::shared_ptr<Call>& call : fCurrentCalls) call->setCommandDriverType(newType);
  }
  // The pointer changes before the reset, so the capability report that the reset sends to the
  // delegate finds the new driver as the preferred one. After the move `driver` is empty, hence
  // the call through fPreferredDriver.
  fPreferredDriver = std::move(driver);
  fPreferredDriver->resetCallCapabilities();
}

// ---- capabilities

CallCapabilities CallController::getCallCapabilities_sync() {
  assertSynchronized();
  if (!fPreferredDriver) return {};
  CallCapabilities capabilities = fPreferredDriver->getCallCapabilities();
  capabilities[kHardPauseSupportedKey] = 1;
  capabilities[kPhoneServicesActiveKey] = fIMSRegisteredForVoice && fPDPActiveOnIWLAN;
  capabilities[kPhoneCallSubTypeKey] = static_cast<int32_t>(expectedCallSubType_sync());
  return capabilities;
}

// Can be called from off the queue; without a preferred driver it returns the default-constructed
// answer. The hard pause, phone services and subtype values are computed here a second time, so a
// change to their rules in getCallCapabilities_sync has to be made here as well.
CallManagementCapabilities CallController::getCallCapabilities() {
  return executeSync([this] {
    CallManagementCapabilities answer;
    if (!fPreferredDriver) return answer;
    // The preferred driver's entries and the controller's own keys, as getCallCapabilities_sync
    // gives them, read in place.
    const CallCommandDriver& driver = *fPreferredDriver;
    answer.fSwappable = driver.capability(kSwappableKey) != 0;
    answer.fMergeable = driver.capability(kMergeableKey) != 0;
    answer.fAmbiguousMultiParty = driver.capability(kAmbiguousMultiPartyKey) != 0;
    answer.fMaxMultiPartyCallCount = driver.capability(kMaxMultiPartyCallCountKey);
    answer.fMaxSupportedCallCount = driver.capability(kMaxSupportedCallCountKey);
    answer.fHardPauseSupported = true;
    answer.fHoldAllowed = driver.capability(kHoldAllowedKey) != 0;
    answer.fAmbiguousCallList = driver.capability(kAmbiguousCallListKey) != 0;
    answer.fAddCallAllowed = driver.capability(kAddCallAllowedKey) != 0;
    answer.fEndAndAnswerAllowed = driver.capability(kEndAndAnswerAllowedKey) != 0;
    answer.fConferenceSideBarBlocked = driver.capability(kIsConferenceSideBarBlockedKey) != 0;
    answer.fExpectedCallSubType = toHvCallSubType(expectedCallSubType_sync());
    answer.fPhoneServicesActive = fIMSRegisteredForVoice && fPDPActiveOnIWLAN;
    answer.fEmergencyWifiCallCapable = isEmergencyWifiCallCapable();
    return answer;
  });
}

// Registration decides first: unregistered gives Telephony even if fPDPActiveOnIWLAN is set, which
// the transport handler can do on its own. Registered gives Wifi with the PDP on IWLAN and VoLTE
// without it.
PhoneCallSubType CallController::expectedCallSubType_sync() const {
  assertSynchronized();
  if (!fIMSRegisteredForVoice) return PhoneCallSubType::Telephony;
  return fPDPActiveOnIWLAN ? PhoneCallSubType::Wifi : PhoneCallSubType::VoLTE;
}

// Both ways to true need Wi-Fi data and IMS voice registration. The first also needs the voice PDP
// on IWLAN; the second instead needs the data service to answer for the emergency connection mask.
// With the first flag on but the PDP off IWLAN, the second check still gets its turn. No data
// service counts as false.
bool CallController::isEmergencyWifiCallCapable() {
  assertSynchronized();
  if (!fDataWifiAvailable) return false;
  if (callcfg::imsVoiceFlag("E911OverITechSupported", false) && fIMSRegisteredForVoice && fPDPActiveOnIWLAN) return true;
  if (callcfg::imsVoiceFlag("E911OverIMSSupported", false) && fIMSRegisteredForVoice) {
    DataServiceInterface* data = getDataServiceInterface();
    return data && data->getContextConfiguredByMask(kEmergencyConnectionMask, kDataContextTech);
  }
  return false;
}

bool CallController::carrierSupportsWifiCalling() {
  auto answer = PhoneServicesInterface::getInstance()->getCapabilityCanSet(PhoneServicesInterface::kServiceWiFiCalling);
  return answer && answer->flag;
}

void CallController::sendCallManagementStateChange() {
  assertSynchronized();
  if (!fPreferredDriver) {
    HVU_LOG(fLogger, 80, "Not sending kCallManagementStateChange since preferred command driver is null");
    return;
  }
  HVU_LOG(fLogger, 20, "Sending out kCallManagementStateChange event");
  // One snapshot feeds all the map-based entries, so they agree with each other. Emergency Wi-Fi
  // capability is not a key of the map and is computed separately below.
  const CallCapabilities caps = getCallCapabilities_sync();
  auto value = [&caps](const char* key) { return capabilityOf(caps, key); };
  CallManagementState state;
  state[kHvCallManagementIsSwappable] = value(kSwappableKey) != 0;
  state[kHvCallManagementIsMergeable] = value(kMergeableKey) != 0;
  state[kHvCallManagementIsAmbiguousMultiParty] = value(kAmbiguousMultiPartyKey) != 0;
  state[kHvCallManagementMaxMultiPartyCallCount] = value(kMaxMultiPartyCallCountKey);
  state[kHvCallManagementMaxSupportedCallCount] = value(kMaxSupportedCallCountKey);
  state[kHvCallManagementIsHardPauseSupported] = value(kHardPauseSupportedKey) != 0;
  state[kHvCallManagementIsHoldAllowed] = value(kHoldAllowedKey) != 0;
  state[kHvCallManagementIsAmbiguousCallList] = value(kAmbiguousCallListKey) != 0;
  state[kHvCallManagementIsAddCallAllowed] = value(kAddCallAllowedKey) != 0;
  state[kHvCallManagementIsEndAndAnswerAllowed] = value(kEndAndAnswerAllowedKey) != 0;
  state[kHvCallManagementIsConferenceSideBarBlocked] = value(kIsConferenceSideBarBlockedKey) != 0;
  state[kHvCallManagementIsPhoneServicesActive] = value(kPhoneServicesActiveKey) != 0;
  // The subtype travels through the map as an int32_t, stored by getCallCapabilities_sync, and is
  // cast back here before it is turned into the client's string.
  state[kHvCallManagementExpectedCallSubType] =
      std::string(toHvCallSubType(static_cast<PhoneCallSubType>(value(kPhoneCallSubTypeKey))));
  state[kHvCallManagementEmergencyWifiCallCapable] = isEmergencyWifiCallCapable();
  fNotifications->sendCallManagementStateChanged(state);
}

// Reports only a change of the computed value, so it can be called after any event that might
// affect the handoff without sending repeats to clients.
void CallController::setKeswoldCallHandoffPossible() {
  assertSynchronized();
  const bool possible = isHandoffPossible();
  if (possible == fKeswoldCallHandoffPossible) return;
  HVU_LOG_STREAM(fLogger, 40) << "Changing fKeswoldCallHandoffPossible from " << yesNo(fKeswoldCallHandoffPossible)
                              << " to " << yesNo(possible);
  fKeswoldCallHandoffPossible = possible;
  fNotifications->sendPullCallIsPossible(possible);
}

// ---- calls

bool CallController::isEmergencyCallActiveForCallType(PhoneCallSubType subType) {
  return executeSync([this, subType] {
    const bool active = fEmergencyCallActive &&
                        std::any_of(fCurrentCalls.begin(), fCurrentCalls.end(), [subType](const std::shared_ptr<Call>& call) {
                          return call->isEmergency() && call->getCallSubType() == subType;
                        });
    HVU_LOG_STREAM(fLogger, 20) << "isEmergencyCallActiveForCallType(" << asString(subType) << ")? " << yesNo(active);
    return active;
  });
}

bool CallController::hasCallWithUUID(const CallUUIDRef& uuid) {
  // Capturing the argument by reference works because executeSync returns only after the lambda
  // has delivered its result; the same capture in an execute closure could outlive the caller's
  // object.
  return executeSync([this, &uuid] {
    return std::any_of(fCurrentCalls.begin(), fCurrentCalls.end(),
                       [&uuid](const std::shared_ptr<Call>& call) { return sameUuid(call->getCallInfo().fUuid, uuid); });
  });
}

bool CallController::emCallActiveOnSoSWhenCarrierSupportsWifiCalling() {
  assertSynchronized();
  const bool carrier = carrierSupportsWifiCalling();
  const bool e911 = e911::EmergencyCallManager::instance()->isInE911State();
  HVU_LOG(fLogger, 20,
          "emCallActiveOnSoSWhenCarrierSupportsWifiCalling: carrierSupportsWifiCalling: %s, SOS call or EM Mode ongoing: %s",
          yesNo(carrier), yesNo(e911));
  // Three conditions must hold together, while the log line above shows two of them. A log with
  // both values true can therefore still go with a false result, when fEmergencyCallActive is not
  // set.
  return carrier && fEmergencyCallActive && e911;
}

void CallController::setCallSubTypeForAllCalls(PhoneCallSubType subType) {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Set the CallSubTypeChange for all calls");
  // Iterates over a copy, so a change to fCurrentCalls during an update cannot invalidate the
  // loop, and the shared pointers keep each call alive until the loop ends. The airplane mode and
  // baseband off handlers copy the list for the same reason.
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) updateCallSubType(call, subType);
}

void CallController::updateCallSubType(const std::shared_ptr<Call>& call, PhoneCallSubType subType) {
  assertSynchronized();
  if (call->getCallSubType() == subType) {
    HVU_LOG_STREAM(fLogger, 40) << "Call " << call->getUUIDString() << " already " << asString(subType);
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Update call subtype for call " << call->getUUIDString() << " to " << asString(subType);
  call->setCallSubType(subType);
  // The SOSAPNCall subtype is stored on the call but not announced to clients; the other subtypes
  // send the event. The new value is set first, so the event carries it.
  if (subType != PhoneCallSubType::SOSAPNCall) sendCallEvent(kHvEventCallSubType, call);
}

void CallController::sendCallEvent(HvEvent event, const std::shared_ptr<Call>& call) {
  assertSynchronized();
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Cannot send " << HvEventToString(event) << ". Call is invalid!";
    return;
  }
  CallInfo info = call->getCallInfo();
  info.fPhoneNumber = call->getDialledNumber().getOriginalDialString();
  // The call must be the one in the list, not merely accompany a list of size one: for a call
  // already removed while one other remains, this is false. The edits touch a local copy of the
  // call's info.
  info.fOnlyCall = fCurrentCalls.size() == 1 && fCurrentCalls.front() == call;
  fNotifications->sendCallNotification(event, info, 0);
}

void CallController::cleanUpAllCalls() {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 20) << "Cleaning up all " << fCurrentCalls.size() << " calls";
  // The ending is handed to execute instead of being called directly, so a caller should not count
  // on an empty call list when this method returns.
  execute([this] { endAllCallsOnCleanup_sync(); });
}

void CallController::publishCallState_sync() {
  assertSynchronized();
  fCallState.publish(fCallState.get());
}

void CallController::updateAudioInterruptionsForCalls_sync() {
  assertSynchronized();
  // The client sets up audio interruptions itself unless the PDP is on IWLAN. Calls that already
  // have the wanted value are skipped, so a repeated run sends no further notifications.
  const bool wanted = !fPDPActiveOnIWLAN;
  for (const std::shared_ptr<Call>& call : fCurrentCalls) {
    if (call->getClientNeedsToSetupAudioInterruptions() == wanted) continue;
    call->setClientNeedsToSetupAudioInterruptions(wanted);
    fNotifications->sendSetupAudioInterruptionsChanged(wanted, call->getCallInfo());
  }
}

// Callers must set fPDPActiveOnIWLAN first, since both the media stack and the interruption
// setting follow from it. During an emergency call on the SOS PDN the two are held back together.
// A held-back update is not queued: it takes effect only when this method is called again.
void CallController::updateMediaStack_sync() {
  assertSynchronized();
  if (!emCallActiveOnSoSWhenCarrierSupportsWifiCalling()) {
    if (fIMSDriver) fIMSDriver->setPreferredMediaStack(fPDPActiveOnIWLAN, 0);
    updateAudioInterruptionsForCalls_sync();
  } else {
    HVU_LOG(fLogger, 50,
            "IMS PDN changed but we have an emergency call going on the SOS PDN and carrier supports Wifi Calling. "
            "NOT switching media till that call is done.");
  }
}

// ---- inputs

void CallController::handleAirplaneModeChanged_sync() {
  assertSynchronized();
  // Leaving airplane mode needs no action, and entering it ends no calls while fRadioModeAssertion
  // is held.
  if (!fAirplaneMode.get() || fRadioModeAssertion) return;
  HVU_LOG(fLogger, 40, "Phone enterting Airplane Mode. Moving all calls to WaitingToDisconnect");
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) call->endAllPressed();
}

void CallController::handleEmergencyCallbackModeChanged_sync() {
  assertSynchronized();
  const CurrentEmergencyCallBackMode mode = fEmergencyCallbackMode.get();
  // Type 0 stops here. Type 1 is ECBM and is passed on to the preferred driver below; other types
  // are logged as SIP emergency mode and do not reach the driver.
  if (mode.type == 0) {
    HVU_LOG(fLogger, 20, "Ignoring ECBM change because call type is none");
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "** " << (mode.type == 1 ? "ECBM " : "SIP Emergency Mode ")
                              << (mode.active ? "Entered!" : "Exited!");
  e911::makeEmergencyCallbackModeDictionary(mode.type, std::nullopt, mode.active);
  if (mode.type == 1 && fPreferredDriver) fPreferredDriver->setEmergencyCallbackMode(mode.active);
}

// Only logs. The bound property already holds the new value when this runs, so the old one has to
// come in as the argument.
void CallController::handleRegistrationStatusChanged_sync(int64_t previous) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Updating registration status from " << asString(static_cast<RegistrationStatus>(previous))
                              << " to " << asString(static_cast<RegistrationStatus>(fRegistrationStatus.get()));
}

void CallController::handleRadioSimModeChanged_sync() {
  assertSynchronized();
  const auto mode = static_cast<uint8_t>(fRadioSimModeLogical.get());
  if (mode == 1 || mode == 2) {
    HVU_LOG(fLogger, 20, "Updating radio mode");
    // Goes to the Zalmer driver whether or not it is the preferred one. Mode 1 passes false and
    // mode 2 passes true; mode 0 is logged, and higher values are ignored without a log line.
    if (fZalmerDriver) fZalmerDriver->updateRadioMode(mode == 2);
  } else if (mode == 0) {
    HVU_LOG(fLogger, 20, "Ignoring radio mode unknown");
  }
}

void CallController::handleIMSVoiceRegistrationChanged_sync() {
  assertSynchronized();
  const bool reg = fIMSVoiceRegistration.get().registered;
  const bool wifi = fIMSVoiceRegistration.get().overWifi;
  HVU_LOG(fLogger, 20, "IMS PDN for Voice registration state event: Reg? %s, for Wifi? %s", yesNo(reg), yesNo(wifi));
  // Only a change of the registration itself goes further. If voice stays registered and just
  // moves to Wi-Fi, this returns, and handleTransportModeChanged_sync is the handler that updates
  // fPDPActiveOnIWLAN.
  if (reg == fIMSRegisteredForVoice) {
    HVU_LOG_STREAM(fLogger, 40) << "Not changing. fIMSRegisteredForVoice is already set to " << yesNo(reg);
    return;
  }
  HVU_LOG(fLogger, 50, "IMS PDN for Voice registration state changed to %s, for Wifi? %s", yesNo(reg), yesNo(wifi));
  fIMSRegisteredForVoice = reg;
  if (reg) {
    fPDPActiveOnIWLAN = wifi;
    HVU_LOG_STREAM(fLogger, 40) << "IMS Voice is enabled on " << (wifi ? "WiFi" : "VoLTE");
  } else {
    HVU_LOG(fLogger, 40, "IMS Voice is disabled on Wifi and VoLTE");
    fPDPActiveOnIWLAN = false;
  }
  if (fIMSDriver) fIMSDriver->setWifiMode(fPDPActiveOnIWLAN);
  updateMediaStack_sync();

  // The number of calls decides what happens to the driver. With several, nothing changes. With
  // none, registration selects the IMS driver and its loss the Zalmer driver; if that one is null,
  // switchCommandDriver keeps the current driver. A single call is left alone on registration, but
  // on loss an IMS call may be redialled over CS.
  if (fCurrentCalls.size() > 1) {
    HVU_LOG_STREAM(fLogger, 40) << "Cannot change preferred command driver with " << fCurrentCalls.size()
                                << " calls going on. Doing nothing.";
  } else if (fCurrentCalls.empty()) {
    switchCommandDriver(reg ? std::shared_ptr<CallCommandDriver>(fIMSDriver) : fZalmerDriver, false);
  } else if (!reg) {
    const std::shared_ptr<Call> call = fCurrentCalls.front();
    // An emergency call stays on IMS while the emergency call manager holds the E911 state.
    const bool heldByE911 = call->isEmergency() && e911::EmergencyCallManager::instance()->isInE911State();
    if (call->getCommandDriverType() == CallCommandDriverType::IMS && !heldByE911) {
      redialCallOverCS(call, SilentRedialOverCSReason::PDNDown);
    }
  }
  // Both reports come after the driver decision, so clients get the capabilities of the driver
  // that is now preferred.
  setKeswoldCallHandoffPossible();
  sendCallManagementStateChange();
}

void CallController::handleBasebandReset_sync() {
  assertSynchronized();
  // Calls over IWLAN are left alone when the baseband resets. Unlike the off handler, this one
  // does not touch fRadioOn.
  if (fPDPActiveOnIWLAN) {
    HVU_LOG(fLogger, 70, "Baseband got reset during WiFi mode, ignoring");
    return;
  }
  HVU_LOG(fLogger, 80, "Baseband got reset. Clean up all calls");
  cleanUpAllCalls();
}

void CallController::handleBasebandOff_sync() {
  assertSynchronized();
  if (fPDPActiveOnIWLAN) {
    HVU_LOG(fLogger, 70, "Baseband got turned off during WiFi mode, ignoring");
    return;
  }
  HVU_LOG(fLogger, 80, "Baseband is off. Clean up all calls");
  // Reached only off Wi-Fi, so fRadioOn keeps its value when the baseband goes off in Wi-Fi mode.
  // The calls are ended one by one right here, not through cleanUpAllCalls.
  fRadioOn = false;
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) {
    HVU_LOG_STREAM(fLogger, 20) << "Ending " << call->getUUIDString();
    call->callEnded();
  }
}

void CallController::handleRadioOn_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Radio is up. Any pending emergency calls can dial now.");
  fRadioOn = true;
  // A single emergency call is dialled again, as it may have been waiting for the radio. A single
  // ordinary call is left untouched, and with no call or several only the count is logged.
  if (fCurrentCalls.size() == 1) {
    if (fCurrentCalls.front()->isEmergency()) fCurrentCalls.front()->userDialed();
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Radio's up and there are " << fCurrentCalls.size() << " calls in our list.";
}

void CallController::handleTransportModeChanged_sync(bool onIWLAN) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "IMS Transport Mode changed. iWLAN (Wifi): " << yesNo(onIWLAN);
  if (onIWLAN == fPDPActiveOnIWLAN) {
    HVU_LOG_STREAM(fLogger, 20) << "CallController is already in " << (onIWLAN ? "WiFi" : "BB") << " mode";
    return;
  }
  fPDPActiveOnIWLAN = onIWLAN;
  if (fIMSDriver) {
    fIMSDriver->setWifiMode(onIWLAN);
    // The call status goes out only when there are calls and the IMS driver is the preferred one,
    // and after setWifiMode, so the driver already knows the new transport.
    if (!fCurrentCalls.empty() && fPreferredDriver == fIMSDriver) {
      fIMSDriver->sendImsCallStatus(nas::ImsCallStatus::Start, kNoError);
    }
  }
  updateMediaStack_sync();
  // Applies only when leaving Wi-Fi with exactly one call. The call must still be idle, meaning
  // its dial has not gone out, and belong to the IMS driver; okToDial then releases it.
  if (!onIWLAN && fCurrentCalls.size() == 1) {
    const std::shared_ptr<Call> call = fCurrentCalls.front();
    if (call->getCallStatus() == CallStatus::kIdle && call->getCommandDriverType() == CallCommandDriverType::IMS) {
      HVU_LOG(fLogger, 40, "No longer have PDP Active on IWLAN, dial out any calls that have been waiting");
      call->okToDial();
    }
  }
}

void CallController::handleIMSFeatureChanged_sync(int voLTE, int voWiFi) {
  assertSynchronized();
  // Bit 0 stands for voice and bit 1 for SMS, and either access technology is enough. With voLTE
  // 0x2 and voWiFi 0x1 the mask is 0x3, so both are on. Only the voice bit is kept, in
  // fIMSEnabled.
  const unsigned mask = static_cast<unsigned>(voLTE) | static_cast<unsigned>(voWiFi);
  fIMSEnabled = (mask & 1u) != 0;
  HVU_LOG(fLogger, 40, "IMS Feature Changed, voLTE:0x%X, voWiFi:0x%X -> voice (%s), sms (%s) ->> fIMSEnabled = %s",
          static_cast<unsigned>(voLTE), static_cast<unsigned>(voWiFi), (mask & 1u) ? "on" : "off",
          (mask & 2u) ? "on" : "off", yesNo(fIMSEnabled));
}

void CallController::handleSTKUpcomingCall_sync(const std::string& number, const std::string& name) {
  assertSynchronized();
  // Keeps the part before the first pause or wait character: "5551234,,12;7" becomes "5551234".
  // Without such a character find_first_of gives npos and substr keeps the whole number.
  fSTKCallNumber = number.substr(0, number.find_first_of(",;"));
  fSTKCallName = name;
  HVU_LOG_STREAM(fLogger, 40) << "STK has an upcoming call. Saving number/name here for future lookup: " << fSTKCallNumber
                              << "/" << fSTKCallName;
}

void CallController::handleDataWifiAvailable_sync(bool available) {
  assertSynchronized();
  if (available == fDataWifiAvailable) return;
  fDataWifiAvailable = available;
  // isEmergencyWifiCallCapable reads the flag just set, so the state sent to clients can change
  // with it.
  sendCallManagementStateChange();
}

// ---- dump

std::string CallController::copyStateDump() {
  return executeSync([this] { return makeStateDump_sync(); });
}

std::string CallController::makeStateDump_sync() {
  assertSynchronized();
  std::string text;
  if (fCurrentCalls.empty()) {
    text += "No calls going on.\n";
  } else {
    for (size_t i = 0; i < fCurrentCalls.size(); ++i) {
      text += "Call #" + std::to_string(i) + ":\n" + fCurrentCalls[i]->dump();
      // The header was appended just before, so the text is not empty and back() is valid. The
      // test adds a line end only where the call's dump lacks one.
      if (text.back() != '\n') text += '\n';
    }
  }
  if (fPreferredDriver) {
    text += fPreferredDriver->dumpState();
    if (text.back() != '\n') text += '\n';
  } else {
    text += "Command Driver is NULL!\n";
  }
  auto flag = [&text](const char* label, bool value) { text += std::string(label) + (value ? "1" : "0") + "\n"; };
  flag("Voice Calls Allowed (SPI): ", fVoiceCallsAllowed);
  flag("Emergency Call Active: ", fEmergencyCallActive);
  flag("In Airplane Mode: ", fAirplaneMode.get());
  flag("Radio on: ", fRadioOn);
  flag("IMS Enabled: ", fIMSEnabled);
  flag("IMS Voice Enabled: ", fIMSRegisteredForVoice);
  flag("Wifi Calling Forced Off: ", fWifiCallingForcedOff);
  flag("PDP Active on IWLAN (Wifi): ", fPDPActiveOnIWLAN);
  flag("Keswold Call Handoff Possible:", fKeswoldCallHandoffPossible);
  text += "Emergency Numbers (prioritized order):\n";
  text += EmergencyNumbers::instance()->dump();
  return text;
}

void CallController::dumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "---- Call Module State Dump Start ---- ");
  const std::string text = makeStateDump_sync();
  // The dump is passed as an argument and not as the format, so a percent sign inside it is
  // printed as it stands.
  HVU_LOG(fLogger, 40, "%s", text.c_str());
  HVU_LOG(fLogger, 40, "---- Call Module State Dump End ---- ");
}

// ---- tests

void CallController::addCallForTesting(std::shared_ptr<Call> call) {
  executeSync([this, &call] {
    fCurrentCalls.push_back(std::move(call));
    return 0;
  });
}

// Returns a copy of the list, so the caller can walk it off the queue; the Call objects themselves
// are still shared with the controller.
std::vector<std::shared_ptr<Call>> CallController::copyCallsForTesting() {
  return executeSync([this] { return fCurrentCalls; });
}

std::shared_ptr<CallCommandDriver> CallController::copyPreferredDriverForTesting() {
  return executeSync([this] { return fPreferredDriver; });
}

std::shared_ptr<IMSCommandDriver> CallController::copyIMSDriverForTesting() {
  return executeSync([this] { return fIMSDriver; });
}

void CallController::setCipherDomainForTesting(int32_t domain) {
  // Sets the property's local value directly instead of delivering it through the rest module.
  executeSync([&] { fCipherDomain.fValue.fDomain = domain; });
}

void CallController::setWifiCallingForcedOffForTesting(bool forcedOff) {
  executeSync([&] { fWifiCallingForcedOff = forcedOff; });
}

void CallController::setAutoAnswerForTesting(bool on) {
  executeSync([&] { fAutoAnswer.fValue = on; });
}

std::shared_ptr<CallAudioDriver> CallController::copyAudioDriverForTesting() {
  return executeSync([this] { return fAudioDriver; });
}

// ---- small operations the delegates use

void CallController::updateAudioInterruptions_sync(const std::shared_ptr<Call>& call, bool clientSetsUp) {
  assertSynchronized();
  if (!call || call->getClientNeedsToSetupAudioInterruptions() == clientSetsUp) return;
  call->setClientNeedsToSetupAudioInterruptions(clientSetsUp);
  fNotifications->sendSetupAudioInterruptionsChanged(clientSetsUp, call->getCallInfo());
}

void CallController::setMediaStatus(bool active) {
  assertSynchronized();
  if (active == fMediaStatus) return;
  HVU_LOG_STREAM(fLogger, 40) << "Media status is changing from " << yesNo(fMediaStatus) << ", to " << yesNo(active);
  fMediaStatus = active;
}

bool CallController::isCSCallBlocked(bool operatorBundle) {
  // Without a configured value the default false applies, so CS calls are not blocked.
  return callcfg::imsVoiceFlag("BlockCallsOverCS", false, operatorBundle);
}

DtmfSequencer::SendDigitsCallback CallController::makeSendDigitsCallback_sync(uint32_t callId) {
  assertSynchronized();
  std::weak_ptr<CallController> weak = weak_from_this();
  return [weak, callId](const std::vector<char>& digits) {
    std::shared_ptr<CallController> self = weak.lock();
    if (!self) return;
    // The digits are copied into a string because the vector belongs to the caller and may be gone
    // when the queued work runs. The closure takes the weak pointer, not `self`, so pending digits
    // do not prolong the controller's life.
    self->execute([weak, callId, text = std::string(digits.begin(), digits.end())] {
      std::shared_ptr<CallController> c = weak.lock();
      if (!c) return;
      HVU_LOG(c->fLogger, 20, "Sending out DTMF digits to command driver");
      // The driver is looked up at sending time, so after a switch the digits go to the new
      // preferred driver; with none they are dropped.
      if (c->fPreferredDriver) c->fPreferredDriver->sendDTMFDigits(text, callId);
    });
  };
}
