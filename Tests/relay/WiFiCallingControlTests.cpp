// The primary's Wi-Fi calling control over a test owner derived from the phone-services control,
// on a temporary root with the real preferences and credential store: carrier settings and the
// IMS configuration from fakes, the real cellular entitlements controller over the recording
// driver, the fake client-event sink, the real local metrics service and the log capture.

#include "relay/WiFiCallingControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Platform/Root/PlatformRoot.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/entitlements/RecordingCommandDriver.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using entitlements::EntitlementResult;
using hvu::ts::TsTypeSharedRef;
using S = PhoneServicesControl::AccountStatus;

constexpr EntitlementResult kForbidden = entitlements::kEntitlementResultForbidden;
constexpr EntitlementResult kAllowed = entitlements::kEntitlementResultAllowed;
constexpr EntitlementResult kUnknown = entitlements::kEntitlementResultUnknown;
constexpr EntitlementResult kRequested = entitlements::kEntitlementResultRequested;
constexpr EntitlementResult kProvisioning = entitlements::kEntitlementResultProvisioning;
constexpr EntitlementResult kIncompatible = entitlements::kEntitlementResultIncompatible;

constexpr const char* kWfc = "ps.wfc:serviceRefresh";
constexpr const char* kDisabledOffAllowed = "VoWiFi service disabled because: switch is OFF, service is allowed, account status is Good";

// The control's members opened to the tests.
class OpenControl final : public WiFiCallingControl {
 public:
  static std::shared_ptr<OpenControl> make(PhoneServicesControl* owner) { return make_shared_ptr(new OpenControl(owner)); }
  void set(PSDeviceStatus device, EntitlementResult result) {
    fDeviceStatus = device;
    fEntitlementResultForWiFiCalling = result;
  }
  void setService(PSServiceStatus status) { fServiceStatus = status; }
  void setAwaitingSetEntitlement(bool awaiting) { fAwaitingSetEntitlement = awaiting; }

 private:
  explicit OpenControl(PhoneServicesControl* owner) : WiFiCallingControl(owner) {}
};

// The owner as the primary's phone services drive the control: its refresh, status, can-set and
// on-demand provisioning go to the control; account-status requests are recorded, not sent.
class TestOwner final : public PhoneServicesMockService {
 public:
  TestOwner() : PhoneServicesMockService("Phone14,2") {}
  void init_sync() override {
    assertSynchronized();
    PhoneServicesControl::init_sync();
    wfc = OpenControl::make(this);
  }
  void serviceRefresh(bool userAction, bool reprovisioning) override {
    assertSynchronized();
    if (wfc) wfc->serviceRefresh(userAction, reprovisioning);
  }
  ServiceAnswer getServiceStatus(Service service) override {
    if (service != kServiceWiFiCalling || !wfc) return {};
    return wfc->isEnabled();
  }
  ServiceAnswer getServiceCanSet(Service service) override {
    if (service != kServiceWiFiCalling || !wfc) return {};
    WiFiCallingControl::ServiceInfo info = wfc->copyServiceInfo();
    return {info.canSet, info.info};
  }
  bool checkOnDemandProvisioningIfNeeded(Service service) override {
    return service == kServiceWiFiCalling && wfc && wfc->checkOnDemandProvisioningIfNeeded();
  }
  bool updateRegisteredLocationStatus_sync(bool force) override {
    assertSynchronized();
    requests.push_back(force);
    return false;
  }
  // The account status as the carrier last answered it: Good, Pending (in progress) or Incomplete.
  void holdAccount(std::optional<S> status, bool inProgress = false) {
    if (!status) {
      fAddr911Status.reset();
      return;
    }
    E911AddressInfo r;
    r.fDisplayName = "Phone";
    r.fAddressUpdateURL = "https://e911.example/update";
    r.fAddressUpdateToken = "tok";
    const int32_t value = *status == S::kAccountGood ? 1 : *status == S::kAccountPending ? (inProgress ? 3 : 4) : 0;
    r.fAddressStatus = static_cast<entitlements::RegisteredLocationStatus>(value);
    r.fTcStatus = static_cast<entitlements::RegisteredTcStatus>(1);
    r.fProviStatus = static_cast<entitlements::RegisteredProvisioningStatus>(1);
    fAddr911Status = r;
    fAddr911RefreshedOnBoot = true;
  }
  void setAwaitingGetPSAS(bool awaiting) { fAwaitingGetPSAS = awaiting; }
  void setShuttingDown(bool down) { fShuttingDown = down; }

  std::shared_ptr<OpenControl> wfc;
  std::vector<bool> requests;
};

class FakeImsConfig final : public ImsConfigLookup {
 public:
  FakeImsConfig() { bindImsConfigLookup(this); }
  ~FakeImsConfig() override { bindImsConfigLookup(nullptr); }
  void set(const std::string& key, std::optional<bool> value) {
    std::lock_guard<std::mutex> held(fLock);
    if (value) {
      fValues[key] = *value;
    } else {
      fValues.erase(key);
    }
  }
  // The key alone, as the control asks.
  TsTypeRef copyValueAtPath(const std::vector<std::string>&, TsStringRef key, TsTypeRef defaultValue, bool,
                            bool) override {
    return copyValue(nullptr, key, defaultValue, false);
  }
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef defaultValue, bool) override {
    std::lock_guard<std::mutex> held(fLock);
    auto it = fValues.find(std::string(TsStringGetView(key)));
    if (it == fValues.end()) return TsRetain(defaultValue);
    return TsRetain(TsBooleanGet(it->second));
  }

 private:
  std::mutex fLock;
  std::map<std::string, bool> fValues;
};

