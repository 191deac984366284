#include "ZIV/Modules/Data/Includes/DataContext.h"

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataSettings.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

std::string nameOf(const DataSettingsInterfaceRef& settings) {
  return settings ? settings->getName() : std::string("nothing");
}

// The Wi-Fi calling setting "DisconnectPreviousPathWhenHandover"; false when absent.
bool disconnectPreviousPathWhenHandover() {
  return TechSettings::disconnectPreviousPathWhenHandover();
}

}  // namespace

DataContext::DataContext(int32_t contextIndex, const hvu::concurrency::Monitor* parent)
    : hvu::concurrency::Monitor("DataContextInterface", parent), fCollocation(getDataCollocation(contextIndex)) {
  ZIV_ASSERT_MSG("DataContext", fCollocation != nullptr, "no collocation for context %d", contextIndex);
}

DataContext::~DataContext() = default;

hvu::StaticLogger DataContext::logger(const char* operation) const { return makeLogger(fLoggerName + ":" + operation); }

bool DataContext::idleNow() { return getContextState(kDataProtocolFamilyIPv4v6) == kDataContextStateIdle; }

// ---------------------------------------------------------------------------------------------
// Arbitration. With an active holder an equal priority takes over at once; with a pending one it
// loses to the one already waiting. Priorities compare unsigned.

void DataContext::grabDataContext(const DataSettingsInterfaceRef& settings) {
  ZIV_ASSERT_MSG(fLoggerName.c_str(), settings != nullptr, "We can not be called without DataSettings");
  hvu::StaticLogger log = logger("grabDataContext");
  log.log(40, "by %s", settings->getLoggerName().c_str());
  if (!idleNow()) {
    if (!fActiveDataSettings || fActiveDataSettings == settings) {
      log.log(40, " %s is trying to use us and we are already in use by it, letting it go",
              nameOf(fActiveDataSettings).c_str());
    } else if (fPendingDataSettings && fPendingDataSettings == settings) {
      log.log(40, " %s is already pending and we are in use by %s, keep pending", settings->getName().c_str(),
              fActiveDataSettings->getName().c_str());
      return;
    } else if (fPendingDataSettings) {
      const uint32_t newPriority = settings->getPriority();
      const uint32_t pendingPriority = fPendingDataSettings->getPriority();
      if (newPriority > pendingPriority) {
        log.log(40,
                " %s is trying to use us and we are already in use by %s and %s is pending, rejecting third and "
                "pending first",
                settings->getName().c_str(), fActiveDataSettings->getName().c_str(),
                fPendingDataSettings->getName().c_str());
        DataSettingsInterfaceRef rejected = std::move(fPendingDataSettings);
        fPendingDataSettings = settings;
        rejected->handleDataContextGrabRejected(*this);
      } else {
        log.log(40, " %s is trying to use us and we are already in use by %s and %s is pending, rejecting first",
                settings->getName().c_str(), fActiveDataSettings->getName().c_str(),
                fPendingDataSettings->getName().c_str());
        settings->handleDataContextGrabRejected(*this);
      }
      return;
    } else {
      const uint32_t newPriority = settings->getPriority();
      const uint32_t activePriority = fActiveDataSettings->getPriority();
      if (newPriority == activePriority) {
        log.log(40, "replacing %s with %s", fActiveDataSettings->getName().c_str(), settings->getName().c_str());
        DataSettingsInterfaceRef replaced = fActiveDataSettings;
        replaced->handleDataContextGrabRejected(*this);
      } else if (newPriority > activePriority) {
        log.log(40, " %s is trying to use us while we are in use by %s, pending first and disconnecting second",
                settings->getName().c_str(), fActiveDataSettings->getName().c_str());
        fPendingDataSettings = settings;
        deactivateDataContext(kDataProtocolFamilyAny,
                              DataContextDeactivateReason::kDataContextDeactivateRequestedByOtherSettings, "Wendmire");
        return;
      } else {
        log.log(40, " %s is trying to use us while we are in use by %s, rejecting first", settings->getName().c_str(),
                fActiveDataSettings->getName().c_str());
        settings->handleDataContextGrabRejected(*this);
        return;
      }
    }
  } else if (fPendingDataSettings) {
    // The subclass did not hand the idle context on: the waiting settings are not left waiting.
    DataSettingsInterfaceRef stale = std::move(fPendingDataSettings);
    fPendingDataSettings = nullptr;
    stale->handleDataContextGrabRejected(*this);
  }
  fActiveDataSettings = settings;
  settings->handleDataContextGrabbed(*this);
}

void DataContext::dataContextBecameIdle() {
  if (!fPendingDataSettings) return;
  DataSettingsInterfaceRef winner = std::move(fPendingDataSettings);
  fPendingDataSettings = nullptr;
  logger("dataContextBecameIdle").log(40, "handing us to pending %s", winner->getName().c_str());
  fActiveDataSettings = winner;
  winner->handleDataContextGrabbed(*this);
}

void DataContext::cancelGrabDataContext(const DataSettingsInterfaceRef& settings) {
  ZIV_ASSERT_MSG(fLoggerName.c_str(), settings != nullptr, "We can not be called without DataSettings");
  if (fPendingDataSettings != settings) return;
  logger("cancelGrabDataContext").log(40, "canceling pending %s", settings->getName().c_str());
  fPendingDataSettings = nullptr;
}

