#pragma once
// The command driver that talks to the carrier's entitlement server over HTTP: the controller's
// transactions gather in a pending query, go out as one gzip-compressed JSON POST once the server
// can be reached, and every answer (or failure) is posted to the client. Failed exchanges are
// retried after a back-off that grows with the failures; the fifth hands everything back failed.
//
//   auto driver = entitlements::HttpCommandDriver::create(1, 1);
//   driver->setClient(client);
//   driver->start();
//   driver->queryEntitlements(types);
//
// Every member lives on the driver's queue; public operations post one block there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/HttpRequest.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Rest/RestAssertionManager.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "entitlements/BaseCommandDriver.h"
#include "entitlements/EntitlementMetrics.h"
#include "entitlements/HTTPEntitlementQueryModel.h"

struct DataConnectionAvailability;

namespace entitlements {

class HttpCommandDriver : public BaseCommandDriver {
 public:
  // Times of the system clock, microseconds.
  struct TransactionStats {
    int64_t start = 0;
    int64_t end = 0;
    int32_t errorCode = 0;
  };

  // Back-off constants.
  static constexpr int kBackoffStepSeconds = 80;
  static constexpr int kFastRetrySeconds = 6;
  static constexpr int kMaxInterimFailures = 3;
  static constexpr double kShortFailureSeconds = 5.0;

  static std::shared_ptr<HttpCommandDriver> create(int configSource, int instance) {
    return make_shared_ptr(new HttpCommandDriver(configSource, instance));
  }
  ~HttpCommandDriver() override;

  void queryEntitlements(const EntitlementTypeSet& set) override;
  void setEntitlement(const EntitlementTypeSet& set) override;
  void getProvisioning(const EntitlementTypeSet& set) override;
  void setProvisioning(const SetProvisioningRequest& request) override;
  void getRegisteredLocationStatus(const RegisteredLocationStatusRequest& request,
                                   const EntitlementTypeSet& alsoQuery) override;
  void enablePushNotification(const std::vector<PushTokenChange>& changes) override;
  void disablePushNotification(const std::vector<PushTokenEntry>& entries) override;
  void getPhoneNumber(const std::vector<uint8_t>& nonce) override;
  void getSubscriptionAndUsageStatus(uint8_t subscriptionKinds, uint8_t usageKinds, uint8_t force) override;
  void getVVMAccountStatus(const std::set<VVMNotificationType>& commands) override;
  void updatePushToken(const std::string& token) override;
  void dataSupportChanged() override;
  void dataAttached() override;
  void radioModeChanged(int radioSimMode) override;
  void simStateChanged(const std::vector<rest::sim_record>& sims) override;
  void resetFailures() override;

  void init_sync() override;
  void reset_sync(int reason) override;
  void dumpState_sync() override;

  // The back-off decision's delay for the current counters and last transaction, in seconds;
  // updates the counters as the decision does (a fast retry moves a failure to the interim ones).
  int backoffDelaySeconds_sync();

 protected:
  HttpCommandDriver(int configSource, int instance);

  // The SIM instance a record must name, and a record's instance text as 1, 2 or 0.
  int subscriberInstance_sync() const;
  static int parseInstanceNumber(const std::string& text);
  // On a device with per-instance SIMs, only the driver of the radio SIM mode in force works.
  bool instanceCheckFails_sync() const;
  void grabRadioSimModeAssertion_sync();
  void releaseRadioSimModeAssertion_sync();
  void activeSubscriptionChanged_sync(int64_t previous);

  // Event handlers (on the queue).
  void handleWifiAvailable_sync(bool available);
  void handleProximityChange_sync(bool nearby);
  void handleDataAttached_sync();
  void handleServiceProvisioned_sync();
  void handleConnectionAvailability_sync(const std::vector<DataConnectionAvailability>& list);
  void handlePdpContextStateChange_sync(int context, int state, int mask);
  void handlePdpContextActivateError_sync(int mask);

