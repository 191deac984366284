#pragma once
// hvu::ts::TsSharedRef<T>: an owning reference to a Tessaline object. It holds exactly one retain;
// copying retains the new object before releasing the old one; self-assignment does nothing; the
// destructor releases.
//
//   hvu::ts::TsSharedRef<TsStringRef> s(TSSTR("x"));           // retains a borrowed object
//   auto d = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateMutable()); // takes a +1
//   TsDictionaryGetValue(d, key);                               // converts to the raw Ref
//   auto n = hvu::ts::cast<TsNumberRef>(value);                 // null unless value is a number
//   auto a = hvu::ts::adoptCast<TsArrayRef>(TsPropertyListCreateFromFile(...)); // releases a non-array
//   TsStringRef raw = s.release();                              // hands the retain to the caller
//
// T is one of the Ref types (TsStringRef, TsMutableDictionaryRef, TsTypeRef, ...).

#include <type_traits>
#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

struct TsUUID;
struct TsURL;
struct TsBundle;

namespace hvu::ts {

// The type id a Ref type stands for, and whether it names the mutable form.
template <typename T>
struct TsRefTraits;
#define HVU_TS_REF_TRAITS(Ref, Id, Mut)                      \
  template <>                                                \
  struct TsRefTraits<Ref> {                                  \
    static constexpr TsTypeID kTypeID = Id;                  \
    static constexpr bool kMutable = Mut;                    \
  };
HVU_TS_REF_TRAITS(TsTypeRef, kTsTypeIDNotAnObject, false)
HVU_TS_REF_TRAITS(TsStringRef, kTsTypeIDString, false)
HVU_TS_REF_TRAITS(TsNumberRef, kTsTypeIDNumber, false)
HVU_TS_REF_TRAITS(TsBooleanRef, kTsTypeIDBoolean, false)
HVU_TS_REF_TRAITS(TsDataRef, kTsTypeIDData, false)
HVU_TS_REF_TRAITS(TsMutableDataRef, kTsTypeIDData, true)
HVU_TS_REF_TRAITS(TsDateRef, kTsTypeIDDate, false)
HVU_TS_REF_TRAITS(TsTimeZoneRef, kTsTypeIDTimeZone, false)
HVU_TS_REF_TRAITS(TsArrayRef, kTsTypeIDArray, false)
HVU_TS_REF_TRAITS(TsMutableArrayRef, kTsTypeIDArray, true)
HVU_TS_REF_TRAITS(TsDictionaryRef, kTsTypeIDDictionary, false)
HVU_TS_REF_TRAITS(TsMutableDictionaryRef, kTsTypeIDDictionary, true)
HVU_TS_REF_TRAITS(const TsUUID*, kTsTypeIDUUID, false)
HVU_TS_REF_TRAITS(const TsURL*, kTsTypeIDURL, false)
HVU_TS_REF_TRAITS(const TsBundle*, kTsTypeIDBundle, false)
#undef HVU_TS_REF_TRAITS

// True when `object` may be used as a T: any object for TsTypeRef; otherwise the type id must
// match, and a mutable Ref type also needs a mutable object.
bool isMutableObject(TsTypeRef object);
template <typename T>
bool isA(TsTypeRef object) {
  if (!object) return false;
  if constexpr (TsRefTraits<T>::kTypeID == kTsTypeIDNotAnObject) {
    return true;
  } else {
    if (TsGetTypeID(object) != TsRefTraits<T>::kTypeID) return false;
    if constexpr (TsRefTraits<T>::kMutable) return isMutableObject(object);
    return true;
  }
}

// The object as a borrowed T, or null on a type mismatch.
template <typename T>
T as(TsTypeRef object) {
  return isA<T>(object) ? static_cast<T>(const_cast<void*>(object)) : nullptr;
}

template <typename T>
class TsSharedRef {
 public:
  using element_type = T;

  TsSharedRef() = default;
  TsSharedRef(std::nullptr_t) {}
  // Retains `object` (a borrowed reference).
  explicit TsSharedRef(T object) : fObject(object) { TsRetain(fObject); }
  // Takes over a retain the caller owns (an object from a Create or Copy function).
  static TsSharedRef adopt(T object) {
    TsSharedRef r;
    r.fObject = object;
    return r;
  }

