// The relay control of the secondary on a temporary root: the real phone-services storage and
// preferences, the real crypto service over a recording secrets stream, recording records and
// messages streams, the real credential-store cache, and the secondary phone-services object as
// owner. Start-up and restore, keep-alive, messages from the primary, the user switch, absorbing
// records, account discovery and the individual secret, this device's record, the dump, the
// home-carrier metric and the registered-location request of the phone-services object.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "Tests/relay/SecondaryControlFixture.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using namespace relaytest;

// Counts the registered-location requests that reached the relay entitlements controller: with no
// command driver in a test each one is answered at once as cancelled.
class LocationRequests {
 public:
  LocationRequests()
      : fConnection(event::registered_location_status_update_kw.connect(
            [this](entitlements::EventCause, std::shared_ptr<const entitlements::GetPSASResult>) {
              std::lock_guard<std::mutex> held(fLock);
              ++fCount;
              fChanged.notify_all();
            })) {}
  ~LocationRequests() { fConnection.disconnect(); }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(30), [&] { return fCount >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> held(fLock);
    return fCount;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  size_t fCount = 0;
  event::Connection fConnection;
};

class FakeImsConfig final : public ImsConfigLookup {
 public:
  TsTypeSharedRef value;
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef, bool) override {
    return TsStringGetView(key) == "EnableWiFiCallingWithoutEntitlement" ? TsRetain(value.get()) : nullptr;
  }
};


// ---- start-up and restore

TEST_F(SecondaryTest, StartsInOrderAndPostsTheFirstRefresh) {
  store("last.account", str(kAccount));
  store("associated.account", str("assoc1"));
  auto& c = make(kDevice, false);
  on([&](TestSecondary& m) {
    m.init_sync();
    // The first refresh runs only after init_sync has returned.
    EXPECT_EQ(m.serviceRefreshCount_sync(), 0u);
    EXPECT_EQ(m.order, (std::vector<std::string>{"[secrets]", "[configs]", "[messages]"}));
    EXPECT_EQ(m.account(), kAccount);
    EXPECT_EQ(m.entitlementResult_sync(), entitlements::kEntitlementResultAllowed);
    EXPECT_EQ(m.associatedAccount_sync(), std::optional<std::string>("assoc1"));
    EXPECT_EQ(m.fRecords->calls().front(), "startSync");
  });
  const auto all = fLog.capture().texts();
  auto at = [&](const std::string& needle) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].find(needle) != std::string::npos) return static_cast<long>(i);
    }
    return -1L;
  };
  EXPECT_GE(at("Using Vyr for Keswold settings sync!"), 0);
  EXPECT_LT(at("Using Vyr for Keswold settings sync!"), at("Bootup switch is:Default, account ID:acctA, fProvisioningApplied:false"));
  EXPECT_LT(at("Bootup switch is:"), at("Created"));
  EXPECT_TRUE(fLog.has("ps.kws", "Created"));
  // No marker at start: nothing to remove, and nothing failed.
  EXPECT_TRUE(fLog.has("ps.kws:recoverKeswoldKeepAlive", "KeepAlive file not found"));
  EXPECT_TRUE(fLog.has("ps.kws:setKeswoldKeepAlive", "KeepAlive file removed"));
  EXPECT_FALSE(fLog.has("ps.kws:setKeswoldKeepAlive", "failed to remove KeepAlive file"));
  // The posted refresh looks for the account, which has no assignments here.
  ASSERT_TRUE(fLog.capture().waitFor("No Account found - bailout"));
  on([&](TestSecondary& m) { EXPECT_GE(m.serviceRefreshCount_sync(), 1u); });
  (void)c;
}

