#include "ZIV/Modules/Data/Includes/DataConnectionOTAActivation.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CellularDataPlanSettings.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"

namespace {
hvu::StaticLogger ppLogger() { return makeNamedLogger("pp"); }
const char* text(bool value) { return value ? "true" : "false"; }
constexpr uint32_t kRegisteredHome = 4;
constexpr uint32_t kRegisteredRoaming = 5;
}  // namespace

DataConnectionOTAActivation::DataConnectionOTAActivation(DataConnectionObserver& observer)
    : DataConnection(observer, "OTAActivation", kDataConnectionOTAActivation) {
  logLifetime("DataConnectionOTAActivation", true);
}
DataConnectionOTAActivation::~DataConnectionOTAActivation() { logLifetime("DataConnectionOTAActivation", false); }

void DataConnectionOTAActivation::handleDataAttachChanged(bool attached) {
  if (attached || !getProductConfiguration().fIsPrimaryDevice || !fActivatingOverOTAAPN) return;
  std::shared_ptr<RegistrationInterface> model = registrationModel();
  if (model && model->isDataAttached()) {
    ppLogger().log(40, "Data is now attached in OTA APN activation mode. Ignoring previous data de-attach");
    return;
  }
  const uint32_t status = model ? model->getRegistrationStatus() : 0;
  if (status == kRegisteredHome || status == kRegisteredRoaming) {
    ppLogger().log(40, "Data is not attached and we are in OTA APN activation mode, resetting the baseband");
    fActivatingOverOTAAPN = false;
    event::resetRequest("Resetting baseband since we are not data attached and we are in OTA APN activation mode");
    return;
  }
  ppLogger().log(40, "Data is not attached in OTA APN activation mode. But we are not registered, ignoring data de-attach");
}

void DataConnectionOTAActivation::dump() {
  DataConnection::dump();
  const std::string line = std::string("\tfActivatingOverOTAAPN=") + text(fActivatingOverOTAAPN) +
                           ", fHeartbeatRunning=" + text(fHeartbeatRunning);
  makeNamedLogger("DATA:").log(40, "%s", line.c_str());
}

bool DataConnectionOTAActivation::activateFailedTrigger(ZIVError error, uint64_t) {
  if (fActivatingOverOTAAPN) {
    // The OTA APN failed too: back to the normal APN, and the failure takes the shared path.
    fActivatingOverOTAAPN = false;
    fObserver.handleOTAAPNSettingsChange(false);
    return false;
  }
  if (!isCellularDataPlanNotSubscribedError(static_cast<int32_t>(error), 0)) return false;
  hvu::StaticLogger log = logger("activateFailedTrigger");
  log.log(40, "Trying OTA APN for activation");
  const bool switched = fObserver.handleOTAAPNSettingsChange(true) != 0;
  if (!switched) log.log(40, "Failed to switch to OTA APN settings, giving up");
  fActivatingOverOTAAPN = switched;
  return switched;
}

bool DataConnectionOTAActivation::activatedTrigger(const DataSettingsRef&) {
  if (!fHeartbeatRunning && carrierBool("RequiresHeartbeatForNAI0", false)) {
    fHeartbeatRunning = true;
    ppLogger().log(40, "Starting heartbeat monitor");
    switchHeartbeatInactivityTimer(true, kHeartbeatSeconds);
  }
  return false;
}

bool DataConnectionOTAActivation::deactivatedTrigger() {
  if (fActivatingOverOTAAPN) {
    fActivatingOverOTAAPN = false;
    fObserver.handleOTAAPNSettingsChange(false);
  }
  if (fHeartbeatRunning) {
    ppLogger().log(40, "Stopping heartbeat monitor");
    switchHeartbeatInactivityTimer(false, 0);
    fHeartbeatRunning = false;
  }
  return false;
}

bool DataConnectionOTAActivation::isInternalUseTrigger() { return fActivateOriginator; }
bool DataConnectionOTAActivation::canActivateWhileNonProvisionedTrigger(bool) { return true; }
