#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"

#include "Source/Base/ModuleLoggers.h"

std::shared_ptr<HvLocationBasedCountryDetermination> HvLocationBasedCountryDetermination::create() {
  return make_shared_ptr(new HvLocationBasedCountryDetermination);
}

HvLocationBasedCountryDetermination::HvLocationBasedCountryDetermination()
    : SharedSynchronizable("HvLocationBasedCountryDetermination") {}

void HvLocationBasedCountryDetermination::setCivicInfo(const std::string& country, const std::string& state,
                                                       const std::string& city, const std::string& postalCode) {
  execute([self = shared_from_this(), info = CivicInfo{country, state, city, postalCode}]() mutable {
    self->setCivicInfo_sync(std::move(info));
  });
}

CivicInfo HvLocationBasedCountryDetermination::copyCivicInfo() const {
  return executeSync([this] { return fCivicInfo; });
}

void HvLocationBasedCountryDetermination::setCivicInfo_sync(CivicInfo info) {
  assertSynchronized();
  // The address itself stays out of the log: only its country.
  HVU_LOG(makeNamedLogger("HvLocationBasedCountryDetermination"), 40, "setCivicInfo: civic address for country '%s'",
          info.fCountry.c_str());
  fCivicInfo = std::move(info);
  HVU_LOG(makeNamedLogger("HvLocationBasedCountryDetermination"), 40, "setCivicInfo was called without a helper");
}

void HvLocationBasedCountryDetermination::setVoWiFiFeatureEnabled(bool enabled) {
  execute([self = shared_from_this(), enabled] { self->setVoWiFiFeatureEnabled_sync(enabled); });
}

bool HvLocationBasedCountryDetermination::isVoWiFiFeatureEnabled() const {
  return executeSync([this] { return fVoWiFiFeatureEnabled; });
}

void HvLocationBasedCountryDetermination::setVoWiFiFeatureEnabled_sync(bool enabled) {
  assertSynchronized();
  HVU_LOG(makeNamedLogger("HvLocationBasedCountryDetermination"), 40, "setVoWiFiFeatureEnabled: %d", enabled);
  fVoWiFiFeatureEnabled = enabled;
}
