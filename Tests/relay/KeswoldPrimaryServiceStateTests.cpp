// The primary's service state on a temporary root: the user switch kept per account, the
// allowance answers over the supported set, the carrier's flags and the entitlement result, the
// refresh's decisions, the number and SIM handlers, the provisioning status and the one
// notification. The carrier's IMS configuration and supported set are bound by the test, the
// bundles' file names come from the fake bundle handler and the carrier settings from a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/FakeBundleHandler.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/relay/PrimaryControlFixture.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesKeys.h"

namespace {

using namespace primarytest;
using entitlements::EntitlementResult;

// The number the constructor hands to the fixture's settings. The account id below is its SHA-1
// written out as a literal, so expected keys and log lines do not depend on the hashing code under
// test. Change the two together, or the lookups under "phone.services." and
// "keswold.switch.status." will miss.
constexpr const char* kNumber = "+15551234567";
constexpr const char* kAccount = "1861e395c5cdad6abd2fee461b24c97f109aa5e0";  // SHA-1 of kNumber
constexpr const char* kOtherNumber = "+15557654321";
// One key read from two places: the persistent properties, where a test stores it as a byte, and
// the IMS configuration, where fIms holds it as a boolean. The byte wins when both are there.
constexpr const char* kByDefault = "EnableKeswoldByDefault";

// Bound before the process's first bundle interface.
const bool kBundlesBound = (wdtest::FakeBundleHandler::installed(), true);

// The carrier's IMS configuration: the values a test sets, by key.
class ImsValues final : public ImsConfigLookup {
 public:
  // Both outcomes, a value the test set or the caller's default, come back with a retain of their
  // own, so the caller releases the result the same way either way. The first argument and the
  // last flag are ignored: a key means the same for whichever bundle asks. The lock is there
  // because the code under test may look up from another thread than the one calling set().
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef defaultValue, bool) override {
    std::lock_guard<std::mutex> held(fLock);
    auto it = fValues.find(std::string(TsStringGetView(key)));
    return TsRetain(it != fValues.end() ? it->second.get() : defaultValue);
  }
  // A value set by a test is visible at the top level alone. A lookup with a section path gets its
  // default back, even if the last key has the same name as one in fValues.
  TsTypeRef copyValueAtPath(const std::vector<std::string>& sections, TsStringRef key, TsTypeRef defaultValue,
                            bool operatorBundle, bool) override {
    if (!sections.empty()) return TsRetain(defaultValue);
    return copyValue(nullptr, key, defaultValue, operatorBundle);
  }
  // Three states matter to the callers: true, false and not configured. An empty optional erases
  // the key, so the next lookup falls back to the default of the caller, which is different from a
  // stored false.
  void set(const std::string& key, std::optional<bool> value) {
    std::lock_guard<std::mutex> held(fLock);
    if (value) {
      fValues[key] = TsTypeSharedRef(TsBooleanGet(*value));
    } else {
      fValues.erase(key);
    }
  }

 private:
  std::mutex fLock;
  std::map<std::string, TsTypeSharedRef> fValues;
};

// Global because supportedSet is bound as a plain function and can carry no state of its own, and
// atomic because tests change it on their thread while the control may read it on another. The
// fixture's constructor puts it back to true, so a test that clears it does not affect the next.
std::atomic<bool> gRelaySupported{true};
// The relay is in the set for one combination: source 1, this domain and the switch above on.
// Another source or domain gets an empty set, so code asking with the wrong arguments sees an
// unsupported service.
entitlements::EntitlementTypeSet supportedSet(int source, const std::string& domain) {
  entitlements::EntitlementTypeSet set;
  if (source == 1 && domain == "com.vorlane.carrier" && gRelaySupported) set.set(entitlements::kEntitlementKeswold);
  return set;
}

// A value of another type gives null instead of a bad cast. The result is borrowed and not
// retained, so it may be used just as long as d is alive.
TsDictionaryRef dictAt(TsDictionaryRef d, const char* key) {
  TsTypeRef v = d ? TsDictionaryGetValueForKey(d, key) : nullptr;
  return TsGetTypeID(v) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(v) : nullptr;
}

// Built from the data model's own constants, so a record written by keepMain matches the running
// schema and does not trigger reprovisioning when the schema moves on. With major 3 and minor 2 it
// would give "3.2".
std::string currentVersion() {
  return std::to_string(KeswoldDataModel::getSchemaMajor()) + "." + std::to_string(kKeswoldSchemaMinor);
}

// The fixture behind the tests below. A test prepares the carrier, the supported set and the
// stored records, creates a control with make() or started(), acts on it inside on(), and then
// reads log lines, stored keys and status. Much of what it touches is process-wide (the IMS
// lookup, the supported set, the bundle names, the by-default byte, the carrier settings), so the
// constructor sets a known start and the destructor undoes it.
class ServiceStateTest : public PrimaryTest {
 public:
  ServiceStateTest() {
    (void)kBundlesBound;
    ts::RunLoop::main();  // made here, so this thread owns it as the daemon's main thread does
    // Has to come before a control exists: the policy object keeps the log server it was made
    // with, so one made earlier by a refresh would log where these tests do not look.
    policyLog();
    bindImsConfigLookup(&fIms);
    entitlements::bindSupportedEntitlements(&supportedSet);
    gRelaySupported = true;
    wdtest::FakeBundleHandler::installed().setCarrierFiles("", "");
    ZIVPersistentProperties::instance()->remove(kByDefault);
    // Given before make(), so a new control begins with kAccount as its account. Tests that need a
    // control without an account clear it before they call make().
    fSettings->number = kNumber;
    carrier("");
  }
  ~ServiceStateTest() override {
    // The control goes first, while the lookups it may call are still bound. This body also runs
    // before the members are destroyed, so fIms is unbound before its storage goes away.
    drop();
    ts::testing::setUserNotificationsHeld(false);
    ts::testing::setUserNotificationCreateFails(false);
    bindImsConfigLookup(nullptr);
    entitlements::bindSupportedEntitlements(nullptr);
    wdtest::FakeBundleHandler::installed().setCarrierFiles("", "");
    ZIVPersistentProperties::instance()->remove(kByDefault);
    // Points the carrier domain at a path that nothing here writes, so the settings of the last
    // carrier() call do not stay loaded for the next test.
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundle/none.plist");
  }

