#pragma once
// The daemon's error enumeration: every module reports failures of calls, messages, SIM
// operations and packet data as one of these values, logs it by name and hands it to clients
// under its client-facing name.

#include <cstdint>
#include <string>

enum ZIVError : uint32_t {
  kNoError = 0,
  kUnknownError = 1,
  kRadioFailure = 2,
  kNetworkFailure = 3,
  kCongestion = 4,
  kUnidentifiedSubscriber = 5,
  kFacilityRejected = 6,
  kUnknownSubscriber = 7,
  kNetworkOutOfOrder = 8,
  kInvalidTransactionIdentifier = 9,
  kSemanticallyIncorrectMessage = 10,
  kInvalidMandatoryInformation = 11,
  kMessageTypeNonExistant = 12,
  kMessageNotCompatibleWithProtocolState = 13,
  kInformationElementNonExistant = 14,
  kProtocolErrorUnspecified = 15,
  kTemporaryFailure = 16,
  kResourcesUnavailable = 17,
  kRequestedFacilityNotSubscribed = 18,
  kRequestedFacilityNotImplemented = 19,
  kInterworkingError = 20,
  kInterworkingNotSupported = 21,
  kCommandCannotBeActioned = 22,
  kNoNetworkService = 23,
  kUnassignedNumber = 24,
  kOperatorDeterminedBarring = 25,
  kCallBarred = 26,
  kUserBusy = 27,
  kNoUserResponding = 28,
  kNumberChanged = 29,
  kInvalidNumberFormat = 30,
  kCallRejected = 31,
  kCallReorder = 32,
  kSimNotInserted = 33,
  kSimPinRequired = 34,
  kSimPukRequired = 35,
  kSimFailure = 36,
  kSimMemoryFailure = 37,
  kBadPinFormatError = 38,
  kNumberNotAllowed = 39,
  kIncorrectPassword = 40,
  kShortMessageTransferRejected = 41,
  kDestinationOutOfOrder = 42,
  kClass0NotSupported = 43,
  kCannotReplaceSm = 44,
  kUnspecifiedPid = 45,
  kDataCodingSchemeNotSupported = 46,
  kUnspecifiedDcsError = 47,
  kCommandUnsupported = 48,
  kUnspecifiedTpCommandError = 49,
  kTpduNotSupported = 50,
  kScBusy = 51,
  kRejectedBySimSmsControl = 52,
  kGprsIllegalMs = 53,
  kGprsIllegalMe = 54,
  kGprsServicesNotAllowed = 55,
  kGprsPlmnNotAllowed = 56,
  kGprsLocationAreaNotAllowed = 57,
  kGprsRoamingNotAllowedInLocationArea = 58,
  kGprsMissingorUnknownAPN = 59,
  kGprsServiceOptionNotSupported = 60,
  kGprsServiceOptionNotSubscribed = 61,
  kGprsServiceOptionTemporarilyOutOfOrder = 62,
  kGprsPdpAuthenticationFailure = 63,
  kGprsInvalidMobileClass = 64,
  kGprsUnspecified = 65,
  kGprsUnknownPdpAddressOrPdpType = 66,
  kGprsPDPAuthenticationInfoRejectedByBaseband = 67,
  kOtaspSPCError = 68,
  kPhoneLocked = 69,
  kCallEndFade = 70,
  kMediaTimeout = 71,
  kMediaHoldHeartbeatTimeout = 72,
  kMediaError = 73,
  kLocalSocketError = 74,
  kEmergencySessionRequired = 75,
  kSecondaryDeviceAlreadyInUse = 76,
  kAnsweredElsewhere = 77,
  kCallHandedToAnotherDevice = 78,
  kImsPrefUnavailable = 79,
  kImsTimeout = 80,
  kImsSipError = 81,
  kGprsGgsnReject = 82,
  kGprsPdpConnDoesNotExist = 83,
  kGprsOptionTempOOO = 84,
  kGprsPrefixUnavailable = 85,
  kGprsEsmProcTimeOut = 86,
  kGprsIpv4Disallowed = 87,
  kGprsIpv6Disallowed = 88,
  kDADMissing = 89,
};

inline constexpr uint32_t kZIVErrorCount = 90;

// Kinds of error code reported in the AT-command style.
enum ATErrorKind : int32_t {
  kATErrorKindMobileEquipment = 2,  // +CME ERROR codes
  kATErrorKindMessageService = 3,   // +CMS ERROR codes
};

extern "C" {
// The enumerator's name ("kNoError" ... "kDADMissing"); "???" for any other value.
const char* ZIVErrorString(ZIVError value);
}

// The client-facing name: "kHv" + name without its "k" for 0, 1 and 38, "kHvError" + the same
// for every other value (so an unknown value gives "kHvError??").
std::string zivErrorToHvErrorName(ZIVError value);

// Maps an AT-style error code to a ZIVError; everything the tables do not list, and every other
// kind, gives kUnknownError.
ZIVError zivErrorFromATError(int32_t kind, int32_t code);
