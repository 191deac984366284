#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"

#include <array>

namespace {

constexpr std::array<const char*, 22> kServiceTypeNames = {
    "kHvDataConnectionServiceTypeInternet",
    "kHvDataConnectionServiceTypeVVM",
    "kHvDataConnectionServiceTypeMMS",
    "kHvDataConntectionPushEmail",
    "kHvDataConnectionServiceTypeWirelessModemTraffic",
    "kHvDataConnectionServiceTypeWirelessModemAuthentication",
    "kHvDataConnectionServiceTypeCellularDataPlanProvisioning",
    "kHvDataConnectionServiceTypeVorlaneKemtrel",
    "kHvDataConnectionServiceTypeDataTest",
    "kHvDataConnectionServiceTypeOTAActivation",
    "kHvDataConnectionServiceType3GVistacallTraffic",
    "kHvDataConnectionServiceType3GVistacallAuthentication",
    "kHvDataConnectionServiceTypeOMADM",
    "kHvDataConnectionServiceTypeOTAInternet",
    "kHvDataConnectionServiceTypeZeroRated",
    "kHvDataConnectionServiceTypeEntitlementTraffic",
    "kHvDataConnectionServiceTypeInternalDataProbe",
    "kHvDataConnectionServiceType3GVistacallAudio",
    "kHvDataConnectionServiceTypeEm",
    "kHvDataConnectionServiceTypeBootstrapProvisioning",
    "kHvDataConnectionServiceTypeUT",
    "kHvDataConnectionServiceTypeBootstrapRoamingInternetBypass",
};

}  // namespace

extern "C" {

const char* const kHvDataConnectionServiceTypeEntitlementTraffic = kServiceTypeNames[15];

const char* kHvDataConnectionServiceTypeFromIndex(unsigned index) {
  return index < kServiceTypeNames.size() ? kServiceTypeNames[index] : "Err";
}

}
