#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"

namespace apn_storage {

hvu::StaticLogger logger(const char* storage, const char* operation) {
  return makeLogger(std::string(storage) + ":" + operation);
}

hvu::ts::TsTypeSharedRef carrierValue(const char* domain, const char* key, bool fromDomainOnly) {
  TsStringRef d = TsStringGetConstant(domain);
  TsStringRef k = TsStringGetConstant(key);
  TsTypeRef value = fromDomainOnly ? carrierSettings().copyValueFromDomain(d, k, nullptr, false)
                                   : carrierSettings().copyValue(d, k, nullptr, false);
  return hvu::ts::TsTypeSharedRef::adopt(value);
}

bool boolValue(TsTypeRef value, bool fallback) {
  TsBooleanRef b = hvu::ts::as<TsBooleanRef>(value);
  return b ? TsBooleanGetValue(b) : fallback;
}

void forEachAPNDictionary(TsArrayRef apns, const hvu::StaticLogger& log, const std::string& what,
                          const std::function<void(TsDictionaryRef apn, TsIndex index)>& each) {
  for (TsIndex i = 0; i < TsArrayGetCount(apns); ++i) {
    if (TsDictionaryRef element = hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(apns, i))) {
      each(element, i);
    } else {
      HVU_LOG(log, 40, "Skipping %s APN %ld: not a dictionary", what.c_str(), static_cast<long>(i));
    }
  }
}

std::shared_ptr<APNInfo> firstServing(const APNList& list, uint32_t typeMask, bool useTechTypeMask) {
  for (const auto& apn : list) {
    if ((useTechTypeMask ? apn->fTechTypeMask : apn->fTypeMask) & typeMask) return apn;
  }
  return nullptr;
}

void logRecords(const hvu::StaticLogger& log, const APNList& list) {
  for (size_t i = 0; i < list.size(); ++i) HVU_LOG(log, 40, "%zu, %s", i, list[i]->toString().c_str());
}

void dumpRecords(const APNList& list) {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  for (size_t i = 0; i < list.size(); ++i) HVU_LOG(log, 40, "\tAPNx%zu: %s", i, list[i]->toString().c_str());
}

}  // namespace apn_storage
