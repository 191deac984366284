// A PDP context's entities in the network configuration store: its service ID, the IPv4 entity,
// the merged DNS servers and the clean-up when a family goes offline, on the real store.

#include "Source/PDPStoreEntities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TsValues.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace {

using wdtest::tsString;
using wdtest::tsStrings;
using wdtest::tsTexts;
using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

std::string key(TsStringRef domain, const std::string& id, TsStringRef entity) {
  // The create call returns an owned string that adopt releases; the view points into it, so the
  // text is copied out before k goes. `id` is used as given, which lets the writer test pass a
  // pattern in its place.
  auto k = TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(domain, tsString(id).get(), entity));
  return std::string(TsStringGetView(k.get()));
}

TsSharedRef<TsDictionaryRef> dnsEntity(const std::vector<std::string>& servers) {
  auto list = tsStrings(servers);
  TsStringRef keys[] = {kQcxPropNetDNSServerAddresses};
  TsTypeRef values[] = {list.get()};
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 1));
}

// Returns void because ASSERT_TRUE needs that: a refused set ends this helper, not the calling
// test.
void setInterface(const std::string& id, const char* type, const char* device) {
  auto typeText = tsString(type);
  auto deviceText = tsString(device);
  TsStringRef keys[] = {kQcxPropNetInterfaceType, kQcxPropNetInterfaceDeviceName};
  TsTypeRef values[] = {typeText.get(), deviceText.get()};
  auto entity = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 2));
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key(kQcxDynamicStoreDomainSetup, id, kQcxEntNetInterface)).get(),
                                      entity.get()));
}

// Null when the key is absent. In stored(dns).get() the owner is a temporary that lives to the end
// of the full expression, so don't keep the bare pointer in a variable.
TsTypeSharedRef stored(const std::string& k) {
  return TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, tsString(k).get()));
}

// The store and its test switches are process-wide, so each test restarts the store on both sides
// and puts the switches back; otherwise services or a refusal would carry over into the next test.
class PDPStoreEntitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { confluxa::testing::simulateRestart(); }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so a test that stops between its two setRefuseSets
    // calls leaves nothing switched.
    pdp::testing::setServiceEntryWriter(true, true);
    confluxa::testing::setRefuseSets(false);
    confluxa::testing::simulateRestart();
  }
  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(PDPStoreEntitiesTest, TheServiceIDIsThatOfTheUnitsSetupInterface) {
  auto none = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_TRUE(fLogs.has("DATA:pdp:findServiceID", "Found no interfaces"));

  // Unit n belongs to device "ip<n + 1>", so unit 0 looks for ip1. This entry has that device but
  // another type, and must be passed over for svc-0.
  setInterface("other", "Ethernet", "ip1");
  setInterface("svc-0", "com.vorlane.Wendmire", "ip1");
  setInterface("svc-1", "com.vorlane.Wendmire", "ip2");
  struct Case {
    int32_t unit;
    const char* id;  // null: none
  } cases[] = {{0, "svc-0"}, {1, "svc-1"}, {2, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    auto id = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(c.unit));
    if (c.id) {
      ASSERT_NE(id.get(), nullptr);
      EXPECT_EQ(TsStringGetView(id.get()), c.id);
    } else {
      EXPECT_EQ(id.get(), nullptr);
    }
  }
  // The one line comes from the empty store at the start. Unit 2 finds no match either, but with
  // other units' interfaces present that isn't logged.
  EXPECT_EQ(fLogs.count("DATA:pdp:findServiceID", "Found no interfaces"), 1u);
}