TEST_F(SecondaryTest, RestoresTheAppliedConfigurationFromTheStore) {
  struct Row {
    const char* name;
    const char* lastAccount;
    TsTypeSharedRef applied;
    bool withIms;
    bool restored;
    bool bundleRead;
  };
  const std::vector<Row> rows = {
      {"applied, bundle and IMS", kAccount, TsTypeSharedRef(kTsBooleanTrue), true, true, true},
      {"IMS missing", kAccount, TsTypeSharedRef(kTsBooleanTrue), false, false, true},
      {"number 1", kAccount, num(1), true, false, false},
      {"text true", kAccount, str("true"), true, false, false},
      {"no account", "", TsTypeSharedRef(kTsBooleanTrue), true, false, false},
  };
  for (const Row& r : rows) {
    fRoot.reset();  // the old root's end restores the process root
    fRoot = std::make_unique<wdtest::TempRoot>();
    std::filesystem::create_directories(fRoot->path() + "/sys/class/net");
    ts::testing::resetPreferencesCache();
    fLog.capture().clear();
    store("last.account", str(r.lastAccount));
    store("ProvisioningApplied", r.applied);
    store("CarrierBundle", sealed(dict({{"TechSettings", val(dict({{"a", num(1)}}))}})));
    if (r.withIms) store("IMSInfo", sealed(dict({{"imsi", str("310260123")}, {"mcc", str("310")}})));
    std::vector<BundleChangeType> fired;
    std::mutex lock;
    auto connection = event::keswold_carrier_bundle_setup.connect(
        [&](BundleChangeType type, WirelessTechnologyList list, BundleTechnologyType tech) {
          std::lock_guard<std::mutex> held(lock);
          EXPECT_TRUE(list.empty());
          // Fired with fMutex released: the getters take it (it is not recursive).
          EXPECT_TRUE(fControl->hasCarrierBundle());
          EXPECT_EQ(tech, kBundleTechnologyTypeUnknown);
          fired.push_back(type);
        });
    wdtest::FakeClientEventSink sink;
    make(kDevice, false);
    // Checked in the same turn of the queue as the start: the first evaluation, posted by it,
    // removes a restored configuration that no relayed account backs.
    on([&](TestSecondary& m) {
      m.init_sync();
      connection.disconnect();
      EXPECT_EQ(m.provisioningApplied_sync(), r.restored) << r.name;
      EXPECT_EQ(m.hasCarrierBundle(), r.restored) << r.name;
      EXPECT_EQ(m.hasImsInfo(), r.restored) << r.name;
      size_t bundleEvents = 0;
      for (const auto& e : sink.events()) bundleEvents += e.event == kHvEventVoiceCarrierBundleChanged;
      EXPECT_EQ(bundleEvents, r.restored ? 1u : 0u) << r.name;
    });
    EXPECT_EQ(lines("ps.kws:init_sync", "Loaded CB from local store"), r.bundleRead ? 1u : 0u) << r.name;
    EXPECT_EQ(lines("ps.kws:init_sync", "Loaded IMS credentials from local store"), r.restored ? 1u : 0u) << r.name;
    {
      std::lock_guard<std::mutex> held(lock);
      EXPECT_EQ(fired, r.restored ? std::vector<BundleChangeType>{kBundleChangeTypeCarrierChange}
                                  : std::vector<BundleChangeType>{})
          << r.name;
    }
    fControl->executeSync([] {});
    fControl.reset();
  }
}

// ---- keep-alive

TEST_F(SecondaryTest, AStartWithTheMarkerTakesTheKeepAliveBeforeAnyChannel) {
  std::filesystem::create_directories(fRoot->path() + "/var/wireless/Library");
  std::ofstream(fRoot->path() + KeswoldSecondaryControl::kKeepAliveFile).put('x');
  const long transactions = vemo::transactionCount();
  const long clients = skeinwave::testing::liveClients();
  make();
  on([&](TestSecondary& m) {
    EXPECT_TRUE(m.keswoldIsNeeded_sync());
    EXPECT_EQ(vemo::transactionCount(), transactions + 1);
    EXPECT_EQ(skeinwave::testing::liveClients(), clients + 1);
  });
  const auto all = fLog.capture().texts();
  size_t found = all.size(), vyr = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (found == all.size() && all[i].find("KeepAlive file found") != std::string::npos) found = i;
    if (vyr == all.size() && all[i].find("Using Vyr for Keswold settings sync!") != std::string::npos) vyr = i;
  }
  EXPECT_LT(found, vyr);
  EXPECT_TRUE(fLog.has("ps.kws:setKeswoldKeepAlive", "SkeinwaveManager client created to keep WiFi up"));
  fControl->executeSync([] {});
  fControl.reset();
  fOwner->executeSync([] {});  // the control is deleted on the queue
  EXPECT_EQ(vemo::transactionCount(), transactions);
  EXPECT_EQ(skeinwave::testing::liveClients(), clients);
}

TEST_F(SecondaryTest, KeepAliveTakesTheTransactionOnceAndGivesItBack) {
  make();
  const std::string marker = fRoot->path() + KeswoldSecondaryControl::kKeepAliveFile;
  const long transactions = vemo::transactionCount();
  const long clients = skeinwave::testing::liveClients();
  const std::string log = "ps.kws:setKeswoldKeepAlive";
  on([&](TestSecondary& m) {
    // A marker without the keep-alive taken (as a crash between the two would leave it).
    std::ofstream(marker).put('x');
    fLog.capture().clear();
    m.setKeswoldKeepAlive(false);
    EXPECT_TRUE(fLog.has(log, "KeepAlive file removed"));
    EXPECT_TRUE(fLog.has(log, "Pruvel assertion wasn't taken"));

    m.setKeswoldKeepAlive(true);
    m.setKeswoldKeepAlive(true);
    EXPECT_EQ(fLog.count(log, "KeepAlive file touched"), 2u);
    EXPECT_EQ(fLog.count(log, "Pruvel assertion already taken"), 1u);
    EXPECT_EQ(fLog.count(log, " Pruvel assertion taken"), 1u);
    EXPECT_EQ(vemo::transactionCount(), transactions + 1);
    EXPECT_EQ(skeinwave::testing::liveClients(), clients + 1);
    EXPECT_TRUE(std::filesystem::exists(marker));

    m.setKeswoldKeepAlive(false);
    EXPECT_TRUE(fLog.has(log, "Pruvel assertion removed"));
    EXPECT_TRUE(fLog.has(log, "SkeinwaveManager released"));
    EXPECT_EQ(vemo::transactionCount(), transactions);
    EXPECT_EQ(skeinwave::testing::liveClients(), clients);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A folder where the marker goes: the touch fails, the keep-alive is taken all the same.
    std::filesystem::create_directories(marker);
    std::ofstream(marker + "/inside").put('x');
    m.setKeswoldKeepAlive(true);
    EXPECT_TRUE(fLog.has(log, "failed to touch KeepAlive file"));
    EXPECT_TRUE(m.keswoldIsNeeded_sync());
    EXPECT_EQ(vemo::transactionCount(), transactions + 1);
    m.setKeswoldKeepAlive(false);
    EXPECT_TRUE(fLog.has(log, "failed to remove KeepAlive file"));
    EXPECT_EQ(vemo::transactionCount(), transactions);
  });
}

