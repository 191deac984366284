#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"

#include <algorithm>
#include <cctype>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/LocationEvents.h"
#include "ZIV/Modules/Data/Includes/HvWifiLocationManager.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"

namespace {
constexpr uint32_t kLocationModule = 11;  // "loc"
constexpr char kHidden[] = "********";

#define LOC_LOG(level, ...) HVU_LOG(makeModuleLogger(kLocationModule), level, __VA_ARGS__)

// A person's address and position leave the device with the logs: only whether there is one.
std::string hidden(const std::string& text) { return text.empty() ? text : kHidden; }
std::string hidden(double degrees) { return degrees == 0 ? "0" : kHidden; }
}  // namespace

std::shared_ptr<HvLocationBasedCountryDetermination> HvLocationBasedCountryDetermination::create() {
  auto object = make_shared_ptr(new HvLocationBasedCountryDetermination);
  object->execute([object = object.get()] { object->start_sync(); });
  return object;
}

HvLocationBasedCountryDetermination::HvLocationBasedCountryDetermination()
    : SharedSynchronizable("HvLocationBasedCountryDetermination") {}

HvLocationBasedCountryDetermination::~HvLocationBasedCountryDetermination() { fLocationConnection.disconnect(); }

void HvLocationBasedCountryDetermination::start_sync() {
  assertSynchronized();
  std::weak_ptr<HvLocationBasedCountryDetermination> weak = weak_from_this();
  fLocationConnection = event::gWifiLocationAvailable.connect([weak](double latitude, double longitude) {
    if (auto self = weak.lock())
      self->execute([self = self.get(), latitude, longitude] { self->handleWifiLocationAvailable_sync(latitude, longitude); });
  });
  fLatitude = 0;
  fLongitude = 0;
  fCountryCode.clear();
  fState.clear();
  fCity.clear();
  fPostalCode.clear();
  fCivicInfoHelper.reset();
  // The location framework reports on the queue its managers are made for: the main queue.
  dispatch::mainQueue()->async([weak] {
    if (!weak.lock()) return;
    auto wrapper = HvWifiLocation::create(dispatch::mainQueue());
    if (auto self = weak.lock())
      self->execute([self = self.get(), wrapper] { self->handleWifiLocationCreated_sync(wrapper); });
  });
}

void HvLocationBasedCountryDetermination::handleWifiLocationCreated_sync(std::shared_ptr<HvWifiLocation> wrapper) {
  assertSynchronized();
  LOC_LOG(40, "handleWifiLocationCreated");
  wrapper->initialize();
  fWifiLocation = std::move(wrapper);
  fWifiLocation->setVoWiFiServiceStatus(fVoWiFiFeatureEnabled);
}

void HvLocationBasedCountryDetermination::setVoWiFiServiceEnabledByUser(bool enabled) {
  execute([this, enabled] {
    if (fWifiLocation) {
      fWifiLocation->setVoWiFiServiceEnabledByUser(enabled);
    } else {
      LOC_LOG(80, "setVoWiFiServiceEnabledByUser(): WifiCalling location should be ready by now");
    }
  });
}

void HvLocationBasedCountryDetermination::setVoWiFiFeatureEnabled(bool enabled) {
  execute([this, enabled] {
    if (enabled == fVoWiFiFeatureEnabled) return;
    fVoWiFiFeatureEnabled = enabled;
    if (fWifiLocation) fWifiLocation->setVoWiFiServiceStatus(enabled);
  });
}

bool HvLocationBasedCountryDetermination::isVoWiFiFeatureEnabled() const {
  return executeSync([this] { return fVoWiFiFeatureEnabled; });
}

