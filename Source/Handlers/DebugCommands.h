#pragma once
// The debug commands: "kExecuteCmd" ("spi" permission) runs one named command of a fixed set,
// each firing a named event as if it had happened:
//
//   {"kRequest":"kExecuteCmd","kName":"Reg::imsprefs","kArgs":{"imsServiceMask":5}}
//
//   "callStart", "callEnd"          the debug-call events "start" / "end" (IMS, Normal)
//   "iRAT::start", "iRAT::stop"     nothing
//   "iRAT::pref::unknown|bb|wifi"   "iRatChange" (1, 2, 0) / (1, 0, 1) / (1, 1, 2)
//   "Reg::imsprefs"                 "agentPrefUpdate" with {kGPRS,keHRPD,kLTE,kLTEiTech} and the
//                                   "imsServiceMask" number of "kArgs" (3 without one)
//   "CarrierBundle::update"         "carrier_bundle_setup" (update, (LTE), SIM based)
//
// Names are compared byte for byte; an unknown one logs "executeCmd: <name> <-- handler not
// found" on "debug". A command runs on the default global queue after the reply; the reply
// carries nothing. The unit registers its installer itself at static initialisation.

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/RequestHandlerRegistry.h"

namespace vemo {
class dict;
}

void installExecuteCmdHandler(RequestHandlerRegistry& registry);
void handleExecuteCmd(const vemo::dict& request, vemo::dict& reply);
