// The primary's answers to the secondaries' requests for their slot secrets, its device records
// and its last record version, on a temporary root: the real storage and crypto service (records
// and keys stored encrypted) over recording transports.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsData.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/relay/PrimaryControlFixture.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"

namespace {

using namespace primarytest;
using hvu::ts::TsArraySharedRef;

constexpr const char* kNumber = "+15551234567";
constexpr const char* kAccount = "1861e395c5cdad6abd2fee461b24c97f109aa5e0";  // SHA-1 of kNumber
const Bytes kKey0(32, 0x30);
const Bytes kKey1(32, 0x31);

TsArraySharedRef keysOf(std::initializer_list<const char*> ks) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const char* k : ks) TsArrayAppendValue(a.get(), str(k).get());
  return TsArraySharedRef(a.get());
}
int64_t numberIn(TsDictionaryRef d, const char* key) {
  int64_t n = -1;
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  if (TsGetTypeID(v) == kTsTypeIDNumber) TsNumberGetInt64(static_cast<TsNumberRef>(v), &n);
  return n;
}

class PrimaryAccountsTest : public PrimaryTest {
 public:
  PrimaryAccountsTest() {
    fSettings->number = kNumber;
    make();
  }
  void keep(const std::string& key, const TsTypeSharedRef& value) {
    on([&](TestPrimary&) {
      PhoneServicesStorage::getInstance()->setValue(hvu::ts::makeTsStringFromStdString(key).get(), value.get(), true);
    });
  }
  TsDictionarySharedRef kept(const std::string& key) {
    TsDictionarySharedRef out;
    on([&](TestPrimary&) {
      out = hvu::ts::adoptCast<TsDictionaryRef>(
          PhoneServicesStorage::getInstance()->copyValue(hvu::ts::makeTsStringFromStdString(key).get(), true));
    });
    return out;
  }
  // A message of the secondary on the keys channel, handled.
  void receive(TsDictionarySharedRef records, TsArraySharedRef changed) {
    ASSERT_TRUE(fControl->keys->deliver(records.get(), changed.get()));
    on([](TestPrimary&) {});
  }
  void request(const char* sender) {
    receive(dict({{"message.", val(dict({{"cmd", str("requestIndividualSecret")}, {"sender", str(sender)}}))}}),
            keysOf({"message."}));
  }
};

TEST_F(PrimaryAccountsTest, ASlotSecretIsSentOnRequestButEveryFifthRequestOfTheSlotCountedSinceTheLastDeviceOrAccount) {
  const Bytes kKey2(32, 0x32);
  const Bytes kKey3(32, 0x33);
  // One device a row, each in a slot of its own: the counts are per slot.
  keep(std::string("phone.services.") + kAccount, val(dict({{"maxDeviceNumber", num(4)}})));
  keep(std::string("assignments.") + kAccount,
       val(dict({{"assignments", val(dict({{"0", str("W0")}, {"1", str("W1")}, {"2", str("W2")}, {"3", str("W3")}}))}})));
  for (const char* device : {"device.W1", "device.W2", "device.W3"}) keep(device, val(dict({{"account", str(kAccount)}})));
  keep(std::string("ps.local.keys.") + kAccount, arr({data(kKey0), data(kKey1), data(kKey2), data(kKey3)}));
  on([](TestPrimary& p) {
    entitlements::AuthenticationResponseData answer;
    answer.serviceTokens = std::vector<std::string>{"tok-a", "tok-b"};
    p.setAuthenticationResponse(answer);
    p.setDeviceId("P1");
  });
  struct Case {
    const char* what;
    const char* device;
    uint32_t slot;
    const Bytes* key;
    std::function<void(TestPrimary&)> between;  // after the fourth request (none: nothing)
    size_t sent;                                // secrets sent to the device
    std::vector<std::string> suppressed;
  };
  const Case cases[] = {
      {"ten requests", "W1", 1, &kKey1, nullptr, 8,
       {"Suppress reply on requestIndividualSecret to prevent loop (id 5)",
        "Suppress reply on requestIndividualSecret to prevent loop (id 10)"}},
      // The device added again is sent its secret once more, and its slot counts from one.
      {"a device added after the fourth", "W2", 2, &kKey2,
       [](TestPrimary& p) { p.addDevice(std::nullopt, TSSTR("W2")); }, 10,
       {"Suppress reply on requestIndividualSecret to prevent loop (id 5)"}},
      {"a new account after the fourth", "W3", 3, &kKey3,
       [](TestPrimary& p) {
         p.createKeswoldAccount(std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>(1));
       },
       9, {"Suppress reply on requestIndividualSecret to prevent loop (id 5)"}},
  };
  for (const Case& k : cases) {
    // The channels keep every message sent: this row's come after these.
    const size_t before = fControl->keys->messages().size();
    ASSERT_EQ(fControl->settings->messages().size(), before) << k.what;
    fLog.capture().clear();
    for (int i = 0; i < 10; ++i) {
      if (i == 4 && k.between) on(k.between);
      request(k.device);
    }
    const std::string sending = std::string("Sending individual secret for account '") + kAccount + "' slot " +
                                std::to_string(k.slot) + " to device " + k.device;
    EXPECT_EQ(fLog.count("ps.kwp:sendIndividualSecret", sending), k.sent) << k.what;
    EXPECT_EQ(lines("ps.kwp:handleMessage"), k.suppressed) << k.what;
    // Each answer goes to the device on both identity channels, with the slot's key.
    for (wdtest::RecordingSync* channel : {fControl->keys, fControl->settings}) {
      const auto all = channel->messages();
      ASSERT_EQ(all.size(), before + k.sent) << k.what;
      for (size_t i = before; i < all.size(); ++i) {
        const auto& m = all[i];
        EXPECT_EQ(m.deviceId, k.device) << k.what;
        EXPECT_EQ(m.name, "message.") << k.what;
        auto message = static_cast<TsDictionaryRef>(m.value.get());
        EXPECT_EQ(text(TsDictionaryGetValueForKey(message, "cmd")), "individualSecret") << k.what;
        EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(message, "value"), data(*k.key).get())) << k.what;
      }
    }
    // The key never reaches a line.
    EXPECT_EQ(fLog.capture().count(hvu::hexContiguous(k.key->data(), 4)), 0u) << k.what;
  }
}

