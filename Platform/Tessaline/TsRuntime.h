#pragma once
// Runtime classes: object kinds that a library above this layer defines, each registered once by
// name with a finaliser and a debug description. Their instances are ordinary Tessaline objects
// (TsRetain, TsRelease, TsDescription, TsGetTypeID) whose memory comes from a caller's allocator
// and holds a payload of the class's own.
//
//   static const TsRuntimeClass kClass{"TelephonyClient", &finalize, &describe};
//   static const TsTypeID id = TsRuntimeRegisterClass(&kClass);        // once per process
//   TsTypeRef object = TsRuntimeCreateInstance(allocator, id, sizeof(State));  // null on failure
//   new (TsRuntimeGetPayload(object)) State(...);
//   TsRelease(object);  // the last release runs finalize, then gives the memory back
//
// The finaliser runs on the thread of the last release, before the memory is freed; it must
// destroy what it placed in the payload. Instances compare equal only to themselves.

#include <cstddef>
#include <string>

#include "Platform/Tessaline/TsBase.h"

struct TsRuntimeClass {
  const char* className;                     // kept, never copied: a literal
  void (*finalize)(TsTypeRef object);        // may be null
  std::string (*copyDebugDesc)(TsTypeRef object);  // null: "<className %p>"
};

// The class's type id (never one of the built-in ids); registering the same class again gives
// the same id. kTsTypeIDNotAnObject for a null class or a class without a name.
TsTypeID TsRuntimeRegisterClass(const TsRuntimeClass* cls);
// A new instance with one retain and `payloadSize` zeroed bytes of payload, its memory from
// `allocator` (kTsAllocatorDefault: malloc). Null when the id is not a registered class or the
// allocator gives no memory.
TsTypeRef TsRuntimeCreateInstance(TsAllocatorRef allocator, TsTypeID typeID, size_t payloadSize);
// The payload of an instance (aligned for any type); null for null and for built-in objects.
void* TsRuntimeGetPayload(TsTypeRef object);
// The allocator an instance was made with (kTsAllocatorDefault for malloc and for built-in
// objects).
TsAllocatorRef TsRuntimeGetAllocator(TsTypeRef object);
// The registered class name of a runtime type id, null otherwise.
const char* TsRuntimeClassName(TsTypeID typeID);
