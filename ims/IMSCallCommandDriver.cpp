#include "ims/IMSCallCommandDriver.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/RadioModuleEvents.h"
#include "ZIV/Modules/CallModule/TolvServiceDriver.h"

namespace {
const bool kBound = [] {
  IMSCommandDriver::bindMaker(&IMSCallCommandDriver::make);
  return true;
}();

// A call id of an IMS daemon report: 8 bits, 255 (none) when missing or not a number.
uint8_t callIdOf(const vemo::dict& status, const char* key) {
  const vemo::object value = status.get_value(key);
  if (value.isInt64()) return static_cast<uint8_t>(value.int64Value());
  if (value.isUInt64()) return static_cast<uint8_t>(value.uint64Value());
  return static_cast<uint8_t>(kInvalidCallId);
}

bool isNumber(const vemo::object& value) { return value.isInt64() || value.isUInt64(); }

// "Signaling" / "enableATCommandMode": only a boolean true turns the mode on.
bool carrierEnablesATCommandMode() {
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      CopyIMSConfigValue(TSSTR("Signaling"), TSSTR("enableATCommandMode"), kTsBooleanFalse));
  return value && TsGetTypeID(value.get()) == TsBooleanGetTypeID() &&
         TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}
}  // namespace

IMSCallCommandDriver::IMSCallCommandDriver(dispatch::QueueRef queue, std::string name,
                                           std::shared_ptr<CallControllerCommandDriverDelegate> delegate)
    : IMSCommandDriver(std::move(queue), std::move(name), std::move(delegate)) {
  fCallCapabilities[kMaxSupportedCallCountKey] = 6;
  fCallCapabilities[kMaxMultiPartyCallCountKey] = 5;
}

std::shared_ptr<IMSCommandDriver> IMSCallCommandDriver::make(
    dispatch::QueueRef queue, std::string name, std::shared_ptr<CallControllerCommandDriverDelegate> delegate) {
  (void)kBound;
  return make_shared_ptr(new IMSCallCommandDriver(std::move(queue), std::move(name), std::move(delegate)));
}

void IMSCallCommandDriver::init() {
  execute([this] { init_sync(); });
}

void IMSCallCommandDriver::init_sync() {
  assertSynchronized();
  // The slot runs on the driver's queue and is skipped once the driver is gone.
  std::weak_ptr<CallCommandDriver> weak = weak_from_this();
  event::daemonReady.connect(hvu::makeDispatchSlot(getQueue(),
                                                   [weak] {
                                                     if (auto self = weak.lock()) {
                                                       hvu::LogTag tag;
                                                       static_cast<IMSCallCommandDriver*>(self.get())
                                                           ->handleDaemonReady_sync();
                                                     }
                                                   }),
                             std::weak_ptr<void>(weak.lock()));
}

void IMSCallCommandDriver::handleDaemonReady_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "IMS Daemon is now ready to be used");
  fIMSDaemonReady = true;
  execute([this] { decideATCommandMode_sync(); });
}

void IMSCallCommandDriver::decideATCommandMode_sync() {
  assertSynchronized();
  if (!carrierEnablesATCommandMode()) return;
  // The call agent's driver holds this driver only weakly: the pair would otherwise keep itself.
  fTolvServiceDriver = TolvServiceDriver::create(shared_from_this());
}

void IMSCallCommandDriver::handleCallStatusChanged(const vemo::dict& status) {
  execute([this, status] { handleCallStatusChanged_sync(status); });
}

void IMSCallCommandDriver::handleCallStatusChanged_sync(const vemo::dict& status) {
  assertSynchronized();
  record("handleCallStatusChanged");
  const uint8_t callId = callIdOf(status, "kCallId");
  if (fTolvServiceDriver && isNumber(status.get_value("kBasebandCallId"))) {
    const uint8_t basebandCallId = callIdOf(status, "kBasebandCallId");
    HVU_LOG(fLogger, 40, "AT COMMAND dialing with call id: %d, basebandCallId: %d", callId, basebandCallId);
    if (basebandCallId != kInvalidCallId) fTolvServiceDriver->setCallIdForBasebandCallId(basebandCallId, callId);
  }
  HVU_LOG(fLogger, 40, "Call Indication for call id = %d", callId);
}