TsTypeRef plist(const std::string& json) { return vemo::bridge(vemo::fromJson(json)); }

// The drivers the cellular controller made: it is process-wide, so they outlive a test.
struct Drivers {
  std::mutex lock;
  std::vector<std::shared_ptr<entitlementstest::RecordingCommandDriver>> made;
};
Drivers& drivers() {
  static auto* d = new Drivers;  // never destroyed
  return *d;
}

class WiFiCallingTest : public ::testing::Test {
 protected:
  // The persistent key/value store keeps the file of the root it was first used on: the
  // process's own, not a test's temporary one.
  static void SetUpTestSuite() {
    std::filesystem::create_directories(plat::path(std::string(_GetWirelessUserDirectory()) + "/Library/Preferences"));
    ZIVPersistentProperties::instance();
  }
  void SetUp() override {
    auto observer = SystemObserver::instance();
    for (int i = 0; i < 3; ++i) observer->getQueue()->sync([] {});
    ts::testing::resetPreferencesCache();
    std::filesystem::create_directories(fRoot.path() + "/var/wireless/Library/Preferences");
    getProductConfiguration().fIsPrimaryDevice = true;
    getProductConfiguration().fIsSecondaryDevice = false;
    bindCarrierSettings(&fCarrier);
    supportVoWiFi(true);
    entitlements::CarrierEntitlementsController::setDriverMakerForTesting(
        [](int source, int instance) -> std::shared_ptr<entitlements::BaseCommandDriver> {
          auto driver = entitlementstest::RecordingCommandDriver::create(source, entitlements::getCarrierBundleDomain(instance));
          std::lock_guard<std::mutex> held(drivers().lock);
          drivers().made.push_back(driver);
          return driver;
        });
    kmd::metrics::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    kmd::LocalService::shared()->drain();
    fOwner = PhoneServicesControl::makeStarted<TestOwner>();
    fOwner->executeSync([] {});
  }
  void TearDown() override {
    if (fOwner) fOwner->executeSync([this] { fOwner->wfc.reset(); });
    fOwner.reset();
    ZIVPersistentProperties::instance()->remove(WiFiCallingControl::kEnableByDefaultKey);
    entitlements::CarrierEntitlementsController::setDriverMakerForTesting(nullptr);
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPrimaryDevice = false;
  }

