// The phone-services control through a scripted role: the capability cache and event 92, the
// queued interface operations, the device name, the account metric, the stored account status,
// the dump and the role stand-ins. Preferences, device description and metrics are real, under a
// temporary root.

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/ProductConfiguration.h"
#include "Source/ServiceManager.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesPrimary.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using Service = PhoneServicesInterface::Service;
constexpr Service kWiFi = PhoneServicesInterface::kServiceWiFiCalling;
constexpr Service kKeswold = PhoneServicesInterface::kServiceKeswold;

TsTypeSharedRef text(const char* s) { return TsTypeSharedRef::adopt(TsStringCreateWithCString(s)); }

TsDictionarySharedRef dict(std::initializer_list<std::pair<const char*, TsTypeRef>> entries) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, v);
  return TsDictionarySharedRef(d.get());
}

TsTypeSharedRef array(std::initializer_list<TsTypeRef> values) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (TsTypeRef v : values) TsArrayAppendValue(a.get(), v);
  return TsTypeSharedRef(a.get());
}

// The role's answers are set by the test; its calls are recorded.
class ScriptedRole final : public PhoneServicesMockService {
 public:
  ScriptedRole() : PhoneServicesMockService("Wristlet4,2") {}
  void init_sync() override {
    assertSynchronized();
    PhoneServicesControl::init_sync();
  }
  ServiceAnswer getServiceStatus(Service service) override {
    calls.push_back("getServiceStatus " + std::to_string(service));
    return status;
  }
  ServiceAnswer getServiceCanSet(Service service) override {
    calls.push_back("getServiceCanSet " + std::to_string(service));
    return canSet;
  }
  TsDictionarySharedRef copyAccountDetails(Service) override { return details; }
  bool updateRegisteredLocationStatus_sync(bool force) override {
    assertSynchronized();
    calls.push_back(std::string("updateRegisteredLocationStatus ") + (force ? "true" : "false"));
    return requestSent;
  }
  void serviceRefresh(bool, bool) override {
    if (fShuttingDown) return;
    calls.push_back("serviceRefresh");
  }
  void resetThrottling() override { calls.push_back("resetThrottling"); }
  void setServiceEnabled(Service service, bool enable, TsDictionaryRef info) override {
    calls.push_back("setServiceEnabled " + std::to_string(service) + (enable ? " true " : " false ") +
                    (info ? TsDescription(info) : std::string("null")));
  }
  void handleRestoredFromBackup_sync() override {
    assertSynchronized();
    calls.push_back("handleRestoredFromBackup");
  }
  void forceCleanUp_sync() override {
    assertSynchronized();
    calls.push_back("forceCleanUp");
  }
  // Test access to the queue-bound members.
  void notifyOnResponse(Service s) { fNotifyOnResponse.insert(s); }
  void forced(Service s) { fForcedNotifications.insert(s); }

  ServiceAnswer status, canSet;
  TsDictionarySharedRef details;
  bool requestSent = false;
  std::vector<std::string> calls;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A primary's controls ask for the radio module: the real one's start would configure the
    // process as the described wearable and make a process-wide phone-services control.
    wdtest::FakeRadioModule::installed();
    writeDescription("Wristlet");
    config().fIsPrimaryDevice = false;
    config().fIsSecondaryDevice = true;
  }
  void TearDown() override {
    config().fIsPrimaryDevice = false;
    config().fIsSecondaryDevice = false;
    SystemDeterminationManager::instance().setEmergencyAddressReference("", "");
  }
  static ProductConfiguration& config() { return getProductConfiguration(); }
  void writeDescription(const char* name) {
    std::filesystem::create_directories(std::filesystem::path(fRoot(quiddle::kDeviceDescriptionFile)).parent_path());
    std::ofstream(fRoot(quiddle::kDeviceDescriptionFile))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>ProductType</key><string>Wristlet4,2</string><key>UserAssignedDeviceName</key><string>" << name
        << "</string></dict></plist>\n";
    quiddle::reread();
  }
  std::shared_ptr<ScriptedRole> start() {
    auto role = PhoneServicesControl::makeStarted<ScriptedRole>();
    role->executeSync([] {});
    return role;
  }
  template <typename F>
  void on(const std::shared_ptr<ScriptedRole>& role, F f) {
    role->executeSync([&] { f(*role); });
  }
  void fire(const std::shared_ptr<ScriptedRole>& role, Service s, bool forced = false) {
    role->executeSync([&] { role->fireEventAboutCapability(s, forced); });
  }
  size_t eventCount() const {
    size_t n = 0;
    for (const auto& e : fEvents.events()) n += e.event == kHvEventCallCapabilitiesChanged;
    return n;
  }
  bool logged(const char* method, const std::string& line) {
    return fLog.has(std::string("ps.ctl:") + method, line);
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  wdtest::FakeClientEventSink fEvents;
};

