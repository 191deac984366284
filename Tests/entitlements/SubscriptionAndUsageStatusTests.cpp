// The subscription-and-usage record: the status texts and their OR-ing setters, the look-ups by
// category, the join of the two parts and the account-info dictionary clients read.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace {

using namespace entitlements;
using hvu::ts::TsStringSharedRef;

// The dictionary as key to printed value: texts as they are, numbers and booleans spelt out.
std::map<std::string, std::string> contents(TsDictionaryRef dict) {
  std::map<std::string, std::string> out;
  TsDictionaryApply(dict, [&](TsStringRef key, TsTypeRef value) {
    std::string text;
    if (auto s = hvu::ts::as<TsStringRef>(value)) {
      text = "'" + std::string(TsStringGetView(s)) + "'";
    } else if (auto b = hvu::ts::as<TsBooleanRef>(value)) {
      text = TsBooleanGetValue(b) ? "true" : "false";
    } else if (auto n = hvu::ts::as<TsNumberRef>(value)) {
      double d = 0;
      TsNumberGetDouble(n, &d);
      text = std::to_string(static_cast<long long>(d));
    }
    out[std::string(TsStringGetView(key))] = text;
  });
  return out;
}

TsStringSharedRef text(const char* value) { return TsStringSharedRef::adopt(TsStringCreateWithCString(value)); }

TEST(SubscriptionAndUsageStatus, StatusTextsAreExactAndOred) {
  EXPECT_EQ(parseSubscriptionStatus("subscribed"), 1);
  EXPECT_EQ(parseSubscriptionStatus("not-subscribed"), 2);
  EXPECT_EQ(parseSubscriptionStatus("depleted"), 4);
  EXPECT_EQ(parseSubscriptionStatus("throttled"), 8);
  EXPECT_EQ(parseSubscriptionStatus("Subscribed"), 0);
  EXPECT_EQ(parseSubscriptionStatus(""), 0);
  SubscriptionAndUsageStatus s;
  EXPECT_FALSE(s.setVoiceSubscriptionStatus("Subscribed"));
  EXPECT_EQ(s.fSubscriptionStatuses, 0u);
  EXPECT_TRUE(s.setDataSubscriptionStatus("depleted"));
  EXPECT_TRUE(s.setDataSubscriptionStatus("throttled"));
  EXPECT_TRUE(s.setMessageSubscriptionStatus("not-subscribed"));
  EXPECT_TRUE(s.setVoiceSubscriptionStatus("subscribed"));
  EXPECT_EQ(s.fSubscriptionStatuses, 0x020c01u);
}

TEST(SubscriptionAndUsageStatus, LookUpsByCategory) {
  SubscriptionAndUsageStatus s;
  s.fVoiceUsage[7] = {70, 7, 2.0};
  s.fVoiceUsage[3] = {30, 3, 1.0};
  s.fDataUsage[7].used = 700;
  s.fDataUsage[3].used = 300;
  s.fMessageUsage[7].moSms = 71;
  s.fMessageUsage[3].moSms = 31;
  EXPECT_EQ(s.getVoiceUsage(-1), (UsageRecord{30, 3, 1.0}));
  EXPECT_EQ(s.getVoiceUsage(7), (UsageRecord{70, 7, 2.0}));
  EXPECT_EQ(s.getDataUsage(-1).used, 300);
  EXPECT_EQ(s.getMessageUsage(-1).moSms, 31);
  // An unknown category gives -2s and time stamp 0.
  EXPECT_EQ(s.getVoiceUsage(5), (UsageRecord{-2, -2, 0}));
  EXPECT_EQ(s.getDataUsage(5), DataUsageRecord());
  EXPECT_EQ(s.getMessageUsage(5).mmsCapacity, -2);
  EXPECT_EQ(s.getMessageUsage(5).timestamp, 0);
  // -1 itself, when present, is taken before the lowest category.
  s.fVoiceUsage[-1] = {1, 1, 0};
  EXPECT_EQ(s.getVoiceUsage(-1).capacity, 1);
  EXPECT_EQ(SubscriptionAndUsageStatus().getVoiceUsage(-1), UsageRecord());
}

TEST(SubscriptionAndUsageStatus, TheJoinTakesEachTimeFromThePartThatHoldsIt) {
  SubscriptionAndUsageStatus subscription;
  subscription.fDataPlanDescription = text("5GB");
  subscription.fSubscriptionStatuses = 0x100;
  subscription.fDataPlanFlags = kDataPlanTime;
  subscription.fBillingCycleStartTime = 100;
  subscription.fBillingCycleEndTime = 200;
  subscription.fOldestUsageTimestamp = 50;
  subscription.fUpdateTime = 999;  // not the part's own: dropped
  subscription.markSubscriptionPresent();
  SubscriptionAndUsageStatus usage;
  usage.fDataUsage[1].used = 9;
  usage.fUpdateTime = 731721600;
  usage.fBillingCycleStartTime = 888;  // not the part's own: dropped
  usage.markUsagePresent();
  SubscriptionAndUsageStatus joined(subscription, usage);
  EXPECT_EQ(joined.fDataPlanDescription.get(), subscription.fDataPlanDescription.get());  // shared
  EXPECT_EQ(joined.fSubscriptionStatuses, 0x100u);
  EXPECT_EQ(joined.fDataPlanFlags, kDataPlanTime);
  EXPECT_EQ(joined.fBillingCycleStartTime, 100);
  EXPECT_EQ(joined.fBillingCycleEndTime, 200);
  EXPECT_EQ(joined.fOldestUsageTimestamp, 50);
  EXPECT_EQ(joined.fUpdateTime, 731721600);
  EXPECT_TRUE(joined.fSubscriptionPresent);
  EXPECT_TRUE(joined.fUsagePresent);
  EXPECT_EQ(joined.getDataUsage(1).used, 9);
}

