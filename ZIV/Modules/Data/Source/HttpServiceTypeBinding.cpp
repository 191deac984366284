// The HTTP request service finds the interface of a request's service type here: the name of a
// data connection type (DataConnectionServiceType.h) gives that connection's network interface.

#include <string>

#include "Platform/libhvutil/HttpRequest.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

std::string interfaceOfServiceType(const std::string& serviceType) {
  for (unsigned type = 0; type < kDataConnectionTotal; ++type) {
    if (serviceType != kHvDataConnectionServiceTypeFromIndex(type)) continue;
    DataServiceInterface* data = getDataServiceInterface();
    return data != nullptr ? data->getNetworkInterfaceByConnection(static_cast<DataConnectionType>(type))
                           : std::string();
  }
  return {};
}

const bool kBound = [] {
  hvu::Http::setServiceTypeResolver(&interfaceOfServiceType);
  return true;
}();

}  // namespace
