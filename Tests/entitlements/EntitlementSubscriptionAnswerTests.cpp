// The subscription-and-usage answer read by the query model, whole bodies through parseResponse
// under a test clock: the usage lists and their items, the category subscriptions, the account
// options, the dates and the record that reaches the aggregate.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "entitlements/HTTPEntitlementQueryModel.h"

namespace {

using namespace entitlements;

constexpr const char* kLogger = "ent.mod.1";
constexpr double kStamp = 515586030;  // 2017-05-04T10:20:30GMT

std::string text(const hvu::ts::TsStringSharedRef& s) {
  return s ? std::string(TsStringGetView(s.get())) : std::string("<none>");
}

class SubscriptionAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fSupportsVoice = true;
    fQueue->sync([&] {
      fModel = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", fQueue);
      fModel->requestSubscriptionAndUsageStatus(true, true);  // 1
    });
  }
  void TearDown() override {
    fQueue->sync([&] { fModel.reset(); });
  }
  bool parseBody(const std::string& body) {
    fParsed = ParsedEntitlementResponses();
    fLogs.capture().clear();
    bool ok = false;
    fQueue->sync([&] { ok = fModel->parseResponse(std::vector<uint8_t>(body.begin(), body.end()), fParsed); });
    return ok;
  }
  // One answer with status 6000 and `response` as its "account-info-response".
  bool parse(const std::string& response) {
    return parseBody(R"([{"response-id":1,"status":6000,"account-info-response":)" + response + "}]");
  }
  const SubscriptionAndUsageStatus& record() const { return **fParsed.getSubscriptionAndUsageStatus.second; }
  size_t lines(const std::string& prefix, hvu::LogLevel level) const {
    size_t n = 0;
    for (const auto& line : fLogs.capture().linesOf(kLogger)) {
      n += line.level == level && line.text.rfind(prefix, 0) == 0;
    }
    return n;
  }
  std::string allLines() const {
    std::string out;
    for (const auto& line : fLogs.texts(kLogger)) out += line + "\n";
    return out;
  }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedDefaultLogServer fLogs;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("EntitlementsDriverQueue");
  std::unique_ptr<HTTPEntitlementQueryModel> fModel;
  ParsedEntitlementResponses fParsed;
};

const std::string kSubscription =
    R"("subscription-info":{"voice":{"subscription-status":"subscribed","plan-type":"unlimited"},
       "data":{"subscription-status":"throttled","plan-type":"5GB","plan-mgt-type":"managed"},
       "message":{"subscription-status":"not-subscribed","plan-type":"sms"},
       "account-info":{"stacking":"yes","auto-renew":false,"plan-type":"bucket",
         "billing-cycle-start-date":"2017-05-04T10:20:30GMT","billing-cycle-end-date":"2017-06-04T10:20:30Z"}})";

TEST_F(SubscriptionAnswer, AFullAnswer) {
  ASSERT_TRUE(parse(R"({"usage-info":{
      "voice":[{"timestamp":"2017-05-04T10:20:30GMT","category-id":2,"voice-capacity":100,"voice-used":40}],
      "data":[{"timestamp":"2017-05-04T10:20:30+01:00","category-id":1,"data-capacity":5000,"data-used":300,
               "use-for-alert":true}],
      "message":[{"timestamp":"2017-05-04T10:20:31GMT","category-id":3,"mo-sms":1,"mt-sms":2,"total-sms":3,
                  "sms-capacity":4,"mo-mms":5,"mt-mms":6,"total-mms":7,"mms-capacity":8}]},)" +
                    kSubscription + "}"))
      << allLines();
  const SubscriptionAndUsageStatus& r = record();
  EXPECT_EQ(r.fVoiceUsage.at(2), (UsageRecord{100, 40, kStamp}));
  EXPECT_EQ(r.fDataUsage.at(1), (DataUsageRecord{5000, 300, true, kStamp - 3600}));
  EXPECT_EQ(r.fMessageUsage.at(3), (MessageUsageRecord{1, 2, 3, 4, 5, 6, 7, 8, kStamp + 1}));
  EXPECT_EQ(r.fOldestUsageTimestamp, kStamp - 3600);  // the smallest over the three lists
  EXPECT_EQ(r.fSubscriptionStatuses, 0x020801u);
  EXPECT_EQ(text(r.fVoicePlanDescription), "unlimited");
  EXPECT_EQ(text(r.fDataPlanDescription), "5GB");
  EXPECT_EQ(text(r.fDataPlanManagementType), "managed");
  EXPECT_EQ(text(r.fMessagePlanDescription), "sms");
  EXPECT_EQ(r.fDataPlanFlags, kDataPlanStackingYes | kDataPlanAutoRenewNo | kDataPlanBucket);
  EXPECT_EQ(r.fBillingCycleStartTime, kStamp);
  EXPECT_EQ(r.fBillingCycleEndTime, kStamp + 31 * 86400);
  EXPECT_TRUE(r.fUsagePresent);
  EXPECT_TRUE(r.fSubscriptionPresent);
  EXPECT_EQ(lines("Received billing start time: 515586030 and billing end time: 518264430", 40), 1u) << allLines();
  EXPECT_EQ(lines("Received subscription plan management type: managed", 40), 1u);
  // The update time is midnight UTC of the wall clock's day.
  const double now = static_cast<double>(fClock->wallNanos()) / 1e9 - 978307200.0;
  EXPECT_EQ(r.fUpdateTime, std::floor(now / 86400) * 86400);
  // The dictionary clients read carries the whole record.
  auto info = copyAccountInfoDictionary(r, "");
  EXPECT_EQ(TsDictionaryGetCount(info.get()), 21);  // every key but the ICCID
}

