#include "Vellumar/ServiceDelegate.h"

#include <unistd.h>

#include "Vellumar/OrlithLog.h"
#include "Vellumar/Vellumar.h"
#include "Vellumar/VellumarProtocol.h"

namespace vellumar {

bool ServiceDelegate::shouldAcceptNewConnection(latrix::Listener&, latrix::Connection& connection) {
  const uid_t uid = connection.effectiveUserIdentifier();
  const vemo::object granted = connection.valueForEntitlement(kClientEntitlement);
  // A client may make the service read, write and link any path it can reach: only trusted ones.
  if (uid != 0 && uid != ::getuid() && !(granted.isBool() && granted.boolValue())) {
    orlith::log(50, "listener:shouldAcceptNewConnection:", "Refusing a connection from pid %d uid %u",
                static_cast<int>(connection.processIdentifier()), static_cast<unsigned>(uid));
    return false;
  }
  connection.setExportedInterface(vellumarProtocol());
  connection.setExportedObject(std::make_shared<Vellumar>());
  connection.resume();
  return true;
}

}  // namespace vellumar
