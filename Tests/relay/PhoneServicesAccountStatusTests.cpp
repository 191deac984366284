// The phone-services account status through a scripted role: its evaluation and validation, the
// controller's answers with the stored record, the in-progress re-requests and the request
// throttle on virtual time. Preferences and the device description are real, under a temporary
// root.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesPrimary.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsTypeSharedRef;
using Answer = PhoneServicesControl::AccountStatusAnswer;
using entitlements::EventCause;
using entitlements::RegisteredLocationStatus;
using entitlements::RegisteredProvisioningStatus;
using entitlements::RegisteredTcStatus;

constexpr int64_t kMinute = 60'000'000;  // microseconds

// Answers requests as the test says; each request and refresh is logged to "test.role", so a test
// can wait for one that a timer makes.
class ScriptedRole final : public PhoneServicesMockService {
 public:
  ScriptedRole() : PhoneServicesMockService("Wristlet4,2") {}
  void init_sync() override {
    assertSynchronized();
    PhoneServicesControl::init_sync();
  }
  bool updateRegisteredLocationStatus_sync(bool force) override {
    assertSynchronized();
    std::string call = std::string("updateRegisteredLocationStatus ") + (force ? "true" : "false");
    calls.push_back(call);
    HVU_LOG(makeNamedLogger("test.role"), 40, "%s", call.c_str());
    if (requestSent) fAwaitingGetPSAS = true;
    return requestSent;
  }
  void serviceRefresh(bool, bool) override {
    calls.push_back("serviceRefresh");
    HVU_LOG(makeNamedLogger("test.role"), 40, "serviceRefresh");
    if (requestOnRefresh) updateRegisteredLocationStatus_sync(false);
  }
  void resetThrottling() override {
    calls.push_back("resetThrottling");
    fThrottling.reset();
  }
  void hold(std::optional<E911AddressInfo> record, bool refreshed) {
    fAddr911Status = std::move(record);
    fAddr911RefreshedOnBoot = refreshed;
  }
  bool refreshedOnBoot() const { return fAddr911RefreshedOnBoot; }
  void setAwaiting(bool awaiting) { fAwaitingGetPSAS = awaiting; }

  bool requestSent = false;
  bool requestOnRefresh = false;
  std::vector<std::string> calls;
};

class FakeImsConfig final : public ImsConfigLookup {
 public:
  TsTypeSharedRef value;
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef, bool) override {
    return TsStringGetView(key) == "EnableWiFiCallingWithoutEntitlement" ? TsRetain(value.get()) : nullptr;
  }
};

E911AddressInfo recordWith(std::optional<int32_t> address, std::optional<int32_t> tc, std::optional<int32_t> provi) {
  E911AddressInfo r;
  r.fDisplayName = "Watch";
  r.fSipUserName = "sip:user";
  if (address) r.fAddressStatus = static_cast<RegisteredLocationStatus>(*address);
  if (tc) r.fTcStatus = static_cast<RegisteredTcStatus>(*tc);
  if (provi) r.fProviStatus = static_cast<RegisteredProvisioningStatus>(*provi);
  return r;
}

Answer answerWith(int32_t status) {
  Answer a;
  a.fServerStatus = status;
  return a;
}

Answer successWith(int32_t address, int32_t tc, int32_t provi) {
  Answer a = answerWith(6000);
  a.fAddressUpdateURL = "https://e911.example/update";
  a.fAddressUpdateToken = "tok-secret";
  a.fAddressStatus = static_cast<RegisteredLocationStatus>(address);
  a.fTcStatus = static_cast<RegisteredTcStatus>(tc);
  a.fProviStatus = static_cast<RegisteredProvisioningStatus>(provi);
  a.fAddressRefId = "ref-7";
  a.fAddressRefIdExpiry = "2032-02-02";
  return a;
}

class AccountStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The phone's controls ask for the radio module: the real one's start would configure the
    // process as the described wearable (a secondary) and make a process-wide control of its own.
    wdtest::FakeRadioModule::installed();
    std::filesystem::create_directories(std::filesystem::path(fRoot(quiddle::kDeviceDescriptionFile)).parent_path());
    std::ofstream(fRoot(quiddle::kDeviceDescriptionFile))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>UserAssignedDeviceName</key><string>Watch</string></dict></plist>\n";
    quiddle::reread();
    fRole = PhoneServicesControl::makeStarted<ScriptedRole>();
    on([](ScriptedRole& r) { r.calls.clear(); });
  }
  void TearDown() override {
    PhoneServicesStorage::getInstance()->setValue(TSSTR(PhoneServicesControl::kOnFileStatusKey), nullptr);
    SystemDeterminationManager::instance().setEmergencyAddressReference("", "");
  }
  template <typename F>
  void on(F f) {
    fRole->executeSync([&] { f(*fRole); });
  }
  void answer(EventCause cause, const std::optional<Answer>& a) {
    on([&](ScriptedRole& r) { r.evaluateAccountStatusUpdate(cause, a ? &*a : nullptr); });
  }
  std::vector<std::string> handlerLines() {
    return fLog.texts("ps.ctl:handleRegisteredLocationStatusUpdate");
  }
  TsTypeSharedRef stored() {
    return TsTypeSharedRef::adopt(
        PhoneServicesStorage::getInstance()->copyValue(TSSTR(PhoneServicesControl::kOnFileStatusKey)));
  }
  // Moves virtual time on and waits until the role logged `line` `times` times in all.
  void passAndWait(int64_t micros, const std::string& logger, const std::string& line, size_t times) {
    fClock->advance(std::chrono::microseconds(micros));
    ASSERT_TRUE(fLog.capture().waitForLine(logger, line, times)) << line;
    fRole->executeSync([] {});
  }

  // Fires one microsecond of virtual time from now on `queue` and waits for it: every timer due
  // before had its turn there.
  void sentinel(const dispatch::QueueRef& queue) {
    auto timer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
        "sentinel", hvu::TimerService::kMonotonic, 1, queue,
        [] { HVU_LOG(makeNamedLogger("test.role"), 40, "sentinel"); });
    const size_t before = fLog.count("test.role", "sentinel");
    fClock->advance(std::chrono::microseconds(1));
    ASSERT_TRUE(fLog.capture().waitForLine("test.role", "sentinel", before + 1));
  }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  std::shared_ptr<ScriptedRole> fRole;
};

const char* const kBanner =
    "================================ Evaluate Phone Services Account Status Update ==(cause:%s)"
    "==============================";

std::string banner(const char* cause) {
  char line[256];
  snprintf(line, sizeof line, kBanner, cause);
  return line;
}

// ---- evaluation

TEST_F(AccountStatusTest, EvaluationOfEachFieldAndTheMinimum) {
  using S = PhoneServicesControl::AccountStatus;
  struct Case {
    std::optional<int32_t> address, tc, provi;
    S addressStatus, account;
  };
  const Case cases[] = {
      {0, 1, 1, S::kAccountIncomplete, S::kAccountIncomplete},
      {1, 1, 1, S::kAccountGood, S::kAccountGood},
      {2, 2, 1, S::kAccountGood, S::kAccountGood},
      {3, 1, 1, S::kAccountPending, S::kAccountPending},
      {-1, 1, 2, S::kAccountPending, S::kAccountPending},
      {1, std::nullopt, 1, S::kAccountGood, S::kAccountPending},
      {1, 1, 0, S::kAccountGood, S::kAccountIncomplete},
      {3, 0, 1, S::kAccountPending, S::kAccountIncomplete},
  };
  for (const Case& c : cases) {
    on([&](ScriptedRole& r) {
      r.hold(recordWith(c.address, c.tc, c.provi), true);
      EXPECT_EQ(r.getAddressStatus(), c.addressStatus) << c.address.value_or(99);
      EXPECT_EQ(r.getAccountStatus(), c.account) << c.address.value_or(99) << " " << c.tc.value_or(99) << " "
                                                 << c.provi.value_or(99);
    });
  }
  on([](ScriptedRole& r) {
    r.hold(std::nullopt, false);
    EXPECT_EQ(r.getAccountStatus(), S::kAccountPending);
  });
  FakeImsConfig ims;
  ims.value = TsTypeSharedRef(kTsBooleanTrue);
  bindImsConfigLookup(&ims);
  on([](ScriptedRole& r) {
    EXPECT_EQ(r.getAccountStatus(), S::kAccountGood);
    r.hold(recordWith(0, 0, 0), true);
    EXPECT_EQ(r.getAccountStatus(), S::kAccountGood);
  });
  bindImsConfigLookup(nullptr);
}

