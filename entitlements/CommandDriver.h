#pragma once
// The seam between the entitlements controller and the driver that talks to the carrier's
// entitlement server: the operations the controller calls (CommandDriver) and the kinds of
// transactions a driver queues. The driver answers through
// BaseCommandDriver::ICommandDriverClient (BaseCommandDriver.h).
//
//   driver->setUniqueId(uniqueId, deviceAccountId);   // posted to the driver's queue
//   driver->queryEntitlements(set);
//
// Every operation may be called from any thread except the driver's own queue where noted.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZIV/Source/Common/RestValueHelpers.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementRequestActions.h"
#include "entitlements/EntitlementTypes.h"

namespace hvu {
class LogMessageBuffer;
}

namespace entitlements {

enum TransactionType : uint32_t {
  kTransactionNone = 0,
  kTransactionEntitlementQuery = 1,
  kTransactionPhoneNumberQuery = 2,
  kTransactionSubscriptionUsageStatusQuery = 3,
  kTransactionUpdatePushTokenQuery = 4,
};
// "None", "Entitlement Query", "Phone Number Query", "Subscription / Usage Status Query",
// "Update Push Token Query"; "???" for any other value.
const char* asString(TransactionType type);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, TransactionType type);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, AuthenticationType type);

// The query model's subscription-and-usage record, declared here only.
struct SubscriptionAndUsageStatus;
// The voicemail account status the query model reads: a payload per command.
using VVMAccountStatus = std::map<VVMNotificationType, std::string>;

class CommandDriver {
 public:
  virtual void reset(int reason) = 0;
  // Returns once everything posted to the driver before it has run. Never on the driver's queue.
  virtual void flush() = 0;
  virtual void dumpState() = 0;
  virtual void queryEntitlements(const EntitlementTypeSet& set) = 0;
  virtual void setEntitlement(const EntitlementTypeSet& set) = 0;
  virtual void getProvisioning(const EntitlementTypeSet& set) = 0;
  virtual void setProvisioning(const SetProvisioningRequest& request) = 0;
  // `alsoQuery`: entitlements to query along with it.
  virtual void getRegisteredLocationStatus(const RegisteredLocationStatusRequest& request,
                                           const EntitlementTypeSet& alsoQuery) = 0;
  virtual void enablePushNotification(const std::vector<PushTokenChange>& changes) = 0;
  virtual void disablePushNotification(const std::vector<PushTokenEntry>& entries) = 0;
  virtual void getPhoneNumber(const std::vector<uint8_t>& nonce) = 0;
  virtual void getSubscriptionAndUsageStatus(uint8_t subscriptionKinds, uint8_t usageKinds, uint8_t force) = 0;
  virtual void getVVMAccountStatus(const std::set<VVMNotificationType>& commands) = 0;
  virtual void updatePushToken(const std::string& token) = 0;
  virtual void resetFailureCounts() = 0;
  virtual void setServiceToken(const std::string& token) = 0;
  virtual void setSubscriberId(const std::string& subscriberId) = 0;
  virtual void setUniqueId(const std::string& uniqueId, const std::string& deviceAccountId) = 0;
  virtual void setAuthenticationToken(const std::vector<uint8_t>& token) = 0;
  virtual void setWaitForToken(bool wait) = 0;
  virtual void setWaitForServiceToken(bool wait) = 0;
  virtual void setWaitForSubscriberId(bool wait) = 0;
  virtual void dataSupportChanged() = 0;
  virtual void dataAttached() = 0;
  virtual void radioModeChanged(int radioSimMode) = 0;
  // The SIMs of "/wd/props/sims" (state and IMSI are read).
  virtual void simStateChanged(const std::vector<rest::sim_record>& sims) = 0;
  virtual void resetFailures() = 0;
  // The base64 EAP-Response/Identity. Never on the driver's queue.
  virtual std::string getEapIdentity() = 0;
  virtual ~CommandDriver() = default;
  virtual void start() = 0;
};

}  // namespace entitlements
