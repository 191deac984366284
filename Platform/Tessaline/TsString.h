#pragma once
// Immutable Unicode strings, stored as UTF-8.
//
//   TsStringRef s = TsStringCreateWithCString("Version 10.1");
//   TsStringCompare(a, b, kTsCompareNumerically);       // "9.2" < "10.1", "1.9" < "1.10"
//   TsStringHasPrefix(s, p, kTsCompareCaseInsensitive);  // anchored at the first character
//   char buf[32];
//   if (!TsStringGetCString(s, buf, sizeof buf, kTsStringEncodingUTF8)) { /* did not fit */ }
//   TsStringRef k = TSSTR("constant");                   // never released, no need to release
//
// Lengths and ranges count Unicode characters (code points); TsStringGetUTF8Length counts bytes.
// Text that is not valid in its encoding makes the Create functions return null.

#include <string>
#include <string_view>

#include "Platform/Tessaline/TsBase.h"

struct TsString;
using TsStringRef = const TsString*;

enum TsStringEncoding : uint32_t {
  kTsStringEncodingUTF8 = 0x08000100,
  kTsStringEncodingASCII = 0x0600,
  kTsStringEncodingISOLatin1 = 0x0201,
};

using TsStringCompareFlags = uint32_t;
enum : uint32_t {
  kTsCompareCaseInsensitive = 1u << 0,
  kTsCompareBackwards = 1u << 2,   // find: search from the end
  kTsCompareAnchored = 1u << 3,    // find: only at the start (or, with backwards, the end)
  kTsCompareNumerically = 1u << 6, // compare: runs of decimal digits compare by value
};

TsStringRef TsStringCreateWithCString(const char* text, TsStringEncoding encoding = kTsStringEncodingUTF8);
TsStringRef TsStringCreateWithBytes(const void* bytes, size_t length, TsStringEncoding encoding);
TsStringRef TsStringCreateWithStdString(std::string_view utf8);
TsStringRef TsStringCreateWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
TsStringRef TsStringCreateCopy(TsStringRef s);  // immutable: the same object, retained
TsStringRef TsStringCreateWithSubstring(TsStringRef s, TsRange characters);  // null when out of range
TsStringRef TsStringCreateByCombiningStrings(const TsStringRef* strings, size_t count, TsStringRef separator);

// An interned constant that lives until the process ends; retain and release do nothing on it.
TsStringRef TsStringGetConstant(std::string_view utf8);
#define TSSTR(literal) ([]() -> TsStringRef { static const TsStringRef s = ::TsStringGetConstant(literal); return s; }())

TsTypeID TsStringGetTypeID();
TsIndex TsStringGetLength(TsStringRef s);      // characters
size_t TsStringGetUTF8Length(TsStringRef s);   // bytes, without a terminator
uint32_t TsStringGetCharacterAtIndex(TsStringRef s, TsIndex index);  // code point; 0 when outside

// The UTF-8 bytes, NUL-terminated, owned by the string. Never null for a non-null string.
const char* TsStringGetUTF8(TsStringRef s);
std::string_view TsStringGetView(TsStringRef s);

// Converts the whole string into `buffer` with a terminating zero. False when a character has no
// form in the encoding or when the result with its terminator does not fit; the buffer then
// holds an empty string (never a cut one).
bool TsStringGetCString(TsStringRef s, char* buffer, size_t bufferSize, TsStringEncoding encoding);
// Bytes the whole string needs in the encoding, without a terminator; false when a character has
// no form in it.
bool TsStringGetEncodedLength(TsStringRef s, TsStringEncoding encoding, size_t* length);

TsComparisonResult TsStringCompare(TsStringRef a, TsStringRef b, TsStringCompareFlags flags = 0);
bool TsStringHasPrefix(TsStringRef s, TsStringRef prefix, TsStringCompareFlags flags = 0);
bool TsStringHasSuffix(TsStringRef s, TsStringRef suffix, TsStringCompareFlags flags = 0);
// Location and length in characters of the first (or, backwards, last) match; kTsNotFound when none.
TsRange TsStringFind(TsStringRef s, TsStringRef find, TsStringCompareFlags flags = 0);

// The part of a string before the first `separator`, or every part, as new strings.
struct TsArray;
const TsArray* TsStringCreateArrayBySeparatingStrings(TsStringRef s, TsStringRef separator);
TsStringRef TsStringCreateLowercase(TsStringRef s);
TsStringRef TsStringCreateUppercase(TsStringRef s);

// Parses a decimal integer of the whole string (leading and trailing blanks allowed); false
// otherwise or on overflow.
bool TsStringGetInt64Value(TsStringRef s, int64_t* value);
