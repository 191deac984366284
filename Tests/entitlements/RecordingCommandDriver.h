#pragma once
// A command driver over the real driver base for tests: its pure operations and init_sync are
// recorded in order ("queryEntitlements [VoWiFi, ]", "init_sync connected"), with the arguments of
// the set-provisioning and registered-location requests kept apart, it can queue transaction
// kinds, answer a client, and lets a test read and set the base's members on the driver's queue.
//
//   auto driver = entitlementstest::RecordingCommandDriver::create(1, TSSTR("com.vorlane.carrier"));
//   driver->onQueue([&] { driver->fFailures = 4; EXPECT_FALSE(driver->limitReached()); });

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "entitlements/BaseCommandDriver.h"

namespace entitlementstest {

inline constexpr const char* kDriverName = "TestEntitlementsDriver";
inline constexpr const char* kDriverLogger = "ent.drv.test";

class RecordingCommandDriver final : public entitlements::BaseCommandDriver {
 public:
  static std::shared_ptr<RecordingCommandDriver> create(int configSource = 1, TsStringRef bundleDomain = nullptr) {
    return make_shared_ptr(new RecordingCommandDriver(configSource, bundleDomain));
  }

  wdtest::CallRecord record;

  // Runs `work` on the driver's queue and waits for it.
  template <typename F>
  auto onQueue(F&& work) {
    return executeSync(std::forward<F>(work));
  }

  void queryEntitlements(const entitlements::EntitlementTypeSet& set) override {
    record.add("queryEntitlements " + entitlements::toString(set));
  }
  void setEntitlement(const entitlements::EntitlementTypeSet& set) override {
    record.add("setEntitlement " + entitlements::toString(set));
  }
  void getProvisioning(const entitlements::EntitlementTypeSet& set) override {
    record.add("getProvisioning " + entitlements::toString(set));
  }
  void setProvisioning(const entitlements::SetProvisioningRequest& request) override {
    {
      std::lock_guard<std::mutex> held(fRequestsLock);
      fSetRequests.push_back(request);
    }
    record.add("setProvisioning");
  }
  // Each set-provisioning request, in order.
  std::vector<entitlements::SetProvisioningRequest> setRequests() const {
    std::lock_guard<std::mutex> held(fRequestsLock);
    return fSetRequests;
  }
  void getRegisteredLocationStatus(const entitlements::RegisteredLocationStatusRequest& request,
                                   const entitlements::EntitlementTypeSet& alsoQuery) override {
    {
      std::lock_guard<std::mutex> held(fRequestsLock);
      fLocationRequests.push_back({request, alsoQuery});
    }
    record.add("getRegisteredLocationStatus");
  }
  struct LocationRequest {
    entitlements::RegisteredLocationStatusRequest request;
    entitlements::EntitlementTypeSet alsoQuery;
  };
  // Each registered-location request with the types queried with it, in order.
  std::vector<LocationRequest> locationRequests() const {
    std::lock_guard<std::mutex> held(fRequestsLock);
    return fLocationRequests;
  }
  void enablePushNotification(const std::vector<entitlements::PushTokenChange>& changes) override {
    {
      std::lock_guard<std::mutex> held(fPushLock);
      fPushRequests.push_back(changes);
    }
    record.add("enablePushNotification");
  }
  void disablePushNotification(const std::vector<entitlements::PushTokenEntry>&) override {
    record.add("disablePushNotification");
  }
  void getPhoneNumber(const std::vector<uint8_t>& nonce) override {
    record.add("getPhoneNumber " + std::string(nonce.begin(), nonce.end()));
  }
  void getSubscriptionAndUsageStatus(uint8_t, uint8_t, uint8_t) override {
    record.add("getSubscriptionAndUsageStatus");
  }
  void getVVMAccountStatus(const std::set<entitlements::VVMNotificationType>&) override {
    record.add("getVVMAccountStatus");
  }
  void updatePushToken(const std::string& token) override {
    {
      std::lock_guard<std::mutex> held(fPushLock);
      fPushTokens.push_back(token);
    }
    record.add("updatePushToken");
  }
  // What the push requests carried, in order.
  std::vector<std::vector<entitlements::PushTokenChange>> pushRequests() const {
    std::lock_guard<std::mutex> held(fPushLock);
    return fPushRequests;
  }
  std::vector<std::string> pushTokens() const {
    std::lock_guard<std::mutex> held(fPushLock);
    return fPushTokens;
  }
  void dataSupportChanged() override { record.add("dataSupportChanged"); }
  void dataAttached() override { record.add("dataAttached"); }
  void radioModeChanged(int mode) override { record.add("radioModeChanged " + std::to_string(mode)); }
  void resetFailureCounts() override {
    record.add("resetFailureCounts");
    BaseCommandDriver::resetFailureCounts();
  }
  void resetFailures() override {
    record.add("resetFailures");
    BaseCommandDriver::resetFailures();
  }
  void dumpState_sync() override {
    record.add("dumpState");
    BaseCommandDriver::dumpState_sync();
  }
  void simStateChanged(const std::vector<rest::sim_record>&) override { record.add("simStateChanged"); }
  // Whether the REST module was connected when it ran.
  void init_sync() override {
    assertSynchronized();
    record.add(std::string("init_sync ") + (fRestModule->isConnected() ? "connected" : "unconnected"));
  }
  void reset_sync(int reason) override {
    assertSynchronized();
    record.add("reset_sync " + std::to_string(reason));
    BaseCommandDriver::reset_sync(reason);
  }