TEST_F(AccountStatusTest, ValidationRequestsOnlyWhenNeeded) {
  on([](ScriptedRole& r) {
    EXPECT_EQ(r.validateAccountStatus(false), PhoneServicesControl::kAccountPending);
    r.hold(recordWith(0, 1, 1), false);
    EXPECT_EQ(r.validateAccountStatus(false), PhoneServicesControl::kAccountIncomplete);
    r.hold(recordWith(0, 1, 1), true);
    r.validateAccountStatus(false);  // refreshed: nothing sent even though Incomplete
    r.validateAccountStatus(true);
    r.hold(recordWith(1, 1, 1), true);
    r.validateAccountStatus(true);  // Good: nothing sent even when forced
  });
  const std::string method = "ps.ctl:validateAccountStatus";
  EXPECT_EQ(fLog.count(method, "PhoneServices account status is not present"), 1u);
  EXPECT_EQ(fLog.count(method, "PhoneServices account status need to be refreshed, it's time to"), 1u);
  EXPECT_TRUE(fLog.has(method, "PhoneServices account status re-requested because: is911AddrStatusOK:Incomplete, "
                               "isTcStatusOK:Good, isAccountProvisioned:Good"));
  on([](ScriptedRole& r) {
    EXPECT_EQ(r.calls, (std::vector<std::string>{"updateRegisteredLocationStatus false",
                                                 "updateRegisteredLocationStatus false",
                                                 "updateRegisteredLocationStatus true"}));
  });
}

// ---- answers

TEST_F(AccountStatusTest, AttemptFailedChangesNothing) {
  on([](ScriptedRole& r) {
    r.hold(recordWith(1, 1, 1), true);
    r.setAwaiting(true);
  });
  answer(entitlements::kAttemptFailed, successWith(0, 0, 0));
  EXPECT_TRUE(handlerLines().empty());
  on([](ScriptedRole& r) {
    EXPECT_TRUE(r.isAwaitingGetPSAS());
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.addr911Status_sync(), recordWith(1, 1, 1));
  });
}

