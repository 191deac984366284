#pragma once
// The mobile helper: work done as the mobile user — voicemail tokens, that user's preferences,
// carrier-bundle links, installed files and log copies — inside the folders each operation is
// for. Location-based requests answer "not supported" (there is no location service here).

#include <memory>

#include "Helper/Daemon/HelperServer.h"

namespace wdhelperd {

std::unique_ptr<HelperService> makeMobileHelperService();

}  // namespace wdhelperd