std::shared_ptr<TolvServiceDriver> IMSCallCommandDriver::copyTolvServiceDriverForTesting() {
  return executeSync([this] { return fTolvServiceDriver; });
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

void IMSCallCommandDriver::resetCallCapabilities() {
  record("resetCallCapabilities");
  fCallCapabilities.clear();
  fCallCapabilities[kMaxSupportedCallCountKey] = 6;
  fCallCapabilities[kMaxMultiPartyCallCountKey] = 5;
}

bool IMSCallCommandDriver::canDial(bool) {
  record("canDial");
  HVU_LOG(fLogger, 80, "IMS daemon not ready. Cannot dial calls.");
  return false;
}

bool IMSCallCommandDriver::prepareToDial(const CallInfo&) {
  record("prepareToDial");
  return false;
}

void IMSCallCommandDriver::dial(const CallInfo&) {
  record("dial");
}

void IMSCallCommandDriver::answerWaitingHoldOther(const CallUUIDRef&) {
  record("answerWaitingHoldOther");
}

void IMSCallCommandDriver::answerWaitingEndActive(int32_t&) {
  record("answerWaitingEndActive");
}

void IMSCallCommandDriver::answerIncomingCall(const CallInfo& call) {
  record("answerIncomingCall");
  recordCallId("answerIncomingCall", call.fCallId);
}

void IMSCallCommandDriver::holdUnHoldActiveCall(const CallUUIDRef&) {
  record("holdUnHoldActiveCall");
}

void IMSCallCommandDriver::swapCalls(const CallUUIDRef&) {
  record("swapCalls");
}

void IMSCallCommandDriver::mergeCalls() {
  record("mergeCalls");
}

void IMSCallCommandDriver::makeCallPrivate(const CallInfo&) {
  record("makeCallPrivate");
}

void IMSCallCommandDriver::sendToVoicemail(const CallUUIDRef&, VoicemailReason) {
  record("sendToVoicemail");
}

void IMSCallCommandDriver::endHeldCall() {
  record("endHeldCall");
}

void IMSCallCommandDriver::endThisCall(const CallInfo& call) {
  record("endThisCall");
  recordCallId("endThisCall", call.fCallId);
}

void IMSCallCommandDriver::endCallDueToHandover(const CallInfo& call) {
  record("endCallDueToHandover");
  HVU_LOG_STREAM(fLogger, 80) << "Unexpected CallCommandDriver::endCallDueToHandover " << call.fCallId;
}

bool IMSCallCommandDriver::voiceCallsAllowedRightNow() {
  record("voiceCallsAllowedRightNow");
  return getDelegate()->areVoiceCallsAllowed();
}

void IMSCallCommandDriver::endAllCalls() {
  record("endAllCalls");
}

void IMSCallCommandDriver::explicitCallTransfer() {
  record("explicitCallTransfer");
}

void IMSCallCommandDriver::enableVoicePrivacy(bool) {
  record("enableVoicePrivacy");
}

void IMSCallCommandDriver::playCallWaitingTone() {
  record("playCallWaitingTone");
}

bool IMSCallCommandDriver::canSwapCallWhenMaxReached() {
  record("canSwapCallWhenMaxReached");
  return true;
}

void IMSCallCommandDriver::sendEndingAudioTones(const CallInfo&) {
  record("sendEndingAudioTones");
}

void IMSCallCommandDriver::recordDisconnectStats(const CallInfo&) {
  record("recordDisconnectStats");
}

void IMSCallCommandDriver::cleanUpCalls() {
  record("cleanUpCalls");
}

void IMSCallCommandDriver::handleCallEnded() {
  record("handleCallEnded");
}

void IMSCallCommandDriver::applyCallSource(const CallInfo&) {
  record("applyCallSource");
}

void IMSCallCommandDriver::sendDTMFDigits(const std::string&, uint32_t) {
  record("sendDTMFDigits");
}

void IMSCallCommandDriver::startDTMFDigit(char, uint32_t, int32_t) {
  record("startDTMFDigit");
}

void IMSCallCommandDriver::stopDTMFDigit(uint32_t, int32_t) {
  record("stopDTMFDigit");
}

void IMSCallCommandDriver::cancelUssdSession() {
  record("cancelUssdSession");
}

void IMSCallCommandDriver::sendUSSDProcedure(const std::string&) {
  record("sendUSSDProcedure");
}

void IMSCallCommandDriver::sendUSSDUserReply(const std::string&) {
  record("sendUSSDUserReply");
}

bool IMSCallCommandDriver::isUSSDSupported() {
  record("isUSSDSupported");
  return false;
}

bool IMSCallCommandDriver::isUSSDEnabled() {
  record("isUSSDEnabled");
  return false;
}

void IMSCallCommandDriver::sendImsCallStatus(nas::ImsCallStatus, ZIVError) {
  record("sendImsCallStatus");
}

void IMSCallCommandDriver::updateRadioMode(bool) {
  record("updateRadioMode");
}

void IMSCallCommandDriver::setEmergencyCallbackMode(bool) {
  record("setEmergencyCallbackMode");
}

void IMSCallCommandDriver::setWifiMode(bool) {
  record("setWifiMode");
}

void IMSCallCommandDriver::setPreferredMediaStack(bool, int32_t) {
  record("setPreferredMediaStack");
}

void IMSCallCommandDriver::setEmergencyOverIWLan(bool) {
  record("setEmergencyOverIWLan");
}

void IMSCallCommandDriver::dialATCommandEmergencyCall(const CallInfo&, uint8_t) {
  assertSynchronized();
  record("dialATCommandEmergencyCall");
  // Without a client of the IMS daemon nothing can be dialled.
  HVU_LOG(fLogger, 80, "IMS daemon not ready");
}

void IMSCallCommandDriver::requiresCivicLocation(const CallInfo&, int32_t, uint8_t) {
  assertSynchronized();
  record("requiresCivicLocation");
}