TEST_F(PDPStoreEntitiesTest, TheServiceEntryWriterPublishesEachUnitsSetupInterfaceUnderOneID) {
  // The whole list of recorded calls is compared below, so it has to start empty.
  packet_data_standins::testing::clear();
  ASSERT_TRUE(pdp::writeServiceEntryToConfluxaStore(0, 0));
  ASSERT_TRUE(pdp::writeServiceEntryToConfluxaStore(1, 0));
  auto first = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));
  ASSERT_NE(first.get(), nullptr);
  auto second = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(1));
  ASSERT_NE(second.get(), nullptr);
  EXPECT_FALSE(TsEqual(first.get(), second.get()));
  EXPECT_FALSE(fLogs.has("DATA:pdp:findServiceID", "Found no interfaces"));  // the writer looks quietly

  // Present: nothing new. Gone after a restart: back under the same ID.
  ASSERT_TRUE(pdp::writeServiceEntryToConfluxaStore(0, 1));
  // The ID part is a regular expression matching one path component, so this collects the Setup
  // interface of every service. A count of 2 means the third write, again for unit 0, added none.
  auto pattern = key(kQcxDynamicStoreDomainSetup, "[^/]+", kQcxEntNetInterface);
  auto all = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(nullptr, nullptr, tsStrings({pattern}).get()));
  EXPECT_EQ(TsDictionaryGetCount(all.get()), 2);
  confluxa::testing::simulateRestart();
  ASSERT_TRUE(pdp::writeServiceEntryToConfluxaStore(0, 1));
  auto again = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));
  EXPECT_TRUE(TsEqual(again.get(), first.get()));
  EXPECT_EQ(packet_data_standins::testing::calls(),
            (std::vector<std::string>{"writeServiceEntryToConfluxaStore(0, 0)", "writeServiceEntryToConfluxaStore(1, 0)",
                                      "writeServiceEntryToConfluxaStore(0, 1)", "writeServiceEntryToConfluxaStore(0, 1)"}));

  // What a test makes it do instead.
  confluxa::testing::simulateRestart();
  pdp::testing::setServiceEntryWriter(false, true);
  EXPECT_FALSE(pdp::writeServiceEntryToConfluxaStore(0, 0));
  // The first flag is the writer's answer, the second whether it publishes. With (true, false) the
  // call for unit 1 answers true, yet findServiceID(1) stays null: true alone doesn't prove that a
  // service ID exists.
  pdp::testing::setServiceEntryWriter(true, false);
  EXPECT_TRUE(pdp::writeServiceEntryToConfluxaStore(1, 0));
  pdp::testing::setServiceEntryWriter(true, true);
  auto none = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(1));
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(PDPStoreEntitiesTest, TheIPv4EntityNamesTheInterfaceAndAHostRoute) {
  auto entity = TsSharedRef<TsDictionaryRef>::adopt(pdp::createIPv4Entity(IPAddress("10.64.0.5"), "pdp_ip0"));
  ASSERT_NE(entity.get(), nullptr);
  EXPECT_EQ(tsTexts(TsDictionaryGetValueForKey(entity.get(), "Addresses")), std::vector<std::string>{"10.64.0.5"});
  // The router is the interface's own address and the mask covers all 32 bits, so the entity
  // describes a single host.
  EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(entity.get(), "Router"), TSSTR("10.64.0.5")));
  EXPECT_EQ(tsTexts(TsDictionaryGetValueForKey(entity.get(), "SubnetMasks")), std::vector<std::string>{"255.255.255.255"});
  EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(entity.get(), "InterfaceName"), TSSTR("pdp_ip0")));
  EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(entity.get(), "NetworkSignature"), TSSTR("Cellular WAN: pdp_ip0")));
  // The five keys checked above are the whole entity; a sixth would fail here.
  EXPECT_EQ(TsDictionaryGetCount(entity.get()), 5);
  EXPECT_EQ(pdp::createIPv4Entity(IPAddress("2001:db8::a"), "pdp_ip0"), nullptr);
}

