#pragma once
// Whether the sender of a client message holds a permission, for request handlers that give more
// detail or access to some clients (the permission ids and names are in
// Source/WdVemoServer/WdVemoPermissions.h, the daemon's one table).

#include <cstdint>

#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace vemo {
class object;
}

// False for anything that is not a message from a connected client; otherwise the answer of the
// bound query (Source/Base/SenderPermission.h; the request server's: a checker built for the
// client's connection, nothing cached between calls).
bool messageSenderHasCapability(const vemo::object& message, PermissionId permission);