  // The carrier bundle's settings: the body of its top dictionary.
  void carrier(const std::string& body) {
    // The same path is used in two forms: fRoot maps it into the temporary directory for writing,
    // while the settings are given the unmapped path. The stream is a temporary, closed at the end
    // of its statement, so the file is complete on disk when loadPreferenceFile reads it. Call
    // this before started(), so the control meets the settings from its start.
    const std::string file = "/bundle/carrier.plist";
    std::filesystem::create_directories(std::filesystem::path((*fRoot)(file)).parent_path());
    std::ofstream((*fRoot)(file)) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body
                                  << "</dict></plist>\n";
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsCarrierDomain, file);
  }
  // Stored through the storage (encrypted with the active secret when asked); none removes it.
  void keep(const std::string& key, const TsTypeSharedRef& value, bool encrypt = true) {
    // The change goes through the owner and is complete when this returns, which also makes the
    // captures by reference valid. Account records keep the default encryption, while the switch
    // key and "last.account" are written with encrypt false and are read back as plain values.
    fOwner->executeSync([&] {
      auto name = hvu::ts::makeTsStringFromStdString(key);
      PhoneServicesStorage::getInstance()->setValue(name.get(), value.get(), encrypt);
    });
  }
  // adopt() takes over the reference that copyValue returns, so nothing leaks. Without decrypt an
  // encrypted record is good for a presence check alone, which is what the tests do with
  // "phone.services."; the plain keys can be read for their value.
  TsTypeSharedRef stored(const std::string& key, bool decrypt = false) {
    TsTypeSharedRef out;
    fOwner->executeSync([&] {
      out = TsTypeSharedRef::adopt(
          PhoneServicesStorage::getInstance()->copyValue(hvu::ts::makeTsStringFromStdString(key).get(), decrypt));
    });
    return out;
  }
  using Entries = std::vector<std::pair<const char*, TsTypeSharedRef>>;
  // Writes an account record that the refresh accepts as current, then applies the extras on top.
  // An entry with a value adds or replaces a key, and an entry with an empty reference removes it:
  // {"ver", str("1.0")} makes an old schema, {"ver", {}} a record with no schema at all.
  void keepMain(const Entries& extra = {},
                const std::string& account = kAccount) {
    auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(d.get(), "ver", str(currentVersion()).get());
    for (const auto& [k, v] : extra) {
      if (v) {
        TsDictionarySetValueForKey(d.get(), k, v.get());
      } else {
        TsDictionaryRemoveValue(d.get(), TsStringGetConstant(k));
      }
    }
    keep("phone.services." + account, TsTypeSharedRef(d.get()));
  }
  // The owner's account status: every part the same (1 available, 0 not).
  void accountStatus(int32_t part) {
    // Delivered as a completed answer through the owner's own evaluation, not by setting a state,
    // so the control sees what a real answer would leave. A part of 1 gives the account state the
    // refresh table calls Good, and 0 gives Incomplete.
    fOwner->executeSync([&] {
      PhoneServicesControl::AccountStatusAnswer a;
      a.fServerStatus = 6000;
      a.fAddressStatus = static_cast<entitlements::RegisteredLocationStatus>(part);
      a.fTcStatus = static_cast<entitlements::RegisteredTcStatus>(part);
      a.fProviStatus = static_cast<entitlements::RegisteredProvisioningStatus>(part);
      fOwner->evaluateAccountStatusUpdate(entitlements::kComplete, &a);
    });
  }
  // A control on the account of kNumber with the switch and the result given.
  TestPrimary& started(PSDeviceStatus device, EntitlementResult result) {
    // The two setters place the state without the side effects of the user's switch: nothing is
    // saved under the switch key, which the refused switch-on test relies on. Making the control
    // may already have queued a refresh, so tests that count lines clear the log after this call.
    TestPrimary& c = make();
    on([&](TestPrimary& p) {
      p.setDeviceStatus(device);
      p.setEntitlementResult(result);
    });
    return c;
  }
  // The initial value is a placeholder; on() has run the lambda by the time it returns, so the
  // answer is the control's.
  PSServiceStatus status() {
    PSServiceStatus s = kServiceStatusDisabled;
    on([&](TestPrimary& p) { s = p.serviceStatus(); });
    return s;
  }
  // Returns when serviceRefresh has returned, so a following status() or stored() sees the result.
  // Both flags off is the plain refresh; userAction marks one caused by the user, reprovisioning
  // one that already asks for a new provisioning.
  void refresh(bool userAction = false, bool reprovisioning = false) {
    on([&](TestPrimary& p) { p.serviceRefresh(userAction, reprovisioning); });
  }
  // The refresh's state line (step after the allowance), the last one.
  std::string stateLine() const {
    // Later matches overwrite earlier ones, which leaves the most recent line. With no refresh
    // logged the result is empty, and a search in it then fails.
    std::string out;
    for (const std::string& l : lines("ps.kwp:serviceRefresh")) {
      if (l.rfind("fServiceStatus:", 0) == 0) out = l;
    }
    return out;
  }
  // The IMS registration policy is process-wide and logs to the server it was made with: one
  // kept for the whole run, made before any test's refresh reaches the policy.
  static wdtest::LogCapture& policyLog() {
    // The order inside matters. The capture's server becomes the default, instance() makes the
    // policy object while it is, and the earlier default is put back at once so other logging does
    // not end up here. The static initialiser runs once, and the static server outlives the tests
    // that read the capture.
    static const std::shared_ptr<wdtest::LogCapture> capture = [] {
      auto c = std::make_shared<wdtest::LogCapture>();
      static const hvu::LogServerPtr server = hvu::LogServer::create("policy");
      server->addWriter(c);
      const hvu::LogServerPtr previous = hvu::LogServer::getDefault();
      hvu::LogServer::setDefault(server);
      SystemDeterminationManager::instance();
      hvu::LogServer::setDefault(previous);
      return c;
    }();
    return *capture;
  }
  std::vector<std::string> keswoldFeatureLines() {
    // The empty task is a barrier: changes handed to the policy before it have been worked off and
    // logged when it returns. Some callers discard the result and use the call just for this wait.
    SystemDeterminationManager::instance().executeSync([] {});
    std::vector<std::string> out;
    for (const std::string& l : policyLog().textsOf("5wi")) {
      if (l.rfind("Keswold feature is ", 0) == 0) out.push_back(l);
    }
    return out;
  }

  // Bound by raw pointer in the constructor, so it must stay at a fixed address for the whole test
  // and be unbound before it is destroyed.
  ImsValues fIms;
};

// ---- the switch

TEST_F(ServiceStateTest, TheRestoredSwitchComesFromTheAccountsKeyOrFromAnExistingAccount) {
  // In the saved column 1 stands for Disabled and 2 for Enabled. A saved value decides by itself.
  // With none saved, an existing account record while the default is off means the service was in
  // use, so the switch becomes Enabled and 2 is saved. With the default on the answer stays
  // Default and nothing is written.
  struct Case {
    const char* what;
    bool account;
    std::optional<int64_t> saved;
    std::optional<uint8_t> byDefault;
    bool mainCfg;
    PSDeviceStatus expected;
    std::vector<std::string> lines;
    std::optional<int64_t> savedAfter;
  };
  const std::string none = std::string("no saved user switch state for account ") + kAccount;
  const Case cases[] = {
      {"no account", false, std::nullopt, std::nullopt, false, kDeviceStatusDefault, {"no account id"}, std::nullopt},
      {"saved off", true, 1, std::nullopt, true, kDeviceStatusDisabled,
       {"last known user switch state is: Disabled"}, 1},
      {"nothing saved, off by default, an account", true, std::nullopt, 0, true, kDeviceStatusEnabled, {none}, 2},
      {"nothing saved, off by default, no account", true, std::nullopt, 0, false, kDeviceStatusDefault, {none},
       std::nullopt},
      {"nothing saved, on by default, an account", true, std::nullopt, 1, true, kDeviceStatusDefault, {none},
       std::nullopt},
  };
  // Written and read without encryption, as the control stores it; the account id is part of the
  // key, so another number has its own switch.
  const std::string key = std::string("keswold.switch.status.") + kAccount;
  for (const Case& k : cases) {
    make();
    // An empty reference removes the key. This clears what the control of the previous row saved,
    // such as the 2 of the third row, so that the next row does start with nothing saved.
    keep(key, k.saved ? num(*k.saved) : TsTypeSharedRef(), false);
    if (k.byDefault) {
      ZIVPersistentProperties::instance()->setPersistentHexByte(kByDefault, *k.byDefault);
    } else {
      ZIVPersistentProperties::instance()->remove(kByDefault);
    }
    if (k.mainCfg) {
      keepMain();
    } else {
      keep(std::string("phone.services.") + kAccount, {});
    }
    // Making the control can log lines of its own, so the capture is emptied right before the one
    // call whose lines are compared.
    fLog.capture().clear();
    PSDeviceStatus got = kDeviceStatusDefault;
    on([&](TestPrimary& p) {
      // The account is cleared in the same turn as the restore, so nothing can name it again in
      // between.
      if (!k.account) p.setAccount("");
      got = p.restoreDeviceStatus();
    });
    EXPECT_EQ(got, k.expected) << k.what;
    EXPECT_EQ(lines("ps.kwp:restoreDeviceStatus"), k.lines) << k.what;
    TsTypeSharedRef after = stored(key);
    // The -1 is no valid switch state: a stored value that is not a number would show up as a
    // mismatch and not pass as one of the expected states.
    int64_t value = -1;
    if (after) TsNumberGetInt64(static_cast<TsNumberRef>(after.get()), &value);
    EXPECT_EQ(after ? std::optional<int64_t>(value) : std::nullopt, k.savedAfter) << k.what;
    drop();
  }
}

