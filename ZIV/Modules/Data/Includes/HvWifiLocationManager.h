#pragma once
// The Wi-Fi calling location client: position fixes under a location identity of its own, whose
// authorisation follows the VoWiFi service (denied while it is off, the earlier status restored
// when it comes on; the status it had is kept in the persistent property
// "Keswold::WifiCallingLocationAuthorizationStatus"). Only fresh fixes (under 61 s either way)
// of the wanted accuracy and integrity are kept and announced on event::gWifiLocationAvailable.
// The platform reports on the queue given at creation (the main queue in the daemon). Logs on
// "loc".
//
//   auto location = HvWifiLocation::create(dispatch::mainQueue());
//   location->initialize();                       // the bundle is denied until VoWiFi is on
//   location->setVoWiFiServiceStatus(true);
//   location->startLocationUpdates();

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Meridane/MrdLocationManager.h"

// The location bundle of Wi-Fi calling, separate from the emergency-call client's.
inline constexpr char kWifiCallingLocationBundleId[] = "com.vorlane.wendmire.wifi-calling";
inline constexpr char kWifiCallingLocationAuthorizationKey[] = "Keswold::WifiCallingLocationAuthorizationStatus";

// "kMrdAuthorizationStatusDenied", "…Restricted", "…NotDetermined", else "Allowed (<n>)".
std::string authorizationStatusToString(int status);

class HvWifiLocationManager : public mrd::MrdLocationManagerDelegate,
                              public std::enable_shared_from_this<HvWifiLocationManager> {
 public:
  static std::shared_ptr<HvWifiLocationManager> create(dispatch::QueueRef queue);
  ~HvWifiLocationManager() override;

  void initialize();  // once
  void startLocationUpdates();
  void stopLocationUpdates();
  void shouldUpdateLocation(bool start);

  bool isLocationServiceEnabled() const;
  std::optional<mrd::Location> copyLastKnownLocation() const;
  bool isLocationServiceDenied() const;
  bool isLocationServiceAuthorized() const;
  bool locationRequested() const;

  void setVoWiFiServiceEnabledByUser(bool enabled);
  void setVoWiFiServiceStatus(bool on);
  void handleDumpState();

  void didUpdateLocations(const std::vector<mrd::Location>& locations) override;
  void didFailWithError(const mrd::Error& error) override;
  void didChangeAuthorizationStatus(int status) override;

 private:
  HvWifiLocationManager() = default;
  void init(dispatch::QueueRef queue);
  int saveCurrentAuthorizationStatus();
  void setWifiCallingLocationAuthorized(bool authorized);
  std::optional<uint32_t> savedStatus() const;

  std::shared_ptr<mrd::MrdLocationManager> fManager;
  mutable std::recursive_mutex fLock;  // the platform reports on its queue, the owner calls on its own
  std::optional<mrd::Location> fLocation;
  bool fLocationServiceDenied = false;
  bool fLocationServiceAuthorized = true;
  double fDesiredLocationAccuracy = mrd::kLocationAccuracyKilometer;
  uint32_t fDesiredIntegrity = mrd::kLocationIntegrityLow;
  bool fInitialized = false;
  bool fLocationRequested = false;
  bool fLocationAvailable = false;
};

// The owning wrapper the country determination drives.
class HvWifiLocation {
 public:
  static std::shared_ptr<HvWifiLocation> create(dispatch::QueueRef queue);

  void initialize();
  void startLocationUpdates();
  void stopLocationUpdates();
  void setVoWiFiServiceEnabledByUser(bool enabled);
  void setVoWiFiServiceStatus(bool on);
  void handleDumpState();
  bool isLocationServiceAuthorized() const;

  const std::shared_ptr<HvWifiLocationManager>& manager() const { return fManager; }

 private:
  explicit HvWifiLocation(std::shared_ptr<HvWifiLocationManager> manager);
  std::shared_ptr<HvWifiLocationManager> fManager;
};
