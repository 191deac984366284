#pragma once
// The radio-side enumerations that travel in named events and log lines, their printable names
// and their mapping onto the wireless-technology bits. All pure; any thread.

#include <cstdint>

#include "Platform/Tessaline/TsArray.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

enum DataMode : int32_t {
  kDataSuspended = -2,
  kDataModeUnknown = -1,
  kNoData = 0,
  kGPRS = 1,
  kEDGE = 2,
  kWCDMA = 3,
  kHSDPA = 4,
  kHSUPA = 5,
  kCDMA1x = 10,
  kCDMAEVDORev0 = 11,
  kCDMAEVDORevA = 12,
  keHRPD = 13,
  kLTE = 14,
  kCDMAEVDORevB = 15,
  kLTEiTech = 16,  // data over the Wi-Fi technology context
};

enum RadioAccessTechnology : int32_t {
  kRatUninitialized = -1,
  kRatGSM = 0,
  kRatGSMCompact = 1,
  kRatUTRAN = 2,
  kRatCDMA1x = 3,
  kRatCDMAEVDO = 4,
  kRatCDMAHybrid = 5,
  kRatLTE = 7,
  kRat1xLTE = 8,
  kRatTDSCDMA = 9,
  kRatUnknown = 10,
};

enum RegistrationStatus : uint32_t {
  kRegistrationStatusUnknown = 0,
  kRegistrationStatusNotRegistered = 1,
  kRegistrationStatusSearching = 2,
  kRegistrationStatusDenied = 3,
  kRegistrationStatusRegisteredHome = 4,
  kRegistrationStatusRegisteredRoaming = 5,
  kRegistrationStatusEmergencyOnly = 6,
};

// What changed in a registered-network snapshot.
enum RegisteredNetworkInfoChange : uint32_t {
  kRatChanged = 0,
  kDataModeChanged = 1,
  kRegStatusChanged = 2,
  kGsmCellChanged = 3,
  kUmtsCellChanged = 4,
  kTdscdmaCellChanged = 5,
  kLteCellChanged = 6,
  k1xCellChanged = 7,
  kEvdoCellChanged = 8,
};

enum class NetworkInstance : uint32_t {
  kUnknown = 0,
  kOne = 1,
  kTwo = 2,
  kThree = 3,
  kFour = 4,
  kDontCare = 5,
};

enum class RFBandType : int32_t {
  Unknown = -1,
  FDD = 0,
  TDD = 1,
};

// Technologies that only IMS reports, beyond the radio's own.
enum class IMSSpecificRadioActiveTechnology : int32_t {
  RatWifi = 1000,
  RatVoLTE = 1001,
};

// Service domain of a radio connection.
enum class ServiceDomain : uint32_t {
  kUnknown = 0,
  kNone = 1,
  kCSOnly = 2,
  kPSOnly = 3,
  kCSPS = 4,
};

// Each gives a constant text for the whole process; values without a name give the fallback
// text of their table.
const char* asString(DataMode mode);                  // "data mode unknown?"
const char* asString(RadioAccessTechnology rat);      // "RadioAccessTechnology Unknown"
const char* asString(RegistrationStatus status);      // "RegistrationStatus Unknown"
const char* asString(RegisteredNetworkInfoChange change);  // "???"
const char* asString(NetworkInstance instance);       // "NetworkInstance::???"
const char* asString(RFBandType band);                // "Unknown"
const char* asString(IMSSpecificRadioActiveTechnology rat);  // "Unknown"
const char* asString(ServiceDomain domain);           // "???"

// True when `modes` holds a string equal (case-sensitive) to the mode's name without its first
// character ("LTE" for kLTE). Non-string elements are skipped; a null or empty array is false.
bool dataModeListContains(DataMode mode, TsArrayRef modes);

// The wireless-technology bit of a data mode or radio technology (4 GSM/UMTS, 8 CDMA, 32 LTE,
// 40 for 1x with LTE); 0 for everything else.
WirelessTechnology dataModeToWirelessTechnology(DataMode mode);
WirelessTechnology ratToWirelessTechnology(RadioAccessTechnology rat);
