// Over-the-air update checks of the carrier bundle handler on the test clock: the saved date,
// the timer, the waits for subscriber information and internet access, the check's request and
// what its results schedule next.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/CarrierBundles/Handler/ScriptedServer.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {
namespace {

constexpr const char* kDomain = "com.vorlane.wendmire.device_specific_nobackup";
constexpr const char* kKey = "kNextCarrierBundleUpdateCheck";
constexpr double kDay = 86400;

class UpdateSchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    std::filesystem::create_directories(fRoot("/var/mobile/Library/Preferences"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    fClock = dispatch::TestClock::install();
  }
  void TearDown() override {
    fHandler.reset();
    ts::testing::resetPreferencesCache();
  }
  template <typename F>
  auto run(F&& work) {
    return fHandler->executeSync(std::forward<F>(work));
  }
  void start() {
    fHandler = CarrierBundleHandler::create(fServer);
    fHandler->executeSync([] {});
  }
  void save(TsTypeRef value) {
    TsPreferencesSetValue(hvu::ts::makeTsStringFromStdString(kKey), value, hvu::ts::makeTsStringFromStdString(kDomain),
                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    TsPreferencesSynchronize(hvu::ts::makeTsStringFromStdString(kDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  }
  void saveDate(TsAbsoluteTime at) { save(hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(at)).get()); }
  // The saved date, read again from the file; none when absent or no date.
  std::optional<TsAbsoluteTime> saved() {
    ts::testing::resetPreferencesCache();
    auto v = hvu::ts::TsTypeSharedRef::adopt(TsPreferencesCopyValue(hvu::ts::makeTsStringFromStdString(kKey),
                                                                    hvu::ts::makeTsStringFromStdString(kDomain),
                                                                    kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    if (!hvu::ts::isA<TsDateRef>(v.get())) return std::nullopt;
    return TsDateGetAbsoluteTime(static_cast<TsDateRef>(v.get()));
  }
  bool logged(const std::string& text) { return fLogs.has("cb.client", text); }
  size_t loggedStarting(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : fLogs.texts("cb.client")) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  void match(const Dict& c) {
    run([&] { fHandler->matchCarrierBundle_sync(c.get(), nullptr, WirelessTechnologyList(4), false); });
  }
  void online() {
    event::internetAvailable(true);
    run([] {});
  }
  size_t checks() { return fServer->requests("kCheckBundleUpdate").size(); }
  // Whole days from now to `at`, as a real number.
  static double daysAhead(TsAbsoluteTime at) { return (at - TsAbsoluteTimeGetCurrent()) / kDay; }

  TempRoot fRoot;
  ScopedDefaultLogServer fLogs;
  std::shared_ptr<dispatch::TestClock> fClock;
  std::shared_ptr<ScriptedServer> fServer = std::make_shared<ScriptedServer>();
  std::shared_ptr<CarrierBundleHandler> fHandler;
};

TEST_F(UpdateSchedulingTest, WithoutASavedDateARegularDateIsSavedAndArmed) {
  const std::vector<std::pair<const char*, hvu::ts::TsTypeSharedRef>> cases = {
      {"absent", hvu::ts::TsTypeSharedRef()},
      {"not a date", hvu::ts::TsTypeSharedRef(hvu::ts::makeTsStringFromStdString("tomorrow"))}};
  for (const auto& [what, value] : cases) {
    SCOPED_TRACE(what);
    save(value.get());
    fLogs.capture().clear();
    start();
    EXPECT_TRUE(logged("No saved update date in preferences file"));
    auto date = saved();
    ASSERT_TRUE(date);
    EXPECT_GE(daysAhead(*date), 8 - 0.01);
    EXPECT_LE(daysAhead(*date), 14 + 0.01);
    EXPECT_EQ(loggedStarting("Scheduling a carrier bundle update check in seconds: "), 1u);
    EXPECT_EQ(loggedStarting("Received a call back for update schedule set to "), 1u) << "the save is reported";
    EXPECT_TRUE(run([&] { return fHandler->hasUpdateTimer(); }));
    EXPECT_EQ(run([&] { return fHandler->checkUpdateUpon(); }), CheckBundleUpdateUpon::kRegularTimerExpiry);
    EXPECT_EQ(run([&] { return fHandler->updateTrigger(); }), BundleUpdateCheckTrigger::kPeriodicCheck);
    fHandler.reset();
  }
}

TEST_F(UpdateSchedulingTest, ASavedFutureDateIsKeptAndArmedAPastOneWaitsForSubscriberInformation) {
  const TsAbsoluteTime future = std::floor(TsAbsoluteTimeGetCurrent()) + 3 * kDay;
  saveDate(future);
  start();
  EXPECT_EQ(loggedStarting("Retrieved next update from preferences file: "), 1u);
  EXPECT_EQ(saved().value_or(0), future);
  EXPECT_TRUE(run([&] { return fHandler->hasUpdateTimer(); }));
  EXPECT_EQ(run([&] { return fHandler->checkUpdateUpon(); }), CheckBundleUpdateUpon::kTimerExpiry);
  // The timer fires at the date and checks, which waits for subscriber information.
  fClock->advance(std::chrono::seconds(static_cast<int64_t>(3 * kDay) + 1));
  ASSERT_TRUE(fLogs.capture().waitFor("Carrier bundle update timer has fired"));
  run([] {});
  EXPECT_TRUE(logged("Subscriber information not available, cannot check for bundle update now, will check once it is "
                     "available"));
  fHandler.reset();

  fLogs.capture().clear();
  saveDate(TsAbsoluteTimeGetCurrent() - 60);
  start();
  EXPECT_FALSE(run([&] { return fHandler->hasUpdateTimer(); }));
  EXPECT_EQ(run([&] { return fHandler->checkUpdateUpon(); }), CheckBundleUpdateUpon::kSubscriberInformationAvailable);
  EXPECT_TRUE(logged("Not starting an update timer, bundle update will be checked as soon as "
                     "CheckBundleUpdateUpon::kSubscriberInformationAvailable happens"));
  EXPECT_EQ(checks(), 0u);
}

TEST_F(UpdateSchedulingTest, ACheckWithoutSubscriberInformationWaitsForTheNextCarrierMatch) {
  saveDate(TsAbsoluteTimeGetCurrent() - 60);
  start();
  online();
  run([&] { fHandler->setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kPeriodicCheck); });
  EXPECT_TRUE(logged("Subscriber information not available, cannot check for bundle update now, will check once it is "
                     "available"));
  EXPECT_EQ(checks(), 0u);
  match(criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}, {"1xIMSI", "1"}}));
  run([] {});  // the posted check
  EXPECT_TRUE(logged("Subscriber information available, checking for bundle update"));
  auto sent = fServer->requests("kCheckBundleUpdate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].getInt64(kUpdateTriggerKey), static_cast<int64_t>(BundleUpdateCheckTrigger::kUser));
}

TEST_F(UpdateSchedulingTest, OfflineChecksWaitForInternetOnlyWhenAskedTo) {
  start();  // a regular timer waits
  match(criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}, {"1xIMSI", "1"}}));
  online();
  EXPECT_EQ(checks(), 0u) << "internet while a timer waits changes nothing";
  event::internetAvailable(false);
  run([&] { fHandler->setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser); });
  EXPECT_TRUE(logged("Internet not available, will check for update after internet is available"));
  EXPECT_EQ(checks(), 0u);
  online();
  EXPECT_TRUE(logged("Internet available, checking for bundle update"));
  EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateSchedulingTest, ResultsSetTheNextCheck) {
  struct Case {
    const char* what;
    std::vector<BundleUpdateResult> results;
    const char* line;
    CheckBundleUpdateUpon upon;
    std::optional<BundleUpdateCheckTrigger> trigger;  // none: kept
    double minDays, maxDays;                          // of the saved date; none when below 0
  };
  const Case cases[] = {
      {"no update", {BundleUpdateResult::kNoUpdate}, nullptr, CheckBundleUpdateUpon::kRegularTimerExpiry, std::nullopt, 8, 14},
      {"malformed", {BundleUpdateResult::kMalformedXML}, "Could not check for update, will try shortly",
       CheckBundleUpdateUpon::kRegularShorterTimerExpiry, BundleUpdateCheckTrigger::kShorterPeriodicCheck, 1 / 24.0, 1},
      {"none", {}, "No result from update check, will try shortly", CheckBundleUpdateUpon::kRegularShorterTimerExpiry,
       BundleUpdateCheckTrigger::kShorterPeriodicCheck, 1 / 24.0, 1},
      {"unreachable", {BundleUpdateResult::kFailedToReachServer},
       "Could not reach the server, will try after internet becomes available", CheckBundleUpdateUpon::kInternetAvailable,
       std::nullopt, -1, -1},
      {"new update", {BundleUpdateResult::kNewUpdate, BundleUpdateResult::kNoUpdate}, "New update has been installed",
       CheckBundleUpdateUpon::kRegularTimerExpiry, BundleUpdateCheckTrigger::kPeriodicCheck, 8, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save(nullptr);
    start();
    match(criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}, {"1xIMSI", "1"}}));
    run([&] { fHandler->setUpdateTrigger_sync(CheckBundleUpdateUpon::kInternetAvailable, BundleUpdateCheckTrigger::kUser); });
    save(nullptr);
    fServer->clear();
    fLogs.capture().clear();
    std::vector<std::pair<hvu::ts::TsSharedRef<TsTypeRef>, BundleUpdateResult>> results;
    for (BundleUpdateResult r : c.results)
      results.emplace_back(hvu::ts::TsSharedRef<TsTypeRef>(hvu::ts::makeTsStringFromStdString("Carrier")), r);
    event::bundle_update_results(results);
    run([] {});
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    EXPECT_EQ(run([&] { return fHandler->checkUpdateUpon(); }), c.upon);
    EXPECT_EQ(run([&] { return fHandler->updateTrigger(); }), c.trigger.value_or(BundleUpdateCheckTrigger::kUser));
    auto date = saved();
    if (c.minDays < 0) {
      EXPECT_FALSE(date);
      EXPECT_EQ(loggedStarting("Scheduling a carrier bundle update check"), 0u) << "no timer";
    } else {
      ASSERT_TRUE(date);
      EXPECT_GE(daysAhead(*date), c.minDays - 0.01);
      EXPECT_LE(daysAhead(*date), c.maxDays + 0.01);
      EXPECT_TRUE(run([&] { return fHandler->hasUpdateTimer(); }));
    }
    // A new update rematches every bundle (the default first).
    EXPECT_EQ(fServer->matchedTypes().empty(), c.line == nullptr || std::string(c.line) != "New update has been installed");
    fHandler.reset();
  }
}

