#pragma once
// Request arguments and reply values shared by the request handler groups. A missing or mistyped
// argument takes its default (false, 0, empty, the null dictionary); a text that is not valid
// UTF-8 is left out of the reply.

#include <cstdint>
#include <string>

#include "Platform/Vemo/VemoObject.h"

namespace handler_values {

inline bool boolArg(const vemo::dict& request, const char* key) {
  vemo::object v = request.get_value(key);
  return v.isBool() && v.boolValue();
}
// A number (`fallback` when missing or not one).
inline int64_t intArg(const vemo::dict& request, const char* key, int64_t fallback = 0) {
  vemo::object v = request.get_value(key);
  if (v.isInt64()) return v.int64Value();
  if (v.isUInt64()) return static_cast<int64_t>(v.uint64Value());
  return fallback;
}
// The low 32 bits of a number (`fallback` when missing or not one).
inline int32_t int32Arg(const vemo::dict& request, const char* key, int32_t fallback = 0) {
  vemo::object v = request.get_value(key);
  if (!v.isInt64() && !v.isUInt64()) return fallback;
  return static_cast<int32_t>(static_cast<uint32_t>(intArg(request, key)));
}
inline uint32_t uint32Arg(const vemo::dict& request, const char* key) {
  return static_cast<uint32_t>(intArg(request, key));
}
// A number as a double, integers included (0 when missing or not one).
inline double doubleArg(const vemo::dict& request, const char* key) {
  vemo::object v = request.get_value(key);
  if (v.isDouble()) return v.doubleValue();
  if (v.isInt64()) return static_cast<double>(v.int64Value());
  if (v.isUInt64()) return static_cast<double>(v.uint64Value());
  return 0.0;
}
// A status word: only its low 8 bits count, non-zero is on.
inline bool statusArg(const vemo::dict& request, const char* key) {
  return (static_cast<uint32_t>(intArg(request, key)) & 0xffu) != 0;
}
inline std::string stringArg(const vemo::dict& request, const char* key) {
  vemo::object v = request.get_value(key);
  return v.isString() ? v.stringValue() : std::string();
}
inline vemo::dict dictArg(const vemo::dict& request, const char* key) {
  vemo::object v = request.get_value(key);
  return v.isDictionary() ? vemo::dict(v) : vemo::dict::nullDict();
}

inline const char* trueFalse(bool on) { return on ? "true" : "false"; }

inline void setInt(vemo::dict& reply, const char* key, int64_t value) { reply.set_value(key, vemo::makeInt64(value)); }
// A 32-bit value stored zero-extended (-1 arrives as 4294967295) or sign-extended.
inline void setUInt32(vemo::dict& reply, const char* key, uint32_t value) { setInt(reply, key, value); }
inline void setInt32(vemo::dict& reply, const char* key, int32_t value) { setInt(reply, key, value); }
inline void setBool(vemo::dict& reply, const char* key, bool value) { reply.set_value(key, vemo::makeBool(value)); }
inline void setString(vemo::dict& reply, const char* key, const std::string& value) {
  vemo::object s = vemo::makeString(value);
  if (s) reply.set_value(key, s);
}

}  // namespace handler_values
