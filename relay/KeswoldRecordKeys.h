#pragma once
// The relay's record keys and record fields: what the primary and the secondary write into the
// sync transports and keep in the local store, so that both sides spell them alike.
//
//   "phone.services." + account   main configuration ('C'), written by the primary
//   "assignments." + account      device-slot assignments ('A'), written by the primary
//   "device." + device id         device record ('D'), the primary and the device itself
//   "secret." + account           account secret (the crypto service's)
//   "message."                    a one-off device message, never stored
//   "vvm.config.…"                never processed
//
// Every record value carries "ver" ("%u.%u" of the schema major and 3) and "ts" (a version
// counter, not a clock).

#include <cstdint>

inline constexpr const char* kKeswoldMainConfigPrefix = "phone.services.";
inline constexpr const char* kKeswoldAssignmentsPrefix = "assignments.";
inline constexpr const char* kKeswoldDevicePrefix = "device.";
inline constexpr const char* kKeswoldSecretPrefix = "secret.";
inline constexpr const char* kKeswoldMessagePrefix = "message.";
inline constexpr const char* kKeswoldVvmConfigPrefix = "vvm.config.";

// The record envelope.
inline constexpr const char* kKeswoldVersionKey = "ver";
inline constexpr const char* kKeswoldTimeStampKey = "ts";
inline constexpr uint32_t kKeswoldSchemaMinor = 3;

// The own device key while the identity service has not named this device yet.
inline constexpr const char* kKeswoldNoDeviceIdKey = "device-id-is-not-yet-given";

// A device record rewritten over one whose "ver" is at most 2.2 (or unparsable) counts the
// stored "ts" as at least this, so that the new one is newer than any old-format counter.
inline constexpr uint32_t kKeswoldDeviceTimeStampFloor = 0xFFF85EDF;  // 4,294,467,295

// Main configuration record.
inline constexpr const char* kKeswoldPhoneNumber = "phoneNumber";
inline constexpr const char* kKeswoldPrimaryDeviceId = "primaryDeviceId";
inline constexpr const char* kKeswoldImpu = "impu";
inline constexpr const char* kKeswoldPrimarySubscriberId = "primarySubscriberId";
inline constexpr const char* kKeswoldEntitlementUrl = "entitlementUrl";
inline constexpr const char* kKeswoldImsCommonCredentials = "imsCommonCredentials";
inline constexpr const char* kKeswoldCfgSlots = "cfgSlots";
inline constexpr const char* kKeswoldCfgs = "cfgs";
inline constexpr const char* kKeswoldSlotId = "slotId";
inline constexpr const char* kKeswoldMasterToken = "masterToken";
inline constexpr const char* kKeswoldMaxDeviceNumber = "maxDeviceNumber";
inline constexpr const char* kKeswoldEpdgCACert = "ePdgCACert";
inline constexpr const char* kKeswoldCBRoot = "CBRoot";
inline constexpr const char* kKeswoldHalvessaVersion = "HalvessaVersion";
inline constexpr const char* kKeswoldEmergencyNumbers = "emergencyNumbers";
inline constexpr const char* kKeswoldCarrierBundleName = "carrierBundleName";
inline constexpr const char* kKeswoldDefaultBundleName = "defaultBundleName";
inline constexpr const char* kKeswoldCarrierMCC = "carrierMCC";
inline constexpr const char* kKeswoldCarrierMNC = "carrierMNC";
// The carrier-bundle sections inside "CBRoot".
inline constexpr const char* kKeswoldCBTechSettings = "TechSettings";
inline constexpr const char* kKeswoldCBIMSConfig = "IMSConfig";
inline constexpr const char* kKeswoldCBCarrierEntitlements = "CarrierEntitlements";
inline constexpr const char* kKeswoldCBPushSettings = "PushSettings";
inline constexpr const char* kKeswoldCBLocation = "Location";

// Assignment record: slot number ("%d") to the device identifier holding it.
inline constexpr const char* kKeswoldAssignments = "assignments";

// Device record.
inline constexpr const char* kKeswoldDeviceAccount = "account";
inline constexpr const char* kKeswoldDeviceHardware = "hardware";
inline constexpr const char* kKeswoldDeviceImpi = "impi";
inline constexpr const char* kKeswoldDeviceImpu = "impu";
inline constexpr const char* kKeswoldDeviceImsi = "imsi";
inline constexpr const char* kKeswoldDeviceLastExpiredToken = "last-expired-token";
inline constexpr const char* kKeswoldDeviceEnable = "enable";
