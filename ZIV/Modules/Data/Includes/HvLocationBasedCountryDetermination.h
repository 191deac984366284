#pragma once
// The country determination of Wi-Fi calling from the device's location: the civic address a
// client hands over for emergency calls over Wi-Fi. Until the Wi-Fi subsystem exists it keeps
// the last address on its queue and has no helper to pass it to.
//
//   hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->setCivicInfo("DE", "", "Berlin", "10115");

#include <atomic>
#include <memory>
#include <string>

#include "Platform/libhvutil/SharedSynchronizable.h"
#include "Platform/libhvutil/Singleton.h"

struct CivicInfo {
  double fLatitude = 0;
  double fLongitude = 0;
  std::string fCountry;
  std::string fState;
  std::string fCity;
  std::string fPostalCode;
};

class HvLocationBasedCountryDetermination
    : public hvu::SharedSynchronizable<HvLocationBasedCountryDetermination>,
      public hvu::Singleton<HvLocationBasedCountryDetermination> {
 public:
  static std::shared_ptr<HvLocationBasedCountryDetermination> create();

  // Posts the address to the queue, where it is stored.
  void setCivicInfo(const std::string& country, const std::string& state, const std::string& city,
                    const std::string& postalCode);
  // The stored address and the coordinates of the last fix (waits for the queue).
  CivicInfo copyCivicInfo() const;
  // Starts a look-up of the current civic address; true when one was started. No location
  // service reaches this object yet: false unless a test set the answer.
  bool requestCivicInfo();
  // Tests: what requestCivicInfo answers, and the coordinates of the last fix.
  void setRequestCivicInfoAnswerForTesting(bool started) { fRequestCivicInfoAnswer.store(started); }
  void setCoordinatesForTesting(double latitude, double longitude);
  // From any thread: location services are enabled and authorised for the daemon. False until
  // the location manager reports them.
  bool isLocationServiceAuthorized() const { return fLocationServiceAuthorized.load(); }
  void setLocationServiceAuthorized(bool authorized) { fLocationServiceAuthorized.store(authorized); }
  // Whether Wi-Fi calling is offered (the system-determination manager's IMS feature state);
  // stored on the queue.
  void setVoWiFiFeatureEnabled(bool enabled);
  bool isVoWiFiFeatureEnabled() const;  // waits for the queue

 private:
  HvLocationBasedCountryDetermination();
  void setCivicInfo_sync(CivicInfo info);
  void setVoWiFiFeatureEnabled_sync(bool enabled);

  CivicInfo fCivicInfo;
  std::atomic<bool> fLocationServiceAuthorized{false};
  std::atomic<bool> fRequestCivicInfoAnswer{false};
  bool fVoWiFiFeatureEnabled = false;
};
