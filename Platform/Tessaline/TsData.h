#pragma once
// Byte strings: immutable data and mutable data.
//
//   TsDataRef d = TsDataCreate(bytes, 16);
//   const uint8_t* p = TsDataGetBytePtr(d); size_t n = TsDataGetLength(d);
//   TsMutableDataRef m = TsDataCreateMutable(); TsDataAppendBytes(m, p, n);

#include <cstdint>

#include "Platform/Tessaline/TsBase.h"

struct TsData;
using TsDataRef = const TsData*;
using TsMutableDataRef = TsData*;

TsTypeID TsDataGetTypeID();
TsDataRef TsDataCreate(const void* bytes, size_t length);
TsDataRef TsDataCreateCopy(TsDataRef data);  // an immutable copy (the same object when immutable)
TsMutableDataRef TsDataCreateMutable();
TsMutableDataRef TsDataCreateMutableCopy(TsDataRef data);
size_t TsDataGetLength(TsDataRef data);
const uint8_t* TsDataGetBytePtr(TsDataRef data);  // null only for an empty data
uint8_t* TsDataGetMutableBytePtr(TsMutableDataRef data);
void TsDataAppendBytes(TsMutableDataRef data, const void* bytes, size_t length);
void TsDataSetLength(TsMutableDataRef data, size_t length);  // new bytes are zero
bool TsDataIsMutable(TsDataRef data);
