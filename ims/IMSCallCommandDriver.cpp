#include "ims/IMSCallCommandDriver.h"

#include <algorithm>
#include <cinttypes>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libquorse/QrsQmiClient.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/LocationEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SimToolkitEvents.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/LocalizationHandler.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/CallAudioDriver.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/CallModule/TolvServiceDriver.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/ZIVStatsLog.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"
#include "ims/IMSClient.h"
#include "ims/ImsAuthTypes.h"
#include "ims/SystemDeterminationManager.h"

namespace {
const bool kBound = [] {
  IMSCommandDriver::bindMaker(&IMSCallCommandDriver::make);
  return true;
}();

constexpr uint32_t kImsCrashMetricId = 524485;  // 0x800C5
constexpr uint32_t kModelMaskClirQuery = 0x4000;
constexpr int32_t kSimCallControlItem = 30;
constexpr uint8_t kNoCallId = static_cast<uint8_t>(kInvalidCallId);

// The dial path's decisions log on the call module's driver logger, not the IMS driver's.
hvu::StaticLogger dialLogger() { return makeNamedLogger("call.CmdDriver"); }

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// A call id of an IMS daemon report: 8 bits, 255 (none) when missing or not a number.
uint8_t callIdOf(const vemo::dict& status, const char* key) {
  const vemo::object value = status.get_value(key);
  if (value.isInt64()) return static_cast<uint8_t>(value.int64Value());
  if (value.isUInt64()) return static_cast<uint8_t>(value.uint64Value());
  return kNoCallId;
}

bool isNumber(const vemo::object& value) { return value.isInt64() || value.isUInt64(); }

// The carrier's IMS configuration value `group` / `key` as a message value; null when absent.
vemo::object imsConfigValue(const char* group, const char* key) {
  auto groupRef = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(group));
  auto keyRef = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  auto value = hvu::ts::TsTypeSharedRef::adopt(CopyIMSConfigValue(groupRef.get(), keyRef.get(), nullptr));
  return value ? hvu::ts_to_vemo(value.get()) : vemo::object();
}

// Only a boolean true counts.
bool imsConfigTrue(const char* group, const char* key) {
  const vemo::object value = imsConfigValue(group, key);
  return value.isBool() && value.boolValue();
}

bool isEmergency(const CallInfo& call) {
  return call.fPhoneNumberType == PhoneNumberType::Emergency || call.fPhoneNumberType == PhoneNumberType::Emergency_Test;
}

// "NotSet" is the record's placeholder for a call without a number.
bool hasNumber(const CallInfo& call) { return !call.fPhoneNumber.empty() && call.fPhoneNumber != "NotSet"; }

bool testEmergencyPSAPSupported() {
  const bool supported = imsConfigTrue("Voice", "TestEmergencyPSAPSupported");
  HVU_LOG(dialLogger(), 20, "testEmergencyPSAPSupported: %s", trueFalse(supported));
  return supported;
}

const char* simCallControlResultName(int32_t result) {
  switch (result) {
    case 0:
      return "Allowed";
    case 1:
      return "Rejected";
    case 2:
      return "Modified";
    default:
      return "Unknown";
  }
}

void putLittleEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

// Lives for the rest of the process: the IMS client may hand it to a callback after the driver
// is gone, and then it only finds the driver expired.
struct IMSCallCommandDriver::EventContext {
  std::weak_ptr<IMSCallCommandDriver> fDriver;
};

namespace {
std::mutex gContextsLock;
std::vector<std::unique_ptr<IMSCallCommandDriver::EventContext>>* gContexts =
    new std::vector<std::unique_ptr<IMSCallCommandDriver::EventContext>>;  // never destroyed
}  // namespace

IMSCallCommandDriver::IMSCallCommandDriver(dispatch::QueueRef queue, std::string name,
                                           std::shared_ptr<CallControllerCommandDriverDelegate> delegate)
    : IMSCommandDriver(std::move(queue), std::move(name), std::move(delegate)) {
  fCallCapabilities[kMaxSupportedCallCountKey] = 6;
  fCallCapabilities[kMaxMultiPartyCallCountKey] = 5;
}

IMSCallCommandDriver::IMSCallCommandDriver(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate)
    : IMSCommandDriver(std::move(queue), "IMSCallCommandDriver", std::move(delegate)) {
  fCallCapabilities[kMaxSupportedCallCountKey] = 6;
  fCallCapabilities[kMaxMultiPartyCallCountKey] = 5;
}

IMSCallCommandDriver::~IMSCallCommandDriver() = default;

std::shared_ptr<IMSCommandDriver> IMSCallCommandDriver::make(
    dispatch::QueueRef queue, std::string name, std::shared_ptr<CallControllerCommandDriverDelegate> delegate) {
  (void)kBound;
  return make_shared_ptr(new IMSCallCommandDriver(std::move(queue), std::move(name), std::move(delegate)));
}

std::shared_ptr<IMSCallCommandDriver> IMSCallCommandDriver::makeForTesting(dispatch::QueueRef queue,
                                                                           std::shared_ptr<DelegateBase> delegate) {
  return make_shared_ptr(new IMSCallCommandDriver(std::move(queue), std::move(delegate)));
}

std::shared_ptr<IMSCallCommandDriver> IMSCallCommandDriver::self() {
  return std::static_pointer_cast<IMSCallCommandDriver>(shared_from_this());
}

std::weak_ptr<IMSCallCommandDriver> IMSCallCommandDriver::weakSelf() { return self(); }

bool IMSCallCommandDriver::isReady() const { return fIMSClient && fIMSDaemonReady; }

// ---- start

void IMSCallCommandDriver::init() {
  execute([this] { init_sync(); });
}

void IMSCallCommandDriver::init_sync() {
  assertSynchronized();
  startNasClient_sync();
  fillUpDefaultCallCapabilities_sync();
  connectEvents_sync();
}

void IMSCallCommandDriver::startNasClient_sync() {
  assertSynchronized();
  fNasClient = QrsQmiClient::create("CallModule: NAS Service", kNasServiceType, getQueue(), "voice");
  if (!fNasClient) return;
  std::weak_ptr<IMSCallCommandDriver> weak = weakSelf();
  auto log = [weak](int level, const char* text) {
    if (auto driver = weak.lock()) HVU_LOG(driver->fLogger, level, "%s", text);
  };
  fNasClient->setEventHandler(QrsQmiClient::kEventStarted, [log] { log(20, "Nas QMI Client started"); });
  fNasClient->setEventHandler(QrsQmiClient::kEventStopped, [log] { log(20, "Nas QMI Client stopped"); });
  fNasClient->setEventHandler(QrsQmiClient::kEventServerError, [log] { log(80, "Nas QMI Client server error!"); });
  fNasClient->start();
}

void IMSCallCommandDriver::fillUpDefaultCallCapabilities_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::fillUpDefaultCallCapabilities");
  const vemo::object server = imsConfigValue("ConferenceCalling", "conferenceServer");
  const bool mergeable = server.isString() && !server.stringValue().empty();
  fCallCapabilities.clear();
  fCallCapabilities[kMaxSupportedCallCountKey] = 6;
  fCallCapabilities[kMaxMultiPartyCallCountKey] = 5;
  fCallCapabilities[kSwappableKey] = 1;
  fCallCapabilities[kMergeableKey] = mergeable ? 1 : 0;
  fCallCapabilities[kAmbiguousMultiPartyKey] = 0;
  fCallCapabilities[kAmbiguousCallListKey] = 0;
  fCallCapabilities[kAddCallAllowedKey] = 1;
  fCallCapabilities[kHoldAllowedKey] = 1;
  fCallCapabilities[kEndToneInProgressKey] = 0;
  fCallCapabilities[kEndAndAnswerAllowedKey] = 1;
  fCallCapabilities[kIsConferenceSideBarBlockedKey] = 1;
  fCallCapabilities[kVoicePrivacyKey] = 0;
  fCallCapabilities[kSendDTMFInBursts] = 0;
}

void IMSCallCommandDriver::connectEvents_sync() {
  assertSynchronized();
  // Each slot runs on the driver's queue and is skipped once the driver is gone.
  std::weak_ptr<IMSCallCommandDriver> weak = weakSelf();
  const std::weak_ptr<void> tracker = weak.lock();
  auto bind = [&](auto member) {
    return hvu::makeDispatchSlot(getQueue(), [weak, member](auto&&... args) {
      if (auto driver = weak.lock()) {
        hvu::LogTag tag;
        ((*driver).*member)(args...);
      }
    });
  };
  event::daemonReady.connect(bind(&IMSCallCommandDriver::handleDaemonReady_sync), tracker);
  event::daemonCrashed.connect(bind(&IMSCallCommandDriver::handleDaemonCrashed_sync), tracker);
  event::clientReady.connect(bind(&IMSCallCommandDriver::handleClientReady_sync), tracker);
  event::E911StateExitCompleted.connect(bind(&IMSCallCommandDriver::handleEmergencyStateExited_sync), tracker);
  event::gCivicStateAvailable.connect(bind(&IMSCallCommandDriver::handleCivicStateAvailable_sync), tracker);
  auto proactive = [&](bool userConfirmation) {
    return hvu::makeDispatchSlot(getQueue(), [weak, userConfirmation](unsigned int argument) {
      if (auto driver = weak.lock()) {
        hvu::LogTag tag;
        driver->handleSTKProactiveCall_sync(userConfirmation, argument);
      }
    });
  };
  event::fullFunctionProactiveCallUserConfirmation.connect(proactive(true), tracker);
  event::fullFunctionProactiveCallAlphaDisplay.connect(proactive(false), tracker);
  auto bundle = hvu::makeDispatchSlot(getQueue(), [weak](BundleChangeType type, WirelessTechnologyList,
                                                         BundleTechnologyType) {
    if (auto driver = weak.lock()) {
      hvu::LogTag tag;
      driver->handleCarrierBundleSetup_sync(type);
    }
  });
  if (getProductConfiguration().fIsSecondaryDevice) {
    event::keswold_carrier_bundle_setup.connect(bundle, tracker);
  } else {
    event::carrier_bundle_setup.connect(bundle, tracker);
  }
}

