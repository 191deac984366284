#pragma once
// Dictionaries with string keys. The dictionary retains its keys and values; enumeration runs in
// ascending order of the keys' UTF-8 bytes, so output is stable.
//
//   TsMutableDictionaryRef d = TsDictionaryCreateMutable();
//   TsDictionarySetValue(d, TSSTR("Modem"), path);          // replaces an existing value
//   TsTypeRef v = TsDictionaryGetValue(d, TSSTR("Modem"));   // borrowed, null when absent
//   TsDictionaryRef copy = TsDictionaryCreateCopy(d);        // independent of `d`
//   TsDictionaryApply(d, [](TsStringRef key, TsTypeRef value) { ... });

#include <functional>
#include <string_view>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

struct TsDictionary;
using TsDictionaryRef = const TsDictionary*;
using TsMutableDictionaryRef = TsDictionary*;

TsTypeID TsDictionaryGetTypeID();
TsDictionaryRef TsDictionaryCreate(const TsStringRef* keys, const TsTypeRef* values, size_t count);
TsDictionaryRef TsDictionaryCreateCopy(TsDictionaryRef dict);  // shallow, immutable
TsMutableDictionaryRef TsDictionaryCreateMutable();
TsMutableDictionaryRef TsDictionaryCreateMutableCopy(TsDictionaryRef dict);  // shallow
bool TsDictionaryIsMutable(TsDictionaryRef dict);

TsIndex TsDictionaryGetCount(TsDictionaryRef dict);  // 0 for null
TsTypeRef TsDictionaryGetValue(TsDictionaryRef dict, TsStringRef key);
TsTypeRef TsDictionaryGetValueForKey(TsDictionaryRef dict, std::string_view key);
bool TsDictionaryContainsKey(TsDictionaryRef dict, TsStringRef key);
// Keys and values in key order into caller arrays of GetCount entries (either may be null).
void TsDictionaryGetKeysAndValues(TsDictionaryRef dict, TsStringRef* keys, TsTypeRef* values);
void TsDictionaryApply(TsDictionaryRef dict, const std::function<void(TsStringRef key, TsTypeRef value)>& f);

// Mutation of an immutable dictionary, or a null key or value, is a broken invariant (fatal).
void TsDictionarySetValue(TsMutableDictionaryRef dict, TsStringRef key, TsTypeRef value);
void TsDictionarySetValueForKey(TsMutableDictionaryRef dict, std::string_view key, TsTypeRef value);
void TsDictionaryRemoveValue(TsMutableDictionaryRef dict, TsStringRef key);
void TsDictionaryRemoveAllValues(TsMutableDictionaryRef dict);
