#include "Source/Base/FakeDnsServers.h"

const char* gFakePrimaryDns = nullptr;
const char* gFakeSecondaryDns = nullptr;
