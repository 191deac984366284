#include "ZIV/Modules/Registration/Includes/Common/CellInfo.h"

#include <ostream>
#include <sstream>

#include "Platform/libhvutil/LogMessageBuffer.h"

namespace {

// 8-bit fields are numbers, never characters.
unsigned num(uint8_t value) { return value; }
int num(int8_t value) { return value; }

template <typename Cell>
std::string textOf(const Cell& cell) {
  std::ostringstream out;
  out << cell;
  return out.str();
}

template <typename Cell>
std::string textOf(const std::optional<Cell>& cell) {
  return cell ? textOf(*cell) : std::string("< Not Present >");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const GsmCell& c) {
  return out << "Index: " << c.fIndex << ", MCC: " << c.fMcc << ", MNC: " << c.fMnc
             << ", Band info: " << num(c.fBandInfo) << ", Area code: " << c.fAreaCode
             << ", Cell ID: " << c.fCellId << ", ARFCN: " << c.fArfcn
             << ", Latitude: " << c.fLatitude << ", Longitude: " << c.fLongitude;
}

std::ostream& operator<<(std::ostream& out, const UmtsCell& c) {
  return out << "Index: " << c.fIndex << ", MCC: " << c.fMcc << ", MNC: " << c.fMnc
             << ", Band info: " << num(c.fBandInfo) << ", Area code: " << c.fAreaCode
             << ", Cell ID: " << c.fCellId << ", UARFCN: " << c.fUarfcn
             << ", SCN: " << c.fScramblingCode << ", Latitude: " << c.fLatitude
             << ", Longitude: " << c.fLongitude;
}

std::ostream& operator<<(std::ostream& out, const TdscdmaCell& c) {
  return out << "Index: " << c.fIndex << ", MCC: " << c.fMcc << ", MNC: " << c.fMnc
             << ", Band info: " << num(c.fBandInfo) << ", Area code: " << c.fAreaCode
             << ", Cell ID: " << c.fCellId << ", UARFCN: " << c.fUarfcn
             << ", Cell parameter: " << c.fCellParameter << ", Latitude: " << c.fLatitude
             << ", Longitude: " << c.fLongitude;
}

std::ostream& operator<<(std::ostream& out, const LteCell& c) {
  return out << "Index: " << c.fIndex << ", MCC: " << c.fMcc << ", MNC: " << c.fMnc
             << ", Band info: " << num(c.fBandInfo) << ", Area code: " << c.fAreaCode
             << ", Cell ID: " << c.fCellId << ", UARFCN: " << c.fUarfcn
             << ", PID: " << c.fPhysicalCellId << ", Latitude: " << c.fLatitude
             << ", Longitude: " << c.fLongitude << ", Bandwidth: " << num(c.fBandwidth);
}

std::ostream& operator<<(std::ostream& out, const Cdma1xCell& c) {
  return out << "Index: " << c.fIndex << ", MCC: " << c.fMcc << ", MNC: " << c.fMnc
             << ", Band class: " << num(c.fBandClass) << ", Channel number: " << c.fChannelNumber
             << ", SID: " << c.fSid << ", NID: " << c.fNid << ", Base ID: " << c.fBaseId
             << ", Latitude: " << c.fLatitude << ", Longitude: " << c.fLongitude
             << ", Zone ID: " << c.fZoneId << ", PN Offset: " << c.fPnOffset
             << ", LTE Offset: " << num(c.fLteOffset)
             << ", Day light savings: " << num(c.fDaylightSavings);
}

std::ostream& operator<<(std::ostream& out, const EvdoCell& c) {
  out << "Index:" << c.fIndex << ", MCC: " << c.fMcc << ", Band class: " << num(c.fBandClass)
      << ", Channel number: " << c.fChannelNumber << ", Sector ID: (";
  for (uint8_t byte : c.fSectorId) out << num(byte) << ", ";
  return out << "), Sector Latitude: " << c.fSectorLatitude
             << ", Sector Longitude: " << c.fSectorLongitude << ", PN Offset: " << c.fPnOffset;
}

std::string asString(const GsmCell& cell) { return textOf(cell); }
std::string asString(const UmtsCell& cell) { return textOf(cell); }
std::string asString(const TdscdmaCell& cell) { return textOf(cell); }
std::string asString(const LteCell& cell) { return textOf(cell); }
std::string asString(const Cdma1xCell& cell) { return textOf(cell); }
std::string asString(const EvdoCell& cell) { return textOf(cell); }

std::string asString(const std::optional<GsmCell>& cell) { return textOf(cell); }
std::string asString(const std::optional<UmtsCell>& cell) { return textOf(cell); }
std::string asString(const std::optional<TdscdmaCell>& cell) { return textOf(cell); }
std::string asString(const std::optional<LteCell>& cell) { return textOf(cell); }
std::string asString(const std::optional<Cdma1xCell>& cell) { return textOf(cell); }
std::string asString(const std::optional<EvdoCell>& cell) { return textOf(cell); }

std::ostream& operator<<(std::ostream& out, const std::optional<GsmCell>& cell) {
  return out << asString(cell);
}
std::ostream& operator<<(std::ostream& out, const std::optional<UmtsCell>& cell) {
  return out << asString(cell);
}
std::ostream& operator<<(std::ostream& out, const std::optional<TdscdmaCell>& cell) {
  return out << asString(cell);
}
std::ostream& operator<<(std::ostream& out, const std::optional<LteCell>& cell) {
  return out << asString(cell);
}
std::ostream& operator<<(std::ostream& out, const std::optional<Cdma1xCell>& cell) {
  return out << asString(cell);
}
std::ostream& operator<<(std::ostream& out, const std::optional<EvdoCell>& cell) {
  return out << asString(cell);
}

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& buffer, const Cdma1xCell& cell) {
  return buffer << asString(cell);
}
