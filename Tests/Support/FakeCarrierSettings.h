#pragma once
// A carrier-settings look-up that answers what a test sets (Source/Base/UpwardFacades.h).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"

namespace wdtest {

// The values of one carrier-settings domain ("com.vorlane.carrier" unless named) by key, as a test
// sets them; every other key and domain is absent. Bind it with bindCarrierSettings.
class FakeCarrierSettings final : public CarrierSettingsLookup {
 public:
  explicit FakeCarrierSettings(std::string domain = "com.vorlane.carrier") : fDomain(std::move(domain)) {}
  ~FakeCarrierSettings() override { clear(); }
  void set(const std::string& key, TsTypeRef value) {  // takes the caller's retain
    std::lock_guard<std::mutex> held(fLock);
    if (fValues.count(key)) TsRelease(fValues[key]);
    fValues[key] = value;
  }
  void setString(const std::string& key, const std::string& value) { set(key, TsStringCreateWithStdString(value)); }
  void setBool(const std::string& key, bool value) { set(key, TsRetain(TsBooleanGet(value))); }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    for (auto& [k, v] : fValues) TsRelease(v);
    fValues.clear();
    fDomainLookups.clear();
  }
  // The keys asked of the domain alone, in order.
  std::vector<std::string> domainLookups() const {
    std::lock_guard<std::mutex> held(fLock);
    return fDomainLookups;
  }
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef def, bool) override { return find(domain, key, def); }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef def, bool) override {
    {
      std::lock_guard<std::mutex> held(fLock);
      fDomainLookups.emplace_back(TsStringGetView(key));
    }
    return find(domain, key, def);
  }

 private:
  TsTypeRef find(TsStringRef domain, TsStringRef key, TsTypeRef def) {
    std::lock_guard<std::mutex> held(fLock);
    auto it = fValues.find(std::string(TsStringGetView(key)));
    if (TsStringGetView(domain) != fDomain || it == fValues.end()) return TsRetain(def);
    return TsRetain(it->second);
  }
  const std::string fDomain;
  mutable std::mutex fLock;
  std::map<std::string, TsTypeRef> fValues;
  std::vector<std::string> fDomainLookups;
};

}  // namespace wdtest
