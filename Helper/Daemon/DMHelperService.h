#pragma once
// The device-management helper. There is no OMA-DM engine on this system: the helper keeps the
// account details it is given, answers values from its values file, and answers "not supported"
// to session starts.

#include <memory>

#include "Helper/Daemon/HelperServer.h"

namespace wdhelperd {

// The values file: a property-list dictionary, name -> value.
inline constexpr const char* kDMValuesFile = "/var/mobile/Library/DeviceManagement/Values.plist";

std::unique_ptr<HelperService> makeDMHelperService();

}  // namespace wdhelperd