// Default is represented by the absence of the key, which is what lets a later restore fall back
// to the existing account or the by-default setting. The second half checks how Default is
// resolved: a stored byte decides when present, even if it is zero, and the carrier's flag counts
// when there is none.
TEST_F(ServiceStateTest, SavingDefaultRemovesTheKeyAndTheStoredByteBeatsTheCarrier) {
  make();
  const std::string key = std::string("keswold.switch.status.") + kAccount;
  on([](TestPrimary& p) { p.saveDeviceStatus(kDeviceStatusEnabled); });
  ASSERT_TRUE(stored(key));
  on([](TestPrimary& p) { p.saveDeviceStatus(kDeviceStatusDefault); });
  EXPECT_FALSE(stored(key));

  struct Case {
    const char* what;
    std::optional<uint8_t> byte;
    std::optional<bool> ims;
    bool on;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, false},
      {"the carrier on", std::nullopt, true, true},
      {"a zero byte over the carrier on", 0, true, false},
      {"a set byte over the carrier off", 1, false, true},
  };
  for (const Case& k : cases) {
    if (k.byte) {
      ZIVPersistentProperties::instance()->setPersistentHexByte(kByDefault, *k.byte);
    } else {
      ZIVPersistentProperties::instance()->remove(kByDefault);
    }
    // Set for each row, also when empty, so the flag of the row before does not carry over.
    fIms.set(kByDefault, k.ims);
    EXPECT_EQ(KeswoldPrimaryControl::isSwitchOn(kDeviceStatusDefault), k.on) << k.what;
    // An explicit choice by the user is checked in the same rows to show that neither the byte nor
    // the carrier's flag can change it.
    EXPECT_TRUE(KeswoldPrimaryControl::isSwitchOn(kDeviceStatusEnabled)) << k.what;
    EXPECT_FALSE(KeswoldPrimaryControl::isSwitchOn(kDeviceStatusDisabled)) << k.what;
  }
}

// ---- allowance

TEST_F(ServiceStateTest, SupportAndAllowanceFollowTheSupportedSetTheCarrierFlagAndTheResult) {
  using entitlements::EntitlementResult;
  // By result 1-6, with the relay in the supported set and no carrier flag.
  struct ByResult {
    // Supported and allowed are separate answers. Forbidden and Provisioning are supported but not
    // allowed, Incompatible is neither, and Unknown and Requested leave both undecided, which the
    // refresh treats differently from a plain no.
    EntitlementResult result;
    Tribool supported;
    Tribool allowed;
  };
  const ByResult byResult[] = {
      {entitlements::kEntitlementResultForbidden, Tribool::kTrue, Tribool::kFalse},
      {entitlements::kEntitlementResultAllowed, Tribool::kTrue, Tribool::kTrue},
      {entitlements::kEntitlementResultUnknown, Tribool::kIndeterminate, Tribool::kIndeterminate},
      {entitlements::kEntitlementResultRequested, Tribool::kIndeterminate, Tribool::kIndeterminate},
      {entitlements::kEntitlementResultProvisioning, Tribool::kTrue, Tribool::kFalse},
      {entitlements::kEntitlementResultIncompatible, Tribool::kFalse, Tribool::kFalse},
  };
  make();
  // Covers 2 x 2 x 6 = 24 combinations on one control. For example, Provisioning inside the set
  // and without the flag gives supported true and allowed false; with the flag both become true;
  // outside the set and without the flag both are false.
  for (bool inSet : {false, true}) {
    for (bool withoutEntitlement : {false, true}) {
      gRelaySupported = inSet;
      fIms.set("EnableKeswoldWithoutEntitlement", withoutEntitlement);
      for (const ByResult& r : byResult) {
        // The carrier's flag makes it supported and allowed whatever the result; outside the set
        // without it, neither.
        const Tribool supported = withoutEntitlement ? Tribool::kTrue : inSet ? r.supported : Tribool::kFalse;
        // The order of the two conditions matters: the carrier's flag is looked at before the set,
        // so it also allows a service that the set does not list.
        const Tribool allowed = withoutEntitlement ? Tribool::kTrue : inSet ? r.allowed : Tribool::kFalse;
        on([&](TestPrimary& p) {
          p.setEntitlementResult(r.result);
          EXPECT_EQ(p.isServiceSupported(), supported) << inSet << withoutEntitlement << r.result;
          EXPECT_EQ(p.isServiceAllowed(), allowed) << inSet << withoutEntitlement << r.result;
          // This static answer has no control to ask and so cannot see the entitlement result: it
          // stays the same across the six rows.
          EXPECT_EQ(KeswoldPrimaryControl::isKeswoldSupported(), inSet || withoutEntitlement);
        });
      }
    }
  }
}

// An empty DeviceManagement dictionary is enough to make the carrier an OMA-DM one. An Allowed
// result then still needs IMS credentials, and without them the answer is false and a session is
// requested.
TEST_F(ServiceStateTest, AnOmaDmCarrierWithoutImsCredentialsIsNotAllowed) {
  carrier("<key>DeviceManagement</key><dict></dict>");
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed);
  on([](TestPrimary& p) { EXPECT_EQ(p.isServiceAllowed(), Tribool::kFalse); });
  EXPECT_TRUE(has("ps.kwp:isServiceAllowed", "OMADM does not have IMS credentials"));
  // One session is asked for, however often the answer is given.
  on([](TestPrimary& p) { EXPECT_EQ(p.isServiceAllowed(), Tribool::kFalse); });
  // A third path to the same question, now through the refresh. The log has not been cleared since
  // the control was made, so the count of one covers the two direct calls and this one.
  refresh();
  EXPECT_EQ(fLog.capture().count("Asking for OMADM refresh"), 1u);
  // A result that is not allowed needs no credentials.
  fLog.capture().clear();
  // Forbidden already settles the answer, so the credentials are not looked at and the method logs
  // nothing.
  on([](TestPrimary& p) {
    p.setEntitlementResult(entitlements::kEntitlementResultForbidden);
    EXPECT_EQ(p.isServiceAllowed(), Tribool::kFalse);
  });
  EXPECT_TRUE(lines("ps.kwp:isServiceAllowed").empty());
}

// The value is true when the service is Active or is being activated, and activating needs the
// switch on, a Provisioning result and a service that is not Active yet. So the switch on with an
// Allowed result but a Disabled service still reads false.
TEST_F(ServiceStateTest, IsEnabledTellsTheSwitchActivationAndService) {
  struct Case {
    const char* what;
    PSDeviceStatus device;
    EntitlementResult result;
    PSServiceStatus service;
    bool value;
    const char* line;
  };
  const Case cases[] = {
      {"on, provisioning", kDeviceStatusEnabled, entitlements::kEntitlementResultProvisioning, kServiceStatusDisabled,
       true,
       "Keswold user switch state is Enabled ('on'), activating: true; service status: Disabled; isEnabled return "
       "'true'"},
      {"off, provisioning", kDeviceStatusDisabled, entitlements::kEntitlementResultProvisioning, kServiceStatusDisabled,
       false,
       "Keswold user switch state is Disabled ('off'), activating: false; service status: Disabled; isEnabled return "
       "'false'"},
      {"active", kDeviceStatusEnabled, entitlements::kEntitlementResultProvisioning, kServiceStatusActive, true,
       "Keswold user switch state is Enabled ('on'), activating: false; service status: Active; isEnabled return "
       "'true'"},
      {"on, allowed", kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed, kServiceStatusDisabled, false,
       "Keswold user switch state is Enabled ('on'), activating: false; service status: Disabled; isEnabled return "
       "'false'"},
  };
  make();
  for (const Case& k : cases) {
    fLog.capture().clear();
    on([&](TestPrimary& p) {
      p.setDeviceStatus(k.device);
      p.setEntitlementResult(k.result);
      p.setServiceStatus(k.service);
      EXPECT_EQ(p.isEnabled().value, k.value) << k.what;
    });
    EXPECT_EQ(lines("ps.kwp:isEnabled"), std::vector<std::string>{k.line}) << k.what;
  }
}

// ---- the user's switch

