// Every request of the registration handler groups as clients with different permissions get it
// on this build (a wearable without baseband: device kind 33, model mask 0x1040200), sent by
// copies of vemoctl granted by a policy under a temporary root: against the request server in
// this process with the mask 0 and 0x1040200, and against the daemon program. One row per
// request; later handler groups add theirs. A stored versions-address override survives the
// table.
//
// Also here, against the real server: the registration-notification assertion that a client
// holds until it closes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Assertions/WdVemoAssertionBase.h"
#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/Handlers/RegistrationDoubles.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

namespace fs = std::filesystem;

#define PACKET_AVAILABILITY R"({"kDataServiceAvailability":{"kHvRegistrationDataConnectionServices":[]}})"

constexpr uint32_t kThisBuildMask = 0x1040200;

// The clients: a copy of vemoctl under each name, granted these fine-grained permissions.
const std::map<std::string, std::vector<std::string>> kClients = {
    {"no-permission", {}},
    {"spi-only", {"spi"}},
    {"phone-only", {"phone"}},
    {"voice-only", {"voice"}},
    {"identity-only", {"identity"}},
    {"cell-id-only", {"public-cell-id"}},
    {"spi-carrier", {"spi", "carrier-settings"}},
    {"preferences", {"preferences-write", "preferences-reset"}},
    {"internal-only", {"internal"}},
    {"data-assertion-only", {"data-assertion"}},
};

// Whether a client of these permissions passes the request server's check for `permission`.
bool grants(const std::vector<std::string>& held, const std::string& permission) {
  if (permission == "(public)") return true;
  std::set<std::string> set(held.begin(), held.end());
  // "spi" covers the permissions from "identity" to "public-cell-id".
  if (set.count("spi")) set.insert({"identity", "phone", "sms", "public-signal-strength", "public-cell-id"});
  return set.count(permission) != 0;
}

struct Row {
  const char* request;     // the whole message
  bool reply;              // a reply handler (else plain)
  const char* permission;  // its name
  const char* answer;      // a permitted client's reply on this build (reply handlers)
  const char* maskZeroAnswer = nullptr;  // the reply with the model mask 0, where it differs
};