  // On the queue.
  void queueTransaction(entitlements::TransactionType type) { fPendingTransactions.push_back(type); }
  bool limitReached() const { return isFailureLimitReached(); }
  // Posts answering the installed client (dropped without one).
  void answer(std::function<void(ICommandDriverClient&)> how) {
    execute([this, how] { withClient_sync([&](ICommandDriverClient& client) { how(client); }); });
  }
  // Posts answering the client with a phone number (dropped without a client).
  void answerPhoneNumber(const std::string& number) {
    execute([this, number] {
      fPhoneNumberInfo.phoneNumber = number;
      withClient_sync([&](ICommandDriverClient& client) { client.handlePhoneNumberResponse(fPhoneNumberInfo); });
      record.add("answered " + number);
    });
  }

  using BaseCommandDriver::updateAuthenticationSettings_sync;
  using BaseCommandDriver::fAuthSettingsReady;
  using BaseCommandDriver::fAuthStage;
  using BaseCommandDriver::fAuthToken;
  using BaseCommandDriver::fAuthType;
  using BaseCommandDriver::fCurrentImsi;
  using BaseCommandDriver::fDeviceAccountId;
  using BaseCommandDriver::fEapIdentity;
  using BaseCommandDriver::fFailures;
  using BaseCommandDriver::fInterimFailures;
  using BaseCommandDriver::fPendingTransactions;
  using BaseCommandDriver::fPhoneNumberInfo;
  using BaseCommandDriver::fServiceToken;
  using BaseCommandDriver::fSubscriberId;
  using BaseCommandDriver::fUniqueId;
  using BaseCommandDriver::fUserName;
  using BaseCommandDriver::fWaitForServiceToken;
  using BaseCommandDriver::fWaitForSubscriberId;
  using BaseCommandDriver::fWaitForToken;
  using BaseCommandDriver::fWaitForUniqueId;

 private:
  mutable std::mutex fPushLock;
  std::vector<std::vector<entitlements::PushTokenChange>> fPushRequests;
  std::vector<std::string> fPushTokens;
  mutable std::mutex fRequestsLock;
  std::vector<entitlements::SetProvisioningRequest> fSetRequests;
  std::vector<LocationRequest> fLocationRequests;

  RecordingCommandDriver(int configSource, TsStringRef bundleDomain)
      : BaseCommandDriver(kDriverName, kDriverLogger, configSource, bundleDomain) {}
};

}  // namespace entitlementstest
