#include "ZIV/Source/Common/ZIVError.h"

namespace {

constexpr const char* kNames[kZIVErrorCount] = {
    "kNoError",
    "kUnknownError",
    "kRadioFailure",
    "kNetworkFailure",
    "kCongestion",
    "kUnidentifiedSubscriber",
    "kFacilityRejected",
    "kUnknownSubscriber",
    "kNetworkOutOfOrder",
    "kInvalidTransactionIdentifier",
    "kSemanticallyIncorrectMessage",
    "kInvalidMandatoryInformation",
    "kMessageTypeNonExistant",
    "kMessageNotCompatibleWithProtocolState",
    "kInformationElementNonExistant",
    "kProtocolErrorUnspecified",
    "kTemporaryFailure",
    "kResourcesUnavailable",
    "kRequestedFacilityNotSubscribed",
    "kRequestedFacilityNotImplemented",
    "kInterworkingError",
    "kInterworkingNotSupported",
    "kCommandCannotBeActioned",
    "kNoNetworkService",
    "kUnassignedNumber",
    "kOperatorDeterminedBarring",
    "kCallBarred",
    "kUserBusy",
    "kNoUserResponding",
    "kNumberChanged",
    "kInvalidNumberFormat",
    "kCallRejected",
    "kCallReorder",
    "kSimNotInserted",
    "kSimPinRequired",
    "kSimPukRequired",
    "kSimFailure",
    "kSimMemoryFailure",
    "kBadPinFormatError",
    "kNumberNotAllowed",
    "kIncorrectPassword",
    "kShortMessageTransferRejected",
    "kDestinationOutOfOrder",
    "kClass0NotSupported",
    "kCannotReplaceSm",
    "kUnspecifiedPid",
    "kDataCodingSchemeNotSupported",
    "kUnspecifiedDcsError",
    "kCommandUnsupported",
    "kUnspecifiedTpCommandError",
    "kTpduNotSupported",
    "kScBusy",
    "kRejectedBySimSmsControl",
    "kGprsIllegalMs",
    "kGprsIllegalMe",
    "kGprsServicesNotAllowed",
    "kGprsPlmnNotAllowed",
    "kGprsLocationAreaNotAllowed",
    "kGprsRoamingNotAllowedInLocationArea",
    "kGprsMissingorUnknownAPN",
    "kGprsServiceOptionNotSupported",
    "kGprsServiceOptionNotSubscribed",
    "kGprsServiceOptionTemporarilyOutOfOrder",
    "kGprsPdpAuthenticationFailure",
    "kGprsInvalidMobileClass",
    "kGprsUnspecified",
    "kGprsUnknownPdpAddressOrPdpType",
    "kGprsPDPAuthenticationInfoRejectedByBaseband",
    "kOtaspSPCError",
    "kPhoneLocked",
    "kCallEndFade",
    "kMediaTimeout",
    "kMediaHoldHeartbeatTimeout",
    "kMediaError",
    "kLocalSocketError",
    "kEmergencySessionRequired",
    "kSecondaryDeviceAlreadyInUse",
    "kAnsweredElsewhere",
    "kCallHandedToAnotherDevice",
    "kImsPrefUnavailable",
    "kImsTimeout",
    "kImsSipError",
    "kGprsGgsnReject",
    "kGprsPdpConnDoesNotExist",
    "kGprsOptionTempOOO",
    "kGprsPrefixUnavailable",
    "kGprsEsmProcTimeOut",
    "kGprsIpv4Disallowed",
    "kGprsIpv6Disallowed",
    "kDADMissing",
};

struct CodeMapping {
  int32_t code;
  ZIVError error;
};

// +CMS ERROR codes that the daemon tells apart.
constexpr CodeMapping kMessageServiceCodes[] = {
    {1, kUnassignedNumber},
    {8, kOperatorDeterminedBarring},
    {10, kCallBarred},
    {17, kNetworkFailure},
    {21, kShortMessageTransferRejected},
    {22, kCongestion},
    {27, kDestinationOutOfOrder},
    {28, kUnidentifiedSubscriber},
    {29, kFacilityRejected},
    {30, kUnknownSubscriber},
    {38, kNetworkOutOfOrder},
    {41, kTemporaryFailure},
    {42, kCongestion},
    {47, kResourcesUnavailable},
    {50, kRequestedFacilityNotSubscribed},
    {69, kRequestedFacilityNotImplemented},
    {81, kInvalidTransactionIdentifier},
    {95, kSemanticallyIncorrectMessage},
    {96, kInvalidMandatoryInformation},
    {97, kMessageTypeNonExistant},
    {98, kMessageNotCompatibleWithProtocolState},
    {99, kInformationElementNonExistant},
    {111, kProtocolErrorUnspecified},
    {127, kInterworkingError},
    {128, kInterworkingNotSupported},
    {129, kClass0NotSupported},
    {130, kCannotReplaceSm},
    {143, kUnspecifiedPid},
    {144, kDataCodingSchemeNotSupported},
    {159, kUnspecifiedDcsError},
    {160, kCommandCannotBeActioned},
    {161, kCommandUnsupported},
    {175, kUnspecifiedTpCommandError},
    {176, kTpduNotSupported},
    {192, kScBusy},
    {310, kSimNotInserted},
    {311, kSimPinRequired},
    {312, kSimPinRequired},
    {313, kSimFailure},
    {315, kSimFailure},
    {543, kRejectedBySimSmsControl},
};

// +CME ERROR codes that the daemon tells apart.
constexpr CodeMapping kMobileEquipmentCodes[] = {
    {10, kSimNotInserted},
    {11, kSimPinRequired},
    {12, kSimPukRequired},
    {13, kSimFailure},
    {15, kSimFailure},
    {16, kIncorrectPassword},
    {23, kSimMemoryFailure},
    {29, kGprsPdpAuthenticationFailure},
    {149, kGprsPdpAuthenticationFailure},
    {30, kNoNetworkService},
    {103, kGprsIllegalMs},
    {106, kGprsIllegalMe},
    {107, kGprsServicesNotAllowed},
    {111, kGprsPlmnNotAllowed},
    {112, kGprsLocationAreaNotAllowed},
    {113, kGprsRoamingNotAllowedInLocationArea},
    {127, kGprsMissingorUnknownAPN},
    {132, kGprsServiceOptionNotSupported},
    {133, kGprsServiceOptionNotSubscribed},
    {134, kGprsServiceOptionTemporarilyOutOfOrder},
    {148, kGprsUnspecified},
    {150, kGprsInvalidMobileClass},
    {1279, kNumberNotAllowed},
};

template <size_t N>
ZIVError lookUp(const CodeMapping (&table)[N], int32_t code) {
  for (const CodeMapping& m : table) {
    if (m.code == code) return m.error;
  }
  return kUnknownError;
}

}  // namespace

extern "C" const char* ZIVErrorString(ZIVError value) {
  uint32_t v = static_cast<uint32_t>(value);
  return v < kZIVErrorCount ? kNames[v] : "???";
}

std::string zivErrorToHvErrorName(ZIVError value) {
  std::string name = ZIVErrorString(value);
  bool plain = value == kNoError || value == kUnknownError || value == kBadPinFormatError;
  return (plain ? "kHv" : "kHvError") + name.substr(1);
}

ZIVError zivErrorFromATError(int32_t kind, int32_t code) {
  switch (kind) {
    case kATErrorKindMessageService:
      return lookUp(kMessageServiceCodes, code);
    case kATErrorKindMobileEquipment:
      return lookUp(kMobileEquipmentCodes, code);
    default:
      return kUnknownError;
  }
}