TEST(PhoneServicesControlNames, ServiceNamesAndVerdicts) {
  EXPECT_STREQ(PhoneServicesControl::serviceName(1), "Keswold");
  EXPECT_STREQ(PhoneServicesControl::serviceName(0), "WiFiCalling");
  EXPECT_STREQ(PhoneServicesControl::serviceName(7), "WiFiCalling");
  EXPECT_STREQ(PhoneServicesControl::accountStatusName(-1), "Incomplete");
  EXPECT_STREQ(PhoneServicesControl::accountStatusName(0), "Pending");
  EXPECT_STREQ(PhoneServicesControl::accountStatusName(1), "Good");
  const struct { int32_t result; Tribool allowed; Tribool supported; } cases[] = {
      {0, Tribool::kIndeterminate, Tribool::kIndeterminate}, {1, Tribool::kFalse, Tribool::kTrue},
      {2, Tribool::kTrue, Tribool::kTrue}, {3, Tribool::kIndeterminate, Tribool::kIndeterminate},
      {4, Tribool::kIndeterminate, Tribool::kIndeterminate}, {5, Tribool::kFalse, Tribool::kTrue},
      {6, Tribool::kFalse, Tribool::kFalse}};
  for (const auto& c : cases) {
    auto r = static_cast<entitlements::EntitlementResult>(c.result);
    EXPECT_EQ(PhoneServicesControl::toServiceAllowed(r), c.allowed) << c.result;
    EXPECT_EQ(PhoneServicesControl::toServiceSupported(r), c.supported) << c.result;
  }
}

class FakeImsConfig final : public ImsConfigLookup {
 public:
  TsTypeSharedRef value;
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef, bool) override {
    return TsStringGetView(key) == "EnableWiFiCallingWithoutEntitlement" ? TsRetain(value.get()) : nullptr;
  }
};

TEST(PhoneServicesControlNames, WiFiCallingWithoutEntitlementOnlyForTheBooleanTrue) {
  FakeImsConfig ims;
  bindImsConfigLookup(&ims);
  EXPECT_FALSE(PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement());
  ims.value = text("true");
  EXPECT_FALSE(PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement());
  ims.value = TsTypeSharedRef(kTsBooleanFalse);
  EXPECT_FALSE(PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement());
  ims.value = TsTypeSharedRef(kTsBooleanTrue);
  EXPECT_TRUE(PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement());
  bindImsConfigLookup(nullptr);
}

TEST_F(ControlTest, NothingIsReadyBeforeTheFirstEvent) {
  auto role = start();
  EXPECT_FALSE(role->getCapabilityStatus(kKeswold));
  EXPECT_FALSE(role->getCapabilityCanSet(kWiFi));
  EXPECT_FALSE(role->copyDeviceList(kKeswold));
  EXPECT_FALSE(role->copyDeviceInfo(kKeswold));
  EXPECT_TRUE(logged("handleDeviceNameUpdate", "displayName: Wristlet"));
}

