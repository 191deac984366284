#include "ZIV/Modules/Data/Includes/DataConnectionBootstrap.h"

#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"

DataConnectionBootstrap::DataConnectionBootstrap(DataConnectionObserver& observer)
    : DataConnectionBootstrap(observer, "Bootstrap", kDataConnectionBootstrap, "DataConnectionBootstrap") {}

DataConnectionBootstrap::DataConnectionBootstrap(DataConnectionObserver& observer, const std::string& name,
                                                 DataConnectionType type, const char* className)
    : DataConnection(observer, name, type), fClassName(className) {
  logLifetime(fClassName, true);
}

DataConnectionBootstrap::~DataConnectionBootstrap() { logLifetime(fClassName, false); }

bool DataConnectionBootstrap::getInterfaceNameTrigger(std::string& name) {
  DataCollocationInterface* collocation = getDataCollocation(0);
  if (!collocation) return false;
  name = collocation->getInterfaceName();
  return true;
}

bool DataConnectionBootstrap::activatedTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionBootstrap::activatingTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionBootstrap::skipContextStateTrigger(bool) { return false; }
bool DataConnectionBootstrap::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) {
  return roamingPermissive(allowed, activating);
}
bool DataConnectionBootstrap::inThrottlingTrigger(bool activating) { return throttlingPermissive(activating); }
bool DataConnectionBootstrap::isInternalUseTrigger() { return fActivateOriginator; }

bool DataConnectionBootstrap::willActivateTrigger(DataProtocolFamily) {
  if (getDataSettings(kDataContextBB)) logger("willActivateTrigger").log(40, "have settings");
  return false;
}

bool DataConnectionBootstrap::allAssertionsRemovedTrigger(bool& flag) {
  flag = true;
  return true;
}

bool DataConnectionBootstrap::canActivateWhileNonProvisionedTrigger(bool) { return true; }