TEST_F(PrimaryAccountsTest, ARequestThatNamesNoSlotOrNoKeyIsNotAnswered) {
  keep("device.W1", val(dict({{"account", str(kAccount)}})));
  keep("device.W3", val(dict({{"account", str("other")}})));
  keep(std::string("assignments.") + kAccount,
       val(dict({{"assignments", val(dict({{"0", str("W1")}, {"7", str("W4")}, {"99999", str("W5")}}))}})));
  keep("device.W4", val(dict({{"account", str(kAccount)}})));
  keep("device.W5", val(dict({{"account", str(kAccount)}})));
  keep(std::string("ps.local.keys.") + kAccount, arr({data(kKey0)}));
  struct Case {
    const char* sender;
    const char* logger;
    std::string line;
  };
  const Case cases[] = {
      {"W9", "ps.kwp:handleMessage", "Ignore requestIndividualSecret command because of something"},
      {"W3", "ps.kwp:handleMessage", "Ignore requestIndividualSecret command because of something"},
      {"W5", "ps.kwp:handleMessage", "Ignore requestIndividualSecret command because of something"},
      {"W4", "ps.kwp:sendIndividualSecret",
       std::string("Failed to send individual secret for account '") + kAccount + "' slot 7 to device W4"},
  };
  for (const Case& k : cases) {
    fLog.capture().clear();
    fControl->keys->clearCalls();
    request(k.sender);
    EXPECT_EQ(lines(k.logger), std::vector<std::string>{k.line}) << k.sender;
    EXPECT_TRUE(fControl->keys->messages().empty()) << k.sender;
  }
}

TEST_F(PrimaryAccountsTest, AMessageThatIsNotARequestIsLoggedWithItsValuesMasked) {
  struct Case {
    const char* what;
    TsDictionarySharedRef records;
    TsArraySharedRef changed;
    const char* begins;  // the line on "ps.kwp:handleMessage"
  };
  const Case cases[] = {
      {"another key", dict({{"other.", val(dict({{"cmd", str("individualSecret")}, {"value", str("s3cret-one")}}))}}),
       keysOf({"other."}), "Unknown message received. changes: "},
      {"no dictionary", dict({{"message.", arr({val(dict({{"value", str("s3cret-two")}}))})}}), keysOf({"message."}),
       "Message is invalid or of wrong type: "},
      {"no command", dict({{"message.", val(dict({{"value", str("s3cret-three")}}))}}), keysOf({"message."}),
       "Message cmd is invalid or of wrong type: "},
      {"another command", dict({{"message.", val(dict({{"cmd", str("hello")}, {"value", str("s3cret-four")}}))}}),
       keysOf({"message."}), "Message cmd is not recognized: "},
  };
  for (const Case& k : cases) {
    fLog.capture().clear();
    // As the messages stream hands it over (its filter would keep another key from it).
    on([&](TestPrimary& p) { p.handleMessage(k.changed, k.records); });
    const auto got = lines("ps.kwp:handleMessage");
    ASSERT_EQ(got.size(), 1u) << k.what;
    EXPECT_EQ(got[0].rfind(k.begins, 0), 0u) << got[0];
    EXPECT_EQ(fLog.capture().count("s3cret"), 0u) << k.what;
  }
}