// ---- the IMS daemon and its client

void IMSCallCommandDriver::handleDaemonReady_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "IMS Daemon is now ready to be used");
  fIMSDaemonReady = true;
  execute([this] { decideATCommandMode_sync(); });
}

void IMSCallCommandDriver::decideATCommandMode_sync() {
  assertSynchronized();
  const bool on = GetTelephonyPrefBool("enableATCommandMode", false) || imsConfigTrue("Signaling", "enableATCommandMode");
  if (!on) return;
  // The call agent's driver holds this driver only weakly: the pair would otherwise keep itself.
  fTolvServiceDriver = TolvServiceDriver::create(shared_from_this());
}

void IMSCallCommandDriver::handleDaemonCrashed_sync() {
  assertSynchronized();
  fIMSDaemonReady = false;
  const bool callPresent = !fCallInfos.empty();
  kmd::metrics::submitWith<kmd::metrics::ATM_process_health>(
      kImsCrashMetricId, [callPresent](kmd::metrics::ATM_process_health& metric) {
        metric.set_timestamp(kmd::getKmdTimestamp());
        metric.set_call_presence(callPresent);
      });
  HVU_LOG(fLogger, 40, "Kmd submits  sipvale crash call queue is %zu", fCallInfos.size());
  execute([this] {
    HVU_LOG(fLogger, 40, "IMS Daemon crashed. Cleaning up any active calls");
    endAllCalls_sync();
    getDelegate()->cleanUpAllCalls(shared_from_this());
  });
}

void IMSCallCommandDriver::handleClientReady_sync() {
  assertSynchronized();
  execute([this] {
    HVU_LOG(fLogger, 40, "Client is now ready to be used. Registering for call status change notification");
    fIMSClient = SystemDeterminationManager::copyIMSClient();
    if (!fIMSClient) return;
    if (!fEventContext) {
      auto context = std::make_unique<EventContext>();
      context->fDriver = weakSelf();
      fEventContext = context.get();
      std::lock_guard<std::mutex> held(gContextsLock);
      gContexts->push_back(std::move(context));
    }
    for (IMSClientEvent event : {EventCallStatusChanged, EventCallBurstDtmfSendComplete, EventIncomingUSSDData,
                                 EventMediaStackSwitchComplete, EventInputFrequencyLevelUpdated,
                                 EventOutputFrequencyLevelUpdated, EventExtCallStatusChanged}) {
      IMSClientRegisterForNotification(fIMSClient.get(), event, true, &IMSCallCommandDriver::onIMSEvent, fEventContext);
    }
  });
}

void IMSCallCommandDriver::onIMSEvent(IMSClientEvent event, TsDictionaryRef dictionary, void* context) {
  const vemo::object copy = dictionary ? hvu::ts_to_vemo(dictionary) : vemo::object();
  if (event != EventInputFrequencyLevelUpdated && event != EventOutputFrequencyLevelUpdated) {
    HVU_LOG(dialLogger(), 40, "[ -- IMS Incoming Event: %s -- ]", IMSClientEventToString(event));
    if (copy.isDictionary()) {
      const vemo::dict entries(copy);
      std::vector<std::string> keys = entries.keys();
      std::sort(keys.begin(), keys.end());
      for (const std::string& key : keys) {
        const vemo::object value = entries.get_value(key);
        std::string text;
        if (value.isString()) {
          text = value.stringValue();
        } else if (value.isInt64()) {
          text = std::to_string(value.int64Value());
        } else if (value.isUInt64()) {
          text = std::to_string(value.uint64Value());
        } else if (value.isBool()) {
          text = trueFalse(value.boolValue());
        } else {
          text = value.description();
        }
        HVU_LOG(dialLogger(), 40, "[ %s: %s ]", key.c_str(), text.c_str());
      }
    }
  }
  auto* holder = static_cast<EventContext*>(context);
  std::shared_ptr<IMSCallCommandDriver> driver = holder ? holder->fDriver.lock() : nullptr;
  if (!driver) {
    HVU_LOG(dialLogger(), 80, "No instance to call the controller. Cannot process IMSClientEvent. Returning.");
    return;
  }
  if (!copy.isDictionary() && event != EventCallBurstDtmfSendComplete) {
    HVU_LOG(dialLogger(), 40,
            "kEventCallStatusChanged: No supportInfo Dictionary, can't really do anything with this notification: %s",
            IMSClientEventToString(event));
    return;
  }
  // The dictionary is valid for this call only: the copy travels to the driver's queue.
  driver->execute([d = driver.get(), event, copy] { d->handleIMSEvent_sync(event, copy); });
}

void IMSCallCommandDriver::handleIMSEvent_sync(IMSClientEvent event, const vemo::object& dictionary) {
  assertSynchronized();
  const vemo::dict info = dictionary.isDictionary() ? vemo::dict(dictionary) : vemo::dict();
  switch (event) {
    case EventCallStatusChanged:
      handleCallStatusChanged_sync(info);
      break;
    case EventCallControlError:
      HVU_LOG(fLogger, 80, "Call Control Error received for call id = %d", callIdOf(info, "kCallId"));
      break;
    case EventCallBurstDtmfSendComplete:
      HVU_LOG(fLogger, 40, "handleCallBurstDtmfSendComplete()");
      break;
    case EventIncomingUSSDData:
      handleIncomingUSSDData_sync(info);
      break;
    case EventMediaStackSwitchComplete:
      handleMediaStackSwitchComplete_sync(info);
      break;
    case EventInputFrequencyLevelUpdated:
    case EventOutputFrequencyLevelUpdated:
      handleFrequencyLevel_sync(event == EventInputFrequencyLevelUpdated, info);
      break;
    case EventExtCallStatusChanged:
      handleExternalCallStatus_sync(info);
      break;
    default:
      HVU_LOG(fLogger, 80, "Unknown event: %s", IMSClientEventToString(event));
      break;
  }
}

void IMSCallCommandDriver::handleEmergencyStateExited_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "VoLTE E911EmergencyMode Exited!");
  getDelegate()->emergencyModeExited(false);
}

void IMSCallCommandDriver::handleCarrierBundleSetup_sync(BundleChangeType type) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "handleCarrierBundleSetup_sync");
  if (type == kBundleChangeTypeUnknown || type == kBundleChangeTypeNoChange || type == kBundleChangeTypeSetupError) {
    HVU_LOG(fLogger, 40, "Ignoring %s", asString(type));
    return;
  }
  fillUpDefaultCallCapabilities_sync();
  getDelegate()->callManagementStateChanged();
}

void IMSCallCommandDriver::handleCallStatusChanged(const vemo::dict& status) {
  execute([this, status] { handleCallStatusChanged_sync(status); });
}

void IMSCallCommandDriver::handleCallStatusChanged_sync(const vemo::dict& status) {
  assertSynchronized();
  const uint8_t callId = callIdOf(status, "kCallId");
  if (fTolvServiceDriver && isNumber(status.get_value("kBasebandCallId"))) {
    const uint8_t basebandCallId = callIdOf(status, "kBasebandCallId");
    HVU_LOG(fLogger, 40, "AT COMMAND dialing with call id: %d, basebandCallId: %d", callId, basebandCallId);
    if (basebandCallId != kNoCallId) fTolvServiceDriver->setCallIdForBasebandCallId(basebandCallId, callId);
  }
  HVU_LOG(fLogger, 40, "Call Indication for call id = %d", callId);
  const vemo::object value = status.get_value("kCallStatus");
  if (!value.isString()) return;
  const std::string callStatus = value.stringValue();
  // The entry of the call, or a default record with the line for an unknown one.
  auto entryOr = [&](const char* unknownLine, int level) {
    auto found = fCallInfos.find(callId);
    if (found != fCallInfos.end()) return found->second;
    HVU_LOG(fLogger, level, "%s%d", unknownLine, callId);
    return CallInfo();
  };
  if (callStatus == "kCallStatusDialing") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: DIALING for %d", callId);
    handleDialing_sync(status, callId);
  } else if (callStatus == "kCallStatusActive") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: ACTIVE for %d", callId);
    handleActive_sync(callId);
  } else if (callStatus == "kCallStatusIncoming") {
    handleIncoming_sync(status, callId);
  } else if (callStatus == "kCallStatusDisconnected") {
    const vemo::object reason = status.get_value("kCallDisconnectionReasonKey");
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: DISCONNECTED for %d with reason %s", callId,
            reason.isString() ? reason.stringValue().c_str() : "NoError");
    handleDisconnected_sync(status, callId);
  } else if (callStatus == "kCallStatusTrying") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: TRYING for %d. Ignoring.", callId);
  } else if (callStatus == "kCallStatusRinging") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: RINGING (Alerting) for %d", callId);
    getDelegate()->callAlerting(entryOr("Received kCallStatusRinging with unknown id: ", 80));
  } else if (callStatus == "kCallStatusInactive") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: HOLD for %d", callId);
    getDelegate()->callHoldStateChanged(entryOr("Received kCallStatusInactive with unknown id: ", 80));
  } else if (callStatus == "kCallStatusJoined") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: CONFERENCE for %d", callId);
  } else if (callStatus == "kCallStatusConferenceSubscribeFailed" ||
             callStatus == "kCallStatusConferenceSubscribeSuccess") {
    const bool failed = callStatus == "kCallStatusConferenceSubscribeFailed";
    HVU_LOG(fLogger, 40, "%s Ambiguous Multi Party for call :%d", failed ? "Setting" : "Un-setting", callId);
    setAmbiguousMultiParty(failed ? 1 : 0);
    getDelegate()->callManagementStateChanged();
  } else if (callStatus == "kCallStatusMergedCalls") {
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: MERGED for %d", callId);
    getDelegate()->callsMerged(CallInfo());
    for (auto& [id, entry] : fCallInfos) entry.fMultiParty = true;
  } else if (callStatus == "kCallStatusMergeCallsFailed") {
    HVU_LOG(fLogger, 80, "-------->IMS Incoming Indication: MERGE FAILED for %d", callId);
    getDelegate()->callControlFailed();
  } else if (callStatus == "kCallStatusPlayLRBT" || callStatus == "kCallStatusStopLRBT") {
    const bool play = callStatus == "kCallStatusPlayLRBT";
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: %s RBT for %d", play ? "Play" : "Stop", callId);
    auto found = fCallInfos.find(callId);
    if (found != fCallInfos.end()) {
      getDelegate()->audioToneRelayChanged(found->second, play ? 1 : 0);
    } else {
      HVU_LOG(fLogger, 80, "Received %s RBT with unknown id: %d", play ? "Play" : "Stop", callId);
    }
  } else if (callStatus == "kCallStatusMediaActive" || callStatus == "kCallStatusMediaInactive") {
    const bool active = callStatus == "kCallStatusMediaActive";
    HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: MEDIA %s for %d", active ? "ACTIVE" : "INACTIVE", callId);
    if (fCallInfos.count(callId)) {
      getDelegate()->mediaStatusChanged(0, active);
    } else {
      HVU_LOG(fLogger, 80, "Received call media status %d, with unknown id %d", active ? 1 : 0, callId);
    }
  }
}

