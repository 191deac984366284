#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "Platform/Tessaline/TsObjectInternal.h"

using ts::detail::require;
using Kind = TsNumber::Kind;

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

int cmpInt(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int cmpUInt(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Exact order of a (non-NaN) real against a signed integer.
int cmpRealInt(double d, int64_t i) {
  if (d < -kTwo63) return -1;
  if (d >= kTwo63) return 1;
  int64_t t = static_cast<int64_t>(std::trunc(d));  // exact: |d| < 2^63
  if (t != i) return t < i ? -1 : 1;
  double frac = d - std::trunc(d);
  return frac < 0 ? -1 : (frac > 0 ? 1 : 0);
}

int cmpRealUInt(double d, uint64_t u) {
  if (d < kTwo63) return -1;  // u is above INT64_MAX
  if (d >= kTwo64) return 1;
  uint64_t t = static_cast<uint64_t>(std::trunc(d));
  if (t != u) return t < u ? -1 : 1;
  double frac = d - std::trunc(d);
  return frac > 0 ? 1 : (frac < 0 ? -1 : 0);
}

int compare(const TsNumber& a, const TsNumber& b) {
  if (a.fKind == Kind::kReal && b.fKind == Kind::kReal) {
    bool na = std::isnan(a.fValue.d), nb = std::isnan(b.fValue.d);
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    return a.fValue.d < b.fValue.d ? -1 : (a.fValue.d > b.fValue.d ? 1 : 0);
  }
  if (a.fKind == Kind::kReal) {
    if (std::isnan(a.fValue.d)) return -1;
    return b.fKind == Kind::kInt ? cmpRealInt(a.fValue.d, b.fValue.i) : cmpRealUInt(a.fValue.d, b.fValue.u);
  }
  if (b.fKind == Kind::kReal) return -compare(b, a);
  if (a.fKind == Kind::kInt && b.fKind == Kind::kInt) return cmpInt(a.fValue.i, b.fValue.i);
  if (a.fKind == Kind::kUInt && b.fKind == Kind::kUInt) return cmpUInt(a.fValue.u, b.fValue.u);
  return a.fKind == Kind::kUInt ? 1 : -1;  // an unsigned number is above every signed one
}

TsNumberRef makeInt(int64_t v, TsNumberType declared) {
  auto* n = new TsNumber(Kind::kInt, declared);
  n->fValue.i = v;
  return n;
}

template <typename T>
bool fromReal(double d, T* out) {
  constexpr T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  T v;
  bool exact = !std::isnan(d);
  if (std::isnan(d)) {
    v = 0;
  } else if (d <= static_cast<double>(lo)) {
    v = lo;
    exact = d == static_cast<double>(lo);
  } else if (d >= static_cast<double>(hi)) {
    // the double form of hi rounds up to 2^63 or 2^64 for the 64-bit types: those are out of range
    v = hi;
    const double h = static_cast<double>(hi);
    exact = d == h && h != kTwo63 && h != kTwo64;
  } else {
    v = static_cast<T>(std::trunc(d));
    exact = std::trunc(d) == d;
  }
  if (out) *out = v;
  return exact;
}

template <typename T>
bool fromInt(int64_t i, T* out) {
  constexpr T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  bool exact = true;
  T v;
  if constexpr (std::is_signed_v<T>) {
    if (i < static_cast<int64_t>(lo)) {
      v = lo, exact = false;
    } else if (i > static_cast<int64_t>(hi)) {
      v = hi, exact = false;
    } else {
      v = static_cast<T>(i);
    }
  } else {
    if (i < 0) {
      v = 0, exact = false;
    } else {
      v = static_cast<T>(i);
    }
  }
  if (out) *out = v;
  return exact;
}

template <typename T>
bool get(TsNumberRef n, T* out) {
  require(n, kTsTypeIDNumber, "TsNumberGet");
  switch (n->fKind) {
    case Kind::kInt:
      return fromInt<T>(n->fValue.i, out);
    case Kind::kUInt:
      if constexpr (std::is_same_v<T, uint64_t>) {
        if (out) *out = n->fValue.u;
        return true;
      } else {
        if (out) *out = std::numeric_limits<T>::max();
        return false;
      }
    case Kind::kReal:
      return fromReal<T>(n->fValue.d, out);
  }
  return false;
}

}  // namespace

bool TsNumber::equals(const Object& other) const { return compare(*this, static_cast<const TsNumber&>(other)) == 0; }

size_t TsNumber::hash() const {
  switch (fKind) {
    case Kind::kInt:
      return std::hash<int64_t>()(fValue.i);
    case Kind::kUInt:
      return std::hash<uint64_t>()(fValue.u);
    case Kind::kReal: {
      double d = fValue.d;
      if (std::isnan(d)) return 0x7ff8;
      if (std::trunc(d) == d && d >= -kTwo63 && d < kTwo63) return std::hash<int64_t>()(static_cast<int64_t>(d));
      if (std::trunc(d) == d && d >= kTwo63 && d < kTwo64) return std::hash<uint64_t>()(static_cast<uint64_t>(d));
      return std::hash<double>()(d);
    }
  }
  return 0;
}

void TsNumber::describe(std::string& out, int) const {
  char buf[40];
  switch (fKind) {
    case Kind::kInt:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(fValue.i));
      break;
    case Kind::kUInt:
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(fValue.u));
      break;
    case Kind::kReal:
      std::snprintf(buf, sizeof buf, "%.15g", fValue.d);
      if (std::strtod(buf, nullptr) != fValue.d && !std::isnan(fValue.d)) {
        std::snprintf(buf, sizeof buf, "%.17g", fValue.d);
      }
      break;
  }
  out += buf;
}