TEST_F(AccountStatusTest, SuccessCopiesEveryFieldAndStoresTheRecord) {
  on([](ScriptedRole& r) {
    E911AddressInfo old = recordWith(1, 1, 1);
    old.fAddressRefId = "old-ref";
    r.hold(old, false);
    r.setAwaiting(true);
    r.throttling_sync().reportFailure(true);
  });
  Answer a = successWith(1, 2, 1);
  a.fTcStatus.reset();  // absent in the answer: absent in the record
  answer(entitlements::kComplete, a);
  auto lines = handlerLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], banner("Complete"));
  EXPECT_EQ(lines[1], "response code 6000");
  EXPECT_EQ(lines[2].rfind("PSAS: ", 0), 0u);
  EXPECT_NE(lines[2].find("********"), std::string::npos);
  EXPECT_EQ(lines[2].find("tok-secret"), std::string::npos);
  on([](ScriptedRole& r) {
    auto held = r.addr911Status_sync();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->fDisplayName, "Watch");
    EXPECT_EQ(held->fSipUserName, "sip:user");
    EXPECT_EQ(held->fAddressUpdateToken, "tok-secret");
    EXPECT_FALSE(held->fTcStatus);
    EXPECT_EQ(held->fAddressRefId, "ref-7");
    EXPECT_EQ(r.getTcStatus(), PhoneServicesControl::kAccountPending);
    EXPECT_TRUE(r.refreshedOnBoot());
    EXPECT_FALSE(r.isAwaitingGetPSAS());
    EXPECT_TRUE(r.throttling_sync().canRequest());
    EXPECT_EQ(r.calls, std::vector<std::string>{"serviceRefresh"});
  });
  auto form = stored();
  ASSERT_EQ(TsGetTypeID(form.get()), kTsTypeIDDictionary);
  std::optional<E911AddressInfo> back;
  deserializeE911AddressInfo(back, static_cast<TsDictionaryRef>(form.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fAddressRefId, "ref-7");
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefId(), "ref-7");
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefIdExpiry(), "2032-02-02");
}

TEST_F(AccountStatusTest, TemporaryFailuresArmTheRetryWithRefreshOthersChangeNothing) {
  struct Case {
    int32_t status;
    bool temporary;
  };
  const Case cases[] = {{6001, true}, {6002, true}, {6003, true}, {6004, true}, {6005, true},  {6008, true},
                        {6300, true}, {6301, true}, {6302, true}, {6007, false}, {6009, false}, {6303, false}};
  for (const Case& c : cases) {
    fLog.capture().clear();
    on([](ScriptedRole& r) {
      r.calls.clear();
      r.hold(recordWith(1, 1, 1), true);
      r.throttling_sync().reset();
    });
    answer(entitlements::kComplete, answerWith(c.status));
    std::vector<std::string> expected = {banner("Complete"), "response code " + std::to_string(c.status)};
    if (c.temporary) expected.push_back("Carrier reported temporary failure, need to retry");
    EXPECT_EQ(handlerLines(), expected) << c.status;
    EXPECT_EQ(fLog.count("ps.ctl", "PSThrottlingEntitlements, Already waiting on timer"), c.temporary ? 1u : 0u)
        << c.status;
    on([&](ScriptedRole& r) {
      EXPECT_EQ(r.throttling_sync().state(),
                c.temporary ? PSThrottlingEntitlements::kTemporaryFailure : PSThrottlingEntitlements::kNone)
          << c.status;
      EXPECT_EQ(r.throttling_sync().refreshOnRetry(), c.temporary) << c.status;
      EXPECT_EQ(r.addr911Status_sync(), recordWith(1, 1, 1)) << c.status;
      EXPECT_EQ(r.calls, std::vector<std::string>{"serviceRefresh"}) << c.status;
    });
  }
}

TEST_F(AccountStatusTest, ExpiredTokenKeepsOnlyTheNamesAndRemovesTheStoredRecord) {
  on([](ScriptedRole& r) { r.hold(recordWith(1, 1, 1), false); });
  answer(entitlements::kComplete, successWith(1, 1, 1));
  ASSERT_TRUE(stored());
  fLog.capture().clear();
  answer(entitlements::kComplete, answerWith(6006));
  EXPECT_EQ(handlerLines(), (std::vector<std::string>{banner("Complete"), "response code 6006",
                                                      "Service token is expired",
                                                      "PhoneServices account status result reset"}));
  EXPECT_TRUE(fLog.has("ps.ctl", "PSThrottlingEntitlements, got permanent failure report"));
  EXPECT_FALSE(stored());
  on([](ScriptedRole& r) {
    E911AddressInfo namesOnly;
    namesOnly.fDisplayName = "Watch";
    namesOnly.fSipUserName = "sip:user";
    EXPECT_EQ(r.addr911Status_sync(), namesOnly);
    EXPECT_FALSE(r.throttling_sync().canRequest());
  });
}

