#pragma once
// Doubles of what the APN storages read: carrier values per domain, the bundle names, and
// property lists written as JSON.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Tests/Support/FakeBundleHandler.h"
#include "Tests/Support/LogCapture.h"

namespace apntest {

// Every test's APN records carry the password "s3cret": no line of the whole test may show it.
class NoPasswordInAnyLine {
 public:
  ~NoPasswordInAnyLine() {
    for (const auto& text : fAll->texts()) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }

 private:
  wdtest::ScopedLogCapture fAll;
};

// The records a storage's dump shows ("\tAPNx<i>: <record>" on "DATA:"), in order; `log` is
// cleared first.
template <typename Storage>
std::vector<std::string> dumpedRecords(wdtest::LogCapture& log, Storage& storage) {
  log.clear();
  storage.dump();
  std::vector<std::string> out;
  for (const auto& line : log.textsOf("DATA:")) {
    if (line.rfind("\tAPNx", 0) == 0) out.push_back(line.substr(line.find(": ") + 2));
  }
  return out;
}

inline hvu::ts::TsTypeSharedRef plistFromJson(const std::string& json) {
  return hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(vemo::fromJson(json)));
}
inline hvu::ts::TsSharedRef<TsDictionaryRef> dictFromJson(const std::string& json) {
  return hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(json)));
}
inline std::string jsonOf(TsTypeRef value) { return vemo::toJson(hvu::ts_to_vemo(value)); }

// Carrier values by domain; copyValue also falls back to the values set for "default" (the
// default bundle), copyValueFromDomain does not. Bound for the object's life.
class CarrierValues final : public CarrierSettingsLookup {
 public:
  CarrierValues() { bindCarrierSettings(this); }
  ~CarrierValues() override { bindCarrierSettings(nullptr); }
  void set(const std::string& domain, const std::string& key, const std::string& json) {
    std::lock_guard<std::mutex> held(fLock);
    fValues[domain][key] = plistFromJson(json);
  }
  void remove(const std::string& domain, const std::string& key) {
    std::lock_guard<std::mutex> held(fLock);
    fValues[domain].erase(key);
  }
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef def, bool) override {
    if (TsTypeRef v = find(std::string(TsStringGetView(domain)), key)) return v;
    if (TsTypeRef v = find("default", key)) return v;
    return TsRetain(def);
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef def, bool) override {
    if (TsTypeRef v = find(std::string(TsStringGetView(domain)), key)) return v;
    return TsRetain(def);
  }

 private:
  TsTypeRef find(const std::string& domain, TsStringRef key) {
    std::lock_guard<std::mutex> held(fLock);
    auto d = fValues.find(domain);
    if (d == fValues.end()) return nullptr;
    auto k = d->second.find(std::string(TsStringGetView(key)));
    return k == d->second.end() ? nullptr : k->second.retain();
  }
  std::mutex fLock;
  std::map<std::string, std::map<std::string, hvu::ts::TsTypeSharedRef>> fValues;
};

}  // namespace apntest
