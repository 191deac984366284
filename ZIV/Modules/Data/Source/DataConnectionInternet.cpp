#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"

#include <limits>

#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
}  // namespace

DataConnectionInternet::DataConnectionInternet(DataConnectionObserver& observer)
    : DataConnection(observer, "Internet", kDataConnectionInternet) {
  logLifetime("DataConnectionInternet", true);
}
DataConnectionInternet::~DataConnectionInternet() { logLifetime("DataConnectionInternet", false); }

void DataConnectionInternet::updateInactivityTimeout(double seconds) {
  fPermanentlyAsserted = seconds == std::numeric_limits<double>::max();
  logger("updateInactivityTimeout").log(40, "PermanentlyAsserted %s", text(fPermanentlyAsserted));
}

void DataConnectionInternet::dump() {
  DataConnection::dump();
  const std::string line = std::string("\tfPermanentlyAsserted=") + text(fPermanentlyAsserted);
  makeNamedLogger("DATA:").log(40, "%s", line.c_str());
}

bool DataConnectionInternet::hasDataAssertionsTrigger(bool& asserted) {
  hvu::StaticLogger log = logger("hasDataAssertionsTrigger");
  if (DataServiceInterface* service = dataService()) {
    const int32_t count = static_cast<int32_t>(getProductConfiguration().pdpContextCount());
    for (int32_t index = 0; index < count; ++index) {
      for (const std::string& holder : service->copyContextAssertions(index)) {
        if (holder.find(kSharingServiceName) != std::string::npos) continue;
        log.log(40, "found %s on pdp%d, assuming internet asserted", holder.c_str(), index);
        asserted = true;
        return true;
      }
    }
  }
  if (fPermanentlyAsserted) {
    log.log(40, "no pdp assertions but permanently asserted");
    asserted = true;
  } else {
    log.log(40, "Internet is not asserted");
    asserted = false;
  }
  return true;
}

bool DataConnectionInternet::activateFailedTrigger(ZIVError error, uint64_t) {
  fLastActivateError = static_cast<int32_t>(error);
  if (DataServiceInterface* service = dataService()) service->setLastInternetActivateError(error);
  return false;
}

bool DataConnectionInternet::activatingTrigger(const DataSettingsRef&) { return originatorOnly(); }
