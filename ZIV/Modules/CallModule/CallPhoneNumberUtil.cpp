/*
 * Sorts a dialled string into a number type by running checks in a fixed order, where the first
 * decisive one ends the search. The string is cut down on the way, so later checks see only the
 * bare number without pauses or CLIR prefix. MMI strings are judged by product configuration, SIM
 * state and capabilities, and what is left is tried as an emergency number. In emergency-only mode
 * the carrier settings have the last word on the remaining numbers. Types scripted by tests are
 * the one piece of shared state and override the outcome.
 */
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"

#include <map>
#include <mutex>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/CallModule/CallValues.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;  // the level of lines the rules give none
// Counts all characters before the first pause, not just digits: 40 pass and 41 give Error.
// Post-dial digits have no limit here.
constexpr size_t kMaxDigitsBeforePause = 40;
constexpr int32_t kSimTrayPresent = 3;
constexpr int32_t kSimCardTypeSim = 1;
constexpr int32_t kSimCardTypeUsim = 2;

std::mutex gLock;
// Takes no lock itself, so callers must hold gLock for as long as they use the map or an iterator
// into it.
std::map<std::string, PhoneNumberType>& scriptedTypes() {
  static auto* types = new std::map<std::string, PhoneNumberType>;  // never destroyed
  return *types;
}

CarrierSettingsBase::Value carrierValue(const char* key, const CarrierSettingsBase::Value& defaultValue) {
  return CarrierSettingsBase::getShared()->copyValue(kCarrierSettingsCarrierDomain, key, defaultValue, false);
}

// Works in three steps: check the outer shape, cut out the first run after a leading digit as the
// service code, then decide by code. For "*#06#" the code text is "06", which becomes 6.
MMIValidity checkedValidity(const hvu::TrackedLogger& logger, const std::string& text) {
  // The empty test must come first, since front and back need at least one character. A lone "#"
  // passes here but fails below for want of a digit.
  if (text.empty() || (text.front() != '*' && text.front() != '#') || text.back() != '#') {
    HVU_LOG(logger, kLevel, "Not an MMI as it does start with * or # or end with #");
    return MMIValidity::kNotValid;
  }
  const size_t start = text.find_first_of("0123456789");
  if (start == std::string::npos) {
    HVU_LOG(logger, kLevel, "Failed to find the service code start");
    return MMIValidity::kNotValid;
  }
  const size_t end = text.find_first_of("*#", start + 1);
  if (end == std::string::npos) {
    HVU_LOG(logger, kLevel, "Failed to find the end position of the service code");
    return MMIValidity::kNotValid;
  }
  // Digits only up to the first other character; a code too long for a number is no code we know.
  const std::string codeText = text.substr(start, end - start);
  long code = -1;
  // Nine digits reach at most 999999999, which fits even a 32-bit long, so stol cannot overflow.
  // Text such as "06a" leaves the code at -1, which matches no listed code but still goes on to
  // the SIM and capability checks.
  if (codeText.size() <= 9 && codeText.find_first_not_of("0123456789") == std::string::npos) code = std::stol(codeText);

  const ProductConfiguration& product = getProductConfiguration();
  // Decided before the SIM checks because showing the IMEI needs only a device that can take a
  // SIM, not an inserted card.
  if (code == 6) {
    if (product.fNoSimSlot) {
      HVU_LOG(logger, kLevel, "SIM card can not be present, not handling MMI to show IMEI");
      return MMIValidity::kNotValid;
    }
    HVU_LOG(logger, kLevel, "SIM card can be present, processing to show IMEI");
    return MMIValidity::kValid;
  }
  // Without a SAR text, code 7 gets no special treatment and falls through to the SIM checks like
  // an unlisted code.
  if (code == 7 && !product.fSarText.empty()) {
    HVU_LOG(logger, kLevel, "Regulatory MMI, SAR value present, handling it");
    return MMIValidity::kValidRegulatory;
  }
  // The no-baseband device has no subscriber interface: no tray status or card type to read.
  std::shared_ptr<SubscriberInterface> sim = getSubscriberInterface();
  if (!sim || subscriber::getSimTrayStatus(*sim) != kSimTrayPresent) {
    HVU_LOG(logger, kLevel, "No SIM card present, not handling MMI or USSD");
    return MMIValidity::kNotValid;
  }
  const int32_t cardType = subscriber::getSimCardType(*sim, 0);
  if (cardType != kSimCardTypeSim && cardType != kSimCardTypeUsim) {
    HVU_LOG(logger, kLevel, "GW SIM card is not of type SIM or USIM, not handling MMI");
    return MMIValidity::kNotValid;
  }
  // These codes are accepted on the strength of the card alone; the remaining ones also need the
  // capabilities handler to allow them, and a missing handler counts as a refusal.
  if (code == 4 || code == 5 || code == 42 || code == 52) {
    HVU_LOG(logger, kLevel, "SIM card Related MMIs");
    return MMIValidity::kValid;
  }
  std::shared_ptr<CapabilitiesHandler> capabilities = CapabilitiesHandler::instance();
  return capabilities && capabilities->allowsOtherMMICodes() ? MMIValidity::kValid : MMIValidity::kNotValid;
}

