#pragma once
// The build type as the trace subsystem asks it: 0 or 1. The answers are the daemon core's
// (DaemonUtilities.h), so these live in the core library, above the logging one.

int TraceIsInternalBuild();
int TraceIsCarrierBuild();
int TraceIsVendorBuild();