  // The carrier's entitlement configuration lists VoWiFi (bit 7) or nothing.
  void supportVoWiFi(bool supported) {
    fCarrier.set("CarrierEntitlements",
                 plist(std::string(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":)") +
                       (supported ? "128" : "0") + "}"));
  }
  // Runs `f` on the owner's queue with the control and waits.
  template <typename F>
  auto on(F&& f) {
    return fOwner->executeSync([&] { return f(*fOwner->wfc, *fOwner); });
  }
  // The control as started: the stored switch and the cached entitlement read.
  void start() {
    on([](OpenControl& c, TestOwner&) {
      c.init_sync();
      return 0;
    });
    fOwner->executeSync([] {});  // the metric registration posted by the start
  }
  void refresh(bool userAction = false, bool reprovisioning = false) {
    on([&](OpenControl& c, TestOwner&) {
      c.serviceRefresh(userAction, reprovisioning);
      return 0;
    });
  }
  static void storeSwitch(TsTypeRef value) {
    PhoneServicesStorage::getInstance()->setValue(TSSTR(WiFiCallingControl::kSwitchStatusKey), value);
  }
  static TsTypeSharedRef number(int32_t v) { return TsTypeSharedRef::adopt(TsNumberCreateInt32(v)); }
  std::vector<uint32_t> switchMetrics() {
    kmd::LocalService::shared()->drain();
    std::vector<uint32_t> out;
    for (const auto& r : metrictest::recordsOf(WiFiCallingControl::kSwitchMetricId)) {
      out.push_back(metrictest::decode<kmd::metrics::WendmireWiFiCallingSwitch>(r).value());
    }
    return out;
  }
  size_t lines(const std::string& logger, const std::string& text) const { return fLog.count(logger, text); }
  // The lines of the phone-services loggers ("ps.").
  size_t ownLines() const {
    size_t n = 0;
    for (const auto& l : fLog.capture().lines()) n += l.name.rfind("ps.", 0) == 0;
    return n;
  }
  std::vector<wdtest::FakeClientEventSink::Event> capabilityEvents() const {
    std::vector<wdtest::FakeClientEventSink::Event> out;
    for (const auto& e : fSink.events()) {
      if (e.event == kHvEventCallCapabilitiesChanged) out.push_back(e);
    }
    return out;
  }
  std::shared_ptr<entitlements::CarrierEntitlementsController> controller() {
    return entitlements::CarrierEntitlementsController::getInstance(true);
  }
  std::shared_ptr<entitlementstest::RecordingCommandDriver> driver() {
    std::lock_guard<std::mutex> held(drivers().lock);
    return drivers().made.empty() ? nullptr : drivers().made.front();
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  wdtest::FakeCarrierSettings fCarrier;
  FakeImsConfig fIms;
  wdtest::FakeClientEventSink fSink;
  std::shared_ptr<TestOwner> fOwner;
};

// ---- the decision

TEST_F(WiFiCallingTest, TheDecisionTableTellsEachChangeOnceWithOneMetric) {
  struct Step {
    const char* what;
    EntitlementResult result;
    bool withoutEntitlement;
    std::optional<S> account;
    PSDeviceStatus device;
    PSServiceStatus expected;
    const char* line;  // the decision's line
    std::optional<uint32_t> metric;  // submitted with a change only
  };
  const Step steps[] = {
      {"forbidden, switch on", kForbidden, false, S::kAccountGood, kDeviceStatusEnabled, kServiceStatusDisabled,
       "VoWiFi service disabled because: switch is ON, service is NOT allowed, account status is Incomplete",
       std::nullopt},
      {"allowed, good, on", kAllowed, false, S::kAccountGood, kDeviceStatusEnabled, kServiceStatusActive,
       "Activating VoWiFi phone service!", 1},
      {"the same again", kAllowed, false, S::kAccountGood, kDeviceStatusEnabled, kServiceStatusActive, nullptr,
       std::nullopt},
      {"allowed, good, off", kAllowed, false, S::kAccountGood, kDeviceStatusDisabled, kServiceStatusDisabled,
       "Deactivating VoWiFi phone service!", 0},
      {"the same again, off", kAllowed, false, S::kAccountGood, kDeviceStatusDisabled, kServiceStatusDisabled,
       kDisabledOffAllowed, std::nullopt},
      {"allowed, good, on again", kAllowed, false, S::kAccountGood, kDeviceStatusEnabled, kServiceStatusActive,
       "Activating VoWiFi phone service!", 1},
      {"allowed, pending", kAllowed, false, S::kAccountPending, kDeviceStatusEnabled, kServiceStatusDisabled,
       "VoWiFi service disabled because: switch is ON, service is allowed, account status is Pending", 0},
      {"allowed, incomplete", kAllowed, false, S::kAccountIncomplete, kDeviceStatusEnabled, kServiceStatusDisabled,
       "VoWiFi service disabled because: switch is ON, service is allowed, account status is Incomplete",
       std::nullopt},
      // Without entitlement the result is ignored and the account counts as Good: the switch decides.
      {"without entitlement, forbidden, on", kForbidden, true, S::kAccountIncomplete, kDeviceStatusEnabled,
       kServiceStatusActive, "Activating VoWiFi phone service!", 1},
      {"without entitlement, off", kIncompatible, true, std::nullopt, kDeviceStatusDisabled, kServiceStatusDisabled,
       "Deactivating VoWiFi phone service!", 0},
  };
  start();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    fIms.set("EnableWiFiCallingWithoutEntitlement", s.withoutEntitlement);
    const size_t metricsBefore = switchMetrics().size();
    const size_t activating = lines(kWfc, "Activating VoWiFi phone service!");
    const size_t deactivating = lines(kWfc, "Deactivating VoWiFi phone service!");
    const size_t changing = fLog.capture().count("VoWiFi support is changing from");
    const size_t line = s.line ? lines(kWfc, s.line) : 0;
    on([&](OpenControl& c, TestOwner& o) {
      o.holdAccount(s.account);
      c.set(s.device, s.result);
      c.serviceRefresh(false, false);
      EXPECT_EQ(c.serviceStatus_sync(), s.expected);
      return 0;
    });
    if (s.line) {
      EXPECT_EQ(lines(kWfc, s.line), line + 1);
    }
    const bool changed = s.metric.has_value();
    EXPECT_EQ(lines(kWfc, "Activating VoWiFi phone service!") - activating,
              changed && s.expected == kServiceStatusActive ? 1u : 0u);
    EXPECT_EQ(lines(kWfc, "Deactivating VoWiFi phone service!") - deactivating,
              changed && s.expected == kServiceStatusDisabled ? 1u : 0u);
    std::vector<uint32_t> metrics = switchMetrics();
    ASSERT_EQ(metrics.size(), metricsBefore + (changed ? 1 : 0));
    if (changed) {
      EXPECT_EQ(metrics.back(), *s.metric);
    }
    // The IMS registration policy hears each change once.
    SystemDeterminationManager::instance().getQueue()->sync([] {});
    EXPECT_EQ(fLog.capture().count("VoWiFi support is changing from") - changing, changed ? 1u : 0u);
  }
}

TEST_F(WiFiCallingTest, ARefreshDuringShutdownDoesNothing) {
  start();
  const size_t before = ownLines();
  on([](OpenControl& c, TestOwner& o) {
    o.holdAccount(S::kAccountGood);
    c.set(kDeviceStatusEnabled, kAllowed);
    o.setShuttingDown(true);
    c.serviceRefresh(true, true);
    EXPECT_EQ(c.serviceStatus_sync(), kServiceStatusDisabled);
    return 0;
  });
  EXPECT_EQ(ownLines(), before);
  EXPECT_TRUE(capabilityEvents().empty());
  EXPECT_TRUE(switchMetrics().empty());
}

