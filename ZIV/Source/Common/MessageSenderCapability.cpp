#include "ZIV/Source/Common/MessageSenderCapability.h"

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"

bool messageSenderHasCapability(const vemo::object& message, int32_t permission) {
  vemo::dict dict(message);
  if (!dict) return false;
  vemo::connection peer = dict.remoteConnection();
  if (!peer.isConnection()) return false;
  std::unique_ptr<WdVemoServerEntitlementChecker> checker =
      WdVemoServerEntitlementChecker::createForConnection(peer);
  return checker && checker->isPermitted(permission);
}
