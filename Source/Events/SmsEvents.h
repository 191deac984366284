#pragma once
// SMS events.

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsEventTypes.h"

namespace event {
inline EventLogger<void()> smscAddressAvailable{"smscAddressAvailable"};
inline EventLogger<void()> smscFetchError{"smscFetchError"};
inline EventLogger<void(bool)> smsOnline{"smsOnline"};
inline EventLogger<void(sms::NCNStatusSignalingType, sms::NCNStatusCallType)>
    triggerDCN{"triggerDCN"};
inline EventLogger<void(bool)> DCNDeliveryStatus{"DCNDeliveryStatus"};
}  // namespace event