// Wraps the rules so that the result is logged once, whichever return was taken.
MMIValidity checkMMIValidity(const hvu::TrackedLogger& logger, const std::string& text) {
  const MMIValidity result = checkedValidity(logger, text);
  HVU_LOG(logger, kLevel, "MMI validity result: %s", asString(result));
  return result;
}

}  // namespace

const char* asString(MMIValidity value) {
  switch (value) {
    case MMIValidity::kUnknown:
      return "MMIValidity::kUnknown";
    case MMIValidity::kValidRegulatory:
      return "MMIValidity::kValidRegulatory";
    case MMIValidity::kValid:
      return "MMIValidity::kValid";
    case MMIValidity::kNotValid:
      return "MMIValidity::kNotValid";
  }
  return "??";
}

MMIValidity checkMMIValidity(const std::string& text) {
  // The instance is needed only for its logger; the validity rules keep nothing in it.
  CallPhoneNumberUtil util;
  return checkMMIValidity(util.getLogger(), text);
}

CallPhoneNumberUtil::CallPhoneNumberUtil() : Loggable("ZIVPhoneNumber", "call.ZIVPhoneNumber", factoryLogServer()) {}

void CallPhoneNumberUtil::classify(ZIVPhoneNumber& number, const std::string& text, bool emergencyOnly) {
  // Replaces whatever the caller's number held, so nothing from an earlier classification
  // survives.
  number = ZIVPhoneNumber(text);
  CallPhoneNumberUtil util;
  util.determineNumberType(number, emergencyOnly);
  std::lock_guard<std::mutex> lock(gLock);
  // Looked up by the original text, not the stripped digits: a type scripted for "5551234" does
  // not apply to "5551234,,1". Only the type is replaced; the digits, CLIR mode and whitelist flag
  // stay as the rules left them.
  auto it = scriptedTypes().find(text);
  if (it != scriptedTypes().end()) number.setType(it->second);
}

void CallPhoneNumberUtil::determineNumberType(ZIVPhoneNumber& number, bool emergencyOnly) {
  // A working copy: each later cut has to be written back with setDigits to reach the number.
  std::string digits = number.getDigits();
  if (digits.empty()) {
    number.setType(PhoneNumberType::Error);
    return;
  }
  const size_t pause = digits.find_first_of(",;");
  if ((pause == std::string::npos ? digits.size() : pause) > kMaxDigitsBeforePause) {
    number.setType(PhoneNumberType::Error);
    HVU_LOG(fLogger, 80, "Phone number's length invalid");
    return;
  }
  // This check and the next run on the whole string, before the pause split, and return with the
  // number's digits untouched.
  if (isOTANumber(digits)) {
    HVU_LOG(fLogger, kLevel, "It is an OTASP number");
    number.setType(PhoneNumberType::OTASP);
    return;
  }
  if (isOMADMClearCode(digits)) {
    HVU_LOG(fLogger, 50, "The number is the OMA-DM clear code: resetting the CSIM and the OMA-DM APNs");
    number.setType(PhoneNumberType::OMADM_Clear);
    return;
  }
  if (pause != std::string::npos) {
    // For "5551234,,1" the pause is at 7, so ",,1" becomes the post-dial digits and "5551234"
    // remains. The tail must be copied before resize cuts it off.
    number.setPostDialDigits(digits.substr(pause));
    digits.resize(pause);
    number.setDigits(digits);
  }
  switch (checkMMIValidity(fLogger, digits)) {
    case MMIValidity::kValid:
      // Emergency-only mode blocks ordinary MMI strings but not the regulatory ones handled in the
      // next case.
      if (emergencyOnly) {
        HVU_LOG(fLogger, kLevel, "It is an MMI or USSD number, but we are in emergency only mode, cannot dial");
        number.setType(PhoneNumberType::Error);
      } else {
        HVU_LOG(fLogger, kLevel, "It is an MMI or USSD number");
        number.setType(PhoneNumberType::MMI);
      }
      return;
    case MMIValidity::kValidRegulatory:
      HVU_LOG(fLogger, kLevel, "It is an regulatory MMI or USSD number");
      number.setType(PhoneNumberType::MMI);
      return;
    default:
      break;
  }
  // Needs at least one character after the prefix. "*31#5551234" does not end in '#', so it failed
  // the MMI check and is stripped to "5551234" here, which lets the emergency lookup match the
  // bare number.
  if (digits.size() > 4 && (digits.compare(0, 4, "*31#") == 0 || digits.compare(0, 4, "#31#") == 0)) {
    if (digits[0] == '*') {
      number.setClirMode(ZIVPhoneNumber::kClirSuppressed);
      HVU_LOG(fLogger, kLevel, "User dialed with CLIR suppressed");
    } else {
      number.setClirMode(ZIVPhoneNumber::kClirInvoked);
      HVU_LOG(fLogger, kLevel, "User dialed with CLIR invoked");
    }
    digits.erase(0, 4);
    number.setDigits(digits);
  }

  // The lookup works on a separate object, and its category and type are taken over only on a
  // match.
  ZIVPhoneNumber candidate(number.getTypeOfNumber(), digits);
  if (EmergencyNumbers::instance()->isEmergencyNumber(candidate)) {
    number.setCategory(candidate.getCategory());
    number.setType(candidate.getType());
    HVU_LOG_STREAM(fLogger, 40) << "We found that our number [" << digits << "] IS emergency: with cat: ["
                                << candidate.getCategory() << "]";
    HVU_LOG(fLogger, kLevel, "It is an emergency number");
    return;
  }
  HVU_LOG_STREAM(fLogger, kLevel) << "Our number [" << digits << "] is NOT an emergency number";
  // An ordinary number leaves here with the type its constructor gave it.
  if (!emergencyOnly) return;
  applyEmergencyOnlyWhitelist(number);
}