const Row kRows[] = {
    {R"({"kRequest":"kRegistrationGetPublicCellId"})", true, "public-cell-id", "{}"},
    {R"({"kRequest":"kRegistrationDataMode"})", true, "(public)", "{}"},
    {R"({"kRequest":"kRegistrationUpdateRegisteredLocationStatus"})", false, "spi", nullptr},
    {R"({"kRequest":"kRegistrationGetProperty","kRegistrationStatus":true})", true, "spi", "{}"},
    {R"({"kRequest":"kRegistrationGetProperty","kTelephonyCapability":"kHvCapabilityPhoneServices","kTelephonyCapabilityStatus":true})",
     true, "spi", "{}"},
    {R"({"kRequest":"kRegistrationGetPublicSignalStrength"})", true, "public-signal-strength", "{}"},
    {R"({"kRequest":"kRegistrationProviderName"})", true, "(public)", "{}"},
    {R"({"kRequest":"kRegistrationIsoCountryCode"})", true, "(public)", "{}"},
    {R"({"kRequest":"kRegistrationSetProperty","kRegistrationRAT":3})", false, "spi", nullptr},
    {R"({"kRequest":"kRegistrationSetPropertySync","kTelephonyCapability":"kHvCapabilityPhoneServices","kTelephonyCapabilityStatus":true})",
     true, "spi", "{}"},
    {R"({"kRequest":"kFetchTimeFromNetwork"})", true, "spi", R"({"kNetworkTimeFetchResult":0})"},
    {R"({"kRequest":"kSetTimeCacheValidityPeriod"})", false, "spi", nullptr},
    {R"({"kRequest":"kRegistrationFetchNetworkList"})", false, "spi", nullptr},
    {R"({"kRequest":"kRegistrationTriggerStateDurationReport"})", false, "spi", nullptr},
    {R"({"kRequest":"kRegistrationAddNotificationAssertion"})", true, "spi", "{}"},
    {R"({"kRequest":"kRegistrationCopyInfo","kRegistrationAgentStatus":true,"kRegistrationIMSContext":true})", true, "spi",
     R"({"kRegistrationAgentStatus":[],"kRegistrationIMSContext":"None"})"},
    {R"({"kRequest":"kRegistrationCopyBandInfo"})", true, "spi", "{}"},
    {R"({"kRequest":"kRegistrationSetBandInfo","kRegistrationBands":3})", false, "spi", nullptr},
    {R"({"kRequest":"kGetLTEWithCDRXState"})", true, "spi", "{}"},
    {R"({"kRequest":"kSetCivicInfoBasedOnCurrentLocation","kCountryCodeBasedOnCurrentLocation":"DE"})", false, "spi", nullptr},
    {R"({"kRequest":"kGetE911State"})", true, "spi", R"({"kE911State":false})"},
    {R"({"kRequest":"kGetWifiE911State"})", true, "spi", R"({"kWifiE911State":false})"},
    {R"({"kRequest":"kPhoneServicesGetDeviceList","kTelephonyCapability":"kHvCapabilityPhoneServices"})", true, "spi", "{}"},
    {R"({"kRequest":"kPhoneServicesGetDeviceInfo","kTelephonyCapability":"kHvCapabilityPhoneServices"})", true, "spi", "{}"},
    {R"({"kRequest":"kPhoneServicesAddDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d"})",
     false, "spi", nullptr},
    {R"({"kRequest":"kPhoneServicesRemoveDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d"})",
     false, "spi", nullptr},
    {R"({"kRequest":"kPhoneServicesEnableDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d"})",
     false, "spi", nullptr},
    {R"({"kRequest":"kPhoneServicesDisableDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d"})",
     false, "spi", nullptr},
    // The settings requests: no settings model on this build.
    {R"({"kRequest":"kSettingsModelGetProperty","kSettingsModelGetServiceCenterAddressValue":true,"kSettingsModelCopySystemCapabilities":true,"kSettingsModelCopyBasebandSettings":true,"kSettingsModelIsUnconditionalCallForwardingActive":true,"kSettingsModelGetVoiceMailInfo":true,"kSettingsModelGetEffectiveSimInfo":true})",
     true, "spi",
     R"({"kSettingsModelAvailable":false,"kSettingsModelServiceCenterAddress":"","kSettingsModelBasebandSettingsDict":null,"kSettingsModelActive":false,"kSettingsModelValid":false})"},
    {R"({"kRequest":"kSettingsModelGetPhoneNumber"})", true, "identity", R"({"kSettingsModelValid":false})"},
    {R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelSetSPC":true})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchCallForwardingValue","kSettingsModelReason":1})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchCallBarringValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchFixedDialingValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchCallWaitingValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchSimLockValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchLinePresentationValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchConnectedLineIdRestrictionValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchCallingLineIdRestrictionValue"})", false, "spi", nullptr},
    {R"({"kRequest":"kSettingsModelFetchServiceCenterAddressValue"})", false, "spi", nullptr},
    // The reset menu and the daemon preferences: no settings model, no embedded-SIM interface.
    {R"({"kRequest":"kSettingsModelEraseWendmiresPreferences"})", true, "preferences-reset", "{}"},
    {R"({"kRequest":"kSettingsModelEraseBasebandSettings","kSettingsModelEraseWhat":"kHvBasebandSettingsEraseEverything"})",
     true, "preferences-reset", "{}"},
    {R"({"kRequest":"kSettingsModelEraseBasebandSettings","kSettingsModelEraseWhat":""})", true, "preferences-reset", "{}"},
    {R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})", false, "preferences-reset", nullptr},
    {R"({"kRequest":"kSettingsModelEraseNetworkSettings"})", true, "preferences-reset", "{}"},
    {R"({"kRequest":"kSettingsModelPreferencesSetValue","kSettingsModelKey":"Modem","kSettingsModelValue":"x"})", true,
     "preferences-write", "{}"},
    {R"({"kRequest":"kSettingsModelPreferencesSetValue","kSettingsModelKey":"iWlanGatewayAddress","kSettingsModelValue":"x"})",
     true, "preferences-write", R"({"kMachError":4})"},
    {R"({"kRequest":"kSettingsModelPreferencesCopyValue","kSettingsModelKey":"VerifyBundles"})", true, "preferences-write",
     R"({"kSettingsModelValue":true})"},
    {R"({"kRequest":"kSettingsModelPreferencesCopyValue","kSettingsModelKey":"iWlanGatewayAddress"})", true,
     "preferences-write", "{}"},
    {R"({"kRequest":"kSettingsModelPreferencesCopyValue","kSettingsModelKey":"CarrierBundleName"})", true,
     "preferences-write", R"({"kMachError":4})"},
    // The carrier-bundle requests: none of their mask bits on this build; the wearable asks the
    // relay for bundle values, and it holds none.
    {R"({"kRequest":"kCarrierBundleTriggerResetCarrierBundle"})", false, "spi", nullptr},
    {R"({"kRequest":"kCarrierBundleTriggerGetUpdatedCarrierBundle"})", false, "spi", nullptr},
    {R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl","kCarrierBundleOTAServerOverrideUrl":"https://table.test/"})",
     false, "spi", nullptr},
    {R"({"kRequest":"kCarrierBundleGetOTAServerOverrideUrl"})", true, "spi", "{}"},
    {R"({"kRequest":"kCarrierBundleModifyAttachAPNSettings","kCarrierBundleAttachAPNSettings":{"other":1}})", false,
     "spi", nullptr},
    {R"({"kRequest":"kCarrierBundleGetAttachAPNSettings"})", true, "spi", "{}"},
    {R"({"kRequest":"kCarrierBundleAttachAPNSettingAllowed"})", true, "spi", "{}"},
    {R"({"kRequest":"kCarrierBundleCopyFeatures"})", true, "spi", "{}"},
    {R"({"kRequest":"kVoiceCarrierBundleValueGet","kVoiceCarrierBundleKeyHierarchy":["a","b"]})", true, "spi", "{}"},
    // Cell broadcast, SMS test mode and voicemail: no message center, no radio test mode and no
    // voicemail token on this build. The test cell broadcast's delivery is shown below.
    {R"({"kRequest":"kSmsSetCellBroadcastService","kSmsCellBroadcastEnabled":true})", false, "spi", nullptr},
    {R"({"kRequest":"kSmsGetCellBroadcastService"})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"presidential"})", true,
     "spi", R"({"kDidSucceed":false})"},
    {R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"presidential","kSmsCellBroadcastEnabled":true})",
     true, "spi", R"({"kDidSucceed":false})"},
    {R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsGetTestModeFunction"})", true, "spi", R"({"kSmsTestMode":0,"kSmsTestModeOptions":255})"},
    {R"({"kRequest":"kSmsSetTestModeFunction","kSmsTestMode":1,"kSmsTestModeOptions":2})", false, "spi", nullptr},
    {R"({"kRequest":"kSmsSendCellBroadcast","kSmsSendCellBroadcast":"test"})", false, "spi", nullptr},
    {R"({"kRequest":"kSetSMSTestingMode","kSetSMSTestingMode":true})", true, "internal", "{}"},
    // The carrier-entitlement requests: no entitlement server in the bundle, so no driver and
    // nothing supported.
    {R"({"kRequest":"kCarrierEntitlementsQueryEntitlements","kCarrierEntitlementsEntitlements":[]})", false, "spi",
     nullptr},
    {R"({"kRequest":"kCarrierEntitlementsRefreshUserAuthToken"})", true, "public-subscriber-info",
     R"({"kCarrierEntitlementsRefreshUserAuthToken":false})"},
    {R"({"kRequest":"kCarrierEntitlementsGetUserAuthToken"})", true, "public-subscriber-info",
     R"({"kCarrierEntitlementsGetUserAuthToken":null})"},
    {R"({"kRequest":"kCarrierEntitlementsGetEntitlements"})", true, "spi", R"({"kCarrierEntitlementResults":{}})"},
    {R"({"kRequest":"kCarrierQueryAccountInfo"})", false, "spi", nullptr},
    {R"({"kRequest":"kCarrierGetCurrentAccountInfo"})", true, "spi", R"({"kCarrierAccountInfoStatus":0})"},
    {R"({"kRequest":"kCarrierEntitlementsUpdatePushToken"})", false, "internal", nullptr},
    {R"({"kRequest":"kCarrierEntitlementsGetPhoneNumberSignature"})", true, "spi", "{}"},
    {R"({"kRequest":"kInjectCellBroadcastMessage","kInjectCellBroadcastMessage":"test"})", false, "spi", nullptr},
    {R"({"kRequest":"kGetVoicemailCount"})", true, "spi", R"({"kVoicemailAvailable":false,"kVoicemailCount":0})"},
    // Messaging: no message center model on this build, so most requests leave the reply empty.
    {R"({"kRequest":"kSmsSendMessage","kSmsMessageID":1,"kSmsMessageType":1})", true, "sms", "{}"},
    {R"({"kRequest":"kSmsRetrieveDeferredMessage","kSmsMessageID":1})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsRetrieveMessage","kSmsMessageID":1})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsGetRecievedMessageIds"})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsOutgoingMessageStatus"})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsGetIncomingMessageCount"})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsAcknowledgeMessage","kSmsMessageID":1})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsGetCharacterCountAndThresholdForMessage","kSmsMessageBody":"hi"})", true, "spi", "{}"},
    {R"({"kRequest":"kSmsIsMmsConfigured"})", true, "(public)", R"({"kSmsMmsIsConfigured":false})"},
    {R"({"kRequest":"kSmsIsPhoneNumberRegistrationSupported"})", true, "spi",
     R"({"kSmsPhoneNumberRegistrationIsSupported":false})"},
    {R"({"kRequest":"kSendPhoneNumberRegistrationRequest","kSmsToken":"abc"})", true, "spi",
     R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})"},
    {R"({"kRequest":"kSendPhoneNumberRegistrationRequest"})", true, "spi", "{}"},
    {R"({"kRequest":"kGetPhoneNumberRegistrationState"})", true, "identity", R"({"kSmsIsPhoneNumberRegistered":false})"},
    {R"({"kRequest":"kSimulateSmsReceived","kHvSmsPdu":"0791"})", true, "sms", R"({"kDidSucceed":false})"},
    {R"({"kRequest":"kSimulateDeferredMessage"})", true, "sms", R"({"kDidSucceed":false})"},
    {R"({"kRequest":"kGetSmsReadyState"})", true, "spi", R"({"kSmsReadyState":false})"},
    // Battery measurement: no battery model on this build.
    {R"({"kRequest":"kBatteryMeasurementModelGetProperty","kBatteryMeasurementModelBatteryCapacity":true})", true, "spi",
     R"({"kBatteryMeasurementModelBatteryCapacityValue":null,"kBatteryMeasurementModelBatteryLow":false})"},
    {R"({"kRequest":"kBatteryMeasurementModelGetProperty","kBatteryMeasurementModelTemperature":true})", true, "spi",
     R"({"kBatteryMeasurementModelValid":false,"kBatteryMeasurementModelTemperatureFiltered":0,"kBatteryMeasurementModelTemperatureRaw":0})"},
    {R"({"kRequest":"kBatteryMeasurementModelGetProperty","kBatteryMeasurementModelBatteryCapacity":true,"kBatteryMeasurementModelTemperature":true})",
     true, "spi",
     R"({"kBatteryMeasurementModelBatteryCapacityValue":null,"kBatteryMeasurementModelBatteryLow":false,"kBatteryMeasurementModelValid":false,"kBatteryMeasurementModelTemperatureFiltered":0,"kBatteryMeasurementModelTemperatureRaw":0})"},
    {R"({"kRequest":"kBatteryMeasurementModelSetProperty","kBatteryMeasurementModelTemperatureFilter":true,"kBatteryMeasurementModelMaxTemperature":true,"kBatteryMeasurementModelTemperatureUpdate":true})",
     false, "spi", nullptr},
    // The carrier-settings requests: 0x40 (carrier values) and 0x2000 (registration) are off.
    {R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"AttachAPN"})", true, "(public)", "{}"},
    {R"({"kRequest":"kCarrierSettingsGetBookmarks"})", true, "(public)", "{}"},
    {R"({"kRequest":"kCarrierSettingsIsUimRequired"})", true, "spi", R"({"kCarrierSettingsIsUimRequired":false})"},
    {R"({"kRequest":"kCarrierSettingsIsPhoneNumberCredentialValid"})", true, "spi",
     R"({"kCarrierSettingsIsPhoneNumberCredentialValid":false})"},
    {R"({"kRequest":"kCarrierSettingsGetBundleInfo"})", true, "identity", R"({"kCarrierSettingsBundleInfo":[]})"},
    // Voice mute: no audio bit (0x2) on this build, so the state stays unmuted.
    {R"({"kRequest":"kAudioSetVoiceMute","kAudioMuteState":1})", false, "spi", nullptr},
    {R"({"kRequest":"kAudioGetVoiceMute"})", true, "spi", R"({"kAudioMuteState":false})"},
    // The call model: no calls, a driver that cannot dial, no alternate call list (0x1).
    {R"({"kRequest":"kCallModelGetProperty","kIsAnyCallActiveOrHeld":1})", true, "phone", R"({"kIsAnyCallActiveOrHeld":false})"},
    {R"({"kRequest":"kCallModelGetProperty","kUssdString":1})", true, "phone", R"({"kUssdString":"","kUssdResponseRequested":false})"},
    {R"({"kRequest":"kCallModelSetProperty","kCallVoicePrivacy":true})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelSetPropertySync","kCallSupportsVoiceCall":false})", true, "voice", R"({"kCallSupportsVoiceCall":true})"},
    {R"({"kRequest":"kCallModelSetPropertySync"})", true, "voice", "{}"},
    {R"({"kRequest":"kCallModelCreatePrivateConversation"})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelAnswer","kSource":"table"})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelAnswerWaitingCallEndingHeld"})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelEnd","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelSendToVoicemail","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelUpdateCallStatus","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", false, "phone", nullptr},
    {R"({"kRequest":"kCallModelDialService","kAddress":"5551234"})", true, "phone", "{}"},
    {R"({"kRequest":"kCallModelDial","kPhoneNumber":"5551234"})", true, "phone", R"({"kValid":false})"},
    {R"({"kRequest":"kCallModelDial","kPhoneNumber":"5551234","kCallTypes":0})", true, "phone", R"({"kValid":false})"},
    {R"({"kRequest":"kCallModelGetNextCallInfo","kCallTypes":31})", true, "(public)", "{}"},
    {R"({"kRequest":"kCallModelGetAllCallInfo","kCallTypes":31})", true, "(public)", R"({"kCallArray":[]})"},
    {R"({"kRequest":"kCallSendUssdResponse","kUssdString":"1"})", false, "phone", nullptr},
    {R"({"kRequest":"kCallCancelUssdSession"})", false, "phone", nullptr},
    {R"({"kRequest":"kCallSetDtmfToneProperty","kCallDtmfType":1})", false, "phone", nullptr},
    {R"({"kRequest":"kCallGetDtmfToneProperty","kCallDtmfType":1})", true, "phone", R"({"kCallDtmfType":0})", "{}"},
    {R"({"kRequest":"kCallAddHeldToMultiPartyCall"})", true, "phone", R"({"kCallAddHeldToMultiPartyCall":false})",
     R"({"kCallAddHeldToMultiPartyCall":true})"},
    {R"({"kRequest":"kCallHoldActive","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", false, "phone", nullptr},
    {R"({"kRequest":"kCallResumeHeld","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", true, "phone", R"({"kCallResumeHeld":true})"},
    {R"({"kRequest":"kCallResumeHeld"})", true, "phone", "{}"},
    {R"({"kRequest":"kCallSwap","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", true, "phone", R"({"kCallSwap":true})"},
    {R"({"kRequest":"kCallSwap"})", true, "phone", "{}"},
    {R"({"kRequest":"kStartOtasp","kStartOtaspShowUI":true})", false, "phone", nullptr},
    {R"({"kRequest":"kCallRegisterService","kCallTypes":4})", true, "phone", R"({"kPosixError":45})"},
    {R"({"kRequest":"kCallUnregisterService"})", false, "phone", nullptr},
    {R"({"kRequest":"kCallAdd","kCallStatus":3,"kCallTypes":4})", true, "phone", "{}"},
    {R"({"kRequest":"kCallEnableSilentHours","kEnabled":true})", false, "phone", nullptr},
    {R"({"kRequest":"kGetIsValidEmergencyNumber","kPhoneNumber":"911"})", true, "spi", R"({"kIsValidEmergencyNumber":true})"},
    {R"({"kRequest":"kGetIsValidEmergencyNumber","kPhoneNumber":"822"})", true, "spi", R"({"kIsValidEmergencyNumber":false})"},
    {R"({"kRequest":"kSetAltCallAnswered","kCallAnswered":true})", true, "spi", "{}"},
    {R"({"kRequest":"kGetAltCallAnswered"})", true, "spi", R"({"kGetAltCallAnswered":false})"},
    {R"({"kRequest":"kGetAltCallAnswered","kUuid":{"$data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})", true, "spi", "{}"},
    {R"({"kRequest":"kSwitchCallSource","kCallSourceMode":1})", false, "phone", nullptr},
    {R"({"kRequest":"kPullCallFromOtherDevice","kPhoneNumber":"5551234"})", true, "phone", R"({"kValid":false})"},
    {R"({"kRequest":"kPullCallIsPossible"})", true, "phone", R"({"kPullCallIsPossible":false})", "{}"},
    {R"({"kRequest":"kCallMediaStatus"})", true, "spi", R"({"kActive":false})", "{}"},
};

// The packet-data requests, answered by the daemon's packet-data engine (two PDP contexts, a
// customer build); the in-process server has no packet-data handlers.
const Row kPacketDataRows[] = {
    {R"({"kRequest":"kPacketGetProperty","kPacketContextCount":true})", true, "(public)", R"({"kPacketContextCount":2})"},
    {R"({"kRequest":"kVVMEventPush"})", false, "spi", nullptr},
    {R"({"kRequest":"kNimbrelAccountReset"})", false, "spi", nullptr},
    {R"({"kRequest":"kPacketContextName","kPacketContextIdentifer":1})", true, "(public)",
     R"({"kPacketContextName":"pdp_ip1"})"},
    {R"({"kRequest":"kPacketSetActiveById","kPacketContextIdentifer":2})", false, "(public)", nullptr},
    {R"({"kRequest":"kPacketGetActiveById","kPacketContextIdentifer":0})", true, "(public)", R"({"kPacketStatus":0})"},
    {R"({"kRequest":"kPacketSetActiveByService"})", false, "(public)", nullptr},
    // The controller's cache holds -2 for a context index no activation has set yet.
    {R"({"kRequest":"kPacketGetActiveByService","kPacketServiceType":1})", true, "(public)",
     R"({"kPacketContextIdentifer":-2,"kPacketStatus":0,"kPacketContextType":2})"},
    {R"({"kRequest":"kPacketSetProtocolActiveByInterface","kPacketContextIdentifer":2})", false, "(public)", nullptr},
    {R"({"kRequest":"kPacketSetProtocolActiveByService"})", false, "(public)", nullptr},
    {R"({"kRequest":"kGetDataServiceAvailability"})", true, "(public)", PACKET_AVAILABILITY},
    {R"({"kRequest":"kDataServiceOverPublicInternet","kPacketServiceType":2})", true, "(public)",
     R"({"kDataServiceOverPublicInternet":false})"},
    {R"({"kRequest":"kNATTKeepAliveOverCell"})", true, "(public)", R"({"kNATTKeepAliveOverCell":110})"},
    {R"({"kRequest":"kPacketGetInterfaceFamilyStatus","kPacketContextIdentifer":0})", true, "(public)",
     R"({"kPacketDataFamilyActive":0,"kPacketDataFamilyAvailable":0})"},
    {R"({"kRequest":"kPacketStatisticsByID","kPacketContextIdentifer":0})", true, "spi",
     R"({"kPacketDataUplinkPackets":0,"kPacketDataDownlinkPackets":0,"kPacketDataUplinkBytes":0,"kPacketDataDownlinkBytes":0})"},
    {R"({"kRequest":"kPacketResetStatisticsByID","kPacketContextIdentifer":5})", false, "spi", nullptr},
    {R"({"kRequest":"kPacketResetSettingsByID","kPacketContextIdentifer":1})", false, "spi", nullptr},
    {R"({"kRequest":"kPacketSetProperty","kDataRoaming":true})", false, "spi", nullptr},
    {R"({"kRequest":"kQOSRequest","kQOSInfo":"x"})", true, "(public)", R"({"kQOSRequest":4294967295})"},
    {R"({"kRequest":"kPacketCreateTetheringAssertion"})", true, "spi", "{}"},
    {R"({"kRequest":"kPacketCreateDormancySuspendAssertion"})", false, "spi", nullptr},
    {R"({"kRequest":"kPacketCreateOTAActivationAssertion"})", true, "spi", R"({"kDidSucceed":true})"},
    {R"({"kRequest":"kPacketCreatePDPAssertion","kPacketContextIdentifer":1})", true, "(public)", R"({"kDidSucceed":true})"},
    {R"({"kRequest":"kPacketCreateVVMAssertion"})", true, "spi", R"({"kPosixError":45})"},
    {R"({"kRequest":"kPacketCanCreateVVMAssertion"})", true, "spi", R"({"kEnabled":false})"},
    {R"({"kRequest":"kPacketCreateDataActivationPopupAssertion"})", true, "spi", R"({"kDidSucceed":true})"},
    {R"({"kRequest":"kQOSRelease"})", false, "(public)", nullptr},
    {R"({"kRequest":"kPacketFilter"})", false, "(public)", nullptr},
    {R"({"kRequest":"kDropIPPackets"})", false, "(public)", nullptr},
    {R"({"kRequest":"kGetDataStatus","kPacketContextIdentifer":0})", true, "(public)", R"({"kGetDataStatusInfo":[]})"},
    {R"({"kRequest":"kPacketCopyAssertion","kPacketContextIdentifer":-1})", true, "data-assertion", R"({"kPosixError":22})"},
    {R"({"kRequest":"kPacketCreateHighSpeedCellularDataAssertion"})", true, "spi", R"({"kDidSucceed":true})"},
    {R"({"kRequest":"kPacketCreateHighPriorityCellularDataAssertion"})", true, "spi", R"({"kDidSucceed":true})"},
    {R"({"kRequest":"kUpdateQualityOfService"})", false, "(public)", nullptr},
    // the cellular data plan requests: this build's mask has none of their bits
    {R"({"kRequest":"kCDPSetProperty","kCDPAccountUpdate":true})", false, "spi", nullptr},
    {R"({"kRequest":"kCDPGetProperty","kCDPAccountNew":true})", true, "spi", R"({"kCDPAccountNew":false})"},
    {R"({"kRequest":"kCDPDeviceInfo"})", true, "spi", "{}"},
    {R"({"kRequest":"kCDPSetWebsheetVisibility","kCDPSetWebsheetVisibility":3})", false, "spi", nullptr},
};

// The lines a permitted request of these rows writes on this build, each once (keyed by the whole
// request of the row).
const std::map<std::string, std::vector<std::string>> kRowLines = {
    {R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"presidential"})",
     {"Request to GET the CB setting"}},
    {R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"presidential","kSmsCellBroadcastEnabled":true})",
     {"Request to SET the CB setting"}},
    {R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})", {"Request to get all cell broadcast types"}},
    {R"({"kRequest":"kGetVoicemailCount"})",
     {"sGetVoicemailCount: kSmsModel is not supported, check Nimbrel transport", "sGetVoicemailCount: available:false, cnt:0"}},
    {R"({"kRequest":"kBatteryMeasurementModelSetProperty","kBatteryMeasurementModelTemperatureFilter":true,"kBatteryMeasurementModelMaxTemperature":true,"kBatteryMeasurementModelTemperatureUpdate":true})",
     {"## server_HvSetTemperatureFilter", "## server_HvSetMaxTemperature", "## server_HvSetPeriodicTemperatureUpdate"}},
    {R"({"kRequest":"kCarrierSettingsGetBundleInfo"})", {"No Carrier ID or SIM Info, returning an empty array"}},
    {R"({"kRequest":"kPacketSetProtocolActiveByInterface","kPacketContextIdentifer":2})",
     {"server_HvSetPacketProtocolActiveByInterface: Invalid PDP Context 2 specified"}},
    {R"({"kRequest":"kPacketResetSettingsByID","kPacketContextIdentifer":1})",
     {"Wendmire told to reset the settings for APN"}},
    {R"({"kRequest":"kPacketSetActiveById","kPacketContextIdentifer":2})",
     {"CALL TO OBSOLETE API PacketSetActiveById", "Invalid PDP Context 2 specified"}},
    {R"({"kRequest":"kPacketGetProperty","kPacketContextCount":true})",
     {"Getting kPacketGetProperty of type kPacketContextCount with result 2"}},
};

