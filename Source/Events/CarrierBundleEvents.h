#pragma once
// Carrier-bundle events.

#include <utility>
#include <vector>

#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "Source/Events/EventLogger.h"
#include "Source/Events/TsReferences.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

namespace event {
inline EventLogger<void(BundleChangeType, WirelessTechnologyList, BundleTechnologyType)>
    carrier_bundle_setup{"carrier_bundle_setup"};
inline EventLogger<void(BundleChangeType, WirelessTechnologyList, BundleTechnologyType)>
    secondary_carrier_bundle_setup{"secondary_carrier_bundle_setup"};
inline EventLogger<void(BundleChangeType, WirelessTechnologyList, BundleTechnologyType)>
    operator_bundle_setup{"operator_bundle_setup"};
inline EventLogger<void(BundleChangeType, BundleTechnologyType)>
    bootstrap_bundle_setup{"bootstrap_bundle_setup"};
inline EventLogger<void(BundleChangeType)> default_bundle_setup{"default_bundle_setup"};
inline EventLogger<void()> cellular_data_bundle_updated{"cellular_data_bundle_updated"};
inline EventLogger<void(std::vector<std::pair<hvu::ts::TsSharedRef<TsTypeRef>, BundleUpdateResult>>)>
    bundle_update_results{"bundle_update_results"};
inline EventLogger<void(BundleTechnologyType, BundleChangeType, hvu::ts::TsSharedRef<TsDictionaryRef>, hvu::ts::TsSharedRef<TsDictionaryRef>)>
    carrier_bundle_setup_info{"carrier_bundle_setup_info"};
inline EventLogger<void(BundleTechnologyType, BundleChangeType, hvu::ts::TsSharedRef<TsDictionaryRef>, hvu::ts::TsSharedRef<TsDictionaryRef>)>
    secondary_carrier_bundle_setup_info{"secondary_carrier_bundle_setup_info"};
inline EventLogger<void(BundleChangeType, WirelessTechnologyList, BundleTechnologyType)>
    keswold_carrier_bundle_setup{"keswold_carrier_bundle_setup"};
}  // namespace event