TEST_F(AccountStatusTest, CausesWithoutAServerStatusSkipTheAnswer) {
  struct Case {
    EventCause cause;
    std::optional<Answer> answer;
    const char* name;
    bool failure;
  };
  const Case cases[] = {{entitlements::kRequestCanceled, successWith(1, 1, 1), "RequestCanceled", false},
                        {entitlements::kRequestFailed, std::nullopt, "RequestFailed", true},
                        {entitlements::kComplete, std::nullopt, "Complete", false},
                        {entitlements::kComplete, Answer{}, "Complete", false}};
  for (const Case& c : cases) {
    fLog.capture().clear();
    on([](ScriptedRole& r) {
      r.calls.clear();
      r.hold(std::nullopt, false);
      r.throttling_sync().reset();
      r.setAwaiting(true);
    });
    answer(c.cause, c.answer);
    EXPECT_EQ(handlerLines(), std::vector<std::string>{banner(c.name)}) << c.name;
    on([&](ScriptedRole& r) {
      EXPECT_FALSE(r.addr911Status_sync()) << c.name;
      EXPECT_FALSE(r.isAwaitingGetPSAS()) << c.name;
      EXPECT_EQ(r.throttling_sync().state() == PSThrottlingEntitlements::kTemporaryFailure, c.failure) << c.name;
      EXPECT_FALSE(r.throttling_sync().refreshOnRetry()) << c.name;
      EXPECT_EQ(r.calls, std::vector<std::string>{"serviceRefresh"}) << c.name;
    });
  }
}

// ---- in progress

TEST_F(AccountStatusTest, InProgressReRequestsAfterOneTwoAndThreeMinutes) {
  const std::string request = "updateRegisteredLocationStatus true";
  for (int n = 1; n <= 3; ++n) {
    answer(entitlements::kComplete, successWith(1, 1, 3));
    on([](ScriptedRole& r) { EXPECT_TRUE(r.hasInProgressTimer_sync()); });
    // Not yet: a moment before the delay nothing was asked.
    fClock->advance(std::chrono::microseconds(n * kMinute - 1));
    fRole->executeSync([] {});
    EXPECT_EQ(fLog.count("test.role", request), static_cast<size_t>(n - 1)) << n;
    passAndWait(1, "test.role", request, n);
    on([](ScriptedRole& r) { EXPECT_FALSE(r.hasInProgressTimer_sync()); });
  }
  answer(entitlements::kComplete, successWith(1, 1, 3));
  on([](ScriptedRole& r) {
    EXPECT_FALSE(r.hasInProgressTimer_sync());
    EXPECT_EQ(r.inProgressRetries_sync(), 0u);
  });
  // The next one starts the series again.
  answer(entitlements::kComplete, successWith(1, 1, 3));
  on([](ScriptedRole& r) { EXPECT_EQ(r.inProgressRetries_sync(), 3u); });
}

TEST_F(AccountStatusTest, NoInProgressTimerWhileARequestIsOutstandingAndAGoodAnswerCancelsIt) {
  // The refresh of the answer sends a request, which stays outstanding: no timer.
  on([](ScriptedRole& r) {
    r.requestOnRefresh = true;
    r.requestSent = true;
  });
  answer(entitlements::kComplete, successWith(1, 1, 3));
  on([](ScriptedRole& r) {
    EXPECT_TRUE(r.isAwaitingGetPSAS());
    EXPECT_EQ(r.inProgressRetries_sync(), 3u);
    EXPECT_FALSE(r.hasInProgressTimer_sync());
    r.requestOnRefresh = false;
  });
  // Its answer, still in progress, arms the timer (one minute fewer retries).
  answer(entitlements::kComplete, successWith(1, 3, 1));
  on([](ScriptedRole& r) {
    EXPECT_TRUE(r.hasInProgressTimer_sync());
    EXPECT_EQ(r.inProgressRetries_sync(), 2u);
  });
  // An answer with nothing in progress cancels it: no request when its time comes.
  answer(entitlements::kComplete, successWith(1, 1, 1));
  on([](ScriptedRole& r) {
    EXPECT_FALSE(r.hasInProgressTimer_sync());
    EXPECT_EQ(r.inProgressRetries_sync(), 0u);
    r.calls.clear();
  });
  fClock->advance(std::chrono::minutes(5));
  sentinel(fRole->getQueue());
  on([](ScriptedRole& r) { EXPECT_TRUE(r.calls.empty()); });
}

