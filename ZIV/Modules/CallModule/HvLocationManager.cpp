#include "ZIV/Modules/CallModule/HvLocationManager.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/LocationEvents.h"

namespace {
constexpr uint32_t kLocationModule = 11;  // "loc"
constexpr char kPosixErrorDomain[] = "kPosixErrorDomain";
constexpr int kPosixNotPermitted = 1;
constexpr int kPosixTimeout = 60;
constexpr double kDistanceFilterMetres = 100;
}  // namespace

std::shared_ptr<HvLocationManager> HvLocationManager::sharedManager() {
  static std::once_flag sOnce;
  static std::shared_ptr<HvLocationManager>* sManager = nullptr;  // never freed
  std::call_once(sOnce, [] { sManager = new std::shared_ptr<HvLocationManager>(create()); });
  return *sManager;
}

std::shared_ptr<HvLocationManager> HvLocationManager::create() {
  std::shared_ptr<HvLocationManager> manager(new HvLocationManager());
  manager->init();
  return manager;
}

HvLocationManager::HvLocationManager() = default;

void HvLocationManager::init() {
  fManager = mrd::MrdLocationManager::create("com.vorlane.halvessa");
  fManager->setDelegate(weak_from_this());
  fManager->setDistanceFilter(kDistanceFilterMetres);
  fManager->setDesiredAccuracy(mrd::kLocationAccuracyHundredMeters);
}

HvLocationManager::~HvLocationManager() { stopLocationUpdates(); }

void HvLocationManager::shouldUpdateLocation(bool start) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  if (!fManager) return;
  if (!isLocationServiceEnabled()) {
    HVU_LOG(makeModuleLogger(kLocationModule), 40, "Location services are disabled");
    return;
  }
  if (start == fLocationRequested) return;
  if (start) {
    fManager->startUpdatingLocation();
  } else {
    fManager->stopUpdatingLocation();
    fLocationAvailable = false;
  }
  fLocationRequested = start;
}

void HvLocationManager::startLocationUpdates() {
  HVU_LOG(makeModuleLogger(kLocationModule), 40, "START LOCATION UPDATE");
  shouldUpdateLocation(true);
}

void HvLocationManager::stopLocationUpdates() {
  HVU_LOG(makeModuleLogger(kLocationModule), 40, "STOP LOCATION UPDATE");
  shouldUpdateLocation(false);
}

bool HvLocationManager::isLocationServiceEnabled() const { return mrd::MrdLocationManager::locationServicesEnabled(); }

bool HvLocationManager::isLocationServiceDenied() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationServiceDenied;
}

bool HvLocationManager::isLocationServiceAuthorized() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationServiceAuthorized;
}

std::optional<mrd::Location> HvLocationManager::copyLastKnownLocation() const {
  if (!isLocationServiceEnabled()) return std::nullopt;
  return location();
}

std::optional<mrd::Location> HvLocationManager::location() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocation;
}
void HvLocationManager::setLocation(std::optional<mrd::Location> location) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  fLocation = location;
}
bool HvLocationManager::locationRequested() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationRequested;
}
void HvLocationManager::setLocationRequested(bool requested) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  fLocationRequested = requested;
}
bool HvLocationManager::locationAvailable() const {
  std::lock_guard<std::recursive_mutex> g(fLock);
  return fLocationAvailable;
}
void HvLocationManager::setLocationAvailable(bool available) {
  std::lock_guard<std::recursive_mutex> g(fLock);
  fLocationAvailable = available;
}

std::string HvLocationManager::errorNameForDomain(const std::string& domain, int code) {
  if (domain == mrd::kLocationErrorDomain) return code == 0 ? "kHvErrorUnknownLocation" : "kHvErrorUnknown";
  if (domain == kPosixErrorDomain) {
    if (code == kPosixNotPermitted) return "kHvErrorNotPermitted";
    if (code == kPosixTimeout) return "kHvErrorTimeout";
  }
  return "kHvErrorUnknown";
}

void HvLocationManager::didUpdateLocations(const std::vector<mrd::Location>& locations) {
  if (locations.empty()) return;
  const mrd::Location last = locations.back();
  HVU_LOG(makeModuleLogger(kLocationModule), 40, "Location OK");
  {
    std::lock_guard<std::recursive_mutex> g(fLock);
    fLocationAvailable = true;
    fLocation = last;
  }
  event::gLocationUpdatedSignal(last.latitude, last.longitude);
}

void HvLocationManager::didFailWithError(const mrd::Error& error) {
  if (error.code == mrd::kErrorLocationUnknown) {
    HVU_LOG(makeModuleLogger(kLocationModule), 40, "Skipping recoverable error");
    event::gLocationErrorSignal(errorNameForDomain(mrd::kLocationErrorDomain, 0));
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> g(fLock);
    fLocationServiceDenied = error.code == mrd::kErrorDenied;
    stopLocationUpdates();
    fLocationAvailable = false;
    fLocationRequested = false;
  }
  event::gLocationErrorSignal(errorNameForDomain(mrd::kLocationErrorDomain, error.code));
}

void HvLocationManager::didChangeAuthorizationStatus(int status) {
  const bool authorised = status == mrd::kNotDetermined || status == mrd::kAuthorizedAlways;
  {
    std::lock_guard<std::recursive_mutex> g(fLock);
    fLocationServiceAuthorized = status != mrd::kRestricted && status != mrd::kDenied;
    if (!authorised) stopLocationUpdates();
  }
  if (!authorised) event::gLocationErrorSignal(errorNameForDomain(kPosixErrorDomain, kPosixNotPermitted));
  event::gLocationAuthorizationChangedSignal();
}
