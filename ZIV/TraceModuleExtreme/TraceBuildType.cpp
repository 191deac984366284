#include "ZIV/TraceModuleExtreme/TraceBuildType.h"

#include "Source/DaemonUtilities.h"

int TraceIsInternalBuild() { return _IsInternalBuild() ? 1 : 0; }
int TraceIsCarrierBuild() { return _IsCarrierBuild() ? 1 : 0; }
int TraceIsVendorBuild() { return _IsVendorBuild() ? 1 : 0; }
