#pragma once
// Constants of the telephony client framework that the request handlers use as keys and values.
// Each one's text is its own name.

inline constexpr const char* kHvCapabilityPhoneServices = "kHvCapabilityPhoneServices";
inline constexpr const char* kHvCapabilityAgent = "kHvCapabilityAgent";
inline constexpr const char* kHvCapabilityAgent2 = "kHvCapabilityAgent2";
// The call capabilities' status (kHvEventCallCapabilitiesChanged) and the IMS connection event's
// keys and values (kHvEventIMSConnectionChanged).
inline constexpr const char* kHvCapabilityStatus = "kHvCapabilityStatus";
inline constexpr const char* kHvIMSIsConnectionUp = "kHvIMSIsConnectionUp";
inline constexpr const char* kHvIMSConnectionType = "kHvIMSConnectionType";
inline constexpr const char* kHvIMSConnectionTypeWifi = "kHvIMSConnectionTypeWifi";
inline constexpr const char* kHvIMSConnectionTypeCellular = "kHvIMSConnectionTypeCellular";
inline constexpr const char* kHvIMSTransportType = "kHvIMSTransportType";
inline constexpr const char* kHvIMSTransportTypeCellular = "kHvIMSTransportTypeCellular";
inline constexpr const char* kHvIMSTransportTypeWiFi = "kHvIMSTransportTypeWiFi";
inline constexpr const char* kHvRegistrationNetworkName = "kHvRegistrationNetworkName";
inline constexpr const char* kHvRegistrationNetworkCode = "kHvRegistrationNetworkCode";
inline constexpr const char* kHvRegistrationRadioAccessTechnology = "kHvRegistrationRadioAccessTechnology";
inline constexpr const char* kHvRegistrationIStatus1 = "kHvRegistrationIStatus1";
inline constexpr const char* kHvRegistrationIStatus2 = "kHvRegistrationIStatus2";
inline constexpr const char* kHvRegistrationIMSContextCellular = "kHvRegistrationIMSContextCellular";
inline constexpr const char* kHvRegistrationIMSContextWiFi = "kHvRegistrationIMSContextWiFi";
inline constexpr const char* kHvRegistrationIMSTransportTypeCellular = "kHvRegistrationIMSTransportTypeCellular";
inline constexpr const char* kHvRegistrationIMSTransportTypeWiFi = "kHvRegistrationIMSTransportTypeWiFi";
inline constexpr const char* kHvRegistrationDataConnectionServices = "kHvRegistrationDataConnectionServices";
// Exported by the daemon itself, with the serving network's information.
inline constexpr const char* kHvQualityOfServiceAvailability = "kHvQualityOfServiceAvailability";
// The keys and values of a QoS flow request (the flow-type key is spelled so on the wire).
inline constexpr const char* kHvQaulityOfServiceFlowType = "kHvQaulityOfServiceFlowType";
inline constexpr const char* kHvQualityOfServiceFlowAudio = "kHvQualityOfServiceFlowAudio";
inline constexpr const char* kHvQualityOfServiceFlowVideo = "kHvQualityOfServiceFlowVideo";
inline constexpr const char* kHvQualityOfServiceFamilyIPv4 = "kHvQualityOfServiceFamilyIPv4";
inline constexpr const char* kHvQualityOfServiceFamilyIPv6 = "kHvQualityOfServiceFamilyIPv6";
// The phone-book entry keys.
inline constexpr const char* kHvPhoneBookSlotKey = "kHvPhoneBookSlotKey";
inline constexpr const char* kHvPhoneBookNameKey = "kHvPhoneBookNameKey";
inline constexpr const char* kHvPhoneBookNumberKey = "kHvPhoneBookNumberKey";
inline constexpr const char* kHvPhoneBookAltNumberKey = "kHvPhoneBookAltNumberKey";
inline constexpr const char* kHvPhoneBookGroupKey = "kHvPhoneBookGroupKey";
inline constexpr const char* kHvPhoneBookAltTextKey = "kHvPhoneBookAltTextKey";
inline constexpr const char* kHvPhoneBookEmailKey = "kHvPhoneBookEmailKey";
inline constexpr const char* kHvPhoneBookHiddenKey = "kHvPhoneBookHiddenKey";
// The phone-number registration notification (client event 106): keys and status values, which
// keep their short wire texts.
inline constexpr const char* kHvPhoneNumberRegistrationNumberKey = "n";
inline constexpr const char* kHvPhoneNumberRegistrationSignatureKey = "s";
inline constexpr const char* kHvPhoneNumberRegistrationResponseStatusKey = "status";
inline constexpr const char* kHvPhoneNumberRegistrationVersionKey = "v";
inline constexpr const char* kHvPhoneNumberRegistrationImsiKey = "imsi";
inline constexpr const char* kHvPhoneNumberRegistrationResponseStatusSuccess = "success";
inline constexpr const char* kHvPhoneNumberRegistrationResponseStatusHTTPFailed = "http-failed";
inline constexpr const char* kHvPhoneNumberRegistrationTokenKey = "t";
inline constexpr const char* kHvPhoneNumberRegistrationRequestResultKey = "HvPhoneNumberRegistrationRequestResultKey";
inline constexpr const char* kHvPhoneNumberRegistrationCookieKey = "r";
inline constexpr const char* kHvPhoneNumberRegistrationResponseTimeout = "timeout";
inline constexpr const char* kHvPhoneNumberRegistrationRequest = "REG-REQ";
// The USSD-session error keys of the client framework.
inline constexpr const char* kHvUSSDSessionErrorCode = "kHvUSSDSessionErrorCode";
inline constexpr const char* kHvUSSDSessionErrorString = "kHvUSSDSessionErrorString";