TEST_F(ServiceStateTest, TurningOnAnUnsupportedServiceIsRefusedWithAForcedEvent) {
  // Declared before the control is made, so events sent from the start on are recorded and the
  // later comparison can use a difference.
  wdtest::FakeClientEventSink sink;
  started(kDeviceStatusDisabled, entitlements::kEntitlementResultIncompatible);
  // The capabilities are announced once, so the refusal's event below goes out only as forced.
  fOwner->executeSync([&] { fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, false); });
  // Other parts of the process may announce their own events meanwhile.
  auto relayEvents = [&sink] {
    // Counts just the events that carry the phone-services capability, so an unrelated
    // announcement does not disturb the comparison.
    size_t n = 0;
    for (const auto& e : sink.events()) {
      n += e.event == kHvEventCallCapabilitiesChanged && e.data.contains(kHvCapabilityPhoneServices) ? 1 : 0;
    }
    return n;
  };
  const size_t before = relayEvents();
  // Drops the lines of the first announcement, so the "reason: forced" line found below belongs to
  // the refusal.
  fLog.capture().clear();
  on([](TestPrimary& p) {
    // A refusal must leave no trace: the switch stays Disabled, no refresh runs and nothing is
    // saved. The forced event goes out although the capability itself has not changed, which lets
    // a client that already shows the switch as on read the real state again.
    p.setEnabled(true);
    EXPECT_EQ(p.deviceStatus(), kDeviceStatusDisabled);
  });
  EXPECT_EQ(lines("ps.kwp:setEnabled"),
            std::vector<std::string>{"Keswold cannot be turned ON since feature is not allowed"});
  EXPECT_TRUE(refreshes().empty());
  EXPECT_TRUE(has("ps.ctl:fireEventAboutCapability",
                  "kHvEventCallCapabilitiesChanged.Keswold notification sent, reason: forced"));
  EXPECT_EQ(relayEvents(), before + 1);
  EXPECT_FALSE(stored(std::string("keswold.switch.status.") + kAccount));
}

// An accepted change is saved for the account and then refreshed with userAction set. Starting
// from Default makes the saved 2 the work of this call, since Default leaves no key.
TEST_F(ServiceStateTest, AnAcceptedSwitchIsSavedAndRefreshesForTheUser) {
  started(kDeviceStatusDefault, entitlements::kEntitlementResultAllowed);
  fLog.capture().clear();
  on([](TestPrimary& p) { p.setEnabled(true); });
  EXPECT_EQ(lines("ps.kwp:setEnabled"), std::vector<std::string>{"UI requests to enable Keswold"});
  EXPECT_EQ(refreshes(), std::vector<std::string>{"userAction = true, reprovisioning = false"});
  TsTypeSharedRef saved = stored(std::string("keswold.switch.status.") + kAccount);
  int64_t value = 0;
  ASSERT_TRUE(saved);
  TsNumberGetInt64(static_cast<TsNumberRef>(saved.get()), &value);
  EXPECT_EQ(value, 2);

  fLog.capture().clear();
  on([](TestPrimary& p) {
    p.setEnabled(false);
    EXPECT_EQ(p.deviceStatus(), kDeviceStatusDisabled);
  });
  EXPECT_EQ(lines("ps.kwp:setEnabled"), std::vector<std::string>{"UI requests to disable Keswold"});

  // Without an account nothing changes.
  fLog.capture().clear();
  // The switch was turned off just above, so Disabled here means that the call with an empty
  // account was ignored before it could store or refresh.
  on([](TestPrimary& p) {
    p.setAccount("");
    p.setEnabled(true);
    EXPECT_EQ(p.deviceStatus(), kDeviceStatusDisabled);
  });
  EXPECT_EQ(lines("ps.kwp:setEnabled"), std::vector<std::string>{"no account id"});
  EXPECT_TRUE(refreshes().empty());
}

// ---- the service status

TEST_F(ServiceStateTest, AStatusChangeIsLoggedMeasuredAndToldToTheImsPolicyOnce) {
  // The metrics service is shared by the process. Its queue is drained before counting, so records
  // still on their way from earlier work do not fall into this test's difference.
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  // Gives the policy a known off state, so the later switch to on is a real change. The wait after
  // it lets the resulting line arrive before the log is cleared; otherwise it could show up among
  // the expected lines.
  SystemDeterminationManager::instance().setKeswoldFeatureEnabled(false);
  (void)keswoldFeatureLines();
  policyLog().clear();
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed);
  (void)keswoldFeatureLines();
  fLog.capture().clear();
  // Records from earlier tests may still be held, so the checks compare with this number and not
  // with zero.
  const size_t before = metrictest::recordsOf(524530).size();

  // The qualified name calls the control's own method and not the setter TestPrimary has under the
  // same name. Disabled to Disabled is no change, so neither a log line nor a metric record may
  // follow.
  on([](TestPrimary& p) { p.KeswoldPrimaryControl::setServiceStatus(kServiceStatusDisabled); });
  kmd::LocalService::shared()->drain();
  EXPECT_TRUE(lines("ps.kwp:setNewServiceStatus").empty());
  EXPECT_EQ(metrictest::recordsOf(524530).size(), before);

  on([](TestPrimary& p) { p.KeswoldPrimaryControl::setServiceStatus(kServiceStatusActive); });
  kmd::LocalService::shared()->drain();
  EXPECT_EQ(lines("ps.kwp:setNewServiceStatus"),
            std::vector<std::string>{std::string("service:on, status:Disabled->Active, account id:'") + kAccount +
                                     "'"});
  auto records = metrictest::recordsOf(524530);
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(metrictest::decode<kmd::metrics::WendmireKeswoldSwitch>(records.back()).switch_state(), 1u);
  EXPECT_EQ(keswoldFeatureLines(), std::vector<std::string>{"Keswold feature is ON"});

  // The policy log is not cleared between these steps, so the expected list grows. Setting Active
  // again leaves the one ON line as it was, and the change to Disabled appends the OFF line.
  on([](TestPrimary& p) { p.KeswoldPrimaryControl::setServiceStatus(kServiceStatusActive); });
  EXPECT_EQ(keswoldFeatureLines(), std::vector<std::string>{"Keswold feature is ON"});
  on([](TestPrimary& p) { p.KeswoldPrimaryControl::setServiceStatus(kServiceStatusDisabled); });
  EXPECT_EQ(keswoldFeatureLines(), (std::vector<std::string>{"Keswold feature is ON", "Keswold feature is OFF"}));
}

// ---- the refresh

TEST_F(ServiceStateTest, AnExistingAccountIsReprovisionedForTheFirstReasonOnly) {
  // The checks run in a fixed order and the first hit ends them: carrier bundle, default bundle,
  // tokens, schema. The last row has several reasons at once and expects the carrier bundle alone.
  // A bundle is compared just when a current name is known, so empty names pass even with no name
  // in the record.
  struct Case {
    const char* what;
    std::string carrierFile;
    std::string defaultFile;
    bool tokens;
    Entries record;
    std::vector<std::string> lines;  // of the refresh and the bundle match
  };
  // The middle part shared by the expected messages. With "C.plist" stored and "C2.plist" current
  // the full line starts with "Carrier bundle [C.plist]" and ends with "[C2.plist]". The default
  // bundle's mismatch uses the same wording.
  const std::string differs = std::string(" used for account ") + kAccount + " differs with current CB [";
  const Case cases[] = {
      {"all match", "C.plist", "D.plist", false,
       {{"carrierBundleName", str("C.plist")}, {"defaultBundleName", str("D.plist")}}, {}},
      {"no current names", "", "", false, {}, {}},
      {"carrier bundle", "C2.plist", "D.plist", false,
       {{"carrierBundleName", str("C.plist")}, {"defaultBundleName", str("D.plist")}},
       {"Carrier bundle [C.plist]" + differs + "C2.plist]", "CB mismatch, reprovisioning required"}},
      {"no carrier bundle name stored", "C.plist", "", false, {},
       {"Carrier bundle [no previous CB info]" + differs + "C.plist]", "CB mismatch, reprovisioning required"}},
      {"a name that is no string", "C.plist", "", false, {{"carrierBundleName", num(7)}},
       {"Carrier bundle [no previous CB info]" + differs + "C.plist]", "CB mismatch, reprovisioning required"}},
      {"default bundle", "", "D2.plist", false, {{"defaultBundleName", str("D.plist")}},
       {"Carrier bundle [D.plist]" + differs + "D2.plist]", "Default bundle mismatch, reprovisioning required"}},
      {"tokens", "", "", true, {}, {"Tokens or credentials mismatch, reprovisioning required"}},
      {"schema", "", "", false, {{"ver", str("1.0")}}, {"Schema version changed - reprovisioning required"}},
      {"no schema", "", "", false, {{"ver", {}}}, {"Schema version changed - reprovisioning required"}},
      {"all at once", "C2.plist", "D2.plist", true, {{"carrierBundleName", str("C.plist")}, {"ver", str("1.0")}},
       {"Carrier bundle [C.plist]" + differs + "C2.plist]", "CB mismatch, reprovisioning required"}},
  };
  // The refresh logs more than its reason, such as its arguments and the state line. Only these
  // texts are picked out for the comparison, so a new reason has to be added here as well or its
  // row cannot see it.
  const std::vector<std::string> reasons = {
      "CB mismatch, reprovisioning required", "Default bundle mismatch, reprovisioning required",
      "Tokens or credentials mismatch, reprovisioning required", "Schema version changed - reprovisioning required"};
  for (const Case& k : cases) {
    started(kDeviceStatusEnabled, entitlements::kEntitlementResultForbidden);
    wdtest::FakeBundleHandler::installed().setCarrierFiles(k.carrierFile, k.defaultFile);
    keepMain(k.record);
    on([&](TestPrimary& p) {
      p.setCheckTokensOnce(false);
      if (k.tokens) {
        entitlements::AuthenticationResponseData r;
        // The record written above has no slot for this token, so the held answer and the stored
        // account disagree.
        r.serviceTokens = std::vector<std::string>{"tok-a"};
        p.setAuthenticationResponse(r);
      }
    });
    fLog.capture().clear();
    refresh();
    // The lines of the bundle match go in first and the reason of the refresh after them. The
    // expected lists use that order, which is not taken from the time of logging.
    std::vector<std::string> got = lines("ps.kwp:matchCarrierBundle");
    for (const std::string& l : lines("ps.kwp:serviceRefresh")) {
      if (std::find(reasons.begin(), reasons.end(), l) != reasons.end()) got.push_back(l);
    }
    EXPECT_EQ(got, k.lines) << k.what;
    EXPECT_NE(stateLine().find(std::string("fReprovisioningRequested:") + (k.lines.empty() ? "false" : "true")),
              std::string::npos)
        << k.what << ": " << stateLine();
    // Asked for already: not checked again.
    fLog.capture().clear();
    refresh(false, true);
    EXPECT_TRUE(lines("ps.kwp:matchCarrierBundle").empty()) << k.what;
    drop();
  }
}