// A line a permitted reply request must not write on this build (keyed by the request's name).
const std::map<std::string, std::string> kAbsentReplyLines = {
    {"kCarrierSettingsIsPhoneNumberCredentialValid", "UIM is not required, not service provisioned"},
};

// The one line a permitted plain request of the settings group writes on this build.
const std::map<std::string, std::string> kPlainLines = {
    {"kSettingsModelSetProperty", "## server_HvSettingsSetSPC"},
    {"kSettingsModelFetchCallForwardingValue", "## server_HvFetchCallForwardingValue"},
    {"kSettingsModelFetchCallBarringValue", "## server_HvFetchCallBarringValue"},
    {"kSettingsModelFetchFixedDialingValue", "## server_HvFetchFixedDialingValue"},
    {"kSettingsModelFetchCallWaitingValue", "## server_HvFetchCallWaitingValue"},
    {"kSettingsModelFetchSimLockValue", "## server_HvFetchSimLockValue"},
    {"kSettingsModelFetchLinePresentationValue", "## server_HvFetchConnectedLinePresentationValue"},
    {"kSettingsModelFetchConnectedLineIdRestrictionValue", "## server_HvFetchConnectedLineIdRestrictionValue"},
    {"kSettingsModelFetchCallingLineIdRestrictionValue", "## server_HvFetchCallingLineIdRestrictionValue"},
    {"kSettingsModelFetchServiceCenterAddressValue", "## server_HvFetchServiceCenterAddressValue"},
};