void IMSCallCommandDriver::handleDialing_sync(const vemo::dict& status, uint8_t callId) {
  assertSynchronized();
  const vemo::object uuidValue = status.get_value("kCallUuid");
  if (!uuidValue.isString() || uuidValue.stringValue().empty()) {
    HVU_LOG(fLogger, 40, "Other Call dialing STK call");
    execute([this, callId] { handleDialBBCallResponse(callId); });
    return;
  }
  const std::string uuidText = uuidValue.stringValue();
  HVU_LOG(fLogger, 40, "Dialing Call with UUID: %s, call Id: %d", uuidText.c_str(), callId);
  auto uuid = CallUUIDRef::adopt(TsUUIDCreateFromString(uuidText.c_str()));
  CallInfo call;
  if (!uuid || !getDelegate()->getCallInfo(uuid, call)) {
    HVU_LOG(fLogger, 40, "Error: Call dialing with unknown UUID");
    return;
  }
  call.fCallId = callId;
  addCallInfoForId(call, callId);
  getDelegate()->dialError(call);
  if (callId != kNoCallId) execute([this, call] { getDelegate()->stkCallDialing(call); });
}

void IMSCallCommandDriver::handleDialBBCallResponse(uint8_t callId) {
  assertSynchronized();
  if (fBasebandDialledCalls.empty()) {
    HVU_LOG(fLogger, 80, "IMSCallCommandDriver::handleDialBBCallResponse, the BBDialed call queue is empty");
    return;
  }
  CallInfo call = fBasebandDialledCalls.front();
  fBasebandDialledCalls.pop_front();
  call.fCallId = callId;
  addCallInfoForId(call, callId);
  execute([this, call] { getDelegate()->stkCallDialing(call); });
}

void IMSCallCommandDriver::handleActive_sync(uint8_t callId) {
  assertSynchronized();
  CallInfo call;
  auto found = fCallInfos.find(callId);
  if (found != fCallInfos.end()) {
    call = found->second;
  } else {
    HVU_LOG(fLogger, 40, "Received kCallStatusActive with unknown id: %d", callId);
  }
  auto sameId = [callId](const CallInfo& c) { return c.fCallId == callId; };
  const std::vector<CallInfo> held = getDelegate()->getHeldCalls();
  const std::vector<CallInfo> active = getDelegate()->getActiveCalls();
  const bool known = std::any_of(held.begin(), held.end(), sameId) || std::any_of(active.begin(), active.end(), sameId);
  getDelegate()->callActive(call, 1);
  if (!known) {
    if (auto stk = simToolkit()) stk->reportCallConnected(callId);
  }
  if (isEmergency(call)) event::emergencyCallConnected();
}

void IMSCallCommandDriver::handleIncoming_sync(const vemo::dict& status, uint8_t callId) {
  assertSynchronized();
  const bool waiting = !getDelegate()->getActiveCalls().empty();
  HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: %s for %d", waiting ? "WAITING" : "INCOMING", callId);
  if (!isCallAllowed(waiting)) {
    HVU_LOG(fLogger, 80, "Incoming call is not allowed, ending call.");
    // A lone refused call is left to ring out, as the IMS daemon expects no answer for it.
    if (waiting) IMSEndCallWithReason(fIMSClient.get(), callId, ims::kCallEndReasonCallWaitingDisabled);
    return;
  }
  CallInfo call;
  call.fCallId = callId;
  call.fDirection = CallDirection::MobileTerminated;
  if (status.contains("kIncomingCallerIdBlocked")) {
    HVU_LOG(fLogger, 40, "Incoming call with caller id blocked");
    call.fPresentationIndicator = PresentationIndicator::Restricted;
    call.fPhoneNumber = "";
  } else if (status.contains("kIncomingCallerId")) {
    call.fPhoneNumber = status.getString("kIncomingCallerId");
    HVU_LOG(fLogger, 40, "Incoming call from number = %s", call.fPhoneNumber.c_str());
    call.fPresentationIndicator = PresentationIndicator::Available;
  } else {
    HVU_LOG(fLogger, 40, "Incoming call with no caller id information");
    call.fPresentationIndicator = PresentationIndicator::Unavailable;
    call.fPhoneNumber = "";
  }
  if (status.contains("kIncomingCallerName")) call.fCallerName = status.getString("kIncomingCallerName");
  addCallInfoForId(call, callId);
  if (waiting) {
    getDelegate()->callWaiting(call);
  } else {
    getDelegate()->incomingCall(call, shared_from_this());
  }
  if (auto stk = simToolkit()) stk->reportIncomingCall(callId);
}

void IMSCallCommandDriver::handleDisconnected_sync(const vemo::dict& status, uint8_t callId) {
  assertSynchronized();
  auto found = fCallInfos.find(callId);
  if (found == fCallInfos.end()) {
    HVU_LOG(fLogger, 80, "Received kCallStatusDisconnected with unknown id: %d", callId);
    return;
  }
  CallInfo call = found->second;
  fCallInfos.erase(found);
  struct Reason {
    const char* key;
    const char* line;  // null: none; a line ending in "Id " or "device" takes the call id
    ZIVError error;
  };
  static const Reason kReasons[] = {
      {"kCallDisconnectionReasonNetworkError", "Call Disconnected due to network error with call Id ", kNetworkFailure},
      {"kCallDisconnectionReasonRemoteBusy", "Call Disconnected due to remote user busy with call Id ", kUserBusy},
      {"kIMSCallDisconnectionReasonForbidden",
       "Call Disconnected due to rejection from the network (forbidden) with call Id ", kCallRejected},
      {"kCallDisconnectionReasonMediaTimeout", "Call Disconnected due to media timeout with call Id ", kMediaTimeout},
      {"kCallDisconnectionReasonMediaError", "Call Disconnected due to media error with call Id ", kMediaError},
      {"kCallDisconnectionReasonMediaHeartbeatTimeout",
       "Call Disconnected due to media hold heartbeat timeout with call Id ", kMediaHoldHeartbeatTimeout},
      {"kCallDisconnectionReasonUnknownError", "Call Disconnected due to unknown error with call Id ", kUnknownError},
      {"kCallDisconnectionReasonLocalSocketError", nullptr, kLocalSocketError},
      {"kIMSCallDisconnectionReasonSecondaryDeviceAlreadyInUse",
       "Call Disconnected due another secondary device already on a call ", kSecondaryDeviceAlreadyInUse},
      {"kIMSCallDisconnectionReasonAnsweredElsewhere",
       "Call Disconnected due to the call being answered on another device", kAnsweredElsewhere},
      {"kIMSCallDisconnectionReasonTransferredToOtherDevice",
       "Call Disconnected due to the call being transferred to another device", kCallHandedToAnotherDevice},
      {"kIMSCallDisconnectionReasonAccessBarring", "Call Disconnected due to Access barring, call Id ",
       kOperatorDeterminedBarring},
  };
  const vemo::object reasonValue = status.get_value("kCallDisconnectionReasonKey");
  bool end = true;
  if (!reasonValue.isString()) {
    HVU_LOG(fLogger, 40, "Received kCallStatusDisconnected without a reason string");
  } else {
    const std::string reason = reasonValue.stringValue();
    if (reason == "kIMSCallDisconnectionReasonNoEmergencyCallLocation") {
      HVU_LOG(fLogger, 40,
              "Call Disconnected because emergency calls over WiFi not allowed in this location; call Id %d", callId);
      HVU_LOG(fLogger, 40, "Displaying a pop-up");
      call.fDisconnectError = kNoError;
      showNoEmergencyLocationNotice();
    } else if (reason == "kCallDisconnectionReasonTimeout") {
      HVU_LOG(fLogger, 40, "Call Disconnected due to timeout, will be falling back to CS");
      call.fDisconnectError = kImsTimeout;
      getDelegate()->triggerSilentRedialOverCS(call, SilentRedialOverCSReason::Timeout);
      end = false;
    } else if (reason == "kCallDisconnectionReasonRequiresCSFB") {
      HVU_LOG(fLogger, 40, "Call Disconnected due to error that requires falling back to CS");
      call.fDisconnectError = kImsSipError;
      getDelegate()->triggerSilentRedialOverCS(call, SilentRedialOverCSReason::SipError);
      end = false;
    } else if (reason == "kCallDisconnectionReasonEmergencySessionRequired") {
      call.fDisconnectError = kEmergencySessionRequired;
      end = false;
      const bool overIMS = imsConfigTrue("Voice", "DialAsEmergencyOverIMSForUndetectedEmergency");
      if (!isEmergency(call)) {
        if (overIMS) {
          getDelegate()->triggerSilentRedialOverIMS(call, SilentRedialOverIMSReason::UndetectedEmergency);
        } else {
          HVU_LOG(fLogger, 40, "Network tells us this is an emergency call and it needs to be redialed over CS");
          getDelegate()->triggerSilentRedialOverCS(call, SilentRedialOverCSReason::UndetectedEmergency);
        }
      } else if (overIMS) {
        HVU_LOG(fLogger, 40, "Network tells us this is an emergency call and it needs to be redialed over CS");
        getDelegate()->triggerSilentRedialOverCS(call, SilentRedialOverCSReason::SipError);
      }
    } else {
      call.fDisconnectError = kNoError;
      for (const Reason& r : kReasons) {
        if (reason != r.key) continue;
        call.fDisconnectError = r.error;
        if (r.line) {
          const std::string_view line = r.line;
          const bool withId = line.ends_with("Id ") || line.ends_with("device");
          HVU_LOG(fLogger, 40, "%s%s", r.line, withId ? std::to_string(callId).c_str() : "");
        }
        break;
      }
    }
  }
  if (end) {
    getDelegate()->callEnded(call, true);
    if (auto stk = simToolkit()) stk->reportCallEnded(callId, status.getBool("kIMSCallDisconnectionIsLocalKey", false));
  }
  CallInfo waitingCall;
  if (getDelegate()->getWaitingCall(waitingCall)) {
    HVU_LOG(fLogger, 20, "Call disconnected with a Waiting call. Moving that call to Incoming.");
    HVU_LOG(fLogger, 40, "-------->WAITING to INCOMING for %u", waitingCall.fCallId);
    getDelegate()->incomingCall(waitingCall, shared_from_this());
  }
}