TEST_F(PrimaryAccountsTest, ADeviceRecordIsStampedOneAboveTheStoredOne) {
  struct Case {
    const char* what;
    TsTypeSharedRef stored;  // none: no record
    int64_t stamp;
  };
  const Case cases[] = {
      {"an older schema", val(dict({{"ver", str("2.3")}, {"ts", num(7)}, {"account", str("x")}})), 4294467296},
      {"the current schema", val(dict({{"ver", str("3.3")}, {"ts", num(7)}, {"account", str("x")}})), 8},
      {"an older schema past the floor", val(dict({{"ver", str("2.3")}, {"ts", num(4294467300)}})), 4294467301},
      {"no record", {}, 1},
  };
  for (const Case& k : cases) {
    keep("device.W1", k.stored);
    fControl->settings->clearCalls();
    on([](TestPrimary& p) { p.writeDeviceRecord(TSSTR(kAccount), TSSTR("W1"), true); });
    TsDictionarySharedRef written = kept("device.W1");
    ASSERT_TRUE(written) << k.what;
    EXPECT_EQ(numberIn(written.get(), "ts"), k.stamp) << k.what;
    EXPECT_EQ(text(TsDictionaryGetValueForKey(written.get(), "account")), kAccount) << k.what;
    EXPECT_EQ(fControl->settings->calls(), (std::vector<std::string>{"update device.W1", "updateComplete"})) << k.what;
  }
  fControl->settings->clearCalls();
  on([](TestPrimary& p) {
    p.writeDeviceRecord(nullptr, TSSTR("W1"), true);
    p.writeDeviceRecord(TSSTR(kAccount), nullptr, true);
    p.writeDeviceRecord(TSSTR(kAccount), TSSTR("W2"), false);
  });
  EXPECT_EQ(fControl->settings->calls(), std::vector<std::string>{"update device.W2"});
}

TEST_F(PrimaryAccountsTest, TheLastVersionRisesToWhatOlderRecordsWereStampedWith) {
  const std::string mainKey = std::string("phone.services.") + kAccount;
  const std::string assignmentsKey = std::string("assignments.") + kAccount;
  struct Case {
    const char* what;
    TsDictionarySharedRef main;
    TsTypeSharedRef assignments;  // none: no record
    uint32_t last;
    uint32_t adjusted;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"an older schema", dict({{"ver", str("2.3")}, {"ts", num(10)}}), {}, 3, 4294467295u,
       {"fLastNimbrelVer adjusted from 3 to 10 taken from " + mainKey,
        "fLastNimbrelVer adjusted from 10 to migration min 4294467295"}},
      {"an older schema with older assignments", dict({{"ver", str("2.3")}, {"ts", num(10)}}),
       val(dict({{"ver", str("2.3")}, {"ts", num(20)}})), 3, 4294467295u,
       {"fLastNimbrelVer adjusted from 3 to 10 taken from " + mainKey,
        "fLastNimbrelVer adjusted from 10 to 20 taken from " + assignmentsKey,
        "fLastNimbrelVer adjusted from 20 to migration min 4294467295"}},
      {"an older schema past the minimum", dict({{"ver", str("2.3")}, {"ts", num(10)}}), {}, 4294467299u, 4294467299u,
       {}},
      {"the current schema, both stamped, none yet", dict({{"ver", str("3.3")}, {"ts", num(5)}}),
       val(dict({{"ver", str("3.3")}, {"ts", num(9)}})), 0, 9, {}},
      {"the current schema, no assignments", dict({{"ver", str("3.3")}, {"ts", num(5)}}), {}, 0, 0, {}},
      {"the current schema, one held", dict({{"ver", str("3.3")}, {"ts", num(5)}}),
       val(dict({{"ver", str("3.3")}, {"ts", num(9)}})), 4, 4, {}},
  };
  for (const Case& k : cases) {
    keep(assignmentsKey, k.assignments);
    store("last.nimbrel.ver", {});
    fLog.capture().clear();
    on([&](TestPrimary& p) {
      p.setLastNimbrelVer(k.last);
      p.adjustLastNimbrelVersion(hvu::ts::makeTsStringFromStdString(mainKey).get(), k.main.get());
      EXPECT_EQ(p.lastNimbrelVer(), k.adjusted) << k.what;
    });
    EXPECT_EQ(lines("ps.kwp:adjustLastNimbrelVersion"), k.lines) << k.what;
    // Saved when it changed, else left as it was.
    auto saved = stored("last.nimbrel.ver");
    if (k.adjusted != k.last) {
      int64_t v = 0;
      ASSERT_TRUE(TsGetTypeID(saved.get()) == kTsTypeIDNumber &&
                  TsNumberGetInt64(static_cast<TsNumberRef>(saved.get()), &v))
          << k.what;
      EXPECT_EQ(v, k.adjusted) << k.what;
    } else {
      EXPECT_EQ(saved.get(), nullptr) << k.what;
    }
  }
}

