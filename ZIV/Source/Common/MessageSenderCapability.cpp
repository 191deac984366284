#include "ZIV/Source/Common/MessageSenderCapability.h"

#include "Source/Base/SenderPermission.h"

bool messageSenderHasCapability(const vemo::object& message, PermissionId permission) {
  return senderPermissionQuery()(message, permission);
}
