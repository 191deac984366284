#pragma once
// The features the linked carrier bundle switches on for test tools.
//
//   hvu::ts::TsDictionarySharedRef features = copyCarrierBundleFeatures();
//   if (features) ...  // {"kHvTEMSsupport": true}
//
// Only internal and carrier builds whose radio module has the settings (0x4000) and bundle-reset
// (0x20) bits answer, and only when the linked carrier bundle's folder holds
// "com.vorlane.tems.plist"; otherwise null.

#include "Platform/Tessaline/TsSharedRef.h"

hvu::ts::TsDictionarySharedRef copyCarrierBundleFeatures();