void IMSCallCommandDriver::showNoEmergencyLocationNotice() {
  auto l10n = hvu::Singleton<LocalizationHandler>::instance();
  hvu::ts::TsStringSharedRef header;
  hvu::ts::TsStringSharedRef button;
  if (l10n) {
    header = l10n->copyLocalizedString(TSSTR(kLocalizationTableAlertDialog), TSSTR("COUNTRY_DISABLED_WIFI_EMERGENCY_CALL"),
                                       TSSTR("Emergency Call Not Available in This Location"));
    button = l10n->copyLocalizedString(TSSTR(kLocalizationTableAlertDialog), TSSTR("CANCEL"), TSSTR("Cancel"));
  }
  const std::string headerText = header ? std::string(TsStringGetView(header.get()))
                                        : "Emergency Call Not Available in This Location";
  const std::string buttonText = button ? std::string(TsStringGetView(button.get())) : "Cancel";
  std::lock_guard<std::mutex> held(noticeLock());
  if (noticeSeam()) {
    noticeSeam()(headerText, buttonText);
    return;
  }
  auto h = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(headerText));
  auto b = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(buttonText));
  displayNotice(h.get(), nullptr, b.get());
}

void IMSCallCommandDriver::setNoticeForTesting(NoticeSeam seam) {
  std::lock_guard<std::mutex> held(noticeLock());
  noticeSeam() = std::move(seam);
}

std::mutex& IMSCallCommandDriver::noticeLock() {
  static auto* lock = new std::mutex;  // never destroyed
  return *lock;
}

IMSCallCommandDriver::NoticeSeam& IMSCallCommandDriver::noticeSeam() {
  static auto* seam = new NoticeSeam;  // never destroyed
  return *seam;
}

void IMSCallCommandDriver::handleExternalCallStatus_sync(const vemo::dict& status) {
  assertSynchronized();
  const std::string id = status.getString("kExtCallId");
  const std::string state = status.getString("kExtCallState");
  HVU_LOG(fLogger, 40, "-------->IMS Incoming Indication: EXTERNAL CALL for %s with state %s", id.c_str(), state.c_str());
  auto found = std::find_if(fKeswoldCalls.begin(), fKeswoldCalls.end(), [&](const auto& e) { return e.first == id; });
  if (state == "terminated") {
    if (found != fKeswoldCalls.end()) {
      HVU_LOG(fLogger, 40, "Keswold call ended. Removing %s from our Keswold call list", id.c_str());
      fKeswoldCalls.erase(found);
    } else {
      HVU_LOG(fLogger, 80, "Got Keswold call %s but could not find it in our list to remove. Ignoring.", id.c_str());
    }
  } else if (state == "confirmed") {
    if (found == fKeswoldCalls.end()) {
      HVU_LOG(fLogger, 40, "Got new Keswold call. Adding %s to our Keswold call list", id.c_str());
      fKeswoldCalls.emplace_back(id, state);
    } else {
      HVU_LOG(fLogger, 40, "Got Keswold call %s to add but call already in our list. Ignoring.", id.c_str());
    }
  }
}

void IMSCallCommandDriver::handleIncomingUSSDData_sync(const vemo::dict& status) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "handleIncomingUSSDData");
  if (status.contains("kIncomingUSSDData")) {
    getDelegate()->ussdResponse(status.getBool("kFurtherInfoRequired", false), status.getString("kIncomingUSSDData"), 0,
                                true);
  } else {
    getDelegate()->ussdResponse(false, "", 0, false);
  }
}

void IMSCallCommandDriver::handleMediaStackSwitchComplete_sync(const vemo::dict& status) {
  assertSynchronized();
  if (!status.contains("kPreferredMediaStackKey")) {
    HVU_LOG(fLogger, 80, "No Media Stack type in the event");
    return;
  }
  getDelegate()->setCallSubTypeForAllCalls(status.getString("kPreferredMediaStackKey") == "kPreferredMediaStackAP"
                                               ? PhoneCallSubType::Wifi
                                               : PhoneCallSubType::VoLTE);
}

void IMSCallCommandDriver::handleFrequencyLevel_sync(bool input, const vemo::dict& status) {
  assertSynchronized();
  const vemo::object level = status.get_value("kIMSAudioFrequencyLevel");
  if (!level.isData()) return;
  const char* name = input ? "kIMSEventInputFrequencyLevelUpdated" : "kIMSEventOutputFrequencyLevelUpdated";
  const uint8_t callId = callIdOf(status, "kCallId");
  uint32_t target = 0;
  if (callId == kNoCallId) {
    if (fCallInfos.empty() || !fCallInfos.begin()->second.fMultiParty) {
      HVU_LOG(makeModuleLogger(5), 40, "%s: DefaultCallId not found", name);
      return;
    }
    target = fCallInfos.begin()->first;
  } else {
    auto found = fCallInfos.find(callId);
    if (found == fCallInfos.end()) {
      HVU_LOG(makeModuleLogger(5), 40, "%s: Call with callId %d not found", name, callId);
      return;
    }
    target = found->first;
  }
  auto data = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(level));
  getDelegate()->callFrequencyLevelChanged(input, target, data.get());
}

// ---- the call table and the dump

void IMSCallCommandDriver::addCallInfoForId(const CallInfo& call, uint8_t callId) {
  assertSynchronized();
  if (callId == kNoCallId) {
    HVU_LOG(fLogger, 80, "IMSCallCommandDriver::addCallInfoForId received invalid call Id");
    return;
  }
  fCallInfos[callId] = call;
}

std::optional<CallInfo> IMSCallCommandDriver::getCallInfoForId(uint8_t callId) const {
  assertSynchronized();
  auto found = fCallInfos.find(callId);
  if (found == fCallInfos.end()) return std::nullopt;
  return found->second;
}

std::string IMSCallCommandDriver::dumpState() {
  std::string text = CallCommandDriver::dumpState();
  text += "IMSCommandDriver has " + std::to_string(fCallInfos.size()) + " calls\n";
  text += "Secondary Device (Keswold) calls: " + std::to_string(fKeswoldCalls.size()) + "\n";
  for (const auto& [id, state] : fKeswoldCalls) text += "\t" + id + "/" + state + "\n";
  return text;
}

// ---- capabilities, admission

void IMSCallCommandDriver::resetCallCapabilities() {
  execute([this] {
    fillUpDefaultCallCapabilities_sync();
    getDelegate()->callManagementStateChanged();
  });
}

bool IMSCallCommandDriver::canDial(bool) {
  if (isReady()) return true;
  HVU_LOG(fLogger, 80, "IMS daemon not ready. Cannot dial calls.");
  return false;
}

bool IMSCallCommandDriver::prepareToDial(const CallInfo& call) {
  if (fWifiMode && isTTYEnabled()) {
    HVU_LOG(fLogger, 40,
            "We are in Wifi mode and TTY mode. TTY is not supported on Wifi. %s cannot dial. "
            "IMSCommandDriver::prepareToDial returning false",
            uuidToString(call.fUuid).c_str());
    return false;
  }
  return true;
}

bool IMSCallCommandDriver::voiceCallsAllowedRightNow() {
  record("voiceCallsAllowedRightNow");
  return getDelegate()->areVoiceCallsAllowed();
}

void IMSCallCommandDriver::enableVoicePrivacy(bool) {
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::enableVoicePrivacy is not supported");
}

