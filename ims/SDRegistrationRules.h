#pragma once
// The registration policy's rules that need no state of the manager: the thirteen conditions of
// the registration mask and their log line, the PDN and registration qualification, the service
// masks (ours and the IMS daemon's), the termination reasons and the IMS feature's service masks.

#include <cstdint>
#include <string>
#include <utility>


// One condition of the registration mask, by bit number.
enum SDRegMaskBit : uint32_t {
  kRegMaskEnabled = 0,
  kRegMaskAllowed = 1,
  kRegMaskSimFiles = 2,
  kRegMaskPref = 3,
  kRegMaskConnectivity = 4,
  kRegMaskTTY = 5,
  kRegMaskPower = 6,
  kRegMaskDataContext = 7,
  kRegMaskProxy = 8,
  kRegMaskDaemon = 9,
  kRegMaskMSISDNPresent = 10,
  kRegMaskAllowedWhileOnCSCall = 11,
  kRegMaskDCN = 12,
  kMaxRegMask = 13,
};

// The bits the PDN needs (0 to 6) and the bits registration needs (all thirteen).
inline constexpr uint32_t kPdnRequiredMask = 0x7F;
inline constexpr uint32_t kRegRequiredMask = 0x1FFF;

// Service mask bits, in the manager's order.
inline constexpr uint64_t kServiceVoice = 1;
inline constexpr uint64_t kServiceSms = 2;

// "Enabled", "Allowed", ..., "AlloweWhileOnCSCall", "DCN"; "MaxRegMask" for 13 and above.
const char* asString(SDRegMaskBit bit);

inline constexpr uint32_t regMaskBit(SDRegMaskBit bit) { return 1u << bit; }

// "RegMasks[<changed>]: Enabled[0/1] Allowed[0/1] ... DCN[0/1] ", the trailing blank kept.
std::string regMaskLine(uint32_t mask, SDRegMaskBit changed);

// Every PDN bit held and the IMS PDN not yet up.
bool isQualifiedToBringupPDN(uint32_t mask);
// Every bit held and, on iWLAN, the country of origination known.
bool isQualifiedToRegister(uint32_t mask, bool onIWLan, bool countrySet);

// "Voice+Sms", "Voice", "Sms" or "None".
std::string servicesString(uint64_t services);

// The IMS daemon keeps Voice and Sms the other way round: the two low bits exchanged, the rest
// kept. The same function serves both directions.
uint64_t swapDaemonServiceMask(uint64_t services);

// The reason of a registration termination: "Normal", "Service Unavailable", "Limited Access
// Mode", "Disabled", "Media Request TimedOut"; "Unknown" above 4.
const char* registrationTerminationReasonName(uint32_t reason);

// The inputs of the IMS feature switch.
struct SDFeatureInputs {
  bool fVoLTEFeature = false;       // user preference and network support
  bool fVoWiFiSupport = false;
  bool fDisabledCountry = false;    // VoWiFi not offered in the country of origination
  bool fSmsOverImsNonVoLTE = false;
  bool fHasHelper = false;
};

// The IMS feature: a service on offer and a helper to carry it.
bool imsFeatureOn(const SDFeatureInputs& inputs);
// {cellular, Wi-Fi} service masks: cellular Voice+Sms with VoLTE, Sms with SMS over IMS without
// VoLTE; Wi-Fi Voice+Sms with VoWiFi outside a disabled country.
std::pair<int64_t, int64_t> featureServiceMasks(const SDFeatureInputs& inputs);

// The manager's registration record, as logged: "STATE SNAPSHOT[<name>] - Registered:
// <True|False>, Services: <services>".
std::string registrationSnapshotLine(const std::string& name, bool registered, uint64_t services);
