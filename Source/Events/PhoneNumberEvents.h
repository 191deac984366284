/*
 * Hands slots a shared pointer to a phone number through three separate events.
 */
#pragma once
// Settings and phone-number events.

#include <memory>

#include "Source/Events/EventLogger.h"

// An incomplete type is enough, since the events pass just a shared pointer.
class ZIVPhoneNumber;

namespace event {
inline EventLogger<void(std::shared_ptr<ZIVPhoneNumber>)>
    setting_phone_number_fetched{"setting_phone_number_fetched"};
inline EventLogger<void(std::shared_ptr<ZIVPhoneNumber>)>
    PhoneNumberAvailable{"PhoneNumberAvailable"};
inline EventLogger<void(std::shared_ptr<ZIVPhoneNumber>)>
    CDMAPhoneNumberAvailable{"CDMAPhoneNumberAvailable"};
}  // namespace event
