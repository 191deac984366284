#pragma once
// What every entitlement command driver shares: its serial queue and logger, its REST module,
// the tokens and identifiers the controller hands it with the wait flags that hold requests
// back until they arrive, the failure counters, the pending transaction kinds, the phone-number
// answer, the authentication settings with the EAP-AKA identity built from the carrier's
// user-name template, and the state dump. A concrete driver adds the request operations.
//
//   class HttpDriver : public BaseCommandDriver { ... void init_sync() override; ... };
//   auto driver = BaseCommandDriver::make_shared_ptr(new HttpDriver(...));
//   driver->setClient(std::make_shared<BaseCommandDriver::CommandDriverClient<Controller>>(weakController));
//   driver->start();                       // connects the REST module, then init_sync
//
// Every member is touched only on the driver's queue: public operations post there (or, for
// flush and getEapIdentity, wait for a block there and so must not be called from it). Answers
// reach the client on the driver's queue; a driver without a client drops them.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "entitlements/CommandDriver.h"

namespace entitlements {

class BaseCommandDriver : public CommandDriver, public hvu::SharedLoggable<BaseCommandDriver> {
 public:
  // The answers of a driver. Called on the driver's queue; a receiver moves the work to its own.
  class ICommandDriverClient {
   public:
    virtual void handleEntitlementQueryResponse(const EntitlementResults& results) = 0;
    virtual void handleSetEntitlementResponse(EventCause cause,
                                              std::shared_ptr<const SetEntitlementResults> results) = 0;
    virtual void handleGetProvisioningResponse(EventCause cause,
                                               std::shared_ptr<const GetProvisioningResults> results) = 0;
    virtual void handleSetProvisioningResponse(EventCause cause,
                                               std::shared_ptr<const SetProvisioningResults> results) = 0;
    virtual void handleRegisteredLocationStatusResponse(EventCause cause,
                                                        std::shared_ptr<const GetPSASResult> result) = 0;
    virtual void handleEnablePushNotificationResponse(EventCause cause, const EnablePushNotificationResult& result) = 0;
    virtual void handleDisablePushNotificationResponse(EventCause cause,
                                                       const DisablePushNotificationResult& result) = 0;
    virtual void handlePhoneNumberResponse(const PhoneNumberInfo& info) = 0;
    virtual void handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>& token,
                                              const std::optional<std::vector<uint8_t>>& userToken,
                                              const std::optional<AuthenticationResponseData>& data) = 0;
    virtual void handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus& status, int success) = 0;
    virtual void handleUpdatePushTokenResponse(int acknowledged) = 0;
    virtual void handleVVMAccountStatusResponse(const VVMAccountStatus& status) = 0;