// ---- the dial path

void IMSCallCommandDriver::dial(const CallInfo& call) {
  if (auto subscriber = getSubscriberInterface()) {
    std::string answer;
    if (!subscriber::queryImsParameters(*subscriber, kSimCallControlItem, answer)) {
      requiresCivicLocation(call, 0, kNoCallId);
      return;
    }
  }
  performSimCallControlAndDial(call);
}

void IMSCallCommandDriver::performSimCallControlAndDial(const CallInfo& call) {
  std::shared_ptr<SimToolkitInterface> stk = simToolkit();
  // Without a SIM toolkit model there is nobody to ask: the call goes on as allowed.
  if (!stk) {
    requiresCivicLocation(call, 0, kNoCallId);
    return;
  }
  std::weak_ptr<IMSCallCommandDriver> weak = weakSelf();
  stk->requestCallControl(call.fPhoneNumber, call.fPhoneNumberType,
                          [weak, call](int32_t result, const std::string& number, PhoneNumberType type) {
                            auto driver = weak.lock();
                            if (!driver) return;
                            driver->execute([d = driver.get(), call, result, number, type] {
                              HVU_LOG(d->fLogger, 40, "IMSCallCommandDriver::performSimCallControlAndDial - Result - %s",
                                      simCallControlResultName(result));
                              if (result == 1) {
                                d->getDelegate()->callEnded(call, true);
                                return;
                              }
                              if (result == 2) {
                                HVU_LOG(d->fLogger, 40,
                                        "IMSCallCommandDriver::performSimCallControlAndDial - Modified Destination "
                                        "Number from %s to %s",
                                        call.fPhoneNumber.c_str(), number.c_str());
                              }
                              CallInfo dialled = call;
                              if (result == 2) {
                                dialled.fPhoneNumber = number;
                                dialled.fPhoneNumberType = type;
                              }
                              d->requiresCivicLocation(dialled, 0, kNoCallId);
                            });
                          });
}

void IMSCallCommandDriver::requiresCivicLocation(const CallInfo& call, int32_t isBasebandDialled,
                                                 uint8_t basebandCallId) {
  const bool emergency = isEmergency(call);
  const bool wifi = call.fCallSubType == PhoneCallSubType::Wifi;
  bool needsCivic = false;
  if (!wifi || emergency) {
    HVU_LOG(dialLogger(), 40, "Call does not need civic location. Emergency: %s, Wifi Call: %s", trueFalse(emergency),
            trueFalse(wifi));
  } else {
    const vemo::object codes = imsConfigValue("Signaling", "LocalShortCodeNumbers");
    if (!codes.isNull()) {
      if (codes.isArray()) {
        vemo::array list(codes);
        for (size_t i = 0; i < list.size() && !needsCivic; ++i) {
          const vemo::object code = list.at(i);
          needsCivic = code.isString() && code.stringValue() == call.fPhoneNumber;
        }
      }
      HVU_LOG(dialLogger(), 40, "Call requires civic location info? %s", trueFalse(needsCivic));
    }
  }
  const bool civicRequested =
      needsCivic && hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->requestCivicInfo();
  const bool fromBaseband = isBasebandDialled != 0;
  execute([this, call, civicRequested, fromBaseband, basebandCallId] {
    continueDial_sync(call, civicRequested, fromBaseband, basebandCallId);
  });
}

void IMSCallCommandDriver::continueDial_sync(const CallInfo& call, bool civicRequested, bool isBasebandDialled,
                                             uint8_t basebandCallId) {
  assertSynchronized();
  if (civicRequested) {
    holdForCivicLocation_sync(call, isBasebandDialled, basebandCallId);
  } else if (call.fPulledCall) {
    pullCall_sync(call, isBasebandDialled, basebandCallId);
  } else {
    performDial_sync(call, isBasebandDialled, basebandCallId);
  }
}

void IMSCallCommandDriver::holdForCivicLocation_sync(const CallInfo& call, bool isBasebandDialled,
                                                     uint8_t basebandCallId) {
  assertSynchronized();
  if (fWaitingForCivicLocation) {
    // Only one call can wait for the address: the earlier one fails rather than vanish.
    HVU_LOG(fLogger, 80, "Another short code call replaces the held call %s, which fails",
            uuidToString(fPendingCallInfo.fUuid).c_str());
    if (fPendingCallInfo.fUuid) getDelegate()->callDialFailed(fPendingCallInfo.fUuid);
  }
  HVU_LOG(fLogger, 40, "Requested civic info, pending the call until we get an update w/ the location information");
  fWaitingForCivicLocation = true;
  fPendingCallInfo = call;
  fPendingIsBasebandDialled = isBasebandDialled;
  fPendingBasebandCallId = basebandCallId;
  // The block only posts: the timer is let go on the queue, never from inside its own block.
  std::weak_ptr<IMSCallCommandDriver> weak = weakSelf();
  fShortCodeCallTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      "Short Code Call Timer", hvu::TimerService::kMonotonic, kShortCodeCallTimeoutMicros, getQueue(),
      [weak] {
        if (auto driver = weak.lock()) driver->execute([d = driver.get()] { d->handleShortCodeTimerExpired_sync(); });
      });
}

void IMSCallCommandDriver::handleCivicStateAvailable_sync() {
  assertSynchronized();
  if (!fWaitingForCivicLocation) return;
  fShortCodeCallTimer.reset();
  HVU_LOG(fLogger, 40, "Got civic location information, continuing with call");
  releaseHeldCall_sync(true);
}

void IMSCallCommandDriver::handleShortCodeTimerExpired_sync() {
  assertSynchronized();
  // A timer replaced or dropped after it fired has nothing to release.
  if (!fShortCodeCallTimer) return;
  fShortCodeCallTimer.reset();
  if (!fWaitingForCivicLocation) return;
  HVU_LOG(fLogger, 40, "Short code timer expired, continuing with call");
  releaseHeldCall_sync(false);
}

void IMSCallCommandDriver::releaseHeldCall_sync(bool withCivicInfo) {
  assertSynchronized();
  const CallInfo call = fPendingCallInfo;
  const bool isBasebandDialled = fPendingIsBasebandDialled;
  const uint8_t basebandCallId = fPendingBasebandCallId;
  fWaitingForCivicLocation = false;
  fPendingCallInfo = CallInfo();
  fPendingIsBasebandDialled = false;
  fPendingBasebandCallId = kNoCallId;
  performDial_sync(call, isBasebandDialled, basebandCallId, withCivicInfo);
}

void IMSCallCommandDriver::pullCall_sync(const CallInfo& call, bool isBasebandDialled, uint8_t basebandCallId) {
  assertSynchronized();
  const std::string uuid = uuidToString(call.fUuid);
  const bool external = std::any_of(fKeswoldCalls.begin(), fKeswoldCalls.end(),
                                    [&](const auto& entry) { return entry.first == uuid; });
  if (external) {
    HVU_LOG(fLogger, 40, "Pulling call via replaces header");
    if (!isReady() || !IMSPullCall(fIMSClient.get(), uuid, nullptr)) dialFailed_sync(call, uuid);
    return;
  }
  HVU_LOG(fLogger, 40, "Pulling call via short code");
  if (hasNumber(call)) {
    performDial_sync(call, isBasebandDialled, basebandCallId);
    return;
  }
  HVU_LOG(fLogger, 80, "No short code found. Cannot pull this call, ending it!");
  getDelegate()->callDialFailed(call.fUuid);
}

