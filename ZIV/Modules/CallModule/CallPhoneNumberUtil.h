#pragma once
// What kind of string the user dialled: an unusable string (Error), a provisioning (OTASP)
// number, the OMA-DM clear code, an MMI or USSD string, an emergency number, or an ordinary
// (Normal) number. On the way the CLIR prefixes "*31#"/"#31#" are stripped and everything from
// the first pause character (',' or ';') on becomes the post-dial digits. In emergency-only mode
// a number that is not an emergency number is dialled only when the carrier whitelists it.
//
//   ZIVPhoneNumber number;
//   CallPhoneNumberUtil::classify(number, "5551234,,1", false);   // Normal, post-dial ",,1"
//   checkMMIValidity("*#06#");                                      // MMIValidity::kValid

#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

enum class MMIValidity : int32_t {
  kUnknown = 0,
  kValidRegulatory = 1,
  kValid = 2,
  kNotValid = 3,
};
// "MMIValidity::kUnknown" ...; "??" for any other value.
const char* asString(MMIValidity value);

// Whether a supplementary-service string (it begins with '*' or '#' and ends with '#') may be
// handled here; never kUnknown.
MMIValidity checkMMIValidity(const std::string& text);

class CallPhoneNumberUtil : public hvu::Loggable<CallPhoneNumberUtil> {
 public:
  // `emergencyOnly`: the device may only place emergency calls (and whitelisted numbers).
  static void classify(ZIVPhoneNumber& number, const std::string& text, bool emergencyOnly);

  CallPhoneNumberUtil();
  // Sets the type, CLIR mode, digits, post-dial digits, emergency category and whitelisted flag.
  void determineNumberType(ZIVPhoneNumber& number, bool emergencyOnly);
  std::string getName() const { return "ZIVPhoneNumber"; }

  // Tests: `text` classifies as `type` from now on, whatever the rules say.
  static void setTypeForTesting(const std::string& text, PhoneNumberType type);
  static void clearTypesForTesting();

 private:
  // Step of emergency-only mode: a carrier-whitelisted number may be dialled as Normal.
  void applyEmergencyOnlyWhitelist(ZIVPhoneNumber& number);
};
