#pragma once
// The root helper: the packet-data interfaces "pdp_ip<unit>" (PdpInterface.h), the tunnel units
// with their IKE engines (TunnelEngine.h), console output, system-log capture for trace
// snapshots, and an honest "not supported" for commands, which have no meaning here.

#include <memory>

#include "Helper/Daemon/HelperServer.h"

namespace wdhelperd {

std::unique_ptr<HelperService> makeRootHelperService();

}  // namespace wdhelperd
