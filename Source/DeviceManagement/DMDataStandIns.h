#pragma once
// The packet-data services the device-management requests use: the managed cellular profile
// and the user-interface APN storage (APNStorage.h), the NAI selector, and as stand-ins until
// the packet-data subsystems exist the data-settings update interface (no baseband: a push
// completes at once, nothing changed), the APN reset of every packet handler and the
// data-service interface (none here).
// The APN reset goes to the packet-data stand-in (PacketHandlerAPNs.h) and the deactivation to
// the radio module's data service, which the bundle handler calls too. Each call is recorded, in order, in the packet-data stand-ins' record;
// no dictionary is ever logged or recorded as text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace dm::data {

// The managed cellular profile ("VIRU_CellProfile").
bool addCellProfile(TsDictionaryRef profile);
void removeCellProfile();
hvu::ts::TsDictionarySharedRef copyCellProfile();
// The profile's "AttachAPN" dictionary, or none.
hvu::ts::TsDictionarySharedRef copyCellProfileAttachAPN();

// The user-interface APNs ("UI_APN_Storage"); none clears them.
bool storeUIAPNs(TsDictionaryRef apns);
hvu::ts::TsDictionarySharedRef copyUIAPNs();

// The data-settings update interface.
uint64_t attachAPNGeneration();
void setAttachAPNSettings(TsDictionaryRef settings);
// The stored attach APN settings ({"AttachAPN": {...}}), none without a baseband.
hvu::ts::TsDictionarySharedRef copyAttachAPNSettings();
// The attach-APN mode (3 and 4 let the user set an attach APN); 0 without a baseband.
uint64_t getAttachAPNMode();
// Runs `done` once the settings were pushed to the baseband: at once on this system, where
// there is none (the generation stays as it was).
void whenAttachAPNPushed(std::function<void()> done);
void sendCarrierFile(int32_t type, const std::string& path);
void sendLinedUpFiles();
// Erases the baseband's settings: 6 SFP, 1 EFS, 7 everything (nothing to erase here).
void eraseBasebandSettings(int32_t code);
// Resets the data settings' network settings (user-interface APNs); nothing here, so `hold`
// goes at once.
void resetNetworkSettings(dispatch::GroupHold hold);

bool isNAISelectionAllowed();
void setNAISelection(const std::string& source);
void resetAllPacketHandlersAPNs(const std::string& reason);
// False without a data-service interface (always, on the no-baseband module) or for a reason
// of no DataContextDeactivateReason name.
bool deactivateAllContexts(const std::string& reason);

namespace testing {
std::vector<std::string> calls();
void clear();
// From now until clear(), pushes wait for completePush instead of completing at once.
void holdPushes();
size_t waitingPushes();
// Completes the waiting pushes with a new generation.
void completePush(uint64_t generation);
void setNAISelectionAllowed(bool allowed);
void setDataServiceExists(bool exists);
// The settings last given to setAttachAPNSettings (none before any, or when none was given).
hvu::ts::TsDictionarySharedRef lastAttachAPNSettings();
// What copyAttachAPNSettings and getAttachAPNMode answer from now on.
void setStoredAttachAPNSettings(TsDictionaryRef settings);
void setAttachAPNMode(uint64_t mode);
}  // namespace testing

}  // namespace dm::data
