#pragma once
// The system version file (a property list under the platform root), read by system init for
// the build version and by the MMS transport for its user agent.

#include <string>

inline constexpr const char* kSystemVersionFile = "/System/Library/Basewell/SystemVersion.plist";
inline constexpr const char* kSystemVersionProductVersion = "ProductVersion";
inline constexpr const char* kSystemVersionBuildVersion = "ProductBuildVersion";

// The string value of `key` in the file; empty when there is no file, it is no dictionary, the
// value is no string or it does not fit in 31 bytes of UTF-8.
std::string readSystemVersionValue(const char* key);
