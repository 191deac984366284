#pragma once
// The phone-services object of this device: one per process, made by the device's role
// (PhoneServicesPrimary, PhoneServicesSecondary, else PhoneServicesMockService) when the radio
// module's start asks for it, and bound as the phone services from then on. This base keeps the
// capability dictionary of each service (read from any thread under a lock) and announces its
// changes to clients as event 92, keeps the device name and the last account status, answers the
// relay account metric, dumps its state and stops the role's refreshes in shutdown stage 0.
//
// Everything but the capability cache lives on the queue "PhoneServicesControl", which the role
// class and its relay controls share; the interface's operations post there.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/UpwardFacades.h"
#include "entitlements/EntitlementEventTypes.h"
#include "relay/PSThrottlingEntitlements.h"
#include "relay/PhoneServicesRecords.h"

class ShutdownStageGroups;
namespace subscriber {
struct t_ims_info;
}

// Three-valued answers of "supported" and "allowed".
enum class Tribool : int32_t { kFalse = 0, kTrue = 1, kIndeterminate = 2 };

class PhoneServicesControl : public hvu::SharedLoggable<PhoneServicesControl>, public PhoneServicesInterface {
 public:
  // The last account metric submitted.
  struct TKmdWendmireKeswoldAccountCache {
    std::string hardware;
    std::vector<std::string> devices;
    bool operator==(const TKmdWendmireKeswoldAccountCache&) const = default;
  };
  // A role's answer for a service: the flag and its information (may be null).
  struct ServiceAnswer {
    bool value = false;
    hvu::ts::TsDictionarySharedRef info;
  };
  enum AccountStatus : int32_t { kAccountIncomplete = -1, kAccountPending = 0, kAccountGood = 1 };

  static constexpr uint32_t kAccountMetricId = 0x800F4;
  static constexpr const char* kOnFileStatusKey = "onfile.status";
  static constexpr const char* kDeviceNameChangedNotification = "com.vorlane.gatehold.devicenamechanged";

  // The process-wide object, made for the device's role on the first call under a process-wide
  // mutex (init_sync posted), bound as the phone services and registered for shutdown stage 0.
  static std::shared_ptr<PhoneServicesControl> create();
  // The same construction and start, neither bound nor registered (for tests).
  static std::shared_ptr<PhoneServicesControl> makeForRole();
  template <typename T, typename... Args>
  static std::shared_ptr<T> makeStarted(Args&&... args) {
    std::shared_ptr<T> object = make_shared_ptr(new T(std::forward<Args>(args)...));
    object->execute([o = object.get()] { o->init_sync(); });
    return object;
  }

  ~PhoneServicesControl() override;

