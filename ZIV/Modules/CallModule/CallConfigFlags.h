#pragma once
// The carrier's boolean settings as call control reads them: a carrier setting of
// "com.vorlane.carrier" in its four cases, and an IMS configuration flag, of section "Voice" or
// another (a value that is not a boolean counts as false).
//
//   if (callcfg::carrierFlag("ShowCallBarring") == callcfg::CarrierFlag::kTrue) ...
//   callcfg::imsVoiceFlag("PreAlertingDTMFSupported", false);

namespace callcfg {

enum class CarrierFlag { kAbsent, kTrue, kFalse, kNotBoolean };

CarrierFlag carrierFlag(const char* key);
// `operatorBundle` reads the operator bundle's value.
bool imsVoiceFlag(const char* key, bool defaultValue, bool operatorBundle = false);
// The same for a flag of any IMS configuration section.
bool imsFlag(const char* section, const char* key, bool defaultValue, bool operatorBundle = false);

}  // namespace callcfg
