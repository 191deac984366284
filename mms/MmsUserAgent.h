#pragma once
// What the MMSC is told about this device when the carrier settings name nothing: the default
// user agent and the built-in UA-profile URL.

#include <string>

// "<OS name>/<product version> (<build version>)", without the build part when the system
// version file has no build version, and the OS name alone without a product version. Made on
// first use and kept for the process.
const std::string& defaultMmsUserAgent();

// The UA-profile URL of the build (WD_MMS_UA_PROFILE); empty by default, and then no profile
// is sent.
const char* defaultMmsUaProfile();
