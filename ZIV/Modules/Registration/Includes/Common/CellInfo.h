#pragma once
// One record per radio technology for a serving or neighbouring cell, and the one way each is
// written as text (logs, parameters of fired events, the registered-network printer).

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"

namespace hvu {
class LogMessageBuffer;
}

struct GsmCell {
  uint16_t fIndex = 0;
  MCC fMcc;
  MNC fMnc;
  uint8_t fBandInfo = 0;
  uint16_t fAreaCode = 0;
  uint16_t fCellId = 0;
  uint16_t fArfcn = 0;
  int32_t fLatitude = 0;
  int32_t fLongitude = 0;
};

struct UmtsCell {
  uint16_t fIndex = 0;
  MCC fMcc;
  MNC fMnc;
  uint8_t fBandInfo = 0;
  uint16_t fAreaCode = 0;
  uint32_t fCellId = 0;
  uint16_t fUarfcn = 0;
  uint16_t fScramblingCode = 0;
  int32_t fLatitude = 0;
  int32_t fLongitude = 0;
};

struct TdscdmaCell {
  uint16_t fIndex = 0;
  MCC fMcc;
  MNC fMnc;
  uint8_t fBandInfo = 0;
  uint16_t fAreaCode = 0;
  uint32_t fCellId = 0;
  uint16_t fUarfcn = 0;
  uint16_t fCellParameter = 0;
  int32_t fLatitude = 0;
  int32_t fLongitude = 0;
};

struct LteCell {
  uint16_t fIndex = 0;
  MCC fMcc;
  MNC fMnc;
  uint8_t fBandInfo = 0;
  uint16_t fAreaCode = 0;
  uint32_t fCellId = 0;
  uint16_t fUarfcn = 0;
  uint16_t fPhysicalCellId = 0;
  int32_t fLatitude = 0;
  int32_t fLongitude = 0;
  uint8_t fBandwidth = 0;
};

// Also the key of the carrier bundle's system-identifier table.
struct Cdma1xCell {
  uint16_t fIndex = 0;
  MCC fMcc;
  MNC fMnc;
  uint8_t fBandClass = 0;
  uint16_t fChannelNumber = 0;
  uint16_t fSid = 0;
  uint16_t fNid = 0;
  uint16_t fBaseId = 0;
  int32_t fLatitude = 0;
  int32_t fLongitude = 0;
  uint16_t fZoneId = 0;
  uint16_t fPnOffset = 0;
  int8_t fLteOffset = 0;
  uint8_t fDaylightSavings = 0;
};

struct EvdoCell {
  uint16_t fIndex = 0;
  MCC fMcc;
  uint8_t fBandClass = 0;
  uint16_t fChannelNumber = 0;
  std::array<uint8_t, 16> fSectorId{};
  int32_t fSectorLatitude = 0;
  int32_t fSectorLongitude = 0;
  uint16_t fPnOffset = 0;
};

// "Index: ..., MCC: [..], ..." in field order; an absent optional is "< Not Present >".
std::ostream& operator<<(std::ostream& out, const GsmCell& cell);
std::ostream& operator<<(std::ostream& out, const UmtsCell& cell);
std::ostream& operator<<(std::ostream& out, const TdscdmaCell& cell);
std::ostream& operator<<(std::ostream& out, const LteCell& cell);
std::ostream& operator<<(std::ostream& out, const Cdma1xCell& cell);
std::ostream& operator<<(std::ostream& out, const EvdoCell& cell);

std::string asString(const GsmCell& cell);
std::string asString(const UmtsCell& cell);
std::string asString(const TdscdmaCell& cell);
std::string asString(const LteCell& cell);
std::string asString(const Cdma1xCell& cell);
std::string asString(const EvdoCell& cell);

std::string asString(const std::optional<GsmCell>& cell);
std::string asString(const std::optional<UmtsCell>& cell);
std::string asString(const std::optional<TdscdmaCell>& cell);
std::string asString(const std::optional<LteCell>& cell);
std::string asString(const std::optional<Cdma1xCell>& cell);
std::string asString(const std::optional<EvdoCell>& cell);

std::ostream& operator<<(std::ostream& out, const std::optional<GsmCell>& cell);
std::ostream& operator<<(std::ostream& out, const std::optional<UmtsCell>& cell);
std::ostream& operator<<(std::ostream& out, const std::optional<TdscdmaCell>& cell);
std::ostream& operator<<(std::ostream& out, const std::optional<LteCell>& cell);
std::ostream& operator<<(std::ostream& out, const std::optional<Cdma1xCell>& cell);
std::ostream& operator<<(std::ostream& out, const std::optional<EvdoCell>& cell);

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& buffer, const Cdma1xCell& cell);