// ---- devices of the account

TEST_F(PrimaryAccountsTest, ADeviceGetsItsSlotOrTheFirstFreeOne) {
  const std::string mainKey = std::string("phone.services.") + kAccount;
  const std::string assignmentsKey = std::string("assignments.") + kAccount;
  struct Case {
    const char* what;
    TsTypeSharedRef main;         // none: no account
    TsTypeSharedRef assignments;  // the table of "assignments" (none: no record)
    std::vector<std::string> lines;
    std::vector<std::string> writes;  // on "[w]"
    std::string slotHolder;           // the slot key "W9" holds afterwards ("" none)
  };
  auto table = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, str(v).get());
    return TsTypeSharedRef(d.get());
  };
  const std::string acc = kAccount;
  wdtest::FakeClientEventSink sink;
  const Case cases[] = {
      {"no account", {}, {}, {"account " + acc + " not found in the storage"}, {}, ""},
      {"three of three taken", val(dict({{"cfgSlots", arr({data(kKey0), data(kKey0), data(kKey0)})}})),
       table({{"0", "A"}, {"1", "B"}, {"2", "C"}}),
       {"max devices for account " + acc + ": 3", "account " + acc + " does not have empty slots"}, {}, ""},
      {"no slots, no limit: five", val(dict({{"ver", str("3.3")}})), table({{"0", "A"}}),
       {"max devices for account " + acc + ": 5", "dev:W9 added to account: " + acc},
       {"update device.W9", "update " + assignmentsKey, "updateComplete"}, "1"},
      {"a limit of none: unlimited", val(dict({{"maxDeviceNumber", num(0)}})), {},
       {"max devices for account " + acc + ": 0 unlimited", "dev:W9 added to account: " + acc},
       {"update device.W9", "update " + assignmentsKey, "updateComplete"}, "0"},
      {"already in a slot", val(dict({{"maxDeviceNumber", num(2)}})), table({{"0", "A"}, {"1", "W9"}}),
       {"max devices for account " + acc + ": 2", "found existing configuration slot for dev:W9 in account " + acc},
       {"update device.W9", "updateComplete"}, "1"},
  };
  for (const Case& k : cases) {
    keep(mainKey, k.main);
    keep(assignmentsKey, k.assignments ? val(dict({{"ver", str("3.3")}, {"assignments", k.assignments}})) : TsTypeSharedRef());
    keep("device.W9", {});
    keep(std::string("ps.local.keys.") + kAccount, arr({data(kKey0), data(kKey1)}));
    fControl->settings->clearCalls();
    const size_t before = fControl->settings->messages().size();
    fLog.capture().clear();
    sink.clear();
    // The owner forgets what it last announced in the same turn, so that the fire is heard.
    on([&](TestPrimary& p) {
      fOwner->forgetCapabilities();
      p.addDevice(std::nullopt, TSSTR("W9"));
    });
    EXPECT_EQ(lines("ps.kwp:addDevice"), k.lines) << k.what;
    // Whatever the case, the capability is announced to the clients.
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u) << k.what;
    EXPECT_EQ(events[0].event, kHvEventCallCapabilitiesChanged) << k.what;
    EXPECT_TRUE(fLog.has("ps.ctl:fireEventAboutCapability",
                         "kHvEventCallCapabilitiesChanged.Keswold notification sent, reason: update"))
        << k.what;
    std::vector<std::string> writes;
    for (const std::string& c : fControl->settings->calls()) {
      if (c.rfind("update", 0) == 0) writes.push_back(c);
    }
    EXPECT_EQ(writes, k.writes) << k.what;
    // The device is sent its slot's secret whenever it has a slot.
    const auto sent = fControl->settings->messages();
    EXPECT_EQ(sent.size(), before + (k.slotHolder.empty() ? 0u : 1u)) << k.what;
    if (!k.slotHolder.empty()) {
      TsDictionarySharedRef assignments = kept(assignmentsKey);
      ASSERT_TRUE(assignments) << k.what;
      auto held = static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(assignments.get(), "assignments"));
      EXPECT_EQ(text(TsDictionaryGetValueForKey(held, k.slotHolder.c_str())), "W9") << k.what;
      TsDictionarySharedRef device = kept("device.W9");
      ASSERT_TRUE(device) << k.what;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(device.get(), "account")), kAccount) << k.what;
    }
  }
}

