#pragma once
// Whether the sender of a client message holds a permission: the request server's entitlement
// checker is the default binding; a test binds a fake query.
#include <cstdint>

#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace vemo {
class object;
}

// Answers for a message from a connected client; false for anything else.
using SenderPermissionQuery = bool (*)(const vemo::object& message, PermissionId permission);

// The bound query, or one that grants nothing.
SenderPermissionQuery senderPermissionQuery();
// Binds `query`; null restores the one that grants nothing.
void bindSenderPermissionQuery(SenderPermissionQuery query);
