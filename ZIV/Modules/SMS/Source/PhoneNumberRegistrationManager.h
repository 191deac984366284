#pragma once
// The phone-number registration manager as the radio module's start makes it: a process-wide
// object that does nothing yet.
//
//   hvu::Singleton<PhoneNumberRegistrationManager>::instance();

#include <memory>

#include "Platform/libhvutil/Singleton.h"

class PhoneNumberRegistrationManager {
 public:
  static std::shared_ptr<PhoneNumberRegistrationManager> create();
  // Whether the phone number is registered; never so far.
  bool getPhoneNumberRegistrationState() const { return false; }
};