// ---- messages

TEST_F(SecondaryTest, MessagesFromThePrimary) {
  auto& radio = wdtest::FakeRadioModule::installed();
  make();
  storeSecret(kIndividual);
  const Bytes fresh(32, 0x77);
  struct Row {
    const char* name;
    TsTypeSharedRef keys;
    TsDictionarySharedRef records;
    const char* line;
    size_t refreshes;
  };
  auto message = [](std::initializer_list<std::pair<const char*, TsTypeSharedRef>> m) {
    return dict({{"message.", val(dict(m))}});
  };
  const std::vector<Row> rows = {
      {"no message key", arr({str("other")}), dict({{"other", num(1)}}), "Unknown message received. changes: ", 0},
      {"not a dictionary", arr({str("message.")}), dict({{"message.", num(3)}}), "Message is invalid or of wrong type: ", 0},
      {"numeric cmd", arr({str("message.")}), message({{"cmd", num(5)}}), "Message cmd is invalid or of wrong type: ", 0},
      {"dump with reason", arr({str("message.")}), message({{"cmd", str("dumpState")}, {"reason", str("why")}}), nullptr, 0},
      {"dump without reason", arr({str("message.")}), message({{"cmd", str("dumpState")}}), nullptr, 0},
      {"secret as text", arr({str("message.")}), message({{"cmd", str("individualSecret")}, {"value", str("abc")}}),
       "Message 'individualSecret' is of invalid format", 0},
      {"empty secret", arr({str("message.")}), message({{"cmd", str("individualSecret")}, {"value", data({})}}),
       "Message 'individualSecret' is of invalid format", 0},
      {"short secret", arr({str("message.")}), message({{"cmd", str("individualSecret")}, {"value", data(Bytes(15, 1))}}),
       "Message 'individualSecret' is of invalid format", 0},
      {"current secret", arr({str("message.")}), message({{"cmd", str("individualSecret")}, {"value", data(kIndividual)}}),
       "Received duplicated individual encryption key", 0},
      {"new secret", arr({str("message.")}), message({{"cmd", str("individualSecret")}, {"value", data(fresh)}}),
       "Received new individual encryption key", 1},
      {"unknown cmd", arr({str("message.")}), message({{"cmd", str("dance")}}), "Message cmd is not recognized: dance", 0},
  };
  for (const Row& r : rows) {
    on([&](TestSecondary& m) {
      fLog.capture().clear();
      const uint32_t before = m.serviceRefreshCount_sync();
      m.handleMessage(hvu::ts::TsArraySharedRef(static_cast<TsArrayRef>(r.keys.get())), r.records);
      if (r.line) {
        EXPECT_EQ(lines("ps.kws", r.line), 1u) << r.name;
      }
      EXPECT_EQ(m.serviceRefreshCount_sync() - before, r.refreshes) << r.name;
    });
  }
  auto calls = radio.record.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "requestDumpState [Companion] why 0 0 true"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "requestDumpState [Companion] --missing reason-- 0 0 true"),
            calls.end());
  // The good secret survived the empty and short values; the new one replaced it in the store.
  std::string generic, value;
  ASSERT_EQ(readKeychainCacheString(TSSTR("com.vorlane.kw"), generic, value), 0);
  EXPECT_EQ(generic, "kw.individual");
  EXPECT_EQ(value, vemo::base64Encode(fresh));
  on([&](TestSecondary& m) { EXPECT_EQ(*m.individualKey_sync(), fresh); });
  // Either missing: nothing at all.
  on([&](TestSecondary& m) {
    fLog.capture().clear();
    m.handleMessage({}, dict({}));
    EXPECT_TRUE(fLog.texts("ps.kws").empty());
  });
}

// ---- the user switch

