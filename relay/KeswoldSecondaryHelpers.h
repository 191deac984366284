// What the source files of the secondary's relay control (control, account, provisioning, notice)
// share: the level and the "ps.kws:<operation>" loggers of their lines, and the checked views of
// record values, which give nothing for a value of another type.

#pragma once

#include <string>
#include <string_view>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"

namespace keswold_secondary {

inline constexpr hvu::LogLevel kLevel = 40;

inline hvu::StaticLogger operationLogger(const char* operation) {
  return makeNamedLogger((std::string("ps.kws:") + operation).c_str());
}

// The text of a string value, empty for any other value.
inline std::string_view view(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? TsStringGetView(static_cast<TsStringRef>(s)) : std::string_view();
}
// A dictionary value, null for any other value.
inline TsDictionaryRef asDictionary(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(v) : nullptr;
}

}  // namespace keswold_secondary
