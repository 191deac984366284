#pragma once
// Core of the Tessaline object model: every value (string, number, boolean, data, date, array,
// dictionary, UUID, URL, bundle, ...) is a reference-counted object reached through an opaque
// "Ref" pointer. Any Ref converts to `TsTypeRef`.
//
//   TsStringRef s = TsStringCreateWithCString("hello");   // Create/Copy: the caller owns one retain
//   TsTypeID t = TsGetTypeID(s);                          // kTsTypeIDString
//   TsRelease(s);
//
// Retain and release are atomic, so a Ref may be shared between threads. Immutable objects may be
// read from any thread at once; a mutable array or dictionary is used by one thread at a time.
// Functions named Create or Copy hand the caller a retain it must release (or give to a
// `hvu::ts::TsSharedRef`, TsSharedRef.h); Get functions return a borrowed object.

#include <cstddef>
#include <cstdint>
#include <string>

using TsTypeRef = const void*;
using TsPropertyListRef = const void*;  // a string, number, boolean, data, date, array or dictionary
using TsIndex = int64_t;

enum TsTypeID : uint32_t {
  kTsTypeIDNotAnObject = 0,
  kTsTypeIDString = 1,
  kTsTypeIDNumber = 2,
  kTsTypeIDBoolean = 3,
  kTsTypeIDData = 4,
  kTsTypeIDDate = 5,
  kTsTypeIDArray = 6,
  kTsTypeIDDictionary = 7,
  kTsTypeIDUUID = 8,
  kTsTypeIDURL = 9,
  kTsTypeIDBundle = 10,
  kTsTypeIDUserNotification = 11,
  kTsTypeIDTimeZone = 12,
};

enum TsComparisonResult : int32_t {
  kTsCompareLessThan = -1,
  kTsCompareEqualTo = 0,
  kTsCompareGreaterThan = 1,
};

inline constexpr TsIndex kTsNotFound = -1;

struct TsRange {
  TsIndex location;
  TsIndex length;
};
inline constexpr TsRange TsRangeMake(TsIndex location, TsIndex length) { return {location, length}; }

// Null-safe: TsRetain(nullptr) returns nullptr, TsRelease(nullptr) does nothing.
TsTypeRef TsRetain(TsTypeRef object);
void TsRelease(TsTypeRef object);
int32_t TsGetRetainCount(TsTypeRef object);  // for tests; immortal objects report a large count

TsTypeID TsGetTypeID(TsTypeRef object);  // kTsTypeIDNotAnObject for null
const char* TsTypeIDName(TsTypeID type);  // "string", "number", ...

// Value equality: same kind and same contents (numbers compare exactly across integer and real
// kinds; containers element by element). Two nulls are equal; null and an object are not.
bool TsEqual(TsTypeRef a, TsTypeRef b);
size_t TsHash(TsTypeRef object);

// A printable form for logs: strings as their text, numbers in decimal, containers nested in an
// old-style property-list notation. "(null)" for null.
std::string TsDescription(TsTypeRef object);

// Raw blocks with an allocator that callers can replace (a test can make allocation fail).
struct TsAllocator;
using TsAllocatorRef = const TsAllocator*;
inline constexpr TsAllocatorRef kTsAllocatorDefault = nullptr;  // malloc/free
struct TsAllocatorCallbacks {
  void* context;
  void* (*allocate)(size_t size, void* context);
  void (*deallocate)(void* block, void* context);
};
// The allocator lives until the process ends (they are few and made once).
TsAllocatorRef TsAllocatorCreate(const TsAllocatorCallbacks& callbacks);
void* TsAllocatorAllocate(TsAllocatorRef allocator, size_t size);
void TsAllocatorDeallocate(TsAllocatorRef allocator, void* block);
