#pragma once
// The device-management requests: a session's results (kDeviceManagementUpdate), the managed
// cellular profile, the user-interface APNs and the disallow switches. Registered by an installer.

#include <string>

#include "Platform/Vemo/VemoObject.h"

class RequestHandlerRegistry;

void installDeviceManagementHandlers(RequestHandlerRegistry& registry);

// One element of the REST property of applications barred from cellular data.
struct AppDataAllowed {
  std::string bundleID;
  bool dataAllowed = false;
};
// From a dictionary ("bundleID", "dataAllowed"); any other value gives an empty record.
AppDataAllowed decodeAppDataAllowed(const vemo::object& value);