TEST_F(ControlTest, InnerDictionaryAndOneEventForTwoEqualFires) {
  auto role = start();
  on(role, [](ScriptedRole& r) {
    r.canSet = {true, dict({{"a", text("can").get()}, {kHvCapabilityStatus, text("x").get()}})};
    r.status = {false, dict({{"a", text("status").get()}, {"b", text("status").get()},
                             {kPSAccountDetails, text("from status").get()}})};
    r.details = dict({{kPSAccountId, text("acc").get()}});
  });
  fire(role, kKeswold);
  fire(role, kKeswold);
  EXPECT_EQ(eventCount(), 1u);
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.Keswold changed"));
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.Keswold - no changes"));
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.Keswold notification sent, reason: update"));
  on(role, [](ScriptedRole& r) {
    EXPECT_EQ(r.calls, (std::vector<std::string>{"getServiceCanSet 1", "getServiceStatus 1", "getServiceCanSet 1",
                                                 "getServiceStatus 1"}));
  });

  auto status = role->getCapabilityStatus(kKeswold);
  auto canSet = role->getCapabilityCanSet(kKeswold);
  ASSERT_TRUE(status && canSet);
  EXPECT_FALSE(status->flag);
  EXPECT_TRUE(canSet->flag);
  EXPECT_EQ(status->information.getString("a"), "can");
  EXPECT_EQ(status->information.getString("b"), "status");
  EXPECT_EQ(status->information.getBool(kHvCapabilityStatus, true), false);
  EXPECT_EQ(status->information.getString(kPSAccountDetails), "from status");  // already present

  const auto event = fEvents.events().back();
  EXPECT_FALSE(!event.data.contains(kHvCapabilityPhoneServices));
  EXPECT_TRUE(!event.data.contains(kHvCapabilityAgent2));
}

TEST_F(ControlTest, ForcedAndRequestedNotifications) {
  auto role = start();
  on(role, [](ScriptedRole& r) { r.status = {true, {}}; });
  fire(role, kWiFi);
  EXPECT_EQ(eventCount(), 1u);
  // Forced by the caller: unchanged, still posted.
  fire(role, kWiFi, true);
  EXPECT_EQ(eventCount(), 2u);
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: forced"));
  // In the forced set: posted once unchanged, then no longer forced.
  on(role, [](ScriptedRole& r) { r.forced(kWiFi); });
  fire(role, kWiFi);
  fire(role, kWiFi);
  EXPECT_EQ(eventCount(), 3u);
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: requested"));

  // Awaiting a response: a change updates the cache without an event.
  on(role, [](ScriptedRole& r) {
    r.notifyOnResponse(kWiFi);
    r.status = {false, {}};
  });
  fire(role, kWiFi);
  EXPECT_EQ(eventCount(), 3u);
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification suppressed"));
  EXPECT_FALSE(role->getCapabilityStatus(kWiFi)->flag);
  role->executeSync([&] { role->setForceNotificationIfNeeded(kWiFi); });
  EXPECT_TRUE(logged("setForceNotificationIfNeeded", "WiFiCalling, request found, notification forced"));
  fire(role, kWiFi);
  EXPECT_EQ(eventCount(), 4u);
  EXPECT_EQ(fLog.capture().count("reason: requested"), 2u);
  EXPECT_FALSE(!fEvents.events().back().data.contains(kHvCapabilityAgent2));
}

TEST_F(ControlTest, QueuedOperationsReachTheRole) {
  auto role = start();
  on(role, [](ScriptedRole& r) { r.calls.clear(); });
  vemo::dict info;
  info.set_value("userPreference", vemo::makeBool(true));
  role->setCapability(kKeswold, true, info);
  role->setCapability(kWiFi, false, vemo::dict::nullDict());
  role->handleRestoredFromBackup();
  role->handleNimbrelAccountReset();
  on(role, [](ScriptedRole& r) {
    ASSERT_EQ(r.calls.size(), 6u);
    EXPECT_EQ(r.calls[0], "resetThrottling");
    EXPECT_NE(r.calls[1].find("setServiceEnabled 1 true "), std::string::npos);
    EXPECT_NE(r.calls[1].find("userPreference"), std::string::npos);
    EXPECT_EQ(r.calls[2], "resetThrottling");
    EXPECT_EQ(r.calls[3], "setServiceEnabled 0 false null");
    EXPECT_EQ(r.calls[4], "handleRestoredFromBackup");
    EXPECT_EQ(r.calls[5], "forceCleanUp");
  });
}

