#include "ZIV/Modules/Data/Includes/DataConnectionBootstrapRoamingInternetBypass.h"

#include "Source/CarrierBundles/RoamingHandler.h"

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
}  // namespace

DataConnectionBootstrapRoamingInternetBypass::DataConnectionBootstrapRoamingInternetBypass(
    DataConnectionObserver& observer)
    : DataConnectionBootstrap(observer, "BootstrapRoamingInternetBypass", kDataConnectionBootstrapRoamingInternetBypass,
                              "DataConnectionBootstrapRoamingInternetBypass") {}

bool DataConnectionBootstrapRoamingInternetBypass::isRoaming() {
  std::shared_ptr<RoamingHandler> handler = RoamingHandler::getInstance();
  return handler && handler->getRoamingStatus(0) == 1;
}

bool DataConnectionBootstrapRoamingInternetBypass::getContextIdTrigger(int32_t& contextId) {
  contextId = 0;
  return true;
}

bool DataConnectionBootstrapRoamingInternetBypass::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&,
                                                                                            bool activating) {
  const bool roaming = isRoaming();
  logger("connectionInternationalDataRoamingTrigger")
      .log(40, "roamingAllowed: %s, activating: %s, isRoaming: %s", text(allowed), text(activating), text(roaming));
  return !fActivateOriginator || (!allowed && roaming);
}

bool DataConnectionBootstrapRoamingInternetBypass::canActivateTrigger(int32_t& code) {
  const bool roaming = isRoaming();
  if (roaming) code = 0;
  logger("canActivateTrigger").log(40, "isRoaming: %s, canActivate: %s", text(roaming), text(roaming));
  return roaming;
}

// The two hooks the plain bootstrap connection changes answer as the shared rules here.
bool DataConnectionBootstrapRoamingInternetBypass::willActivateTrigger(DataProtocolFamily family) {
  return DataConnection::willActivateTrigger(family);
}
bool DataConnectionBootstrapRoamingInternetBypass::allAssertionsRemovedTrigger(bool& flag) {
  return DataConnection::allAssertionsRemovedTrigger(flag);
}
