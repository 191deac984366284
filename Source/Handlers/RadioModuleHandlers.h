#pragma once
// The radio module's diagnostic requests, all with the "spi" permission, all doing their work
// only when the model mask has the trace-module bit (0x40000):
//
//   "kRadioModuleDumpBasebandState"  a state dump with "kRadioModuleReason" (no reply)
//   "kRadioCopyTraceProperty"        "kRadioTraceName", "kRadioTraceProperty"
//                                    -> "kRadioTracePropertyValue" when the property is known
//   "kRadioSetTraceProperty"         "kRadioTraceName", "kRadioTraceProperty",
//                                    "kRadioTracePropertyValue" -> "kDidSucceed"; nothing
//                                    without a property
//
// A string argument that is absent or not a string counts as empty. The unit registers its
// installer itself at static initialisation.

#include "Source/Base/RequestHandlerRegistry.h"

void installRadioModuleHandlers(RequestHandlerRegistry& registry);
