#pragma once
// How the arguments of a fired event are written in its firing line: in signature order,
// separated by ", ", each by the rule of its type:
//   bool "1"/"0"; integers (8-bit ones too) in decimal; text as it is; pointers and shared
//   pointers as the address; enumerations by their name function (asString) when they have
//   one, else in decimal; records by their asString or stream printer; vectors "{a,b}"; pairs
//   "(a, b)"; optionals "--" when empty, else a blank and the value.
// A type with none of these prints "<?>".
//
// Name functions and printers are found by argument-dependent lookup, so they must be declared
// in the namespace of their type (or, for types of the global namespace, globally).

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/optional/optional_fwd.hpp>

#include "Source/Events/TsReferences.h"
#include "ZIV/Source/Common/ZIVError.h"


namespace event::detail {

// Blocks ordinary lookup, so that only argument-dependent lookup finds the name functions and
// every unit formats a type the same way whatever it included before.
void asString() = delete;

template <typename T>
concept HasNameFunction = requires(const T& value, std::ostream& out) { out << asString(value); };
template <typename T>
concept Streamable = requires(const T& value, std::ostream& out) { out << value; };

// Every form first, so that each finds the others for nested types.
template <typename T>
void writeParam(std::ostream& out, const T& value);
template <typename T>
void writeParam(std::ostream& out, const std::vector<T>& values);
template <typename A, typename B>
void writeParam(std::ostream& out, const std::pair<A, B>& value);
template <typename T>
void writeParam(std::ostream& out, const std::optional<T>& value);
template <typename T>
void writeParam(std::ostream& out, const boost::optional<T>& value);
template <typename T>
void writeParam(std::ostream& out, const std::shared_ptr<T>& value);
template <typename T>
void writeParam(std::ostream& out, const hvu::ts::TsSharedRef<T>& value);
inline void writeParam(std::ostream& out, ZIVError value);

template <typename T>
void writeParam(std::ostream& out, const std::vector<T>& values) {
  out << "{";
  bool first = true;
  for (const auto& v : values) {
    if (!first) out << ",";
    writeParam(out, v);
    first = false;
  }
  out << "}";
}

template <typename A, typename B>
void writeParam(std::ostream& out, const std::pair<A, B>& value) {
  out << "(";
  writeParam(out, value.first);
  out << ", ";
  writeParam(out, value.second);
  out << ")";
}

// Both optionals as the stream output of the library's optional writes them.
template <typename Optional>
void writeOptional(std::ostream& out, const Optional& value) {
  if (!value) {
    out << "--";
    return;
  }
  out << ' ';
  writeParam(out, *value);
}

template <typename T>
void writeParam(std::ostream& out, const std::optional<T>& value) {
  writeOptional(out, value);
}

template <typename T>
void writeParam(std::ostream& out, const boost::optional<T>& value) {
  writeOptional(out, value);
}

template <typename T>
void writeParam(std::ostream& out, const std::shared_ptr<T>& value) {
  out << static_cast<const void*>(value.get());
}

template <typename T>
void writeParam(std::ostream& out, const hvu::ts::TsSharedRef<T>& value) {
  out << TsDescription(value.get());
}

inline void writeParam(std::ostream& out, ZIVError value) { out << ZIVErrorString(value); }

template <typename T>
void writeParam(std::ostream& out, const T& value) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out << (value ? '1' : '0');
  } else if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>) {
    out << (value ? value : "(null)");
  } else if constexpr (std::is_same_v<U, std::string>) {
    out << value;
  } else if constexpr (std::is_same_v<U, unsigned char> || std::is_same_v<U, signed char> ||
                       std::is_same_v<U, char>) {
    out << static_cast<int>(value);
  } else if constexpr (std::is_arithmetic_v<U>) {
    out << value;
  } else if constexpr (std::is_pointer_v<U>) {
    out << static_cast<const void*>(value);
  } else if constexpr (HasNameFunction<U>) {
    out << asString(value);
  } else if constexpr (Streamable<U>) {
    out << value;
  } else if constexpr (std::is_enum_v<U>) {
    out << static_cast<long long>(value);
  } else {
    out << "<?>";
  }
}

// The parameter text of one firing.
template <typename... Args>
std::string formatParams(const Args&... args) {
  std::ostringstream out;
  const char* separator = "";
  ((out << separator, writeParam(out, args), separator = ", "), ...);
  return out.str();
}

}  // namespace event::detail
