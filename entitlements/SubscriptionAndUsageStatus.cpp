#include "entitlements/SubscriptionAndUsageStatus.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

template <typename Entry>
Entry findUsage(const std::map<int32_t, Entry>& usage, int32_t category) {
  if (auto found = usage.find(category); found != usage.end()) return found->second;
  if (category == kAnyUsageCategory && !usage.empty()) return usage.begin()->second;
  return Entry();
}

bool orStatus(uint32_t& statuses, int shift, const std::string& text) {
  const uint8_t value = parseSubscriptionStatus(text);
  statuses |= static_cast<uint32_t>(value) << shift;
  return value != kSubscriptionStatusNone;
}

// A byte of two statuses OR-ed together names none of them.
const char* statusText(uint8_t value) {
  switch (value) {
    case kSubscriptionStatusSubscribed:
      return "subscribed";
    case kSubscriptionStatusNotSubscribed:
      return "not-subscribed";
    case kSubscriptionStatusDepleted:
      return "depleted";
    case kSubscriptionStatusThrottled:
      return "throttled";
    default:
      return "";
  }
}

void putText(TsMutableDictionaryRef dict, const char* key, const char* text) {
  auto value = TsStringSharedRef::adopt(TsStringCreateWithCString(text));
  TsDictionarySetValueForKey(dict, key, value.get());
}

void putInt(TsMutableDictionaryRef dict, const char* key, int32_t value) {
  if (value == kUsageNoValue || value == 0) return;
  auto number = TsNumberSharedRef::adopt(TsNumberCreateInt32(value));
  TsDictionarySetValueForKey(dict, key, number.get());
}

void putTime(TsMutableDictionaryRef dict, const char* key, double value) {
  if (value == 0) return;
  auto number = TsNumberSharedRef::adopt(TsNumberCreateDouble(value));
  TsDictionarySetValueForKey(dict, key, number.get());
}

void putDescription(TsMutableDictionaryRef dict, const char* key, const TsStringSharedRef& text) {
  if (text && TsStringGetLength(text.get()) > 0) TsDictionarySetValueForKey(dict, key, text.get());
}

}  // namespace

uint8_t parseSubscriptionStatus(const std::string& text) {
  if (text == "subscribed") return kSubscriptionStatusSubscribed;
  if (text == "not-subscribed") return kSubscriptionStatusNotSubscribed;
  if (text == "depleted") return kSubscriptionStatusDepleted;
  if (text == "throttled") return kSubscriptionStatusThrottled;
  return kSubscriptionStatusNone;
}

SubscriptionAndUsageStatus::SubscriptionAndUsageStatus(const SubscriptionAndUsageStatus& subscription,
                                                       const SubscriptionAndUsageStatus& usage)
    : fVoicePlanDescription(subscription.fVoicePlanDescription),
      fDataPlanDescription(subscription.fDataPlanDescription),
      fDataPlanManagementType(subscription.fDataPlanManagementType),
      fMessagePlanDescription(subscription.fMessagePlanDescription),
      fSubscriptionStatuses(subscription.fSubscriptionStatuses),
      fDataPlanFlags(subscription.fDataPlanFlags),
      fBillingCycleStartTime(subscription.fBillingCycleStartTime),
      fBillingCycleEndTime(subscription.fBillingCycleEndTime),
      fOldestUsageTimestamp(subscription.fOldestUsageTimestamp),
      fSubscriptionPresent(subscription.fSubscriptionPresent),
      fVoiceUsage(usage.fVoiceUsage),
      fDataUsage(usage.fDataUsage),
      fMessageUsage(usage.fMessageUsage),
      fUpdateTime(usage.fUpdateTime),
      fUsagePresent(usage.fUsagePresent) {}

bool SubscriptionAndUsageStatus::setVoiceSubscriptionStatus(const std::string& text) {
  return orStatus(fSubscriptionStatuses, 0, text);
}
bool SubscriptionAndUsageStatus::setDataSubscriptionStatus(const std::string& text) {
  return orStatus(fSubscriptionStatuses, 8, text);
}
bool SubscriptionAndUsageStatus::setMessageSubscriptionStatus(const std::string& text) {
  return orStatus(fSubscriptionStatuses, 16, text);
}

