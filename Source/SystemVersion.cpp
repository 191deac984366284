/*
 * Looks up a single string in the system version property list, checking the type at each step and
 * answering an empty string when one does not fit.
 */
#include "Source/SystemVersion.h"

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

std::string readSystemVersionValue(const char* key) {
  using namespace hvu::ts;
  auto plist = TsSharedRef<TsTypeRef>::adopt(TsPropertyListCreateFromFile(kSystemVersionFile,
                                                                         kTsPropertyListImmutable, nullptr, nullptr));
  if (TsGetTypeID(plist.get()) != kTsTypeIDDictionary) return {};
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(key));
  TsTypeRef value = TsDictionaryGetValue(static_cast<TsDictionaryRef>(plist.get()), name.get());
  if (TsGetTypeID(value) != kTsTypeIDString) return {};
  char buffer[32] = {};
  // The buffer takes 31 bytes and the closing NUL; a longer value fails here and gives an empty
  // result, not a shortened one.
  if (!TsStringGetCString(static_cast<TsStringRef>(value), buffer, sizeof buffer, kTsStringEncodingUTF8)) return {};
  return buffer;
}
