#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

#include <ostream>
#include <sstream>

#include "Platform/libhvutil/LogMessageBuffer.h"

namespace {

// The optional form of the stream output the record has always had: "--" when empty, a blank
// and the value when present, the value only while the stream is good.
template <typename T>
void writeOptional(std::ostream& out, const std::optional<T>& value) {
  if (!out.good()) return;
  if (!value) {
    out << "--";
    return;
  }
  out << ' ' << *value;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RegisteredNetworkInfo& info) {
  out << "[" << asString(info.fRadioAccessTechnology) << ", " << asString(info.fDataMode) << ", "
      << asString(info.fRegistrationStatus);
  out << ", GSM: " << info.fGsmCell << ", UMTS: " << info.fUmtsCell << ", TDSCDMA: "
      << info.fTdscdmaCell << ", LTE: " << info.fLteCell << ", CDMA 1x " << info.fCdma1xCell
      << ", EVDO: " << info.fEvdoCell;
  out << ", HDR SubnetMask Length: ";
  // An unsigned 8-bit value streams as the character of that byte.
  std::optional<char> hdr;
  if (info.fHdrSubnetMaskLength) hdr = static_cast<char>(*info.fHdrSubnetMaskLength);
  writeOptional(out, hdr);
  out << ", Is home system: ";
  writeOptional(out, info.fIsHomeSystem);
  return out << "]";
}

std::string asString(const RegisteredNetworkInfo& info) {
  std::ostringstream out;
  out << info;
  return out.str();
}

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& buffer, const RegisteredNetworkInfo& info) {
  return buffer << asString(info);
}