// ---- the other handlers

TEST_F(AccountStatusTest, TheAnswerEventCarriesItsResultToTheRecord) {
  on([](ScriptedRole& r) { r.setAwaiting(true); });
  auto result = std::make_shared<entitlements::GetPSASResult>();
  result->serverStatus = 6000;
  result->addressUpdateUrl = "https://e911.example/update";
  result->addressUpdateUrlPostData = "tok-secret";
  result->addressStatus = static_cast<RegisteredLocationStatus>(1);
  result->tcStatus = static_cast<RegisteredTcStatus>(1);
  result->provisioningStatus = static_cast<RegisteredProvisioningStatus>(1);
  result->addressReferenceId = "ref-9";
  result->addressReferenceIdExpiry = "2033-03-03";
  event::registered_location_status_update(entitlements::kComplete, result);
  fRole->executeSync([] {});
  on([](ScriptedRole& r) {
    auto held = r.addr911Status_sync();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->fAddressUpdateToken, "tok-secret");
    EXPECT_EQ(held->fAddressRefId, "ref-9");
    EXPECT_FALSE(r.isAwaitingGetPSAS());
  });
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefIdExpiry(), "2033-03-03");
}

TEST_F(AccountStatusTest, RefreshCacheDropAndProvisioningInfo) {
  answer(entitlements::kComplete, successWith(1, 1, 1));
  on([](ScriptedRole& r) {
    r.calls.clear();
    r.throttling_sync().reportFailure(true);
  });
  event::refreshEntitlementCache();
  fRole->executeSync([] {});
  EXPECT_TRUE(fLog.has("ps.ctl:handleRefreshEntitlementCache", "refresh PhoneServices account status"));
  on([](ScriptedRole& r) {
    EXPECT_FALSE(r.refreshedOnBoot());
    EXPECT_TRUE(r.throttling_sync().canRequest());
    EXPECT_EQ(r.calls, std::vector<std::string>{"updateRegisteredLocationStatus false"});
  });

  on([](ScriptedRole& r) {
    auto info = r.buildProvisioningInfo();
    TsTypeRef sheet = TsDictionaryGetValueForKey(info.get(), kHvProvisioningURL);
    ASSERT_EQ(TsGetTypeID(sheet), kTsTypeIDDictionary);
    TsTypeRef url = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(sheet), kHvWebSheetURL);
    ASSERT_EQ(TsGetTypeID(url), kTsTypeIDString);
    EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(url)), "https://e911.example/update");
    TsTypeRef post = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(sheet), kHvWebSheetPostData);
    ASSERT_EQ(TsGetTypeID(post), kTsTypeIDData);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(static_cast<TsDataRef>(post))),
                          static_cast<size_t>(TsDataGetLength(static_cast<TsDataRef>(post)))),
              "tok-secret");
    // Without a token: the URL only.
    E911AddressInfo noToken = *r.addr911Status_sync();
    noToken.fAddressUpdateToken.reset();
    r.hold(noToken, true);
    info = r.buildProvisioningInfo();
    sheet = TsDictionaryGetValueForKey(info.get(), kHvProvisioningURL);
    ASSERT_EQ(TsGetTypeID(sheet), kTsTypeIDDictionary);
    EXPECT_EQ(TsDictionaryGetCount(static_cast<TsDictionaryRef>(sheet)), 1);
  });
  FakeImsConfig ims;
  ims.value = TsTypeSharedRef(kTsBooleanTrue);
  bindImsConfigLookup(&ims);
  on([](ScriptedRole& r) { EXPECT_EQ(TsDictionaryGetCount(r.buildProvisioningInfo().get()), 0); });
  bindImsConfigLookup(nullptr);

  on([](ScriptedRole& r) { r.dropAccountInfo(); });
  EXPECT_TRUE(fLog.has("ps.ctl:dropAccountInfo", "PhoneServices account status dropped"));
  EXPECT_FALSE(stored());
  on([](ScriptedRole& r) {
    EXPECT_FALSE(r.addr911Status_sync());
    EXPECT_EQ(TsDictionaryGetCount(r.buildProvisioningInfo().get()), 0);
  });
}