  TsSharedRef(const TsSharedRef& other) : fObject(other.fObject) { TsRetain(fObject); }
  TsSharedRef(TsSharedRef&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<U, T>>>
  TsSharedRef(const TsSharedRef<U>& other) : fObject(other.get()) {
    TsRetain(fObject);
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<U, T>>>
  TsSharedRef(TsSharedRef<U>&& other) noexcept : fObject(other.release()) {}

  ~TsSharedRef() { TsRelease(fObject); }

  TsSharedRef& operator=(const TsSharedRef& other) {
    if (this != &other && fObject != other.fObject) {
      T old = fObject;
      fObject = other.fObject;
      TsRetain(fObject);  // the new one first: releasing the old may free the new one's owner
      TsRelease(old);
    }
    return *this;
  }
  TsSharedRef& operator=(TsSharedRef&& other) noexcept {
    if (this != &other) {
      T old = fObject;
      fObject = std::exchange(other.fObject, nullptr);
      TsRelease(old);
    }
    return *this;
  }
  TsSharedRef& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Replaces the held object with `object`, retained.
  void reset(T object = nullptr) {
    if (object == fObject) return;
    T old = fObject;
    fObject = object;
    TsRetain(fObject);
    TsRelease(old);
  }
  // Replaces the held object with `object`, adopting the caller's retain.
  void resetAdopting(T object) {
    if (object == fObject) {
      TsRelease(object);  // we already hold one retain of it
      return;
    }
    T old = fObject;
    fObject = object;
    TsRelease(old);
  }
  // Gives the retain to the caller and leaves the holder null.
  [[nodiscard]] T release() { return std::exchange(fObject, nullptr); }
  // A new retain for a caller that expects an owned object.
  [[nodiscard]] T retain() const {
    TsRetain(fObject);
    return fObject;
  }

  T get() const { return fObject; }
  explicit operator bool() const { return fObject != nullptr; }
  // For passing to the C-style functions. Keeping the raw Ref of a temporary holder beyond the
  // full expression leaves it dangling: `TsStringRef s = makeTsStringFromStdString(x);` is wrong.
  operator T() const { return fObject; }

  void swap(TsSharedRef& other) noexcept { std::swap(fObject, other.fObject); }

  friend bool operator==(const TsSharedRef& a, const TsSharedRef& b) { return a.fObject == b.fObject; }
  friend bool operator==(const TsSharedRef& a, std::nullptr_t) { return a.fObject == nullptr; }

 private:
  T fObject = nullptr;
};

// A retained T when `object` has the type, else null.
template <typename T>
TsSharedRef<T> cast(TsTypeRef object) {
  return TsSharedRef<T>(as<T>(object));
}
template <typename T, typename U>
TsSharedRef<T> cast(const TsSharedRef<U>& object) {
  return cast<T>(static_cast<TsTypeRef>(object.get()));
}

// Takes over the caller's retain of `object`: kept when it has the type, else released.
template <typename T>
TsSharedRef<T> adoptCast(TsTypeRef object) {
  if (isA<T>(object)) return TsSharedRef<T>::adopt(static_cast<T>(const_cast<void*>(object)));
  TsRelease(object);
  return {};
}
template <typename T, typename U>
TsSharedRef<T> adoptCast(TsSharedRef<U>&& object) {
  return adoptCast<T>(static_cast<TsTypeRef>(object.release()));
}

// The object when it has the type, else `fallback`; retained either way.
template <typename T>
TsSharedRef<T> valueOrDefault(TsTypeRef object, T fallback) {
  return isA<T>(object) ? TsSharedRef<T>(static_cast<T>(const_cast<void*>(object))) : TsSharedRef<T>(fallback);
}

using TsTypeSharedRef = TsSharedRef<TsTypeRef>;
using TsStringSharedRef = TsSharedRef<TsStringRef>;
using TsNumberSharedRef = TsSharedRef<TsNumberRef>;
using TsBooleanSharedRef = TsSharedRef<TsBooleanRef>;
using TsDataSharedRef = TsSharedRef<TsDataRef>;
using TsMutableDataSharedRef = TsSharedRef<TsMutableDataRef>;
using TsDateSharedRef = TsSharedRef<TsDateRef>;
using TsTimeZoneSharedRef = TsSharedRef<TsTimeZoneRef>;
using TsArraySharedRef = TsSharedRef<TsArrayRef>;
using TsMutableArraySharedRef = TsSharedRef<TsMutableArrayRef>;
using TsDictionarySharedRef = TsSharedRef<TsDictionaryRef>;
using TsMutableDictionarySharedRef = TsSharedRef<TsMutableDictionaryRef>;
using TsUUIDSharedRef = TsSharedRef<const TsUUID*>;
using TsURLSharedRef = TsSharedRef<const TsURL*>;

}  // namespace hvu::ts
