#pragma once
// Property lists: XML and binary forms in memory and in files.
//
//   using namespace hvu::ts;
//   auto dict = TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile("/var/x/a.plist"));
//   if (!dict) { /* missing, unreadable, not a property list, or not a dictionary: already logged */ }
//
//   std::string error;
//   auto any = TsTypeSharedRef::adopt(TsPropertyListCreateFromFile(path, kTsPropertyListMutableContainers,
//                                                                   nullptr, &error));
//   TsPropertyListWriteToFile(dict, path, kTsPropertyListBinaryFormat, &error);  // atomic replace
//
// Paths are device paths ("/var/wireless/Library/..."): the layer maps them under the platform
// root (Platform/Root) itself. Writing goes to a temporary file in the same folder, which is then
// renamed over the old file; the old file's mode is kept (0644 for a new file). Reading checks the
// whole input before any value is made, so broken input gives null and an error text, never a
// partial value: at most 64 MiB, nesting at most 512 deep, at most 2,000,000 values.

#include <string>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"

enum TsPropertyListFormat : uint32_t {
  kTsPropertyListXMLFormat = 100,
  kTsPropertyListBinaryFormat = 200,
};

enum TsPropertyListMutability : uint32_t {
  kTsPropertyListImmutable = 0,
  kTsPropertyListMutableContainers = 1,
  kTsPropertyListMutableContainersAndLeaves = 2,  // data objects are mutable too
};

// True when `plist` holds only property-list types (string, number, boolean, data, date, array,
// dictionary), nested at most 512 deep.
bool TsPropertyListIsValid(TsPropertyListRef plist);
// A deep copy with the given mutability (null when `plist` is not a valid property list).
TsPropertyListRef TsPropertyListCreateDeepCopy(TsPropertyListRef plist, TsPropertyListMutability mutability);

// Parse either form (found from the content); `format` receives the form when not null. On
// failure: null, and `error` (when not null) says why. These do not log.
TsPropertyListRef TsPropertyListCreateWithBytes(const void* bytes, size_t length, TsPropertyListMutability mutability,
                                                TsPropertyListFormat* format, std::string* error);
TsPropertyListRef TsPropertyListCreateWithData(TsDataRef data, TsPropertyListMutability mutability,
                                               TsPropertyListFormat* format, std::string* error);
// Serialise; null (with `error`) when `plist` is not a valid property list.
TsDataRef TsPropertyListCreateData(TsPropertyListRef plist, TsPropertyListFormat format, std::string* error);

// Files. Failures log one line naming the path and the cause, and fill `error` when given.
TsPropertyListRef TsPropertyListCreateFromFile(const std::string& devicePath, TsPropertyListMutability mutability,
                                               TsPropertyListFormat* format, std::string* error);
// The dictionary at the root of the file; null (logged) when the root is another type.
TsDictionaryRef TsPropertyListCopyDictionaryFromFile(const std::string& devicePath,
                                                     TsPropertyListMutability mutability = kTsPropertyListImmutable);
bool TsPropertyListWriteToFile(TsPropertyListRef plist, const std::string& devicePath, TsPropertyListFormat format,
                               std::string* error);

namespace ts {
// For the keyed-archive decoder (TsKeyedArchive.h): the binary form (only) with each UID read as
// the dictionary {kKeyedArchiveUidKey: n}; immutable; null, with `error`, on any fault.
inline constexpr const char* kKeyedArchiveUidKey = "CF$UID";
TsPropertyListRef readBinaryKeepingUids(const void* bytes, size_t length, std::string* error);
}  // namespace ts

namespace ts::testing {
// Called after the temporary file is complete and before the rename; returning false stops the
// write there, as a crash would (the temporary file stays, the old file is untouched).
using WriteInterruption = bool (*)(const char* temporaryHostPath);
void setWriteInterruption(WriteInterruption hook);
}  // namespace ts::testing
