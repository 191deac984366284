#pragma once
// The call-model requests of the client interface: dial (screened first), answer, end, hold,
// swap and merge calls, the call lists and call-management state, DTMF and USSD, and the calls of
// other providers (the alternate call list, with model-mask bit 0x1). The controller is the radio
// module's call model while the mask holds the call-module bit 0x1000000.

#include "Source/Base/RequestHandlerRegistry.h"

void installCallModelHandlers(RequestHandlerRegistry& registry);