TEST_F(SecondaryTest, DeviceStatusFromTheOwnRecord) {
  struct Row {
    const char* name;
    bool withDevice;
    TsTypeSharedRef record;
    bool found;
    PSDeviceStatus status;
  };
  auto rec = [](const char* account, TsTypeSharedRef enable) {
    return sealed(dict({{"account", str(account)}, {"enable", enable}}));
  };
  const std::vector<Row> rows = {
      {"no device id", false, rec(kAccount, TsTypeSharedRef(kTsBooleanTrue)), false, kDeviceStatusDefault},
      {"no record", true, {}, false, kDeviceStatusDefault},
      {"another account", true, rec("other", TsTypeSharedRef(kTsBooleanTrue)), true, kDeviceStatusDefault},
      {"no enable", true, rec(kAccount, {}), true, kDeviceStatusDefault},
      {"enable text", true, rec(kAccount, str("yes")), true, kDeviceStatusDisabled},
      {"enable true", true, rec(kAccount, TsTypeSharedRef(kTsBooleanTrue)), true, kDeviceStatusEnabled},
      {"enable false", true, rec(kAccount, TsTypeSharedRef(kTsBooleanFalse)), true, kDeviceStatusDisabled},
  };
  make();
  for (const Row& r : rows) {
    store(std::string("device.") + kDevice, r.record);
    on([&](TestSecondary& m) {
      m.setAccount(kAccount);
      m.setDeviceId(r.withDevice ? kDevice : "");
      auto [found, status] = m.readDeviceRecordStatus();
      EXPECT_EQ(found, r.found) << r.name;
      EXPECT_EQ(status, r.status) << r.name;
    });
  }
  on([&](TestSecondary& m) {
    fLog.capture().clear();
    EXPECT_TRUE(m.setDeviceStatus(kDeviceStatusEnabled));
    EXPECT_FALSE(m.setDeviceStatus(kDeviceStatusEnabled));
    EXPECT_EQ(fLog.count("ps.kws:setDeviceStatus", "user switch state changed Default -> Enabled"), 1u);
    EXPECT_EQ(fLog.texts("ps.kws:setDeviceStatus").size(), 1u);
  });
}

// ---- absorbing records

TEST_F(SecondaryTest, AbsorbingRecordsAsksForAnEvaluationOnlyForThisDevice) {
  make();
  publishAccount(kAccount, "1", kDevice, kAccount);
  auto slots = [](uint8_t own, uint8_t other) { return arr({data(Bytes(4, other)), data(Bytes(4, own))}); };
  auto cfg = [&](int ts, TsTypeSharedRef s, const char* phone = "555") {
    return dict({{"ver", str("3.3")}, {"ts", num(ts)}, {"phoneNumber", str(phone)}, {"cfgSlots", s}});
  };
  struct Row {
    const char* name;
    const char* account;
    const char* key;
    TsDictionarySharedRef first;
    TsDictionarySharedRef second;
    bool slotKnown;
    bool answer;
  };
  const std::vector<Row> rows = {
      {"another account", kAccount, "phone.services.other", cfg(1, slots(1, 1)), cfg(2, slots(1, 2)), true, false},
      {"no account yet", "", "phone.services.acctA", cfg(1, slots(1, 1)), cfg(1, slots(1, 1)), true, true},
      {"ts and another slot", kAccount, "phone.services.acctA", cfg(2, slots(1, 2)), cfg(1, slots(1, 1)), true, false},
      {"own slot", kAccount, "phone.services.acctA", cfg(2, slots(2, 1)), cfg(1, slots(1, 1)), true, true},
      {"other content", kAccount, "phone.services.acctA", cfg(1, slots(1, 1), "556"), cfg(1, slots(1, 1)), true, true},
      {"no slot", kAccount, "phone.services.acctA", cfg(2, slots(1, 2)), cfg(1, slots(1, 1)), false, true},
  };
  for (const Row& r : rows) {
    if (!r.slotKnown) store("assignments.acctA", sealed(dict({{"ver", str("3.3")}, {"assignments", val(dict({}))}})));
    on([&](TestSecondary& m) {
      m.setAccount(r.account);
      EXPECT_EQ(m.absorbNimbrelMainConfigUpdate(hvu::ts::makeTsStringFromStdString(r.key).get(), r.first.get(),
                                                r.second.get()),
                r.answer)
          << r.name;
    });
  }
  on([&](TestSecondary& m) {
    m.setDeviceStatus(kDeviceStatusEnabled);
    EXPECT_TRUE(m.absorbNimbrelDeviceConfigUpdate(TSSTR("device.W1"), dict({{"account", str(kAccount)}}).get(), nullptr));
    EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusDefault);
    EXPECT_TRUE(m.absorbNimbrelDeviceConfigUpdate(
        TSSTR("device.W1"), dict({{"enable", TsTypeSharedRef(kTsBooleanFalse)}}).get(), nullptr));
    EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusDisabled);
    EXPECT_FALSE(m.absorbNimbrelDeviceConfigUpdate(TSSTR("device.W2"), dict({}).get(), nullptr));

    auto assigned = [](std::initializer_list<std::pair<const char*, TsTypeSharedRef>> a) {
      return dict({{"assignments", val(dict(a))}});
    };
    auto none = assigned({{"1", str("W2")}});
    auto at1 = assigned({{"1", str(kDevice)}});
    auto at2 = assigned({{"2", str(kDevice)}});
    EXPECT_TRUE(m.absorbNimbrelAssignmentsUpdate(TSSTR("assignments.acctA"), at1.get(), none.get()));
    EXPECT_TRUE(m.absorbNimbrelAssignmentsUpdate(TSSTR("assignments.acctA"), none.get(), at1.get()));
    EXPECT_TRUE(m.absorbNimbrelAssignmentsUpdate(TSSTR("assignments.acctA"), at2.get(), at1.get()));
    EXPECT_FALSE(m.absorbNimbrelAssignmentsUpdate(TSSTR("assignments.acctA"), at1.get(), at1.get()));
    EXPECT_FALSE(m.reservedQuery());
  });
}

