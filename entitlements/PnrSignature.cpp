#include "entitlements/PnrSignature.h"

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/PreferenceHelpers.h"

namespace entitlements {

TsMutableDictionaryRef copyPnrSignatureDictionary(const PhoneNumberInfo& info) {
  using namespace hvu::ts;
  TsMutableDictionaryRef record = TsDictionaryCreateMutable();
  auto put = [&](const char* key, const std::string& text) {
    auto value = TsStringSharedRef::adopt(TsStringCreateWithStdString(text));
    if (value) TsDictionarySetValue(record, TsStringGetConstant(key), value.get());
  };
  put(kCarrierPhoneNumberSignature, info.signature);
  put(kCarrierPhoneNumberSignatureVersion, info.signatureVersion);
  return record;
}

bool serializePnrSignature(TsStringRef cacheName, TsDictionaryRef record) {
  using namespace hvu::ts;
  if (!record) return false;
  std::string error;
  auto plist = TsDataSharedRef::adopt(TsPropertyListCreateData(record, kTsPropertyListBinaryFormat, &error));
  auto empty = TsDataSharedRef::adopt(TsDataCreate(nullptr, 0));
  return writeKeychainCache(cacheName, plist.get(), empty.get());
}

}  // namespace entitlements
