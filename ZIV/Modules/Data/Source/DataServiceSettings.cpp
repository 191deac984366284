// The data service controller's flags and the operations it passes on to a data driver, a
// collocation or the PDP managers.
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"
#include "ZIV/Source/Common/LogValueForms.h"

// A selection that is not allowed, or that the selector refuses, returns false before any packet
// handler is refreshed or any context taken down. The refresh comes ahead of the deactivation, so
// the contexts go down only after the handlers have been told of the new selection.
bool DataServiceController::setNAISelection(const std::string& selection) {
  if (!NAISelector::isSelectionAllowed()) return false;
  if (!NAISelector::setNAISelection(NAISelector::getInstance(), selection)) return false;
  ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kNaiSelection, true, -1, false);
  deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateSetNAISelection, false);
  return true;
}

void DataServiceController::resetNetworkSettings(dispatch::GroupHold hold) {
  HVU_LOG(logger("resetNetworkSettings"), 40, "Resetting DataService network settings");
  // Both storages are written before the refresh; in the other order the handlers would be
  // refreshed while the old APNs were still stored.
  getOMADMAPNStorage()->setAPNs(nullptr);
  getUIAPNStorage()->setAPNs(nullptr);
  ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kResetNetworkSettings, true, -1, false);
  hold.reset();  // the caller's reset may go on
}

void DataServiceController::setHighPriorityCellularDataAssertion(bool held) {
  // The driver pointer is tested on the queue when the block runs, not when the caller asks.
  // Without a baseband driver the request is dropped with no error to the caller.
  post([this, held] {
    if (fQMIDataDriver) fQMIDataDriver->setHighPriorityCellularDataAssertion(held);
  });
}

void DataServiceController::setContextAssertions(int32_t contextIndex, const std::vector<std::string>& holders) {
  // The holders are captured by value, so the caller's vector may go away at once. The collocation
  // is looked up when the block runs, and an index without one is ignored.
  post([contextIndex, holders] {
    if (DataCollocationInterface* c = getDataCollocation(contextIndex)) c->setAssertions(holders);
  });
}

void DataServiceController::changeContextAssertions(int32_t contextIndex, const std::string& holder, bool added) {
  post([contextIndex, holder, added] {
    if (DataCollocationInterface* c = getDataCollocation(contextIndex)) c->changeAssertion(holder, added);
  });
}

void DataServiceController::setTetheringAssertion(bool held) {
  // The flag is written on the queue but getTetheringAssertion reads it directly on the caller's
  // thread, so a get made right after a set may still return the previous value.
  post([this, held] {
    HVU_LOG(logger("setTetheringAssertion"), 40, "Setting fTetheringAssertion to %s", asString(held));
    fTetheringAssertion = held;
  });
}

bool DataServiceController::getTetheringAssertion() { return fTetheringAssertion; }

void DataServiceController::setInterfaceAvailabilityForAll(InterfaceAvailabilitySource source, bool available) {
  // Contexts are numbered from 0 up to the configured count, and an index whose manager does not
  // exist is skipped. This runs on the caller's thread, not on the controller's queue.
  const auto count = static_cast<int32_t>(getProductConfiguration().pdpContextCount());
  for (int32_t i = 0; i < count; ++i) {
    if (ZIVPDPManager* manager = getPDPManager(i)) manager->setInterfaceAvailability(available, source);
  }
}

void DataServiceController::setInterfaceAvailabilityForPrimary(InterfaceAvailabilitySource source, bool available) {
  if (ZIVPDPManager* manager = getPDPManager(0)) manager->setInterfaceAvailability(available, source);
}

void DataServiceController::enterLowPower(std::function<void(bool)> completion) {
  fQueue->async([this, completion = std::move(completion)] {
    if (fTechDataDriver) {
      // With a driver the completion is handed on as it is, even when empty. Without one there is
      // nothing to power down, so a caller waiting for the answer gets true here, on the
      // controller's queue.
      fTechDataDriver->enterLowPower(completion);
    } else if (completion) {
      completion(true);
    }
  });
}

void DataServiceController::setBlockInCallHandover(bool blocked) {
  fQueue->async([this, blocked] {
    // Reading the old value inside the block keeps the logged pair in step with earlier changes
    // queued before this one.
    HVU_LOG(logger("setBlockInCallHandover"), 40, "Changing fIsInCallHandoverBlocked from %s to %s",
            asString(fIsInCallHandoverBlocked.load()), asString(blocked));
    fIsInCallHandoverBlocked = blocked;
  });
}

bool DataServiceController::isInCallHandoverBlocked() { return fIsInCallHandoverBlocked; }

void DataServiceController::addiRatSubscription(const std::vector<int32_t>& applicationTypes) {
  fQueue->async([this, applicationTypes] {
    if (fTechDataDriver) fTechDataDriver->addiRatSubscription(applicationTypes);
  });
}

void DataServiceController::removeiRatSubscription(const std::vector<int32_t>& applicationTypes) {
  fQueue->async([this, applicationTypes] {
    if (fTechDataDriver) fTechDataDriver->removeiRatSubscription(applicationTypes);
  });
}

std::vector<std::string> DataServiceController::copyContextAssertions(int32_t contextIndex) {
  // The list changes on the controller's queue: it is read there too.
  std::vector<std::string> names;
  const auto read = [&] {
    if (DataCollocationInterface* c = getDataCollocation(contextIndex)) names = c->getAssertions();
  };
  // A synchronous call onto the queue one is already running on would deadlock, so there the read
  // is made directly. The other branch returns only after the read is done, which is why capturing
  // the local list by reference works. An index without a collocation gives an empty list.
  if (fQueue->isCurrent()) {
    read();
  } else {
    fQueue->sync(read);
  }
  return names;
}

void DataServiceController::setLastInternetActivateError(ZIVError error) {
  // One lock covers the comparison, the log line and the store, so two callers cannot interleave
  // between them. Setting the same error again leaves no line.
  QrsMutex::Guard held(fStateCacheLock);
  if (error == fLastInternetActivationError) return;
  HVU_LOG(logger("setLastInternetActivateError_sync"), 40, "changing fLastInternetActivationError from %d to %d",
          static_cast<int>(fLastInternetActivationError), static_cast<int>(error));
  fLastInternetActivationError = error;
}

ZIVError DataServiceController::getLastInternetActivateError() {
  QrsMutex::Guard held(fStateCacheLock);
  return fLastInternetActivationError;
}

uint64_t DataServiceController::queryBasebandDriver() {
  // No baseband driver on this device: the neutral answer.
  return fQMIDataDriver ? fQMIDataDriver->queryBasebandDriver() : 0;
}
