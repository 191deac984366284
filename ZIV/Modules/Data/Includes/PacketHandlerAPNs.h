#pragma once
// The APN reset of every packet handler, a seam: the packet-data subsystem binds its reset of
// every PDP manager; unbound, a stand-in logs "ResetAllPacketHandlersAPNs, <reason name>" on
// "pdp.cfg" and records the call (PacketDataStandIns.h).

#include <cstdint>
#include <optional>
#include <string_view>

// Why APN settings are reloaded.
enum class DataSettingsUpdateReason : uint32_t {
  kInitializeController = 0,
  kCarrierBundleChange = 1,
  kHomeCountryEvent = 2,
  kSettingsbyId = 3,
  kEULocalBreakOutEnabled = 4,
  kDataModeChanged = 5,
  kOperatorBundleChange = 6,
  kRestoredFromBackup = 7,
  kResetNetworkSettings = 8,
  kDeviceManagementUpdate = 9,
  kDeviceManagementCellularProfile = 10,
  kDeviceManagementModifiedApn = 11,
  kDeviceManagementResetApn = 12,
  kKeswoldConfigUpdate = 13,
  kDataSystemStatus = 14,
  kDataContextDeactivated = 15,
  kNaiSelection = 16,
  kCellularPlanSimSwitch = 17,
  kRadiSimModeSwitch = 18,
};
// "kCarrierBundleChange" ...; "???" for another value.
const char* asString(DataSettingsUpdateReason reason);
std::optional<DataSettingsUpdateReason> dataSettingsUpdateReasonFromName(std::string_view name);

// Re-reads the APN settings of every PDP manager for `reason` and re-initialises the activation
// throttling (of all contexts at once with `throttleAllAtOnce`). `dataMode` -1 is none; with
// `suppressNotification` the APN list is not forced and the data service is not told.
void ResetAllPacketHandlersAPNs(DataSettingsUpdateReason reason, bool throttleAllAtOnce, int32_t dataMode,
                                bool suppressNotification);

using PacketHandlerAPNsReset = void (*)(DataSettingsUpdateReason reason, bool throttleAllAtOnce, int32_t dataMode,
                                        bool suppressNotification);
// Null restores the stand-in.
void bindPacketHandlerAPNsReset(PacketHandlerAPNsReset reset);
