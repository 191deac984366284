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