TEST(SubscriptionAndUsageStatus, AccountInfoDictionary) {
  using Contents = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::function<void(SubscriptionAndUsageStatus&)> fill;
    std::string iccid;
    Contents expected;
  };
  const Case cases[] = {
      {"nothing", [](SubscriptionAndUsageStatus&) {}, "",
       {{"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusFailed'"}}},
      {"an ICCID alone is no information", [](SubscriptionAndUsageStatus&) {}, "8901",
       {{"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusFailed'"},
        {"kAccountInfoKeyIccid", "'8901'"}}},
      {"a data plan description alone",
       [](SubscriptionAndUsageStatus& s) {
         s.fDataPlanDescription = text("5GB");
         s.fVoicePlanDescription = text("");        // empty: not written
         s.fDataPlanManagementType = text("mgt");  // never written
       },
       "",
       {{"kAccountInfoKeyDataPlanDescription", "'5GB'"},
        {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusSuccess'"}}},
      {"depleted then throttled is two bits, written as the empty text",
       [](SubscriptionAndUsageStatus& s) {
         s.setDataSubscriptionStatus("depleted");
         s.setDataSubscriptionStatus("throttled");
         s.setMessageSubscriptionStatus("subscribed");
       },
       "",
       {{"kAccountInfoKeyDataSubscriptionStatus", "''"},
        {"kAccountInfoKeyMessageSubscriptionStatus", "'subscribed'"},
        {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusSuccess'"}}},
      {"capacity 0 and 300 used",
       [](SubscriptionAndUsageStatus& s) {
         s.fDataUsage[4].capacity = 0;
         s.fDataUsage[4].used = 300;
       },
       "",
       {{"kAccountInfoKeyDataUsed", "300"},
        {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusSuccess'"}}},
      {"the lowest category of each map, the times and the flags",
       [](SubscriptionAndUsageStatus& s) {
         s.fVoiceUsage[7] = {70, 7, 0};
         s.fVoiceUsage[3] = {30, 3, 0};
         s.fMessageUsage[3] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
         s.fBillingCycleStartTime = 515586030;
         s.fUpdateTime = 731721600;
         s.fDataPlanFlags = kDataPlanBucket | kDataPlanTime | kDataPlanAutoRenewNo | kDataPlanStackingYes;
       },
       "",
       {{"kAccountInfoKeyVoiceCapacity", "30"},
        {"kAccountInfoKeyVoicePeakUsed", "3"},
        {"kAccountInfoKeyMOSmsCount", "1"},
        {"kAccountInfoKeyMTSmsCount", "2"},
        {"kAccountInfoKeyMOMmsCount", "5"},
        {"kAccountInfoKeyMTMmsCount", "6"},
        {"kAccountInfoKeyBillingCycleStartTime", "515586030"},
        {"kAccountInfoKeyUpdateTime", "731721600"},
        {"kAccountInfoKeyDataPlanExpiryType", "'Bucket'"},
        {"kAccountInfoKeyDataPlanIsAutomaticRenewal", "false"},
        {"kAccountInfoKeyDataPlanIsStacking", "true"},
        {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusSuccess'"}}},
      {"time plan, renewal yes, stacking no",
       [](SubscriptionAndUsageStatus& s) {
         s.fDataPlanFlags = kDataPlanTime | kDataPlanAutoRenewYes | kDataPlanStackingNo;
       },
       "",
       {{"kAccountInfoKeyDataPlanExpiryType", "'Time'"},
        {"kAccountInfoKeyDataPlanIsAutomaticRenewal", "true"},
        {"kAccountInfoKeyDataPlanIsStacking", "false"},
        {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusSuccess'"}}},
      {"a usage-only join keeps its update time",
       [](SubscriptionAndUsageStatus& s) {
         SubscriptionAndUsageStatus usage;
         usage.fUpdateTime = 731721600;
         usage.markUsagePresent();
         s = SubscriptionAndUsageStatus(SubscriptionAndUsageStatus(), usage);
       },
       "",
       {{"kAccountInfoKeyUpdateTime", "731721600"},
        {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusSuccess'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubscriptionAndUsageStatus s;
    c.fill(s);
    auto dict = copyAccountInfoDictionary(s, c.iccid);
    ASSERT_TRUE(dict);
    EXPECT_EQ(contents(dict.get()), c.expected);
  }
  // The counts are 32-bit numbers and the times doubles, as clients read them.
  SubscriptionAndUsageStatus s;
  s.fDataUsage[1].used = 300;
  s.fUpdateTime = 0.5;
  auto dict = copyAccountInfoDictionary(s, "");
  int32_t used = 0;
  double time = 0;
  auto number = [&](const char* key) { return hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(dict.get(), key)); };
  EXPECT_TRUE(TsNumberGetInt32(number(kAccountInfoKeyDataUsed), &used));
  EXPECT_EQ(used, 300);
  EXPECT_TRUE(TsNumberGetDouble(number(kAccountInfoKeyUpdateTime), &time));
  EXPECT_EQ(time, 0.5);
}

TEST(SubscriptionAndUsageStatus, NotSupportedHoldsOneKey) {
  auto dict = copyAccountInfoNotSupported();
  EXPECT_EQ(contents(dict.get()),
            (std::map<std::string, std::string>{
                {"kAccountInfoKeyInformationStatus", "'kAccountInfoKeyInformationStatusNotSupported'"}}));
  EXPECT_STREQ(kAccountInfoKeyMTMmsCount, "kAccountInfoKeyMTMmsCount");
}

}  // namespace
