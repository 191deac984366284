#pragma once
// The APN reset of every packet handler, a stand-in until the packet-data subsystem exists: it
// logs "ResetAllPacketHandlersAPNs, <reason name>" on "pdp.cfg" and records the call
// (PacketDataStandIns.h).

#include <cstdint>
#include <optional>
#include <string_view>

enum class DataSettingsUpdateReason : uint32_t {
  kCarrierBundleChange = 1,
  kOperatorBundleChange = 2,
  kDeviceManagementUpdate = 9,
  kDeviceManagementCellularProfile = 10,
  kDeviceManagementModifiedApn = 11,
  kDeviceManagementResetApn = 12,
};
// "kCarrierBundleChange" ...; "???" for another value.
const char* asString(DataSettingsUpdateReason reason);
std::optional<DataSettingsUpdateReason> dataSettingsUpdateReasonFromName(std::string_view name);

// Re-reads the APN settings of every PDP manager for `reason`.
void ResetAllPacketHandlersAPNs(DataSettingsUpdateReason reason, bool force, int32_t contextIndex, bool flag);