TEST_F(ControlTest, DeviceListAndInfo) {
  auto role = start();
  on(role, [](ScriptedRole& r) { r.status = {true, {}}; });
  fire(role, kKeswold);
  auto none = role->copyDeviceList(kKeswold);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->isNull());

  auto devices = array({dict({{kPSDeviceId, text("d1").get()}}).get()});
  auto accounts = array({text("acc").get()});
  on(role, [&](ScriptedRole& r) {
    r.details = dict({{kPSAccountId, text("acc").get()}, {kPSDeviceList, devices.get()}});
  });
  fire(role, kKeswold);
  auto without = role->copyDeviceList(kKeswold);
  on(role, [&](ScriptedRole& r) {
    r.details = dict({{kPSAccountId, text("acc").get()}, {kPSDeviceList, devices.get()}, {kPSAccountList, accounts.get()}});
  });
  fire(role, kKeswold);
  auto with = role->copyDeviceList(kKeswold);
  ASSERT_TRUE(without && with);
  EXPECT_EQ(without->description(), with->description());
  EXPECT_FALSE(!(*with).contains(kPSDeviceList));
  auto info = role->copyDeviceInfo(kKeswold);
  ASSERT_TRUE(info);
  EXPECT_TRUE(!(*info).contains(kPSDeviceList));
  EXPECT_FALSE(!(*info).contains(kPSAccountList));
}

TEST_F(ControlTest, ForcedAccountStatusUpdate) {
  auto role = start();
  role->forceUpdateAccountStatus(kWiFi, true);
  role->executeSync([] {});
  EXPECT_TRUE(logged("forceUpdateAccountStatus", "for WiFiCalling with notify"));
  EXPECT_EQ(eventCount(), 1u);
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: update"));
  // Unchanged now: the waiting client still gets its event, "requested".
  role->forceUpdateAccountStatus(kWiFi, true);
  role->executeSync([] {});
  EXPECT_EQ(eventCount(), 2u);
  EXPECT_TRUE(logged("fireEventAboutCapability", "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: requested"));
  // A request went out: the event waits for its answer.
  on(role, [](ScriptedRole& r) { r.requestSent = true; });
  role->forceUpdateAccountStatus(kKeswold, false);
  role->forceUpdateAccountStatus(kKeswold, true);
  role->executeSync([] {});
  EXPECT_TRUE(logged("forceUpdateAccountStatus", "for Keswold"));
  EXPECT_EQ(eventCount(), 2u);
}

TEST_F(ControlTest, DeviceNameChange) {
  auto role = start();
  on(role, [](ScriptedRole& r) { r.calls.clear(); });
  // Unchanged: nothing is re-requested.
  role->executeSync([&] { role->handleDeviceNameUpdate_sync(true); });
  on(role, [](ScriptedRole& r) { EXPECT_TRUE(r.calls.empty()); });

  writeDescription("Renamed");
  role->executeSync([&] { role->handleDeviceNameUpdate_sync(true); });
  EXPECT_TRUE(logged("handleDeviceNameUpdate", "displayName: Renamed"));
  EXPECT_TRUE(logged("handleDeviceNameUpdate", "Need to re-issue getPhoneServicesAccountStatus"));
  on(role, [](ScriptedRole& r) {
    EXPECT_EQ(r.calls, std::vector<std::string>{"updateRegisteredLocationStatus true"});
    EXPECT_EQ(r.displayName_sync(), "Renamed");
  });
}

TEST_F(ControlTest, DeviceNameNotificationReadsTheNewName) {
  auto role = start();
  std::ofstream(fRoot(quiddle::kDeviceDescriptionFile))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>UserAssignedDeviceName</key><string>Posted</string></dict></plist>\n";
  ASSERT_EQ(TsNotifyPost(PhoneServicesControl::kDeviceNameChangedNotification), kTsNotifyStatusOK);
  ASSERT_TRUE(fLog.capture().waitFor("Need to re-issue getPhoneServicesAccountStatus"));
  EXPECT_TRUE(logged("handleDeviceNameUpdate", "displayName: Posted"));
}

