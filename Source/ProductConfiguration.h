#pragma once
// What kind of device the daemon runs on, as one process-wide record: filled once from the
// device-kind code by the radio module's start, then read everywhere and never written again.
// Until the radio module has started it holds the constructor's defaults.
//
//   const ProductConfiguration& config = getProductConfiguration();
//   for (uint32_t i = 0; i < config.fPdpContextCount; ++i) { ... }
//   if (!config.fHasBaseband) { ... no-baseband variants ... }

#include <cstdint>
#include <string>

// Device-kind codes (0 to 51) that the radio-module accessor decides.
inline constexpr uint32_t kDeviceKindHub = 31;        // the family with one kind
inline constexpr uint32_t kDeviceKindWearable = 33;   // the family this daemon is built for
inline constexpr uint32_t kDeviceKindSimulator = 48;
inline constexpr uint32_t kDeviceKindUnknown = 49;    // no known family
inline constexpr uint32_t kDeviceKindLast = 51;

struct ProductConfiguration {
  ProductConfiguration();

  // Resets every field to its default, then fills the record for the device kind (the code of
  // the radio-module accessor) with the device's hardware model and product type.
  void configureForDevice(uint32_t kind, const std::string& hardwareModel, const std::string& productType);

  // Fields in record order. Flags are one byte (0 or 1).
  uint32_t fDeviceKind = 0;
  std::string fProductType;
  std::string fHardwareModel = "generic";
  bool fSupportsMMS = true;
  bool fSupportsMessaging = true;
  bool fSupportsPhoneNumberRegistration = false;
  bool fSupportsVoicemail = true;
  bool fSupportsVoice = true;  // false: a data-only device
  uint32_t fPdpContextCount = 0;
  bool fCheckTetheringValidation = false;
  bool fDataServiceFlag = false;
  bool fSupportsExternalUsbTracing = false;
  bool fSystemCapability1 = false;
  bool fSystemCapability2 = false;
  bool fSupportsUMTS = false;
  bool fSupportsCDMA2000 = false;
  bool fSupportsLTE = false;
  bool fSupportsEHRPD = false;
  bool fSupportsTetheringEditing = false;
  bool fAllowsTetheringAssertion = false;
  bool fNoSimSlot = false;
  bool fSupportsBasebandWakeReason = false;  // from the telephony capabilities query
  bool fSupportsCellBroadcast = false;
  // System capabilities the settings screen shows; none on this build.
  bool fSupportsApn = false;
  bool fSupportsSim = false;
  bool fSupportsSimPhonebook = false;
  bool fSupportsOtaActivation = false;
  bool fAllowsOtaActivationAssertion = true;
  bool fCellularAccountResetBlocked = true;  // clients may not reset the cellular account
  uint32_t fDeviceClass = 0;  // 8, 10, 14 or 15; set only by configureForDevice
  bool fUsesMaxDataRate = false;
  bool fWmsReadyIndication = false;
  std::string fSarText;
  std::string fRfExposureInfoUrl;  // the maker's RF-exposure page; none on this build
  bool fImsFlag = false;
  uint32_t fTriState1 = 0;
  uint32_t fTriState2 = 0;
  uint32_t fTriState3 = 0;
  bool fHasBaseband = true;
  bool fSupportsAirplaneModeSettings = true;
  bool fIsPrimaryDevice = false;
  bool fIsSecondaryDevice = false;
  bool fOpenDistributionModel = false;
  bool fSingleModeFlag = false;
  bool fUsesPhoneBundleFolder = true;  // carrier bundles under the phone folder, else the tablet folder
  bool fEntitlementFlag = false;
  bool fIsPhoneClass = false;  // a phone: carrier values such as the Wi-Fi calling settings are its own

  // Read by carrier settings, registration and entitlements as well.
  bool fRadioSimModeSwitching = false;      // radio-SIM-mode handling (no kind of this build sets it)
  // A dial is refused while the radio is off. No kind of this build sets it: the wearable's
  // radio never reports "on".
  bool fDialRequiresRadio = false;
  bool fUsesOwnCarrierBundle = true;        // false: carrier values come from the paired phone
  bool fQualityOfServiceAvailable = false;  // reported with the serving network
  std::string fDeviceName;                  // sent to carrier servers as "DeviceName"
  uint32_t fEmbeddedSimSlot = 0;            // the embedded-SIM subscription slot
  // The coexistence manager may steer critical traffic over cellular (policy service type 2,
  // with the carrier's "SupportOverCell"); no kind of this build clears it.
  bool fIRatOverCellularAllowed = true;
  // A second subscription instance with its own entitlements driver; no kind of this build sets it.
  bool multiSimInstances = false;

  // One field each, as the 3G/LTE switches and the packet-data code read them.
  bool supportsLTE() const { return fSupportsLTE; }
  bool usesMaxDataRate() const { return fUsesMaxDataRate; }
  bool supportsVoice() const { return fSupportsVoice; }
  bool supportsVoiceCall() const { return fSupportsVoice; }
  // Read by the APN model's tethering validation.
  bool supportsWirelessModem() const { return fCheckTetheringValidation; }
  bool openDistributionModel() const { return fOpenDistributionModel; }
  uint32_t deviceClass() const { return fDeviceClass; }
  uint32_t pdpContextCount() const { return fPdpContextCount; }
  bool radioSimModeSwitching() const { return fRadioSimModeSwitching; }
  bool phoneBundleFolder() const { return fUsesPhoneBundleFolder; }
  bool isPhoneClassDevice() const { return fIsPhoneClass; }
  // The embedded-SIM setting (0 none, 1 or 2; read through normalizeConfigTriState).
  uint32_t embeddedSimSetting() const { return fTriState3; }
};

// The process-wide record: created with the defaults on the first call, the same one afterwards.
ProductConfiguration& getProductConfiguration();

// 0 for 0, 2 for 2, 1 for every other value.
uint32_t normalizeConfigTriState(uint32_t value);
