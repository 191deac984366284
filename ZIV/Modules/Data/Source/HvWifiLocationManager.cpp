#include "ZIV/Modules/Data/Includes/HvWifiLocationManager.h"

#include <cmath>

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/LocationEvents.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {
constexpr uint32_t kLocationModule = 11;  // "loc"
constexpr int64_t kMaxFixAgeSeconds = 61;

#define WIFI_LOC_LOG(...) HVU_LOG(makeModuleLogger(kLocationModule), 40, __VA_ARGS__)
}  // namespace

std::string authorizationStatusToString(int status) {
  switch (status) {
    case mrd::kDenied:
      return "kMrdAuthorizationStatusDenied";
    case mrd::kRestricted:
      return "kMrdAuthorizationStatusRestricted";
    case mrd::kNotDetermined:
      return "kMrdAuthorizationStatusNotDetermined";
    default:
      return "Allowed (" + std::to_string(status) + ")";
  }
}

std::shared_ptr<HvWifiLocationManager> HvWifiLocationManager::create(dispatch::QueueRef queue) {
  std::shared_ptr<HvWifiLocationManager> manager(new HvWifiLocationManager());
  manager->init(std::move(queue));
  return manager;
}

void HvWifiLocationManager::init(dispatch::QueueRef queue) {
  fManager = mrd::MrdLocationManager::create(kWifiCallingLocationBundleId, std::move(queue));
  fManager->setDelegate(weak_from_this());
  fManager->setDistanceFilter(0);  // every update
  fManager->setDesiredAccuracy(fDesiredLocationAccuracy);
  WIFI_LOC_LOG("HvWifiLocationManager created.");
}

HvWifiLocationManager::~HvWifiLocationManager() {
  if (fManager) fManager->stopUpdatingLocation();
}

std::optional<uint32_t> HvWifiLocationManager::savedStatus() const {
  uint32_t saved = 0;
  if (!ZIVPersistentProperties::instance()->getHexValue(kWifiCallingLocationAuthorizationKey, saved)) return std::nullopt;
  return saved;
}

int HvWifiLocationManager::saveCurrentAuthorizationStatus() {
  const int current = fManager->authorizationStatus();
  if (auto saved = savedStatus()) {
    WIFI_LOC_LOG("HvWifiLocationManager: Authorization status had already been saved previously. Saved: %s, Current: %s",
                 authorizationStatusToString(static_cast<int>(*saved)).c_str(),
                 authorizationStatusToString(current).c_str());
    return static_cast<int>(*saved);
  }
  if (ZIVPersistentProperties::instance()->setHexValue(kWifiCallingLocationAuthorizationKey,
                                                       static_cast<uint32_t>(current))) {
    WIFI_LOC_LOG("HvWifiLocationManager: Successfully save current authorization status %s",
                 authorizationStatusToString(current).c_str());
  } else {
    WIFI_LOC_LOG("HvWifiLocationManager: Failed to save current authorization status %s",
                 authorizationStatusToString(current).c_str());
  }
  return current;
}

void HvWifiLocationManager::setWifiCallingLocationAuthorized(bool authorized) {
  WIFI_LOC_LOG("HvWifiLocationManager: Set location status authorized: %s", authorized ? "true" : "false");
  mrd::MrdLocationManager::setAuthorizationStatusForBundle(kWifiCallingLocationBundleId,
                                                           authorized ? mrd::kAuthorizedAlways : mrd::kDenied);
}

void HvWifiLocationManager::initialize() {
  std::lock_guard<std::recursive_mutex> g(fLock);
  if (fInitialized) return;
  fInitialized = true;
  const int saved = saveCurrentAuthorizationStatus();
  setWifiCallingLocationAuthorized(false);
  WIFI_LOC_LOG("HvWifiLocationManager initialized. Saved authorization status: %s",
               authorizationStatusToString(saved).c_str());
}

void HvWifiLocationManager::startLocationUpdates() {
  WIFI_LOC_LOG("Start WifiLocation Update");
  shouldUpdateLocation(true);
}

void HvWifiLocationManager::stopLocationUpdates() {
  WIFI_LOC_LOG("Stop WifiLocation Update");
  shouldUpdateLocation(false);
}

void HvWifiLocationManager::shouldUpdateLocation(bool start) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  if (!fManager) {
    WIFI_LOC_LOG("WifiLocation manager is nil");
    return;
  }
  if (!isLocationServiceEnabled()) {
    WIFI_LOC_LOG("WifiLocation services are disabled");
    return;
  }
  if (start == fLocationRequested) {
    WIFI_LOC_LOG("WifiLocation update already %s", start ? "enabled" : "disabled");
    return;
  }
  if (start) {
    fManager->startUpdatingLocation();
  } else {
    fManager->stopUpdatingLocation();
  }
  fLocationRequested = start;
}

bool HvWifiLocationManager::isLocationServiceEnabled() const { return mrd::MrdLocationManager::locationServicesEnabled(); }

std::optional<mrd::Location> HvWifiLocationManager::copyLastKnownLocation() const {
  if (!isLocationServiceEnabled()) return std::nullopt;
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocation;
}

bool HvWifiLocationManager::isLocationServiceDenied() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationServiceDenied;
}

bool HvWifiLocationManager::isLocationServiceAuthorized() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationServiceAuthorized;
}

bool HvWifiLocationManager::locationRequested() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationRequested;
}

