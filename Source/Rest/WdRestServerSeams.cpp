// The REST server as the default binding of the REST endpoint look-up (Source/Base/), bound at
// static initialisation.
#include "Source/Base/UpwardFacades.h"
#include "Source/Rest/WdRestServer.h"

namespace {

[[maybe_unused]] const bool gBound = (bindRestEndpoint(&WdRestServer::getEndpoint), true);

}  // namespace
