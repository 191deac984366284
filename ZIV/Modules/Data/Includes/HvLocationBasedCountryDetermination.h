#pragma once
// Where the device is, for Wi-Fi calling: one fresh fix from the Wi-Fi calling location manager
// becomes a civic address through the mobile helper, which returns it with the request
// "kSetCivicInfoBasedOnCurrentLocation" (setCivicInfo). The last address is kept and announced
// (event::gCivicCountryAvailable, then event::gCivicStateAvailable), and the VoWiFi switches
// reach the location manager. The manager's wrapper is made on the main queue after creation.
// Logs on "loc"; the city, the postal code and the coordinates never reach the log.
//
//   auto country = hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
//   if (country->requestCivicInfo()) { /* the address follows with the two signals */ }
//   bool home = HvLocationBasedCountryDetermination::isInHomeCountry();

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/libhvutil/SharedSynchronizable.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Events/Signal.h"

class HvWifiLocation;

struct CivicInfo {
  std::string fCountry;
  std::string fState;
  std::string fCity;
  std::string fPostalCode;
  double fLatitude = 0;
  double fLongitude = 0;
};

class HvLocationBasedCountryDetermination
    : public hvu::SharedSynchronizable<HvLocationBasedCountryDetermination>,
      public hvu::Singleton<HvLocationBasedCountryDetermination> {
 public:
  static std::shared_ptr<HvLocationBasedCountryDetermination> create();
  ~HvLocationBasedCountryDetermination() override;

  void setVoWiFiServiceEnabledByUser(bool enabled);  // posted
  void setVoWiFiFeatureEnabled(bool enabled);         // posted
  bool isVoWiFiFeatureEnabled() const;                // waits for the queue
  // Starts a look-up of the civic address; false (coordinates reset) without an authorised
  // location manager. Never from the object's queue.
  bool requestCivicInfo();
  void requestCurrentCivicInfo(double latitude, double longitude);  // posted
  // The helper's answer (the request handler); posted.
  void setCivicInfo(const std::string& country, const std::string& state, const std::string& city,
                    const std::string& postalCode);
  std::string getCountryCode() const;  // waits for the queue
  CivicInfo copyCivicInfo() const;     // the address and the coordinates of its fix; waits
  // False without the location manager's wrapper or its authorisation. Never from the queue.
  bool isLocationServiceAuthorized() const;
  void dumpState();  // posted

  // Whether the device's current country is the subscription's home one; true whenever either
  // is unknown. Any thread.
  static bool isInHomeCountry();

  // Tests: the answer of isLocationServiceAuthorized, in place of the wrapper's (nullopt: the
  // wrapper's again).
  void setLocationServiceAuthorized(std::optional<bool> authorized);
  // Tests: the wrapper, once made (waits for the queue).
  std::shared_ptr<HvWifiLocation> wifiLocation() const;
  // Tests: what requestCivicInfo answers without looking anything up (nullopt: a real look-up
  // again), and the coordinates of the last fix.
  void setRequestCivicInfoAnswerForTesting(std::optional<bool> started);
  void setCoordinatesForTesting(double latitude, double longitude);

 private:
  HvLocationBasedCountryDetermination();
  void start_sync();
  void handleWifiLocationCreated_sync(std::shared_ptr<HvWifiLocation> wrapper);
  void handleWifiLocationAvailable_sync(double latitude, double longitude);
  void requestCurrentCivicInfo_sync(double latitude, double longitude);
  void civicInfoRequested_sync(const WdHelperRef& helper, WdHelperResult result);
  void setCivicInfo_sync(const std::string& country, const std::string& state, const std::string& city,
                         const std::string& postalCode);
  void dumpState_sync();

  std::shared_ptr<HvWifiLocation> fWifiLocation;
  bool fLocationRequested = false;
  double fLatitude = 0;
  double fLongitude = 0;
  std::string fCountryCode;
  std::string fState;
  std::string fCity;
  std::string fPostalCode;
  WdHelperRef fCivicInfoHelper;
  bool fVoWiFiFeatureEnabled = false;
  event::Connection fLocationConnection;
  // Test override of the authorisation answer: -1 none, else 0 or 1.
  std::atomic<int> fAuthorizedOverride{-1};
  // Test override of requestCivicInfo's answer: -1 none, else 0 or 1.
  std::atomic<int> fRequestAnswerOverride{-1};
};