// ---- account discovery and the individual secret

// Both accounts assign this device; its one record names B, the account the walk meets last.
TEST_F(SecondaryTest, TheWalkTakesTheAccountThatHoldsThisDevice) {
  make();
  publishAccount(kAccount, "1", kDevice, kAccount);
  publishAccount("acctB", "2", kDevice, "acctB");
  on([&](TestSecondary& m) {
    m.setAccount("");
    TsDictionarySharedRef configuration;
    EXPECT_TRUE(m.copyMainCfg(configuration));
    EXPECT_EQ(m.account(), "acctB");
    EXPECT_EQ(text(TsDictionaryGetValueForKey(configuration.get(), "primaryDeviceId")), "P1");
  });
  EXPECT_EQ(lines("ps.kws:findMainCfgToUse", "Detected account to use: acctB"), 1u);
  EXPECT_EQ(lines("ps.kws:findMainCfgToUse", "Detected account to use: acctA"), 0u);
  EXPECT_EQ(text(stored("last.account").get()), "acctB");

  // A device record of another account: no slot; a slot key that is no number: 0.
  publishAccount("acctC", "1", "W9", "acctZ");
  publishAccount("acctD", "x", "W8", "acctD");
  on([&](TestSecondary& m) {
    EXPECT_EQ(m.findDeviceSlot("acctC", TSSTR("W9")), -1);
    EXPECT_EQ(m.findDeviceSlot("acctD", TSSTR("W8")), 0);
    EXPECT_EQ(m.findDeviceSlot("acctB", TSSTR(kDevice)), 2);
    EXPECT_EQ(m.findDeviceSlot(kAccount, TSSTR(kDevice)), -1);
    EXPECT_EQ(m.findDeviceSlot(kAccount, nullptr), -1);
  });
}

TEST_F(SecondaryTest, TheIndividualConfigurationComesFromTheOwnSlot) {
  make();
  storeSecret(kIndividual);
  auto blob = [](const char* slotId) { return sealed(dict({{"slotId", str(slotId)}, {"token", str("t")}}), kIndividual); };
  publishAccount(kAccount, "1", kDevice, kAccount, arr({blob("0"), blob("1"), blob("2")}));
  // A locked store: no secret yet, and the primary is not asked for one.
  const std::string folder = fRoot->path() + keychainCacheFolder();
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  on([&](TestSecondary& m) {
    m.setAccount(kAccount);
    TsDictionarySharedRef configuration;
    ASSERT_TRUE(m.copyMainCfg(configuration));
    EXPECT_FALSE(m.getIndividualCfgFromNimbrel(configuration.get()));
    EXPECT_TRUE(m.fMessages->messages().empty());
  });
  EXPECT_TRUE(fLog.has("ps.kws:getIndividualCfgFromNimbrel", "No individual secret key given - bailout"));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  on([&](TestSecondary& m) {
    m.setAccount(kAccount);
    TsDictionarySharedRef configuration;
    ASSERT_TRUE(m.copyMainCfg(configuration));
    TsDictionarySharedRef mine = m.getIndividualCfgFromNimbrel(configuration.get());
    EXPECT_EQ(text(TsDictionaryGetValueForKey(mine.get(), "slotId")), "1");
    EXPECT_TRUE(m.fMessages->messages().empty());
  });
  EXPECT_TRUE(fLog.has("ps.kws:getIndividualCfgFromNimbrel", "My slot 1"));
  EXPECT_TRUE(fLog.has("ps.kws:checktIndividualEncryptionKey", "Individual secret was successfully restored from keychain"));

  // A wrong secret opens nothing: the primary is asked for a new one.
  on([&](TestSecondary& m) {
    m.dropIndividualKey();
    storeSecret(Bytes(32, 0x44));
    TsDictionarySharedRef configuration;
    ASSERT_TRUE(m.copyMainCfg(configuration));
    EXPECT_FALSE(m.getIndividualCfgFromNimbrel(configuration.get()));
    auto sent = m.fMessages->messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].deviceId, "P1");
    EXPECT_EQ(sent[0].name, "message.");
    auto body = static_cast<TsDictionaryRef>(sent[0].value.get());
    EXPECT_EQ(text(TsDictionaryGetValueForKey(body, "cmd")), "requestIndividualSecret");
    EXPECT_EQ(text(TsDictionaryGetValueForKey(body, "sender")), kDevice);
  });
  EXPECT_TRUE(fLog.has("ps.kws:getIndividualCfgFromNimbrel", "Incorrect individual key given, request new one?"));
  EXPECT_TRUE(fLog.has("ps.kws", "Requesting individual secret for account 'acctA"));
}