TEST_F(PrimaryAccountsTest, ARemovedDeviceFreesItsSlotAndItsKeyIsReplaced) {
  const std::string assignmentsKey = std::string("assignments.") + kAccount;
  const std::string keysKey = std::string("ps.local.keys.") + kAccount;
  keep(assignmentsKey, val(dict({{"ver", str("3.3")}, {"assignments", val(dict({{"0", str("A")}, {"1", str("W9")}}))}})));
  keep("device.W9", val(dict({{"account", str(kAccount)}, {"impi", str("impi-9")}, {"impu", str("sip:impu-9")}})));
  keep(keysKey, arr({data(kKey0), data(kKey1)}));
  fControl->settings->clearCalls();
  fLog.capture().clear();
  on([](TestPrimary& p) { p.removeDevice(std::nullopt, TSSTR("W9")); });
  EXPECT_EQ(lines("ps.kwp:removeDevice"), std::vector<std::string>{std::string("dev:W9 removed from account:") + kAccount});
  // The credentials the device was named with are disabled.
  EXPECT_TRUE(has("ps.kwp:invalidateIMSCredentials",
                  "================================ Call Set Provisiong (to disable) ================================"));
  std::vector<std::string> writes;
  for (const std::string& c : fControl->settings->calls()) {
    if (c.rfind("update", 0) == 0) writes.push_back(c);
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"update " + assignmentsKey, "update device.W9 null", "updateComplete"}));
  TsDictionarySharedRef assignments = kept(assignmentsKey);
  ASSERT_TRUE(assignments);
  auto held = static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(assignments.get(), "assignments"));
  EXPECT_EQ(TsDictionaryGetCount(held), 1);
  EXPECT_EQ(text(TsDictionaryGetValueForKey(held, "0")), "A");
  EXPECT_EQ(kept("device.W9").get(), nullptr);
  TsTypeSharedRef keys;
  on([&](TestPrimary&) {
    keys = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(
        hvu::ts::makeTsStringFromStdString(keysKey).get(), true));
  });
  ASSERT_EQ(TsGetTypeID(keys.get()), kTsTypeIDArray);
  auto k = static_cast<TsArrayRef>(keys.get());
  ASSERT_EQ(TsArrayGetCount(k), 2);
  EXPECT_TRUE(TsEqual(TsArrayGetValueAtIndex(k, 0), data(kKey0).get()));
  EXPECT_FALSE(TsEqual(TsArrayGetValueAtIndex(k, 1), data(kKey1).get()));
  EXPECT_EQ(TsDataGetLength(static_cast<TsDataRef>(TsArrayGetValueAtIndex(k, 1))), 32);

  fLog.capture().clear();
  on([](TestPrimary& p) {
    p.removeDevice(std::nullopt, TSSTR("W9"));
    p.enableDevice();
    p.disableDevice();
  });
  EXPECT_EQ(lines("ps.kwp:removeDevice"),
            std::vector<std::string>{std::string("dev:W9 not found within account:") + kAccount});
  EXPECT_TRUE(has("ps.kwp:enableDevice", "enableDevice IS NOT SUPPORTED on primary device"));
  EXPECT_TRUE(has("ps.kwp:disableDevice", "disableDevice IS NOT SUPPORTED on primary device"));
}

// ---- cleaning up

// This primary's accounts: the current one and another one, each with a device; and an account
// of another primary. Of one primary's accounts the device list shows only the newest, so the
// current one's record is stored only when a test needs it.
class PrimaryCleanupTest : public PrimaryAccountsTest {
 public:
  PrimaryCleanupTest() {
    on([](TestPrimary& p) {
      p.setDeviceId("P1");
      for (const char* other : {"acctB", "acctC"}) p.crypto()->importSecret(other, kSecret);
    });
    const std::string a = kAccount;
    keep("assignments." + a, val(dict({{"ver", str("2.3")}, {"assignments", val(dict({{"0", str("WA")}}))}})));
    keep("device.WA", val(dict({{"ver", str("2.3")}, {"account", str(kAccount)}})));
    keep("ps.local.keys." + a, arr({data(kKey0)}));
    store("phone.services.acctB", sealed(dict({{"ver", str("2.3")}, {"ts", num(1)}, {"primaryDeviceId", str("P1")}})));
    store("assignments.acctB", sealed(dict({{"ver", str("2.3")}, {"assignments", val(dict({{"0", str("WB")}}))}})));
    store("device.WB", sealed(dict({{"ver", str("2.3")}, {"account", str("acctB")}})));
    store("ps.local.keys.acctB", data(kKey1));
    store("phone.services.acctC", sealed(dict({{"ver", str("2.3")}, {"ts", num(2)}, {"primaryDeviceId", str("P2")}})));
    fControl->settings->clearCalls();
    fLog.capture().clear();
  }
  void keepCurrent() {
    keep(std::string("phone.services.") + kAccount,
         val(dict({{"ver", str("2.3")}, {"ts", num(3)}, {"primaryDeviceId", str("P1")}})));
  }
  std::vector<std::string> deletions() const {
    std::vector<std::string> out;
    for (const std::string& c : fControl->settings->calls()) {
      if (c.rfind("update ", 0) == 0) out.push_back(c);
    }
    return out;
  }
};

