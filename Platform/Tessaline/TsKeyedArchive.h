#pragma once
// Keyed archives (binary property lists of "$archiver", "$top" and "$objects", objects referred
// to by UID): the root object decoded into plain property-list values. Dictionaries, arrays,
// strings, numbers, booleans, data and dates come back; "$null" as a missing value (left out of
// its container, null at the top). Anything else (another class, a UID out of range, a cycle,
// a damaged list) gives no result.
//
//   auto root = TsTypeSharedRef::adopt(TsKeyedArchiveCopyRootObject(bytes, length));

#include <cstddef>

#include "Platform/Tessaline/TsBase.h"

// Owned by the caller; null when the archive cannot be decoded or its root is "$null".
TsPropertyListRef TsKeyedArchiveCopyRootObject(const void* bytes, size_t length);