TEST_F(SecondaryTest, TheIndividualSecretInTheCredentialStore) {
  make();
  const std::string log = "ps.kws:checktIndividualEncryptionKey";
  on([&](TestSecondary& m) {
    EXPECT_FALSE(m.checktIndividualEncryptionKey());
    EXPECT_TRUE(fLog.has(log, "No individual secret in keychain - request new one"));
  });
  storeSecret(kIndividual);
  const std::string folder = fRoot->path() + keychainCacheFolder();
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  on([&](TestSecondary& m) {
    EXPECT_TRUE(m.checktIndividualEncryptionKey());
    EXPECT_TRUE(fLog.has(log, "KeyChain is locked - retry later"));
    EXPECT_FALSE(m.individualKey_sync());
    // A write the store refuses is not reported as saved; the key is in memory all the same.
    m.saveIndividualEncryptionKey(static_cast<TsDataRef>(data(kIndividual).get()));
    EXPECT_FALSE(fLog.has("ps.kws:saveIndividualEncryptionKey", "saved individual key"));
    EXPECT_EQ(*m.individualKey_sync(), kIndividual);
  });
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // A value of no bytes: not valid, and kept, so the next call answers true without the store.
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("com.vorlane.kw"), "kw.individual", ""));
  on([&](TestSecondary& m) {
    m.dropIndividualKey();
    EXPECT_FALSE(m.checktIndividualEncryptionKey());
    EXPECT_TRUE(fLog.has(log, "Individual secret is not of valid format"));
    EXPECT_TRUE(m.checktIndividualEncryptionKey());
    EXPECT_FALSE(m.isCurrentIndividualKey(nullptr));
    m.saveIndividualEncryptionKey(static_cast<TsDataRef>(data(kIndividual).get()));
    EXPECT_TRUE(fLog.has("ps.kws:saveIndividualEncryptionKey", "saved individual key"));
    EXPECT_TRUE(m.isCurrentIndividualKey(static_cast<TsDataRef>(data(kIndividual).get())));
    EXPECT_FALSE(m.isCurrentIndividualKey(static_cast<TsDataRef>(data(Bytes(31, 0x21)).get())));
  });
}

TEST_F(SecondaryTest, LocalCredentialsRoundTrip) {
  store("last.account", str(kAccount));
  make();
  const std::string log = "ps.kws:";
  on([&](TestSecondary& m) {
    auto creds = std::make_shared<KeswoldIndividualCfg>();
    creds->token = "tk";
    creds->subscriberId = "sub";
    m.saveIndividualCredentials(creds);
    EXPECT_TRUE(fLog.has(log + "saveIndividualCredentials", "Saved credentials to local store"));
    EXPECT_EQ(TsGetTypeID(stored("LocalCredentialsacctA").get()), kTsTypeIDData);  // encrypted
    m.setCredentials(nullptr);
    m.loadIndividualCredentials();
    ASSERT_TRUE(m.individualCredentials_sync());
    EXPECT_EQ(*m.individualCredentials_sync(), *creds);
    EXPECT_TRUE(fLog.has(log + "loadIndividualCredentials", "Loaded credentials from local store"));
    m.saveIndividualCredentials(nullptr);
    EXPECT_TRUE(fLog.has(log + "saveIndividualCredentials", "Erased credentials in local store"));
    m.loadIndividualCredentials();
    EXPECT_FALSE(m.individualCredentials_sync());
    // Without an account there is no key.
    m.setAccount("");
    fLog.capture().clear();
    m.saveIndividualCredentials(creds);
    EXPECT_TRUE(fLog.texts(log + "saveIndividualCredentials").empty());
  });
}

// ---- this device's record

TEST_F(SecondaryTest, PublishesTheOwnRecordOnlyWhenItChanged) {
  store("last.account", str(kAccount));
  make();
  struct Row {
    const char* name;
    TsTypeSharedRef ver;
    bool withHardware;
    std::optional<std::string> impi;
    std::optional<uint32_t> written;  // the time stamp, or nothing written
  };
  const std::vector<Row> rows = {
      {"2.2", str("2.2"), true, std::string("i"), 4294467296u},
      {"2.3", str("2.3"), true, std::string("i"), 8u},
      {"3.3 unchanged", str("3.3"), true, std::nullopt, std::nullopt},
      {"3.3 without hardware", str("3.3"), false, std::nullopt, 8u},
  };
  for (const Row& r : rows) {
    on([&](TestSecondary& m) {
      const size_t before = m.fRecords->updates().size();
      auto record = dict({{"ver", r.ver}, {"ts", num(7)}, {"account", str(kAccount)},
                          {"hardware", r.withHardware ? str("Old1,1") : TsTypeSharedRef()}});
      m.publishDeviceRecord(record.get(), r.impi, std::nullopt, std::nullopt, std::nullopt);
      auto updates = m.fRecords->updates();
      if (!r.written) {
        EXPECT_EQ(updates.size(), before) << r.name;
        return;
      }
      ASSERT_EQ(updates.size(), before + 1) << r.name;
      EXPECT_EQ(updates.back().key, "device.W1");
      TsDictionarySharedRef sent = opened(updates.back().value.get());
      auto ts = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(sent.get(), "ts"));
      int64_t v = 0;
      ASSERT_TRUE(ts && TsNumberGetInt64(ts, &v)) << r.name;
      EXPECT_EQ(static_cast<uint32_t>(v), *r.written) << r.name;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "hardware")), r.withHardware ? "Old1,1" : "Wristlet4,2")
          << r.name;
    });
  }

  // An expired token goes into the stored record.
  store("device.W1", sealed(dict({{"ver", str("3.3")}, {"ts", num(9)}, {"account", str(kAccount)}})));
  on([&](TestSecondary& m) {
    m.handleServiceTokenExpired("expired-1");
    TsDictionarySharedRef sent = opened(m.fRecords->updates().back().value.get());
    EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "last-expired-token")), "expired-1");
  });
}