TEST_F(UpdateSchedulingTest, TheRequestDescribesEveryTypeWithCriteria) {
  getProductConfiguration().fDeviceName = "Test Watch";
  start();
  online();
  // The carrier: SIM based, its look-up and its linked bundle both known to the device.
  fServer->setLookupName("Looked.bundle");
  match(criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}, {"kHvPostponementInfoCarrierID", "42"}}));
  run([&] {
    fHandler->matchBootstrapBundle_sync(criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get(), nullptr, false);
  });
  fServer->clear();
  run([&] { fHandler->setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser); });
  EXPECT_TRUE(logged("No matching info for BundleType::kOperator"));
  auto sent = fServer->requests("kCheckBundleUpdate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].getInt64(kUpdateTriggerKey), 5);
  vemo::dict c(sent[0].get_value(kMatchingCriteriaKey));
  EXPECT_EQ(c.get_value("SupportsVoiceCall").type(), vemo::Type::kBool);
  EXPECT_EQ(c.getBool("SupportsVoiceCall"), getProductConfiguration().supportsVoice());
  EXPECT_EQ(c.getString("DeviceName"), "Test Watch");
  vemo::array entries = c.getArray("kBundleUpdateCheckCriteria");
  std::vector<std::string> forms;
  for (size_t i = 0; i < entries.size(); ++i) {
    vemo::dict e(entries.at(i));
    forms.push_back(std::to_string(e.getInt64("kUpdateBundleType")) + " " + e.getString("BundleIDOnTheDevice") + " " +
                    e.getString("kBundleNameToCheckForUpdate") + " " +
                    (e.contains("kHvPostponementInfoCarrierID") ? "id" : "-") + " " +
                    e.getString("InternationalMobileSubscriberIdentity"));
  }
  // Carrier, bootstrap and default, each with its look-up entry and its linked bundle's; the
  // identifier loses "com.vorlane."; the carrier ID stays out of a SIM-based bundle's entry.
  EXPECT_THAT(forms, ::testing::ElementsAre("1 Looked.bundle  - 310410123456789", "1 Carrier.bundle Carrier.bundle - ",
                                            "4 Looked.bundle  - 26201", "4 Bootstrap.bundle Bootstrap.bundle - ",
                                            "5 Looked.bundle  - Default.bundle", "5 Default.bundle Default.bundle - "));
  EXPECT_TRUE(logged("Sent request " + sent[0].description() + " to check bundle update"));
}

