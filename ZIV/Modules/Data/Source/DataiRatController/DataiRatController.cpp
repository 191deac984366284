/*
 * Decides when a preferred link is announced to the rest of the program and when the announcement
 * is repeated. Preferences come in through handleNewiRatMsg_sync(), the transport in use through
 * reportConnStatus_sync(), and checkiRatChangeNeeded_sync() compares the two and arms the timer if
 * they differ. When the timer fires, it is deleted, the attempt count goes up and the same check
 * arms the next, longer wait. Policy, low power and IMS events reset this back-off and, where the
 * new state permits, check again at once.
 */
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatController.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LowPowerEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;
// Indexed by fTimerAttempt: attempt 2 waits 10 s, attempt 7 waits 300 s, and later ones stay at
// 300 s.
constexpr uint32_t kBackOffSeconds[] = {5, 5, 10, 30, 60, 120, 240, 300};
constexpr uint32_t kBackOffSteps = sizeof kBackOffSeconds / sizeof kBackOffSeconds[0];

std::shared_ptr<DataiRatControllerInterface> makeController(DataServiceInterface& service,
                                                            const hvu::concurrency::Monitor* parent) {
  return std::make_shared<DataiRatController>(service, parent);
}

// The packet-data platform's controller replaces the stand-in wherever this library is linked.
const bool kBound = [] {
  DataiRatControllerInterface::bindMaker(&makeController);
  return true;
}();

}  // namespace

DataiRatController::DataiRatController(DataServiceInterface& service, const hvu::concurrency::Monitor* parent,
                                       const ClientMaker& maker)
    : DataiRatControllerBase(service, parent, maker) {
  (void)kBound;
  connectSlot(event::TechPolicyChanged, [this](unsigned int mask, bool allowed) { handlePolicyChanged_sync(mask, allowed); });
  connectSlot(event::enterLowPower, [this] { handleLowPowerChanged_sync(true); });
  connectSlot(event::exitLowPower, [this] { handleLowPowerChanged_sync(false); });
  connectSlot(event::ImsFeatureChanged, [this](int feature, int value) { handleImsFeatureChanged_sync(feature, value); });
  // Called here and not in the base constructor: the client's reports end in virtual methods,
  // which reach this class's overrides only once the base part is built.
  postLoginSession();
}

DataiRatController::~DataiRatController() {
  // Stopped here already, because the blocks use members of this class that are gone by the time
  // the base destructor runs. The base's own call then does nothing.
  stopWork();
  fTimerAttempt = 0;
  deleteTimer(fiRatChangeTimer);
}

DataContextType DataiRatController::getiRatAppLinkType_sync(int32_t applicationType) {
  callerQueue()->assertCurrent();
  if (applicationType < 0 || applicationType >= kiRatTypeTotal) return kDataContextUnknown;
  return fLinkPrefs[applicationType].fLinkType;
}

int32_t DataiRatController::getPolicyServiceType() {
  const ProductConfiguration& config = getProductConfiguration();
  if (config.fIsPrimaryDevice) return 0;
  // The value 2 needs both the product setting and TechSettings to agree; otherwise a device that
  // is not primary reports 1. subscriptionList() puts the result in each entry.
  if (config.fIRatOverCellularAllowed && TechSettings::isSupportOverCell()) return 2;
  return 1;
}

bool DataiRatController::reportConnStatus_sync(DataConnectionType type, DataContextType contextType,
                                               DataContextType transportType, const std::string& identifier) {
  callerQueue()->assertCurrent();
  if (!DataiRatControllerBase::reportConnStatus_sync(type, contextType, transportType, identifier)) return false;
  // Runs after the base has stored the new transport, which the check reads. The result is dropped
  // on purpose: a mismatch only arms the timer here, and the event follows when it fires.
  checkiRatChangeNeeded_sync(static_cast<int32_t>(iRatAppTypeForConnection(type)));
  return true;
}

void DataiRatController::handleVEMORegistered_sync() {
  assertSynchronized();
  DataiRatControllerBase::handleVEMORegistered_sync();
  post([this] { resetBackOff_sync(); });
}

void DataiRatController::handleNewiRatMsg_sync(const IRatMessage& message) {
  assertSynchronized();
  const int32_t type = message.fAppType;
  if (type < 0 || type >= kiRatTypeTotal) {
    HVU_LOG(logger("handleNewiRatMsg_sync"), kLevel, "Got invalid app type");
    return;
  }
  const int32_t link = message.fLinkeType;
  if (link != kDataContextBB && link != kDataContextTech) {
    HVU_LOG(logger("handleNewiRatMsg_sync"), kLevel, "Got invalid link type");
    return;
  }
  LinkPref& pref = fLinkPrefs[type];
  // Compared before the new link is stored below. The first valid preference for a type counts as
  // a change, since the entry starts as kDataContextUnknown.
  const bool changed = static_cast<DataContextType>(link) != pref.fLinkType;
  // Must come before the check: the check may arm the timer, which a later reset would delete
  // again. Done in this order, a new preference starts over with a 5 s wait.
  if (changed && isVoiceAppType(type)) resetBackOff_sync();
  pref.fLinkType = static_cast<DataContextType>(link);
  pref.fReasonCode = message.fReasonCode;
  // Kept apart from the condition below, because the call also arms the timer; written as the
  // right side of the || it would be skipped whenever the preference has changed.
  const bool needed = checkiRatChangeNeeded_sync(type);
  if (changed || needed) triggeriRatChangeEvent(type);
}

