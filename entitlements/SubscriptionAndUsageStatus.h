#pragma once
// The subscriber's plans, their subscription states and the usage per category, as the
// subscription-and-usage answer gave them, and the account-info dictionary clients read.
//
//   SubscriptionAndUsageStatus status(subscriptionPart, usagePart);
//   auto info = entitlements::copyAccountInfoDictionary(status, iccid);  // the caller owns it
//   TsDictionaryGetValueForKey(info.get(), kAccountInfoKeyDataUsed);

#include <cstdint>
#include <map>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

// The account-info keys and the three information statuses; each text is its own name.
inline constexpr const char* kAccountInfoKeyInformationStatus = "kAccountInfoKeyInformationStatus";
inline constexpr const char* kAccountInfoKeyInformationStatusSuccess = "kAccountInfoKeyInformationStatusSuccess";
inline constexpr const char* kAccountInfoKeyInformationStatusFailed = "kAccountInfoKeyInformationStatusFailed";
inline constexpr const char* kAccountInfoKeyInformationStatusNotSupported =
    "kAccountInfoKeyInformationStatusNotSupported";
inline constexpr const char* kAccountInfoKeyIccid = "kAccountInfoKeyIccid";
inline constexpr const char* kAccountInfoKeyUpdateTime = "kAccountInfoKeyUpdateTime";
inline constexpr const char* kAccountInfoKeyBillingCycleStartTime = "kAccountInfoKeyBillingCycleStartTime";
inline constexpr const char* kAccountInfoKeyBillingCycleEndTime = "kAccountInfoKeyBillingCycleEndTime";
inline constexpr const char* kAccountInfoKeyVoiceCapacity = "kAccountInfoKeyVoiceCapacity";
inline constexpr const char* kAccountInfoKeyDataCapacity = "kAccountInfoKeyDataCapacity";
inline constexpr const char* kAccountInfoKeyVoicePeakUsed = "kAccountInfoKeyVoicePeakUsed";
inline constexpr const char* kAccountInfoKeyDataUsed = "kAccountInfoKeyDataUsed";
inline constexpr const char* kAccountInfoKeyMOSmsCount = "kAccountInfoKeyMOSmsCount";
inline constexpr const char* kAccountInfoKeyMTSmsCount = "kAccountInfoKeyMTSmsCount";
inline constexpr const char* kAccountInfoKeyMOMmsCount = "kAccountInfoKeyMOMmsCount";
inline constexpr const char* kAccountInfoKeyMTMmsCount = "kAccountInfoKeyMTMmsCount";
inline constexpr const char* kAccountInfoKeyDataPlanExpiryType = "kAccountInfoKeyDataPlanExpiryType";
inline constexpr const char* kAccountInfoKeyDataPlanIsAutomaticRenewal = "kAccountInfoKeyDataPlanIsAutomaticRenewal";
inline constexpr const char* kAccountInfoKeyDataPlanIsStacking = "kAccountInfoKeyDataPlanIsStacking";
inline constexpr const char* kAccountInfoKeyVoiceSubscriptionStatus = "kAccountInfoKeyVoiceSubscriptionStatus";
inline constexpr const char* kAccountInfoKeyDataSubscriptionStatus = "kAccountInfoKeyDataSubscriptionStatus";
inline constexpr const char* kAccountInfoKeyMessageSubscriptionStatus = "kAccountInfoKeyMessageSubscriptionStatus";
inline constexpr const char* kAccountInfoKeyVoicePlanDescription = "kAccountInfoKeyVoicePlanDescription";
inline constexpr const char* kAccountInfoKeyDataPlanDescription = "kAccountInfoKeyDataPlanDescription";
inline constexpr const char* kAccountInfoKeyMessagePlanDescription = "kAccountInfoKeyMessagePlanDescription";

