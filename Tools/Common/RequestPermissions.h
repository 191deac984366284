#pragma once
// The permission each request of the daemon that answers needs, for the tools' refusal line
// ("this program lacks the \"spi\" permission"). The daemon's reply to a refusal carries no
// name, and the tools link none of the daemon, so the table is kept here; the test
// RequestPermissionTable compares it with the handlers the daemon registers, so it cannot drift:
// a new request with a permission needs its row. Public requests are not listed.

#include <string_view>

namespace tooloptions {

struct RequestPermission {
  const char* request;
  const char* permission;
};

// clang-format off
inline constexpr RequestPermission kRequestPermissions[] = {
    {"kAudioGetVoiceMute", "spi"},
    {"kBatteryMeasurementModelGetProperty", "spi"},
    {"kCDPDeviceInfo", "spi"},
    {"kCDPGetProperty", "spi"},
    {"kCallAdd", "phone"},
    {"kCallAddHeldToMultiPartyCall", "phone"},
    {"kCallGetDtmfToneProperty", "phone"},
    {"kCallMediaStatus", "spi"},
    {"kCallModelDial", "phone"},
    {"kCallModelDialService", "phone"},
    {"kCallModelGetProperty", "phone"},
    {"kCallModelSetPropertySync", "voice"},
    {"kCallRegisterService", "phone"},
    {"kCallResumeHeld", "phone"},
    {"kCallSwap", "phone"},
    {"kCarrierBundleAttachAPNSettingAllowed", "spi"},
    {"kCarrierBundleCopyFeatures", "spi"},
    {"kCarrierBundleGetAttachAPNSettings", "spi"},
    {"kCarrierBundleGetOTAServerOverrideUrl", "spi"},
    {"kCarrierEntitlementsGetEntitlements", "spi"},
    {"kCarrierEntitlementsGetPhoneNumberSignature", "spi"},
    {"kCarrierEntitlementsGetUserAuthToken", "public-subscriber-info"},
    {"kCarrierEntitlementsRefreshUserAuthToken", "public-subscriber-info"},
    {"kCarrierGetCurrentAccountInfo", "spi"},
    {"kCarrierSettingsGetBundleInfo", "identity"},
    {"kCarrierSettingsIsPhoneNumberCredentialValid", "spi"},
    {"kCarrierSettingsIsUimRequired", "spi"},
    {"kDeviceManagementUpdate", "dm"},
    {"kExecuteCmd", "spi"},
    {"kFetchTimeFromNetwork", "spi"},
    {"kGetAltCallAnswered", "spi"},
    {"kGetDisallowTelephonyFeature", "spi"},
    {"kGetE911State", "spi"},
    {"kGetIsValidEmergencyNumber", "spi"},
    {"kGetLTEWithCDRXState", "spi"},
    {"kGetManagedCellularProfile", "dm"},
    {"kGetPhoneNumberRegistrationState", "identity"},
    {"kGetSmsReadyState", "spi"},
    {"kGetUIConfiguredApns", "spi"},
    {"kGetVoicemailCount", "spi"},
    {"kGetWifiE911State", "spi"},
    {"kLoadManagedCellularProfile", "dm"},
    {"kModifyLogSettings", "internal"},
    {"kModuleOperation", "internal"},
    {"kPacketCanCreateVVMAssertion", "spi"},
    {"kPacketCopyAssertion", "data-assertion"},
    {"kPacketCreateDataActivationPopupAssertion", "spi"},
    {"kPacketCreateHighPriorityCellularDataAssertion", "spi"},
    {"kPacketCreateHighSpeedCellularDataAssertion", "spi"},
    {"kPacketCreateOTAActivationAssertion", "spi"},
    {"kPacketCreateTetheringAssertion", "spi"},
    {"kPacketCreateVVMAssertion", "spi"},
    {"kPacketStatisticsByID", "spi"},
    {"kPhoneBookGetEntry", "spi"},
    {"kPhoneBookGetProperty", "spi"},
    {"kPhoneServicesGetDeviceInfo", "spi"},
    {"kPhoneServicesGetDeviceList", "spi"},
    {"kPing", "(none)"},
    {"kPullCallFromOtherDevice", "phone"},
    {"kPullCallIsPossible", "phone"},
    {"kRadioCopyTraceProperty", "spi"},
    {"kRadioSetTraceProperty", "spi"},
    {"kRegistrationAddNotificationAssertion", "spi"},
    {"kRegistrationCopyBandInfo", "spi"},
    {"kRegistrationCopyInfo", "spi"},
    {"kRegistrationGetProperty", "spi"},
    {"kRegistrationGetPublicCellId", "public-cell-id"},
    {"kRegistrationGetPublicSignalStrength", "public-signal-strength"},
    {"kRegistrationSetPropertySync", "spi"},
    {"kResetUIConfiguredApns", "spi"},
    {"kSendPhoneNumberRegistrationRequest", "spi"},
    {"kSetAltCallAnswered", "spi"},
    {"kSetSMSTestingMode", "internal"},
    {"kSetUIConfiguredApns", "spi"},
    {"kSettingsModelEraseBasebandSettings", "preferences-reset"},
    {"kSettingsModelEraseNetworkSettings", "preferences-reset"},
    {"kSettingsModelEraseWendmiresPreferences", "preferences-reset"},
    {"kSettingsModelGetPhoneNumber", "identity"},
    {"kSettingsModelGetProperty", "spi"},
    {"kSettingsModelPreferencesCopyValue", "preferences-write"},
    {"kSettingsModelPreferencesSetValue", "preferences-write"},
    {"kSimulateDeferredMessage", "sms"},
    {"kSimulateSmsReceived", "sms"},
    {"kSmsAcknowledgeMessage", "spi"},
    {"kSmsCopyCellBroadcastAlertTypes", "spi"},
    {"kSmsGetCellBroadcastService", "spi"},
    {"kSmsGetCellBroadcastSettingForAlertType", "spi"},
    {"kSmsGetCharacterCountAndThresholdForMessage", "spi"},
    {"kSmsGetIncomingMessageCount", "spi"},
    {"kSmsGetRecievedMessageIds", "spi"},
    {"kSmsGetTestModeFunction", "spi"},
    {"kSmsIsPhoneNumberRegistrationSupported", "spi"},
    {"kSmsOutgoingMessageStatus", "spi"},
    {"kSmsRetrieveDeferredMessage", "spi"},
    {"kSmsRetrieveMessage", "spi"},
    {"kSmsSendMessage", "sms"},
    {"kSmsSetCellBroadcastSettingForAlertType", "spi"},
    {"kSubscriberAuthenticate", "sim-authentication"},
    {"kSubscriberGetFirmwareUpdateData", "identity"},
    {"kSubscriberGetIdentityProperty", "identity"},
    {"kSubscriberGetMobileEquipmentInfo", "identity"},
    {"kSubscriberGetProperty", "spi"},
    {"kSubscriberGetSimState", "spi"},
    {"kSubscriberGetSimTrayStatus", "spi"},
    {"kUICCAuthenticationInfo", "sim-authentication"},
    {"kUnloadManagedCellularProfile", "dm"},
    {"kVoiceCarrierBundleValueGet", "spi"},
    {"kZIVPropertyOperation", "internal"},
};
// clang-format on

// The permission `request` needs; null for a public request or one the daemon does not know.
inline const char* knownPermissionOf(std::string_view request) {
  for (const RequestPermission& r : kRequestPermissions) {
    if (request == r.request) return r.permission;
  }
  return nullptr;
}

}  // namespace tooloptions