// The stored versions-address override, read afresh from the preference file (none: "").
constexpr const char* kStoredVersionsUrl = "https://stored.test/versions.xml";
void storeVersionsUrl() {
  TsPreferencesSetValue(TSSTR("VersionsURL"), TSSTR(kStoredVersionsUrl), TSSTR("com.vorlane.wendmire.device_specific_nobackup"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsPreferencesSynchronize(TSSTR("com.vorlane.wendmire.device_specific_nobackup"), kTsPreferencesCurrentUser,
                           kTsPreferencesAnyHost);
}
std::string storedVersionsUrl() {
  ts::testing::resetPreferencesCache();
  auto value = hvu::ts::adoptCast<TsStringRef>(TsPreferencesCopyValue(
      TSSTR("VersionsURL"), TSSTR("com.vorlane.wendmire.device_specific_nobackup"), kTsPreferencesCurrentUser,
      kTsPreferencesAnyHost));
  return value ? std::string(TsStringGetView(value.get())) : std::string();
}

std::string nameOf(const Row& row) {
  vemo::dict d(vemo::fromJson(row.request));
  return d.getString("kRequest");
}

// The policy granting every client of kClients, and a copy of vemoctl for each.
void installClients(const wdtest::TempRoot& root) {
  for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(root(d));
  std::string entries;
  for (const auto& [name, permissions] : kClients) {
    const std::string copy = root("/usr/bin/" + name);
    if (!fs::exists(copy)) {
      fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", copy);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    if (permissions.empty()) continue;  // in no entry at all
    std::string granted;
    for (const std::string& p : permissions) granted += (granted.empty() ? "\"" : ", \"") + p + "\"";
    entries += std::string(entries.empty() ? "" : ",\n") + R"({"executable": "/usr/bin/)" + name + R"(", "uid": )" +
               std::to_string(::geteuid()) + R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [)" + granted +
               "]}}";
  }
  std::ofstream(root("/etc/vemo/entitlements.json")) << "{\"entries\": [" << entries << "]}";
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
}

void writeWearableDescription(const wdtest::TempRoot& root) {
  fs::create_directories(root("/var/wireless/Library/Preferences"));
  fs::create_directories(fs::path(root(quiddle::kDeviceDescriptionFile)).parent_path());
  std::ofstream(root(quiddle::kDeviceDescriptionFile))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>ProductType</key><string>Wristlet4,2</string><key>HWModelStr</key><string>W42AP</string>"
      << "</dict></plist>\n";
}

// The relay stand-in's line for a device change ("kPhoneServicesAddDevice" -> "addDevice for
// service 1"); empty for other requests.
// The daemon's phone-services control, forced for the relay service with an event requested.
constexpr const char* kDaemonForcedKeswold = "for Keswold with notify";

std::string relayDeviceLine(const std::string& name) {
  const std::string prefix = "kPhoneServices";
  if (name.rfind(prefix, 0) != 0 || name.find("Get") != std::string::npos) return "";
  std::string operation = name.substr(prefix.size());
  operation[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(operation[0])));
  return operation + " for service 1";
}

struct Outcome {
  int status;
  std::string out;
};
Outcome run(const std::vector<std::string>& args) {
  wdtest::ChildProcess c(args, {.separateStderr = true});
  int status = c.wait(std::chrono::seconds(60));
  std::string out = c.output();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {status, out};
}

// What the table checks against either server; `logged(text)` counts the lines holding the text
// (waiting up to a while for at least `atLeast`).
class TableRunner {
 public:
  using Count = std::function<size_t(const std::string& text, size_t atLeast)>;
  TableRunner(const wdtest::TempRoot& root, Count count, bool maskZero = false)
      : fRoot(root), fCount(std::move(count)), fMaskZero(maskZero) {}
  // The line of the relay's forced account-status update (the stand-in's by default; the
  // daemon's phone-services control writes its own).
  TableRunner& forcedRelayLine(std::string line) {
    fForcedLine = std::move(line);
    return *this;
  }
  // The line a permitted device change writes (the stand-in's by default).
  TableRunner& deviceLines(std::function<std::string(const std::string& name)> line) {
    fDeviceLine = std::move(line);
    return *this;
  }
  // The answer of `request` once the relay was forced (its capability entry then exists).
  TableRunner& answerOnceForced(std::string request, std::string answer) {
    fAnswersOnceForced[std::move(request)] = std::move(answer);
    return *this;
  }

  void runAll() { runRows(std::begin(kRows), std::end(kRows)); }
  void runRows(const Row* begin, const Row* end) {
    for (const Row* it = begin; it != end; ++it) {
      const Row& row = *it;
      for (const auto& [client, permissions] : kClients) {
        SCOPED_TRACE(std::string(row.request) + " from " + client);
        check(row, client, grants(permissions, row.permission));
      }
    }
  }

 private:
  void check(const Row& row, const std::string& client, bool permitted) {
    const std::string name = nameOf(row);
    const std::string refusal =
        "VEMO Entitlement Failed: '" + std::string(row.permission) + "' entitlement required for " + name + "; dropping.";
    const size_t refusedBefore = fCount(refusal, 0);
    const std::string tool = fRoot("/usr/bin/" + client);
    RowLines lines(row, fCount);
    if (row.reply) {
      Outcome o = run({tool, "send", kWdVemoServiceName, row.request, "--timeout", "30"});
      if (permitted) {
        EXPECT_EQ(o.status, 0);
        auto onceForced = fAnswersOnceForced.find(row.request);
        if (onceForced != fAnswersOnceForced.end() && fCount(fForcedLine, 0) > 0) {
          EXPECT_EQ(o.out, onceForced->second);
        } else {
          EXPECT_EQ(o.out, fMaskZero && row.maskZeroAnswer ? row.maskZeroAnswer : row.answer);
        }
        EXPECT_EQ(fCount(refusal, 0), refusedBefore);
        lines.expectWrittenOnce();
        auto absent = kAbsentReplyLines.find(name);
        if (absent != kAbsentReplyLines.end()) {
          EXPECT_EQ(fCount(absent->second, 0), 0u) << absent->second;
        }
      } else {
        EXPECT_EQ(o.status, 4);
        EXPECT_EQ(o.out, R"({"kPosixError":13})");
        EXPECT_EQ(fCount(refusal, refusedBefore + 1), refusedBefore + 1);
      }
      return;
    }
    const size_t forcedBefore = fCount(fForcedLine, 0);
    const std::string deviceLine = fDeviceLine(name);
    const size_t deviceBefore = deviceLine.empty() ? 0 : fCount(deviceLine, 0);
    auto plainLine = kPlainLines.find(name);
    const size_t linesBefore = plainLine == kPlainLines.end() ? 0 : fCount(plainLine->second, 0);
    // A one-way send returns once the server has read the message, so it was accepted (and the
    // sender identified) while the sender still ran.
    Outcome o = run({tool, "send", kWdVemoServiceName, row.request, "--no-reply", "--timeout", "30"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "") << "no answer";
    if (!permitted) {
      EXPECT_EQ(fCount(refusal, refusedBefore + 1), refusedBefore + 1);
    } else {
      EXPECT_EQ(fCount(refusal, 0), refusedBefore);
      lines.expectWrittenOnce();
      if (name == "kRegistrationUpdateRegisteredLocationStatus") {
        EXPECT_EQ(fCount(fForcedLine, forcedBefore + 1), forcedBefore + 1);
      }
      if (!deviceLine.empty()) {
        EXPECT_EQ(fCount(deviceLine, deviceBefore + 1), deviceBefore + 1);
      }
      if (plainLine != kPlainLines.end()) {
        EXPECT_EQ(fCount(plainLine->second, linesBefore + 1), linesBefore + 1) << plainLine->second;
        EXPECT_EQ(fCount("_HvFetchCallForwardingValue for reason", 0), 0u);
      }
    }
    // Asked with a reply, a plain request has no reply handler.
    Outcome asked = run({tool, "send", kWdVemoServiceName, row.request, "--timeout", "30"});
    EXPECT_EQ(asked.status, 5);
    EXPECT_EQ(asked.out, R"({"error":"no reply handler"})");
  }

  // The row's lines of kRowLines, counted before the request.
  class RowLines {
   public:
    RowLines(const Row& row, const Count& count) : fCount(count) {
      auto it = kRowLines.find(row.request);
      if (it == kRowLines.end()) return;
      for (const std::string& line : it->second) fBefore.emplace_back(line, fCount(line, 0));
    }
    void expectWrittenOnce() const {
      for (const auto& [line, before] : fBefore) EXPECT_EQ(fCount(line, before + 1), before + 1) << line;
    }

   private:
    const Count& fCount;
    std::vector<std::pair<std::string, size_t>> fBefore;
  };

  const wdtest::TempRoot& fRoot;
  Count fCount;
  bool fMaskZero;
  std::function<std::string(const std::string&)> fDeviceLine = relayDeviceLine;
  std::string fForcedLine = "forceUpdateAccountStatus for service 1";
  std::map<std::string, std::string> fAnswersOnceForced;
};

// ---- in this process

// The registration-notification assertion of the data-assertion group, as far as this test
// needs it: who added and who went.
class RecordingRegAssertion final : public WdVemoAssertion<RecordingRegAssertion> {
 public:
  static std::shared_ptr<RecordingRegAssertion> create() { return makeShared(); }
  RecordingRegAssertion() : WdVemoAssertion("reg", "reg.assertion") {}
  wdtest::CallRecord events;

 protected:
  bool onAddition_sync(const vemo::object&, const std::string& clientName) override {
    assertSynchronized();
    events.add("added " + clientName);
    return true;
  }
  void onRemoval_sync(const vemo::object&, const Holder& holder) override {
    assertSynchronized();
    events.add("removed " + holder.fClientName);
  }
};

class HandlerPermissionTable : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  void prepareRoot() override {
    writeWearableDescription(fRoot);
    installClients(fRoot);
  }
  void SetUp() override {
    wdtest::RegistrationRadio::installed();
    RestFixture::SetUp();
    PhoneServicesInterface::bind(fRelay);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    wdtest::RegistrationRadio::installed().callModel = CallController::create();  // as the daemon's, without a driver
  }
  void TearDown() override {
    wdtest::RegistrationRadio::installed().callModel.reset();
    setModelMask(0);
    PhoneServicesInterface::bind(nullptr);
    RestFixture::TearDown();
  }
  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
  size_t count(const std::string& text, size_t atLeast) {
    if (atLeast) fLines->waitFor(text, atLeast);
    return logged(text);
  }
  void runTable(uint32_t mask) {
    ASSERT_FALSE(getProductConfiguration().fUsesOwnCarrierBundle);
    setModelMask(mask);
    storeVersionsUrl();
    TableRunner(fRoot, [this](const std::string& t, size_t n) { return count(t, n); }, mask == 0).runAll();
    EXPECT_TRUE(WdVemoServer::copyAssertionHolders("reg").empty());
    EXPECT_EQ(storedVersionsUrl(), kStoredVersionsUrl);
    EXPECT_EQ(count("3GPP dictionary was not found", 0), 0u);
  }
};

TEST_F(HandlerPermissionTable, EveryRowForEveryClientWithoutAnyModel) { runTable(0); }

TEST_F(HandlerPermissionTable, EveryRowForEveryClientWithThisBuildsMask) { runTable(kThisBuildMask); }

TEST_F(HandlerPermissionTable, TheRegistrationAssertionIsHeldUntilTheClientCloses) {
  auto reg = RecordingRegAssertion::create();
  WdVemoServer::registerAssertion(reg);
  setModelMask(0x2000);
  EXPECT_EQ(send("spi-only", R"({"kRequest":"kRegistrationAddNotificationAssertion","kRegistrationAssertionName":"watch-face"})"),
            R"({"kRegistrationAddNotificationAssertion":true})");
  EXPECT_EQ(send("spi-only", R"({"kRequest":"kRegistrationAddNotificationAssertion","kRegistrationAssertionName":7})"),
            R"({"kRegistrationAddNotificationAssertion":true})");
  EXPECT_TRUE(fLines->waitFor("watch-face is adding a registration notifications to be turned on during low power mode"));
  EXPECT_TRUE(fLines->waitFor("<no name> is adding a registration notifications to be turned on during low power mode"));
  // A name past the holder names' bound is refused and takes nothing.
  EXPECT_EQ(send("spi-only", R"({"kRequest":"kRegistrationAddNotificationAssertion","kRegistrationAssertionName":")" +
                                 std::string(257, 'n') + "\"}"),
            R"({"kPosixError":22})");
  EXPECT_TRUE(fLines->waitFor("Refusing a notification assertion for a kRegistrationAssertionName of 257 bytes (at most 256)"));
  // Each client closed after its reply, and its hold went with it.
  for (int i = 0; i < 3000 && reg->events.calls().size() < 4; ++i) usleep(10000);
  EXPECT_EQ(reg->events.calls(),
            (std::vector<std::string>{"added watch-face", "removed watch-face", "added <no name>", "removed <no name>"}));
  EXPECT_TRUE(WdVemoServer::copyAssertionHolders("reg").empty());
}

// ---- the daemon program

// The daemon on a wearable's root with the clients installed, started.
class HandlerPermissionTableOnTheDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    writeWearableDescription(root);
    installClients(root);
    ASSERT_TRUE(daemon.start(std::string(WD_BINARY_DIR) + "/bin/Wendmire", {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));
  }

  // How often the daemon's log holds `text`, once it holds it at least `atLeast` times or the wait
  // ends: the daemon writes its log on its own time.
  size_t logCount(const std::string& text, size_t atLeast) {
    auto occurrences = [&] {
      std::string all = wdtest::readFile(log);
      size_t n = 0;
      for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      return n;
    };
    for (int i = 0; i < 3000 && occurrences() < atLeast; ++i) ::usleep(20000);
    return occurrences();
  }

  wdtest::TempRoot root;
  wdtest::DaemonProcess daemon;
  const std::string log = root("/var/log/Wendmire.log");
};