TEST_F(ControlTest, StoredAccountStatusIsLoadedWithoutTheMaskedToken) {
  E911AddressInfo record;
  record.fDisplayName = "Old";
  record.fAddressUpdateURL = "https://e911";
  record.fAddressUpdateToken = "real";
  record.fAddressRefId = "ref-1";
  record.fAddressRefIdExpiry = "2031-01-01";
  auto form = TsTypeSharedRef::adopt(serializeE911AddressInfo(record));
  ASSERT_TRUE(PhoneServicesStorage::getInstance()->setValue(TSSTR("onfile.status"), form.get()));
  auto role = start();
  on(role, [](ScriptedRole& r) {
    auto held = r.addr911Status_sync();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->fAddressUpdateURL, "https://e911");
    EXPECT_FALSE(held->fAddressUpdateToken);  // the mask is never posted
    EXPECT_EQ(held->fAddressRefId, "ref-1");
  });
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefId(), "ref-1");
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefIdExpiry(), "2031-01-01");

  // A changed name updates the held record.
  writeDescription("New");
  role->executeSync([&] { role->handleDeviceNameUpdate_sync(true); });
  on(role, [](ScriptedRole& r) { EXPECT_EQ(r.addr911Status_sync()->fDisplayName, "New"); });

  // Without reference fields both members become empty.
  record.fAddressRefId.reset();
  record.fAddressRefIdExpiry.reset();
  form = TsTypeSharedRef::adopt(serializeE911AddressInfo(record));
  ASSERT_TRUE(PhoneServicesStorage::getInstance()->setValue(TSSTR("onfile.status"), form.get()));
  auto again = start();
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefId(), "");
  EXPECT_EQ(SystemDeterminationManager::instance().getEmergencyAddressRefIdExpiry(), "");
  ASSERT_TRUE(PhoneServicesStorage::getInstance()->setValue(TSSTR("onfile.status"), nullptr));
}

