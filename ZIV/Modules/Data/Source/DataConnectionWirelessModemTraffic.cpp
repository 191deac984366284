#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemTraffic.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"
#include "ZIV/Modules/Data/Includes/DataConnectionTetheringManager.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {
// The connection-mask bits of the two tethering connections.
constexpr uint32_t kTetheringBits = (1u << kDataConnectionWirelessModemTraffic) |
                                    (1u << kDataConnectionWirelessModemAuthentication);
}  // namespace

DataConnectionWirelessModemTraffic::DataConnectionWirelessModemTraffic(DataConnectionObserver& observer)
    : DataConnection(observer, "WirelessModemTraffic", kDataConnectionWirelessModemTraffic) {
  logLifetime("DataConnectionWirelessModemTraffic", true);
  DataConnectionTetheringManager::instance().setTrafficConnection(this);
}

DataConnectionWirelessModemTraffic::~DataConnectionWirelessModemTraffic() {
  DataConnectionTetheringManager::instance().clearTrafficConnection(this);
  logLifetime("DataConnectionWirelessModemTraffic", false);
}

void DataConnectionWirelessModemTraffic::dump() {
  DataConnection::dump();
  const std::string line = std::string("\tfTetheringAsserted=") + (fTetheringAsserted ? "true" : "false");
  makeNamedLogger("DATA:").log(40, "%s", line.c_str());
}

bool DataConnectionWirelessModemTraffic::isTetheringAsserted() {
  DataServiceInterface* service = dataService();
  if (!service) return false;
  hvu::StaticLogger log = logger("isTetheringAsserted");
  const int32_t count = static_cast<int32_t>(getProductConfiguration().pdpContextCount());
  for (int32_t index = 0; index < count; ++index) {
    for (const std::string& holder : service->copyContextAssertions(index)) {
      if (holder.find(DataConnectionInternet::kSharingServiceName) == std::string::npos) continue;
      log.log(40, "found %s on pdp%d, assuming tethering asserted", holder.c_str(), index);
      return true;
    }
  }
  if (service->getTetheringAssertion()) {
    log.log(40, "TetheringAssertion is asserted by explicit assertion");
    return true;
  }
  log.log(40, "Tethering is not asserted");
  return false;
}

bool DataConnectionWirelessModemTraffic::activateConnectionBeforeTrigger(bool, bool& posted) {
  if (fActivateOriginator && !DataConnectionTetheringManager::instance().isTrafficActivationAllowed()) {
    logger("activateConnectionBeforeTrigger").log(40, "Current state does not allow tethering context activation");
    posted = true;
    return true;
  }
  fTetheringAsserted = isTetheringAsserted();
  return false;
}

bool DataConnectionWirelessModemTraffic::hasDataAssertionsTrigger(bool& asserted) {
  asserted = isTetheringAsserted();
  return true;
}

bool DataConnectionWirelessModemTraffic::deactivatedTrigger() {
  DataConnectionTetheringManager::instance().activateAuthenticationIfPending();
  return false;
}

bool DataConnectionWirelessModemTraffic::connectionAssertionUpdateTrigger(bool& flag) {
  fTetheringAsserted = isTetheringAsserted();
  hvu::StaticLogger log = logger("connectionAssertionUpdateTrigger");
  if (getBBConnectionMask() & ~kTetheringBits) {
    log.log(40, "Tethering is not only connection in mask, not tearing down context if assertion is gone");
    flag = false;
  } else {
    log.log(40, "Tethering is only connection in mask, can tear down context if assertion is gone");
  }
  return false;
}