void IMSCallCommandDriver::performDial_sync(const CallInfo& call, bool isBasebandDialled, uint8_t basebandCallId,
                                            bool withCivicInfo) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "PerformDial number: %s, bbCall: %d %s", call.fPhoneNumber.c_str(), isBasebandDialled ? 1 : 0,
          asString(call).c_str());
  std::string dialString = call.fPhoneNumber.substr(0, call.fPhoneNumber.find_first_of(",;"));
  vemo::dict options;

  if (call.fClirMode == 2) {
    options.set_value("kCallCallingLineIdRestrictionEnabled", vemo::makeBool(true));
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::performDial : CLIR enabled");
  } else if (call.fClirMode == 1) {
    options.set_value("kCallCallingLineIdRestrictionEnabled", vemo::makeBool(false));
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::performDial : CLIR disabled");
  } else if (modelMaskContains(kModelMaskClirQuery)) {
    std::shared_ptr<ZIVSettingsModel> settings;
    if (ZIVRadioModule* radio = getRadioModule()) settings = radio->getSettingsModel();
    if (settings && settings->getCallingLineIdRestrictionState() == 1) {
      options.set_value("kCallCallingLineIdRestrictionEnabled", vemo::makeBool(true));
      HVU_LOG(fLogger, 40, "IMSCallCommandDriver::performDial : CLIR enabled");
    }
  }

  if (isTTYEnabled()) {
    options.set_value("kCallTTYEnabled", vemo::makeBool(true));
    HVU_LOG(fLogger, 40, "Starting call with TTY mode enabled");
  } else {
    options.set_value("kCallTTYEnabled", vemo::makeBool(false));
    HVU_LOG(fLogger, 20, "Starting call with TTY mode disabled");
  }

  if (call.fUuid) {
    const std::string uuid = uuidToString(call.fUuid);
    HVU_LOG(fLogger, 40, "Sending UUID: %s", uuid.c_str());
    options.set_value("kCallUuid", vemo::makeString(uuid));
  } else {
    HVU_LOG(fLogger, 40, "No uuid string to send");
  }

  if (!call.fAudioSource.empty()) options.set_value("kIMSCallAudioSourceId", vemo::makeString(call.fAudioSource));
  HVU_LOG(fLogger, 20, "Set options for call %u: %s", call.fCallId, options.description().c_str());

  if (fTolvServiceDriver) {
    if (basebandCallId != kNoCallId) {
      options.set_value("kBasebandCallId", vemo::makeInt64(basebandCallId));
    } else if (fATCommandEmergencyBasebandCallId != kNoCallId) {
      HVU_LOG(fLogger, 40, "Dialing E911 call using ATD bbCallId: %d", fATCommandEmergencyBasebandCallId);
      options.set_value("kBasebandCallId", vemo::makeInt64(fATCommandEmergencyBasebandCallId));
      fATCommandEmergencyBasebandCallId = kNoCallId;
    }
  }

  const bool relayed = call.fCallSourceMode == 1;
  options.set_value("kCallRelayEnabled", vemo::makeBool(relayed));
  HVU_LOG(fLogger, 40, "Setting relay mode to %s", relayed ? "Enabled" : "Disabled");

  const vemo::object prefix = imsConfigValue("Signaling", "OutgoingCallPrefix");
  if (!dialString.empty() && dialString[0] == '+' && prefix.isDictionary()) {
    HVU_LOG(fLogger, 40, "Trimming \"+\" character off front of Call destination address");
    dialString.erase(0, 1);
    const vemo::dict rule(prefix);
    std::string local = rule.get_value("Local").isString() ? rule.getString("Local") : "";
    std::string international = rule.get_value("International").isString() ? rule.getString("International") : "";
    if (!local.empty() && !international.empty()) {
      if (local[0] == '+') local.erase(0, 1);
      if (international[0] == '+') international.erase(0, 1);
      if (dialString.rfind(local, 0) != 0) dialString = international + dialString;
    }
  }

  if (!isReady()) {
    dialFailed_sync(call, dialString);
    return;
  }
  if (call.fPhoneNumberType == PhoneNumberType::Emergency ||
      (call.fPhoneNumberType == PhoneNumberType::Emergency_Test && testEmergencyPSAPSupported())) {
    HVU_LOG(fLogger, 40, "Filling the optional emergency parameters");
    fillDictWithEmergencyParams(options, call.fEmergencyCategory);
  }
  // Only the held short-code call carries the civic address; any other call goes without it.
  if (withCivicInfo) {
    const CivicInfo civic = hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->copyCivicInfo();
    if (!civic.fCountry.empty()) {
      HVU_LOG(fLogger, 40, "Filling the optional short code parameters");
      options.set_value("kIMSCallIsShortCode", vemo::makeBool(true));
      options.set_value("kIMSCallLatitude", vemo::makeDouble(civic.fLatitude));
      options.set_value("kIMSCallLongitude", vemo::makeDouble(civic.fLongitude));
      options.set_value("kIMSCallCountry", vemo::makeString(civic.fCountry));
      options.set_value("kIMSCallState", vemo::makeString(civic.fState));
      options.set_value("kIMSCallCity", vemo::makeString(civic.fCity));
      options.set_value("kIMSCallPostalCode", vemo::makeString(civic.fPostalCode));
    }
  }
  auto bridged = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(options));
  if (!IMSStartCall(fIMSClient.get(), dialString, static_cast<TsDictionaryRef>(bridged.get()))) {
    dialFailed_sync(call, dialString);
    return;
  }
  // Queued only once the IMS daemon has the call: its dialing indication brings the call id.
  if (isBasebandDialled) fBasebandDialledCalls.push_back(call);
}

void IMSCallCommandDriver::dialFailed_sync(const CallInfo& call, const std::string& dialString) {
  assertSynchronized();
  HVU_LOG(fLogger, 80, "Error dialing to number %s", dialString.c_str());
  if (call.fUuid) getDelegate()->callDialFailed(call.fUuid);
}

void IMSCallCommandDriver::fillDictWithEmergencyParams(vemo::dict& options, uint32_t emergencyCategory) {
  const std::shared_ptr<RegistrationInfo> registration = registrationInfo();
  auto emergency = e911::EmergencyCallManager::instance();
  if (fEmergencyOverIWLan) {
    const std::string interface = registration->currentNetworkInterface();
    HVU_LOG(fLogger, 40, "emergency network interface: %s", interface.c_str());
    options.set_value("kRegNetworkInterface", vemo::makeString(interface));
  } else {
    int32_t appId = -1;
    std::string interface;
    std::vector<std::string> addresses;
    if (emergency) emergency->getEmergencyPdnInfo(appId, interface, addresses);
    ims::IsimFiles files;
    registration->copyIsimFiles(files);
    files.pcoProxies = addresses;
    options.set_value("kRegSimFiles", hvu::ts_to_vemo(files.Serialize().get()));
    HVU_LOG(fLogger, 40, "emergency network interface: %s", interface.c_str());
    options.set_value("kRegNetworkInterface", vemo::makeString(interface));
    options.set_value("kRegApplicationID", vemo::makeInt64(appId));
  }
  std::string type;
  std::string info;
  if (fEmergencyOverIWLan || (emergency && emergency->isEmergencyPdnOverWifi())) {
    type = "IEEE-802.11a";
    const vemo::object wifiInfo = imsConfigValue("Signaling", "WifiAccessInfo");
    info = wifiInfo.isString() ? wifiInfo.stringValue() : "ffffffffffff";
  } else {
    registration->copyAccessNetwork(type, info);
  }
  options.set_value("kRegNetworkType", vemo::makeString(type));
  if (!info.empty()) options.set_value("kRegNetworkInfo", vemo::makeString(info));
  HVU_LOG(fLogger, 40, "fillDictWithEmergencyParams: Access Type = %s Access Info = %s", type.c_str(), info.c_str());

  const bool home = RoamingHandler::getInstance()->getRoamingStatus(0) != 1;
  bool limited = false;
  if (ZIVRadioModule* radio = getRadioModule()) {
    if (auto model = radio->getRegistrationModel()) limited = model->isLteLimitedService();
  }
  HVU_LOG(fLogger, 40, "emergency params: isHomeCountry = %d isLimitedService = %d", home ? 1 : 0, limited ? 1 : 0);
  options.set_value("kCallIsEmergency", vemo::makeBool(true));
  options.set_value("kRegIsHome", vemo::makeBool(home));
  options.set_value("kRegIsLimitedService", vemo::makeBool(limited));
  options.set_value("kCallEmergencyCategory", vemo::makeInt64(static_cast<int32_t>(emergencyCategory)));

  const ProductConfiguration& product = getProductConfiguration();
  options.set_value("kIMSRegIsPrimaryDevice", vemo::makeBool(product.fIsPrimaryDevice));
  if (!product.fIsPrimaryDevice) {
    // An empty identifier is left out, as the primary's missing equipment information is.
    const std::string id = CarrierEntitlementsInterface::getInstance(false)->getUniqueId();
    if (!id.empty()) options.set_value("kRegDeviceID", vemo::makeString(id));
  } else if (auto subscriber = getSubscriberInterface()) {
    auto equipment = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(subscriber::copyMobileEquipmentInfo(*subscriber));
    const vemo::object imei =
        equipment ? vemo::dict(hvu::ts_to_vemo(equipment.get())).get_value("kHvMobileEquipmentInfoIMEI") : vemo::object();
    if (imei.isString()) {
      options.set_value("kRegDeviceID", imei);
    } else {
      HVU_LOG(fLogger, 80, "No Mobile equipment info found");
    }
  }
  const std::string identity = registration->imsiBasedIdentity();
  HVU_LOG(fLogger, 40, "IMSI based Identity = %s", identity.c_str());
  if (!identity.empty()) options.set_value("kRegIMSIBasedIdentity", vemo::makeString(identity));
}

void IMSCallCommandDriver::dialATCommandEmergencyCall(const CallInfo& call, uint8_t basebandCallId) {
  assertSynchronized();
  if (!isReady()) {
    HVU_LOG(fLogger, 80, "IMS daemon not ready");
    return;
  }
  fATCommandEmergencyBasebandCallId = basebandCallId;
  HVU_LOG(fLogger, 40, "IMSCommandDriver::dialATCommandEmergencyCall dialing: %s bbCallId: %d",
          call.fPhoneNumber.c_str(), basebandCallId);
  getDelegate()->dialNewCallForATCommands(call);
}

std::shared_ptr<SimToolkitInterface> IMSCallCommandDriver::simToolkit() {
  if (!modelMaskContains(kModelMaskSimToolkit)) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getSimToolkitModel() : nullptr;
}

void IMSCallCommandDriver::handleSTKProactiveCall_sync(bool userConfirmation, unsigned int argument) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s",
          userConfirmation ? "handleSTKProactiveCallUserConfirmation" : "handleSTKProactiveCallAlphaDisplay");
  std::shared_ptr<SimToolkitInterface> stk = simToolkit();
  if (!stk) return;
  std::string number;
  int32_t qualifier = 0;
  const bool pending = userConfirmation ? stk->copyPendingSetUpCallForUserConfirmation(number, qualifier)
                                        : stk->copyPendingSetUpCallForAlphaDisplay(number, qualifier);
  int32_t result = 0;
  CallInfo call;
  call.fPhoneNumber = number;
  if (!pending) {
    result = 9;
  } else if (qualifier == 0 || qualifier == 1) {
    CallInfo waiting;
    if (getDelegate()->getActiveCalls().empty() && !getDelegate()->getWaitingCall(waiting) &&
        getDelegate()->getHeldCalls().empty()) {
      requiresCivicLocation(call, 1, kNoCallId);
    } else {
      HVU_LOG(fLogger, 80, "Cannot dial normal STK proactive call to %s as calls already exist", number.c_str());
      result = 6;
    }
  } else if (qualifier == 2 || qualifier == 3) {
    const std::vector<CallInfo> active = getDelegate()->getActiveCalls();
    if (!active.empty() && isReady() &&
        !IMSDeactivateCall(fIMSClient.get(), static_cast<uint8_t>(active.front().fCallId))) {
      logCallError("Call hold Error = ", active.front());
    }
    requiresCivicLocation(call, 1, kNoCallId);
  } else if (qualifier == 4 || qualifier == 5) {
    endAllCalls_sync();
    requiresCivicLocation(call, 1, kNoCallId);
  }
  stk->reportSetUpCallResult(argument, result);
}

