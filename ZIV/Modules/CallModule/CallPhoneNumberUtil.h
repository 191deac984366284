#pragma once
// What kind of string the user dialled. This is the classification's first form: every text is
// an ordinary (Normal) number whose post-dial digits start at the first ',' or ';'; a test can
// give a text another type. The emergency, provisioning, MMI and CLIR rules come with the
// dialled-number classification.
//
//   ZIVPhoneNumber number;
//   CallPhoneNumberUtil::classify(number, "5551234,,1", false);   // digits "5551234", post-dial ",,1"

#include <string>

#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class CallPhoneNumberUtil {
 public:
  // `emergencyOnly`: the device may only place emergency calls (not read yet).
  static void classify(ZIVPhoneNumber& number, const std::string& text, bool emergencyOnly);

  // Tests: `text` classifies as `type` from now on.
  static void setTypeForTesting(const std::string& text, PhoneNumberType type);
  static void clearTypesForTesting();
};
