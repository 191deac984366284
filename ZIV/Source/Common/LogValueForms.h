#pragma once
// Text forms of shared values in log messages (hvu::LogMessageBuffer).
//
//   HVU_LOG_STREAM(fLogger, 40) << "Home " << plmn << ", MCCs " << mccs;   // [310]-[410], {310, 311}

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/LogMessageBuffer.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"

namespace hvu {

// "< Not Present >" when absent; else "{", the strings joined by ", ", "}" ("{}" when empty).
LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::optional<std::vector<std::string>>& v);
// "{", each string followed by ", " (the last one too), "}".
LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::vector<TsStringRef>& v);

// Any Tessaline object held by an owning reference: its printed form (strings as their text).
template <typename T>
LogMessageBuffer& operator<<(LogMessageBuffer& out, const ts::TsSharedRef<T>& object) {
  return out << ts::show(object.get());
}

// The printed forms of asString (MCCAndMNC.h).
LogMessageBuffer& operator<<(LogMessageBuffer& out, const MCC& mcc);
LogMessageBuffer& operator<<(LogMessageBuffer& out, const MNC& mnc);
LogMessageBuffer& operator<<(LogMessageBuffer& out, const MCCAndMNC& plmn);
LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::optional<MCC>& mcc);
LogMessageBuffer& operator<<(LogMessageBuffer& out, const std::optional<MNC>& mnc);

}  // namespace hvu

namespace radio_sim_mode {
// 0 "kUnknown", 1 "kModeOne", 2 "kModeTwo", anything else "?".
const char* asString(uint32_t value);
}  // namespace radio_sim_mode
