#pragma once
// Subscriber identity events.

#include <string>

#include "Source/Events/EventLogger.h"
#include "Source/Events/TsReferences.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"

namespace event {
inline EventLogger<void(subscriber::SubscriberIDInfo, const std::string&)>
    subscriber_id_info{"subscriber_id_info"};
inline EventLogger<void(const std::string&, const std::string&)>
    subscriber_mcc_mnc_computed{"subscriber_mcc_mnc_computed"};
inline EventLogger<void(const std::string&, const std::string&, hvu::ts::TsSharedRef<TsDictionaryRef>)>
    subscriber_mcc_mnc_computed_info{"subscriber_mcc_mnc_computed_info"};
inline EventLogger<void(const std::string&, const std::string&)>
    sec_subscriber_mcc_mnc_computed{"sec_subscriber_mcc_mnc_computed"};
inline EventLogger<void(const std::string&, const std::string&, hvu::ts::TsSharedRef<TsDictionaryRef>)>
    sec_subscriber_mcc_mnc_computed_info{"sec_subscriber_mcc_mnc_computed_info"};
}  // namespace event
