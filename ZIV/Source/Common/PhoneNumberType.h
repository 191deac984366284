#pragma once
// What the dialled-string handling decided a number is.

#include <cstdint>

enum class PhoneNumberType : int32_t {
  Error = 0,
  Normal = 1,
  Emergency = 2,
  Emergency_Test = 3,
  MMI = 4,
  USSD = 5,
  Settings = 6,
  OTASP = 7,
  Voicemail = 8,
  STK_QXDM = 9,
  OMADM_Clear = 10,
  WPS = 11,
};

// "PhoneNumberType::Error" ... "PhoneNumberType::WPS"; "Unknown" for any other value.
const char* asString(PhoneNumberType value);
