#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

#include <string_view>

#include "Platform/Tessaline/TsString.h"

const char* asString(DataMode mode) {
  switch (mode) {
    case kDataSuspended: return "kDataSuspended";
    case kDataModeUnknown: return "kDataModeUnknown";
    case kNoData: return "kNoData";
    case kGPRS: return "kGPRS";
    case kEDGE: return "kEDGE";
    case kWCDMA: return "kWCDMA";
    case kHSDPA: return "kHSDPA";
    case kHSUPA: return "kHSUPA";
    case kCDMA1x: return "kCDMA1x";
    case kCDMAEVDORev0: return "kCDMAEVDORev0";
    case kCDMAEVDORevA: return "kCDMAEVDORevA";
    case keHRPD: return "keHRPD";
    case kLTE: return "kLTE";
    case kCDMAEVDORevB: return "kCDMAEVDORevB";
    case kLTEiTech: return "kLTEiTech";
  }
  return "data mode unknown?";
}

const char* asString(RadioAccessTechnology rat) {
  switch (rat) {
    case kRatUninitialized: return "kRatUninitialized";
    case kRatGSM: return "kRatGSM";
    case kRatGSMCompact: return "kRatGSMCompact";
    case kRatUTRAN: return "kRatUTRAN";
    case kRatCDMA1x: return "kRatCDMA1x";
    case kRatCDMAEVDO: return "kRatCDMAEVDO";
    case kRatCDMAHybrid: return "kRatCDMAHybrid";
    case kRatLTE: return "kRatLTE";
    case kRat1xLTE: return "kRat1xLTE";
    case kRatTDSCDMA: return "kRatTDSCDMA";
    case kRatUnknown: return "kRatUnknown";
  }
  return "RadioAccessTechnology Unknown";
}

const char* asString(RegistrationStatus status) {
  switch (status) {
    case kRegistrationStatusUnknown: return "kRegistrationStatusUnknown";
    case kRegistrationStatusNotRegistered: return "kRegistrationStatusNotRegistered";
    case kRegistrationStatusSearching: return "kRegistrationStatusSearching";
    case kRegistrationStatusDenied: return "kRegistrationStatusDenied";
    case kRegistrationStatusRegisteredHome: return "kRegistrationStatusRegisteredHome";
    case kRegistrationStatusRegisteredRoaming: return "kRegistrationStatusRegisteredRoaming";
    case kRegistrationStatusEmergencyOnly: return "kRegistrationStatusEmergencyOnly";
  }
  return "RegistrationStatus Unknown";
}

const char* asString(RegisteredNetworkInfoChange change) {
  switch (change) {
    case kRatChanged: return "kRatChanged";
    case kDataModeChanged: return "kDataModeChanged";
    case kRegStatusChanged: return "kRegStatusChanged";
    case kGsmCellChanged: return "kGsmCellChanged";
    case kUmtsCellChanged: return "kUmtsCellChanged";
    case kTdscdmaCellChanged: return "kTdscdmaCellChanged";
    case kLteCellChanged: return "kLteCellChanged";
    case k1xCellChanged: return "k1xCellChanged";
    case kEvdoCellChanged: return "kEvdoCellChanged";
  }
  return "???";
}

const char* asString(NetworkInstance instance) {
  switch (instance) {
    case NetworkInstance::kUnknown: return "NetworkInstance::kUnknown";
    case NetworkInstance::kOne: return "NetworkInstance::kOne";
    case NetworkInstance::kTwo: return "NetworkInstance::kTwo";
    case NetworkInstance::kThree: return "NetworkInstance::kThree";
    case NetworkInstance::kFour: return "NetworkInstance::kFour";
    case NetworkInstance::kDontCare: return "NetworkInstance::kDontCare";
  }
  return "NetworkInstance::???";
}

const char* asString(RFBandType band) {
  switch (band) {
    case RFBandType::Unknown: return "Unknown";
    case RFBandType::FDD: return "FDD";
    case RFBandType::TDD: return "TDD";
  }
  return "Unknown";
}

const char* asString(IMSSpecificRadioActiveTechnology rat) {
  switch (rat) {
    case IMSSpecificRadioActiveTechnology::RatWifi: return "IMSSpecificRadioActiveTechnology::RatWifi";
    case IMSSpecificRadioActiveTechnology::RatVoLTE: return "IMSSpecificRadioActiveTechnology::RatVoLTE";
  }
  return "Unknown";
}

const char* asString(ServiceDomain domain) {
  switch (domain) {
    case ServiceDomain::kUnknown: return "kUnknown";
    case ServiceDomain::kNone: return "kNone";
    case ServiceDomain::kCSOnly: return "kCSOnly";
    case ServiceDomain::kPSOnly: return "kPSOnly";
    case ServiceDomain::kCSPS: return "kCSPS";
  }
  return "???";
}

bool dataModeListContains(DataMode mode, TsArrayRef modes) {
  const TsIndex count = TsArrayGetCount(modes);
  if (count <= 0) return false;
  std::string_view wanted = asString(mode);
  wanted.remove_prefix(1);  // every name starts with the "k" of a constant
  for (TsIndex i = 0; i < count; ++i) {
    TsTypeRef value = TsArrayGetValueAtIndex(modes, i);
    if (TsGetTypeID(value) != kTsTypeIDString) continue;
    if (TsStringGetView(static_cast<TsStringRef>(value)) == wanted) return true;
  }
  return false;
}

WirelessTechnology dataModeToWirelessTechnology(DataMode mode) {
  switch (mode) {
    case kGPRS:
    case kEDGE:
    case kWCDMA:
    case kHSDPA:
    case kHSUPA:
      return kWirelessTechnologyGsmUmts;
    case kCDMA1x:
    case kCDMAEVDORev0:
    case kCDMAEVDORevA:
    case keHRPD:
    case kCDMAEVDORevB:
      return kWirelessTechnologyCdma;
    case kLTE:
    case kLTEiTech:
      return kWirelessTechnologyLte;
    default:
      return kWirelessTechnologyUnknown;
  }
}

WirelessTechnology ratToWirelessTechnology(RadioAccessTechnology rat) {
  switch (rat) {
    case kRatGSM:
    case kRatGSMCompact:
    case kRatUTRAN:
    case kRatTDSCDMA:
      return kWirelessTechnologyGsmUmts;
    case kRatCDMA1x:
    case kRatCDMAEVDO:
    case kRatCDMAHybrid:
      return kWirelessTechnologyCdma;
    case kRatLTE:
      return kWirelessTechnologyLte;
    case kRat1xLTE:
      return kWirelessTechnology1xLte;
    default:
      return kWirelessTechnologyUnknown;
  }
}