  // ---- the interface
  std::optional<CapabilityAnswer> getCapabilityStatus(Service service) override;
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service service) override;
  void setCapability(Service service, bool on, const vemo::dict& information) override;
  void forceUpdateAccountStatus(Service service, bool notify) override;
  void handleRestoredFromBackup() override;
  void handleNimbrelAccountReset() override;
  std::optional<vemo::dict> copyDeviceList(Service service) override;
  std::optional<vemo::dict> copyDeviceInfo(Service service) override;
  void addDevice(Service service, const std::optional<std::string>& accountId,
                 const std::optional<std::string>& deviceId) override;
  void removeDevice(Service service, const std::optional<std::string>& accountId,
                    const std::optional<std::string>& deviceId) override;
  void enableDevice(Service service, const std::optional<std::string>& accountId,
                    const std::optional<std::string>& deviceId) override;
  void disableDevice(Service service, const std::optional<std::string>& accountId,
                     const std::optional<std::string>& deviceId) override;
  // From any thread: for Wi-Fi calling the stored switch (WiFiCallingControl::readSwitchPreference),
  // absent for every other service.
  std::optional<bool> getUserSwitchState(Service service) override;
  // From any thread: false for a carrier's location-bound short code while location services
  // are not usable, which also queues the alert that offers the location settings.
  bool canDialNumber(const std::string& number) override;

  // ---- what the role classes implement
  virtual void init_sync();
  virtual void resetThrottling() = 0;
  virtual void handleRestoredFromBackup_sync() = 0;
  virtual void serviceRefresh(bool userAction, bool reprovisioning) = 0;
  virtual ServiceAnswer getServiceStatus(Service service) = 0;
  virtual ServiceAnswer getServiceCanSet(Service service) = 0;
  virtual void setServiceEnabled(Service service, bool enable, TsDictionaryRef info) = 0;
  // True when a request was sent.
  virtual bool updateRegisteredLocationStatus_sync(bool force) = 0;
  virtual void forceCleanUp_sync() = 0;
  virtual void addDevice_sync(Service service, const std::optional<std::string>& accountId,
                              const std::optional<std::string>& deviceId) = 0;
  virtual void removeDevice_sync(Service service, const std::optional<std::string>& accountId,
                                 const std::optional<std::string>& deviceId) = 0;
  virtual void enableDevice_sync(Service service, const std::optional<std::string>& accountId,
                                 const std::optional<std::string>& deviceId) = 0;
  virtual void disableDevice_sync(Service service, const std::optional<std::string>& accountId,
                                  const std::optional<std::string>& deviceId) = 0;
  // Null when the role has none.
  virtual hvu::ts::TsDictionarySharedRef copyAccountDetails(Service service);
  // True when on-demand provisioning started.
  virtual bool checkOnDemandProvisioningIfNeeded(Service service);
  virtual void handleDumpState();
  // Slot 22: forgets the account status, held and stored.
  virtual void dropAccountInfo();
  // The SIM's IMS information the role keeps; none here.
  virtual std::shared_ptr<subscriber::t_ims_info> copyIMSSIMInfo() { return nullptr; }

  // ---- for the role classes and the relay controls, on the queue
  void fireEventAboutCapability(Service service, bool forced);
  void setForceNotificationIfNeeded(Service service);
  void forceUpdateAccountStatus_sync(Service service, bool notify);
  void handleDeviceNameUpdate_sync(bool reissue);
  // Hands the record's address reference and expiry (empty when absent) to the IMS registration
  // policy.
  static void publishAddressReference(const E911AddressInfo& record);

  // ---- short codes without location
  static constexpr const char* kLocationSettingsURL = "prefs:root=Privacy&path=LOCATION";
  // On the queue: shows the alert; its wait runs on a worker of the global queue, and the answer
  // comes back here.
  void showShortCodeLocationAlert(std::string number);
  // Opens a settings page through the application workspace; a null string does nothing.
  static void openSensitiveSettingsUrl(TsStringRef url);
  // The localized message of the alert, the number put in place of its first "%@" or "%s".
  static std::string shortCodeAlertMessage(const std::string& number);

  // ---- the account status, on the queue
  // The fields of an account-status answer, in the order the answer carries them.
  struct AccountStatusAnswer {
    std::optional<int32_t> fServerStatus;
    std::optional<std::string> fAddressUpdateURL;
    std::optional<std::string> fAddressUpdateToken;
    std::optional<entitlements::RegisteredLocationStatus> fAddressStatus;
    std::optional<entitlements::RegisteredTcStatus> fTcStatus;
    std::optional<entitlements::RegisteredProvisioningStatus> fProviStatus;
    std::optional<std::string> fAddressRefId;
    std::optional<std::string> fAddressRefIdExpiry;
  };
  // Re-requests the status when none is held, it was not refreshed since start, or `force` is set
  // and it is not Good; answers the evaluation.
  AccountStatus validateAccountStatus(bool force);
  // The smallest of the three below.
  AccountStatus getAccountStatus() const;
  AccountStatus getAddressStatus() const;
  AccountStatus getTcStatus() const;
  AccountStatus getProvisioningStatus() const;
  bool isAccountStatusInProgress(entitlements::EntitlementResult result) const;
  bool isAwaitingGetPSAS() const { return fAwaitingGetPSAS; }
  void resetAccountStatusRequests();
  // {kHvProvisioningURL: {kHvWebSheetURL, kHvWebSheetPostData (with a token only)}}, else empty.
  hvu::ts::TsMutableDictionarySharedRef buildProvisioningInfo() const;
  // The body of the answer handler, the answer's fields given (null: none).
  void evaluateAccountStatusUpdate(entitlements::EventCause cause, const AccountStatusAnswer* answer);
  const PSThrottlingEntitlements& throttling_sync() const {
    assertSynchronized();
    return fThrottling;
  }
  PSThrottlingEntitlements& throttling_sync() {
    assertSynchronized();
    return fThrottling;
  }
  uint32_t inProgressRetries_sync() const {
    assertSynchronized();
    return fInProgressRetries;
  }
  bool hasInProgressTimer_sync() const {
    assertSynchronized();
    return fInProgressTimer != nullptr;
  }

  // From any thread: the carrier's "EnableWiFiCallingWithoutEntitlement" is the boolean true.
  static bool isWiFiCallingAllowedWithoutEntitlement();
  static Tribool toServiceAllowed(entitlements::EntitlementResult result);
  static Tribool toServiceSupported(entitlements::EntitlementResult result);
  // "Keswold" for 1, "WiFiCalling" for every other value.
  static const char* serviceName(uint32_t service);
  // "Incomplete", "Pending", "Good"; "" for any other value.
  static const char* accountStatusName(int32_t status);

  // ---- the service adapter's side
  std::string getName() const { return "PhoneServicesControl"; }
  std::vector<uint8_t> getShutdownStages() const { return {0}; }
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

  // ---- read-only views for tests and dumps
  const std::string& hardware() const { return fHardware; }
  std::string displayName_sync() const;
  std::optional<E911AddressInfo> addr911Status_sync() const;
  bool isShuttingDown_sync() const;

 protected:
  explicit PhoneServicesControl(std::string hardware);

  // With fCapabilitiesLock held.
  void updateAccountCacheMetric();

  std::string fHardware;
  std::string fDisplayName;
  std::optional<E911AddressInfo> fAddr911Status;
  bool fAddr911RefreshedOnBoot = false;
  bool fAwaitingGetPSAS = false;
  bool fShuttingDown = false;
  PSThrottlingEntitlements fThrottling;
  hvu::TimerPtr fInProgressTimer;
  mutable QrsMutex fCapabilitiesLock{"PhoneServicesControl.capabilities"};
  std::map<uint32_t, hvu::ts::TsDictionarySharedRef> fCapabilities;
  std::set<uint32_t> fForcedNotifications;
  std::set<uint32_t> fNotifyOnResponse;
  uint32_t fInProgressRetries = 0;
  std::shared_ptr<TKmdWendmireKeswoldAccountCache> fAccountCache;

 private:
  std::optional<CapabilityAnswer> capabilityAnswer(Service service, const char* key);
  std::optional<vemo::dict> accountDetailsWithout(Service service, const char* removed);
  // The three handlers of the entitlement controller's events, filled in with the account status.
  void handleRefreshEntitlementCache();
  void handleRegisteredLocationStatusUpdate(entitlements::EventCause cause,
                                            std::shared_ptr<const entitlements::GetPSASResult> result);
  void handlePSASChangedNotification();
  AccountStatus statusOf(std::optional<int32_t> value) const;

  uint64_t fDeviceNameObserver = 0;
};

