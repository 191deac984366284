#pragma once
// The registration snapshot of one network instance, carried by the event
// "registeredNetworkInfo", and its printer.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "ZIV/Modules/Registration/Includes/Common/CellInfo.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

namespace hvu {
class LogMessageBuffer;
}
namespace vemo {
class object;
}

struct RegisteredNetworkInfo {
  RadioAccessTechnology fRadioAccessTechnology = kRatUnknown;
  DataMode fDataMode = kDataModeUnknown;
  RegistrationStatus fRegistrationStatus = kRegistrationStatusUnknown;
  std::optional<GsmCell> fGsmCell;
  std::optional<UmtsCell> fUmtsCell;
  std::optional<TdscdmaCell> fTdscdmaCell;
  std::optional<LteCell> fLteCell;
  std::optional<Cdma1xCell> fCdma1xCell;
  std::optional<EvdoCell> fEvdoCell;
  std::optional<uint8_t> fHdrSubnetMaskLength;
  std::optional<bool> fIsHomeSystem;
};

// "[<rat>, <data mode>, <status>, GSM: <cell>, ..., HDR SubnetMask Length: --, Is home system: --]".
// The CDMA 1x label has no colon and the HDR length is written as the character of that byte,
// as the log readers of this record expect.
std::ostream& operator<<(std::ostream& out, const RegisteredNetworkInfo& info);
std::string asString(const RegisteredNetworkInfo& info);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& buffer, const RegisteredNetworkInfo& info);

namespace rest {
// Decoders of the REST value of the record, in place. A value that is not a dictionary resets
// the record (technology 10, data mode -1, status 0, nothing else); a missing number reads 0; a
// missing or null cell empties its optional, a present one updates the cell held (a cell value
// that is not a dictionary gives an empty cell).
void from_vemo(RegisteredNetworkInfo& info, const vemo::object& value);
void from_vemo(GsmCell& cell, const vemo::object& value);
void from_vemo(UmtsCell& cell, const vemo::object& value);
void from_vemo(TdscdmaCell& cell, const vemo::object& value);
void from_vemo(LteCell& cell, const vemo::object& value);
void from_vemo(Cdma1xCell& cell, const vemo::object& value);
void from_vemo(EvdoCell& cell, const vemo::object& value);
}  // namespace rest
