#pragma once
// OMA device management as the rest of the daemon asks about it. A carrier uses OMA-DM when its
// bundle has a "DeviceManagement" dictionary; both questions are cheap, uncached and safe from
// any thread.
//
//   if (!usingOMADM()) return;
//   if (useAPNValuesFromOMADM()) { ... }

// The carrier domain's "DeviceManagement" is a dictionary (the default bundle is not asked).
bool usingOMADM();
// That dictionary holds "UseAPNValuesFromOMADM" as the boolean true.
bool useAPNValuesFromOMADM();