TEST_F(ServiceStateTest, TheStateLineTellsAMissingAccountAndAnUnknownAllowance) {
  // Cleared before make(), so the control starts with no number and therefore no account. With no
  // entitlement result set either, the allowance is indeterminate and not false.
  fSettings->number.clear();
  make();
  fLog.capture().clear();
  refresh();
  EXPECT_EQ(lines("ps.kwp:serviceRefresh"),
            (std::vector<std::string>{
                "userAction = false, reprovisioning = false",
                "fServiceStatus:Disabled, isInGetPSASProcess:false, fAwaitingGetProvisioning:false, "
                "fAwaitingSetProvisioning:false, serviceAllowed:indeterminate, switchIsON:false, Nimbrel:signed-in "
                "accountState:Incomplete, accountId:missing, mainCfg:missing, fReprovisioningRequested:false"}));
}

TEST_F(ServiceStateTest, TheRefreshDecidesTheServiceStatus) {
  // Going to Active takes a stored account, an Allowed result, the switch on, a Good account
  // status and nothing outstanding. A missing condition turns an Active service off and removes
  // the record. An outstanding getProvisioning holds back the teardown for a forbidden result, but
  // not for a switch the user turned off.
  struct Case {
    const char* what;
    PSDeviceStatus device;
    EntitlementResult result;
    bool mainCfg;
    int32_t accountPart;  // 1 Good, 0 Incomplete
    bool awaitingGet;
    PSServiceStatus before;
    PSServiceStatus after;
    // Trying is not succeeding: in the "no account yet" row the set-up runs, but this control has
    // been given no IMS credentials or token answer, so no record is made and the service stays
    // Disabled. With an Incomplete account status it is not even tried.
    bool setUp;  // the account's set-up was tried
    bool kept;   // the account's main configuration is still stored
  };
  const Case cases[] = {
      {"an account, allowed, nothing outstanding", kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed, true,
       1, false, kServiceStatusDisabled, kServiceStatusActive, false, true},
      {"no account yet", kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed, false, 1, false,
       kServiceStatusDisabled, kServiceStatusDisabled, true, false},
      {"no account yet, an incomplete account status", kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed,
       false, 0, false, kServiceStatusDisabled, kServiceStatusDisabled, false, false},
      {"the switch off", kDeviceStatusDisabled, entitlements::kEntitlementResultAllowed, true, 1, false,
       kServiceStatusActive, kServiceStatusDisabled, false, false},
      {"forbidden", kDeviceStatusEnabled, entitlements::kEntitlementResultForbidden, true, 1, false,
       kServiceStatusActive, kServiceStatusDisabled, false, false},
      {"an incomplete account status", kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed, true, 0, false,
       kServiceStatusActive, kServiceStatusDisabled, false, false},
      {"a getProvisioning outstanding", kDeviceStatusEnabled, entitlements::kEntitlementResultForbidden, true, 1, true,
       kServiceStatusActive, kServiceStatusActive, false, true},
      {"the switch off while a getProvisioning is outstanding", kDeviceStatusDisabled,
       entitlements::kEntitlementResultAllowed, true, 1, true, kServiceStatusActive, kServiceStatusDisabled, false,
       false},
  };
  for (const Case& k : cases) {
    started(k.device, k.result);
    // Before the account is stored: a refresh the start queued finds the row's state already.
    on([&](TestPrimary& p) {
      p.setServiceStatus(k.before);
      p.setAwaiting(k.awaitingGet, false);
    });
    if (k.mainCfg) {
      keepMain();
    } else {
      keep(std::string("phone.services.") + kAccount, {});
    }
    // Comes last of the preparations because evaluating the answer may itself cause a refresh,
    // which must find the row's record, status and outstanding request in place.
    accountStatus(k.accountPart);
    fLog.capture().clear();
    refresh();
    EXPECT_EQ(status(), k.after) << k.what << ": " << stateLine();
    EXPECT_TRUE(lines("ps.kwp:showKeswoldOnSecondaryPopup").empty()) << k.what;
    EXPECT_EQ(!lines("ps.kwp:setupAccount").empty(), k.setUp) << k.what;
    // A presence check, so the record is read without decrypting it.
    EXPECT_EQ(static_cast<bool>(stored(std::string("phone.services.") + kAccount)), k.kept) << k.what;
    // A teardown's disable is answered to whichever control listens: this one's, before the next.
    bool disabling = false;
    // Set after a teardown has sent its disable request. The answer arrives later and would
    // otherwise be handled by the control of the next row.
    on([&](TestPrimary& p) { disabling = p.awaitingSet(); });
    if (disabling) {
      ASSERT_TRUE(fLog.capture().waitFor("Evaluating Set Provisiong Data Update")) << k.what;
    }
    // An empty turn on the control: what the answer had queued before it has run by the time
    // drop() takes the control away.
    on([](TestPrimary&) {});
    drop();
  }
}

// Unknown and Requested mean that no decision has come yet. The refresh then leaves things as they
// are in both directions: an Active service is not torn down, a Disabled one is not switched on,
// and the account record stays.
TEST_F(ServiceStateTest, AnUnknownEntitlementNeitherTearsDownNorSwitchesOff) {
  // As after a restart, before the controller's cache is loaded.
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultUnknown);
  keepMain();
  accountStatus(1);
  on([](TestPrimary& p) { p.setServiceStatus(kServiceStatusActive); });
  for (EntitlementResult undecided :
       {entitlements::kEntitlementResultUnknown, entitlements::kEntitlementResultRequested}) {
    on([&](TestPrimary& p) { p.setEntitlementResult(undecided); });
    refresh();
    EXPECT_EQ(status(), kServiceStatusActive);
    EXPECT_TRUE(stored(std::string("phone.services.") + kAccount));
  }
  // The same check from the other side. The result is still Requested from the last pass of the
  // loop, which is also why the log line below speaks of a change from Requested.
  on([](TestPrimary& p) { p.setServiceStatus(kServiceStatusDisabled); });
  refresh();
  EXPECT_EQ(status(), kServiceStatusDisabled);
  EXPECT_TRUE(stored(std::string("phone.services.") + kAccount));

  fLog.capture().clear();
  // The update sets the result and refreshes by itself, so the stored account becomes Active
  // without a further refresh() here.
  on([](TestPrimary& p) { p.handleEntitlementUpdate(entitlements::kEntitlementResultAllowed); });
  EXPECT_EQ(status(), kServiceStatusActive);
  EXPECT_TRUE(has("ps.kwp:handleEntitlementUpdate", "Keswold entitlement is changing from Requested to Allowed"));
  // The account existed: nothing new was set up and nothing is announced.
  EXPECT_TRUE(lines("ps.kwp:showKeswoldOnSecondaryPopup").empty());

  // With the switch off an unknown entitlement still switches off.
  on([](TestPrimary& p) {
    p.setDeviceStatus(kDeviceStatusDisabled);
    p.setEntitlementResult(entitlements::kEntitlementResultUnknown);
  });
  refresh();
  EXPECT_EQ(status(), kServiceStatusDisabled);
}