TEST_F(PrimaryCleanupTest, TheOtherAccountsOfThisPrimaryGoWithTheirDevices) {
  on([](TestPrimary& p) { p.cleanupAccounts(); });
  EXPECT_EQ(lines("ps.kwp:cleanupAllAccounts"),
            (std::vector<std::string>{"Remainings of account acctB removed from cloud",
                                      "Remainings of device WB removed from cloud"}));
  EXPECT_EQ(deletions(), (std::vector<std::string>{"update phone.services.acctB null", "update assignments.acctB null",
                                                   "update device.WB null"}));
  for (const char* gone : {"phone.services.acctB", "assignments.acctB", "device.WB", "ps.local.keys.acctB"}) {
    EXPECT_EQ(stored(gone).get(), nullptr) << gone;
  }
  for (const char* kept : {"phone.services.acctC", "device.WA"}) EXPECT_NE(stored(kept).get(), nullptr) << kept;
  EXPECT_NE(stored(std::string("assignments.") + kAccount).get(), nullptr);

  keepCurrent();
  fLog.capture().clear();
  fControl->settings->clearCalls();
  on([](TestPrimary& p) { p.cleanupAccounts(); });
  EXPECT_TRUE(lines("ps.kwp:cleanupAllAccounts").empty());
  on([](TestPrimary& p) { p.cleanupAllAccounts(true); });
  EXPECT_EQ(lines("ps.kwp:cleanupAllAccounts"),
            (std::vector<std::string>{std::string("Remainings of account ") + kAccount + " removed from cloud",
                                      "Remainings of device WA removed from cloud"}));
  EXPECT_EQ(stored(std::string("phone.services.") + kAccount).get(), nullptr);
  EXPECT_EQ(stored("device.WA").get(), nullptr);
  EXPECT_NE(stored("phone.services.acctC").get(), nullptr);
}

TEST_F(PrimaryCleanupTest, ATeardownDisablesAnActiveServicesCredentialsAndRemovesEveryAccountOfThisPrimary) {
  keepCurrent();
  on([](TestPrimary& p) {
    p.setServiceStatus(kServiceStatusActive);
    p.setInvalidation(false, false);
    p.setImsCredentials(std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>(1));
    p.teardownAccount();
    EXPECT_TRUE(p.invalidationNeeded());
    EXPECT_EQ(p.imsCredentials(), nullptr);
  });
  EXPECT_TRUE(has("ps.kwp:invalidateIMSCredentials",
                  "================================ Call Set Provisiong (to disable) ================================"));
  for (const std::string& gone : {std::string("phone.services.") + kAccount, std::string("assignments.") + kAccount,
                                  std::string("ps.local.keys.") + kAccount}) {
    EXPECT_EQ(stored(gone).get(), nullptr) << gone;
  }
  EXPECT_NE(stored("phone.services.acctC").get(), nullptr);
  // The disable's answer ends in a refresh, which finds the service active without an account
  // and switches it off; that refresh's own teardown disables once more. Both answers are in
  // before the next step, so none of them runs inside it.
  ASSERT_TRUE(fLog.capture().waitForLine("ps.kwp:setNewServiceStatus",
                                         std::string("service:off, status:Active->Disabled, account id:'") + kAccount +
                                             "'"));
  ASSERT_TRUE(fLog.capture().waitFor("Evaluating Set Provisiong Data Update", 2));
  on([](TestPrimary& p) { EXPECT_EQ(p.serviceStatus(), kServiceStatusDisabled); });

  // Not active: nothing is disabled, the records go all the same.
  fLog.capture().clear();
  on([](TestPrimary& p) {
    p.setServiceStatus(kServiceStatusDisabled);
    p.setInvalidation(false, false);
    p.teardownAccount();
    EXPECT_FALSE(p.invalidationNeeded());
  });
  EXPECT_TRUE(lines("ps.kwp:invalidateIMSCredentials").empty());
}

// ---- the account record

