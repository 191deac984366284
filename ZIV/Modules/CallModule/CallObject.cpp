// The call's initialisation, timing and DTMF forwarding.

#include <atomic>

#include "Source/Base/ModuleLoggers.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {
constexpr uint32_t kModelMaskRegistrationModel = 0x2000;

// Null means that the real clock is in use. The pointer is atomic, so a test can swap the clock
// while another thread reads it.
std::atomic<int64_t (*)()> gTestClock{nullptr};

int64_t wallClockNow() {
  // The pointer is loaded once and that same copy is tested and called, so a reset to null in
  // between cannot lead to a call through null.
  if (int64_t (*now)() = gTestClock.load()) return now();
  return static_cast<int64_t>(hvu::Clock::now_in_nanoseconds());
}
}  // namespace

// Both branches hand over the number before fParsedNumber is read further down for its type and
// post-dial digits, so the number has to be settled first.
void Call::init(const std::string& number, bool emergencyHint, bool clientSetsUpAudioInterruptions) {
  HVU_LOG_STREAM(fLogger, 40) << "Init Call with number: " << number;
  // These two strings are keywords, not dialled digits. They skip classification, so emergencyHint
  // has no effect on them.
  if (number == "kLocalEmergencyNumber" || number == "kLocalEmergencyNumberTest") {
    ZIVPhoneNumber local = EmergencyNumbers::instance()->getLocalEmergencyNumber(number == "kLocalEmergencyNumberTest");
    HVU_LOG_STREAM(fLogger, 50) << "Local emergency num found as " << local.getDialString();
    setPhoneNumber(std::move(local));
  } else {
    ZIVPhoneNumber parsed;
    CallPhoneNumberUtil::classify(parsed, number, emergencyHint);
    setPhoneNumber(std::move(parsed));
  }
  if (modelMaskContains(kModelMaskRegistrationModel)) {
    ZIVRadioModule* radio = getRadioModule();
    // A missing radio module or registration model is tolerated: the country and network fields
    // then keep the values they had.
    std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
    if (registration) {
      uint32_t mcc = registration->getMobileCountryCode();
      fCallInfo.fMobileCountryCode = static_cast<int32_t>(mcc);
      fMobileNetworkCode = registration->getMobileNetworkCode();
      fCallInfo.fIsoCountryCode = IsoMccCache::instance().copyIsoForMcc(mcc);
    }
  }
  fCallInfo.fPhoneNumberType = fParsedNumber.getType();
  fCallInfo.fUuid = CallUUIDRef::adopt(TsUUIDCreate());
  // Created after the UUID is stored, because the activity's name is built from getUUIDString.
  fActivity = hvu::VemoPruvelAssertion::instance()->createActivity("Call-" + getUUIDString());
  const std::string& digits = fParsedNumber.getPostDialDigits();
  HVU_LOG_STREAM(fLogger, 40) << "Setting " << digits << " as this call's DTMF digits";
  fDtmfSequencer.queueDigits(digits);
  fCreationTime = wallClockNow();
  fCallInfo.fClientNeedsToSetupAudioInterruptions = clientSetsUpAudioInterruptions;
}

void Call::setStartTimes() {
  uint32_t now = static_cast<uint32_t>(getUptimeSeconds());
  // A pulled call is backdated by the time it has already run. With an uptime of 1000 and 60
  // seconds elapsed the start is 940, so those 60 seconds count in the duration.
  fCallInfo.fStartTime = now - fPulledCallElapsed;
  fCallInfo.fSessionStartTime = fCallInfo.fStartTime;
}

void Call::setSessionStartTime(uint32_t seconds) {
  HVU_LOG_STREAM(fLogger, 20) << "Setting session time. Was " << fCallInfo.fSessionStartTime << ". To: " << seconds;
  fCallInfo.fSessionStartTime = seconds;
}

void Call::setEndTime() {
  // A start time of 0 stands for a call that never started, which therefore gets no end time.
  if (fCallInfo.fStartTime != 0) fCallInfo.fEndTime = static_cast<uint32_t>(getUptimeSeconds());
}

uint32_t Call::getCallDuration() const {
  return static_cast<uint32_t>(::getCallDuration(fCallInfo, 0, getUptimeSeconds()));
}

// Both readings should come from the same clock: swapping the test clock after init mixes two time
// bases.
int64_t Call::getTimeSinceInit() const { return wallClockNow() - fCreationTime; }

// Applies to all calls in the process, and null restores the real clock. Start and end times use
// getUptimeSeconds and are unaffected.
void Call::setClockForTesting(int64_t (*now)()) { gTestClock.store(now); }

void Call::setMultiParty(bool multiParty) {
  fCallInfo.fMultiParty = multiParty;
  // Digits still queued are dropped when the call becomes multi-party; going back to false does
  // not bring them back.
  if (multiParty) fDtmfSequencer.clearQueue();
}

void Call::startDtmfAfterConnect(DtmfSequencer::SendDigitsCallback callback, dispatch::QueueRef queue) {
  HVU_LOG(fLogger, 20, "Call went to active, send soft pause DTMF tones if any");
  // The callback and queue are installed before handleCallConnected, which sets the sequencer
  // going.
  fDtmfSequencer.setSendDigitsCallback(std::move(callback));
  fDtmfSequencer.setParentQueue(std::move(queue));
  fDtmfSequencer.handleCallConnected();
}

bool Call::sendHardPauseDigits(DtmfSequencer::SendDigitsCallback callback) {
  if (!fDtmfSequencer.hasHardPause()) return false;
  HVU_LOG(fLogger, 20, "We have hard pauses. Let's process & send them.");
  // Lowered before the restart, so that a flag raised again during startAfterHardPause is not
  // wiped out.
  fDtmfSequencer.setHardPausePresent(false);
  fDtmfSequencer.setSendDigitsCallback(std::move(callback));
  fDtmfSequencer.startAfterHardPause();
  return true;
}

void Call::processRemainingDtmf() {
  HVU_LOG(fLogger, 20, "Going to parse the remainig of the DTMF tones, if any");
  fDtmfSequencer.processDtmf();
}