TEST_F(ServiceStateTest, AForcedInvalidationIsAskedWhereTheCarrierAllowsDisabling) {
  // The forced invalidation needs three things: the force flag, a result that allows the service
  // and a carrier that does not forbid it. A missing DisableSecondaryCredentials counts as
  // permission, and just an explicit false blocks the request.
  struct Case {
    const char* what;
    std::string carrier;
    EntitlementResult result;
    bool forced;
    bool line;
  };
  const Case cases[] = {
      {"forced, nothing said", "", entitlements::kEntitlementResultAllowed, true, true},
      {"forced, allowed to disable",
       "<key>CarrierEntitlements</key><dict><key>DisableSecondaryCredentials</key><true/></dict>",
       entitlements::kEntitlementResultAllowed, true, true},
      {"forced, not allowed to disable",
       "<key>CarrierEntitlements</key><dict><key>DisableSecondaryCredentials</key><false/></dict>",
       entitlements::kEntitlementResultAllowed, true, false},
      {"forced, forbidden", "", entitlements::kEntitlementResultForbidden, true, false},
      {"not forced", "", entitlements::kEntitlementResultAllowed, false, false},
  };
  for (const Case& k : cases) {
    // Written again for each row, also when empty, so the key of the row before is gone before the
    // new control is made.
    carrier(k.carrier);
    started(kDeviceStatusEnabled, k.result);
    on([&](TestPrimary& p) { p.setForced(k.forced); });
    fLog.capture().clear();
    refresh();
    EXPECT_EQ(has("ps.kwp:serviceRefresh", "credentials invalidation forced"), k.line) << k.what;
    drop();
  }
}

// The state is chosen so that a normal refresh would act: the switch is off while the service is
// Active, which the refresh table turns into Disabled. Active staying in place therefore shows
// that the refresh returned early, even with both flags set.
TEST_F(ServiceStateTest, WhileTheOwnerShutsDownTheRefreshDoesNothing) {
  started(kDeviceStatusDisabled, entitlements::kEntitlementResultAllowed);
  keepMain();
  on([](TestPrimary& p) { p.setServiceStatus(kServiceStatusActive); });
  fOwner->executeSync([&] { fOwner->setShuttingDown(true); });
  fLog.capture().clear();
  refresh(true, true);
  EXPECT_EQ(status(), kServiceStatusActive);
  // Not a line from the phone-services objects (other parts of the process may still log).
  for (const auto& line : fLog.capture().lines()) {
    // rfind with position 0 matches at the start of the name alone, so it returns 0 exactly for
    // loggers whose name begins with "ps.".
    EXPECT_NE(line.name.rfind("ps.", 0), 0u) << line.name << ": " << line.text;
  }
}

// ---- number and SIM

TEST_F(ServiceStateTest, ANumberNamesTheAccountAndAChangedNumberReprovisionsIt) {
  // With the number cleared before make() the first step starts from an empty account, and the
  // expected line can show a change from ''.
  fSettings->number.clear();
  make();
  // The steps share one control and build on each other: "the same" repeats the number of the step
  // before it, and "another" expects kNumber as the old one. Reordering them changes the expected
  // lines.
  struct Step {
    const char* what;
    std::shared_ptr<ZIVPhoneNumber> number;
    std::vector<std::string> lines;
    std::string account;
  };
  const std::string stars(112, '*');
  // Computed here, as no literal is kept for the second number. It has to equal the id that the
  // control derives from the same digits.
  const std::string other = sha1Hex(kOtherNumber);
  const Step steps[] = {
      {"none", nullptr, {"phone number is NOT PROVIDED!"}, ""},
      {"an empty dial string", std::make_shared<ZIVPhoneNumber>(""), {"phone number is NOT PROVIDED!"}, ""},
      {"the first",
       std::make_shared<ZIVPhoneNumber>(kNumber),
       {std::string("phone number changed from: '' to '") + kNumber + "'",
        std::string("account id was changed from '' to '") + kAccount + "'"},
       kAccount},
      {"the same", std::make_shared<ZIVPhoneNumber>(kNumber), {}, kAccount},
      {"another",
       std::make_shared<ZIVPhoneNumber>(kOtherNumber),
       {std::string("phone number changed from: '") + kNumber + "' to '" + kOtherNumber + "'", stars,
        "KESWOLD ACCOUNT IS GOING TO BE COMPLETELY RE-PROVISIONED because Phone Number has been changed for "
        "Subscriber ID",
        stars, std::string("account id was changed from '") + kAccount + "' to '" + other + "'"},
       other},
  };
  for (const Step& s : steps) {
    fLog.capture().clear();
    on([&](TestPrimary& p) { p.handlePhoneNumberAvailable(s.number); });
    EXPECT_EQ(lines("ps.kwp:handlePhoneNumberAvailable"), s.lines) << s.what;
    // A number that names an account causes one refresh even when it is unchanged and logs
    // nothing, as in "the same". A null number and an empty dial string cause none.
    EXPECT_EQ(refreshes().size(), s.account.empty() ? 0u : 1u) << s.what;
    on([&](TestPrimary& p) { EXPECT_EQ(p.account(), s.account) << s.what; });
    if (!s.account.empty()) {
      // Stored unencrypted, so it can be compared as text. It follows the account in use, also
      // when that did not change.
      EXPECT_EQ(text(stored("last.account").get()), s.account) << s.what;
    }
  }
}

TEST_F(ServiceStateTest, AnotherNumberTearsTheActiveOldAccountDown) {
  // Everything the old account needs to be Active is in place, so the change of number has
  // something to take down: the disable request is sent, the record is removed, and the need for
  // invalidation stays noted while the new account id is already set.
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed);
  keepMain();
  accountStatus(1);
  on([](TestPrimary& p) { p.setServiceStatus(kServiceStatusActive); });
  fLog.capture().clear();
  on([](TestPrimary& p) { p.handlePhoneNumberAvailable(std::make_shared<ZIVPhoneNumber>(kOtherNumber)); });
  EXPECT_TRUE(has("ps.kwp:invalidateIMSCredentials",
                  "================================ Call Set Provisiong (to disable) ================================"));
  EXPECT_FALSE(stored(std::string("phone.services.") + kAccount));
  on([](TestPrimary& p) {
    EXPECT_EQ(p.account(), sha1Hex(kOtherNumber));
    EXPECT_TRUE(p.invalidationNeeded());
  });
  // The new account has none yet: the service is off.
  EXPECT_EQ(status(), kServiceStatusDisabled);
}