namespace entitlements {

// A count the server did not give.
inline constexpr int32_t kUsageNoValue = -2;
// The category look-up that falls back to the lowest category.
inline constexpr int32_t kAnyUsageCategory = -1;

enum SubscriptionStatusValue : uint8_t {
  kSubscriptionStatusNone = 0,
  kSubscriptionStatusSubscribed = 1,
  kSubscriptionStatusNotSubscribed = 2,
  kSubscriptionStatusDepleted = 4,
  kSubscriptionStatusThrottled = 8,
};
// "subscribed" 1, "not-subscribed" 2, "depleted" 4, "throttled" 8, exactly; 0 for any other text.
uint8_t parseSubscriptionStatus(const std::string& text);

// The bits of the account flags.
enum DataPlanFlag : uint8_t {
  kDataPlanBucket = 0x01,
  kDataPlanTime = 0x02,
  kDataPlanAutoRenewYes = 0x04,
  kDataPlanAutoRenewNo = 0x08,
  kDataPlanStackingYes = 0x10,
  kDataPlanStackingNo = 0x20,
};

struct UsageRecord {
  int32_t capacity = kUsageNoValue;
  int32_t used = kUsageNoValue;
  double timestamp = 0;
  bool operator==(const UsageRecord&) const = default;
};
struct DataUsageRecord {
  int32_t capacity = kUsageNoValue;
  int32_t used = kUsageNoValue;
  bool useForAlert = false;
  double timestamp = 0;
  bool operator==(const DataUsageRecord&) const = default;
};
struct MessageUsageRecord {
  int32_t moSms = kUsageNoValue;
  int32_t mtSms = kUsageNoValue;
  int32_t totalSms = kUsageNoValue;
  int32_t smsCapacity = kUsageNoValue;
  int32_t moMms = kUsageNoValue;
  int32_t mtMms = kUsageNoValue;
  int32_t totalMms = kUsageNoValue;
  int32_t mmsCapacity = kUsageNoValue;
  double timestamp = 0;
  bool operator==(const MessageUsageRecord&) const = default;
};

struct SubscriptionAndUsageStatus {
  // Subscription part. A null text is one the server did not give.
  hvu::ts::TsStringSharedRef fVoicePlanDescription;
  hvu::ts::TsStringSharedRef fDataPlanDescription;
  hvu::ts::TsStringSharedRef fDataPlanManagementType;
  hvu::ts::TsStringSharedRef fMessagePlanDescription;
  uint32_t fSubscriptionStatuses = 0;  // voice bits 0-7, data 8-15, message 16-23
  uint8_t fDataPlanFlags = 0;          // DataPlanFlag bits
  double fBillingCycleStartTime = 0;   // seconds since 2001; 0 is none
  double fBillingCycleEndTime = 0;
  double fOldestUsageTimestamp = 0;    // the smallest non-zero item time stamp
  bool fSubscriptionPresent = false;
  // Usage part.
  std::map<int32_t, UsageRecord> fVoiceUsage;
  std::map<int32_t, DataUsageRecord> fDataUsage;
  std::map<int32_t, MessageUsageRecord> fMessageUsage;
  double fUpdateTime = 0;              // midnight UTC of the day the answer was read
  bool fUsagePresent = false;

  SubscriptionAndUsageStatus() = default;
  // The update time comes with the usage part, the billing times and the oldest stamp with the
  // subscription part: each part is where the reader put them.
  SubscriptionAndUsageStatus(const SubscriptionAndUsageStatus& subscription, const SubscriptionAndUsageStatus& usage);

  // OR the text's value into the service's byte; true when the text was recognised.
  bool setVoiceSubscriptionStatus(const std::string& text);
  bool setDataSubscriptionStatus(const std::string& text);
  bool setMessageSubscriptionStatus(const std::string& text);
  uint8_t voiceSubscriptionStatus() const { return fSubscriptionStatuses & 0xff; }
  uint8_t dataSubscriptionStatus() const { return (fSubscriptionStatuses >> 8) & 0xff; }
  uint8_t messageSubscriptionStatus() const { return (fSubscriptionStatuses >> 16) & 0xff; }
  void markSubscriptionPresent() { fSubscriptionPresent = true; }
  void markUsagePresent() { fUsagePresent = true; }

  // The entry of `category`; kAnyUsageCategory takes the lowest category when -1 itself is not
  // there. A category not found gives counts of -2 and time stamp 0.
  UsageRecord getVoiceUsage(int32_t category) const;
  DataUsageRecord getDataUsage(int32_t category) const;
  MessageUsageRecord getMessageUsage(int32_t category) const;

  // The expiry type, renewal and stacking flags and the three status texts.
  void fillDataPlanInfo(TsMutableDictionaryRef dict) const;
};

// The clients' account-info dictionary of `status`, with `iccid` when it is not empty.
hvu::ts::TsMutableDictionarySharedRef copyAccountInfoDictionary(const SubscriptionAndUsageStatus& status,
                                                                const std::string& iccid);
// The answer for a carrier that does not support the query: the information status alone.
hvu::ts::TsMutableDictionarySharedRef copyAccountInfoNotSupported();

}  // namespace entitlements
