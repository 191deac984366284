#pragma once
// The cellular data plan requests of the client framework ("kCDPSetProperty",
// "kCDPGetProperty", "kCDPDeviceInfo", "kCDPSetWebsheetVisibility"), all needing "spi". The
// plan itself belongs to a cellular data plan manager (getCellularDataPlanManager), none on
// this system: the requests answer what the radio module knows and otherwise only log. Each
// does nothing unless the model mask holds its bits. The unit registers its installer at
// static initialisation.

#include "Source/Base/RequestHandlerRegistry.h"

void installCellularDataPlanHandlers(RequestHandlerRegistry& registry);
