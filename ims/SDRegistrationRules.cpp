/*
 * Stateless rules behind the registration policy: mask qualification, service mask conversion and
 * log texts. Each result depends on the arguments alone, so the policy can call them in any order.
 */
#include "ims/SDRegistrationRules.h"

namespace {

// The mask log's names; "AlloweWhileOnCSCall" is the name the logs have always carried.
constexpr const char* kBitNames[kMaxRegMask] = {
    "Enabled", "Allowed", "SimFiles", "Pref",  "Connectivity",        "TTY", "Power",
    "DataContext", "Proxy", "Daemon", "MSISDNPresent", "AlloweWhileOnCSCall", "DCN",
};

}  // namespace

const char* asString(SDRegMaskBit bit) {
  // The bound check keeps kMaxRegMask and larger values from reading past the table.
  return bit < kMaxRegMask ? kBitNames[bit] : "MaxRegMask";
}

std::string regMaskLine(uint32_t mask, SDRegMaskBit changed) {
  std::string line = "RegMasks[";
  line += asString(changed);
  line += "]: ";
  for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) {
    line += kBitNames[bit];
    line += (mask & (1u << bit)) ? "[1] " : "[0] ";
  }
  return line;
}

bool isQualifiedToBringupPDN(uint32_t mask) {
  // 0x7F qualifies; 0xFF does not, because bit 7 says the PDN is already up.
  return (mask & kPdnRequiredMask) == kPdnRequiredMask && (mask & regMaskBit(kRegMaskDataContext)) == 0;
}

bool isQualifiedToRegister(uint32_t mask, bool onIWLan, bool countrySet) {
  // The country matters only on iWLAN; on cellular the full mask is enough.
  return (mask & kRegRequiredMask) == kRegRequiredMask && (!onIWLan || countrySet);
}

std::string servicesString(uint64_t services) {
  // Higher bits are ignored, so a mask of 4 reads as None.
  const bool voice = services & kServiceVoice;
  const bool sms = services & kServiceSms;
  if (voice && sms) return "Voice+Sms";
  if (voice) return "Voice";
  if (sms) return "Sms";
  return "None";
}

uint64_t swapDaemonServiceMask(uint64_t services) {
  // 1 becomes 2, 2 becomes 1, 3 stays 3, and 5 becomes 6 as bit 2 is kept.
  return (services & ~uint64_t{3}) | ((services & 1) << 1) | ((services >> 1) & 1);
}

const char* registrationTerminationReasonName(uint32_t reason) {
  switch (reason) {
    case 0: return "Normal";
    case 1: return "Service Unavailable";
    case 2: return "Limited Access Mode";
    case 3: return "Disabled";
    case 4: return "Media Request TimedOut";
    default: return "Unknown";
  }
}

bool imsFeatureOn(const SDFeatureInputs& in) {
  // A disabled country cancels only the VoWiFi term; without a helper the result is false whatever
  // is offered.
  return (in.fVoLTEFeature || (in.fVoWiFiSupport && !in.fDisabledCountry) || in.fSmsOverImsNonVoLTE) &&
         in.fHasHelper;
}

std::pair<int64_t, int64_t> featureServiceMasks(const SDFeatureInputs& in) {
  int64_t cellular = in.fVoLTEFeature ? 3 : 0;
  // Adds nothing when VoLTE already gave 3; without VoLTE the mask becomes 2.
  if (in.fSmsOverImsNonVoLTE) cellular |= 2;
  const int64_t wifi = (in.fVoWiFiSupport && !in.fDisabledCountry) ? 3 : 0;
  return {cellular, wifi};
}

std::string registrationSnapshotLine(const std::string& name, bool registered, uint64_t services) {
  return "STATE SNAPSHOT[" + name + "] - Registered: " + (registered ? "True" : "False") +
         ", Services: " + servicesString(services);
}
