/*
 * Stands in for carrier settings and device capabilities, so a test chooses what the code under
 * test reads. Carrier values sit in one mutex-guarded map that owns a reference to each, while the
 * capabilities double answers with fixed values apart from an adjustable core type.
 */
#pragma once
// Doubles of the maximum-data-rate tests: the carrier's values and the device's core type.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"

namespace maxratetest {

// Carrier values of "com.vorlane.carrier" (and "_2"), by key.
class FakeCarrier final : public CarrierSettingsLookup {
 public:
  ~FakeCarrier() override { clear(); }
  // Takes over the caller's reference without retaining it, so pass an owned one; a value already
  // stored under that domain and key is released.
  void set(const std::string& key, TsTypeRef value, const std::string& domain = "com.vorlane.carrier") {
    std::lock_guard<std::mutex> held(fLock);
    auto& slot = fValues[domain + "/" + key];
    if (slot) TsRelease(slot);
    slot = value;
  }
  // The retain supplies the reference that set() consumes.
  void setBool(const std::string& key, bool value) { set(key, TsRetain(TsBooleanGet(value))); }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    for (auto& [k, v] : fValues) TsRelease(v);
    fValues.clear();
  }
  // The result is retained even when it is the default, so the caller releases it either way.
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef def, bool) override {
    std::lock_guard<std::mutex> held(fLock);
    auto it = fValues.find(std::string(TsStringGetView(domain)) + "/" + std::string(TsStringGetView(key)));
    return TsRetain(it == fValues.end() ? def : it->second);
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef def, bool flag) override {
    return copyValue(domain, key, def, flag);
  }

 private:
  std::mutex fLock;
  // Keyed by domain, slash and key, as in "com.vorlane.carrier_2/Show4GSwitch", which keeps the
  // two carriers' values apart.
  std::map<std::string, TsTypeRef> fValues;
};

class FakeCapabilities final : public CapabilitiesHandler {
 public:
  static std::shared_ptr<FakeCapabilities> make() { return make_shared_ptr(new FakeCapabilities); }
  // Atomic, so a test may change it while another thread queries.
  std::atomic<int32_t> coreType{1};
  void bootstrap() override {}
  int32_t queryCapability() override { return 0; }
  int32_t getCoreType() override { return coreType; }
  int32_t getMmiSupport() override { return 0; }
  AgentCapability getAgentCapability() override { return {}; }
  void setAgentCapability(bool) override {}
  void refreshCapabilities() override {}
};

}  // namespace maxratetest