TEST_F(WiFiCallingTest, TheDefaultSwitchFollowsThePersistentByteBeforeTheCarrier) {
  struct Case {
    const char* what;
    std::optional<std::string> byte;
    std::optional<bool> carrier;
    bool on;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, false},
      {"carrier true", std::nullopt, true, true},
      {"carrier false", std::nullopt, false, false},
      {"byte 0 beats the carrier", "0x0", true, false},
      {"byte 1", "0x1", false, true},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.byte) {
      ASSERT_TRUE(ZIVPersistentProperties::instance()->set(WiFiCallingControl::kEnableByDefaultKey, *c.byte));
    } else {
      ZIVPersistentProperties::instance()->remove(WiFiCallingControl::kEnableByDefaultKey);
    }
    fIms.set(WiFiCallingControl::kEnableByDefaultKey, c.carrier);
    on([&](OpenControl& ctl, TestOwner&) {
      EXPECT_EQ(ctl.isSwitchOn(kDeviceStatusDefault), c.on);
      EXPECT_TRUE(ctl.isSwitchOn(kDeviceStatusEnabled));
      EXPECT_FALSE(ctl.isSwitchOn(kDeviceStatusDisabled));
      EXPECT_FALSE(ctl.isSwitchOn(static_cast<PSDeviceStatus>(7)));
      return 0;
    });
  }
}

// ---- start-up