UsageRecord SubscriptionAndUsageStatus::getVoiceUsage(int32_t category) const {
  return findUsage(fVoiceUsage, category);
}
DataUsageRecord SubscriptionAndUsageStatus::getDataUsage(int32_t category) const {
  return findUsage(fDataUsage, category);
}
MessageUsageRecord SubscriptionAndUsageStatus::getMessageUsage(int32_t category) const {
  return findUsage(fMessageUsage, category);
}

void SubscriptionAndUsageStatus::fillDataPlanInfo(TsMutableDictionaryRef dict) const {
  auto putBool = [&](const char* key, bool value) {
    TsDictionarySetValueForKey(dict, key, value ? kTsBooleanTrue : kTsBooleanFalse);
  };
  if (fDataPlanFlags & (kDataPlanBucket | kDataPlanTime)) {
    putText(dict, kAccountInfoKeyDataPlanExpiryType, (fDataPlanFlags & kDataPlanBucket) ? "Bucket" : "Time");
  }
  if (fDataPlanFlags & (kDataPlanAutoRenewYes | kDataPlanAutoRenewNo)) {
    putBool(kAccountInfoKeyDataPlanIsAutomaticRenewal, fDataPlanFlags & kDataPlanAutoRenewYes);
  }
  if (fDataPlanFlags & (kDataPlanStackingYes | kDataPlanStackingNo)) {
    putBool(kAccountInfoKeyDataPlanIsStacking, fDataPlanFlags & kDataPlanStackingYes);
  }
  const std::pair<const char*, uint8_t> statuses[] = {
      {kAccountInfoKeyVoiceSubscriptionStatus, voiceSubscriptionStatus()},
      {kAccountInfoKeyDataSubscriptionStatus, dataSubscriptionStatus()},
      {kAccountInfoKeyMessageSubscriptionStatus, messageSubscriptionStatus()},
  };
  for (const auto& [key, value] : statuses) {
    if (value != kSubscriptionStatusNone) putText(dict, key, statusText(value));
  }
}

TsMutableDictionarySharedRef copyAccountInfoDictionary(const SubscriptionAndUsageStatus& status,
                                                       const std::string& iccid) {
  auto dict = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsMutableDictionaryRef d = dict.get();
  putDescription(d, kAccountInfoKeyVoicePlanDescription, status.fVoicePlanDescription);
  putDescription(d, kAccountInfoKeyDataPlanDescription, status.fDataPlanDescription);
  putDescription(d, kAccountInfoKeyMessagePlanDescription, status.fMessagePlanDescription);
  putTime(d, kAccountInfoKeyBillingCycleStartTime, status.fBillingCycleStartTime);
  putTime(d, kAccountInfoKeyBillingCycleEndTime, status.fBillingCycleEndTime);
  putTime(d, kAccountInfoKeyUpdateTime, status.fUpdateTime);
  status.fillDataPlanInfo(d);
  const UsageRecord voice = status.getVoiceUsage(kAnyUsageCategory);
  const DataUsageRecord data = status.getDataUsage(kAnyUsageCategory);
  const MessageUsageRecord message = status.getMessageUsage(kAnyUsageCategory);
  putInt(d, kAccountInfoKeyVoiceCapacity, voice.capacity);
  putInt(d, kAccountInfoKeyVoicePeakUsed, voice.used);
  putInt(d, kAccountInfoKeyDataCapacity, data.capacity);
  putInt(d, kAccountInfoKeyDataUsed, data.used);
  putInt(d, kAccountInfoKeyMOSmsCount, message.moSms);
  putInt(d, kAccountInfoKeyMTSmsCount, message.mtSms);
  putInt(d, kAccountInfoKeyMOMmsCount, message.moMms);
  putInt(d, kAccountInfoKeyMTMmsCount, message.mtMms);
  // Decided before the ICCID goes in: an ICCID alone is no information.
  putText(d, kAccountInfoKeyInformationStatus,
          TsDictionaryGetCount(d) == 0 ? kAccountInfoKeyInformationStatusFailed
                                       : kAccountInfoKeyInformationStatusSuccess);
  if (!iccid.empty()) putText(d, kAccountInfoKeyIccid, iccid.c_str());
  return dict;
}

TsMutableDictionarySharedRef copyAccountInfoNotSupported() {
  auto dict = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  putText(dict.get(), kAccountInfoKeyInformationStatus, kAccountInfoKeyInformationStatusNotSupported);
  return dict;
}

}  // namespace entitlements