// More than a query: a true result means that the timer is armed too, unless low power forbids it.
// False covers types that are not voice types, no reported transport, no preference yet, and a
// preference already met.
bool DataiRatController::checkiRatChangeNeeded_sync(int32_t applicationType) {
  callerQueue()->assertCurrent();
  if (!isVoiceAppType(applicationType)) return false;
  const iRatAppState* state = findAppState(applicationType);
  if (!state || state->fTransportType == kDataContextUnknown) return false;
  const DataContextType preferred = fLinkPrefs[applicationType].fLinkType;
  if (preferred == kDataContextUnknown || preferred == state->fTransportType) return false;
  // The policy limits only the way to kDataContextTech. With the policy off, a connection on
  // kDataContextTech whose preference is kDataContextBB still counts as needing a change.
  if (preferred == kDataContextTech && !state->fIWLanPolicy) return false;
  createIRatChangeTimer_sync();
  return true;
}

void DataiRatController::createIRatChangeTimer_sync() {
  callerQueue()->assertCurrent();
  // A pending timer is left to run, so repeated reports do not push the next announcement back.
  if (fiRatChangeTimer || fLowPower) return;
  const uint32_t seconds = kBackOffSeconds[fTimerAttempt < kBackOffSteps ? fTimerAttempt : kBackOffSteps - 1];
  createTimer("iRat Change checking timer", fiRatChangeTimer, static_cast<uint64_t>(seconds) * 1000,
              [this] { handleiRatChangeTimer_sync(); }, 1);
}

void DataiRatController::handleiRatChangeTimer_sync() {
  assertSynchronized();
  HVU_LOG(logger("handleiRatChangeTimer_sync"), kLevel, "fiRatChangeTimer timer fired");
  // The timer would repeat at its old interval, and a pending one blocks
  // createIRatChangeTimer_sync(). Deleting it first lets the loop below arm a new one with the
  // next step: after the third firing the count is 3 and the wait 30 s.
  deleteTimer(fiRatChangeTimer);
  ++fTimerAttempt;
  for (int32_t type = 0; type < kiRatTypeTotal; ++type) {
    if (checkiRatChangeNeeded_sync(type)) triggeriRatChangeEvent(type);
  }
}

void DataiRatController::triggeriRatChangeEvent(int32_t applicationType) {
  // The event is not queued, but the preference stays in fLinkPrefs, and leaving low power checks
  // it again.
  if (fLowPower) return;
  const LinkPref& pref = fLinkPrefs[applicationType];
  HVU_LOG(logger("triggeriRatChangeEvent"), kLevel, "Sending out iRatChange event with appType %d, linkType %s, reasonCode %d",
          applicationType, asString(pref.fLinkType), pref.fReasonCode);
  event::iRatChange(applicationType, static_cast<int>(pref.fLinkType), pref.fReasonCode);
}

void DataiRatController::resetBackOff_sync() {
  callerQueue()->assertCurrent();
  fTimerAttempt = 0;
  deleteTimer(fiRatChangeTimer);
}

void DataiRatController::handlePolicyChanged_sync(unsigned int mask, bool allowed) {
  assertSynchronized();
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    // Bit n of the mask stands for the connection type with value n.
    if (!(mask & (1u << type))) continue;
    const int32_t applicationType = static_cast<int32_t>(iRatAppTypeForConnection(static_cast<DataConnectionType>(type)));
    if (!isVoiceAppType(applicationType)) continue;
    iRatAppState* state = findAppState(applicationType);
    // A type not yet reported has no state to update; appState() asks the policy itself when it
    // creates one.
    if (!state) continue;
    state->fIWLanPolicy = allowed;
    HVU_LOG(logger("handlePolicyChanged_sync"), kLevel, "iWLanPolicy value for critical appType %d changed to %s",
            applicationType, allowed ? "true" : "false");
    resetBackOff_sync();
    if (allowed && checkiRatChangeNeeded_sync(applicationType)) triggeriRatChangeEvent(applicationType);
  }
}

void DataiRatController::handleLowPowerChanged_sync(bool inLowPower) {
  assertSynchronized();
  // Set before anything else: on leaving low power, both the timer and the event are refused while
  // the flag is still true.
  fLowPower = inLowPower;
  if (inLowPower) {
    resetBackOff_sync();
    return;
  }
  for (int32_t type = 0; type < kiRatTypeTotal; ++type) {
    if (checkiRatChangeNeeded_sync(type)) triggeriRatChangeEvent(type);
  }
}

void DataiRatController::handleImsFeatureChanged_sync(int, int value) {
  assertSynchronized();
  // A repeated value leaves the running back-off alone.
  if (value == fImsFeature) return;
  fTimerAttempt = 0;
  fImsFeature = value;
  deleteTimer(fiRatChangeTimer);
  // A value of 0 drops the timer and announces nothing; another value checks type 1 at once.
  if (value != 0 && checkiRatChangeNeeded_sync(1)) triggeriRatChangeEvent(1);
}
