#pragma once
// Carrier settings for tests of the data-indicator override: the string of
// "DataIndicatorOverride" by bundle domain; every other key is absent.
//
//   wdtest::DataIndicatorSettings settings;
//   settings.values = {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}};
//   bindCarrierSettings(&settings);

#include <map>
#include <string>

#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"

namespace wdtest {

// Carrier-bundle values by domain, for the data indicator override.
class DataIndicatorSettings : public CarrierSettingsLookup {
 public:
  std::map<std::string, std::string> values;  // domain -> "DataIndicatorOverride"
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool) override {
    auto it = values.find(std::string(TsStringGetView(domain)));
    if (TsStringGetView(key) != "DataIndicatorOverride" || it == values.end()) {
      return defaultValue ? TsRetain(defaultValue) : nullptr;
    }
    return TsStringCreateWithStdString(it->second);
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool flag) override {
    return copyValue(domain, key, defaultValue, flag);
  }
};

}  // namespace wdtest
