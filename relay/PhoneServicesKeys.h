#pragma once
// The keys of the phone-services capability and device-list dictionaries, shared with clients:
// each text is written exactly as clients read it. The outer keys of the capability dictionary
// (kHvCapabilityAgent2, kHvCapabilityPhoneServices) are the client framework's, in
// Source/Handlers/Halvessa.h, as is kHvCapabilityStatus, which the IMS code sends too.

#include "Source/Handlers/Halvessa.h"

inline constexpr const char* kHvCapabilityCanSet = "kHvCapabilityCanSet";

inline constexpr const char* kHvProvisioningURL = "accountProvisioningURL";
inline constexpr const char* kHvWebSheetURL = "URL";
inline constexpr const char* kHvWebSheetPostData = "postData";
inline constexpr const char* kHvProvisioningStatus = "accountProvisioningStatus";
inline constexpr const char* kHvProvisioningStatusSubscribed = "subscribed";
inline constexpr const char* kHvProvisioningStatusNotSubscribed = "not-subscribed";
inline constexpr const char* kHvProvisioningStatusInProcess = "in-process";
inline constexpr const char* kHvProvisioningStatusNotAllowed = "not-allowed";
inline constexpr const char* kSetEnabledUserPreference = "userPreference";
inline constexpr const char* kSetEnabledAssociatedAccountID = "associatedAccount";
inline constexpr const char* kPSKeswoldCalling = "keswold-calling-support";
inline constexpr const char* kPSAccountDetails = "account-details";
inline constexpr const char* kPSDeviceList = "device-list";
inline constexpr const char* kPSAccountList = "account-list";
inline constexpr const char* kPSDeviceId = "device-id";
inline constexpr const char* kPSAccountId = "account-id";
inline constexpr const char* kPSPrimaryDeviceId = "primary-device-id";
inline constexpr const char* kPSAccountFreeSlots = "account-empty-slots";
inline constexpr const char* kPSMdn = "mdn";
inline constexpr const char* kPSMcc = "mcc";
inline constexpr const char* kPSStatus = "status";
inline constexpr const char* kPSDeviceHardware = "device-hardware";