   protected:
    // Never deleted through this interface: the owner's shared pointer knows the real type.
    ~ICommandDriverClient() = default;
  };

  // Forwards every answer to an owner of type T while it lives; drops it afterwards.
  template <typename T>
  class CommandDriverClient final : public ICommandDriverClient {
   public:
    explicit CommandDriverClient(std::weak_ptr<T> owner) : fOwner(std::move(owner)) {}
    void handleEntitlementQueryResponse(const EntitlementResults& results) override {
      if (auto o = fOwner.lock()) o->handleEntitlementQueryResponse(results);
    }
    void handleSetEntitlementResponse(EventCause cause, std::shared_ptr<const SetEntitlementResults> results) override {
      if (auto o = fOwner.lock()) o->handleSetEntitlementResponse(cause, std::move(results));
    }
    void handleGetProvisioningResponse(EventCause cause,
                                       std::shared_ptr<const GetProvisioningResults> results) override {
      if (auto o = fOwner.lock()) o->handleGetProvisioningResponse(cause, std::move(results));
    }
    void handleSetProvisioningResponse(EventCause cause,
                                       std::shared_ptr<const SetProvisioningResults> results) override {
      if (auto o = fOwner.lock()) o->handleSetProvisioningResponse(cause, std::move(results));
    }
    void handleRegisteredLocationStatusResponse(EventCause cause,
                                                std::shared_ptr<const GetPSASResult> result) override {
      if (auto o = fOwner.lock()) o->handleRegisteredLocationStatusResponse(cause, std::move(result));
    }
    void handleEnablePushNotificationResponse(EventCause cause, const EnablePushNotificationResult& result) override {
      if (auto o = fOwner.lock()) o->handleEnablePushNotificationResponse(cause, result);
    }
    void handleDisablePushNotificationResponse(EventCause cause, const DisablePushNotificationResult& result) override {
      if (auto o = fOwner.lock()) o->handleDisablePushNotificationResponse(cause, result);
    }
    void handlePhoneNumberResponse(const PhoneNumberInfo& info) override {
      if (auto o = fOwner.lock()) o->handlePhoneNumberResponse(info);
    }
    void handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>& token,
                                      const std::optional<std::vector<uint8_t>>& userToken,
                                      const std::optional<AuthenticationResponseData>& data) override {
      if (auto o = fOwner.lock()) o->handleAuthenticationResponse(token, userToken, data);
    }
    void handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus& status, int success) override {
      if (auto o = fOwner.lock()) o->handleSubscriptionAndUsageStatusResponse(status, success);
    }
    void handleUpdatePushTokenResponse(int acknowledged) override {
      if (auto o = fOwner.lock()) o->handleUpdatePushTokenResponse(acknowledged);
    }
    void handleVVMAccountStatusResponse(const VVMAccountStatus& status) override {
      if (auto o = fOwner.lock()) o->handleVVMAccountStatusResponse(status);
    }

   private:
    std::weak_ptr<T> fOwner;
  };

  // The failure count from which the driver stops sending.
  static constexpr int kFailureLimit = 5;

  ~BaseCommandDriver() override;

  // Posts installing `client` (null removes it).
  void setClient(std::shared_ptr<ICommandDriverClient> client);

  void reset(int reason) override;
  void flush() override;
  void dumpState() override;
  void resetFailureCounts() override;
  void setServiceToken(const std::string& token) override;
  void setSubscriberId(const std::string& subscriberId) override;
  void setUniqueId(const std::string& uniqueId, const std::string& deviceAccountId) override;
  void setAuthenticationToken(const std::vector<uint8_t>& token) override;
  void setWaitForToken(bool wait) override;
  void setWaitForServiceToken(bool wait) override;
  void setWaitForSubscriberId(bool wait) override;
  // Posted, as every change of the counters.
  void resetFailures() override;
  std::string getEapIdentity() override;
  void start() override;

  virtual void init_sync() = 0;
  // Counters to 0, no pending transactions, authentication from the start for fCurrentImsi.
  virtual void reset_sync(int reason);
  virtual void dumpState_sync();

 protected:
  // `bundleDomain` (may be null) is retained.
  BaseCommandDriver(std::string name, const std::string& loggerName, int configSource, TsStringRef bundleDomain);

  // Evaluates the carrier's "Authentication" settings for `imsi`: EAP-AKA with the identity built
  // from the user-name template, or none.
  void updateAuthenticationSettings_sync(const std::string& imsi);
  // On the queue: both failure counters to 0 at once; whether the failures reached the limit.
  void clearFailureCounts();
  bool isFailureLimitReached() const;
  // Calls `answer` with the client, when one is installed.
  template <typename F>
  void withClient_sync(F&& answer) {
    assertSynchronized();
    if (fClient) answer(*fClient);
  }

  void updateServiceToken_sync(const std::string& token);
  void updateSubscriberId_sync(const std::string& subscriberId);
  void updateUniqueId_sync(const std::string& uniqueId, const std::string& deviceAccountId);
  void updateAuthenticationToken_sync(const std::vector<uint8_t>& token);
  void setWaitForToken_sync(bool wait);
  void setWaitForServiceToken_sync(bool wait);
  void setWaitForSubscriberId_sync(bool wait);
  void setWaitForUniqueId_sync(bool wait);

  std::string fName;
  std::shared_ptr<hvu::RestModule> fRestModule;
  std::deque<TransactionType> fPendingTransactions;
  std::shared_ptr<ICommandDriverClient> fClient;
  EnablePushNotificationResult fEnablePushNotification;
  DisablePushNotificationResult fDisablePushNotification;
  PhoneNumberInfo fPhoneNumberInfo;
  bool fAuthSettingsReady = false;
  AuthenticationType fAuthType = kAuthenticationTypeNone;
  int fAuthStage = 0;
  std::string fUserName;
  std::string fEapIdentity;
  std::string fAuthToken;
  std::string fServiceToken;
  std::string fSubscriberId;
  std::string fUniqueId;
  std::string fDeviceAccountId;
  bool fWaitForToken = false;
  bool fWaitForServiceToken = false;
  bool fWaitForSubscriberId = false;
  bool fWaitForUniqueId = true;
  int fFailures = 0;
  int fInterimFailures = 0;
  int fConfigSource = 0;
  hvu::ts::TsStringSharedRef fBundleDomain;
  std::string fCurrentImsi;

 private:
  // Step 9 of the evaluation: authentication off.
  void disableAuthentication_sync();
};

}  // namespace entitlements
