#pragma once
// Whether phone-number registration can be performed now: over Wi-Fi through the carrier's
// phone-number entitlement, or by SMS while registered. It follows the REST properties of the
// phone number, SMS, Wi-Fi and the registered network and the carrier bundle's set-ups, and
// tells clients each change (event 140, {"NetworkRegistrationState": bool}).
//
//   hvu::Singleton<PhoneNumberRegistrationManager>::instance();   // the radio module's start
//   manager->getPhoneNumberRegistrationState();
//
// State lives on the queue "PhoneNumberRegistrationManager".

#include <memory>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

class PhoneNumberRegistrationManager : public hvu::SharedLoggable<PhoneNumberRegistrationManager> {
 public:
  // The singleton's creator: the start (REST binding, event subscription) is posted.
  static std::shared_ptr<PhoneNumberRegistrationManager> create();
  ~PhoneNumberRegistrationManager() override;

  // Whether registration can be performed now (the state last told to clients).
  bool getPhoneNumberRegistrationState();

 private:
  PhoneNumberRegistrationManager();
  void start_sync();
  void evaluate_sync();
  void handleBundleSetup_sync(BundleChangeType type, WirelessTechnologyList technologies,
                              BundleTechnologyType technology);

  std::unique_ptr<hvu::RestModule> fRestModule;
  rest::property_sink_t<rest::reg_net_info1> fRegNetInfo;
  rest::property_sink_t<rest::sms_status> fSmsStatus;
  rest::property_sink_t<rest::phone_number> fPhoneNumber;
  rest::property_sink_t<rest::wifi_status> fWifiStatus;
  bool fPnrState = false;
};
