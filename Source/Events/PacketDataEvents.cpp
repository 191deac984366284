/*
 * Converts between proxy dictionaries and lists of address strings. Reading ignores the keys and
 * looks inside arrays one level deep, so a dictionary made here reads back as the same addresses
 * in order.
 */
#include "Source/Events/PacketDataEvents.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

std::vector<std::string> proxyAddresses(TsDictionaryRef proxies) {
  std::vector<std::string> addresses;
  if (!proxies) return addresses;
  // Values of other types are skipped, an array inside an array included.
  auto take = [&](TsTypeRef value) {
    if (TsGetTypeID(value) == TsStringGetTypeID()) addresses.emplace_back(TsStringGetView(static_cast<TsStringRef>(value)));
  };
  TsDictionaryApply(proxies, [&](TsStringRef, TsTypeRef value) {
    if (TsGetTypeID(value) == TsArrayGetTypeID()) {
      TsArrayApply(static_cast<TsArrayRef>(value), take);
    } else {
      take(value);
    }
  });
  return addresses;
}

hvu::ts::TsSharedRef<TsDictionaryRef> makeProxyDictionary(const std::vector<std::string>& addresses) {
  TsMutableDictionaryRef dictionary = TsDictionaryCreateMutable();
  TsMutableArrayRef list = TsArrayCreateMutable();
  for (const std::string& address : addresses) {
    TsStringRef text = TsStringCreateWithStdString(address);
    TsArrayAppendValue(list, text);
    TsRelease(text);
  }
  // An empty list still yields the key, with an empty array.
  TsDictionarySetValueForKey(dictionary, "pcscf", list);
  TsRelease(list);
  // The result takes over the creation reference, hence no release here.
  return hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(dictionary);
}
