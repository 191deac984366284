#pragma once
// The root helper: console output, system-log capture for trace snapshots, and an honest
// "not supported" for interface configuration and commands, which have no meaning here.

#include <memory>

#include "Helper/Daemon/HelperServer.h"

namespace wdhelperd {

std::unique_ptr<HelperService> makeRootHelperService();

}  // namespace wdhelperd
