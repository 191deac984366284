#pragma once
// Conversions between Tessaline objects and plain C++ values, for code that builds or reads
// dictionaries.
//
//   hvu::ts::TsStringSharedRef s = hvu::ts::makeTsStringFromStdString("310410");  // null if not UTF-8
//   hvu::ts::TsNumberSharedRef n;
//   hvu::ts::assign(n, int32_t{7});          // holder := a new number; returns true
//   std::string text;
//   if (hvu::ts::convert_copy(value, text)) { ... }  // false (text untouched) unless a string
//   int64_t v = 0;
//   hvu::ts::convert_copy(dict.get(), "key", v);     // the dictionary's value for "key"
//   LOG << hvu::ts::show(anyObject);                  // the printed form for logs
//
// A failed conversion always leaves the destination (holder or plain value) as it was.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"

namespace hvu::ts {

// New objects from plain values (null when the text is not UTF-8).
TsStringSharedRef makeTsStringFromStdString(std::string_view utf8);
TsDataSharedRef makeTsDataFromBytes(const std::vector<uint8_t>& bytes);
TsDataSharedRef makeTsDataFromBytes(const void* bytes, size_t length);
TsNumberSharedRef makeTsNumber(int32_t value);
TsNumberSharedRef makeTsNumber(int64_t value);
TsNumberSharedRef makeTsNumber(double value);

// The UTF-8 text of a string object; empty for null or another type.
std::string asStdString(TsTypeRef object);
// The printed form of any object ("(null)" for null).
std::string show(TsTypeRef object);

// Plain value into a holder. True when the holder now holds the new object.
bool assign(TsStringSharedRef& holder, std::string_view utf8);
bool assign(TsStringSharedRef& holder, const char* utf8);
bool assign(TsStringSharedRef& holder, const std::string& utf8);
bool assign(TsNumberSharedRef& holder, int32_t value);
bool assign(TsNumberSharedRef& holder, int64_t value);
bool assign(TsNumberSharedRef& holder, uint32_t value);  // stored as a 64-bit number
bool assign(TsNumberSharedRef& holder, double value);
bool assign(TsBooleanSharedRef& holder, bool value);    // one of the two singletons
bool assign(TsDataSharedRef& holder, const std::vector<uint8_t>& bytes);
bool assign(TsArraySharedRef& holder, const std::vector<std::string>& strings);  // false if one is not UTF-8
bool assign(TsDateSharedRef& holder, std::chrono::system_clock::time_point at);
// Into a holder of any type: the same conversions by the value's type.
bool assign(TsTypeSharedRef& holder, std::string_view utf8);
bool assign(TsTypeSharedRef& holder, int32_t value);
bool assign(TsTypeSharedRef& holder, int64_t value);
bool assign(TsTypeSharedRef& holder, double value);
bool assign(TsTypeSharedRef& holder, bool value);

// Object into a plain value. True when the object had a matching type (and, for numbers, the
// value fits exactly); otherwise `out` is untouched.
bool convert_copy(TsTypeRef object, std::string& out);
bool convert_copy(TsTypeRef object, bool& out);      // a boolean, or a number (non-zero is true)
bool convert_copy(TsTypeRef object, int32_t& out);
bool convert_copy(TsTypeRef object, uint32_t& out);
bool convert_copy(TsTypeRef object, int64_t& out);
bool convert_copy(TsTypeRef object, uint64_t& out);
bool convert_copy(TsTypeRef object, double& out);    // any number
bool convert_copy(TsTypeRef object, std::vector<uint8_t>& out);      // data
bool convert_copy(TsTypeRef object, std::vector<std::string>& out);  // an array of strings only
bool convert_copy(TsTypeRef object, std::chrono::system_clock::time_point& out);  // date
// The value of `key` in a dictionary, converted as above.
template <typename V>
bool convert_copy(TsDictionaryRef dict, std::string_view key, V& out) {
  return dict && convert_copy(TsDictionaryGetValueForKey(dict, key), out);
}
template <typename T, typename V>
bool convert_copy(const TsSharedRef<T>& object, V& out) {
  return convert_copy(static_cast<TsTypeRef>(object.get()), out);
}

}  // namespace hvu::ts
