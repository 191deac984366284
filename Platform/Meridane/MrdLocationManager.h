#pragma once
// The platform's location framework: a manager per client that starts and stops location updates
// and reports fixes, failures and authorisation changes to its delegate on a queue of its own.
// On Linux the backend is GeoClue2 on the system bus (GeoClueBackend.cpp); tests install a
// scripted backend.
//
//   auto manager = mrd::MrdLocationManager::create("com.vorlane.halvessa");
//   manager->setDelegate(delegate);                   // held weakly
//   manager->setDistanceFilter(100);
//   manager->setDesiredAccuracy(mrd::kLocationAccuracyHundredMeters);
//   if (mrd::MrdLocationManager::locationServicesEnabled()) manager->startUpdatingLocation();

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace mrd {

struct Location {
  double latitude = 0;
  double longitude = 0;
  double horizontalAccuracy = -1;  // metres; negative when unknown
};

struct Error {
  std::string domain;
  int code = 0;
};

inline constexpr char kLocationErrorDomain[] = "kLocationErrorDomain";
// Error codes of kLocationErrorDomain.
inline constexpr int kErrorLocationUnknown = 0;  // no fix right now; updates go on
inline constexpr int kErrorDenied = 1;           // the service refused this client

// Authorisation statuses.
enum AuthorizationStatus : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorizedAlways = 3,
  kAuthorizedWhenInUse = 4,
};

inline constexpr double kLocationAccuracyHundredMeters = 100;

class MrdLocationManagerDelegate {
 public:
  virtual ~MrdLocationManagerDelegate() = default;
  virtual void didUpdateLocations(const std::vector<Location>& locations) = 0;
  virtual void didFailWithError(const Error& error) = 0;
  virtual void didChangeAuthorizationStatus(int status) = 0;
};

// What a backend is asked for, and what it reports to.
struct Request {
  std::string desktopId;
  double distanceFilter = 0;
  double desiredAccuracy = 0;
};
class BackendSink {
 public:
  virtual ~BackendSink() = default;
  virtual void locations(const std::vector<Location>& locations) = 0;
  virtual void failed(const Error& error) = 0;
  virtual void authorization(int status) = 0;
};
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool servicesEnabled() = 0;
  // Reports go to `sink` from any thread until `stop`.
  virtual void start(const Request& request, std::shared_ptr<BackendSink> sink) = 0;
  virtual void stop() = 0;
};
// The GeoClue2 backend on the system bus.
std::shared_ptr<Backend> makeGeoClueBackend();

class MrdLocationManager {
 public:
  static std::shared_ptr<MrdLocationManager> create(std::string bundleId);
  ~MrdLocationManager();

  void setDelegate(std::weak_ptr<MrdLocationManagerDelegate> delegate);
  void setDistanceFilter(double metres);
  void setDesiredAccuracy(double metres);
  void startUpdatingLocation();
  void stopUpdatingLocation();
  // Whether the location service answers.
  static bool locationServicesEnabled();

  // The backend of managers made from now on (null: GeoClue2 again).
  static void setBackendForTesting(std::shared_ptr<Backend> backend);

  struct State;

 private:
  MrdLocationManager(std::shared_ptr<State> state, std::shared_ptr<Backend> backend);
  std::shared_ptr<State> fState;      // the backend's sink
  std::shared_ptr<Backend> fBackend;  // holds the sink while it runs, so the sink must not hold it
};

}  // namespace mrd
