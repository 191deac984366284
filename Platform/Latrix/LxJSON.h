#pragma once
// JSON text to and from Tessaline values, key for key: a server's "$data" stays a string key.
//
//   auto value = lx::createWithJSONData(bytes);          // null when unparsable
//   auto body = lx::createJSONData(array.get());         // pretty-printed UTF-8; none on failure
//
// Reading gives dictionaries, arrays, strings, numbers (integers as 64-bit, others as doubles)
// and the two booleans; a JSON null leaves its key or member out; nesting deeper than 64 counts
// as unparsable. Writing takes the same kinds and fails on any other (data, a date, NaN).
// Pure functions: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsSharedRef.h"

namespace lx {

inline constexpr int kMaximumDepth = 64;

// The value of a JSON text; null when it does not parse, is nested too deep, or is null itself.
hvu::ts::TsTypeSharedRef createWithJSONData(std::string_view text);
// Whether `value` can be written as JSON (the kinds above, with string keys, finite numbers).
bool isValidJSONObject(TsTypeRef value);
// The pretty-printed UTF-8 text of `value`; none when it is not valid.
std::optional<std::string> createJSONData(TsTypeRef value);

}  // namespace lx