TEST_F(AccountStatusTest, ResetAccountStatusRequestsResetsTheThrottle) {
  on([](ScriptedRole& r) {
    r.setAwaiting(true);
    r.throttling_sync().reportFailure(true);
    r.calls.clear();
    r.resetAccountStatusRequests();
    EXPECT_FALSE(r.isAwaitingGetPSAS());
    EXPECT_EQ(r.calls, std::vector<std::string>{"resetThrottling"});
    EXPECT_TRUE(r.throttling_sync().canRequest());
  });
}

// An entitlements controller that counts the driver resets it is asked for.
class DriverResetCounter final : public CarrierEntitlementsInterface {
 public:
  void clearPnrSignature() override {}
  void handleCellularDataEnabled(bool) override {}
  void handleDataSupportChanged() override {}
  std::string getUniqueId() override { return {}; }
  std::string getPhoneNumber(const std::string&) override { return {}; }
  void resetDriverFailures() override { ++resets; }
  std::atomic<int> resets{0};
};

// Each role resets the throttle and the driver of its own entitlements controller: the primary
// the cellular one, the secondary the relay one.
TEST_F(AccountStatusTest, RoleStandInsResetTheThrottleAndTheirControllersDriver) {
  struct Case {
    bool secondary;
    int cellResets, relayResets;
  };
  for (const Case& c : {Case{false, 1, 0}, Case{true, 0, 1}}) {
    auto cell = std::make_shared<DriverResetCounter>();
    auto relay = std::make_shared<DriverResetCounter>();
    CarrierEntitlementsInterface::bind(cell, relay);
    CarrierEntitlementsInterface::setRelaySecondary(c.secondary);
    std::shared_ptr<PhoneServicesControl> role =
        c.secondary ? std::shared_ptr<PhoneServicesControl>(
                          PhoneServicesControl::makeStarted<PhoneServicesSecondary>("Wristlet4,2"))
                    : std::shared_ptr<PhoneServicesControl>(PhoneServicesControl::makeStarted<PhoneServicesPrimary>("Phone1,1"));
    role->executeSync([&] {
      role->throttling_sync().reportFailure(true);
      role->resetThrottling();
      EXPECT_TRUE(role->throttling_sync().canRequest()) << c.secondary;
    });
    EXPECT_EQ(cell->resets, c.cellResets) << c.secondary;
    EXPECT_EQ(relay->resets, c.relayResets) << c.secondary;
    CarrierEntitlementsInterface::setRelaySecondary(false);
    CarrierEntitlementsInterface::bind(nullptr);
  }
}

// ---- the throttle

