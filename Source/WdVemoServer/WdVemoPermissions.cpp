/*
 * Maps permission numbers to names and back by scanning one constant table, so a new permission
 * needs just one new row here to be known in both directions.
 */
#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace {

struct PermissionRow {
  int32_t fId;
  const char* fName;
};

// Look-ups scan in this order, which is not numeric.
constexpr PermissionRow kPermissions[] = {
    {0, "(none)"},
    {1, "(public)"},
    {3, "spi"},
    {4, "sim-authentication"},
    {10, "data-usage"},
    {11, "data-allowed"},
    {12, "data-allowed-write"},
    {5, "identity"},
    {6, "phone"},
    {7, "sms"},
    {8, "public-signal-strength"},
    {9, "public-cell-id"},
    {13, "bb-vemo"},
    {14, "internal"},
    {15, "bypass"},
    {16, "carrier-settings"},
    {17, "public-subscriber-info"},
    {18, "notify-all"},
    {19, "preferences-write"},
    {20, "preferences-reset"},
    {21, "voice"},
    {22, "dm"},
    {23, "data-assertion"},
    {24, "cellular-plan"},
};

}  // namespace

const char* permissionName(PermissionId id) {
  for (const auto& p : kPermissions) {
    if (p.fId == toWire(id)) return p.fName;
  }
  return "???";
}

// "sms" stops at the row with 7 and stores kPermissionSms; "SMS" matches no row, and *id keeps its
// old value.
bool permissionIdForName(std::string_view name, PermissionId* id) {
  for (const auto& p : kPermissions) {
    if (name == p.fName) {
      // A null id is allowed, for callers that only ask whether the name exists.
      if (id) *id = permissionFromNumber(p.fId);
      return true;
    }
  }
  return false;
}
