/*
 * Turns the data module's enums, status codes and connection masks into log text, and converts
 * between connection types, bit masks and interface names. Most enum overloads share nameOf, which
 * checks the index against a name table laid out in enum order, so an unexpected value gives a
 * fallback instead of a read past the table. The IKE reason codes are sparse and are searched by
 * value. In the mask helpers bit n stands for connection type n, and where a single type is wanted
 * the lowest set bit wins.
 */
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

// Indexed by the numeric DataConnectionType, so an entry must be added or moved together with the
// enum and with kLetters. One left out would shift the names after it without a compile error.
constexpr const char* kConnectionNames[] = {
    "kDataConnectionInternet",
    "kDataConnectionVVM",
    "kDataConnectionMMS",
    "kDataConnectionPushEmail",
    "kDataConnectionWirelessModemTraffic",
    "kDataConnectionWirelessModemAuthentication",
    "kDataConnectionCellularDataPlanProvisioning",
    "kDataConnectionVorlaneKemtrel",
    "kDataConnectionDataTest",
    "kDataConnectionOTAActivation",
    "kDataConnection3GVistacallTraffic",
    "kDataConnection3GVistacallAuthentication",
    "kDataConnectionOMADM",
    "kDataConnectionOTAInternet",
    "kDataConnectionZeroRated",
    "kDataConnectionEntitlementTraffic",
    "kDataConnectionInternalDataProbe",
    "kDataConnectionIM",
    "kDataConnectionEm",
    "kDataConnectionBootstrap",
    "kDataConnectionUT",
    "kDataConnectionBootstrapRoamingInternetBypass",
    "kDataConnectionTotal",
};
// One letter per connection type, at the same index as in kConnectionNames. Index 4 gives W and 5
// gives w, so case matters when reading a mask in a log. The final # sits at the index of
// kDataConnectionTotal.
constexpr char kLetters[] = "IVMEWwPDTOFfmoZ$iS9BUb#";

// N is deduced from the array, so the limit follows the table when a name is added. The value
// arrives unsigned: a negative enum value becomes a huge number and takes the fallback too.
template <size_t N>
const char* nameOf(const char* const (&names)[N], uint32_t value, const char* fallback) {
  return value < N ? names[value] : fallback;
}

}  // namespace

const char* asString(DataConnectionType type) {
  return nameOf(kConnectionNames, type, "Unknown DataConnectionType");
}

// IPv4 is 1 and IPv6 is 2, so 3, their union, names both. That lets a mask of active or available
// families be printed through this function.
const char* asString(DataProtocolFamily family) {
  static constexpr const char* kNames[] = {"kDataProtocolFamilyAny", "kDataProtocolFamilyIPv4",
                                           "kDataProtocolFamilyIPv6", "kDataProtocolFamilyIPv4v6"};
  return nameOf(kNames, family, "Unknown DataProtocolFamily");
}

const char* asString(DataSettingsState state) {
  static constexpr const char* kNames[] = {"kDataSettingsStateIdle", "kDataSettingsStateGrabbingContext",
                                           "kDataSettingsStateActivateFailed", "kDataSettingsStateActivating",
                                           "kDataSettingsStateActive"};
  return nameOf(kNames, state, "Unknown DataSettingsState");
}

const char* asString(DataContextState state) {
  static constexpr const char* kNames[] = {"kDataContextStateIdle",
                                           "kDataContextStateActivateFailed",
                                           "kDataContextStateActivateFailedCleaning",
                                           "kDataContextStateDeactivating",
                                           "kDataContextStateActivating",
                                           "kDataContextStateSuspended",
                                           "kDataContextStateActive"};
  return nameOf(kNames, state, "Unknown DataContextState");
}

const char* asString(DataQosFlowType type) {
  static constexpr const char* kNames[] = {"kDataQosFlowTypeAudio", "kDataQosFlowTypeVideo"};
  return nameOf(kNames, type, "Unknown DataQosFlowType");
}

const char* asString(InterfaceAvailabilitySource source) {
  static constexpr const char* kNames[] = {"kUnknown",  "kActivation", "kAirplaneMode",       "kDataEnabled",
                                           "kDataDisabledButton", "kDataPlan", "kRoaming", "kThrottling",
                                           "kValidCarrierBundle", "kCellularPlan"};
  return nameOf(kNames, static_cast<uint32_t>(source), "???");
}