// Losing the SIM clears the account and the number, so the return of the same number looks like a
// first one and not like a changed number. Reprovisioning is requested for another reason: the
// held answer has the token "tok-a", for which the stored record has no slot.
TEST_F(ServiceStateTest, ANumberBackAfterTheSimReprovisionsWhenTheAnswerChanged) {
  make();
  keepMain();  // no slots for the held answer's token
  on([](TestPrimary& p) {
    p.setCheckTokensOnce(false);
    entitlements::AuthenticationResponseData r;
    r.serviceTokens = std::vector<std::string>{"tok-a"};
    p.setAuthenticationResponse(r);
  });
  fLog.capture().clear();
  // The refresh that follows is a plain one; a missing SIM alone does not ask for reprovisioning.
  on([](TestPrimary& p) { p.handleSIMIsGone(); });
  EXPECT_EQ(lines("ps.kwp:handleSIMIsGone"), std::vector<std::string>{"Reference to account removed"});
  on([](TestPrimary& p) {
    EXPECT_EQ(p.account(), "");
    EXPECT_EQ(p.phoneNumber(), "");
  });
  EXPECT_EQ(refreshes(), std::vector<std::string>{"userAction = false, reprovisioning = false"});

  fLog.capture().clear();
  // The changed flag in the logged refresh, from false above to true here, is the proof that the
  // comparison of answer and record took place.
  on([](TestPrimary& p) { p.handlePhoneNumberAvailable(std::make_shared<ZIVPhoneNumber>(kNumber)); });
  EXPECT_TRUE(has("ps.kwp:handlePhoneNumberAvailable",
                  "getAuthentication response changed and affect Keswold configuration. Re-provisioning requested, if "
                  "applicable"));
  EXPECT_EQ(refreshes(), std::vector<std::string>{"userAction = false, reprovisioning = true"});
}

// The result is logged with each update, but the line about a change and the refresh come just
// when it differs from the one held. The log is not cleared in between, so the second list also
// contains the line of the first update.
TEST_F(ServiceStateTest, AnEntitlementChangeIsLoggedAndRefreshedOnlyWhenItChanges) {
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultUnknown);
  fLog.capture().clear();
  on([](TestPrimary& p) { p.handleEntitlementUpdate(entitlements::kEntitlementResultUnknown); });
  EXPECT_EQ(lines("ps.kwp:handleEntitlementUpdate"), std::vector<std::string>{"Keswold Entitlement:Unknown"});
  EXPECT_TRUE(refreshes().empty());
  on([](TestPrimary& p) {
    p.handleEntitlementUpdate(entitlements::kEntitlementResultForbidden);
    EXPECT_EQ(p.entitlementResult(), entitlements::kEntitlementResultForbidden);
  });
  EXPECT_EQ(lines("ps.kwp:handleEntitlementUpdate"),
            (std::vector<std::string>{"Keswold Entitlement:Unknown", "Keswold Entitlement:Forbidden",
                                      "Keswold entitlement is changing from Unknown to Forbidden"}));
  EXPECT_EQ(refreshes().size(), 1u);
}

// Gives the old subscriber a trace in each place the reset has to clear: status, switch, account,
// number, force flag, outstanding requests, web sheet, stored records and the persistent byte. A
// new per-subscriber state should be added both to the set-up and to the checks.
TEST_F(ServiceStateTest, ANewSubscriberStartsFromNothing) {
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed);
  keepMain();
  keep(std::string("assignments.") + kAccount, val(dict({{"assignments", val(dict({{"0", str("W1")}}))}})));
  keep("last.account", str(kAccount), false);  // as the number named it
  accountStatus(1);
  on([](TestPrimary& p) {
    p.setServiceStatus(kServiceStatusActive);
    p.setForced(true);
    p.setAwaiting(true, true);
    p.setWebSheet(KeswoldPrimaryControl::WebSheet{"https://sheet.example/", std::nullopt});
  });
  // The force flag lives twice, in the control and as a persistent byte. Clearing just the first
  // would bring it back for the new subscriber when the byte is read again.
  ZIVPersistentProperties::instance()->setPersistentHexByte(KeswoldPrimaryControl::kAccountInvalidationForcedKey, 1);
  on([](TestPrimary& p) { p.resetForNewSubscriber(); });
  on([](TestPrimary& p) {
    EXPECT_EQ(p.serviceStatus(), kServiceStatusDisabled);
    EXPECT_EQ(p.deviceStatus(), kDeviceStatusDefault);
    EXPECT_EQ(p.account(), "");
    EXPECT_EQ(p.phoneNumber(), "");
    EXPECT_FALSE(p.invalidationForced());
    EXPECT_FALSE(p.authenticationResponse());
    // The status may have no dictionary at all, so its presence is tested before the lookup.
    // Either way the old subscriber's web sheet must not be offered.
    EXPECT_FALSE(p.copyProvisioningStatus().info &&
                 TsDictionaryGetValueForKey(p.copyProvisioningStatus().info.get(), kHvProvisioningURL));
  });
  uint8_t byte = 0;
  EXPECT_FALSE(ZIVPersistentProperties::instance()->getPersistentHexByte(
      KeswoldPrimaryControl::kAccountInvalidationForcedKey, byte));
  // Earlier refreshes are still in the log, so the last one is looked at: the reset ends with a
  // plain refresh.
  EXPECT_EQ(refreshes().back(), "userAction = false, reprovisioning = false");
  // The old subscriber's account leaves no record behind.
  for (const char* kind : {"phone.services.", "assignments."}) {
    EXPECT_FALSE(stored(kind + std::string(kAccount))) << kind;
  }
}

// ---- the provisioning status

TEST_F(ServiceStateTest, TheProvisioningStatusFollowsAllowanceAndWhatIsOutstanding) {
  // Allowance is decided first. An allowed service is InProcess while a request is outstanding,
  // otherwise Subscribed or NotSubscribed by the account status. One that is supported but not
  // allowed is InProcess for a Provisioning result and NotSubscribed for Forbidden. Outside the
  // supported set there is no dictionary and canSet is false, whatever the result.
  struct Case {
    const char* what;
    bool inSet;
    EntitlementResult result;
    int32_t accountPart;
    bool awaiting;
    bool canSet;
    bool supported;
    bool allowed;
    const char* status;  // null: no dictionary
  };
  const Case cases[] = {
      {"allowed, a request outstanding", true, entitlements::kEntitlementResultAllowed, 1, true, true, true, true,
       kHvProvisioningStatusInProcess},
      {"allowed, subscribed", true, entitlements::kEntitlementResultAllowed, 1, false, true, true, true,
       kHvProvisioningStatusSubscribed},
      {"allowed, not subscribed", true, entitlements::kEntitlementResultAllowed, 0, false, true, true, true,
       kHvProvisioningStatusNotSubscribed},
      {"supported, in process", true, entitlements::kEntitlementResultProvisioning, 1, false, true, true, false,
       kHvProvisioningStatusInProcess},
      {"supported, not subscribed", true, entitlements::kEntitlementResultForbidden, 1, false, true, true, false,
       kHvProvisioningStatusNotSubscribed},
      {"neither", true, entitlements::kEntitlementResultIncompatible, 1, false, true, false, false,
       kHvProvisioningStatusNotAllowed},
      {"not in the supported set", false, entitlements::kEntitlementResultAllowed, 1, false, false, false, false,
       nullptr},
  };
  for (const Case& k : cases) {
    // Set before the control is made, so its first look at the supported set already gives the
    // row's answer.
    gRelaySupported = k.inSet;
    started(kDeviceStatusEnabled, k.result);
    accountStatus(k.accountPart);
    on([&](TestPrimary& p) {
      // Repeated in the same turn as the read, since evaluating the account status came in
      // between. The status is then computed from exactly this row's values.
      p.setEntitlementResult(k.result);
      p.setAwaiting(k.awaiting, false);
      KeswoldPrimaryControl::ServiceInfo info = p.copyProvisioningStatus();
      EXPECT_EQ(info.canSet, k.canSet) << k.what;
      EXPECT_EQ(info.supported, k.supported) << k.what;
      EXPECT_EQ(info.allowed, k.allowed) << k.what;
      if (!k.status) {
        EXPECT_FALSE(info.info) << k.what;
        // Leaves the lambda and not the test, so the drop() after it still runs. The same holds
        // for a failing ASSERT inside the lambda.
        return;
      }
      ASSERT_TRUE(info.info) << k.what;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(info.info.get(), kHvProvisioningStatus)), k.status) << k.what;
    });
    drop();
  }
}