TEST_F(UpdateSchedulingTest, NewSubscriberInformationChecksAtOnce) {
  start();
  online();
  struct Case {
    BundleType type;
    BundleUpdateCheckTrigger trigger;
  };
  for (const Case& c : {Case{BundleType::kCarrier, BundleUpdateCheckTrigger::kSubscriberInfoChanged},
                        Case{BundleType::kBootstrap, BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged}}) {
    SCOPED_TRACE(asString(c.type));
    auto matchWith = [&](const char* imsi) {
      const Dict d = criteria({{"InternationalMobileSubscriberIdentity", imsi}, {"1xIMSI", "1"}});
      run([&] {
        if (c.type == BundleType::kCarrier)
          fHandler->matchCarrierBundle_sync(d.get(), nullptr, WirelessTechnologyList(4), false);
        else
          fHandler->matchBootstrapBundle_sync(d.get(), nullptr, false);
      });
    };
    fServer->clear();
    matchWith("310410000000001");
    EXPECT_EQ(checks(), 0u) << "no criteria before: no check";
    matchWith("310410000000001");
    EXPECT_EQ(checks(), 0u) << "the same criteria: no check";
    matchWith("310410000000002");
    auto sent = fServer->requests("kCheckBundleUpdate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getInt64(kUpdateTriggerKey), static_cast<int64_t>(c.trigger));
  }
}

TEST_F(UpdateSchedulingTest, APassedDateFiresAtOnce) {
  EXPECT_STREQ(asString(static_cast<CheckBundleUpdateUpon>(6)), "invalid bundle update upon type");
  start();
  run([&] {
    fHandler->setNextUpdateCheckForTesting_sync(std::floor(TsAbsoluteTimeGetCurrent()) - 3600);
    fHandler->setUpdateUpon_sync(CheckBundleUpdateUpon::kTimerExpiry);
  });
  EXPECT_TRUE(logged("Scheduling a carrier bundle update check in seconds: -3600, in hours: -1, in days: 0"));
  fClock->advance(std::chrono::nanoseconds(0));  // no time passes
  ASSERT_TRUE(fLogs.capture().waitFor("Carrier bundle update timer has fired"));
}

// A start that ended while a check ran (a download that crashed the daemon) does not check again
// at the next start, though the saved date has passed: it waits for the shorter period. A check
// that ended leaves nothing that would hold up the next.
TEST_F(UpdateSchedulingTest, AStartThatEndedDuringACheckDoesNotRepeatItAtTheNextStart) {
  const Dict subscriber = criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}, {"1xIMSI", "1"}});
  auto startWithPassedDate = [&] {
    saveDate(std::floor(TsAbsoluteTimeGetCurrent()) - 60);  // the file keeps whole seconds
    ts::testing::resetPreferencesCache();
    fServer->clear();
    fLogs.capture().clear();
    start();
    online();
    match(subscriber);
    run([] {});  // the check the match posts
  };
  startWithPassedDate();
  ASSERT_EQ(checks(), 1u) << "a passed date checks once subscriber information is there";
  fHandler.reset();  // the process ends before the check's results

  startWithPassedDate();
  EXPECT_EQ(checks(), 0u);
  EXPECT_TRUE(logged("The last bundle update check did not end, not checking again before the shorter period"));
  auto date = saved();
  ASSERT_TRUE(date);
  EXPECT_GE(daysAhead(*date), 1 / 24.0 - 0.01);
  EXPECT_LE(daysAhead(*date), 1 + 0.01);
  EXPECT_TRUE(run([&] { return fHandler->hasUpdateTimer(); }));
  fHandler.reset();

  startWithPassedDate();
  ASSERT_EQ(checks(), 1u) << "the mark is gone after one start";
  event::bundle_update_results({});
  run([] {});
  fHandler.reset();
  startWithPassedDate();
  EXPECT_EQ(checks(), 1u) << "a check that ended does not hold up the next";
}

}  // namespace
}  // namespace wdtest