TEST_F(SubscriptionAnswer, TheUpdateTimeFollowsTheWallClockAcrossMidnight) {
  const std::string usageOnly = R"({"usage-info":{"voice":[{"timestamp":"2017-05-04T10:20:30GMT","category-id":1,
      "voice-used":1}]}})";
  const int64_t now = fClock->wallNanos();
  const int64_t day = 86400LL * 1000000000LL;
  const int64_t toMidnight = day - now % day;  // 1970 and 2001 both start at midnight UTC
  fClock->advance(std::chrono::nanoseconds(toMidnight - 1000000000LL));
  ASSERT_TRUE(parse(usageOnly));
  const double before = record().fUpdateTime;
  fClock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(parse(usageOnly));
  EXPECT_EQ(record().fUpdateTime, before + 86400);
  EXPECT_EQ(static_cast<int64_t>(before + 86400 + 978307200.0) * 1000000000LL, fClock->wallNanos());
  // A usage-only answer reaches the clients' dictionary with its update time.
  auto info = copyAccountInfoDictionary(record(), "");
  EXPECT_TRUE(TsDictionaryGetValueForKey(info.get(), kAccountInfoKeyUpdateTime));
  EXPECT_TRUE(record().fUsagePresent);
}

TEST_F(SubscriptionAnswer, EdgeCases) {
  struct Case {
    const char* what;
    std::string response;  // the "account-info-response", or a whole body when it starts with '['
    bool result;
    std::vector<std::pair<const char*, hvu::LogLevel>> logged;
    std::function<void(const ParsedEntitlementResponses&)> check;
  };
  auto voice = [](const std::string& items) { return R"({"usage-info":{"voice":)" + items + "}}"; };
  auto data = [](const std::string& items) { return R"({"usage-info":{"data":)" + items + "}}"; };
  auto account = [](const std::string& members) {
    return R"({"subscription-info":{"account-info":{)" + members + "}}}";
  };
  auto flags = [](uint8_t expected) {
    return [expected](const ParsedEntitlementResponses& p) {
      EXPECT_EQ((*p.getSubscriptionAndUsageStatus.second)->fDataPlanFlags, expected);
    };
  };
  auto usage = [](const ParsedEntitlementResponses& p) -> const SubscriptionAndUsageStatus& {
    return **p.getSubscriptionAndUsageStatus.second;
  };
  const std::string stamp = R"("timestamp":"2017-05-04T10:20:30GMT")";
  const Case cases[] = {
      {"only the subscription part", "{" + kSubscription + "}", true, {{"UsageStatus information is not present", 40}},
       [&](const ParsedEntitlementResponses& p) {
         EXPECT_FALSE(usage(p).fUsagePresent);
         EXPECT_TRUE(usage(p).fSubscriptionPresent);
         EXPECT_EQ(usage(p).fUpdateTime, 0);
         EXPECT_TRUE(usage(p).fVoiceUsage.empty());
       }},
      {"a voice item without counts stops the list",
       voice("[{" + stamp + R"(,"category-id":1,"voice-used":5},{)" + stamp + R"(,"category-id":2},{)" + stamp +
             R"(,"category-id":3,"voice-used":7}])"),
       false, {},
       [&](const ParsedEntitlementResponses& p) { EXPECT_FALSE(p.getSubscriptionAndUsageStatus.second); }},
      {"use-for-alert yes, true and 1",
       data("[{" + stamp + R"(,"category-id":1,"data-used":1,"use-for-alert":"yes"},{)" + stamp +
            R"(,"category-id":2,"data-used":1,"use-for-alert":true},{)" + stamp +
            R"(,"category-id":3,"data-used":1,"use-for-alert":1},{)" + stamp + R"(,"category-id":4,"data-used":1,
            "use-for-alert":0}])"),
       true, {{"unable to parse use-for-alert info", 70}},
       [&](const ParsedEntitlementResponses& p) {
         const auto& d = usage(p).fDataUsage;
         ASSERT_EQ(d.size(), 4u);
         EXPECT_FALSE(d.at(1).useForAlert);
         EXPECT_TRUE(d.at(2).useForAlert);
         EXPECT_TRUE(d.at(3).useForAlert);
         EXPECT_FALSE(d.at(4).useForAlert);
       }},
      {"a suspended data subscription",
       R"({"subscription-info":{"voice":{"subscription-status":"depleted","plan-type":"v"},
           "data":{"subscription-status":"suspended","plan-type":"d","plan-mgt-type":"m"},
           "message":{"subscription-status":"subscribed","plan-type":"m"}}})",
       true, {{"Unable to parse data subscription status", 40}},
       [&](const ParsedEntitlementResponses& p) {
         EXPECT_EQ(usage(p).fSubscriptionStatuses, 0x010004u);
         EXPECT_FALSE(usage(p).fDataPlanDescription);
         EXPECT_FALSE(usage(p).fDataPlanManagementType);
         EXPECT_EQ(text(usage(p).fVoicePlanDescription), "v");
         EXPECT_EQ(text(usage(p).fMessagePlanDescription), "m");
       }},
      {"two data items of one category keep the first",
       data("[{" + stamp + R"(,"category-id":5,"data-used":1},{)" + stamp + R"(,"category-id":5,"data-used":2}])"),
       true, {},
       [&](const ParsedEntitlementResponses& p) { EXPECT_EQ(usage(p).fDataUsage.at(5).used, 1); }},
      {"6005", R"([{"response-id":1,"status":6005}])", true,
       {{"Skipping Subscription / UsageStatus parsing due to non success status", 80}},
       [&](const ParsedEntitlementResponses& p) {
         EXPECT_EQ(p.getSubscriptionAndUsageStatus.first, 6005);
         EXPECT_FALSE(p.getSubscriptionAndUsageStatus.second);
       }},
      {"no account-info-response", R"([{"response-id":1,"status":6000}])", false,
       {{"Subscription / Usage response is missing kAccountInfoResponse, skipping parsing", 40}},
       [&](const ParsedEntitlementResponses& p) { EXPECT_FALSE(p.getSubscriptionAndUsageStatus.second); }},
      {"neither part", "{}", false,
       {{"UsageStatus information is not present", 40}, {"Subscription information is not present", 40}}, nullptr},
      {"lists that are not arrays", R"({"usage-info":{"voice":{},"data":3}})", false,
       {{"Received invalid voice usage information/array, skipping parsing", 40},
        {"Received invalid data usage information/array, skipping parsing", 40},
        {"Received invalid message usage information/array, skipping parsing", 40}},
       nullptr},
      {"empty arrays", R"({"usage-info":{"voice":[],"data":[],"message":[]}})", true, {},
       [&](const ParsedEntitlementResponses& p) {
         EXPECT_TRUE(usage(p).fUsagePresent);
         EXPECT_EQ(usage(p).fOldestUsageTimestamp, 0);
       }},
      {"category 0", voice("[{" + stamp + R"(,"category-id":0,"voice-used":1}])"), false,
       {{"voice usage category not present or invalid", 40}}, nullptr},
      {"category -1", voice("[{" + stamp + R"(,"category-id":-1,"voice-used":1}])"), false,
       {{"voice usage category not present or invalid", 40}}, nullptr},
      {"category 1.5", data("[{" + stamp + R"(,"category-id":1.5,"data-used":1}])"), false,
       {{"data usage category not present or invalid", 40}}, nullptr},
      {"category as text", voice("[{" + stamp + R"(,"category-id":"3","voice-used":1}])"), false,
       {{"voice usage category not present or invalid", 40}}, nullptr},
      {"a missing time stamp", voice(R"([{"category-id":1,"voice-used":1}])"), false,
       {{"Invalid voice usage information, missing timestamp, skipping parsing", 40},
        {"Unable to parse date since it is not a string", 40}},
       nullptr},
      {"a message item without a zone",
       R"({"usage-info":{"message":[{"timestamp":"2017-05-04T10:20:30","category-id":1,"mo-sms":1}]}})", false,
       {{"Failed to parse date for key timestamp", 40},
        {"Invalid message usage information, missing timestamp, skipping parsing", 40}},
       nullptr},
      {"a time stamp at 2001 itself", voice(R"([{"timestamp":"2001-01-01T00:00:00GMT","category-id":1}])"), false,
       {{"Invalid voice usage information, missing timestamp, skipping parsing", 40}}, nullptr},
      {"a data item that is no object", data(R"([7])"), false,
       {{"One of the data usage array's is invalid, skipping parsing", 40}}, nullptr},
      {"a count that is not exact", voice("[{" + stamp + R"(,"category-id":1,"voice-used":1.5}])"), false, {},
       nullptr},
      {"stacking yes", account(R"("stacking":"yes")"), true, {}, flags(0x10)},
      {"stacking no", account(R"("stacking":"no")"), true, {}, flags(0x20)},
      {"stacking true", account(R"("stacking":true)"), true, {}, flags(0x10)},
      {"stacking false", account(R"("stacking":false)"), true, {}, flags(0x20)},
      {"stacking maybe", account(R"("stacking":"maybe")"), true, {{"stacking has invalid string", 70}}, flags(0)},
      {"stacking 3", account(R"("stacking":3,"auto-renew":"yes")"), true, {{"unable to parse stacking info", 70}},
       flags(0x04)},
      {"auto-renew no, stacking missing", account(R"("auto-renew":"no")"), true,
       {{"unable to parse stacking info", 70}},
       flags(0x08)},
      {"auto-renew true", account(R"("auto-renew":true)"), true, {}, flags(0x04)},
      {"auto-renew maybe", account(R"("auto-renew":"maybe")"), true, {{"auto-renew has invalid string", 70}},
       flags(0)},
      {"auto-renew 3", account(R"("auto-renew":3)"), true, {{"unable to parse auto-renew info", 70}}, flags(0)},
      {"plan type time", account(R"("plan-type":"time")"), true, {}, flags(0x02)},
      {"plan type other", account(R"("plan-type":"weekly")"), true, {{"invalid data plan type", 40}}, flags(0)},
      {"plan type missing", account(""), true, {{"subscription does not have valid plan type", 40}}, flags(0)},
      {"one billing date that does not parse",
       account(R"("billing-cycle-start-date":"2017-05-04T10:20:30GMT","billing-cycle-end-date":5)"), true,
       {{"Unable to parse date since it is not a string", 40}},
       [&](const ParsedEntitlementResponses& p) {
         EXPECT_EQ(usage(p).fBillingCycleStartTime, 0);
         EXPECT_EQ(usage(p).fBillingCycleEndTime, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool whole = c.response.front() == '[';
    EXPECT_EQ(whole ? parseBody(c.response) : parse(c.response), c.result) << allLines();
    for (const auto& [line, level] : c.logged) EXPECT_EQ(lines(line, level), 1u) << line << "\n" << allLines();
    if (c.check) c.check(fParsed);
  }
  // "Received billing start time: " only when both dates parse.
  ASSERT_TRUE(parse(account(R"("billing-cycle-start-date":"2017-05-04T10:20:30GMT")")));
  EXPECT_EQ(lines("Received billing start time: ", 40), 0u);
}

TEST_F(SubscriptionAnswer, EveryCutOfAnAnswerIsReadWithoutHarm) {
  const std::string full = R"([{"response-id":1,"status":6000,"account-info-response":{"usage-info":{"data":[)"
                           R"({"timestamp":"2017-05-04T10:20:30GMT","category-id":1,"data-used":3}]},)" +
                           kSubscription + "}}]";
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(parseBody(full.substr(0, n))) << n;
    EXPECT_FALSE(fParsed.getSubscriptionAndUsageStatus.second) << n;
  }
  EXPECT_TRUE(parseBody(full));
}

}  // namespace
