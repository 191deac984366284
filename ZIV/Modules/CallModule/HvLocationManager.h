#pragma once
// The location manager of emergency calls; one per process. It starts and stops the platform's
// location updates on request, keeps the last fix, tracks whether location services are enabled,
// authorised or denied, and turns the platform's reports into the three location signals of
// Source/Events/LocationEvents.h, with error names of the client interface. Logs on "loc".
//
//   auto manager = HvLocationManager::sharedManager();   // main makes it at start-up
//   manager->startLocationUpdates();
//   event::gLocationUpdatedSignal.connect([](double lat, double lon) { ... });

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Meridane/MrdLocationManager.h"

class HvLocationManager : public mrd::MrdLocationManagerDelegate,
                          public std::enable_shared_from_this<HvLocationManager> {
 public:
  // Creates the manager on first use.
  static std::shared_ptr<HvLocationManager> sharedManager();
  // A manager of its own (tests; the shared one is made the same way).
  static std::shared_ptr<HvLocationManager> create();
  ~HvLocationManager() override;

  void startLocationUpdates();
  void stopLocationUpdates();
  void shouldUpdateLocation(bool start);

  bool isLocationServiceEnabled() const;
  bool isLocationServiceDenied() const;
  bool isLocationServiceAuthorized() const;
  // Nullopt while location services are disabled or before the first fix.
  std::optional<mrd::Location> copyLastKnownLocation() const;

  std::optional<mrd::Location> location() const;
  void setLocation(std::optional<mrd::Location> location);
  bool locationRequested() const;
  void setLocationRequested(bool requested);
  bool locationAvailable() const;
  void setLocationAvailable(bool available);

  // The client interface's name of an error of `domain` ("kLocationErrorDomain",
  // "kPosixErrorDomain") and `code`.
  static std::string errorNameForDomain(const std::string& domain, int code);

  // The platform's reports.
  void didUpdateLocations(const std::vector<mrd::Location>& locations) override;
  void didFailWithError(const mrd::Error& error) override;
  void didChangeAuthorizationStatus(int status) override;

 private:
  HvLocationManager();
  void init();

  std::shared_ptr<mrd::MrdLocationManager> fManager;
  mutable std::recursive_mutex fLock;  // the platform reports on its own queue
  std::optional<mrd::Location> fLocation;
  bool fLocationServiceDenied = false;
  bool fLocationServiceAuthorized = true;
  bool fLocationRequested = false;
  bool fLocationAvailable = false;
};
