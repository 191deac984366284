#pragma once
// The diagnostic requests, all reserved to clients with the "internal" permission:
//
//   "kModifyLogSettings"     switch the global, ZIV and console logs; read, apply, save, reset
//                            and read back the log server's configuration
//   "kModuleOperation"       "get" / "set" a REST node ("kModuleResourcePath", "kModuleValue"),
//                            or "connect": the REST listener's endpoint ("endpoint")
//   "kZIVPropertyOperation"  "get" / "set" / "clear" the persistent properties
//
// The unit registers its installer itself at static initialisation.

#include "Source/Base/RequestHandlerRegistry.h"

void installDiagnosticsHandlers(RequestHandlerRegistry& registry);