TEST_F(AccountStatusTest, FiveTemporaryFailuresThenNoMoreRetries) {
  auto& log = fLog;
  for (int n = 1; n <= 5; ++n) {
    on([](ScriptedRole& r) {
      EXPECT_TRUE(r.throttling_sync().canRequest());
      r.throttling_sync().reportFailure(false);
      EXPECT_FALSE(r.throttling_sync().canRequest());
    });
    char line[128];
    snprintf(line, sizeof line, "PSThrottlingEntitlements, Triggering retry in 60 seconds. %d retries left", 5 - n);
    EXPECT_TRUE(log.has("ps.ctl", line)) << n;
    passAndWait(60'000'000, "ps.ctl", "PSThrottlingEntitlements, callback", n);
  }
  EXPECT_EQ(log.count("ps.ctl", "PSThrottlingEntitlements, got failure report"), 5u);
  on([](ScriptedRole& r) {
    EXPECT_FALSE(r.throttling_sync().canRequest());
    r.throttling_sync().reportFailure(false);
  });
  EXPECT_TRUE(log.has("ps.ctl", "PSThrottlingEntitlements, No more retries allowed"));
  // A failed request's expiry refreshes nothing.
  on([](ScriptedRole& r) {
    EXPECT_TRUE(r.calls.empty());
    r.throttling_sync().reset();
    EXPECT_TRUE(r.throttling_sync().canRequest());
    EXPECT_EQ(r.throttling_sync().retriesLeft(), 5u);
  });
  EXPECT_TRUE(log.has("ps.ctl", "PSThrottlingEntitlements, reset"));
}

TEST_F(AccountStatusTest, CarrierTemporaryFailureRefreshesOnExpiryAndResetCancels) {
  answer(entitlements::kComplete, answerWith(6003));
  on([](ScriptedRole& r) { r.calls.clear(); });
  passAndWait(60'000'000, "ps.ctl", "PSThrottlingEntitlements, callback", 1);
  on([](ScriptedRole& r) {
    EXPECT_EQ(r.calls, std::vector<std::string>{"serviceRefresh"});
    EXPECT_TRUE(r.throttling_sync().canRequest());
    EXPECT_FALSE(r.throttling_sync().refreshOnRetry());
    // A reset cancels a pending timer.
    r.throttling_sync().reportFailure(false);
    r.throttling_sync().reset();
    EXPECT_FALSE(r.throttling_sync().isWaiting());
  });
  // A later timer fires; the cancelled one did not.
  fClock->advance(std::chrono::minutes(2));
  sentinel(fRole->getQueue());
  EXPECT_EQ(fLog.count("ps.ctl", "PSThrottlingEntitlements, callback"), 1u);
}

TEST_F(AccountStatusTest, PermanentFailureBlocksUntilReset) {
  on([](ScriptedRole& r) {
    r.throttling_sync().reportPermanentFailure();
    EXPECT_FALSE(r.throttling_sync().canRequest());
    EXPECT_FALSE(r.throttling_sync().isWaiting());
  });
  EXPECT_TRUE(fLog.has("ps.ctl", "PSThrottlingEntitlements, got permanent failure report"));
  fClock->advance(std::chrono::minutes(10));
  on([](ScriptedRole& r) {
    EXPECT_FALSE(r.throttling_sync().canRequest());
    r.throttling_sync().reset();
    EXPECT_TRUE(r.throttling_sync().canRequest());
  });
}

TEST_F(AccountStatusTest, TimersOfAGoneControlDoNothing) {
  answer(entitlements::kComplete, successWith(1, 1, 3));
  on([](ScriptedRole& r) { r.throttling_sync().reportFailure(false); });
  dispatch::QueueRef queue = fRole->getQueue();
  fRole->executeSync([] {});
  fRole.reset();
  fClock->advance(std::chrono::minutes(5));
  sentinel(queue);
  EXPECT_EQ(fLog.count("ps.ctl", "PSThrottlingEntitlements, callback"), 0u);
  EXPECT_EQ(fLog.count("test.role", "updateRegisteredLocationStatus true"), 0u);
  fRole = PhoneServicesControl::makeStarted<ScriptedRole>();  // for the tear-down
}

}  // namespace