void DataContext::releaseDataContext(const DataSettingsInterfaceRef& settings) {
  cancelGrabDataContext(settings);
  if (fActiveDataSettings != settings) return;
  deactivateDataContext(kDataProtocolFamilyAny, DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                        "Wendmire");
  fActiveDataSettings = nullptr;
}

void DataContext::dataContextAssertionUpdate(const DataSettingsInterfaceRef& settings, bool asserted) {
  if (settings && settings == fActiveDataSettings) fCollocation->dataCollocationAssertionUpdate(asserted, true);
}

bool DataContext::isActiveFor(const DataSettingsInterfaceRef& settings) {
  return settings && settings == fActiveDataSettings &&
         getContextState(kDataProtocolFamilyIPv4v6) == kDataContextStateActive;
}

bool DataContext::isUsedBy(const DataSettingsInterfaceRef& settings) {
  if (!settings || settings != fActiveDataSettings) return false;
  const DataContextState state = getContextState(kDataProtocolFamilyIPv4v6);
  return state == kDataContextStateActive || state == kDataContextStateDeactivating;
}

bool DataContext::isIdle() { return idleNow(); }
DataSettingsInterfaceRef DataContext::getActiveDataSettings() { return fActiveDataSettings; }
void DataContext::setProtocolAvailable(const std::string& reason) { fCollocation->setProtocolAvailable(reason); }
int32_t DataContext::getContextId() { return fCollocation->getPdpId(); }
std::string DataContext::getLoggerName() { return fLoggerName; }
std::string DataContext::getName() { return fName; }

void DataContext::updateCurrentImsPref(uint64_t, bool) {
  if (fActiveDataSettings) fActiveDataSettings->updateCurrentImsPref();
}

bool DataContext::isPolicyAllowed() { return true; }
bool DataContext::reservedQuery() { return false; }
std::string DataContext::getInterfaceName() { return "pdp_ip" + std::to_string(getContextId()); }

void DataContext::processDataTransferFailure() {
  const std::string interface = getInterfaceName();
  logger("processDataTransferFailure").log(40, "pdp=%d, interface=%s", getContextId(), interface.c_str());
}

bool DataContext::mOBIKEHandoverTo(DataContextType, const std::string&) { return false; }
bool DataContext::isMOBIKEPossibleTo(DataContextType, bool& possible) {
  possible = false;
  return false;
}

void DataContext::dump() {
  hvu::StaticLogger out = makeNamedLogger("DATA:");
  out.log(40, "%s:", fName.c_str());
  out.log(40, "\tfActiveDataSettings=%s, fPendingDataSettings=%s",
          fActiveDataSettings ? fActiveDataSettings->getName().c_str() : "NULL",
          fPendingDataSettings ? fPendingDataSettings->getName().c_str() : "NULL");
  out.log(40, "\tfLastActivateError=%s, fActivateErrorCount=%d", ZIVErrorString(fLastActivateError),
          fActivateErrorCount);
}

// ---------------------------------------------------------------------------------------------
// Collocation-observer answers.

uint32_t DataContext::getConnectionMask() {
  return fActiveDataSettings ? fActiveDataSettings->getConnectionMask(false) : 0;
}
bool DataContext::isAsserted() { return fActiveDataSettings ? fActiveDataSettings->hasDataAssertions() : false; }
std::string DataContext::getApnName() { return fActiveDataSettings ? fActiveDataSettings->getAPN() : std::string(); }
void DataContext::resetActivationErrors() {
  fLastActivateError = kNoError;
  fActivateErrorCount = 0;
}
bool DataContext::handOverToOtherFailed(DataProtocolFamily) { return true; }
DataContextType DataContext::getPreferredContextType(DataContextType candidate) {
  return fActiveDataSettings ? fActiveDataSettings->handoverPossible(candidate) : kDataContextUnknown;
}
bool DataContext::isHandoverAllowed() {
  return fActiveDataSettings ? fActiveDataSettings->isSwitchOverSupported() : false;
}
bool DataContext::hasPendingWork() { return false; }
uint32_t DataContext::getActivationFailureCause() { return getContextType(); }

bool DataContext::handOverToOther(DataProtocolFamily family, bool withConflict) {
  switch (family) {
    case kDataProtocolFamilyIPv4:
      if (!fIsActivatedV4) return true;
      fIsActivatedV4 = false;
      break;
    case kDataProtocolFamilyIPv6:
      if (!fIsActivatedV6) return true;
      fIsActivatedV6 = false;
      break;
    case kDataProtocolFamilyAny:
    case kDataProtocolFamilyIPv4v6:
      if (!fIsActivatedV4 && !fIsActivatedV6) return true;
      if (family == kDataProtocolFamilyIPv4v6) fIsActivatedV4 = fIsActivatedV6 = false;
      break;
    default: return true;
  }
  if (withConflict) {
    deactivateDataContext(family, DataContextDeactivateReason::kDataContextDeactivateHandoverConflict, "Wendmire");
    fCollocation->postPdpContextStateChangeNotification("context switch over", false, true);
  } else if (disconnectPreviousPathWhenHandover()) {
    deactivateDataContext(family, DataContextDeactivateReason::kDataContextDeactivateHandover, "Wendmire");
  }
  return true;
}

ZIVError DataContext::checkImsPref(const DataSettingsInterfaceRef& settings) {
  if (settings && settings->requiresImsPref() && getImsPref() == 0) return kImsPrefUnavailable;
  return kNoError;
}