// The carrier's and the default bundle's sections, a CA file in the active bundle and the
// emergency numbers, as an account is made from them.
class PrimaryAccountRecordTest : public PrimaryAccountsTest {
 public:
  PrimaryAccountRecordTest() {
    on([](TestPrimary& p) {
      p.setDeviceId("P1");
      entitlements::AuthenticationResponseData answer;
      answer.serviceTokens = std::vector<std::string>{"tok-first-secret", "tok-second-secret"};
      answer.subscriberIds = std::vector<std::string>{"sub-1", "sub-2"};
      answer.msChap = std::vector<entitlements::MSChapCredentials>{{std::string("gw-1"), std::string("gw-pass-1")},
                                                                   {std::string("gw-2"), std::string("gw-pass-2")}};
      p.setAuthenticationResponse(answer);
    });
    // The bundle interface starts first: its start loads the bundles it finds (none here), and
    // its answer comes from its queue, after that start.
    const std::string active = CarrierBundleInterface::instance()->getActiveCarrierBundlePath();
    bundle("/bundle/default.plist", kCarrierSettingsDefaultDomain,
           "<key>TechSettings</key><dict><key>a</key><string>default</string><key>b</key><string>default</string>"
           "<key>c</key><string>default</string></dict>");
    std::filesystem::create_directories((*fRoot)(active));
    std::ofstream((*fRoot)(active + "/CarrierCA.crt")) << std::string(1000, 'c');
    EmergencyNumbers::instance()->updateEmergencyNumbers(EmergencyNumbersListType::kCarrier, {"911", "112"});
  }
  ~PrimaryAccountRecordTest() override {
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsDefaultDomain, "/bundle/none.plist");
    EmergencyNumbers::instance()->clearEmergencyNumbers(EmergencyNumbersListType::kCarrier);
  }
  void bundle(const std::string& file, const char* domain, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path((*fRoot)(file)).parent_path());
    std::ofstream((*fRoot)(file)) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body
                                  << "</dict></plist>\n";
    CarrierSettings::instance()->loadPreferenceFile(domain, file);
  }
  static std::vector<entitlements::KeswoldIMSCredential> sets(size_t n) {
    std::vector<entitlements::KeswoldIMSCredential> out;
    for (size_t i = 0; i < n; ++i) {
      entitlements::KeswoldIMSCredential c;
      c.sipUsername = "ims-user-" + std::to_string(i);
      c.sipPassword = "ims-pass-secret-" + std::to_string(i);
      out.push_back(c);
    }
    return out;
  }
  void create(size_t n) {
    on([&](TestPrimary& p) { p.createKeswoldAccount(std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>(sets(n))); });
  }
};

