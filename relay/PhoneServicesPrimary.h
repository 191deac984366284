#pragma once
// The phone-services object of the primary device (the phone). It runs two services through the
// controls it makes on its own queue: Wi-Fi calling (WiFiCallingControl) and the relay of the
// phone's carrier identity to the paired secondaries (KeswoldPrimaryControl). It follows what
// only the phone sees: the entitlement answers, the carrier and default bundles, the SIM's IMS
// identity and the subscriber identity the data service publishes ("subscriber.id" keeps the last
// one across restarts), and sends the registered-location request of the phone-services account
// to the cellular entitlements controller.
//
// Without the controls (a test-only construction) every forwarding operation does nothing or
// answers false or null, and short codes may always be dialled.

#include <memory>
#include <string>

#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "relay/PhoneServicesControl.h"

class KeswoldPrimaryControl;
class WiFiCallingControl;

class PhoneServicesPrimary : public PhoneServicesControl {
 public:
  explicit PhoneServicesPrimary(std::string hardware);
  ~PhoneServicesPrimary() override;

  // ---- the role operations
  bool canDialNumber(const std::string& number) override;
  void init_sync() override;
  // The account-status throttle starts afresh, and so does the cellular entitlements
  // controller's command driver.
  void resetThrottling() override;
  void handleRestoredFromBackup_sync() override;
  void serviceRefresh(bool userAction, bool reprovisioning) override;
  ServiceAnswer getServiceStatus(Service service) override;
  ServiceAnswer getServiceCanSet(Service service) override;
  void setServiceEnabled(Service service, bool enable, TsDictionaryRef info) override;
  bool updateRegisteredLocationStatus_sync(bool force) override;
  void forceCleanUp_sync() override;
  // The device operations go to the relay control whatever the service; it only names the log line.
  void addDevice_sync(Service service, const std::optional<std::string>& accountId,
                      const std::optional<std::string>& deviceId) override;
  void removeDevice_sync(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId) override;
  void enableDevice_sync(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId) override;
  void disableDevice_sync(Service service, const std::optional<std::string>& accountId,
                          const std::optional<std::string>& deviceId) override;
  hvu::ts::TsDictionarySharedRef copyAccountDetails(Service service) override;
  bool checkOnDemandProvisioningIfNeeded(Service service) override;
  void handleDumpState() override;

  // ---- what the phone alone sees, on the queue (bound to the events and the REST property)
  void handleEntitlementUpdate(const entitlements::EntitlementResults& results);
  void handleSetEntitlementResponse(entitlements::EventCause cause,
                                    const std::shared_ptr<const entitlements::SetEntitlementResults>& results);
  void handleIMSInfoAvailable(const std::shared_ptr<subscriber::t_ims_info>& info);
  void handleCarrierBundleChange(BundleChangeType type);
  void handleDefaultBundleChange(BundleChangeType type);
  void handleSubscriberChange(const std::string& subscriberId);

  // ---- read-only views, on the queue
  const std::string& subscriberId_sync() const {
    assertSynchronized();
    return fSubscriberId;
  }
  const std::shared_ptr<subscriber::t_ims_info>& imsSIMInfo_sync() const {
    assertSynchronized();
    return fIMSSIMInfo;
  }
  const std::shared_ptr<WiFiCallingControl>& wifiCalling_sync() const {
    assertSynchronized();
    return fWiFiCalling;
  }
  const std::shared_ptr<KeswoldPrimaryControl>& keswold_sync() const {
    assertSynchronized();
    return fKeswold;
  }

  // ---- for tests
  struct WithoutControls {};
  // A primary that never had controls.
  PhoneServicesPrimary(std::string hardware, WithoutControls);
  // Replaces the controls, on the queue, before init_sync.
  void installControlsForTesting(std::shared_ptr<WiFiCallingControl> wifiCalling,
                                 std::shared_ptr<KeswoldPrimaryControl> keswold) {
    assertSynchronized();
    fWiFiCalling = std::move(wifiCalling);
    fKeswold = std::move(keswold);
  }

 private:
  // Logs the change and resets what depends on the bundle; `what` opens the log line.
  void bundleChanged(BundleChangeType type, const char* operation, const char* what);
  // Null until the data service has published the property at least once.
  void onSubscriberDataIdState(const vemo::object& value);

  hvu::RestModule fRest;
  rest::property_sink_t<rest::subscriber_data_id_state> fSubscriberState;
  std::string fSubscriberId;
  std::shared_ptr<subscriber::t_ims_info> fIMSSIMInfo;
  std::shared_ptr<WiFiCallingControl> fWiFiCalling;
  std::shared_ptr<KeswoldPrimaryControl> fKeswold;
};
