#include "ims/IMSCallCommandDriver.h"

#include "Platform/libhvutil/Logger.h"

namespace {
const bool kBound = [] {
  IMSCommandDriver::bindMaker(&IMSCallCommandDriver::make);
  return true;
}();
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

void IMSCallCommandDriver::record(const char* operation) {
  std::lock_guard<std::mutex> held(fLock);
  fRecorded.emplace_back(operation);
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

void IMSCallCommandDriver::answerIncomingCall(const CallInfo&) {
  record("answerIncomingCall");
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

void IMSCallCommandDriver::endThisCall(const CallInfo&) {
  record("endThisCall");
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
}

void IMSCallCommandDriver::requiresCivicLocation(const CallInfo&, int32_t, uint8_t) {
  assertSynchronized();
  record("requiresCivicLocation");
}