TEST_F(HandlerPermissionTableOnTheDaemon, EveryRowForEveryClient) {
  auto count = [this](const std::string& text, size_t atLeast) { return logCount(text, atLeast); };
  storeVersionsUrl();
  // Once a client forced the relay's account status, the phone-services control holds its
  // capability entries (nothing set, no account details).
  TableRunner(root, count)
      .forcedRelayLine(kDaemonForcedKeswold)
      .answerOnceForced(
          R"({"kRequest":"kRegistrationGetProperty","kTelephonyCapability":"kHvCapabilityPhoneServices","kTelephonyCapabilityStatus":true})",
          R"({"kTelephonyCapabilityStatus":false,"kTelephonyCapabilityInformation":{"account-details":{"account-list":[],"device-list":[],"keswold-calling-support":true},"kHvCapabilityCanSet":false,"kHvCapabilityStatus":false}})")
      .answerOnceForced(R"({"kRequest":"kPhoneServicesGetDeviceList","kTelephonyCapability":"kHvCapabilityPhoneServices"})",
                        R"({"kPhoneServicesGetDeviceList":{"device-list":[],"keswold-calling-support":true}})")
      .answerOnceForced(R"({"kRequest":"kPhoneServicesGetDeviceInfo","kTelephonyCapability":"kHvCapabilityPhoneServices"})",
                        R"({"kPhoneServicesGetDeviceInfo":{"account-list":[],"keswold-calling-support":true}})")
      // The secondary's control logs each device change (and takes only the switches).
      .deviceLines([](const std::string& name) {
        return relayDeviceLine(name).empty() ? std::string() : std::string("[Keswold] (null), d");
      })
      .runAll();
  EXPECT_EQ(storedVersionsUrl(), kStoredVersionsUrl);
  EXPECT_EQ(count("3GPP dictionary was not found", 0), 0u);

  // On the daemon, the relay is forced for Wi-Fi calling before the relay service; the forced
  // update fills the relay's capability entry, which answers the status requests after it.
  std::string all = wdtest::readFile(log);
  const size_t wifi = all.find("for WiFiCalling with notify");
  ASSERT_NE(wifi, std::string::npos);
  EXPECT_LT(wifi, all.find(kDaemonForcedKeswold));
  EXPECT_NE(all.find("PhoneServices status request = ", wifi), std::string::npos);
  EXPECT_NE(all.find("Hv server handlers installed: "), std::string::npos);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

// The packet-data rows, on a daemon of their own so that each half fits its time.
TEST_F(HandlerPermissionTableOnTheDaemon, EveryPacketDataRowForEveryClient) {
  auto count = [this](const std::string& text, size_t atLeast) { return logCount(text, atLeast); };
  TableRunner(root, count).runRows(std::begin(kPacketDataRows), std::end(kPacketDataRows));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

// The test cell broadcast, sent by one client, reaches a client registered for event 27 as the
// legacy event message, its text cut to at most 1023 bytes of whole characters.
TEST_F(HandlerPermissionTableOnTheDaemon, ATestCellBroadcastReachesTheClientsOfItsEvent) {
  std::string twoByte;
  for (int i = 0; i < 1000; ++i) twoByte += "\xC3\xA9";  // é: the one at byte 1022 would cross
  struct Case {
    std::string text;     // what is sent
    std::string arrives;  // "kLStr" as it arrives, JSON-quoted; empty: no "kLStr"
  };
  const Case cases[] = {
      {"\"test\"", "\"test\""},
      {"\"" + std::string(2000, 'A') + "\"", "\"" + std::string(1023, 'A') + "\""},
      {"\"" + twoByte + "\"", "\"" + twoByte.substr(0, 1022) + "\""},
      {"", ""},
  };
  const std::string spi = root("/usr/bin/spi-only");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    wdtest::ChildProcess listener({spi, "listen", kWdVemoServiceName, R"({"kRequest":"kRegisterNotification","kEvent":27})",
                                   "--count", "1", "--timeout", "60"},
                                  {.separateStderr = true});
    // Registered once the server says so in its log.
    const std::string registered = "registered for event kHvEventSMSMessageCellBroadcastReceived(27)";
    for (int n = 0; n < 3000 && wdtest::linesContaining(log, registered).size() < i + 1; ++n) ::usleep(20000);
    ASSERT_EQ(wdtest::linesContaining(log, registered).size(), i + 1);
    const std::string send = c.text.empty() ? R"({"kRequest":"kSmsSendCellBroadcast"})"
                                            : R"({"kRequest":"kSmsSendCellBroadcast","kSmsSendCellBroadcast":)" + c.text + "}";
    Outcome sent = run({spi, "send", kWdVemoServiceName, send, "--no-reply", "--timeout", "30"});
    EXPECT_EQ(sent.status, 0);
    ASSERT_EQ(listener.wait(std::chrono::seconds(60)), 0);
    const std::string longText = c.arrives.empty() ? "" : R"("kLStr":)" + c.arrives + ",";
    EXPECT_EQ(listener.output(), R"({"kNotificationFlag":true,"kUuid":{"$data":"AAAAAAAAAAAAAAAAAAAAAA=="},"kStr1":"CB [1, 0, 131073]",)" +
                                     longText + R"("kEvent":27})" + "\n");
  }
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