TEST_F(WiFiCallingTest, StartReadsTheStoredSwitchAndTheCachedEntitlementWithoutARefresh) {
  struct Case {
    const char* what;
    TsTypeSharedRef stored;
    PSDeviceStatus device;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {"nothing", {}, kDeviceStatusDefault, nullptr},
      {"enabled", number(2), kDeviceStatusEnabled, "Last known VoWiFi switch state is: Enabled"},
      {"disabled", number(1), kDeviceStatusDisabled, "Last known VoWiFi switch state is: Disabled"},
      // Kept as read: no name, and the switch counts as off.
      {"out of range", number(7), static_cast<PSDeviceStatus>(7), "Last known VoWiFi switch state is: "},
      {"a string", TsTypeSharedRef::adopt(TsStringCreateWithCString("2")), kDeviceStatusDefault, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storeSwitch(c.stored.get());
    const size_t boot = lines("ps.wfc:init_sync", "Bootup VoWiFi Entitlement Unknown");
    const size_t known = fLog.capture().count("Last known VoWiFi switch state is:");
    on([&](OpenControl&, TestOwner& o) {
      o.wfc = OpenControl::make(&o);
      o.wfc->init_sync();
      EXPECT_EQ(o.wfc->deviceStatus_sync(), c.device);
      EXPECT_EQ(o.wfc->isSwitchOn(o.wfc->deviceStatus_sync()), c.device == kDeviceStatusEnabled);
      EXPECT_EQ(o.wfc->entitlementResult_sync(), kUnknown);
      return 0;
    });
    EXPECT_EQ(lines("ps.wfc:init_sync", "Bootup VoWiFi Entitlement Unknown"), boot + 1);
    EXPECT_EQ(fLog.capture().count("Last known VoWiFi switch state is:"), known + (c.line ? 1 : 0));
    if (c.line) {
      EXPECT_EQ(lines("ps.wfc:init_sync", c.line), 1u);
    }
  }
  fOwner->executeSync([] {});
  EXPECT_TRUE(fLog.texts(kWfc).empty());
  EXPECT_TRUE(capabilityEvents().empty());
}

TEST_F(WiFiCallingTest, StartTakesTheControllersCachedVoWiFiResult) {
  auto ctr = controller();
  for (int i = 0; i < 3; ++i) ctr->getQueue()->sync([] {});
  ASSERT_TRUE(driver());
  entitlements::EntitlementResults r;
  r.setResultAndStatus(entitlements::kEntitlementVoWiFi, kAllowed, 1000);
  driver()->answer([r](entitlements::BaseCommandDriver::ICommandDriverClient& c) { c.handleEntitlementQueryResponse(r); });
  driver()->flush();
  for (int i = 0; i < 3; ++i) ctr->getQueue()->sync([] {});
  ASSERT_EQ(ctr->getEntitlementResults().results.getResult(entitlements::kEntitlementVoWiFi), kAllowed);
  start();
  EXPECT_EQ(lines("ps.wfc:init_sync", "Bootup VoWiFi Entitlement Allowed"), 1u);
  on([](OpenControl& c, TestOwner&) {
    EXPECT_EQ(c.entitlementResult_sync(), kAllowed);
    return 0;
  });
  // The controller outlives the test in its process: its VoWiFi result goes back to Unknown.
  r.setResultAndStatus(entitlements::kEntitlementVoWiFi, kUnknown, 1000);
  driver()->answer([r](entitlements::BaseCommandDriver::ICommandDriverClient& c) { c.handleEntitlementQueryResponse(r); });
  driver()->flush();
  for (int i = 0; i < 3; ++i) ctr->getQueue()->sync([] {});
}

// ---- answers

TEST_F(WiFiCallingTest, ServiceInfoFollowsSupportAllowanceAndWhatIsOutstanding) {
  struct Case {
    const char* what;
    bool listed;  // bit 7 among the supported entitlements
    bool withoutEntitlement;
    EntitlementResult result;
    PSDeviceStatus device;
    std::optional<S> account;
    bool accountInProgress, awaitingGetPSAS, awaitingSet;
    PSServiceStatus service;
    bool canSet, supported, allowed;
    const char* status;  // null: no information
  };
  const Case cases[] = {
      {"not listed", false, false, kAllowed, kDeviceStatusEnabled, S::kAccountGood, false, false, false,
       kServiceStatusActive, false, false, false, nullptr},
      {"allowed, good", true, false, kAllowed, kDeviceStatusEnabled, S::kAccountGood, false, false, false,
       kServiceStatusActive, true, true, true, kHvProvisioningStatusSubscribed},
      {"allowed, pending", true, false, kAllowed, kDeviceStatusDisabled, S::kAccountPending, false, false, false,
       kServiceStatusDisabled, true, true, true, kHvProvisioningStatusNotSubscribed},
      {"allowed, in progress", true, false, kAllowed, kDeviceStatusEnabled, S::kAccountPending, true, false, false,
       kServiceStatusDisabled, true, true, true, kHvProvisioningStatusInProcess},
      {"allowed, awaiting the account status", true, false, kAllowed, kDeviceStatusEnabled, S::kAccountPending, false,
       true, false, kServiceStatusDisabled, true, true, true, kHvProvisioningStatusInProcess},
      {"allowed, in progress but switch off", true, false, kAllowed, kDeviceStatusDisabled, S::kAccountPending, true,
       false, false, kServiceStatusDisabled, true, true, true, kHvProvisioningStatusNotSubscribed},
      {"forbidden", true, false, kForbidden, kDeviceStatusEnabled, S::kAccountGood, false, false, false,
       kServiceStatusDisabled, true, true, false, kHvProvisioningStatusNotSubscribed},
      {"forbidden, set-entitlement outstanding", true, false, kForbidden, kDeviceStatusEnabled, S::kAccountGood, false,
       false, true, kServiceStatusDisabled, true, true, false, kHvProvisioningStatusInProcess},
      {"provisioning", true, false, kProvisioning, kDeviceStatusEnabled, std::nullopt, false, false, false,
       kServiceStatusDisabled, true, true, false, kHvProvisioningStatusInProcess},
      {"incompatible", true, false, kIncompatible, kDeviceStatusEnabled, S::kAccountGood, false, false, false,
       kServiceStatusDisabled, true, false, false, kHvProvisioningStatusNotAllowed},
      {"unknown", true, false, kUnknown, kDeviceStatusEnabled, S::kAccountGood, false, false, false,
       kServiceStatusDisabled, true, false, false, kHvProvisioningStatusNotAllowed},
      {"without entitlement, not listed", false, true, kIncompatible, kDeviceStatusDisabled, std::nullopt, false, false,
       false, kServiceStatusDisabled, true, true, true, kHvProvisioningStatusSubscribed},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    supportVoWiFi(c.listed);
    fIms.set("EnableWiFiCallingWithoutEntitlement", c.withoutEntitlement);
    on([&](OpenControl& ctl, TestOwner& o) {
      o.holdAccount(c.account, c.accountInProgress);
      o.setAwaitingGetPSAS(c.awaitingGetPSAS);
      ctl.set(c.device, c.result);
      ctl.setService(c.service);
      ctl.setAwaitingSetEntitlement(c.awaitingSet);
      WiFiCallingControl::ServiceInfo info = ctl.copyServiceInfo();
      EXPECT_EQ(info.canSet, c.canSet);
      EXPECT_EQ(info.supported, c.supported);
      EXPECT_EQ(info.allowed, c.allowed);
      if (!c.status) {
        EXPECT_FALSE(info.info);
        return 0;
      }
      if (!info.info) {
        ADD_FAILURE() << "no information";
        return 0;
      }
      vemo::dict d(hvu::ts_to_vemo(info.info.get()));
      EXPECT_EQ(d.getString(kHvProvisioningStatus, ""), c.status);
      // The web sheet of the account status comes only with a supported service and entitlement.
      const bool sheet = c.supported && !c.withoutEntitlement && c.account.has_value();
      EXPECT_EQ(d.contains(kHvProvisioningURL), sheet);
      return 0;
    });
  }
}

TEST_F(WiFiCallingTest, IsEnabledCountsAnActivationInProgress) {
  struct Case {
    PSDeviceStatus device;
    PSServiceStatus service;
    EntitlementResult result;
    bool value;
    const char* line;
  };
  const Case cases[] = {
      {kDeviceStatusEnabled, kServiceStatusActive, kAllowed, true,
       "VoWiFi, user preference status is Enabled ('on'), activating: false; service status: Active; isEnabled return 'true'"},
      {kDeviceStatusEnabled, kServiceStatusDisabled, kProvisioning, true,
       "VoWiFi, user preference status is Enabled ('on'), activating: true; service status: Disabled; isEnabled return 'true'"},
      {kDeviceStatusDisabled, kServiceStatusDisabled, kProvisioning, false,
       "VoWiFi, user preference status is Disabled ('off'), activating: false; service status: Disabled; isEnabled return 'false'"},
      {kDeviceStatusEnabled, kServiceStatusDisabled, kAllowed, false,
       "VoWiFi, user preference status is Enabled ('on'), activating: false; service status: Disabled; isEnabled return 'false'"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    on([&](OpenControl& ctl, TestOwner&) {
      ctl.set(c.device, c.result);
      ctl.setService(c.service);
      PhoneServicesControl::ServiceAnswer a = ctl.isEnabled();
      EXPECT_EQ(a.value, c.value);
      EXPECT_FALSE(a.info);
      return 0;
    });
    EXPECT_EQ(lines("ps.wfc:isEnabled", c.line), 1u);
  }
}

// ---- the user's switch

TEST_F(WiFiCallingTest, SwitchingOnAnUnsupportedServiceIsRefusedWithAForcedEvent) {
  start();
  on([](OpenControl& c, TestOwner&) {
    c.set(kDeviceStatusDefault, kIncompatible);
    c.setEnabled(true);
    EXPECT_EQ(c.deviceStatus_sync(), kDeviceStatusDefault);
    EXPECT_EQ(c.serviceStatus_sync(), kServiceStatusDisabled);
    return 0;
  });
  EXPECT_EQ(lines("ps.wfc:setEnabled", "VoWiFi cannot be turned ON since feature is not allowed"), 1u);
  EXPECT_EQ(lines("ps.ctl:fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: update"), 1u);
  ASSERT_EQ(capabilityEvents().size(), 1u);
  EXPECT_FALSE(WiFiCallingControl::readSwitchPreference().has_value());
  EXPECT_TRUE(fLog.texts(kWfc).empty());

  // Nothing changed since: the next refusal's event goes out as forced.
  on([](OpenControl& c, TestOwner&) {
    c.setEnabled(true);
    return 0;
  });
  EXPECT_EQ(lines("ps.ctl:fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: forced"), 1u);
  EXPECT_EQ(capabilityEvents().size(), 2u);
}

TEST_F(WiFiCallingTest, SwitchingOffIsAlwaysAcceptedStoredAndRefreshed) {
  start();
  // The IMS registration policy reads the stored switch through the phone services.
  PhoneServicesInterface::bind(fOwner);
  struct Unbind {
    ~Unbind() { PhoneServicesInterface::bind(nullptr); }
  } unbind;
  const char* withVoWiFi = "VoLTE Switch: Enable VoLTE along with VoWiFi";
  const char* carrierDefault = "VoLTE Switch: Using carrier default";
  SystemDeterminationManager::instance().getQueue()->sync([] {});  // its own start has evaluated
  const size_t defaults = fLog.capture().count(carrierDefault);
  on([](OpenControl& c, TestOwner&) {
    c.set(kDeviceStatusDefault, kIncompatible);
    c.setEnabled(false);
    EXPECT_EQ(c.deviceStatus_sync(), kDeviceStatusDisabled);
    return 0;
  });
  EXPECT_EQ(lines("ps.wfc:setEnabled", "VoWiFi, user preference status changed from Default to Disabled"), 1u);
  SystemDeterminationManager::instance().getQueue()->sync([] {});
  EXPECT_EQ(fLog.capture().count(carrierDefault), defaults + 1);
  EXPECT_EQ(fLog.capture().count(withVoWiFi), 0u);
  // The Wi-Fi calling location side hears the user's choice (here without its location manager,
  // which the main queue would make).
  hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->getQueue()->sync([] {});
  EXPECT_EQ(fLog.capture().count("setVoWiFiServiceEnabledByUser(): WifiCalling location should be ready by now") +
                fLog.capture().count("VoWiFi service disabled by user"),
            1u);
  EXPECT_EQ(lines(kWfc, "VoWiFi service disabled because: switch is OFF, service is NOT allowed, account status is Incomplete"), 1u);
  // A user's refresh: the event goes out although the answer may be the first.
  EXPECT_EQ(capabilityEvents().size(), 1u);
  // In the domain's file: read again from disk.
  ts::testing::resetPreferencesCache();
  auto stored = TsTypeSharedRef::adopt(TsPreferencesCopyValue(TSSTR("switch.status"), TSSTR(kPhoneServicesPreferencesDomain),
                                                              kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  int32_t value = 0;
  ASSERT_EQ(TsGetTypeID(stored.get()), kTsTypeIDNumber);
  ASSERT_TRUE(TsNumberGetInt32(static_cast<TsNumberRef>(stored.get()), &value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(WiFiCallingControl::readSwitchPreference(), std::optional<bool>(false));

  // Switching on an allowed service with a good account activates it at once.
  fIms.set("EnableWiFiCallingWithoutEntitlement", true);
  on([](OpenControl& c, TestOwner&) {
    c.setEnabled(true);
    EXPECT_EQ(c.serviceStatus_sync(), kServiceStatusActive);
    return 0;
  });
  EXPECT_EQ(lines("ps.wfc:setEnabled", "VoWiFi, user preference status changed from Disabled to Enabled"), 1u);
  EXPECT_EQ(WiFiCallingControl::readSwitchPreference(), std::optional<bool>(true));
  EXPECT_EQ(switchMetrics(), (std::vector<uint32_t>{1}));
  // The switch was stored before the policy evaluated it.
  SystemDeterminationManager::instance().getQueue()->sync([] {});
  EXPECT_EQ(fLog.capture().count(withVoWiFi), 1u);
}

TEST_F(WiFiCallingTest, TheStoredSwitchIsReadFromAnyThread) {
  struct Case {
    const char* what;
    TsTypeSharedRef stored;
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"disabled", number(1), false},
      {"enabled", number(2), true},
      {"default", number(0), false},
      {"a string 2", TsTypeSharedRef::adopt(TsStringCreateWithCString("2")), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  // The owner's queue stays blocked while the answers come.
  std::promise<void> release;
  std::promise<void> blocked;
  fOwner->execute([&] {
    blocked.set_value();
    release.get_future().wait();
  });
  blocked.get_future().wait();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storeSwitch(c.stored.get());
    EXPECT_EQ(WiFiCallingControl::readSwitchPreference(), c.answer);
    EXPECT_EQ(fOwner->getUserSwitchState(PhoneServicesInterface::kServiceWiFiCalling), c.answer);
    EXPECT_FALSE(fOwner->getUserSwitchState(PhoneServicesInterface::kServiceKeswold).has_value());
  }
  release.set_value();
  fOwner->executeSync([] {});
}

// ---- on-demand provisioning

TEST_F(WiFiCallingTest, OnDemandProvisioningSendsOneSetEntitlementAtATime) {
  start();
  auto ctr = controller();
  for (int i = 0; i < 3; ++i) ctr->getQueue()->sync([] {});
  ASSERT_TRUE(driver());
  const char* banner = "================================ Call Set Entitlement ================================";
  const char* logger = "ps.wfc:checkOnDemandProvisioningIfNeeded";

  // Forbidden without the carrier's setting, or allowed: nothing starts.
  on([](OpenControl& c, TestOwner&) {
    c.set(kDeviceStatusEnabled, kForbidden);
    EXPECT_FALSE(c.checkOnDemandProvisioningIfNeeded());
    return 0;
  });
  fIms.set(WiFiCallingControl::kProvisionWithSetEntitlementKey, true);
  on([](OpenControl& c, TestOwner&) {
    c.set(kDeviceStatusEnabled, kAllowed);
    EXPECT_FALSE(c.checkOnDemandProvisioningIfNeeded());
    c.set(kDeviceStatusEnabled, kForbidden);
    EXPECT_TRUE(c.checkOnDemandProvisioningIfNeeded());
    EXPECT_TRUE(c.awaitingSetEntitlement_sync());
    return 0;
  });
  EXPECT_EQ(lines(logger, banner), 1u);
  ASSERT_TRUE(driver()->record.waitFor("setEntitlement [VoWiFi, ]"));

  // Through the owner's slot, while the first is outstanding.
  EXPECT_TRUE(on([](OpenControl&, TestOwner& o) {
    return o.checkOnDemandProvisioningIfNeeded(PhoneServicesInterface::kServiceWiFiCalling);
  }));
  EXPECT_EQ(lines(logger, "call in progress - skipped"), 1u);
  EXPECT_EQ(lines(logger, banner), 1u);
  driver()->flush();
  for (int i = 0; i < 3; ++i) ctr->getQueue()->sync([] {});
  EXPECT_EQ(driver()->record.count("setEntitlement [VoWiFi, ]"), 1u);
}

TEST_F(WiFiCallingTest, SetEntitlementAnswersClearTheOutstandingRequest) {
  struct Case {
    const char* what;
    entitlements::EventCause cause;
    std::optional<int32_t> status;
    std::optional<EntitlementResult> voWiFi;
    bool stillAwaiting;
    EntitlementResult after;
  };
  const Case cases[] = {
      {"attempt failed", entitlements::kAttemptFailed, 6000, kAllowed, true, kForbidden},
      {"request failed", entitlements::kRequestFailed, 6000, kAllowed, false, kForbidden},
      {"complete, 6005", entitlements::kComplete, 6005, kAllowed, false, kForbidden},
      {"complete without VoWiFi", entitlements::kComplete, 6000, std::nullopt, false, kForbidden},
      {"complete, 6000", entitlements::kComplete, 6000, kAllowed, false, kAllowed},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = std::make_shared<entitlements::SetEntitlementResults>();
    answer->serverStatus = c.status;
    if (c.voWiFi) answer->results[entitlements::kEntitlementVoWiFi] = *c.voWiFi;
    const size_t changes = fLog.capture().count("VoWiFi entitlement is changing from");
    const std::string causeLine = std::string("cause: ") + entitlements::asString(c.cause);
    const size_t causes = lines("ps.wfc:handleSetEntitlementResponse", causeLine);
    on([&](OpenControl& ctl, TestOwner&) {
      ctl.set(kDeviceStatusEnabled, kForbidden);
      ctl.setAwaitingSetEntitlement(true);
      ctl.handleSetEntitlementResponse(c.cause, answer);
      EXPECT_EQ(ctl.awaitingSetEntitlement_sync(), c.stillAwaiting);
      EXPECT_EQ(ctl.entitlementResult_sync(), c.after);
      return 0;
    });
    EXPECT_EQ(lines("ps.wfc:handleSetEntitlementResponse", causeLine), causes + 1);
    EXPECT_EQ(fLog.capture().count("VoWiFi entitlement is changing from") - changes, c.after == kAllowed ? 1u : 0u);
  }
  EXPECT_EQ(lines("ps.wfc:handleEntitlementUpdate", "VoWiFi entitlement is changing from Forbidden to Allowed"), 1u);
}

TEST_F(WiFiCallingTest, AnEntitlementUpdateRefreshesAndLogsOnlyAChange) {
  start();
  on([](OpenControl& c, TestOwner&) {
    c.set(kDeviceStatusDefault, kUnknown);
    return 0;
  });
  for (EntitlementResult r : {kRequested, kRequested, kAllowed}) {
    on([&](OpenControl& c, TestOwner&) {
      c.handleEntitlementUpdate(r);
      return 0;
    });
  }
  EXPECT_EQ(lines("ps.wfc:handleEntitlementUpdate", "VoWiFi Entitlement:Requested"), 2u);
  EXPECT_EQ(lines("ps.wfc:handleEntitlementUpdate", "VoWiFi entitlement is changing from Unknown to Requested"), 1u);
  EXPECT_EQ(lines("ps.wfc:handleEntitlementUpdate", "VoWiFi entitlement is changing from Requested to Allowed"), 1u);
  EXPECT_EQ(fLog.capture().count("VoWiFi entitlement is changing from"), 2u);
  EXPECT_EQ(fLog.texts(kWfc).size(), 3u);  // one refresh each
}

// ---- the owner's other events

TEST_F(WiFiCallingTest, ABundleChangeForcesTheAccountStatusAndASubscriberChangeForgetsTheSwitch) {
  start();
  on([](OpenControl& c, TestOwner& o) {
    o.holdAccount(S::kAccountPending);
    c.set(kDeviceStatusEnabled, kAllowed);
    c.setAwaitingSetEntitlement(true);
    o.requests.clear();
    c.serviceRefresh(false, false);
    EXPECT_TRUE(o.requests.empty());  // a held status is enough
    c.handleBundleChange();
    EXPECT_FALSE(c.awaitingSetEntitlement_sync());
    EXPECT_EQ(o.requests, (std::vector<bool>{true}));
    return 0;
  });
  EXPECT_EQ(lines("ps.ctl:validateAccountStatus",
                  "PhoneServices account status re-requested because: is911AddrStatusOK:Pending, isTcStatusOK:Good, "
                  "isAccountProvisioned:Good"),
            1u);

  storeSwitch(number(2));
  on([](OpenControl& c, TestOwner&) {
    c.setAwaitingSetEntitlement(true);
    c.handleSubscriberChange();
    EXPECT_EQ(c.deviceStatus_sync(), kDeviceStatusDefault);
    EXPECT_EQ(c.entitlementResult_sync(), kUnknown);
    EXPECT_FALSE(c.awaitingSetEntitlement_sync());
    return 0;
  });
  EXPECT_FALSE(WiFiCallingControl::readSwitchPreference().has_value());
  ts::testing::resetPreferencesCache();
  EXPECT_FALSE(WiFiCallingControl::readSwitchPreference().has_value());
}

// ---- metric and dump

TEST_F(WiFiCallingTest, TheQueriedSwitchMetricIsTwoWhileNotAllowed) {
  struct Case {
    const char* what;
    EntitlementResult result;
    PSServiceStatus service;
    uint32_t value;
  };
  const Case cases[] = {
      {"forbidden", kForbidden, kServiceStatusDisabled, 2},
      {"unknown, even while active", kUnknown, kServiceStatusActive, 2},
      {"allowed, inactive", kAllowed, kServiceStatusDisabled, 0},
      {"allowed, active", kAllowed, kServiceStatusActive, 1},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on([&](OpenControl& ctl, TestOwner&) {
      ctl.set(kDeviceStatusEnabled, c.result);
      ctl.setService(c.service);
      return 0;
    });
    const size_t before = switchMetrics().size();
    ASSERT_TRUE(kmd::LocalService::shared()->query(WiFiCallingControl::kSwitchMetricId));
    // The query runs on the service's queue, posts to the owner's, and that submission back.
    kmd::LocalService::shared()->drain();
    fOwner->executeSync([] {});
    const auto metrics = switchMetrics();
    ASSERT_EQ(metrics.size(), before + 1);
    EXPECT_EQ(metrics.back(), c.value);
  }
}

TEST_F(WiFiCallingTest, TheDumpNamesEveryMember) {
  start();
  on([](OpenControl& c, TestOwner&) {
    c.set(kDeviceStatusEnabled, kForbidden);
    c.setService(kServiceStatusActive);
    c.setAwaitingSetEntitlement(true);
    c.dumpState();
    return 0;
  });
  EXPECT_EQ(lines("ps.wfc:dumpState",
                  "fDeviceStatus: Enabled, fServiceStatus: Active, fEntitlementResultForWiFiCalling: Forbidden, "
                  "fAwaitingSetEntitlement: true"),
            1u);
}

}  // namespace
