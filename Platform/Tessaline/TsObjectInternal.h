#pragma once
// Layout of the Tessaline objects, shared by the layer's own sources only.

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace ts::detail {

inline constexpr int32_t kImmortal = INT32_MAX / 2;

struct Object {
  constexpr Object(TsTypeID type, bool immortal) : fType(type), fRefs(immortal ? kImmortal : 1), fImmortal(immortal) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // `other` has the same type id.
  virtual bool equals(const Object& other) const = 0;
  virtual size_t hash() const = 0;
  virtual void describe(std::string& out, int indent) const = 0;
  // Runs at the last release; runtime-class instances free their memory their own way.
  virtual void destroy() const { delete this; }

  const TsTypeID fType;
  mutable std::atomic<int32_t> fRefs;
  const bool fImmortal;
};

inline const Object* obj(TsTypeRef r) { return static_cast<const Object*>(r); }
[[noreturn]] void broken(const std::string& what);
void describeInto(TsTypeRef r, std::string& out, int indent);
// Checks that `r` is an object of `type`; a wrong type is a broken invariant of the caller.
void require(TsTypeRef r, TsTypeID type, const char* function);

}  // namespace ts::detail

struct TsString final : ts::detail::Object {
  explicit TsString(std::string text, bool immortal = false);
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;

  std::string fText;          // valid UTF-8
  mutable std::atomic<int64_t> fLength{-1};  // characters, computed on first use
};

struct TsNumber final : ts::detail::Object {
  enum class Kind : uint8_t { kInt, kUInt, kReal };
  TsNumber(Kind kind, TsNumberType declared) : Object(kTsTypeIDNumber, false), fKind(kind), fDeclared(declared) {}
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;

  Kind fKind;
  TsNumberType fDeclared;
  union {
    int64_t i;
    uint64_t u;
    double d;
  } fValue{};
};

struct TsBoolean final : ts::detail::Object {
  constexpr explicit TsBoolean(bool v) : Object(kTsTypeIDBoolean, true), fValue(v) {}
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;
  bool fValue;
};

struct TsData final : ts::detail::Object {
  TsData(bool isMutable) : Object(kTsTypeIDData, false), fMutable(isMutable) {}
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;
  bool fMutable;
  std::vector<uint8_t> fBytes;
};

struct TsDate final : ts::detail::Object {
  explicit TsDate(TsAbsoluteTime at) : Object(kTsTypeIDDate, false), fAt(at) {}
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;
  TsAbsoluteTime fAt;
};

struct TsArray final : ts::detail::Object {
  explicit TsArray(bool isMutable) : Object(kTsTypeIDArray, false), fMutable(isMutable) {}
  ~TsArray() override;
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;
  bool fMutable;
  std::vector<TsTypeRef> fValues;  // each retained
};

namespace ts::detail {
struct KeyLess {
  using is_transparent = void;
  bool operator()(TsStringRef a, TsStringRef b) const { return a->fText < b->fText; }
  bool operator()(TsStringRef a, std::string_view b) const { return std::string_view(a->fText) < b; }
  bool operator()(std::string_view a, TsStringRef b) const { return a < std::string_view(b->fText); }
};
}  // namespace ts::detail

struct TsDictionary final : ts::detail::Object {
  explicit TsDictionary(bool isMutable) : Object(kTsTypeIDDictionary, false), fMutable(isMutable) {}
  ~TsDictionary() override;
  bool equals(const Object& other) const override;
  size_t hash() const override;
  void describe(std::string& out, int indent) const override;
  bool fMutable;
  std::map<TsStringRef, TsTypeRef, ts::detail::KeyLess> fEntries;  // keys and values retained
};