TEST_F(PDPStoreEntitiesTest, ThisFamilysServersComeFirstAndTheOtherFamilysStay) {
  const auto ipv6 = dnsEntity({"2001:db8::a", "2001:db8::b", "192.0.2.99"});  // an old IPv4 server is dropped
  const auto ipv4Servers = dnsEntity({"192.0.2.1", "2001:db8::a"});
  struct Case {
    const char* what;
    uint32_t family;
    const char* primary;
    const char* secondary;
    TsDictionaryRef current;
    bool prefer;
    bool allowNoDNS;
    std::vector<std::string> servers;  // empty with `refused`
    bool refused;
  } cases[] = {
      {"both families", 1, "192.0.2.1", "192.0.2.2", ipv6.get(), false, false,
       {"192.0.2.1", "192.0.2.2", "2001:db8::a", "2001:db8::b"}, false},
      {"PreferPrimaryDNS", 1, "192.0.2.1", "192.0.2.2", ipv6.get(), true, false,
       {"192.0.2.1", "2001:db8::a", "192.0.2.2", "2001:db8::b"}, false},
      {"a zero secondary is left out", 1, "192.0.2.1", "0.0.0.0", nullptr, false, false, {"192.0.2.1"}, false},
      {"no own servers, allowed", 1, "0.0.0.0", "0.0.0.0", ipv6.get(), true, true, {"2001:db8::a", "2001:db8::b"}, false},
      {"no own servers, refused", 1, "0.0.0.0", "0.0.0.0", ipv6.get(), false, false, {}, true},
      {"IPv6 keeps the IPv4 servers", 2, "2001:db8::c", "0.0.0.0", ipv4Servers.get(),
       false, false, {"2001:db8::c", "192.0.2.1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    // The callback decides whether having no own servers is acceptable. It counts even when the
    // other family has servers to keep: the refused row gives null although `current` holds ::a
    // and ::b.
    auto list = TsSharedRef<TsArrayRef>::adopt(pdp::createDNSServerList(
        0, c.family, IPAddress(c.primary), IPAddress(c.secondary), c.current, c.prefer, [&] {
          asked = true;
          return c.allowNoDNS;
        }));
    if (c.refused) {
      EXPECT_EQ(list.get(), nullptr);
      EXPECT_TRUE(fLogs.has("DATA:pdp:buildDNSDictionary", "Empty DNS Servers list is not allowed for Unit 0"));
    } else {
      EXPECT_EQ(tsTexts(list.get()), c.servers);
    }
    EXPECT_EQ(asked, c.servers.empty() || std::string(c.primary) == "0.0.0.0");  // asked only for an empty own list
  }
}

TEST_F(PDPStoreEntitiesTest, OfflineKeepsTheOtherFamilysServersAndFailsWhenTheStoreRefuses) {
  setInterface("svc-0", "com.vorlane.Wendmire", "ip1");
  const std::string dns = key(kQcxDynamicStoreDomainState, "svc-0", kQcxEntNetDNS);
  const std::string ipv4 = key(kQcxDynamicStoreDomainState, "svc-0", kQcxEntNetIPv4);
  const std::string ipv6 = key(kQcxDynamicStoreDomainState, "svc-0", kQcxEntNetIPv6);
  auto v4 = TsSharedRef<TsDictionaryRef>::adopt(pdp::createIPv4Entity(IPAddress("10.64.0.5"), "pdp_ip0"));
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(ipv4).get(), v4.get()));
  // The IPv6 key gets the IPv4 dictionary as a filler: the test asks whether the key exists, not
  // what it holds.
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(ipv6).get(), v4.get()));
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(dns).get(),
                                      dnsEntity({"192.0.2.1", "192.0.2.2", "2001:db8::a", "2001:db8::b"}).get()));

  // A store that refuses the set: a failure, and everything stays published.
  confluxa::testing::setRefuseSets(true);
  // Going offline has to rewrite the DNS entity, because the IPv6 servers stay. When that set is
  // refused, the IPv4 entity must survive too, so that the same call can succeed later, as it does
  // below.
  EXPECT_FALSE(pdp::cleanupStoreOnOffline(0, pdp::kFamilyIPv4));
  confluxa::testing::setRefuseSets(false);
  EXPECT_NE(stored(ipv4).get(), nullptr);
  EXPECT_EQ(tsTexts(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(stored(dns).get()), "ServerAddresses")).size(), 4u);

  EXPECT_TRUE(pdp::cleanupStoreOnOffline(0, pdp::kFamilyIPv4));
  EXPECT_EQ(stored(ipv4).get(), nullptr);
  EXPECT_NE(stored(ipv6).get(), nullptr);
  EXPECT_EQ(tsTexts(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(stored(dns).get()), "ServerAddresses")),
            (std::vector<std::string>{"2001:db8::a", "2001:db8::b"}));
  // IPv6 is the last family here. No server would be left, so the DNS entity is removed instead of
  // being stored empty.
  EXPECT_TRUE(pdp::cleanupStoreOnOffline(0, pdp::kFamilyIPv6));
  EXPECT_EQ(stored(ipv6).get(), nullptr);
  EXPECT_EQ(stored(dns).get(), nullptr);
  EXPECT_TRUE(fLogs.has("DATA:pdp:cleanupStoreOnOffline", "Doing unit 0 Qcx cleanup while during offline for IPFamily 2"));

  EXPECT_FALSE(pdp::cleanupStoreOnOffline(1, pdp::kFamilyIPv4));  // no service for unit 1
  EXPECT_TRUE(fLogs.has("DATA:pdp:cleanupStoreOnOffline", "failed to get serviceID in unit 1 for IPFamily 1"));
}

}  // namespace
