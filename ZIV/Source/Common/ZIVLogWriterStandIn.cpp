#include "ZIV/Source/Common/ZIVLogWriterStandIn.h"

hvu::LogWriterPtr createZIVLogWriterForLogServer() { return nullptr; }