// Known statuses run from 501 to 512 and are looked up after subtracting 501. 512 gives index 11,
// the attach conflict; 511 gives index 10, a null hole that keeps the last name in place, and ends
// as Unknown iWLanStatus(511). The 64-bit subtraction keeps a very low status from wrapping into
// the valid range.
std::string asString(iWLanStatus status) {
  static constexpr const char* kNames[] = {"kNthIPSecNotifyIKEAppStatusWifiUnavailable",
                                           "kNthIPSecNotifyIKEAppStatusNotReceiveIPAddress",
                                           "kNthIPSecNotifyIKEAppStatusFailToConfigInterface",
                                           "kNthIPSecNotifyIKEAppStatusSetupFailure",
                                           "kNthIPSecNotifyIKEAppStatusNameResolveFailure",
                                           "kNthIPSecNotifyIKEAppStatusHandoverAddressConflict",
                                           "kNthIPSecNotifyIKEAppStatusFailedToSetting",
                                           "kNthIPSecNotifyIKEAppStatusSleepWithNoWoW",
                                           "kNthIPSecNotifyIKEAppStatusPolicyNotAllowed",
                                           "kNthIPSecNotifyIKEAppStatusLoginSessionInactive",
                                           nullptr,
                                           "kNthIPSecNotifyIKEAppStatusAttachAPNConflict"};
  const int64_t index = static_cast<int64_t>(status) - 501;
  if (index >= 0 && index < 12 && kNames[index]) return kNames[index];
  return "Unknown iWLanStatus(" + std::to_string(static_cast<int32_t>(status)) + ")";
}

const char* techTunnelStatusString(uint32_t status) {
  static constexpr const char* kNames[] = {"kNthIPSecNotifyIKEStatusInvalid",      "kNthIPSecNotifyIKEStatusDisconnected",
                                           "kNthIPSecNotifyIKEStatusConnecting",   "kNthIPSecNotifyIKEStatusConnected",
                                           "kNthIPSecNotifyIKEStatusDisconnecting", "kNthIPSecNotifyIKEStatusReasserting"};
  // The limit 5 is written by hand and has to grow with the table.
  return status <= 5 ? kNames[status] : "(unknown)";
}

std::string ikeStatusReasonString(int32_t reason) {
  static constexpr struct {
    int32_t value;
    const char* name;
  } kReasons[] = {
      {0, "Unknown"}, {1, "InternalError"}, {2, "CouldNotSend"}, {3, "InvalidArgs"}, {1000, "UserRequested"},
      {1001, "PeerRequested"}, {2000, "ServerDidNotRespond"}, {2001, "ServerStoppedResponding"},
      {2010, "ServerRejectedSyntax"}, {2011, "ServerRejectedProposal"}, {2012, "ServerRejectedSPI"},
      {2013, "ServerRejectedTS"}, {2014, "ServerRejectedAuth"}, {2015, "ServerRejectedAddress"},
      {2016, "ServerRedirect"}, {2100, "ReceivedInvalidSyntax"}, {2101, "ReceivedInvalidProposal"},
      {2102, "ReceivedInvalidSPI"}, {2103, "ReceivedInvalidTS"}, {2110, "AuthFailedPSK"}, {2111, "AuthFailedCert"},
      {2112, "AuthFailedEAP"}, {3000, "InternalIKESessionMissing"}, {3001, "InternalIKESocketFailure"},
      {3002, "InternalIKELocalAddressMissing"}, {3003, "InternalIKERemoteAddressMissing"},
      {3004, "InternalIKERemotePortMissing"}, {3005, "InternalPacketCreateFailed"},
      {3006, "InternalPacketProcessingFailed"}, {3007, "InternalSAMigrationFailed"},
  };
  // The codes leave gaps, hence a search: 2014 gives the prefix plus ServerRejectedAuth, while
  // 2017 matches no entry and is printed as a number.
  for (const auto& r : kReasons)
    if (r.value == reason) return std::string("kNthIPSecNotifyIKEStatusReason") + r.name;
  return "Unknown NthIPStatus(" + std::to_string(reason) + ")";
}

const char* asString(bool value) { return value ? "true" : "false"; }

char connectionTypeLetter(uint32_t type) { return type <= kDataConnectionTotal ? kLetters[type] : '?'; }

