#pragma once
// The packet-data vocabulary: connection types and their masks, IP protocol families, the states
// of data settings and contexts, QoS flow types, the Wi-Fi tunnel's status codes and the sources
// of the interface-availability votes, with their printers. Pure functions, any thread.
//
//   connectionMaskToString(connectionTypeToMask(kDataConnectionIM));   // "[S]"
//   DataConnectionType t = connectionTypeFromMask(mask);                 // always 0 to 21
//
// Log lines of the conversions go to the data module's shared logger "DATA:" at level 40.

#include <cstdint>
#include <string>

#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

// A connection type; also its index in the controller's connection list and its bit in a mask.
enum DataConnectionType : uint32_t {
  kDataConnectionInternet = 0,
  kDataConnectionVVM = 1,
  kDataConnectionMMS = 2,
  kDataConnectionPushEmail = 3,
  kDataConnectionWirelessModemTraffic = 4,
  kDataConnectionWirelessModemAuthentication = 5,
  kDataConnectionCellularDataPlanProvisioning = 6,
  kDataConnectionVorlaneKemtrel = 7,
  kDataConnectionDataTest = 8,
  kDataConnectionOTAActivation = 9,
  kDataConnection3GVistacallTraffic = 10,
  kDataConnection3GVistacallAuthentication = 11,
  kDataConnectionOMADM = 12,
  kDataConnectionOTAInternet = 13,
  kDataConnectionZeroRated = 14,
  kDataConnectionEntitlementTraffic = 15,
  kDataConnectionInternalDataProbe = 16,
  kDataConnectionIM = 17,
  kDataConnectionEm = 18,
  kDataConnectionBootstrap = 19,
  kDataConnectionUT = 20,
  kDataConnectionBootstrapRoamingInternetBypass = 21,
  kDataConnectionTotal = 22,  // the count of real types, not a connection
};

// IP families; also bit sets (bit 0 IPv4, bit 1 IPv6).
enum DataProtocolFamily : uint32_t {
  kDataProtocolFamilyAny = 0,
  kDataProtocolFamilyIPv4 = 1,
  kDataProtocolFamilyIPv6 = 2,
  kDataProtocolFamilyIPv4v6 = 3,
};

enum DataSettingsState : uint32_t {
  kDataSettingsStateIdle = 0,
  kDataSettingsStateGrabbingContext = 1,
  kDataSettingsStateActivateFailed = 2,
  kDataSettingsStateActivating = 3,
  kDataSettingsStateActive = 4,
};

enum DataContextState : uint32_t {
  kDataContextStateIdle = 0,
  kDataContextStateActivateFailed = 1,
  kDataContextStateActivateFailedCleaning = 2,
  kDataContextStateDeactivating = 3,
  kDataContextStateActivating = 4,
  kDataContextStateSuspended = 5,
  kDataContextStateActive = 6,
};

enum DataQosFlowType : uint32_t {
  kDataQosFlowTypeAudio = 0,
  kDataQosFlowTypeVideo = 1,
};

// Status codes of a failed or dropped Wi-Fi tunnel (there is no 511).
enum iWLanStatus : int32_t {
  kNthIPSecNotifyIKEAppStatusWifiUnavailable = 501,
  kNthIPSecNotifyIKEAppStatusNotReceiveIPAddress = 502,
  kNthIPSecNotifyIKEAppStatusFailToConfigInterface = 503,
  kNthIPSecNotifyIKEAppStatusSetupFailure = 504,
  kNthIPSecNotifyIKEAppStatusNameResolveFailure = 505,
  kNthIPSecNotifyIKEAppStatusHandoverAddressConflict = 506,
  kNthIPSecNotifyIKEAppStatusFailedToSetting = 507,
  kNthIPSecNotifyIKEAppStatusSleepWithNoWoW = 508,
  kNthIPSecNotifyIKEAppStatusPolicyNotAllowed = 509,
  kNthIPSecNotifyIKEAppStatusLoginSessionInactive = 510,
  kNthIPSecNotifyIKEAppStatusAttachAPNConflict = 512,
};

// Who votes on the availability of a PDP network interface.
enum class InterfaceAvailabilitySource : uint32_t {
  kUnknown = 0,
  kActivation = 1,
  kAirplaneMode = 2,
  kDataEnabled = 3,
  kDataDisabledButton = 4,
  kDataPlan = 5,
  kRoaming = 6,
  kThrottling = 7,
  kValidCarrierBundle = 8,
  kCellularPlan = 9,
};

// Printers: the enumerator's name; "Unknown <Type>" for another value (InterfaceAvailabilitySource:
// "???"; iWLanStatus: "Unknown iWLanStatus(<value>)").
const char* asString(DataConnectionType type);
const char* asString(DataProtocolFamily family);
const char* asString(DataSettingsState state);
const char* asString(DataContextState state);
const char* asString(DataQosFlowType type);
const char* asString(InterfaceAvailabilitySource source);
std::string asString(iWLanStatus status);
// The Wi-Fi tunnel's status (0 to 5, "(unknown)" above) and the IKE status reasons of its session
// ("Unknown NthIPStatus(<value>)" for another value).
const char* techTunnelStatusString(uint32_t status);
std::string ikeStatusReasonString(int32_t reason);
// "true" or "false".
const char* asString(bool value);

// The one-letter code of log lines; '#' for 22, '?' above.
char connectionTypeLetter(uint32_t type);
// "[" + the letter of every set bit 0 to 21, lowest first + "]".
std::string connectionMaskToString(uint32_t mask);
// 1 << type; 0 for a type of 32 or more.
uint32_t connectionTypeToMask(uint32_t type);
// The lowest set bit's type; 0 for no bit or a bit above 21 (logged), the lowest wins when
// more bits are set (logged).
DataConnectionType connectionTypeFromMask(uint32_t mask);
// The value for 0 to 3, else kDataProtocolFamilyAny.
DataProtocolFamily protocolFamilyFromInt(int64_t value);
// The network interface of PDP context `unit`: "pdp_ip<unit>" into `name` and true; false with
// `name` unchanged for a negative unit.
bool pdpInterfaceName(int32_t unit, std::string& name);
