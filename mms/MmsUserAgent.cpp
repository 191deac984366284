/*
 * Builds the default MMS user agent once from uname and the system version file, and returns the
 * UA-profile URL chosen at compile time.
 */
#include "mms/MmsUserAgent.h"

#include <sys/utsname.h>

#include "Source/SystemVersion.h"

#ifndef WD_MMS_UA_PROFILE
#define WD_MMS_UA_PROFILE ""
#endif

const std::string& defaultMmsUserAgent() {
  static const std::string agent = [] {
    utsname names{};
    // A failed uname falls back to "Linux", so the text always has an OS name.
    std::string text = ::uname(&names) == 0 ? names.sysname : "Linux";
    const std::string version = readSystemVersionValue(kSystemVersionProductVersion);
    if (version.empty()) return text;
    text += "/" + version;
    const std::string build = readSystemVersionValue(kSystemVersionBuildVersion);
    if (!build.empty()) text += " (" + build + ")";
    return text;
  }();
  return agent;
}

const char* defaultMmsUaProfile() { return WD_MMS_UA_PROFILE; }