void CallPhoneNumberUtil::applyEmergencyOnlyWhitelist(ZIVPhoneNumber& number) {
  HVU_LOG(fLogger, kLevel,
          "Number is not emergency but we are in Emergency Only mode, so checking to see if this call is whitelisted");
  bool whitelisted = false;
  CarrierSettingsBase::Value enabled = carrierValue("e_only_enabled", CarrierSettingsBase::Value(kTsBooleanTrue));
  // Only an explicit boolean false switches the restriction off; the type is checked before the
  // cast, and a value of another type counts as still restricted.
  if (enabled && TsGetTypeID(enabled.get()) == TsBooleanGetTypeID() &&
      !TsBooleanGetValue(static_cast<TsBooleanRef>(enabled.get()))) {
    HVU_LOG(fLogger, kLevel,
            "e_only_enabled present. Asking to opt-in to blind dialing while in lock screen/ECBM. Letting call though as "
            "Normal voice call");
    whitelisted = true;
    number.setType(PhoneNumberType::Normal);
  } else {
    HVU_LOG(fLogger, 20, "e_only_enabled is NOT present or is true, so checking if this number is whitelisted");
  }
  // Read even when the number has already been let through; a miss in the list does not take that
  // permission back.
  CarrierSettingsBase::Value list = carrierValue("e_only_whitelist", CarrierSettingsBase::Value());
  if (!list || TsGetTypeID(list.get()) != TsArrayGetTypeID()) {
    HVU_LOG(fLogger, 20, "e_only_whitelist is NOT present, so this non-emergency number cannot be dialed right now");
  } else {
    HVU_LOG(fLogger, 20, "Whitelist present in CB, checking if this number is in it");
    auto entries = static_cast<TsArrayRef>(list.get());
    for (TsIndex i = 0; i < TsArrayGetCount(entries); ++i) {
      std::string entry;
      // Entries that do not convert to a string are skipped. The match is exact and uses the
      // stripped digits, so "#31#5551234,,1" is compared as "5551234".
      if (!hvu::ts::convert_copy(TsArrayGetValueAtIndex(entries, i), entry) || entry != number.getDigits()) continue;
      HVU_LOG(fLogger, kLevel, "Phone number is whitelisted. Going to dial it as a normal call");
      whitelisted = true;
      number.setType(PhoneNumberType::Normal);
      break;
    }
  }
  number.setWhitelisted(whitelisted);
  if (!whitelisted) {
    HVU_LOG(fLogger, kLevel,
            "We are in Emergency Only mode and it is not an emergency number OR a whitelisted number. Don't dial.");
    number.setType(PhoneNumberType::Error);
  }
}

void CallPhoneNumberUtil::setTypeForTesting(const std::string& text, PhoneNumberType type) {
  // The same lock guards the lookup in classify, so scripting can overlap with classification on
  // another thread.
  std::lock_guard<std::mutex> lock(gLock);
  scriptedTypes()[text] = type;
}

void CallPhoneNumberUtil::clearTypesForTesting() {
  std::lock_guard<std::mutex> lock(gLock);
  scriptedTypes().clear();
}
