#pragma once
// The owner of carrier-entitlement state: decides when the carrier's entitlement server is asked
// (through a command driver), keeps the answers and announces their real changes as
// `entitlement_changed` and client event 136, and keeps the settled client-visible results and
// the phone-number signature in the credential store across restarts. Two variants: the
// cellular one (the device's own SIM) and the relay one (configuration relayed from the paired
// phone), which fires every event with "_kw" and prefixes every stored item with "kw-".
//
//   auto ctr = entitlements::CarrierEntitlementsController::getInstance(false);
//   ctr->checkEntitlements(set);               // posted to the controller's queue
//   TsDictionarySharedRef d = ctr->getEntitlements();   // any thread
//
// Members without "Public" are touched only on the controller's queue; the public copies, the
// in-memory cache and the pending flags only under fMutex, which is never held while calling out.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/Events/Signal.h"
#include "Source/Rest/RadioSimMode.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
#include "entitlements/BaseCommandDriver.h"
#include "entitlements/CarrierEntitlementsPushListener.h"
#include "entitlements/TimedUpdater.h"

namespace entitlements {

enum CheckEntitlementsReason : int32_t {
  kClientInitiated = 0,
  kSIMCardSwapped = 1,
  kBundleChangeTriggered = 2,
  kSelfInitiated = 3,
  kUpdateTimerExpired = 4,
  kProvisioningTimerExpired = 5,
};
// "CheckEntitlementsReason::kClientInitiated" ...; "Reason unknown??" for any other value.
const char* asString(CheckEntitlementsReason reason);

// The device's machine identifier appended to a phone-number nonce; none on this device kind.
std::vector<uint8_t> copyDeviceMachineId();
void setDeviceMachineIdForTesting(std::vector<uint8_t> id);

class CarrierEntitlementsController : public CarrierEntitlementsInterface,
                                      public hvu::SharedLoggable<CarrierEntitlementsController> {
 public:
  // What clients and subscribers see of the results (fillEntitlementsResults).
  struct Snapshot {
    EntitlementTypeSet queried;
    EntitlementTypeSet cached;
    EntitlementTypeSet notSupported;
    EntitlementResults results;
  };
  // Makes the driver of a subscription instance (1 primary, 2 secondary) once the server address
  // is known; the HTTP driver unless a test installed its own maker.
  using DriverMaker = std::function<std::shared_ptr<BaseCommandDriver>(int configSource, int instance)>;
  static void setDriverMakerForTesting(DriverMaker maker);

  // The cellular instance when `forceCell` or the device is no relay secondary, else the relay one.
  static std::shared_ptr<CarrierEntitlementsController> getInstance(bool forceCell);
  // Tests: forgets both instances, so the next getInstance makes and starts a new one (copies
  // held elsewhere live on).
  static void forgetInstancesForTesting();

  ~CarrierEntitlementsController() override;

  virtual int getConfigSource() const = 0;
  virtual const char* getName() const = 0;
  const char* getLoggerPrefix() const { return isRelay() ? "enkw." : "ent."; }

  // ---- Posted to the queue.
  void setEntitlement(const EntitlementTypeSet& set);
  void checkEntitlements(const EntitlementTypeSet& set);
  void checkEntitlements(TsArrayRef clientKeys);
  void resetDriverFailures() override;
  void handleDataSupportChanged() override;
  void handleCellularDataEnabled(bool enabled) override;
  void clearPnrSignature() override;
  void clearPnrSignatureDeferred();
  void subscribeForPushNotificationIfNeeded(_EntitlementType type);
  void updatePushToken(const std::string& token);

  // ---- Any thread, at once.
  TsDictionaryRef copyEntitlements();  // owned by the caller
  hvu::ts::TsDictionarySharedRef getEntitlements();
  Snapshot getEntitlementResults();
  // Null while the record is being loaded.
  hvu::ts::TsDictionarySharedRef copyPnrSignature();
  std::string getUniqueId() override;
  std::string getPhoneNumber(const std::string& nonce) override;
  // The primary driver's EAP identity; empty without a driver.
  std::string getSubscriberId();
  void getProvisioning(const EntitlementTypeSet& set);
  void setProvisioning(const SetProvisioningRequest& request);
  void getRegisteredLocationStatus(const RegisteredLocationStatusRequest& request, const EntitlementTypeSet& alsoQuery);
  void enablePushNotification(const std::vector<PushTokenChange>& changes);
  // Bit 0 and bit 1 of `flags` go to the driver; 0 queries even where the carrier does not list it.
  void getSubscriptionAndUsageStatus(int flags);
  using AccountInfoCallback = std::function<void(std::shared_ptr<const SubscriptionAndUsageStatus>, int success)>;
  // Runs `callback` on `queue` with the next account answer.
  void addAccountInfoCallback(dispatch::QueueRef queue, AccountInfoCallback callback);
  // The last account answer; null before one.
  std::shared_ptr<const SubscriptionAndUsageStatus> copyAccountInfo();
  // Stores a changed value and posts a reset that hands it to the driver.
  void setServiceToken(const std::string& token);
  void setSubscriberId(const std::string& subscriberId);
  // Hands each notification of `types` but the unknown one to the voicemail notification store,
  // stamped `timestamp`; `requiresEntitlements` is logged and takes no other part.
  void handleVoicemailPushNotification(const std::set<VVMNotificationType>& types, int timestamp,
                                       bool requiresEntitlements);

  // ---- Driver answers (the adapter calls them on the driver's queue; each posts its handler).
  void handleEntitlementQueryResponse(const EntitlementResults& results);
  void handleSetEntitlementResponse(EventCause cause, std::shared_ptr<const SetEntitlementResults> results);
  void handleGetProvisioningResponse(EventCause cause, std::shared_ptr<const GetProvisioningResults> results);
  void handleSetProvisioningResponse(EventCause cause, std::shared_ptr<const SetProvisioningResults> results);
  void handleRegisteredLocationStatusResponse(EventCause cause, std::shared_ptr<const GetPSASResult> result);
  void handleEnablePushNotificationResponse(EventCause cause, const EnablePushNotificationResult& result);
  void handleDisablePushNotificationResponse(EventCause cause, const DisablePushNotificationResult& result);
  void handlePhoneNumberResponse(const PhoneNumberInfo& info);
  void handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>& token,
                                    const std::optional<std::vector<uint8_t>>& userToken,
                                    const std::optional<AuthenticationResponseData>& data);
  void handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus& status, int success);
  void handleUpdatePushTokenResponse(int acknowledged);
  void handleVVMAccountStatusResponse(const VVMAccountStatus& status);

  // ---- On the queue.
  void reset(bool update, CheckEntitlementsReason reason);
  void resetSecondaryDriver_sync(CheckEntitlementsReason reason);
  void handleWifiAvailabilityChanged_sync(bool available);
  void handleDataAttached_sync();
  void handleDataServiceConfigRefreshed_sync();
  void handleCarrierBundleSetup(BundleChangeType change);
  void handleKeswoldCarrierBundleSetup(BundleChangeType change);
  void handleSecondaryCarrierBundleSetup(BundleChangeType change);
  void handleDumpState_sync();
  void clearPnrSignature_sync();

  // Checking and scheduling.
  bool checkEntitlements_sync(const EntitlementTypeSet& requested, CheckEntitlementsReason reason);
  void checkEntitlements_sync(TsArrayRef clientKeys);
  bool shouldUpdateResults_sync(CheckEntitlementsReason reason);
  bool allSupportedUnknown_sync();
  void checkEntitlementsAndScheduleUpdate_sync(CheckEntitlementsReason reason);
  void createUpdateTimer_sync();
  void stopUpdateTimer_sync();
  void handleUpdateTimerExpired_sync();
  void startShortCheckTimer_sync();
  void stopShortCheckTimer_sync();
  bool queryAuthOnly_sync();

  // Results and events.
  Snapshot fillEntitlementsResults(const EntitlementResults& results, const EntitlementTypeSet& supported);
  void sendEntitlementChangedEvents_sync(bool mark);
  void sendNotification_sync(const EntitlementTypeSet& mask, const EntitlementResults& results);
  void handleEntitlementQuery_sync(const EntitlementResults& answer);
  void handleSetEntitlementResponse_sync(EventCause cause, std::shared_ptr<const SetEntitlementResults> answer);
  void setEntitlement_sync(const EntitlementTypeSet& requested);
  void invalidateEntitlementsState_sync(CheckEntitlementsReason reason);

  // Cache and stored credentials. Item names are the Cell names; the relay prefixes them.
  int readCacheItem(const char* name, hvu::ts::TsDataSharedRef& generic, hvu::ts::TsDataSharedRef& value);
  bool writeCacheItem(const char* name, TsDataRef generic, TsDataRef value);
  int readCacheStrings(const char* name, std::string& generic, std::string& value);
  bool writeCacheString(const char* name, const std::string& generic, const std::string& value);
  bool clearCacheItem(const char* name);
  hvu::ts::TsDictionarySharedRef loadCachedEntitlements_sync();
  void scheduleCacheLoad();
  void saveCachedEntitlements_sync();
  void clearCachedEntitlements_sync();
  EntitlementResult getCachedResult(_EntitlementType type);
  EntitlementResult getCachedEntitlement_sync(_EntitlementType type);
  void refreshCachedResult_sync(_EntitlementType type);
  static EntitlementResult readCachedResult(TsDictionaryRef cache, _EntitlementType type);
  void loadPnrSignature_sync();
  void storePnrSignature_sync(const PhoneNumberInfo& info);
  void clearCachedPnrSignature_sync();

  // Tokens, identifiers and account answers.
  struct AuthInfo {
    bool found = false;  // the item was read
    bool wait = false;   // the store cannot answer yet
    std::optional<std::vector<uint8_t>> token;
    std::optional<std::vector<uint8_t>> userToken;
  };
  struct SaveResult {
    bool saved = false;
    bool tokenChanged = true;
    bool userTokenChanged = true;
  };
  AuthInfo copyAuthInfo();
  // The stored user authentication token (any thread).
  std::optional<std::vector<uint8_t>> copyUserAuthToken();
  SaveResult saveAuthInfo_sync(const std::vector<uint8_t>& token, const std::vector<uint8_t>& userToken,
                               const std::string& imsi, const std::string& iccid);
  void clearAuthDetails_sync();
  void requestPhoneNumber_sync(const std::vector<uint8_t>& nonce);
  void getProvisioning_sync(const EntitlementTypeSet& requested);
  void setProvisioning_sync(const SetProvisioningRequest& request);
  void getRegisteredLocationStatus_sync(const RegisteredLocationStatusRequest& request,
                                        const EntitlementTypeSet& alsoQuery);
  void enablePushNotification_sync(const std::vector<PushTokenChange>& changes);
  void getSubscriptionAndUsageStatus_sync(int flags);
  void restoreAuthenticationToken_sync();
  void restoreServiceToken_sync();
  void restoreSubscriberId_sync();
  void updateUniqueId_sync();
  void sendPushTokenIfNeeded_sync();
  void handleAuthenticationResponse_sync(const std::optional<std::vector<uint8_t>>& token,
                                         const std::optional<std::vector<uint8_t>>& userToken,
                                         const std::optional<AuthenticationResponseData>& data);
  void handleSubscriptionAndUsageStatus_sync(const SubscriptionAndUsageStatus& status, int success);
  void setUpdatePushTokenAcknowledged_sync(bool acknowledged);
  void updatePushToken_sync(const std::string& token);
  void handleVoicemailPushNotification_sync(const std::set<VVMNotificationType>& types, int timestamp);

  // The item name of this variant ("kw-" prefixed on the relay).
  std::string itemName(const char* name) const;
  // Read-only views for the state dump and tests, on the queue.
  const std::shared_ptr<CommandDriver>& driver() const { return fDriver; }
  const std::shared_ptr<CommandDriver>& secondaryDriver() const { return fSecondaryDriver; }
  const EntitlementTypeSet& supportedEntitlements() const { return fSupportedEntitlements; }
  const EntitlementResults& results() const { return fResults; }
  EntitlementResults& mutableResults() { return fResults; }
  bool hasUpdateTimer() const { return fUpdateTimer != nullptr; }
  uint32_t shortCheckCount() const { return fShortCheckCount; }
  const std::shared_ptr<CarrierEntitlementsPushListener>& pushListener() const { return fPushListener; }
  bool updatePushTokenAcknowledged() const { return fUpdatePushTokenAcknowledged; }

 protected:
  CarrierEntitlementsController(const std::string& name, const std::string& loggerName);
  // The first block on the queue: subscriptions, REST, push listener, first reset and check.
  void init();
  template <typename Variant>
  static std::shared_ptr<Variant> createInstance(Variant* object);

  bool isRelay() const { return getConfigSource() == 0; }
  // The event of this variant: the plain one on Cell, the "_kw" one on the relay.
  template <typename E>
  E& pick(E& cell, E& relay) const {
    return isRelay() ? relay : cell;
  }

 private:
  template <typename Event, typename F>
  void subscribe(Event& event, F handler);
  std::shared_ptr<CommandDriver> createCommandDriver(int instance);
  void publishResults_sync();
  void publishSupported_sync();
  void publishPhoneNumber_sync();
  void handleSimsChanged();
  void handleRadioSimModeChanged();
  // The "=" banner around `text`.
  void logBanner(const std::string& text);

  std::shared_ptr<CommandDriver> fDriver;
  std::shared_ptr<CommandDriver> fSecondaryDriver;
  std::shared_ptr<TimedUpdater> fUpdateTimer;
  hvu::TimerPtr fShortCheckTimer;
  uint32_t fShortCheckCount = 0;
  EntitlementTypeSet fSupportedEntitlements;
  EntitlementResults fResults;
  std::string fPhoneNumber;
  std::string fPnrSignature;
  std::shared_ptr<CarrierEntitlementsPushListener> fPushListener;
  bool fUpdatePushTokenAcknowledged = false;
  std::string fRealUniqueId;
  std::optional<EntitlementTypeSet> fLastQueried;
  std::optional<EntitlementTypeSet> fLastCached;
  std::optional<EntitlementTypeSet> fLastNotSupported;
  std::optional<std::map<_EntitlementType, EntitlementResult>> fLastResults;
  std::shared_ptr<const SubscriptionAndUsageStatus> fAccountInfo;
  std::vector<std::pair<dispatch::QueueRef, AccountInfoCallback>> fAccountInfoCallbacks;
  std::optional<AuthenticationResponseData> fAuthResponseData;
  bool fWifiAvailable = false;
  hvu::RestModule fRest;
  rest::property_derived_sink_t<radio_sim_mode::pure> fRadioSimMode;
  rest::property_sink_t<rest::sims> fSims;
  std::optional<std::string> fImei;
  std::vector<event::Connection> fConnections;

  hvu::ts::TsDictionarySharedRef fCachedEntitlements;
  EntitlementTypeSet fPublicSupportedEntitlements;
  EntitlementResults fPublicResults;
  std::string fPublicUniqueId;
  std::shared_ptr<const SubscriptionAndUsageStatus> fPublicAccountInfo;
  std::string fPublicPhoneNumber;
  std::string fPublicPnrSignature;
  hvu::ts::TsDictionarySharedRef fPnrSignatureInfo;
  bool fCacheLoadPending = false;
  bool fUniqueIdFetchPending = false;
  std::mutex fMutex;
};

class CarrierEntitlementsControllerCell final : public CarrierEntitlementsController {
 public:
  static std::shared_ptr<CarrierEntitlementsControllerCell> getInstance();
  int getConfigSource() const override { return 1; }
  const char* getName() const override { return "CarrierEntitlementsController"; }

 private:
  friend class CarrierEntitlementsController;
  CarrierEntitlementsControllerCell() : CarrierEntitlementsController("CarrierEntitlementsController", "ent.ctr") {}
};

class CarrierEntitlementsControllerKeswold final : public CarrierEntitlementsController {
 public:
  static std::shared_ptr<CarrierEntitlementsControllerKeswold> getInstance();
  int getConfigSource() const override { return 0; }
  const char* getName() const override { return "CarrierEntitlementsControllerKw"; }

 private:
  friend class CarrierEntitlementsController;
  CarrierEntitlementsControllerKeswold()
      : CarrierEntitlementsController("CarrierEntitlementsControllerKw", "enkw.ctr") {}
};

}  // namespace entitlements