bool HvLocationBasedCountryDetermination::requestCivicInfo() {
  if (const int answer = fRequestAnswerOverride.load(); answer >= 0) return answer == 1;
  return executeSync([this] {
    fLatitude = 0;
    fLongitude = 0;
    if (!fWifiLocation || !fWifiLocation->isLocationServiceAuthorized()) {
      LOC_LOG(40, "HvLocationBasedCountryDetermination::requestCivicInfo location service not authorized");
      return false;
    }
    execute([this] {
      if (fWifiLocation) fWifiLocation->startLocationUpdates();
    });
    fLocationRequested = true;
    LOC_LOG(40, "HvLocationBasedCountryDetermination::requestCivicInfo: start location lookup");
    return true;
  });
}

void HvLocationBasedCountryDetermination::handleWifiLocationAvailable_sync(double latitude, double longitude) {
  assertSynchronized();
  if (fWifiLocation) fWifiLocation->stopLocationUpdates();
  if (!fLocationRequested) {
    LOC_LOG(40, "HvLocationBasedCountryDetermination::handleWifiLocationAvailable_sync ignoring unsolicited update");
    return;
  }
  fLatitude = latitude;
  fLongitude = longitude;
  fLocationRequested = false;
  LOC_LOG(40, "HvLocationBasedCountryDetermination::handleWifiLocationAvailable_sync %s, %s", hidden(latitude).c_str(),
          hidden(longitude).c_str());
  execute([this, latitude, longitude] { requestCurrentCivicInfo_sync(latitude, longitude); });
}

void HvLocationBasedCountryDetermination::requestCurrentCivicInfo(double latitude, double longitude) {
  execute([this, latitude, longitude] { requestCurrentCivicInfo_sync(latitude, longitude); });
}

void HvLocationBasedCountryDetermination::requestCurrentCivicInfo_sync(double latitude, double longitude) {
  assertSynchronized();
  if (fCivicInfoHelper) {
    LOC_LOG(40, "HvLocationBasedCountryDetermination was already requesting Current Civic Info");
    return;
  }
  LOC_LOG(40, "HvLocationBasedCountryDetermination Requesting Current Civic Info");
  fCivicInfoHelper = WdMobileHelperCreate();
  if (!fCivicInfoHelper) return;
  // The helper's round trip has no time-out: it must not hold this queue.
  std::weak_ptr<HvLocationBasedCountryDetermination> weak = weak_from_this();
  dispatch::globalQueue()->async([weak, helper = fCivicInfoHelper, latitude, longitude] {
    WdHelperResult result{};
    {
      dispatch::BlockingWait waiting;
      result = WdMobileHelperRequestCivicInfo(helper.get(), latitude, longitude);
    }
    if (auto self = weak.lock())
      self->execute([self = self.get(), helper, result] { self->civicInfoRequested_sync(helper, result); });
  });
}

void HvLocationBasedCountryDetermination::civicInfoRequested_sync(const WdHelperRef& helper, WdHelperResult result) {
  assertSynchronized();
  if (WdHelperSucceeded(result)) return;
  LOC_LOG(40, "HvLocationBasedCountryDetermination Got error requesting civic info %d", result.code);
  // A failed request is over: the next fix may ask again.
  if (fCivicInfoHelper == helper) fCivicInfoHelper.reset();
}

void HvLocationBasedCountryDetermination::setCivicInfo(const std::string& country, const std::string& state,
                                                       const std::string& city, const std::string& postalCode) {
  execute([this, country, state, city, postalCode] { setCivicInfo_sync(country, state, city, postalCode); });
}

void HvLocationBasedCountryDetermination::setCivicInfo_sync(const std::string& country, const std::string& state,
                                                            const std::string& city, const std::string& postalCode) {
  assertSynchronized();
  fCountryCode = country;
  fState = state;
  fCity = city;
  fPostalCode = postalCode;
  if (fCivicInfoHelper) {
    fCivicInfoHelper.reset();
  } else {
    LOC_LOG(40, "HvLocationBasedCountryDetermination::setCivicInfo was called without a helper");
  }
  LOC_LOG(40, "HvLocationBasedCountryDetermination::setCivicInfo received : country = %s, state = %s, city = %s, postalCode = %s",
          country.c_str(), state.c_str(), hidden(city).c_str(), hidden(postalCode).c_str());
  if (!country.empty()) event::gCivicCountryAvailable();
  if (!state.empty()) event::gCivicStateAvailable();
}