void HvWifiLocationManager::setVoWiFiServiceEnabledByUser(bool enabled) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  WIFI_LOC_LOG("HvWifiLocationManager: VoWiFi service %s by user", enabled ? "enabled" : "disabled");
  if (!enabled) return;
  WIFI_LOC_LOG("HvWifiLocationManager: Expecting authorization status allowed: %s", "true");
  const std::string text = authorizationStatusToString(mrd::kAuthorizedAlways);
  if (ZIVPersistentProperties::instance()->setHexValue(kWifiCallingLocationAuthorizationKey,
                                                       static_cast<uint32_t>(mrd::kAuthorizedAlways))) {
    WIFI_LOC_LOG("HvWifiLocationManager: Successfully save expected authorization status %s", text.c_str());
  } else {
    WIFI_LOC_LOG("HvWifiLocationManager: Failed to save expected authorization status %s", text.c_str());
  }
}

void HvWifiLocationManager::setVoWiFiServiceStatus(bool on) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  WIFI_LOC_LOG("HvWifiLocationManager: VoWiFi service is %s", on ? "ON" : "OFF");
  if (!on) {
    saveCurrentAuthorizationStatus();
    setWifiCallingLocationAuthorized(false);
    return;
  }
  auto saved = savedStatus();
  if (!saved) {
    WIFI_LOC_LOG("HvWifiLocationManager: No saved authorization status to restore. Current: %s",
                 authorizationStatusToString(fManager->authorizationStatus()).c_str());
    return;
  }
  const int status = static_cast<int>(*saved);
  setWifiCallingLocationAuthorized(status != mrd::kRestricted && status != mrd::kDenied);
  ZIVPersistentProperties::instance()->remove(kWifiCallingLocationAuthorizationKey);
  WIFI_LOC_LOG("HvWifiLocationManager: Successfully restored saved authorization status %s",
               authorizationStatusToString(status).c_str());
}

void HvWifiLocationManager::handleDumpState() {
  std::lock_guard<std::recursive_mutex> g(fLock);
  WIFI_LOC_LOG("------ HvWifiLocationManager state ------");
  WIFI_LOC_LOG("LocationRequested: %d, LocationAvailable: %d, LocationServiceDenied: %d, LocationServiceAuthorized: %d",
               fLocationRequested, fLocationAvailable, fLocationServiceDenied, fLocationServiceAuthorized);
  auto saved = savedStatus();
  WIFI_LOC_LOG("Current status: %d, Saved status: %d", fManager->authorizationStatus(),
               saved ? static_cast<int>(*saved) : -1);
}

void HvWifiLocationManager::didUpdateLocations(const std::vector<mrd::Location>& locations) {
  if (locations.empty()) return;
  const mrd::Location& fix = locations.back();
  // Whole seconds, truncated, either way from now: a stale fix and one from a wrong clock alike.
  const double now = static_cast<double>(dispatch::Time::wallNow().nanos()) / 1e9;
  const auto age = static_cast<int64_t>(now - fix.timestamp);
  if (std::llabs(age) >= kMaxFixAgeSeconds) {
    WIFI_LOC_LOG("WifiLocation timestamp exceeds limit. Ignore it");
    return;
  }
  bool accepted = false;
  {
    std::lock_guard<std::recursive_mutex> g(fLock);
    accepted = fix.integrity >= fDesiredIntegrity && fix.horizontalAccuracy >= 0 &&
               fix.horizontalAccuracy <= fDesiredLocationAccuracy;
    if (accepted) fLocation = fix;
  }
  if (!accepted) {
    WIFI_LOC_LOG("WifiLocation not of desired accuracy and integrity");
    return;
  }
  WIFI_LOC_LOG("WifiLocation Obtained");
  event::gWifiLocationAvailable(fix.latitude, fix.longitude);
}

void HvWifiLocationManager::didFailWithError(const mrd::Error& error) {
  if (error.code == mrd::kErrorLocationUnknown) {
    WIFI_LOC_LOG("WifiLication Skipping recoverable error");
    return;
  }
  std::lock_guard<std::recursive_mutex> g(fLock);
  fLocationServiceDenied = error.code == mrd::kErrorDenied;
  stopLocationUpdates();
  fLocationRequested = false;
}

void HvWifiLocationManager::didChangeAuthorizationStatus(int status) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  fLocationServiceAuthorized = status != mrd::kDenied;
  if (status == mrd::kDenied) {
    WIFI_LOC_LOG("WifiLocation service access is not authorized");
    stopLocationUpdates();
  } else {
    WIFI_LOC_LOG("WifiLocation service access is authorized");
  }
}

std::shared_ptr<HvWifiLocation> HvWifiLocation::create(dispatch::QueueRef queue) {
  return std::shared_ptr<HvWifiLocation>(new HvWifiLocation(HvWifiLocationManager::create(std::move(queue))));
}

HvWifiLocation::HvWifiLocation(std::shared_ptr<HvWifiLocationManager> manager) : fManager(std::move(manager)) {
  WIFI_LOC_LOG("HvWifiLocationManagerWrapper initialized");
}

void HvWifiLocation::initialize() {
  if (!fManager) {
    WIFI_LOC_LOG("HvWifiLocation failed to initialize. WifiLocationManager is invalid");
    return;
  }
  fManager->initialize();
}

void HvWifiLocation::startLocationUpdates() {
  if (fManager) fManager->startLocationUpdates();
}

void HvWifiLocation::stopLocationUpdates() {
  if (fManager) fManager->stopLocationUpdates();
}

void HvWifiLocation::setVoWiFiServiceEnabledByUser(bool enabled) {
  if (fManager) fManager->setVoWiFiServiceEnabledByUser(enabled);
}

void HvWifiLocation::setVoWiFiServiceStatus(bool on) {
  if (fManager) fManager->setVoWiFiServiceStatus(on);
}

void HvWifiLocation::handleDumpState() {
  if (fManager) fManager->handleDumpState();
}

bool HvWifiLocation::isLocationServiceAuthorized() const {
  return fManager && fManager->isLocationServiceEnabled() && fManager->isLocationServiceAuthorized();
}