// The device of neither role: every role operation does nothing and the queries answer not ready
// or null.
class PhoneServicesMockService : public PhoneServicesControl {
 public:
  PhoneServicesMockService() : PhoneServicesControl("mock") {}
  void init_sync() override { assertSynchronized(); }
  void resetThrottling() override {}
  void handleRestoredFromBackup_sync() override { assertSynchronized(); }
  void serviceRefresh(bool, bool) override {}
  ServiceAnswer getServiceStatus(Service) override { return {}; }
  ServiceAnswer getServiceCanSet(Service) override { return {}; }
  void setServiceEnabled(Service, bool, TsDictionaryRef) override {}
  bool updateRegisteredLocationStatus_sync(bool) override {
    assertSynchronized();
    return false;
  }
  void forceCleanUp_sync() override { assertSynchronized(); }
  void addDevice_sync(Service, const std::optional<std::string>&, const std::optional<std::string>&) override {
    assertSynchronized();
  }
  void removeDevice_sync(Service, const std::optional<std::string>&, const std::optional<std::string>&) override {
    assertSynchronized();
  }
  void enableDevice_sync(Service, const std::optional<std::string>&, const std::optional<std::string>&) override {
    assertSynchronized();
  }
  void disableDevice_sync(Service, const std::optional<std::string>&, const std::optional<std::string>&) override {
    assertSynchronized();
  }

 protected:
  // The role stand-ins, which answer as the mock until they are filled in.
  explicit PhoneServicesMockService(std::string hardware) : PhoneServicesControl(std::move(hardware)) {}
};