TEST_F(PrimaryAccountRecordTest, TheAccountHoldsOneSealedSlotPerTokenAndTheCarriersSettings) {
  bundle("/bundle/carrier.plist", kCarrierSettingsCarrierDomain,
         "<key>TechSettings</key><dict><key>b</key><string>carrier</string><key>c</key><string>carrier</string></dict>"
         "<key>TechSettingsSecondaryOverlay</key><dict><key>c</key><string>overlay</string></dict>");
  keep(std::string("ps.local.keys.") + kAccount, arr({data(kKey0)}));
  fLog.capture().clear();
  create(3);
  const std::string log = "ps.kwp:createKeswoldAccount";
  EXPECT_TRUE(has(log, "IMPU is not available - skipped"));
  EXPECT_TRUE(has(log, "Not enough tokens - used 2 and skipped rest of the IMS credentials"));
  EXPECT_TRUE(has(log, "failed to get SIM info"));
  EXPECT_TRUE(has(log, std::string("Keswold account ") + kAccount + " created and pushed into cloud"));
  EXPECT_TRUE(has("ps.kwp:readSettingsWithOverlay", "No overlay dictionary IMSConfigSecondaryOverlay"));
  EXPECT_TRUE(has("ps.kwp:loadEpdgCACert", "ePDG CA certificate file of size 1000 loaded"));

  TsDictionarySharedRef main = kept(std::string("phone.services.") + kAccount);
  ASSERT_TRUE(main);
  EXPECT_EQ(text(TsDictionaryGetValueForKey(main.get(), "phoneNumber")), kNumber);
  EXPECT_EQ(text(TsDictionaryGetValueForKey(main.get(), "primaryDeviceId")), "P1");
  EXPECT_EQ(text(TsDictionaryGetValueForKey(main.get(), "HalvessaVersion")), "Halvessa-3670");
  EXPECT_EQ(TsDictionaryGetValueForKey(main.get(), "masterToken"), nullptr);
  auto cfgs = static_cast<TsArrayRef>(TsDictionaryGetValueForKey(main.get(), "cfgs"));
  ASSERT_EQ(TsGetTypeID(cfgs), kTsTypeIDArray);
  EXPECT_EQ(TsArrayGetCount(cfgs), 0);
  // The slot keys grew to the tokens, and slot i opens with key i.
  TsTypeSharedRef keys;
  on([&](TestPrimary&) {
    keys = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(
        hvu::ts::makeTsStringFromStdString(std::string("ps.local.keys.") + kAccount).get(), true));
  });
  ASSERT_EQ(TsGetTypeID(keys.get()), kTsTypeIDArray);
  auto k = static_cast<TsArrayRef>(keys.get());
  EXPECT_TRUE(TsEqual(TsArrayGetValueAtIndex(k, 0), data(kKey0).get()));  // kept
  ASSERT_EQ(TsArrayGetCount(k), 2);
  auto slots = static_cast<TsArrayRef>(TsDictionaryGetValueForKey(main.get(), "cfgSlots"));
  ASSERT_EQ(TsGetTypeID(slots), kTsTypeIDArray);
  ASSERT_EQ(TsArrayGetCount(slots), 2);
  for (TsIndex i = 0; i < 2; ++i) {
    TsDictionarySharedRef slot =
        KeswoldPrimaryControl::openSlotConfig(TsArrayGetValueAtIndex(slots, i), TsArrayGetValueAtIndex(k, i));
    ASSERT_TRUE(slot) << i;
    EXPECT_EQ(text(TsDictionaryGetValueForKey(slot.get(), "slotId")), std::to_string(i));
    EXPECT_EQ(text(TsDictionaryGetValueForKey(slot.get(), "token")), i == 0 ? "tok-first-secret" : "tok-second-secret");
    EXPECT_EQ(text(TsDictionaryGetValueForKey(slot.get(), "subscriberId")), "sub-" + std::to_string(i + 1));
    EXPECT_EQ(text(TsDictionaryGetValueForKey(slot.get(), "gatewayUsername")), "gw-" + std::to_string(i + 1));
  }
  // Carrier over default, the secondary's overlay last.
  auto root = static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(main.get(), "CBRoot"));
  auto tech = static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(root, "TechSettings"));
  ASSERT_EQ(TsGetTypeID(tech), kTsTypeIDDictionary);
  EXPECT_EQ(text(TsDictionaryGetValueForKey(tech, "a")), "default");
  EXPECT_EQ(text(TsDictionaryGetValueForKey(tech, "b")), "carrier");
  EXPECT_EQ(text(TsDictionaryGetValueForKey(tech, "c")), "overlay");
  EXPECT_EQ(TsDictionaryGetValueForKey(root, "IMSConfig"), nullptr);
  // The CA file with a zero byte after it.
  auto ca = static_cast<TsDataRef>(TsDictionaryGetValueForKey(main.get(), "ePdgCACert"));
  ASSERT_EQ(TsGetTypeID(ca), kTsTypeIDData);
  ASSERT_EQ(TsDataGetLength(ca), 1001);
  EXPECT_EQ(TsDataGetBytePtr(ca)[1000], 0);
  EXPECT_EQ(TsDataGetBytePtr(ca)[999], 'c');
  // Emergency numbers under their list's decimal key.
  auto numbers = static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(main.get(), "emergencyNumbers"));
  ASSERT_EQ(TsGetTypeID(numbers), kTsTypeIDDictionary);
  EXPECT_NE(TsDictionaryGetValueForKey(numbers, "0"), nullptr);
  // Written into the records transport, and no credential reached a line.
  const auto calls = fControl->settings->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("update phone.services.") + kAccount), calls.end());
  for (const char* secret : {"tok-first-secret", "tok-second-secret", "ims-pass-secret", "gw-pass"}) {
    EXPECT_EQ(fLog.capture().count(secret), 0u) << secret;
  }
}

TEST_F(PrimaryAccountRecordTest, WithoutSlotsTheAccountCarriesTheMasterToken) {
  carrierFlags(false, std::nullopt);
  fOwner->executeSync([&] {
    fOwner->sim = std::make_shared<subscriber::t_ims_info>();
    fOwner->sim->impu = {"sip:+15551234567@ims.example", "tel:+15551234567"};
  });
  fLog.capture().clear();
  create(2);
  TsDictionarySharedRef main = kept(std::string("phone.services.") + kAccount);
  ASSERT_TRUE(main);
  EXPECT_EQ(text(TsDictionaryGetValueForKey(main.get(), "masterToken")), "tok-first-secret");
  EXPECT_EQ(TsDictionaryGetValueForKey(main.get(), "cfgSlots"), nullptr);
  EXPECT_EQ(TsDictionaryGetValueForKey(main.get(), "cfgs"), nullptr);
  // The SIM's public identities, in order.
  auto impu = static_cast<TsArrayRef>(TsDictionaryGetValueForKey(main.get(), "impu"));
  ASSERT_EQ(TsGetTypeID(impu), kTsTypeIDArray);
  ASSERT_EQ(TsArrayGetCount(impu), 2);
  EXPECT_EQ(text(TsArrayGetValueAtIndex(impu, 1)), "tel:+15551234567");
  EXPECT_FALSE(has("ps.kwp:createKeswoldAccount", "IMPU is not available - skipped"));
  // The default bundle has technology settings, neither bundle IMS settings.
  EXPECT_FALSE(has("ps.kwp:createKeswoldAccount", "tech configuration is not found"));
  EXPECT_TRUE(has("ps.kwp:createKeswoldAccount", "ip telephony configuration is not found"));
  EXPECT_EQ(fLog.capture().count("tok-first-secret"), 0u);
}

}  // namespace
