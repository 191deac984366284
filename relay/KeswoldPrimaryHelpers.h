// What the source files of the primary's relay control share: the level and the
// "ps.kwp:<operation>" loggers of their lines, the texts of flags, and the checked views of record
// values, which give nothing for a value of another type.

#pragma once

#include <string>
#include <string_view>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"

namespace keswold_primary {

inline constexpr hvu::LogLevel kLevel = 40;

inline hvu::StaticLogger baseLogger() { return makeNamedLogger("ps.kwp"); }
inline hvu::StaticLogger operationLogger(const char* operation) {
  return makeNamedLogger((std::string("ps.kwp:") + operation).c_str());
}

inline const char* yesNo(bool b) { return b ? "true" : "false"; }

// The text of a string value, empty for any other value.
inline std::string_view view(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? TsStringGetView(static_cast<TsStringRef>(s)) : std::string_view();
}
// A string value, null for any other value.
inline TsStringRef asText(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDString ? static_cast<TsStringRef>(v) : nullptr;
}
// A dictionary value, null for any other value.
inline TsDictionaryRef asDictionary(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(v) : nullptr;
}
inline bool hasPrefix(TsStringRef key, std::string_view prefix) { return view(key).substr(0, prefix.size()) == prefix; }

}  // namespace keswold_primary
