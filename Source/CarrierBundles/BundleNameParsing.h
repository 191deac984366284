#pragma once
// Bundle folder names as match fields: "<IMSI prefix or carrier ID>[_GID1-<g1>][_GID2-<g2>][_ID-<iccid>]"
// (tags in any case; the first of a repeated tag counts; other fields are logged on "cb.match"
// and skipped).
//
//   auto fields = hvu::ts::TsDictionarySharedRef::adopt(copyParsedCarrierBundleName(TSSTR("310410_GID1-ab")));
//   // {"InternationalMobileSubscriberIdentity": "310410", "GID1": "ab"}

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

inline constexpr const char* kBundleNameImsiKey = "InternationalMobileSubscriberIdentity";
inline constexpr const char* kBundleNameGid1Key = "GID1";
inline constexpr const char* kBundleNameGid2Key = "GID2";
inline constexpr const char* kBundleNameIccidKey = "IntegratedCircuitCardIdentity";

// A new mutable dictionary of the name's fields; null for no name.
TsMutableDictionaryRef parseCarrierBundleName(TsStringRef name);
// The same as an immutable dictionary (owned by the caller).
TsDictionaryRef copyParsedCarrierBundleName(TsStringRef name);
