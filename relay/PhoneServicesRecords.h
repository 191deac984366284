#pragma once
// The dictionary forms of the relay's records, as they are stored in the phone-services
// preferences, carried in relay records between the paired devices and printed to the log, and
// the printable names of the two per-service states.
//
//   auto form = TsMutableDictionarySharedRef::adopt(serializeE911AddressInfo(fAddr911Status));
//   deserializeIMSInfo(info, dictionary);     // never fails: mistyped values count as missing
//
// A serialiser returns a new mutable dictionary owned by the caller and writes a key only for a
// present field unless its table says otherwise; a deserialiser fills the record it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/Base/UpwardFacades.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementTypes.h"

// Service status of a phone service.
enum PSServiceStatus : int32_t { kServiceStatusDisabled = 0, kServiceStatusActive = 1 };
// The user's switch of a phone service.
enum PSDeviceStatus : int32_t { kDeviceStatusDefault = 0, kDeviceStatusDisabled = 1, kDeviceStatusEnabled = 2 };

// "Disabled", "Active"; "" for any other value.
const char* asString(PSServiceStatus status);
// "Default", "Disabled", "Enabled"; "" for any other value, negative ones included.
const char* asString(PSDeviceStatus status);

// The individual credentials of a relay device.
struct KeswoldIndividualCfg {
  std::optional<entitlements::KeswoldIMSCredential> imsIndividualCredentials;
  std::optional<std::string> token;
  std::optional<std::string> subscriberId;
  std::optional<std::string> gatewayUsername;
  std::optional<std::string> gatewayPassword;
  bool operator==(const KeswoldIndividualCfg&) const = default;
};

// The IMS identity the paired phone relays for this device: the phone-services interface's record.
using IMSInfo = PhoneServicesInterface::IMSInfo;

// The emergency-address status of the phone-services account.
struct E911AddressInfo {
  std::string fDisplayName;
  std::string fSipUserName;
  std::optional<int32_t> fResultCode;  // of the last account-status answer; never carried
  std::optional<std::string> fAddressUpdateURL;
  std::optional<std::string> fAddressUpdateToken;  // written as "********", never in the clear
  std::optional<entitlements::RegisteredLocationStatus> fAddressStatus;
  std::optional<entitlements::RegisteredTcStatus> fTcStatus;
  std::optional<entitlements::RegisteredProvisioningStatus> fProviStatus;
  std::optional<std::string> fAddressRefId;
  std::optional<std::string> fAddressRefIdExpiry;
  bool operator==(const E911AddressInfo&) const = default;
};

inline constexpr const char* kMaskedAddressUpdateToken = "********";

// "organization", "department", "city", "state", "country", "email"; the distinguished name is
// never carried.
TsMutableDictionaryRef serializeCertificateSubject(const entitlements::CertificateInfo& info);
void deserializeCertificateSubject(entitlements::CertificateInfo& info, TsDictionaryRef dictionary);

// "connectivity-auth-type", "certificate-info" (a certificate subject), "gateway-address".
TsMutableDictionaryRef serializeConnectivityInfo(const entitlements::AuthenticationResponseData& data);
void deserializeConnectivityInfo(entitlements::AuthenticationResponseData& data, TsDictionaryRef dictionary);

// "csr", "sip-uri", "apn", "username", "password", "imsi", "impu", "pcscf-address".
TsMutableDictionaryRef serializeIMSProvisioningInfo(const entitlements::KeswoldIMSCredential& credential);
void deserializeIMSProvisioningInfo(entitlements::KeswoldIMSCredential& credential, TsDictionaryRef dictionary);

// "imsIndividualCredentials" (an IMS credential), "token", "subscriberId", "gatewayUsername",
// "gatewayPassword".
TsMutableDictionaryRef serializeIndividualCredentials(const KeswoldIndividualCfg& config);
void deserializeIndividualCredentials(KeswoldIndividualCfg& config, TsDictionaryRef dictionary);

// Strings and the list only when not empty; "ipVer" (signed 64-bit) and "allowNoDNS" always.
// Reading overwrites the whole record.
TsMutableDictionaryRef serializeIMSInfo(const IMSInfo& info);
void deserializeIMSInfo(IMSInfo& info, TsDictionaryRef dictionary);

// Null for an absent record. "displayName" and "sipUserName" always; the result code never.
TsMutableDictionaryRef serializeE911AddressInfo(const std::optional<E911AddressInfo>& info);
// A null dictionary leaves the record untouched; otherwise it becomes present and is read afresh.
void deserializeE911AddressInfo(std::optional<E911AddressInfo>& info, TsDictionaryRef dictionary);
