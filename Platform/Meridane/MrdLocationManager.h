#pragma once
// The platform's location framework: a manager per client that starts and stops location updates
// and reports fixes, failures and authorisation changes to its delegate on a queue of its own.
// On Linux the backend is GeoClue2 on the system bus (GeoClueBackend.cpp); tests install a
// scripted backend.
//
// Each client (bundle id) has an authorisation status of its own, kept by the AuthorizationStore;
// a client at restricted or denied is refused without the service being asked.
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

// Integrity levels of a fix: how far it can be trusted. GeoClue2 gives none, so its fixes carry
// the low level.
inline constexpr uint32_t kLocationIntegrityNone = 0;
inline constexpr uint32_t kLocationIntegrityLow = 25;
inline constexpr uint32_t kLocationIntegrityMedium = 50;
inline constexpr uint32_t kLocationIntegrityHigh = 100;

struct Location {
  double latitude = 0;
  double longitude = 0;
  double horizontalAccuracy = -1;  // metres; negative when unknown
  double timestamp = 0;            // epoch seconds of the fix
  uint32_t integrity = kLocationIntegrityLow;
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
inline constexpr double kLocationAccuracyKilometer = 1000;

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

// The authorisation status of each client, by bundle id.
class AuthorizationStore {
 public:
  virtual ~AuthorizationStore() = default;
  // kNotDetermined when the bundle is unknown.
  virtual int status(const std::string& bundleId) = 0;
  // False when the status could not be kept (it stays as it was).
  virtual bool setStatus(const std::string& bundleId, int status) = 0;
};
// The default store: a property list (bundle id -> status) under the platform root, replaced
// atomically on each change.
inline constexpr char kAuthorizationStorePath[] = "/var/lib/meridane/authorization.plist";
std::shared_ptr<AuthorizationStore> makeFileAuthorizationStore(std::string devicePath = kAuthorizationStorePath);

class MrdLocationManager {
 public:
  static std::shared_ptr<MrdLocationManager> create(std::string bundleId);
  // The delegate is called on `queue`.
  static std::shared_ptr<MrdLocationManager> create(std::string bundleId, dispatch::QueueRef queue);
  ~MrdLocationManager();

  void setDelegate(std::weak_ptr<MrdLocationManagerDelegate> delegate);
  void setDistanceFilter(double metres);
  void setDesiredAccuracy(double metres);
  void startUpdatingLocation();
  void stopUpdatingLocation();
  // Whether the location service is there (GeoClue2: its name has an owner, watched, not asked
  // each time).
  static bool locationServicesEnabled();

  // The bundle's authorisation status (kNotDetermined when unknown).
  static int authorizationStatusForBundle(const std::string& bundleId);
  // Sets it; each live manager of the bundle hears the change (didChangeAuthorizationStatus).
  static bool setAuthorizationStatusForBundle(const std::string& bundleId, int status);
  int authorizationStatus() const;

  // The store of authorisation statuses (null: the file store again).
  static void setAuthorizationStoreForTesting(std::shared_ptr<AuthorizationStore> store);

  // The backend of managers made from now on (null: GeoClue2 again).
  static void setBackendForTesting(std::shared_ptr<Backend> backend);

  struct State;

 private:
  MrdLocationManager(std::shared_ptr<State> state, std::shared_ptr<Backend> backend);
  static std::shared_ptr<MrdLocationManager> make(std::shared_ptr<State> state);
  std::shared_ptr<State> fState;      // the backend's sink
  std::shared_ptr<Backend> fBackend;  // holds the sink while it runs, so the sink must not hold it
};

}  // namespace mrd