// ---- the IMS call status report to the baseband

void IMSCallCommandDriver::sendImsCallStatus(nas::ImsCallStatus status, ZIVError error) {
  if (fWifiMode) return;
  HVU_LOG(fLogger, 20, "Sending IMS Call Status: %swith %s", asString(status), ZIVErrorString(error));
  qmi::Message request(kImsCallStatusMessage);
  std::vector<uint8_t> state;
  putLittleEndian32(state, static_cast<uint32_t>(status));
  request.addTlv(0x01, state);
  std::vector<uint8_t> type;
  putLittleEndian32(type, 1);
  putLittleEndian32(type, 0);
  request.addTlv(0x10, type);
  if (status == nas::ImsCallStatus::Stop) request.addTlv(0x0A, {static_cast<uint8_t>(error == kNoError ? 0 : 1)});
  if (!fNasClient) return;
  std::weak_ptr<IMSCallCommandDriver> weak = weakSelf();
  fNasClient->send(
      request,
      [weak](const qmi::Message&, int failure) {
        auto driver = weak.lock();
        if (!driver) return;
        if (failure != QrsQmiClient::kErrorNone) {
          HVU_LOG(driver->fLogger, 80, "IMS call status update failed with error code %s (0x%x)",
                  QrsQmiClient::errorName(failure), static_cast<unsigned>(failure));
        } else {
          HVU_LOG(driver->fLogger, 20, "IMS call status update successfully completed");
        }
      },
      kImsCallStatusTimeoutMs);
}

// ---- the mode flags

void IMSCallCommandDriver::setWifiMode(bool onWifi) {
  if (onWifi == fWifiMode) {
    HVU_LOG(fLogger, 20, "IMSCommandDriver is already in %s mode", onWifi ? "WiFi" : "LTE");
    return;
  }
  HVU_LOG(fLogger, 40, "IMSCommandDriver switching Wifi Mode from %d to %d", fWifiMode ? 1 : 0, onWifi ? 1 : 0);
  fWifiMode = onWifi;
}

void IMSCallCommandDriver::setEmergencyOverIWLan(bool on) {
  HVU_LOG(fLogger, 40, "IMSCommandDriver set Emergency over iWLan on IMS APN from %d to %d", fEmergencyOverIWLan ? 1 : 0,
          on ? 1 : 0);
  fEmergencyOverIWLan = on;
}

// ---- tests

std::shared_ptr<TolvServiceDriver> IMSCallCommandDriver::copyTolvServiceDriverForTesting() {
  return executeSync([this] { return fTolvServiceDriver; });
}

size_t IMSCallCommandDriver::basebandDialledCountForTesting() {
  return executeSync([this] { return fBasebandDialledCalls.size(); });
}

bool IMSCallCommandDriver::isHoldingCallForTesting() {
  return executeSync([this] { return fWaitingForCivicLocation; });
}

void IMSCallCommandDriver::record(const char* operation) {
  std::lock_guard<std::mutex> held(fLock);
  fRecorded.emplace_back(operation);
}

void IMSCallCommandDriver::recordCallId(const char* operation, uint32_t callId) {
  std::lock_guard<std::mutex> held(fLock);
  fRecordedCallIds.push_back(std::string(operation) + "(" + std::to_string(callId) + ")");
}

std::vector<std::string> IMSCallCommandDriver::recordedCallIds() const {
  std::lock_guard<std::mutex> held(fLock);
  return fRecordedCallIds;
}

std::vector<std::string> IMSCallCommandDriver::recorded() const {
  std::lock_guard<std::mutex> held(fLock);
  return fRecorded;
}

// ---- the call-control operations

bool IMSCallCommandDriver::checkReady() const {
  if (isReady()) return true;
  HVU_LOG(fLogger, 40, "Telephony Daemon is not in a valid state to take requests");
  return false;
}

vemo::dict IMSCallCommandDriver::callOptions(const CallInfo& call) const {
  vemo::dict options;
  if (!call.fAudioSource.empty()) options.set_value("kIMSCallAudioSourceId", vemo::makeString(call.fAudioSource));
  HVU_LOG(fLogger, 20, "Set options for call %u: %s", call.fCallId, options.description().c_str());
  return options;
}

bool IMSCallCommandDriver::answerCall(const CallInfo& call) {
  auto options = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(callOptions(call)));
  return IMSAnswerCall(fIMSClient.get(), static_cast<uint8_t>(call.fCallId), static_cast<TsDictionaryRef>(options.get()));
}

void IMSCallCommandDriver::logCallError(const char* text, const CallInfo& call) const {
  HVU_LOG(fLogger, 80, "%s0 %s", text, asString(call).c_str());
}

bool IMSCallCommandDriver::endCall(const CallInfo& call) {
  HVU_LOG(fLogger, 40, "Ending this call: %s with call id: %u", uuidToString(call.fUuid).c_str(), call.fCallId);
  const bool sent = IMSEndCall(fIMSClient.get(), static_cast<uint8_t>(call.fCallId), false, false);
  if (!sent) HVU_LOG(fLogger, 80, "IMSEndCall failed!");
  return sent;
}

void IMSCallCommandDriver::answerIncomingCall(const CallInfo& call) {
  recordCallId("answerIncomingCall", call.fCallId);
  execute([this, call] {
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::answerIncomingCall number: %s %s", call.fPhoneNumber.c_str(),
            asString(call).c_str());
    if (!checkReady()) return;
    if (!answerCall(call)) HVU_LOG(fLogger, 80, "IMSCallCommandDriver::answerIncomingCall AnswerCall failed");
  });
}

void IMSCallCommandDriver::answerWaitingHoldOther(const CallUUIDRef& uuid) {
  execute([this, uuid] {
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::answerWaitingHoldOther uuid:%s", uuidToString(uuid).c_str());
    if (!checkReady()) return;
    CallInfo waiting;
    const bool hasWaiting = getDelegate()->getWaitingCall(waiting);
    const std::vector<CallInfo> active = getDelegate()->getActiveCalls();
    if (!hasWaiting || active.empty()) {
      HVU_LOG(fLogger, 80, "IMSCallCommandDriver::answerWaitingHoldOther does not have a waiting and an active call");
      HVU_LOG(fLogger, 40, "Waiting: %d Active: %d", hasWaiting ? 1 : 0, active.empty() ? 0 : 1);
    }
    if (hasWaiting && !answerCall(waiting)) logCallError("Call Answer Error = ", waiting);
    if (!active.empty() && !IMSDeactivateCall(fIMSClient.get(), static_cast<uint8_t>(active.front().fCallId))) {
      logCallError("Call Hold Error = ", active.front());
    }
  });
}

void IMSCallCommandDriver::answerWaitingEndActive(int32_t& endedActiveCalls) {
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::answerWaitingEndActive");
  if (!checkReady()) return;
  CallInfo waiting;
  const bool hasWaiting = getDelegate()->getWaitingCall(waiting);
  const std::vector<CallInfo> active = getDelegate()->getActiveCalls();
  if (!hasWaiting || active.empty()) {
    HVU_LOG(fLogger, 80, "IMSCallCommandDriver::answerWaitingEndActive does not have a waiting and an active call");
    HVU_LOG(fLogger, 40, "Waiting: %d Active: %d", hasWaiting ? 1 : 0, active.empty() ? 0 : 1);
  }
  if (active.size() == 1) {
    const CallInfo call = active.front();
    execute([this, call] {
      HVU_LOG(fLogger, 40, "Ending single call with id: %u", call.fCallId);
      endCall(call);
    });
  } else if (active.size() > 1) {
    HVU_LOG(fLogger, 40, "Ending conference call");
    execute([this, active] {
      if (IMSEndConferenceCall(fIMSClient.get(), 0)) return;
      for (const CallInfo& call : active) logCallError("Call EndConferenceCall Error = ", call);
    });
  }
  if (!active.empty() && endedActiveCalls == 0) {
    endedActiveCalls = 1;
    HVU_LOG(fLogger, 40, "numOfActiveCallsEnded incremented to %d", endedActiveCalls);
  }
  if (hasWaiting) {
    execute([this, waiting] {
      HVU_LOG(fLogger, 40, "Answering waiting call %u", waiting.fCallId);
      if (!answerCall(waiting)) logCallError("Call Answer Error = ", waiting);
    });
  }
}

void IMSCallCommandDriver::holdUnHoldActiveCall(const CallUUIDRef&) {
  execute([this] {
    if (!checkReady()) return;
    const std::vector<CallInfo> held = getDelegate()->getHeldCalls();
    if (!held.empty()) {
      if (!IMSActivateCall(fIMSClient.get(), static_cast<uint8_t>(held.front().fCallId), true)) {
        logCallError("Call Swap Error = ", held.front());
      }
      return;
    }
    const std::vector<CallInfo> active = getDelegate()->getActiveCalls();
    if (active.empty()) {
      HVU_LOG(fLogger, 80, "IMSCallCommandDriver::holdUnHoldActiveCall No Active Calls to hold..");
      return;
    }
    if (!IMSDeactivateCall(fIMSClient.get(), static_cast<uint8_t>(active.front().fCallId))) {
      logCallError("Call hold Error = ", active.front());
    }
  });
}

