#pragma once
// The packet-data requests of the client framework: queries of the contexts and the data
// service, activation and switches, resets, QoS and packet controls, and the client assertions
// that keep packet-data features on. Lines go to the module logger "pkt" at level 40.
//
// Most requests need the packet-data model (model mask bit 0x200); without it they answer
// their defaults or nothing. Calls to the data service are skipped while there is none. The
// unit registers its installer at static initialisation.

#include "Source/Base/RequestHandlerRegistry.h"

void installPacketDataHandlers(RequestHandlerRegistry& registry);