  void queryEntitlements_sync(const EntitlementTypeSet& set);
  void setEntitlement_sync(const EntitlementTypeSet& set);
  void getProvisioning_sync(const EntitlementTypeSet& set);
  void setProvisioning_sync(const SetProvisioningRequest& request);
  void getRegisteredLocationStatus_sync(const RegisteredLocationStatusRequest& request);
  void enablePushNotification_sync(const std::vector<PushTokenChange>& changes);
  void disablePushNotification_sync(const std::vector<PushTokenEntry>& entries);
  void getPhoneNumber_sync(const std::vector<uint8_t>& nonce);
  void updatePushToken_sync(const std::string& token);

  void sendPendingQuery_sync();
  bool canSendRequest_sync(bool& waiting);
  bool performRequest_sync();
  void handleBackoffTimer_sync();
  void initiateAndSendHttpRequest_sync();
  // The authentication transaction of the requested query.
  void addAuthentication_sync();
  // The accepted answer's tokens (decoded) and data to the client; a token that decodes is kept.
  void postAuthenticationResponse_sync(const std::optional<std::string>& token,
                                       const std::optional<std::string>& appToken,
                                       const std::optional<AuthenticationResponseData>& data);
  // Checks the server's EAP-AKA challenge and logs it; the device computes no answer.
  void handleEapAkaChallenge_sync(const std::string& challenge);
  // The authentication answer of the response: false when the response fails for it.
  bool handleAuthenticationResponse_sync(const AuthenticationResponse& response);
  void sendHttpRequest_sync();
  void handleSendFailure_sync();
  void handleHttpRequestCompletion_sync(const std::shared_ptr<hvu::Http::HttpRequest>& request,
                                        const std::shared_ptr<hvu::Http::HttpResponse>& response);
  void handleHttpResponse_sync(const std::shared_ptr<hvu::Http::HttpResponse>& response);
  bool postResults_sync(const ParsedEntitlementResponses& parsed, const hvu::Http::HttpResponse& response);
  void handleRequestFailure_sync(HTTPEntitlementQueryModel& query);
  void handleTransactionFailure_sync();
  void mergeBackRequestedQuery_sync();
  void cancelTransactions_sync(EventCause cause, const HTTPEntitlementQueryModel& query);
  bool isForced_sync() const;
  bool isRelayRoute() const;
  bool entitlementAllowedOnInternet_sync() const;
  std::unique_ptr<HTTPEntitlementQueryModel> newQuery() const;
  std::string protocolVersion() const;

  // The request metric of the requested query, and the response metric of one outcome.
  void submitRequestMetric_sync();
  void submitResponseMetric_sync(const EntitlementResponseMetric& metric);

  std::string fServerAddress;
  std::string fBindingInterface;
  std::shared_ptr<hvu::Http::HttpRequest> fHttpRequest;
  bool fBBReady = true;
  std::unique_ptr<HTTPEntitlementQueryModel> fPendingQuery;
  std::unique_ptr<HTTPEntitlementQueryModel> fRequestedQuery;
  hvu::TimerPtr fBackoffTimer;
  bool fWifiAvailable = false;
  bool fHandrelInProximity = false;
  std::shared_ptr<VyrProximityMonitor> fProximityMonitor;
  bool fHasAlreadyWaitedForBackOff = false;
  uint8_t fInstance = 0;
  uint8_t fRadioSimMode = 0;
  RestAssertionManager<rest::radio_mode_toggle>::Handle fRadioSimModeAssertion;
  int32_t fActiveSubscriptionId = 1;
  std::shared_ptr<TransactionStats> fLastTransactionStats;
  bool fCellularInternetAvailable = false;
  bool fEntitlementConnectionAvailable = false;

 private:
  std::string fQueryPrefix;
  std::string fSuffix;
  hvu::StaticLogger fHeaderLogger;
  rest::property_sink_t<rest::active_sid> fActiveSid;
  bool fActiveSidBound = false;
};

}  // namespace entitlements
