/*
 * Hands CapabilitiesHandler a maker for this class while the program's static objects initialise.
 */
#include "ZIV/Source/NoBBCapabilitiesHandler.h"

namespace {

CapabilitiesHandler* makeNoBBCapabilitiesHandler() { return new NoBBCapabilitiesHandler; }

[[maybe_unused]] const bool gBound = (CapabilitiesHandler::bindMaker(&makeNoBBCapabilitiesHandler), true);

}  // namespace
