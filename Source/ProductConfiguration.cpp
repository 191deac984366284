#include "Source/ProductConfiguration.h"

namespace {

// The telephony capabilities query of the platform; this system has no baseband to report
// wake reasons.
bool queryBasebandWakeReasonSupport() { return false; }

// The model-specific kinds of the maker's other devices (the nine of the accessor's model table).
enum class Row { kPhone, kTablet, kHub, kWearable, kSimulator };

Row rowFor(uint32_t kind) {
  switch (kind) {
    case 39:
    case 40:
    case 41:
    case 28:
    case 30:
    case 5:
    case 45:
      return Row::kPhone;
    case 13:
    case 10:
      return Row::kTablet;
    case kDeviceKindHub:
      return Row::kHub;
    case kDeviceKindSimulator:
      return Row::kSimulator;
    default:
      return Row::kWearable;  // the own family's row is also that of every kind without one
  }
}

uint32_t deviceClassFor(uint32_t kind) {
  switch (kind) {
    case 2: case 8: case 9: case 14: case 15: case 16: case 17: case 18: case 19: case 20:
    case 23: case 24: case 25: case 26: case 27: case 29: case 35: case 36: case 37: case 38:
    case 42: case 43: case 47:
      return 10;
    case 6: case 7: case 11: case 12: case 21: case 22:
      return 14;
    case kDeviceKindSimulator:
      return 15;
    default:
      return 8;  // 0, 1, 3, 4, 5, 10, 13, 28, 30-34, 39-41, 44-46, 49-51
  }
}

const char* sarTextFor(uint32_t kind) {
  switch (kind) {
    case 39: return "1.18 W/kg(1g)";
    case 40: return "1.19 W/kg(1g)";
    case 41: return "1.17 W/kg(1g)";
    case 28: return "1.12 W/kg(1g)";
    case 30: return "1.09 W/kg(1g)";
    default: return "";
  }
}

void applyWearableRow(ProductConfiguration& c) {
  c.fHasBaseband = false;
  c.fImsFlag = true;
  c.fPdpContextCount = 2;
  c.fIsSecondaryDevice = true;
  c.fSupportsVoice = false;
  c.fUsesPhoneBundleFolder = false;
  c.fUsesOwnCarrierBundle = false;  // carrier values come through the paired phone
  c.fQualityOfServiceAvailable = false;
  c.fDeviceName = "Wristlet";
}

}  // namespace

ProductConfiguration::ProductConfiguration() : fSupportsBasebandWakeReason(queryBasebandWakeReasonSupport()) {}

void ProductConfiguration::configureForDevice(uint32_t kind, const std::string& hardwareModel,
                                              const std::string& productType) {
  *this = ProductConfiguration();
  fDeviceKind = kind;
  fProductType = productType;
  fHardwareModel = hardwareModel;
  if (kind > kDeviceKindLast) {
    fDeviceClass = 15;
    return;
  }
  switch (rowFor(kind)) {
    case Row::kPhone:
      fPdpContextCount = 4;
      fSupportsUMTS = true;
      fSupportsLTE = true;
      fSupportsPhoneNumberRegistration = true;
      fSupportsCellBroadcast = true;
      fWmsReadyIndication = true;
      fSupportsTetheringEditing = true;
      fAllowsTetheringAssertion = true;
      fCheckTetheringValidation = true;
      fUsesMaxDataRate = true;
      fImsFlag = true;
      fIsPrimaryDevice = true;
      fQualityOfServiceAvailable = true;
      fDeviceName = "Handrel";
      fIsPhoneClass = true;
      break;
    case Row::kTablet:
      fPdpContextCount = 2;
      fSupportsVoice = false;
      fSupportsUMTS = true;
      fSupportsLTE = true;
      fAllowsTetheringAssertion = true;
      fUsesMaxDataRate = true;
      fIsPrimaryDevice = true;
      fUsesPhoneBundleFolder = false;
      fDeviceName = "Tablor";
      break;
    case Row::kHub:
      fHasBaseband = false;
      fPdpContextCount = 1;
      fSupportsVoice = false;
      fSupportsMMS = false;
      fSupportsMessaging = false;
      fSupportsVoicemail = false;
      fNoSimSlot = true;
      fUsesPhoneBundleFolder = false;
      fDeviceName = "Hubbin";
      break;
    case Row::kWearable:
      applyWearableRow(*this);
      break;
    case Row::kSimulator:
      applyWearableRow(*this);
      fUsesPhoneBundleFolder = true;
      break;
  }
  fDeviceClass = deviceClassFor(kind);
  fSarText = sarTextFor(kind);
}

ProductConfiguration& getProductConfiguration() {
  static ProductConfiguration* config = new ProductConfiguration();  // lives until the process ends
  return *config;
}

uint32_t normalizeConfigTriState(uint32_t value) { return value == 0 || value == 2 ? value : 1; }