TEST_F(SecondaryTest, VersionMismatchIsOnlyReported) {
  make();
  const std::string log = "ps.kws:checkForCompatibleVersion";
  struct Row {
    TsTypeSharedRef version;
    bool logged;
    const char* line;
  };
  for (const Row& r : {Row{str("Halvessa-3670"), false, ""},
                       Row{str("Halvessa-1"), true, "Hv version mismatch. primary: Halvessa-1, secondary: Halvessa-3670"},
                       Row{{}, true, "Hv version mismatch. primary: , secondary: Halvessa-3670"}}) {
    store("assignments.acctA", sealed(dict({{"ver", str("3.3")}, {"assignments", val(dict({{"1", str(kDevice)}}))}})));
    store("device.W1", sealed(dict({{"ver", str("3.3")}, {"account", str(kAccount)}})));
    store("phone.services.acctA", sealed(dict({{"ver", str("3.3")}, {"HalvessaVersion", r.version}})));
    on([&](TestSecondary& m) {
      fLog.capture().clear();
      m.setAccount(kAccount);
      m.checkForCompatibleVersion();
      EXPECT_EQ(fLog.texts(log).size(), r.logged ? 1u : 0u);
      if (r.logged) {
        EXPECT_TRUE(fLog.has(log, r.line));
      }
    });
  }
}

// ---- dump and metric

TEST_F(SecondaryTest, TheDumpMasksTheMasterToken) {
  store("last.account", str(kAccount));
  make();
  publishAccount(kAccount, "1", kDevice, kAccount);
  on([&](TestSecondary& m) { m.dumpState(); });
  const std::string log = "ps.kws:dumpState";
  EXPECT_TRUE(fLog.has(log, "fDeviceStatus: Default, fServiceStatus: Disabled, fEntitlementResultForKeswold: "
                            "Allowed, fProvisioningApplied: false"));
  EXPECT_TRUE(fLog.has(log, "fSetProvisioningResultData: < Not Present >"));
  EXPECT_TRUE(fLog.has(log, "fKeswoldIsNeeded: false"));
  EXPECT_TRUE(fLog.has(log, "fAwaitingGetProvisioning: false, fAwaitingSetProvisioning: false, "
                            "fGeneratingKeyAndCsr: false, ProvisioningFailedAlertShown: false"));
  EXPECT_EQ(lines(log, "Account CFG: "), 1u);
  EXPECT_EQ(lines(log, "********"), 1u);
  EXPECT_EQ(anywhere("tok-secret"), 0u);
}

TEST_F(SecondaryTest, HomeCarrierMetric) {
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  make();
  auto ims = std::make_shared<PhoneServicesInterface::IMSInfo>();
  ims->mcc = "310";
  ims->mnc = "260";
  // As the metrics service asks it: its queue, then the control's, then its queue again.
  auto query = [&] {
    ASSERT_TRUE(kmd::LocalService::shared()->query(KeswoldSecondaryControl::kHomeCarrierMetricId));
    kmd::LocalService::shared()->drain();
    fControl->executeSync([] {});
    kmd::LocalService::shared()->drain();
  };
  on([&](TestSecondary& m) { m.setService(kServiceStatusDisabled, ims); });
  query();
  on([&](TestSecondary& m) { m.setService(kServiceStatusActive, ims); });
  query();
  auto records = metrictest::recordsOf(KeswoldSecondaryControl::kHomeCarrierMetricId);
  ASSERT_GE(records.size(), 2u);
  auto off = metrictest::decode<kmd::metrics::WendmireKeswoldHomeCarrier>(records[records.size() - 2]);
  auto on = metrictest::decode<kmd::metrics::WendmireKeswoldHomeCarrier>(records.back());
  EXPECT_FALSE(off.has_home_carrier());
  EXPECT_EQ(on.home_carrier(), "310-260");
}

// ---- the phone-services object