TEST_F(ServiceStateTest, AWebSheetIsOfferedWhileTheServiceIsNotAllowed) {
  // Both rows use this one control. The second web sheet replaces the first, so the row without
  // post data also shows that the data of the first is not left over.
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultForbidden);
  struct Case {
    const char* what;
    std::optional<std::string> post;
  };
  const Case cases[] = {{"with post data", std::string("a=1&b=2")}, {"without", std::nullopt}};
  for (const Case& k : cases) {
    on([&](TestPrimary& p) {
      p.setWebSheet(KeswoldPrimaryControl::WebSheet{"https://sheet.example/go", k.post});
      KeswoldPrimaryControl::ServiceInfo info = p.copyProvisioningStatus();
      ASSERT_TRUE(info.info) << k.what;
      // Borrowed from the dictionary that info owns; info lives to the end of the lambda, which
      // covers the lookups below.
      TsDictionaryRef sheet = dictAt(info.info.get(), kHvProvisioningURL);
      ASSERT_TRUE(sheet) << k.what;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sheet, kHvWebSheetURL)), "https://sheet.example/go") << k.what;
      TsTypeRef post = TsDictionaryGetValueForKey(sheet, kHvWebSheetPostData);
      // Without post data the key is missing altogether, not present with empty data, so a client
      // can tell the two kinds of request apart.
      if (!k.post) {
        EXPECT_FALSE(post) << k.what;
        return;
      }
      ASSERT_EQ(TsGetTypeID(post), kTsTypeIDData) << k.what;
      auto d = static_cast<TsDataRef>(post);
      // Built with an explicit length, as the bytes of a data object need not end in a zero.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(d)), TsDataGetLength(d)), *k.post);
    });
  }
  // Allowed: the owner's web sheet instead (none here).
  on([](TestPrimary& p) {
    p.setEntitlementResult(entitlements::kEntitlementResultAllowed);
    KeswoldPrimaryControl::ServiceInfo info = p.copyProvisioningStatus();
    ASSERT_TRUE(info.info);
    EXPECT_FALSE(TsDictionaryGetValueForKey(info.info.get(), kHvProvisioningURL));
  });
}

// ---- the notification

class PopupTest : public ServiceStateTest {
 public:
  // Sets whether the device uses the WLAN wording. Device answers already read are dropped by the
  // reset, so without it the second call in a test could still get the first value. The file is
  // closed at the end of its statement, before that reset.
  void wapi(bool on) {
    const std::string file = (*fRoot)("/etc/quiddle/DeviceDescription.plist");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>wapi</key>"
                        << (on ? "<true/>" : "<false/>") << "</dict></plist>\n";
    quiddle::testing::reset();
  }
  // Reads the platform's log, not the one of the phone services. The lines add up until fPlatform
  // is cleared, so tests that do not clear it compare running totals.
  std::vector<std::string> alerts() const {
    std::vector<std::string> out;
    for (const std::string& l : fPlatform.lines()) {
      if (l.find("User notification: level") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  void popup() {
    on([](TestPrimary& p) { p.showKeswoldOnSecondaryPopup(); });
  }
  // The answer reaches the main run loop.
  void answered() {
    // Waits up to 20 seconds for one source and expects it to be handled, so a missing answer
    // fails here instead of hanging. It has to follow a shown notification: until the answer has
    // been processed, the control counts that one as still open and shows no other.
    EXPECT_EQ(ts::RunLoop::main()->runInMode(std::chrono::seconds(20), true), ts::RunLoopResult::kHandledSource);
  }

  // A second capture beside fLog, for the lines that the notification call itself writes to the
  // platform's log.
  tstest::LogCapture fPlatform;
};

TEST_F(PopupTest, TheTextsFollowTheWlanWordingWithTheTablesDefaults) {
  // The table has one title and one message; the rest are the defaults.
  const std::string folder = fRoot->path() + CarrierBundleInterface::getDefaultBundlePath();
  // The same table is put into both folders, so the texts are found whichever of the two the
  // bundle looks in.
  for (const char* localization : {"en.lproj", "Base.lproj"}) {
    std::filesystem::create_directories(folder + "/" + localization);
    std::ofstream(folder + "/" + localization + "/AlertDialog.strings")
        << "\"CALLING_AVAILABLE_ON_OTHER_DEVICES_TITLE_WIFI\" = \"Calling elsewhere\";\n"
        << "\"CALLING_AVAILABLE_ON_OTHER_DEVICES_MESSAGE_WLAN\" = \"WLAN calling elsewhere\";\n";
  }
  make();
  // The table has the title for the Wi-Fi wording and the message for the WLAN wording. So each
  // row takes one text from the table and the other from the defaults, which checks both sources
  // for both texts.
  struct Case {
    bool wapi;
    const char* text;
  };
  const Case cases[] = {
      {false,
       "level 3, time-out 0 s, header \"Calling elsewhere\", message \"Wi-Fi Calling is now available for other "
       "devices on your Nimbrel account.\", buttons \"OK\""},
      {true, "level 3, time-out 0 s, header \"WLAN Calling for Other Devices\", message \"WLAN calling elsewhere\", "
             "buttons \"OK\""},
  };
  for (const Case& k : cases) {
    wapi(k.wapi);
    fPlatform.clear();
    fLog.capture().clear();
    popup();
    ASSERT_EQ(alerts().size(), 1u) << k.wapi;
    EXPECT_NE(alerts()[0].find(k.text), std::string::npos) << alerts()[0];
    EXPECT_EQ(lines("ps.kwp:showKeswoldOnSecondaryPopup"),
              std::vector<std::string>{"KeswoldOnSecondaryPopup notification shown"});
    // Closes this row's notification; otherwise the popup of the next row would be held back and
    // its count would be 0.
    answered();
  }
}

TEST_F(PopupTest, ARefreshThatMakesTheAccountAndSwitchesTheServiceOnShowsItOnce) {
  // No record is stored here, unlike in the refresh table. The device id, the token answer and one
  // IMS credential are what lets the set-up succeed, so a single refresh can make the account and
  // switch the service on. Both have to happen for the notification to appear.
  started(kDeviceStatusEnabled, entitlements::kEntitlementResultAllowed);
  accountStatus(1);
  on([](TestPrimary& p) {
    p.setDeviceId("P1");
    p.setInvalidation(false, false);
    p.setCheckTokensOnce(false);
    entitlements::AuthenticationResponseData r;
    r.serviceTokens = std::vector<std::string>{"tok-a"};
    p.setAuthenticationResponse(r);
    p.setImsCredentials(std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>(1));
  });
  fPlatform.clear();
  fLog.capture().clear();
  refresh();
  EXPECT_TRUE(stored(std::string("phone.services.") + kAccount)) << stateLine();
  EXPECT_EQ(status(), kServiceStatusActive) << stateLine();
  EXPECT_EQ(lines("ps.kwp:showKeswoldOnSecondaryPopup"),
            std::vector<std::string>{"KeswoldOnSecondaryPopup notification shown"});
  EXPECT_EQ(alerts().size(), 1u);
  answered();
  // The account existed when the next refresh began: nothing more is shown.
  fLog.capture().clear();
  refresh();
  EXPECT_EQ(status(), kServiceStatusActive);
  EXPECT_TRUE(lines("ps.kwp:showKeswoldOnSecondaryPopup").empty());
  // Still the total since the clear before the first refresh, so one means that the second refresh
  // added none.
  EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(PopupTest, OneIsShownAtATimeAndAFailedOneLeavesTheNextFree) {
  make();
  // Holds back the user's answer, so the first notification stays open and the second popup()
  // finds it there and does nothing.
  ts::testing::setUserNotificationsHeld(true);
  popup();
  popup();
  EXPECT_EQ(alerts().size(), 1u);
  ts::testing::setUserNotificationsHeld(false);  // the user answers
  answered();
  fLog.capture().clear();
  popup();
  // A running total: the first one and this one. The answer processed above has made room for it.
  EXPECT_EQ(alerts().size(), 2u);
  EXPECT_TRUE(has("ps.kwp:showKeswoldOnSecondaryPopup", "KeswoldOnSecondaryPopup notification shown"));
  answered();

  fLog.capture().clear();
  // A failed creation must not leave the control believing that a notification is open. The total
  // stays at 2 through the failure, and the popup after it brings it to 3.
  ts::testing::setUserNotificationCreateFails(true);
  popup();
  EXPECT_EQ(lines("ps.kwp:showKeswoldOnSecondaryPopup"),
            std::vector<std::string>{"Could not create showKeswoldOnSecondaryPopup notification (1)"});
  ts::testing::setUserNotificationCreateFails(false);
  popup();
  EXPECT_EQ(alerts().size(), 3u);
  answered();
}

}  // namespace
