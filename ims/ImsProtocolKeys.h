#pragma once
// Keys and fixed values of the IMS daemon protocol that both sides share: the registration and
// device keys the system determination manager writes and reads, the call keys of the call
// status events and call options, and the keys of the ISIM identity and authentication records
// (ims/ImsAuthTypes.h). Request names and their argument keys are spv::vemo's (ims/IMSClient.h).

namespace ims {

inline constexpr const char* kIMSRegSimFiles = "kRegSimFiles";
inline constexpr const char* kIMSRegNetworkInterface = "kRegNetworkInterface";
inline constexpr const char* kIMSRegApplicationID = "kRegApplicationID";
inline constexpr const char* kIMSRegServicesMask = "kRegServicesMask";
inline constexpr const char* kIMSRegIsPrimaryDevice = "kIMSRegIsPrimaryDevice";
inline constexpr const char* kIMSRegDeviceID = "kRegDeviceID";
inline constexpr const char* kIMSRegDeviceSVN = "kRegDeviceSVN";
inline constexpr const char* kIMSRegMDN = "kRegMDN";
inline constexpr const char* kIMSRegIMSI = "kRegIMSI";
inline constexpr const char* kIMSRegIMSIBasedIdentity = "kRegIMSIBasedIdentity";
inline constexpr const char* kIMSRegIsHome = "kRegIsHome";
inline constexpr const char* kIMSRegIsLimitedService = "kRegIsLimitedService";
inline constexpr const char* kIMSRegIsimPresent = "kRegIsimPresent";
inline constexpr const char* kIMSRegFailureReason = "kRegFailureReason";
inline constexpr const char* kIMSRegRetryAfter = "kRegRetryAfter";
inline constexpr const char* kIMSRegSipError = "kRegSipError";
inline constexpr const char* kIMSRegNetworkAware = "kRegNetworkAware";
inline constexpr const char* kIMSRegAccessNetworkType = "kRegNetworkType";
inline constexpr const char* kIMSRegAccessNetworkInfo = "kRegNetworkInfo";
inline constexpr const char* kIMSRegLastAccessNetworkType = "kRegLastNetworkType";
inline constexpr const char* kIMSRegLastAccessNetworkInfo = "kRegLastNetworkInfo";
inline constexpr const char* kIMSCampedAccessNetworkType = "kCampedAccessNetworkType";
inline constexpr const char* kIMSCampedAccessNetworkInfo = "kCampedAccessNetworkInfo";
inline constexpr const char* kIMSRegTransportMode = "kRegTransportMode";
inline constexpr const char* kIMSRegTransportModeWifi = "kRegTransportModeWifi";
inline constexpr const char* kIMSRegTransportModeLTE = "kRegTransportModeLTE";
inline constexpr const char* kIMSDeviceEventSimInserted = "kDeviceEventSimInserted";
inline constexpr const char* kIMSDeviceEventAirplaneModeToggled = "kDeviceEventAirplaneModeToggled";
inline constexpr const char* kIMSRegDigestUsername = "kIMSRegDigestUsername";
inline constexpr const char* kIMSRegDigestPassword = "kIMSRegDigestPassword";
inline constexpr const char* kIMSRegCountryOfOrigination = "kRegCountryOfOrigination";
inline constexpr const char* kIMSRegMCC = "kRegMCC";
inline constexpr const char* kIMSRegMNC = "kRegMNC";
inline constexpr const char* kIMSRegDeviceRefID = "kRegDeviceRefID";
inline constexpr const char* kIMSConfig = "kIMSConfig";

// The authentication response's type and the ISIM record's keys.
inline constexpr const char* kIMSRegAuthType = "kRegKeyAuthType";
inline constexpr const char* kIMSRegInfoTypePrivateID = "kRegKeyInfoTypePrivateID";
inline constexpr const char* kIMSRegInfoTypePublicID = "kRegKeyInfoTypePublicID";
inline constexpr const char* kIMSRegInfoTypeDomain = "kRegKeyInfoTypeDomain";
inline constexpr const char* kIMSRegInfoTypeSim = "kRegKeyInfoTypeSim";
inline constexpr const char* kIMSRegInfoTypePco = "kRegKeyInfoTypePco";

// Call keys and values, for the IMS command driver.
namespace call {
inline constexpr const char* kStatusDialing = "kCallStatusDialing";
inline constexpr const char* kStatusTrying = "kCallStatusTrying";
inline constexpr const char* kStatusRinging = "kCallStatusRinging";
inline constexpr const char* kStatusPlayLRBT = "kCallStatusPlayLRBT";
inline constexpr const char* kStatusStopLRBT = "kCallStatusStopLRBT";
inline constexpr const char* kStatusActive = "kCallStatusActive";
inline constexpr const char* kStatusIncoming = "kCallStatusIncoming";
inline constexpr const char* kStatusInactive = "kCallStatusInactive";
inline constexpr const char* kStatusDisconnected = "kCallStatusDisconnected";
inline constexpr const char* kStatusMediaActive = "kCallStatusMediaActive";
inline constexpr const char* kStatusMediaInactive = "kCallStatusMediaInactive";
inline constexpr const char* kStatusMergedCalls = "kCallStatusMergedCalls";
inline constexpr const char* kStatusMergeCallsFailed = "kCallStatusMergeCallsFailed";
inline constexpr const char* kStatusJoined = "kCallStatusJoined";
inline constexpr const char* kStatusConferenceSubscribeFailed = "kCallStatusConferenceSubscribeFailed";
inline constexpr const char* kStatusConferenceSubscribeSuccess = "kCallStatusConferenceSubscribeSuccess";

inline constexpr const char* kDisconnectionReasonKey = "kCallDisconnectionReasonKey";
inline constexpr const char* kDisconnectionReasonUnknownError = "kCallDisconnectionReasonUnknownError";
inline constexpr const char* kDisconnectionReasonNetworkError = "kCallDisconnectionReasonNetworkError";
inline constexpr const char* kDisconnectionReasonForbidden = "kIMSCallDisconnectionReasonForbidden";
inline constexpr const char* kDisconnectionReasonMediaError = "kCallDisconnectionReasonMediaError";
inline constexpr const char* kDisconnectionReasonMediaTimeout = "kCallDisconnectionReasonMediaTimeout";
inline constexpr const char* kDisconnectionReasonMediaHeartbeatTimeout = "kCallDisconnectionReasonMediaHeartbeatTimeout";
inline constexpr const char* kDisconnectionReasonLocalSocketError = "kCallDisconnectionReasonLocalSocketError";
inline constexpr const char* kDisconnectionReasonRemoteBusy = "kCallDisconnectionReasonRemoteBusy";
inline constexpr const char* kDisconnectionReasonEmergencySessionRequired = "kCallDisconnectionReasonEmergencySessionRequired";
inline constexpr const char* kDisconnectionReasonTimeout = "kCallDisconnectionReasonTimeout";
inline constexpr const char* kDisconnectionReasonRequiresCSFB = "kCallDisconnectionReasonRequiresCSFB";
inline constexpr const char* kDisconnectionReasonSecondaryDeviceAlreadyInUse = "kIMSCallDisconnectionReasonSecondaryDeviceAlreadyInUse";
inline constexpr const char* kDisconnectionReasonAnsweredElsewhere = "kIMSCallDisconnectionReasonAnsweredElsewhere";
inline constexpr const char* kDisconnectionReasonAccessBarring = "kIMSCallDisconnectionReasonAccessBarring";
inline constexpr const char* kDisconnectionReasonNoEmergencyCallLocation = "kIMSCallDisconnectionReasonNoEmergencyCallLocation";
inline constexpr const char* kDisconnectionReasonTransferredToOtherDevice = "kIMSCallDisconnectionReasonTransferredToOtherDevice";
inline constexpr const char* kDisconnectionIsLocalKey = "kIMSCallDisconnectionIsLocalKey";

inline constexpr const char* kId = "kCallId";
inline constexpr const char* kUuid = "kCallUuid";
inline constexpr const char* kBasebandCallId = "kBasebandCallId";
inline constexpr const char* kExtCallId = "kExtCallId";
inline constexpr const char* kExtCallState = "kExtCallState";
inline constexpr const char* kExtCallStateConfirmed = "confirmed";
inline constexpr const char* kExtCallStateTerminated = "terminated";

inline constexpr const char* kIncomingCallerName = "kIncomingCallerName";
inline constexpr const char* kIncomingCallerId = "kIncomingCallerId";
inline constexpr const char* kIncomingCallerIdBlocked = "kIncomingCallerIdBlocked";

inline constexpr const char* kCallingLineIdRestrictionEnabled = "kCallCallingLineIdRestrictionEnabled";
inline constexpr const char* kTTYEnabled = "kCallTTYEnabled";
inline constexpr const char* kRelayEnabled = "kCallRelayEnabled";
inline constexpr const char* kIsEmergency = "kCallIsEmergency";
inline constexpr const char* kEmergencyCategory = "kCallEmergencyCategory";
inline constexpr const char* kAudioSourceId = "kIMSCallAudioSourceId";
inline constexpr const char* kIsShortCode = "kIMSCallIsShortCode";
inline constexpr const char* kLatitude = "kIMSCallLatitude";
inline constexpr const char* kLongitude = "kIMSCallLongitude";
inline constexpr const char* kCountry = "kIMSCallCountry";
inline constexpr const char* kState = "kIMSCallState";
inline constexpr const char* kCity = "kIMSCallCity";
inline constexpr const char* kPostalCode = "kIMSCallPostalCode";

inline constexpr const char* kQOSInfoPortList = "kQOSInfoPortList";
inline constexpr const char* kPreferredMediaStackKey = "kPreferredMediaStackKey";
inline constexpr const char* kPreferredMediaStackBaseband = "kPreferredMediaStackBaseband";
inline constexpr const char* kPreferredMediaStackAP = "kPreferredMediaStackAP";
inline constexpr const char* kIncomingUSSDData = "kIncomingUSSDData";
inline constexpr const char* kFurtherInfoRequired = "kFurtherInfoRequired";
inline constexpr const char* kAudioFrequencyLevel = "kIMSAudioFrequencyLevel";
}  // namespace call

}  // namespace ims

// The call status key, exported under its plain name.
inline constexpr const char* kIMSCallStatus = "kCallStatus";
