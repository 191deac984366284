// Values for the relay's records in tests: Tessaline strings, numbers, data, dictionaries and
// arrays built in one expression, records sealed and opened with an account secret, and the
// phone-services storage read and written by key. The crypto service reads its switch from the
// persistent store, which keeps the path it was made with, so `processStore` makes that store
// once, in the process's root, before any test root.

#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Support/ProcessRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesStorage.h"

namespace relaytest {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using Bytes = std::vector<uint8_t>;

inline const Bytes kSecret(32, 0x5a);

inline void processStore() {
  static bool made = [] {
    wdtest::useProcessRoot();
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    ZIVPersistentProperties::instance();
    return true;
  }();
  (void)made;
}

inline TsTypeSharedRef str(const std::string& s) {
  return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get());
}
inline TsTypeSharedRef num(int64_t v) { return TsTypeSharedRef::adopt(TsNumberCreateInt64(v)); }
inline TsTypeSharedRef data(const Bytes& b) { return TsTypeSharedRef::adopt(TsDataCreate(b.data(), b.size())); }
inline std::string text(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : "(none)";
}
// An entry whose value is empty is left out.
inline TsDictionarySharedRef dict(std::initializer_list<std::pair<const char*, TsTypeSharedRef>> entries) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) {
    if (v) TsDictionarySetValueForKey(d.get(), k, v.get());
  }
  return TsDictionarySharedRef(d.get());
}
inline TsTypeSharedRef val(const TsDictionarySharedRef& d) { return TsTypeSharedRef(d.get()); }
inline TsTypeSharedRef arr(std::initializer_list<TsTypeSharedRef> values) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const auto& v : values) TsArrayAppendValue(a.get(), v.get());
  return TsTypeSharedRef(a.get());
}
inline TsTypeSharedRef sealed(const TsDictionarySharedRef& content, const Bytes& secret = kSecret) {
  return TsTypeSharedRef::adopt(encryptPropertyList(content.get(), secret));
}
inline TsDictionarySharedRef opened(TsTypeRef value, const Bytes& secret = kSecret) {
  if (TsGetTypeID(value) != kTsTypeIDData) return {};
  return hvu::ts::adoptCast<TsDictionaryRef>(decryptPropertyList(static_cast<TsDataRef>(value), secret));
}
inline TsTypeSharedRef stored(const std::string& key) {
  return TsTypeSharedRef::adopt(
      PhoneServicesStorage::getInstance()->copyValue(hvu::ts::makeTsStringFromStdString(key).get()));
}
inline void store(const std::string& key, const TsTypeSharedRef& value) {
  PhoneServicesStorage::getInstance()->setValue(hvu::ts::makeTsStringFromStdString(key).get(), value.get());
}

}  // namespace relaytest
