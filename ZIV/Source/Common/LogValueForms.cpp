#include "ZIV/Source/Common/LogValueForms.h"

namespace hvu {

LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::optional<std::vector<std::string>>& v) {
  if (!v) return out << "< Not Present >";
  out << "{";
  for (size_t i = 0; i < v->size(); ++i) {
    if (i != 0) out << ", ";
    out << (*v)[i];
  }
  return out << "}";
}

LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::vector<TsStringRef>& v) {
  out << "{";
  for (TsStringRef s : v) out << s << ", ";
  return out << "}";
}

LogMessageBuffer& operator<<(LogMessageBuffer& out, const MCC& mcc) { return out << asString(mcc); }
LogMessageBuffer& operator<<(LogMessageBuffer& out, const MNC& mnc) { return out << asString(mnc); }
LogMessageBuffer& operator<<(LogMessageBuffer& out, const MCCAndMNC& plmn) {
  return out << asString(plmn);
}
LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::optional<MCC>& mcc) {
  return out << asString(mcc);
}
LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::optional<MNC>& mnc) {
  return out << asString(mnc);
}

}  // namespace hvu

namespace radio_sim_mode {

const char* asString(uint32_t value) {
  switch (value) {
    case 0: return "kUnknown";
    case 1: return "kModeOne";
    case 2: return "kModeTwo";
    default: return "?";
  }
}

}  // namespace radio_sim_mode
