#pragma once
// How the arguments of a fired event are written in its firing line: in signature order,
// separated by ", ", each by the rule of its type:
//   bool "1"/"0"; integers (8-bit ones too) in decimal; text as it is; pointers and shared
//   pointers as the address; enumerations by their name function (asString) when they have
//   one, else in decimal; records by their asString or stream printer; vectors "{a,b}"; pairs
//   "(a, b)"; optionals "--" when empty, else a blank and the value.
// A list or record with a name function or printer of its own is written by that instead, so
// that its subsystem decides its text. A type with none of these prints "<?>".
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

template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T> struct IsPair : std::false_type {};
template <typename A, typename B> struct IsPair<std::pair<A, B>> : std::true_type {};
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsOptional<boost::optional<T>> : std::true_type {};
// The optional library poisons its stream operator unless its I/O header is included.
template <typename T> struct IsBoostOptional : std::false_type {};
template <typename T> struct IsBoostOptional<boost::optional<T>> : std::true_type {};
template <typename T> struct IsSharedPtr : std::false_type {};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T> struct IsTsSharedRef : std::false_type {};
template <typename T> struct IsTsSharedRef<hvu::ts::TsSharedRef<T>> : std::true_type {};

// A type's own name function or printer wins over the generic forms below it, so that a
// subsystem can give a list or record of its own the text it logs.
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
  } else if constexpr (std::is_same_v<U, ZIVError>) {
    out << ZIVErrorString(value);
  } else if constexpr (IsTsSharedRef<U>::value) {  // before printers: it converts to a pointer
    out << TsDescription(value.get());
  } else if constexpr (HasNameFunction<U>) {
    out << asString(value);
  } else if constexpr (!IsBoostOptional<U>::value && !IsSharedPtr<U>::value && Streamable<U>) {
    out << value;
  } else if constexpr (IsVector<U>::value) {
    out << "{";
    const char* separator = "";
    for (const auto& v : value) {
      out << separator;
      writeParam(out, v);
      separator = ",";
    }
    out << "}";
  } else if constexpr (IsPair<U>::value) {
    out << "(";
    writeParam(out, value.first);
    out << ", ";
    writeParam(out, value.second);
    out << ")";
  } else if constexpr (IsOptional<U>::value) {  // as the optional library's stream output
    if (!value) {
      out << "--";
    } else {
      out << ' ';
      writeParam(out, *value);
    }
  } else if constexpr (IsSharedPtr<U>::value) {
    out << static_cast<const void*>(value.get());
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
