#include "ZIV/Source/Common/HvRootVersion.h"

// The framework name, a hyphen and its build number.
const char* HvGetRootVersionString() { return "Halvessa-3670"; }
