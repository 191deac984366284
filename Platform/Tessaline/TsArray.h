#pragma once
// Ordered arrays of objects. The array retains what it holds; Get functions return borrowed
// objects that live as long as the array holds them.
//
//   TsMutableArrayRef a = TsArrayCreateMutable();
//   TsArrayAppendValue(a, TSSTR("x"));
//   TsIndex n = TsArrayGetCount(a);
//   TsTypeRef first = TsArrayGetValueAtIndex(a, 0);   // null when out of range
//   TsArrayRef frozen = TsArrayCreateCopy(a);          // independent of `a`

#include <functional>

#include "Platform/Tessaline/TsBase.h"

struct TsArray;
using TsArrayRef = const TsArray*;
using TsMutableArrayRef = TsArray*;

TsTypeID TsArrayGetTypeID();
TsArrayRef TsArrayCreate(const TsTypeRef* values, size_t count);  // null values are refused
TsArrayRef TsArrayCreateCopy(TsArrayRef array);                   // shallow, immutable
TsMutableArrayRef TsArrayCreateMutable();
TsMutableArrayRef TsArrayCreateMutableCopy(TsArrayRef array);      // shallow
bool TsArrayIsMutable(TsArrayRef array);

TsIndex TsArrayGetCount(TsArrayRef array);  // 0 for null
TsTypeRef TsArrayGetValueAtIndex(TsArrayRef array, TsIndex index);
bool TsArrayContainsValue(TsArrayRef array, TsTypeRef value);  // by TsEqual
TsIndex TsArrayGetFirstIndexOfValue(TsArrayRef array, TsTypeRef value);
void TsArrayApply(TsArrayRef array, const std::function<void(TsTypeRef value)>& f);

// Mutation of an immutable array, or a null value, is a broken invariant (fatal).
void TsArrayAppendValue(TsMutableArrayRef array, TsTypeRef value);
void TsArrayInsertValueAtIndex(TsMutableArrayRef array, TsIndex index, TsTypeRef value);
void TsArraySetValueAtIndex(TsMutableArrayRef array, TsIndex index, TsTypeRef value);
void TsArrayRemoveValueAtIndex(TsMutableArrayRef array, TsIndex index);
void TsArrayRemoveAllValues(TsMutableArrayRef array);
void TsArrayAppendArray(TsMutableArrayRef array, TsArrayRef other);