TEST_F(SecondaryTest, RegisteredLocationRequestGates) {
  LocationRequests requests;
  const std::string log = "ps.scd:updateRegisteredLocationStatus";
  fOwner->executeSync([&] {
    EXPECT_FALSE(fOwner->updateRegisteredLocationStatus_sync(false));
    EXPECT_TRUE(fLog.has(log, "request ignored because credentials are not in place"));
    store("onfile.status", val(dict({{"displayName", str("")}, {"sipUserName", str("sip1")}})));
    fOwner->setSipUsername("sip1", false);
    EXPECT_EQ(stored("onfile.status").get(), nullptr);
    EXPECT_EQ(fOwner->sipUsername_sync(), "sip1");
    EXPECT_TRUE(fLog.has(log, "================================ Call Update Registered Location "
                              "================================"));
    EXPECT_TRUE(fOwner->isAwaitingGetPSAS());
    EXPECT_FALSE(fOwner->updateRegisteredLocationStatus_sync(false));
    EXPECT_TRUE(fLog.has(log, "call in progress - skip"));
    fOwner->resetAccountStatusRequests();
    fOwner->throttling_sync().reportFailure(true);
    EXPECT_FALSE(fOwner->updateRegisteredLocationStatus_sync(false));
    EXPECT_TRUE(fLog.has(log, "request blocked by throttle control"));
    fOwner->throttling_sync().reset();
    // A carrier that allows the service without entitlement check needs no request.
    FakeImsConfig ims;
    ims.value = TsTypeSharedRef(kTsBooleanTrue);
    bindImsConfigLookup(&ims);
    EXPECT_FALSE(fOwner->updateRegisteredLocationStatus_sync(false));
    bindImsConfigLookup(nullptr);
    EXPECT_TRUE(fLog.has(log, "service allowed without entitlement check - getPSAS bypassed"));
    // After a restore from backup the name is gone until the control hands it over again.
    fOwner->handleRestoredFromBackup_sync();
    EXPECT_EQ(fOwner->sipUsername_sync(), "");
    EXPECT_FALSE(fOwner->updateRegisteredLocationStatus_sync(false));
    EXPECT_EQ(fLog.count(log, "request ignored because credentials are not in place"), 2u);
    fOwner->addDevice_sync(PhoneServicesInterface::kServiceKeswold, std::string("a1"), std::string("d1"));
  });
  EXPECT_TRUE(fLog.has("ps.scd:addDevice", "[Keswold] a1, d1 -- NOT SUPPORTED"));
  EXPECT_TRUE(requests.waitFor(1));
  fOwner->executeSync([] {});
  EXPECT_EQ(requests.count(), 1u);
}

// The stored status names the user already: an unchanged name asks nothing, a forced one asks
// again and forgets the stored status.
TEST_F(SecondaryTest, AnUnchangedSipUserNameIsNotAskedAgainUnlessForced) {
  LocationRequests requests;
  store("onfile.status", val(dict({{"displayName", str("")}, {"sipUserName", str("sip1")}})));
  auto owner = PhoneServicesSecondary::make_shared_ptr(new PhoneServicesSecondary("Wristlet4,2"));
  const std::string banner = "Call Update Registered Location";
  owner->executeSync([&] {
    owner->setSipUsername("sip1", false);  // the held name is still empty
    EXPECT_EQ(lines("ps.scd:updateRegisteredLocationStatus", banner), 1u);
    EXPECT_EQ(stored("onfile.status").get(), nullptr);
    owner->resetAccountStatusRequests();
    store("onfile.status", val(dict({{"displayName", str("")}, {"sipUserName", str("sip1")}})));
    owner->setSipUsername("sip1", false);
    EXPECT_EQ(lines("ps.scd:updateRegisteredLocationStatus", banner), 1u);
    EXPECT_NE(stored("onfile.status").get(), nullptr);
    owner->setSipUsername("sip1", true);
    EXPECT_EQ(lines("ps.scd:updateRegisteredLocationStatus", banner), 2u);
    EXPECT_EQ(stored("onfile.status").get(), nullptr);
  });
  EXPECT_TRUE(requests.waitFor(2));
  owner->executeSync([] {});
  EXPECT_EQ(requests.count(), 2u);
}

TEST_F(SecondaryTest, TheOwnersDumpNamesTheUserThenTheControl) {
  fOwner->executeSync([&] { fOwner->handleDumpState(); });
  const auto all = fLog.capture().texts();
  size_t user = all.size(), control = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (user == all.size() && all[i] == "fSipUsername: ''") user = i;
    if (control == all.size() && all[i].rfind("fDeviceStatus: ", 0) == 0) control = i;
  }
  EXPECT_LT(user, control);
  EXPECT_LT(control, all.size());
}

// The expired-token event reaches the control on its queue while it lives.
TEST_F(SecondaryTest, TheExpiredTokenEventWritesTheDeviceRecord) {
  store("last.account", str(kAccount));
  store("device.W1", sealed(dict({{"ver", str("3.3")}, {"ts", num(3)}, {"account", str(kAccount)}})));
  make();
  event::service_token_expired_kw("tok-old");
  ASSERT_TRUE(fLog.capture().waitFor("Evaluating Service Token Expired"));
  on([&](TestSecondary& m) {
    ASSERT_FALSE(m.fRecords->updates().empty());
    TsDictionarySharedRef sent = opened(m.fRecords->updates().back().value.get());
    EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "last-expired-token")), "tok-old");
  });
  // Gone: the event does nothing.
  fControl->executeSync([] {});
  fControl.reset();
  fOwner->executeSync([] {});
  event::service_token_expired_kw("tok-late");
  fOwner->executeSync([] {});
  EXPECT_EQ(anywhere("Evaluating Service Token Expired"), 1u);
}

}  // namespace
