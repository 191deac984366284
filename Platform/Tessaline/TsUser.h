#pragma once
// The one rule for users and their home folders, used by preferences, tools and tests.
//
// The platform has two system users: the daemon runs as "_wireless" (home "/var/wireless"), the
// mobile helper as "mobile" (home "/var/mobile"). Homes are device paths; file functions map
// them under the platform root. The current user of a process is, in order:
//   1. the name given to ts::setCurrentUserName (the mobile helper calls it at start),
//   2. the environment variable VORLANE_USER (for tools and test children),
//   3. "_wireless".
// Any other user name is looked up in the system's user database.
//
//   std::string home = ts::currentUserHomeDirectory();          // "/var/wireless"
//   auto mobile = ts::homeDirectoryForUser(ts::kMobileUserName); // "/var/mobile"

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"

namespace ts {

inline constexpr std::string_view kWirelessUserName = "_wireless";
inline constexpr std::string_view kMobileUserName = "mobile";
inline constexpr const char* kCurrentUserEnvironment = "VORLANE_USER";

std::string currentUserName();
void setCurrentUserName(std::string_view name);  // empty: back to the environment rule
// The device path of the user's home folder; none for an unknown or malformed name.
std::optional<std::string> homeDirectoryForUser(std::string_view name);
std::string currentUserHomeDirectory();  // "/var/wireless" unless the current user is another

}  // namespace ts

// The home folder of a user (null: the current user) as a directory URL; null when unknown.
TsURLRef TsCopyHomeDirectoryURLForUser(TsStringRef userName);
TsStringRef TsCopyCurrentUserName();