// Bits are read upwards until none is left, so 0x5 gives [IM] and 0 gives []. Bits at or above
// kDataConnectionTotal have no letter and are dropped.
std::string connectionMaskToString(uint32_t mask) {
  std::string text = "[";
  for (uint32_t i = 0; i < kDataConnectionTotal && (mask >> i) != 0; ++i) {
    if (mask & (1u << i)) text += kLetters[i];
  }
  return text + "]";
}

// Shifting a 32-bit value by 32 or more is undefined, so such types give an empty mask. Type 2
// gives 0x4.
uint32_t connectionTypeToMask(uint32_t type) { return type < 32 ? (1u << type) : 0; }

// Reverses connectionTypeToMask for a single bit and yields a usable type for any input. With 0x6,
// ctz gives 1 and 0x6 >> 1 is 3, not 1, so the extra bit is logged and kDataConnectionVVM
// returned. A mask whose lowest bit lies past the last type falls back to Internet.
DataConnectionType connectionTypeFromMask(uint32_t mask) {
  // Tested first because __builtin_ctz is undefined for 0.
  if (mask == 0) return kDataConnectionInternet;
  const uint32_t index = static_cast<uint32_t>(__builtin_ctz(mask));
  if (index >= kDataConnectionTotal) {
    HVU_LOG(makeNamedLogger("DATA:"), 40, "wrong mask 0x%x returning kDataConnectionInternet %d", mask, index);
    return kDataConnectionInternet;
  }
  const auto type = static_cast<DataConnectionType>(index);
  if ((mask >> index) != 1) {
    HVU_LOG(makeNamedLogger("DATA:"), 40, "mask has more than one bit set 0x%x converted to type %s(%d)", mask,
            asString(type), index);
  }
  return type;
}

// The range is tested on the full 64-bit value before the cast, so 4 or a negative number becomes
// Any.
DataProtocolFamily protocolFamilyFromInt(int64_t value) {
  return value >= 0 && value <= 3 ? static_cast<DataProtocolFamily>(value) : kDataProtocolFamilyAny;
}

// A negative unit returns false and leaves name as it was; unit 2 gives pdp_ip2.
bool pdpInterfaceName(int32_t unit, std::string& name) {
  if (unit < 0) return false;
  name = "pdp_ip" + std::to_string(unit);
  return true;
}

const char* asString(DataContextDeactivateReason reason) {
  static constexpr const char* kNames[] = {
      "kDataContextDeactivatePowerOff",
      "kDataContextDeactivateEnteringAirplaneMode",
      "kDataContextDeactivateRfDisabled",
      "kDataContextDeactivateServiceNotProvisioned",
      "kDataContextDeactivateCellularDataOff",
      "kDataContextDeactivateBefore4GSwitchSetting",
      "kDataContextDeactivateSwitchToHomeOnlyNetwork",
      "kDataContextDeactivateSwitchInternationalRoaming",
      "kDataContextDeactivateResetAPNOnUI",
      "kDataContextDeactivateModifyAPNOnUI",
      "kDataContextDeactivateRemovedCellularProfile",
      "kDataContextDeactivateAddedCellularProfile",
      "kDataContextDeactivateResetSettingsByID",
      "kDataContextDeactivateRestoredFromBackup",
      "kDataContextDeactivateCarrierBundleChange",
      "kDataContextDeactivateOperatorBundleChange",
      "kDataContextDeactivateSetNAISelection",
      "kDataContextDeactivateSimUnreadable",
      "kDataContextDeactivateNoData",
      "kDataContextDeactivateNoWiFi",
      "kDataContextDeactivatePDPIdle",
      "kDataContextDeactivateAssertionUpdate",
      "kDataContextDeactivateHandover",
      "kDataContextDeactivateHandoverConflict",
      "kDataContextDeactivateRequestedByOtherSettings",
      "kDataContextDeactivateInECBM",
      "kDataContextDeactivateDataSettings",
      "kDataContextDeactivateEULBOSwitch",
      "kDataContextDeactivateKeswoldCfgChange",
      "kDataContextDeactivateClearSuspended",
      "kDataContextDeactivateAttachAPNConflict",
  };
  return nameOf(kNames, static_cast<uint32_t>(reason), "Unknown DataContextDeactivateReason");
}
