#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/LocationEvents.h"

std::shared_ptr<HvLocationBasedCountryDetermination> HvLocationBasedCountryDetermination::create() {
  return make_shared_ptr(new HvLocationBasedCountryDetermination);
}

HvLocationBasedCountryDetermination::HvLocationBasedCountryDetermination()
    : SharedSynchronizable("HvLocationBasedCountryDetermination") {}

void HvLocationBasedCountryDetermination::setCivicInfo(const std::string& country, const std::string& state,
                                                       const std::string& city, const std::string& postalCode) {
  execute([self = shared_from_this(), info = CivicInfo{0, 0, country, state, city, postalCode}]() mutable {
    self->setCivicInfo_sync(std::move(info));
  });
}

CivicInfo HvLocationBasedCountryDetermination::copyCivicInfo() const {
  return executeSync([this] { return fCivicInfo; });
}

bool HvLocationBasedCountryDetermination::requestCivicInfo() { return fRequestCivicInfoAnswer.load(); }

void HvLocationBasedCountryDetermination::setCoordinatesForTesting(double latitude, double longitude) {
  executeSync([this, latitude, longitude] {
    fCivicInfo.fLatitude = latitude;
    fCivicInfo.fLongitude = longitude;
  });
}

void HvLocationBasedCountryDetermination::setCivicInfo_sync(CivicInfo info) {
  assertSynchronized();
  // The address itself stays out of the log: only its country.
  HVU_LOG(makeNamedLogger("HvLocationBasedCountryDetermination"), 40, "setCivicInfo: civic address for country '%s'",
          info.fCountry.c_str());
  // The coordinates are those of the fix the address was looked up for.
  info.fLatitude = fCivicInfo.fLatitude;
  info.fLongitude = fCivicInfo.fLongitude;
  fCivicInfo = std::move(info);
  HVU_LOG(makeNamedLogger("HvLocationBasedCountryDetermination"), 40, "setCivicInfo was called without a helper");
  if (!fCivicInfo.fCountry.empty()) event::gCivicCountryAvailable();
  if (!fCivicInfo.fState.empty()) event::gCivicStateAvailable();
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
