#pragma once
// The permission ids that guard client requests and events, and their names. One table for the
// whole daemon: request handlers, event registration and settings requests all use it.

#include <cstdint>
#include <string_view>

// Id 2 has no name and is never granted.
inline constexpr int32_t kPermissionNever = 2;

// The name of a permission id, "???" for an id not in the table (such as 2).
const char* permissionName(int32_t id);

// Exact, case-sensitive look-up of a whole name; false when no permission has it.
bool permissionIdForName(std::string_view name, int32_t* id);
