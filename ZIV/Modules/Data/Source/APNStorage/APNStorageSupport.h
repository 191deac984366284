#pragma once
// What the APN storages of this folder share: their loggers, carrier look-ups and list lines.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Logger.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"

namespace apn_storage {

inline constexpr const char* kCarrierDataDomain = "com.vorlane.carrier.data";
inline constexpr const char* kCarrierDomain = "com.vorlane.carrier";
inline constexpr const char* kOperatorDomain = "com.vorlane.operator";
inline constexpr uint32_t kAllCellularTechnologies = 44;  // GSM/UMTS, CDMA, LTE

using APNList = std::vector<std::shared_ptr<APNInfo>>;

// "<storage>:<operation>", e.g. "DATA:cb-apn:refresh".
hvu::StaticLogger logger(const char* storage, const char* operation);

// A carrier value: the default bundle's overridden by the domain's (`fromDomainOnly` false), or
// the domain's alone. Null when absent.
hvu::ts::TsTypeSharedRef carrierValue(const char* domain, const char* key, bool fromDomainOnly);
// The dictionary's value under `key` when it has type T, else null.
template <typename T>
T valueOf(TsTypeRef dict, std::string_view key) {
  return hvu::ts::as<T>(TsDictionaryGetValueForKey(hvu::ts::as<TsDictionaryRef>(dict), key));
}
bool boolValue(TsTypeRef value, bool fallback);

// Calls `each` with every dictionary of `apns` and its index; an element of another type is
// skipped with the line "Skipping <what> APN <index>: not a dictionary".
void forEachAPNDictionary(TsArrayRef apns, const hvu::StaticLogger& log, const std::string& what,
                          const std::function<void(TsDictionaryRef apn, TsIndex index)>& each);

// The first record whose tech-type mask (or type mask) shares a bit with `typeMask`.
std::shared_ptr<APNInfo> firstServing(const APNList& list, uint32_t typeMask, bool useTechTypeMask);

// "%zu, %s" per record.
void logRecords(const hvu::StaticLogger& log, const APNList& list);
// The dump's "\tAPNx%zu: %s" lines on "DATA:".
void dumpRecords(const APNList& list);

}  // namespace apn_storage