TEST_F(ControlTest, DumpInOrderWithTheTokenMasked) {
  auto role = start();
  auto sheet = dict({{kHvWebSheetURL, text("https://e911").get()}, {kHvWebSheetPostData, text("tok-123").get()}});
  on(role, [&](ScriptedRole& r) { r.status = {true, dict({{kHvProvisioningURL, sheet.get()}})}; });
  fire(role, kKeswold);
  fire(role, kWiFi);
  fLog.capture().clear();
  event::dumpState();
  role->executeSync([] {});
  auto lines = fLog.capture().textsOf("ps.ctl:handleDumpState");
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "fHardware: 'Wristlet4,2', fDisplayName: 'Wristlet'");
  EXPECT_EQ(lines[1].rfind("fAddr911Status: '", 0), 0u);
  EXPECT_EQ(lines[2], "fAddr911RefreshedOnBoot: false, fAwaitingGetPSAS: false");
  EXPECT_EQ(lines[3].rfind("WiFiCalling: ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("Keswold: ", 0), 0u);
  for (const auto& l : lines) EXPECT_EQ(l.find("tok-123"), std::string::npos) << l;
  EXPECT_NE(lines[4].find("********"), std::string::npos);
  // The event still carries the token.
  EXPECT_NE(fEvents.events().front().data.description().find("tok-123"), std::string::npos);

  // The mock, called directly.
  auto mock = PhoneServicesControl::makeStarted<PhoneServicesMockService>();
  fLog.capture().clear();
  mock->executeSync([&] { mock->handleDumpState(); });
  auto mockLines = fLog.capture().textsOf("ps.ctl:handleDumpState");
  ASSERT_FALSE(mockLines.empty());
  EXPECT_EQ(mockLines[0], "fHardware: 'mock', fDisplayName: ''");
}

// The query's callback runs on the service's queue and posts to the control's, whose
// submission goes back to the service's queue.
void settleQuery(const std::shared_ptr<ScriptedRole>& role) {
  kmd::LocalService::shared()->drain();
  role->executeSync([] {});
  kmd::LocalService::shared()->drain();
}

TEST_F(ControlTest, AccountMetric) {
  config().fIsPrimaryDevice = true;
  config().fIsSecondaryDevice = false;
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();  // the configuration is applied on the service's queue
  auto role = start();
  auto device = [](const char* account, TsTypeRef status, const char* hardware) {
    return dict({{kPSAccountId, text(account).get()}, {kPSStatus, status}, {kPSDeviceHardware, text(hardware).get()}});
  };
  auto numberHw = dict({{kPSAccountId, text("acc").get()}, {kPSStatus, kTsBooleanTrue},
                        {kPSDeviceHardware, TsTypeSharedRef::adopt(TsNumberCreateInt32(1)).get()}});
  auto list = array({device("acc", kTsBooleanTrue, "W1").get(), device("acc", kTsBooleanFalse, "W2").get(),
                     device("other", kTsBooleanTrue, "W3").get(), device("acc", text("true").get(), "W4").get(),
                     text("not a dictionary").get(), numberHw.get(), device("acc", kTsBooleanTrue, "W5").get()});
  on(role, [&](ScriptedRole& r) {
    r.details = dict({{kPSAccountId, text("acc").get()}, {kPSDeviceList, list.get()}});
  });
  fire(role, kKeswold);
  kmd::LocalService::shared()->drain();
  auto records = metrictest::recordsOf(0x800F4);
  ASSERT_EQ(records.size(), 1u);
  auto m = metrictest::decode<kmd::metrics::WendmireKeswoldAccount>(records.back());
  EXPECT_EQ(m.hardware(), "Wristlet4,2");
  ASSERT_EQ(m.devices_size(), 2);
  EXPECT_EQ(m.devices(0), "W1");
  EXPECT_EQ(m.devices(1), "W5");
  EXPECT_EQ(m.count(), 2u);
  EXPECT_TRUE(m.has_timestamp());

  // Unchanged: a query submits nothing.
  ASSERT_TRUE(kmd::LocalService::shared()->query(0x800F4));
  settleQuery(role);
  EXPECT_EQ(metrictest::recordsOf(0x800F4).size(), 1u);

  // While the id is unwanted a change is not kept, so the next query submits it.
  kmd::LocalService::shared()->setConfiguration({});
  kmd::LocalService::shared()->drain();
  on(role, [&](ScriptedRole& r) { r.details = dict({{kPSAccountId, text("acc").get()}}); });
  fire(role, kKeswold);
  kmd::LocalService::shared()->drain();
  EXPECT_EQ(metrictest::recordsOf(0x800F4).size(), 1u);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  ASSERT_TRUE(kmd::LocalService::shared()->query(0x800F4));
  settleQuery(role);
  records = metrictest::recordsOf(0x800F4);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(metrictest::decode<kmd::metrics::WendmireKeswoldAccount>(records.back()).count(), 0u);
}

TEST_F(ControlTest, StartUpSubscribesByRole) {
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  const struct {
    bool primary, secondary;
    const char* hardware;
    size_t relayEvents, cellEvents, dumps;
    bool metric;
  } rows[] = {
      {false, false, "mock", 0, 0, 0, false},
      {false, true, "Wristlet4,2", 1, 0, 1, false},
      {true, false, "Wristlet4,2", 0, 1, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hardware + std::string(row.primary ? " primary" : row.secondary ? " secondary" : ""));
    for (auto* e : {&event::refreshEntitlementCache, &event::refreshEntitlementCache_kw,
                    &event::registered_location_status_changed, &event::registered_location_status_changed_kw}) {
      e->disconnectAllSlots();
    }
    event::registered_location_status_update.disconnectAllSlots();
    event::registered_location_status_update_kw.disconnectAllSlots();
    event::dumpState.disconnectAllSlots();
    // A marker callback that the control's registration replaces.
    auto markerCalled = std::make_shared<std::atomic<bool>>(false);
    kmd::metrics::connectionIfAny()->RegisterQueriableMetricCallbackForIdentifier(
        [markerCalled](uint32_t) { markerCalled->store(true); }, 0x800F4);
    config().fIsPrimaryDevice = row.primary;
    config().fIsSecondaryDevice = row.secondary;
    fEvents.clear();
    auto control = PhoneServicesControl::makeForRole();
    control->executeSync([] {});
    EXPECT_EQ(control->hardware(), row.hardware);
    // The phone's relay control listens to the relay events and dumps too: the base's own
    // subscriptions are a floor there.
    auto expectSlots = [&](size_t actual, size_t base) {
      if (row.primary) {
        EXPECT_GE(actual, base);
      } else {
        EXPECT_EQ(actual, base);
      }
    };
    expectSlots(event::refreshEntitlementCache_kw.numSlots(), row.relayEvents);
    expectSlots(event::registered_location_status_update_kw.numSlots(), row.relayEvents);
    expectSlots(event::registered_location_status_changed_kw.numSlots(), row.relayEvents);
    EXPECT_EQ(event::refreshEntitlementCache.numSlots(), row.cellEvents);
    EXPECT_EQ(event::registered_location_status_update.numSlots(), row.cellEvents);
    EXPECT_EQ(event::registered_location_status_changed.numSlots(), row.cellEvents);
    expectSlots(event::dumpState.numSlots(), row.dumps);
    ASSERT_TRUE(kmd::LocalService::shared()->query(0x800F4));
    kmd::LocalService::shared()->drain();
    control->executeSync([] {});
    EXPECT_EQ(markerCalled->load(), !row.metric);
    // The secondary's start-up refresh comes by way of another queue: it announces the relay.
    if (row.secondary) {
      ASSERT_TRUE(fEvents.waitFor(1));
    }
  }
}

TEST_F(ControlTest, ShutdownStageWaitsForTheBlockThenRefreshesStop) {
  auto role = start();
  on(role, [](ScriptedRole& r) {
    r.serviceRefresh(false, false);
    EXPECT_EQ(r.calls.back(), "serviceRefresh");
    r.calls.clear();
  });
  auto notify = dispatch::Group::create();
  auto gate = dispatch::Group::create();
  auto perform = dispatch::Group::create();
  // The control's queue is held busy until the test lets it go.
  auto busy = dispatch::Group::create();
  busy->enter();
  auto running = dispatch::Group::create();
  running->enter();
  role->execute([busy, running] {
    running->leave();
    busy->wait(dispatch::Nanos(std::chrono::seconds(60)));
  });
  ASSERT_TRUE(running->wait(dispatch::Nanos(std::chrono::seconds(30))));
  {
    ShutdownStageGroups groups(notify, gate, perform);
    role->shutdown(kShutdownBegin, groups);
  }  // the gate opens
  // The block is posted behind the busy one: the stage's perform phase cannot end yet.
  EXPECT_FALSE(perform->isEmpty());
  busy->leave();
  ASSERT_TRUE(perform->wait(dispatch::Nanos(std::chrono::seconds(30))));
  on(role, [](ScriptedRole& r) {
    EXPECT_TRUE(r.isShuttingDown_sync());
    r.serviceRefresh(true, false);
    EXPECT_TRUE(r.calls.empty());
  });
}

TEST_F(ControlTest, RoleStandInsDialAndLogDeviceOperations) {
  // Only a primary made without its controls falls back to allowing every number.
  auto primary = PhoneServicesControl::makeStarted<PhoneServicesPrimary>("Phone1,1", PhoneServicesPrimary::WithoutControls{});
  auto secondary = PhoneServicesControl::makeStarted<PhoneServicesSecondary>("Wristlet4,2");
  // The secondary's start-up refresh announces its service: nothing of it outlives the test.
  ASSERT_TRUE(fEvents.waitFor(1));
  primary->executeSync([] {});
  EXPECT_TRUE(primary->canDialNumber("911"));
  EXPECT_TRUE(fLog.capture().count("Warning: fWiFiCalling is not valid. Default canDialNumber to true"));
  // The secondary has its relay control: the base answer, and the device operations only log.
  EXPECT_TRUE(secondary->canDialNumber("911"));
  EXPECT_FALSE(fLog.capture().count("Warning: fKeswold is not valid. Default canDialNumber to true"));
  secondary->addDevice(kKeswold, std::string("a"), std::string("d"));
  secondary->executeSync([] {});
  EXPECT_TRUE(fLog.has("ps.scd:addDevice", "[Keswold] a, d -- NOT SUPPORTED"));
  // The secondary without an account: announced, and off.
  auto status = secondary->getCapabilityStatus(kKeswold);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->flag);
}

TEST_F(ControlTest, QueriesFromManyThreadsWhileTheQueueFires) {
  auto role = start();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto s = role->getCapabilityStatus(kKeswold);
        if (!s) continue;
        // Each answer is one whole entry: the flag matches the marker written with it.
        const std::string marker = s->information.getString("marker");
        if (marker != (s->flag ? "on" : "off")) torn.fetch_add(1);
        role->copyDeviceList(kKeswold);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const bool on = i % 2 == 0;
    role->executeSync([&] {
      role->status = {on, dict({{"marker", text(on ? "on" : "off").get()}})};
      role->fireEventAboutCapability(kKeswold, false);
    });
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(eventCount(), 200u);
}

}  // namespace
