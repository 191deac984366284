#pragma once
// Numbers (signed 32-bit, signed 64-bit, unsigned 64-bit above the signed range, and double) and
// the two boolean singletons.
//
//   TsNumberRef n = TsNumberCreateInt64(-5);
//   int32_t v;
//   if (TsNumberGetInt32(n, &v)) { ... }        // false when the value has no exact int32 form
//   TsNumberCompare(int7, real7_0) == kTsCompareEqualTo;  // exact across kinds
//   TsBooleanRef t = kTsBooleanTrue;            // singletons: retain/release do nothing
//
// Comparison across kinds is exact: 2^53 + 1 (integer) is greater than 2^53 (real). NaN equals
// NaN and sorts below every other number, so numbers have a total order.

#include "Platform/Tessaline/TsBase.h"

struct TsNumber;
using TsNumberRef = const TsNumber*;
struct TsBoolean;
using TsBooleanRef = const TsBoolean*;

enum TsNumberType : uint32_t {
  kTsNumberSInt32Type = 3,
  kTsNumberSInt64Type = 4,
  kTsNumberFloat64Type = 6,
  kTsNumberUInt64Type = 100,  // only for integers above INT64_MAX (read from property lists)
};

TsTypeID TsNumberGetTypeID();
TsNumberRef TsNumberCreateInt32(int32_t value);
TsNumberRef TsNumberCreateInt64(int64_t value);
TsNumberRef TsNumberCreateUInt64(uint64_t value);  // int64 kind when it fits
TsNumberRef TsNumberCreateDouble(double value);

TsNumberType TsNumberGetType(TsNumberRef n);
bool TsNumberIsFloatType(TsNumberRef n);
// Each getter stores the value and returns true only when the number has that exact value in the
// type (a real with a fraction, or an integer out of range, gives false; *out is then the value
// converted with saturation, truncating a fraction toward zero).
bool TsNumberGetInt32(TsNumberRef n, int32_t* out);
bool TsNumberGetInt64(TsNumberRef n, int64_t* out);
bool TsNumberGetUInt64(TsNumberRef n, uint64_t* out);
bool TsNumberGetDouble(TsNumberRef n, double* out);  // false when the integer rounds
TsComparisonResult TsNumberCompare(TsNumberRef a, TsNumberRef b);

TsTypeID TsBooleanGetTypeID();
extern const TsBooleanRef kTsBooleanTrue;
extern const TsBooleanRef kTsBooleanFalse;
bool TsBooleanGetValue(TsBooleanRef b);
inline TsBooleanRef TsBooleanGet(bool value) { return value ? kTsBooleanTrue : kTsBooleanFalse; }