void IMSCallCommandDriver::swapCalls(const CallUUIDRef&) {
  execute([this] {
    if (!checkReady()) return;
    const std::vector<CallInfo> held = getDelegate()->getHeldCalls();
    if (held.empty()) {
      HVU_LOG(fLogger, 80, "IMSCallCommandDriver::swapCalls No Active Calls to hold or held calls to resume..");
      return;
    }
    if (!IMSActivateCall(fIMSClient.get(), static_cast<uint8_t>(held.front().fCallId), true)) {
      logCallError("Call Swap Error = ", held.front());
    }
  });
}

void IMSCallCommandDriver::mergeCalls() {
  execute([this] {
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::mergeCalls ");
    if (!IMSMergeCalls(fIMSClient.get(), {})) HVU_LOG(fLogger, 80, "IMSCallCommandDriver::mergeCalls, MergeCalls failed");
  });
}

void IMSCallCommandDriver::sendToVoicemail(const CallUUIDRef& uuid, VoicemailReason reason) {
  execute([this, uuid, reason] {
    if (!checkReady()) return;
    CallInfo call;
    if (!getDelegate()->getCallInfo(uuid, call)) {
      HVU_LOG(fLogger, 80, "IMSCallCommandDriver::sendToVoicemail, did not get call for uuid: %s",
              uuidToString(uuid).c_str());
      return;
    }
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::sendToVoicemail number: %s reason: %s %s", call.fPhoneNumber.c_str(),
            asString(reason), asString(call).c_str());
    ims::CallEndReason endReason = ims::kCallEndReasonUserTriggered;
    switch (reason) {
      case VoicemailReason::DeferToSecondary:
        endReason = ims::kCallEndReasonDeferToSecondary;
        break;
      case VoicemailReason::DoNotDisturb:
        endReason = ims::kCallEndReasonDoNotDisturb;
        break;
      case VoicemailReason::BlockedCall:
        endReason = ims::kCallEndReasonBlocked;
        break;
      default:
        break;
    }
    if (!IMSEndCallWithReason(fIMSClient.get(), static_cast<uint8_t>(call.fCallId), endReason)) {
      HVU_LOG(fLogger, 80, "IMSCallCommandDriver::sendToVoicemail, EndCall failed");
    }
  });
}

void IMSCallCommandDriver::endHeldCall() {
  execute([this] {
    for (const CallInfo& call : getDelegate()->getHeldCalls()) {
      HVU_LOG(fLogger, 40, "Ending held call with number: %s %s", call.fPhoneNumber.c_str(), asString(call).c_str());
      endCall(call);
    }
  });
}

void IMSCallCommandDriver::endThisCall(const CallInfo& call) {
  recordCallId("endThisCall", call.fCallId);
  execute([this, call] {
    HVU_LOG(fLogger, 40, "IMSCallCommandDriver::endThisCall number: %s %s", call.fPhoneNumber.c_str(),
            asString(call).c_str());
    if (!checkReady()) {
      fCallInfos.clear();
      return;
    }
    endCall(call);
  });
}

void IMSCallCommandDriver::endCallDueToHandover(const CallInfo& call) {
  HVU_LOG_STREAM(fLogger, 80) << "Unexpected CallCommandDriver::endCallDueToHandover " << call.fCallId;
}

void IMSCallCommandDriver::endAllCalls() {
  execute([this] { endAllCalls_sync(); });
}

void IMSCallCommandDriver::endAllCalls_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::endAllCalls");
  if (!checkReady()) return;
  bool conferenceEnded = false;
  for (const auto& [id, call] : fCallInfos) {
    if (call.fMultiParty) {
      if (conferenceEnded) continue;
      conferenceEnded = true;
      HVU_LOG(fLogger, 40, "Ending the conference call");
      IMSEndConferenceCall(fIMSClient.get(), 0);
      continue;
    }
    endCall(call);
  }
}

void IMSCallCommandDriver::recordDisconnectStats(const CallInfo& call) {
  const auto rat = (call.getCallFlags() & 0x40000) != 0 ? IMSSpecificRadioActiveTechnology::RatWifi
                                                        : IMSSpecificRadioActiveTechnology::RatVoLTE;
  const ZIVError error = call.fDisconnectError.value_or(kNoError);
  HVU_LOG(fLogger, 20, "What we are writing into disconnect stats file: Duration: %u Cause: %s ModemErr: %d Rat: %s",
          call.fDuration, ZIVErrorString(error), call.fBasebandDisconnectCause, asString(rat));
  ZIVStatsLog::getInstance()->log(5, "disconnect: duration=%u;cause=%s;modemErr=%d;rat=%d", call.fDuration,
                                  ZIVErrorString(error), call.fBasebandDisconnectCause, static_cast<int>(rat));
}

void IMSCallCommandDriver::applyCallSource(const CallInfo& call) {
  if (!checkReady()) return;
  if (call.fCallId == kInvalidCallId) {
    HVU_LOG(fLogger, 40, "IMSCommandDriver::applyCallSource doesn't have a valid callId");
    return;
  }
  vemo::dict options;
  options.set_value("kCallRelayEnabled", vemo::makeBool(call.fCallSourceMode == 1));
  auto bridged = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(options));
  IMSSetRelayMode(fIMSClient.get(), static_cast<uint8_t>(call.fCallId), static_cast<TsDictionaryRef>(bridged.get()));
}

void IMSCallCommandDriver::sendDTMFDigits(const std::string& digits, uint32_t) {
  HVU_LOG(fLogger, 20, "Burst Dtmf");
  if (checkReady()) IMSSendBurstDtmf(fIMSClient.get(), std::vector<uint8_t>(digits.begin(), digits.end()));
  // The user hears the digits whether or not the IMS daemon takes them.
  if (auto audio = getDelegate()->getAudioDriver()) {
    audio->playLocalDtmfTone(std::vector<char>(digits.begin(), digits.end()), false);
  } else {
    HVU_LOG(fLogger, 80, "IMSCallCommandDriver::sendDTMFDigits Did not get a valid CallAudioDriver");
  }
}

void IMSCallCommandDriver::startDTMFDigit(char digit, uint32_t, int32_t) {
  HVU_LOG(fLogger, 20, "Start Dtmf digit:%c", digit);
  if (checkReady()) IMSStartTone(fIMSClient.get(), static_cast<unsigned char>(digit));
}

void IMSCallCommandDriver::stopDTMFDigit(uint32_t, int32_t) {
  HVU_LOG(fLogger, 20, "Stop Dtmf digit");
  if (checkReady()) IMSStopTone(fIMSClient.get());
}

void IMSCallCommandDriver::cancelUssdSession() {
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::cancelUssdSession");
  if (checkReady()) IMSClientCancelUSSDSession(fIMSClient.get());
}

void IMSCallCommandDriver::sendUSSDProcedure(const std::string& text) {
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::sendUSSDProcedure");
  if (checkReady()) IMSClientSendUSSDData(fIMSClient.get(), text);
}

void IMSCallCommandDriver::sendUSSDUserReply(const std::string& text) {
  HVU_LOG(fLogger, 40, "IMSCallCommandDriver::sendUSSDUserReply");
  if (checkReady()) IMSClientSendUSSDData(fIMSClient.get(), text);
}

bool IMSCallCommandDriver::isUSSDSupported() {
  if (modelMaskContains(kModelMaskClirQuery)) {
    std::shared_ptr<ZIVSettingsModel> settings;
    if (ZIVRadioModule* radio = getRadioModule()) settings = radio->getSettingsModel();
    if (settings && settings->isUsing3GPPTechnology()) return true;
  }
  HVU_LOG(fLogger, 40, "We are CDMA technology; USSD is not supported");
  return false;
}

bool IMSCallCommandDriver::isUSSDEnabled() { return imsConfigTrue("Signaling", "ussdEnabled"); }

void IMSCallCommandDriver::setPreferredMediaStack(bool overWifi, int32_t emergencySelector) {
  if (!isReady()) return;
  const int32_t appId = emergencySelector == 1 ? e911::EmergencyCallManager::instance()->getAppId() : registrationInfo()->imsApplicationId();
  HVU_LOG(fLogger, 40, "IMSCommandDriver setting media stack to %s with applicationId of %d", overWifi ? "AP" : "BB",
          appId);
  vemo::dict info;
  info.set_value("kPreferredMediaStackKey", vemo::makeString(overWifi ? "kPreferredMediaStackAP" : "kPreferredMediaStackBaseband"));
  info.set_value("kRegApplicationID", vemo::makeInt64(appId));
  auto bridged = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(info));
  IMSSetPreferredMediaStack(fIMSClient.get(), static_cast<TsDictionaryRef>(bridged.get()));
}

bool IMSCallCommandDriver::RegistrationInfo::copyIsimFiles(ims::IsimFiles&) { return false; }

namespace {
std::mutex gRegistrationInfoLock;
std::shared_ptr<IMSCallCommandDriver::RegistrationInfo>& boundRegistrationInfo() {
  static auto* info = new std::shared_ptr<IMSCallCommandDriver::RegistrationInfo>;  // never destroyed
  return *info;
}
}  // namespace

void IMSCallCommandDriver::bindRegistrationInfo(std::shared_ptr<RegistrationInfo> info) {
  std::lock_guard<std::mutex> held(gRegistrationInfoLock);
  boundRegistrationInfo() = std::move(info);
}

std::shared_ptr<IMSCallCommandDriver::RegistrationInfo> IMSCallCommandDriver::registrationInfo() {
  std::lock_guard<std::mutex> held(gRegistrationInfoLock);
  if (!boundRegistrationInfo()) boundRegistrationInfo() = std::make_shared<RegistrationInfo>();
  return boundRegistrationInfo();
}