std::string HvLocationBasedCountryDetermination::getCountryCode() const {
  return executeSync([this] { return fCountryCode; });
}

CivicInfo HvLocationBasedCountryDetermination::copyCivicInfo() const {
  return executeSync([this] { return CivicInfo{fCountryCode, fState, fCity, fPostalCode, fLatitude, fLongitude}; });
}

bool HvLocationBasedCountryDetermination::isLocationServiceAuthorized() const {
  const int override = fAuthorizedOverride.load();
  if (override >= 0) return override == 1;
  return executeSync([this] { return fWifiLocation && fWifiLocation->isLocationServiceAuthorized(); });
}

void HvLocationBasedCountryDetermination::setLocationServiceAuthorized(std::optional<bool> authorized) {
  fAuthorizedOverride.store(authorized ? (*authorized ? 1 : 0) : -1);
}

void HvLocationBasedCountryDetermination::setRequestCivicInfoAnswerForTesting(std::optional<bool> started) {
  fRequestAnswerOverride.store(started ? (*started ? 1 : 0) : -1);
}

void HvLocationBasedCountryDetermination::setCoordinatesForTesting(double latitude, double longitude) {
  executeSync([this, latitude, longitude] {
    fLatitude = latitude;
    fLongitude = longitude;
  });
}

std::shared_ptr<HvWifiLocation> HvLocationBasedCountryDetermination::wifiLocation() const {
  return executeSync([this] { return fWifiLocation; });
}

void HvLocationBasedCountryDetermination::dumpState() {
  execute([this] { dumpState_sync(); });
}

void HvLocationBasedCountryDetermination::dumpState_sync() {
  assertSynchronized();
  LOC_LOG(40, "------ LocationBasedCountryDetermination state ------");
  LOC_LOG(40, "VoWiFiFeatureEnabled: %d", fVoWiFiFeatureEnabled);
  LOC_LOG(40, "WifiLocation: %s, RequestedLocation: %d", fWifiLocation ? "valid" : "missing", fLocationRequested);
  LOC_LOG(40, "Longitude: %s, Latitude: %s", hidden(fLongitude).c_str(), hidden(fLatitude).c_str());
  LOC_LOG(40, "LastKnownCountryCode: %s, LastKnownState:%s, LastKnownCity:%s, LastKnownPostalCode:%s", fCountryCode.c_str(),
          fState.c_str(), hidden(fCity).c_str(), hidden(fPostalCode).c_str());
  if (fWifiLocation) fWifiLocation->handleDumpState();
}

bool HvLocationBasedCountryDetermination::isInHomeCountry() {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) {
    LOC_LOG(40, "isInHomeCountry: failed to create Mobile Helper.\n");
    return true;
  }
  TsStringRef code = nullptr;
  const WdHelperResult result = WdMobileHelperCopyCountryCode(helper.get(), &code);
  auto owned = hvu::ts::TsSharedRef<TsStringRef>::adopt(code);
  if (!WdHelperSucceeded(result)) {
    LOC_LOG(40, "isInHomeCountry: Got error getting country code %d\n", result.code);
    return true;
  }
  std::string country(owned ? TsStringGetView(owned.get()) : std::string_view());
  LOC_LOG(40, "isInHomeCountry: Got current coutry code = %s\n", country.c_str());
  if (country.empty()) return true;
  const std::string homeMcc = subscriberMcc();
  if (homeMcc.empty()) {
    LOC_LOG(40, "isInHomeCountry: invalid homeMcc.\n");
    return true;
  }
  std::transform(country.begin(), country.end(), country.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::vector<std::string> mccs = IsoMccCache::instance().copyMccsForIso(country);
  return std::find(mccs.begin(), mccs.end(), homeMcc) != mccs.end();
}