TsTypeID TsNumberGetTypeID() { return kTsTypeIDNumber; }

TsNumberRef TsNumberCreateInt32(int32_t value) { return makeInt(value, kTsNumberSInt32Type); }
TsNumberRef TsNumberCreateInt64(int64_t value) { return makeInt(value, kTsNumberSInt64Type); }

TsNumberRef TsNumberCreateUInt64(uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return makeInt(static_cast<int64_t>(value), kTsNumberSInt64Type);
  }
  auto* n = new TsNumber(Kind::kUInt, kTsNumberUInt64Type);
  n->fValue.u = value;
  return n;
}

TsNumberRef TsNumberCreateDouble(double value) {
  auto* n = new TsNumber(Kind::kReal, kTsNumberFloat64Type);
  n->fValue.d = value;
  return n;
}

TsNumberType TsNumberGetType(TsNumberRef n) {
  require(n, kTsTypeIDNumber, __func__);
  return n->fDeclared;
}

bool TsNumberIsFloatType(TsNumberRef n) {
  require(n, kTsTypeIDNumber, __func__);
  return n->fKind == Kind::kReal;
}

bool TsNumberGetInt32(TsNumberRef n, int32_t* out) { return get<int32_t>(n, out); }
bool TsNumberGetInt64(TsNumberRef n, int64_t* out) { return get<int64_t>(n, out); }
bool TsNumberGetUInt64(TsNumberRef n, uint64_t* out) { return get<uint64_t>(n, out); }

bool TsNumberGetDouble(TsNumberRef n, double* out) {
  require(n, kTsTypeIDNumber, __func__);
  double d;
  bool exact;
  switch (n->fKind) {
    case Kind::kInt:
      d = static_cast<double>(n->fValue.i);
      exact = d < kTwo63 && static_cast<int64_t>(d) == n->fValue.i;
      break;
    case Kind::kUInt:
      d = static_cast<double>(n->fValue.u);
      exact = d < kTwo64 && static_cast<uint64_t>(d) == n->fValue.u;
      break;
    default:
      d = n->fValue.d;
      exact = true;
  }
  if (out) *out = d;
  return exact;
}

TsComparisonResult TsNumberCompare(TsNumberRef a, TsNumberRef b) {
  require(a, kTsTypeIDNumber, __func__);
  require(b, kTsTypeIDNumber, __func__);
  int r = compare(*a, *b);
  return r < 0 ? kTsCompareLessThan : (r > 0 ? kTsCompareGreaterThan : kTsCompareEqualTo);
}

// ---------------------------------------------------------------------------------------------
// Booleans

bool TsBoolean::equals(const Object& other) const { return fValue == static_cast<const TsBoolean&>(other).fValue; }
size_t TsBoolean::hash() const { return fValue ? 1 : 2; }
void TsBoolean::describe(std::string& out, int) const { out += fValue ? "true" : "false"; }

namespace {
constinit TsBoolean gTrue(true);
constinit TsBoolean gFalse(false);
}  // namespace

const TsBooleanRef kTsBooleanTrue = &gTrue;
const TsBooleanRef kTsBooleanFalse = &gFalse;

TsTypeID TsBooleanGetTypeID() { return kTsTypeIDBoolean; }

bool TsBooleanGetValue(TsBooleanRef b) {
  require(b, kTsTypeIDBoolean, __func__);
  return b->fValue;
}
