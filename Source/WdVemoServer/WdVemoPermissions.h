#pragma once
// The permission ids that guard client requests and events, and their names. One table for the
// whole daemon: request handlers, event registration and settings requests all use it.
//
// A scoped type, so that a permission is never passed where an event or a plain number is
// meant; its enumerators are also visible unscoped (kPermissionInternal). The numbers are
// those of the name table; toWire gives one for printing and ranges.

#include <cstdint>
#include <string_view>

enum class PermissionId : int32_t {
  kPermissionNone = 0,
  kPermissionPublic = 1,
  kPermissionNever = 2,  // no name, never granted
  kPermissionSpi = 3,
  kPermissionSimAuthentication = 4,
  kPermissionIdentity = 5,
  kPermissionPhone = 6,
  kPermissionSms = 7,
  kPermissionPublicSignalStrength = 8,
  kPermissionPublicCellId = 9,
  kPermissionDataUsage = 10,
  kPermissionDataAllowed = 11,
  kPermissionDataAllowedWrite = 12,
  kPermissionBbVemo = 13,
  kPermissionInternal = 14,
  kPermissionBypass = 15,
  kPermissionCarrierSettings = 16,
  kPermissionPublicSubscriberInfo = 17,
  kPermissionNotifyAll = 18,
  kPermissionPreferencesWrite = 19,
  kPermissionPreferencesReset = 20,
  kPermissionVoice = 21,
  kPermissionDm = 22,
  kPermissionDataAssertion = 23,
  kPermissionCellularPlan = 24,
};
using enum PermissionId;

constexpr int32_t toWire(PermissionId id) { return static_cast<int32_t>(id); }
// Any number, for tables and tests that hold ids as numbers; the checkers refuse unknown ones.
constexpr PermissionId permissionFromNumber(int32_t number) { return static_cast<PermissionId>(number); }

// The name of a permission id, "???" for an id not in the table (such as 2).
const char* permissionName(PermissionId id);

// Exact, case-sensitive look-up of a whole name; false when no permission has it.
bool permissionIdForName(std::string_view name, PermissionId* id);
