// The PDP managers on the real network configuration store, with a scripted root helper on real
// sockets recording each request and the counter fake as the link's counters.

#include "Source/OstrelPDPManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Platform/libnumbra/IPv6Service.h"
#include "Source/Events/DataPathEvents.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/FakeDnsServers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ProductConfiguration.h"
#include "Source/PDPStoreEntities.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Source/DataPlatform/CarrierMTUItems.h"
#include "Tests/Source/DataPlatform/FakeLinkCounters.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TsValues.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using wdtest::tsString;
using wdtest::tsStrings;
using wdtest::tsTexts;
using namespace std::chrono_literals;

// Drives PDP managers through bring-up, tear-down, refresh, restart and destruction, and checks
// three outputs after each step: the requests that reached the root helper, the entities published
// in the configuration store, and the log. The base fixture supplies a scripted helper with
// settable answers, carrier settings and link counters; the IPv6 fixture adds scripted address
// services. Store, writer and APN hooks are process-wide, so the fixtures reset them around each
// test. Store notifications arrive on the main run loop, and tests that depend on them must turn
// that loop themselves. The last tests run probes in a private network namespace and check the
// manager registry.
constexpr DataProtocolFamily kV4 = kDataProtocolFamilyIPv4;
constexpr DataProtocolFamily kV6 = kDataProtocolFamilyIPv6;

const IPAddress kAddress("10.64.0.5");
const IPAddress kDns1("192.0.2.1");
const IPAddress kDns2("192.0.2.2");
// Passed as a DNS server it means that none was given; passed as an IPv4 context address it is a
// fatal error.
const IPAddress kZero("0.0.0.0");

std::string text(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : "<none>";
}

uint32_t word(const char* text) { return IPAddress(text).toIPv4Word(); }

// One decoded request to the helper. The last field is a word of flags, not a boolean: it carries
// the up bit and, for requests about the IPv6 side, the family bit as well. The defaulted equality
// lets whole request lists be compared at once.
struct HelperCall {
  uint32_t unit, address, destination, mtu, up;
  bool operator==(const HelperCall&) const = default;
};
// Used by the test framework when a comparison fails. Addresses print in hexadecimal; the stream
// goes back to decimal for the MTU and the flags.
std::ostream& operator<<(std::ostream& os, const HelperCall& c) {
  return os << "(" << c.unit << ", " << std::hex << c.address << ", " << c.destination << std::dec << ", " << c.mtu
            << ", " << c.up << ")";
}

// An IPv4 bring-up names the same address as its own and as the peer's, since the link is
// point-to-point.
HelperCall up(uint32_t unit, const char* address, uint32_t mtu) { return {unit, word(address), word(address), mtu, 1}; }
// A tear-down carries the address being removed and zeros for the rest. An address of zero asks
// for all IPv4 addresses, as the constructor does.
HelperCall down(uint32_t unit, const char* address) { return {unit, word(address), 0, 0, 0}; }

// The create call hands over a reference, which is adopted here so that it is released once the
// text has been copied out.
std::string key(TsStringRef domain, const std::string& id, TsStringRef entity) {
  auto k = TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(domain, tsString(id).get(), entity));
  return std::string(TsStringGetView(k.get()));
}

// The result is empty when the key is absent, so tests use it directly as a condition.
TsTypeSharedRef stored(const std::string& k) {
  return TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, tsString(k).get()));
}

TsSharedRef<TsDictionaryRef> dnsEntity(const std::vector<std::string>& servers) {
  auto list = tsStrings(servers);
  TsStringRef keys[] = {kQcxPropNetDNSServerAddresses};
  TsTypeRef values[] = {list.get()};
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 1));
}

// The mask holds one bit per APN type: 4 has a single bit set, 5 has two, and 0x20000 is 1 << 17,
// type 17 alone.
APNInfo apnWith(uint32_t typeMask, bool allowNoDNS = false) {
  APNInfo apn;
  apn.fApn = "test.apn";
  apn.fTypeMask = typeMask;
  apn.fAllowNoDNS = allowNoDNS;
  return apn;
}

// Runs main-loop turns until `done` holds (or a bound on turns passed).
template <typename F>
bool runMainLoopUntil(F done) {
  // The condition is tested before each turn, so one that already holds costs no turn. 400 turns
  // of at most 50 ms bound the waiting at about 20 seconds, and the final call also counts what
  // the last turn did.
  for (int i = 0; i < 400 && !done(); ++i) ts::RunLoop::main()->runInMode(50ms, true);
  return done();
}

// Each test starts from a restarted, empty store and a helper that answers success. A test changes
// an answer, a carrier item or a hook before the step it wants to influence.
class OstrelPDPManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A restart drops what an earlier test published, so service IDs and State entities do not
    // leak into this one.
    confluxa::testing::simulateRestart();
    packet_data_standins::testing::clear();
    bindCarrierSettings(&fCarrier);
    fHelper = std::make_unique<wdtest::ScriptedHelper>(
        kWdRootHelperServiceName, [this](hipc::Message& request, hipc::Message* reply) {
          wdhelper::ConfigureInterfaceRequest in{};
          // Bytes that do not decode get an invalid-argument answer rather than a success, so a
          // malformed request shows up as a failed bring-up or tear-down.
          const bool decoded = wdhelper::fromBytes(request.bytes, &in);
          wdhelper::ReturnCodeReply out{};
          // The reply's message id is the request's id plus a fixed offset, which ties the answer
          // to its request.
          out.head = wdhelper::makeHeader(wdhelper::kBitsReply, sizeof out, 0, request.id() + wdhelper::kReplyIdOffset);
          out.ndr = wdhelper::kNdrRecord;
          // The up bit selects the answer, so a test can let bring-ups succeed while tear-downs
          // fail, or the reverse.
          out.retCode = !decoded                       ? wdhelper::kHelperInvalidArgument
                        : (in.up & wdhelper::kConfigureUp) ? fUpAnswer.load()
                                                            : fDownAnswer.load();
          reply->bytes = wdhelper::toBytes(out);
        });
    ASSERT_TRUE(fHelper->listening());
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    // These hooks and the two fake DNS pointers outlive the fixture. They go back to their
    // defaults here, also when a test ended early on a failed assertion.
    pdp::testing::setServiceEntryWriter(true, true);
    confluxa::testing::setRefuseSets(false);
    ostrel_pdp_config::testing::setAPNAtIndex(0, std::nullopt);
    gFakePrimaryDns = gFakeSecondaryDns = nullptr;
    confluxa::testing::simulateRestart();
  }

  std::vector<HelperCall> calls() const {
    std::vector<HelperCall> out;
    for (size_t i = 0; i < fHelper->requestCount(); ++i) {
      wdhelper::ConfigureInterfaceRequest in{};
      // A request that does not decode is left out, so positions in the result count decoded
      // requests.
      if (wdhelper::fromBytes(fHelper->request(i).bytes, &in)) {
        out.push_back({in.unit, in.address, in.destination, in.mtu, in.up});
      }
    }
    return out;
  }
  std::vector<HelperCall> callsSince(size_t first) const {
    auto all = calls();
    // The start is clamped to the size: a mark beyond the end gives an empty list, not an invalid
    // range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }
  bool logged(const std::string& text) const {
    for (const auto& t : fLogs.capture().texts()) {
      // The whole text must match, whatever category it was logged under. Tests that care about
      // the category ask the log server instead.
      if (t == text) return true;
    }
    return false;
  }
  // An empty string means that the store has no service for the unit.
  std::string serviceID(int32_t unit = 0) const {
    auto id = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(unit));
    return id ? std::string(TsStringGetView(id.get())) : std::string();
  }
  // The service ID is looked up again at each call. A test that checks a key after the manager is
  // gone, or after it removed the Setup entity, therefore saves the ID first and builds the key
  // itself.
  std::string stateKey(TsStringRef entity) const { return key(kQcxDynamicStoreDomainState, serviceID(), entity); }
  // The DNS servers published for unit 0; nullopt when there is no DNS entity.
  std::optional<std::vector<std::string>> dns() const {
    auto v = stored(stateKey(kQcxEntNetDNS));
    // An absent entity gives nullopt, while an entity with no servers gives an empty list. The
    // tests on allowed missing DNS servers depend on that difference.
    if (TsGetTypeID(v.get()) != kTsTypeIDDictionary) return std::nullopt;
    return tsTexts(TsDictionaryGetValue(static_cast<TsDictionaryRef>(v.get()), kQcxPropNetDNSServerAddresses));
  }
  void setMTUItems(std::vector<std::pair<int64_t, int64_t>> items) {  // (size, technology-mask)
    fCarrier.set("MTU", wdtest::createCarrierMTUItems(items));
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier{"com.vorlane.carrier.data"};
  wdtest::FakeLinkCounters fCounters;
  std::atomic<int32_t> fUpAnswer{0};
  std::atomic<int32_t> fDownAnswer{0};
  // Declared last and so destroyed first: the handler reads the two answers above, which must
  // still exist while the helper can serve a request.
  std::unique_ptr<wdtest::ScriptedHelper> fHelper;
};

TEST_F(OstrelPDPManagerTest, ConstructionRegistersForRestartsTakesTheInterfaceDownAndWritesTheEntry) {
  {
    // The inner scope matters: the deregistration lines after it are written by the manager's
    // destructor.
    OstrelPDPManager manager(true, 0);
    EXPECT_TRUE(logged("Disconnect Callback for Dynamic Store registered successfully!"));
    EXPECT_TRUE(logged("Created PDP manager for unit 0"));
    // Both families down at the helper: every IPv4 address, then the IPv6 side, so the link goes.
    EXPECT_EQ(calls(), (std::vector<HelperCall>{{0, 0, 0, 0, 0}, {0, 0, 0, 0, wdhelper::kConfigureFamilyIPv6}}));
    EXPECT_TRUE(fLogs.has("DATA:ot-apn:writeServiceEntryToConfluxaStore", "Did not find the APN settings for 0"));
    // The unit's setup Interface entity names its device ip1; its interface is pdp_ip0.
    EXPECT_FALSE(serviceID(0).empty());
    // A second unit gets a service of its own, and creating it must not disturb unit 0.
    OstrelPDPManager second(false, 1);
    EXPECT_FALSE(serviceID(1).empty());
    EXPECT_NE(serviceID(0), serviceID(1));
    EXPECT_FALSE(logged("unit 0: offline->error"));
  }
  EXPECT_TRUE(logged("Deregistering the Disconnect callback with the Dynamic Store"));
  EXPECT_TRUE(logged("Removing the Run Loop Source on Dynamic Store"));
}

TEST_F(OstrelPDPManagerTest, InterfaceNamesFollowTheUnit) {
  struct Case {
    int32_t unit;
    bool named;
    const char* name;
  } cases[] = {{0, true, "pdp_ip0"}, {1, true, "pdp_ip1"}, {12, true, "pdp_ip12"}, {-1, false, "unchanged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    // The output starts with a marker, so the case of unit -1 shows that a refused unit leaves the
    // caller's string untouched.
    std::string name = "unchanged";
    EXPECT_EQ(pdpInterfaceName(c.unit, name), c.named);
    EXPECT_EQ(name, c.name);
  }
  OstrelPDPManager manager(false, 1);
  // The device name counts from one and the interface name from zero: unit 1 has the interface
  // pdp_ip1 but the device ip2.
  auto entity = stored(key(kQcxDynamicStoreDomainSetup, serviceID(1), kQcxEntNetInterface));
  ASSERT_EQ(TsGetTypeID(entity.get()), kTsTypeIDDictionary);
  EXPECT_EQ(text(TsDictionaryGetValue(static_cast<TsDictionaryRef>(entity.get()), kQcxPropNetInterfaceDeviceName)),
            "ip2");
}

TEST_F(OstrelPDPManagerTest, AWriterThatPublishesNothingLeavesTheServiceIDForLater) {
  // The first flag is the result the writer reports, the second whether it really publishes an
  // entry. Here it claims success and publishes nothing, so construction goes on without a service
  // ID.
  pdp::testing::setServiceEntryWriter(true, false);
  OstrelPDPManager manager(true, 0);
  EXPECT_TRUE(logged("Found no interfaces"));
  EXPECT_TRUE(logged("Did not find the service ID for 0; will try again later"));
  EXPECT_TRUE(calls().empty());  // nothing to clear without a service
  // With no ID anywhere, a bring-up publishes nothing and takes the interface down again.
  EXPECT_FALSE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_TRUE(logged("Cache is also NULL, bailing out, not setting IP address or DNS for Unit 0"));
  // The interface is brought up before the service ID is needed, so the failure has to undo it:
  // one up request, then one down request with the same address. 1450 is the MTU used when the
  // carrier gives no MTU items.
  EXPECT_EQ(calls(), (std::vector<HelperCall>{up(0, "10.64.0.5", 1450), down(0, "10.64.0.5")}));
  EXPECT_FALSE(manager.refreshDNS(kV4, kDns1, kDns2));
  EXPECT_TRUE(logged("Cache is also NULL, bailing out, not setting DNS for Unit 0"));
}

TEST_F(OstrelPDPManagerTest, AFailedServiceEntryPutsBothFamiliesInError) {
  // The writer now reports failure, which is worse than a missing ID: both families enter the
  // error state during construction, and a later bring-up is refused before any request goes to
  // the helper.
  pdp::testing::setServiceEntryWriter(false, true);
  OstrelPDPManager manager(true, 0);
  EXPECT_TRUE(logged("unit 0: offline->error"));
  EXPECT_EQ(fLogs.texts("pkt"),
            (std::vector<std::string>{"Failed to get serviceID for IPV4", "Failed to get serviceID for IPV6"}));
  EXPECT_FALSE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_TRUE(logged("Cannot go online, Error reason = Failed to get serviceID for IPV4"));
  EXPECT_TRUE(calls().empty());
}

// A watcher of the unit's State entities, on the main run loop.
struct Watcher {
  // One list of changed keys per callback, so a test can tell one joint change from two separate
  // ones.
  std::vector<std::vector<std::string>> callbacks;
  QcxDynamicStoreRef store = nullptr;
  ts::RunLoopSourceRef source;
  // Turns false at the first callback on another thread and stays false.
  bool onMainThread = true;
  static void changed(QcxDynamicStoreRef, TsArrayRef keys, void* info) {
    auto* self = static_cast<Watcher*>(info);
    self->onMainThread = self->onMainThread && ts::RunLoop::current()->isMain();
    self->callbacks.push_back(tsTexts(keys));
  }
  Watcher() {
    // The store keeps a pointer to this object as the callback's context, so the watcher has to
    // stay at its address until it is destroyed.
    store = QcxDynamicStoreCreate("test:watch", &Watcher::changed, this);
    // Matches the IPv4 and DNS State entities of any service. Changes to other entities, such as
    // Interface or IPv6, cause no callback.
    auto pattern = tsString("State:/Network/Service/[^/]+/(IPv4|DNS)");
    TsTypeRef patterns[] = {pattern.get()};
    auto list = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(patterns, 1));
    QcxDynamicStoreSetNotificationKeys(store, nullptr, list.get());
    source = QcxDynamicStoreCreateRunLoopSource(store);
    ts::RunLoop::main()->addSource(source);
  }
  ~Watcher() {
    // The source leaves the run loop before the session is released, so no turn of the loop can
    // call into a watcher that is being destroyed.
    ts::RunLoop::main()->removeSource(source);
    QcxDynamicStoreRelease(store);
  }
};

TEST_F(OstrelPDPManagerTest, GoingOnlineBringsTheInterfaceUpAndPublishesBothEntitiesInOneStep) {
  OstrelPDPManager manager(true, 0);
  // Construction already sent its own tear-down requests; the mark keeps them out of the
  // comparison.
  const size_t before = calls().size();
  Watcher watcher;
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_EQ(callsSince(before), (std::vector<HelperCall>{up(0, "10.64.0.5", 1450)}));
  ASSERT_TRUE(runMainLoopUntil([&] { return !watcher.callbacks.empty(); }));
  ASSERT_EQ(watcher.callbacks.size(), 1u);
  // Two keys in a single callback show that the address and the DNS servers were set together.
  // Written separately, a reader could see an address without its servers.
  EXPECT_EQ(watcher.callbacks[0].size(), 2u);
  EXPECT_TRUE(watcher.onMainThread);

  auto v4 = stored(stateKey(kQcxEntNetIPv4));
  ASSERT_EQ(TsGetTypeID(v4.get()), kTsTypeIDDictionary);
  auto entity = static_cast<TsDictionaryRef>(v4.get());
  EXPECT_EQ(tsTexts(TsDictionaryGetValue(entity, kQcxPropNetIPv4Addresses)), std::vector<std::string>{"10.64.0.5"});
  // The router is the interface's own address and the mask is a full 32 bits, because the link has
  // no subnet to describe.
  EXPECT_EQ(text(TsDictionaryGetValue(entity, kQcxPropNetIPv4Router)), "10.64.0.5");
  EXPECT_EQ(tsTexts(TsDictionaryGetValue(entity, kQcxPropNetIPv4SubnetMasks)),
            std::vector<std::string>{"255.255.255.255"});
  EXPECT_EQ(text(TsDictionaryGetValue(entity, kQcxPropInterfaceName)), "pdp_ip0");
  EXPECT_EQ(text(TsDictionaryGetValue(entity, kQcxPropNetSignature)), "Cellular WAN: pdp_ip0");
  EXPECT_EQ(dns(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_TRUE(logged("fIpAddress  10.64.0.5"));
  EXPECT_TRUE(logged("QcxDynamicStoreSetMultiple() result 1 for Unit 0"));
  EXPECT_TRUE(logged("unit 0: offline->online"));

  const size_t online = calls().size();
  // Bringing up a family that is already online with the same values succeeds without another
  // helper request.
  EXPECT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_EQ(calls().size(), online);
  EXPECT_EQ(manager.getContextAddress(kV4), kAddress);
  EXPECT_TRUE(manager.getContextAddress(kV6).isZero());
  manager.goOffline(kV4);
  // The tear-down uses the address remembered from the bring-up, then clears it, so the context
  // address reads as zero afterwards.
  EXPECT_EQ(callsSince(online), (std::vector<HelperCall>{down(0, "10.64.0.5")}));
  EXPECT_TRUE(manager.getContextAddress(kV4).isZero());
  EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv4)));
  EXPECT_EQ(dns(), std::nullopt);
  EXPECT_TRUE(logged("unit 0: online->offline"));
}

TEST_F(OstrelPDPManagerTest, ARemovedSetupEntityIsFoundInTheCache) {
  OstrelPDPManager manager(true, 0);
  // Read before the removal, since the Setup entity removed next is what the lookup needs. The
  // manager copes because it remembered the ID at construction.
  const std::string id = serviceID();
  ASSERT_TRUE(QcxDynamicStoreRemoveValue(nullptr, tsString(key(kQcxDynamicStoreDomainSetup, id, kQcxEntNetInterface)).get()));
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_TRUE(logged("Did not receive Service ID from QcxDynamicStore for Unit 0. Retrieving it from cache"));
  EXPECT_TRUE(logged("Found Service ID from cache for Unit 0, using it"));
  EXPECT_TRUE(stored(key(kQcxDynamicStoreDomainState, id, kQcxEntNetIPv4)));
}

TEST_F(OstrelPDPManagerTest, DNSServersOfBothFamiliesMergeAndLeaveWithTheirFamily) {
  auto exporter = confluxa::ResolverExport::start();
  ASSERT_TRUE(exporter);
  for (bool prefer : {false, true}) {
    SCOPED_TRACE(prefer);
    // Each pass begins with an empty store, so the servers left by one order of preference cannot
    // show up in the other.
    confluxa::testing::simulateRestart();
    fCarrier.clear();
    if (prefer) fCarrier.setBool("PreferPrimaryDNS", true);
    OstrelPDPManager manager(true, 0);
    const std::string id = serviceID();
    const std::string file = "/var/run/confluxa/resolv/" + id + ".conf";
    // The IPv6 servers are planted by hand, with no IPv6 bring-up. The manager tells whose they
    // are by the form of the addresses, not by who wrote them.
    ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(stateKey(kQcxEntNetDNS)).get(),
                                        dnsEntity({"2001:db8::a", "2001:db8::b"}).get()));
    ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
    // With the preference the two families alternate: first IPv4, first IPv6, second IPv4, second
    // IPv6. Without it both IPv4 servers come before both IPv6 servers, which would push the first
    // IPv6 server to third place.
    const std::vector<std::string> merged =
        prefer ? std::vector<std::string>{"192.0.2.1", "2001:db8::a", "192.0.2.2", "2001:db8::b"}
               : std::vector<std::string>{"192.0.2.1", "192.0.2.2", "2001:db8::a", "2001:db8::b"};
    EXPECT_EQ(dns(), merged);
    // The exporter follows the store on its own time, so the file is compared after it has caught
    // up.
    exporter->waitUntilIdle();
    std::string expected = "# pdp_ip0\n";
    for (const auto& s : merged) expected += "nameserver " + s + "\n";
    EXPECT_EQ(wdtest::readFile(fRoot(file)), expected);

    manager.goOffline(kV4);
    EXPECT_EQ(dns(), (std::vector<std::string>{"2001:db8::a", "2001:db8::b"}));
    exporter->waitUntilIdle();
    // The interface comment line has gone from the file along with the IPv4 entity; the planted
    // servers remain.
    EXPECT_EQ(wdtest::readFile(fRoot(file)), "nameserver 2001:db8::a\nnameserver 2001:db8::b\n");
    // The IPv6 family was not brought up here, yet taking it offline still removes its servers.
    // With no server left, the entity and the exported file both disappear.
    manager.goOffline(kV6);
    EXPECT_EQ(dns(), std::nullopt);
    exporter->waitUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(fRoot(file)));
  }
}

// The fake server wins over the caller's, and the carrier's fallback is used when there is
// neither. The secondary server is the caller's in all three cases.
TEST_F(OstrelPDPManagerTest, PrimaryDNSComesFromTheFakeServerTheCallerOrTheCarrierFallback) {
  struct Case {
    const char* what;
    const char* fake;      // null: none
    const char* fallback;  // null: none
    IPAddress dns1;
    std::vector<std::string> published;
  } cases[] = {
      {"the caller's", nullptr, "192.0.2.53", kDns1, {"192.0.2.1", "192.0.2.2"}},
      {"the fallback", nullptr, "192.0.2.53", kZero, {"192.0.2.53", "192.0.2.2"}},
      {"the fake", "198.51.100.7", "192.0.2.53", kDns1, {"198.51.100.7", "192.0.2.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fCarrier.clear();
    if (c.fallback) fCarrier.setString("FallbackDNSAddress", c.fallback);
    gFakePrimaryDns = c.fake;
    OstrelPDPManager manager(true, 0);
    ASSERT_TRUE(manager.goOnline(kAddress, c.dns1, kDns2, kV4, false));
    EXPECT_EQ(dns(), c.published);
    // The fallback line is expected when the fallback was really used: no primary from the caller
    // and no fake.
    EXPECT_EQ(logged("No DNS address given but falling back to carrier's default DNS address: 192.0.2.53"),
              c.dns1.isZero() && !c.fake);
    manager.goOffline(kV4);
    // The second case logs the fallback line and the third expects it to be absent, so the log has
    // to be emptied between them.
    fLogs.capture().clear();
  }
  // The fallback is read from the carrier's domain alone.
  EXPECT_NE(std::find(fCarrier.domainLookups().begin(), fCarrier.domainLookups().end(), "FallbackDNSAddress"),
            fCarrier.domainLookups().end());
}

TEST_F(OstrelPDPManagerTest, AnAPNDecidesWhetherNoDNSServersAreAllowed) {
  // An empty server list is accepted when the APN has the MMS type alone (mask 4), type 17 alone
  // (0x20000), or the explicit permission. Mask 5 adds a second type to MMS and loses the
  // exception, and a missing APN grants none.
  struct Case {
    const char* what;
    std::optional<APNInfo> apn;
    bool online;
    const char* line;
  } cases[] = {
      {"MMS only", apnWith(4), true, "pdp0, allowing no DNS for (MMS-only)"},
      {"type 17 only", apnWith(0x20000), true, "pdp0, allowing no DNS"},
      {"AllowNoDNS", apnWith(5, true), true, "pdp0, APN allows no DNS"},
      {"MMS and another type", apnWith(5), false, "Empty DNS Servers list is not allowed for Unit 0"},
      {"no APN", std::nullopt, false, "Empty DNS Servers list is not allowed for Unit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ostrel_pdp_config::testing::setAPNAtIndex(0, c.apn);
    OstrelPDPManager manager(true, 0);
    const size_t before = calls().size();
    EXPECT_EQ(manager.goOnline(kAddress, kZero, kZero, kV4, false), c.online);
    EXPECT_TRUE(logged(c.line));
    if (c.online) {
      // An entity is published with an empty list, which is not the same as no entity.
      EXPECT_EQ(dns(), std::vector<std::string>{});
      EXPECT_EQ(callsSince(before), (std::vector<HelperCall>{up(0, "10.64.0.5", 1450)}));
    } else {
      EXPECT_EQ(dns(), std::nullopt);
      EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv4)));
      // The servers are checked after the interface came up, so a refusal must take it down again.
      // Without the second request the link would stay configured for a family that is offline.
      EXPECT_EQ(callsSince(before), (std::vector<HelperCall>{up(0, "10.64.0.5", 1450), down(0, "10.64.0.5")}));
      EXPECT_TRUE(manager.getContextAddress(kV4).isZero());
    }
    manager.goOffline(kV4);
    fLogs.capture().clear();
  }
}

TEST_F(OstrelPDPManagerTest, UpdateServiceEntryRecordsItsModeAndKeepsAnUnknownDataMode) {
  // Each item pairs a size with a technology mask: bit 4 belongs to eHRPD and bit 8 to LTE, so the
  // same carrier table gives 1300 or 1400 depending on the recorded mode.
  setMTUItems({{1300, 4}, {1400, 8}});
  OstrelPDPManager manager(true, 0);
  packet_data_standins::testing::clear();
  // The first argument forces the entry to be rewritten; the second says whether the data mode
  // given is known and may be recorded.
  EXPECT_TRUE(manager.updateServiceEntry(true, true, kLTE));
  EXPECT_EQ(manager.getMTU(), 1400);
  EXPECT_TRUE(logged("MTU size 1400 found for current wireless technology LTE (data mode:kLTE). CB mask [LTE]"));
  EXPECT_TRUE(manager.updateServiceEntry(false, false, keHRPD));
  EXPECT_EQ(manager.getMTU(), 1400);  // still LTE
  EXPECT_TRUE(manager.updateServiceEntry(false, true, keHRPD));
  EXPECT_EQ(manager.getMTU(), 1300);
  // The forced write rewrites the entry; the two others find it up to date.
  EXPECT_EQ(fLogs.count("DATA:ot-apn:needsInterfaceConfigUpdate", "APN settings were fine for 0"), 2u);
  pdp::testing::setServiceEntryWriter(false, true);
  EXPECT_FALSE(manager.updateServiceEntry(true, false, kLTE));
  EXPECT_TRUE(logged("pdp0, technology " + asString(WirelessTechnologyList(kWirelessTechnologyLte))));
}

TEST_F(OstrelPDPManagerTest, AResumeReusesTheLastMTUAndANewBringUpReadsTheCarrierAgain) {
  setMTUItems({{1400, 8}});
  OstrelPDPManager manager(true, 0);
  // Records LTE as the current technology, so the item with mask 8 applies and the first bring-up
  // stores 1400 as the last used MTU.
  manager.updateServiceEntry(false, true, kLTE);
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  manager.goOffline(kV4);
  // The carrier's value changes while the family is offline. The next two bring-ups differ in the
  // resume argument alone: the resume keeps 1400, the other takes the new 1300.
  setMTUItems({{1300, 8}});
  size_t before = calls().size();
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, true));
  EXPECT_TRUE(logged("Reason for going online is resume(1). Using last known MTU 1400"));
  EXPECT_EQ(callsSince(before).at(0), up(0, "10.64.0.5", 1400));
  manager.goOffline(kV4);
  before = calls().size();
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_TRUE(logged(
      "Reason for going online is not resume(0) or there is no last knonwn MTU. Using current RAT MTU 1300"));
  EXPECT_EQ(callsSince(before).at(0), up(0, "10.64.0.5", 1300));
}

TEST_F(OstrelPDPManagerTest, HelperFailuresLeaveTheFamilyOfflineOrInErrorUntilItIsTakenOffline) {
  OstrelPDPManager manager(true, 0);
  // A refused bring-up leaves the family offline, not in error, so the next attempt succeeds as
  // soon as the helper does.
  fUpAnswer = wdhelper::kHelperFailed;
  EXPECT_FALSE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_TRUE(logged("Error bringup interface for unit 0 for IPfamily 1"));
  EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv4)));

  fUpAnswer = 0;
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  // A refused tear-down passes through the error state but still finishes: the entities are
  // removed and the family ends offline within the same call, ready for a new bring-up.
  fDownAnswer = wdhelper::kHelperFailed;
  manager.goOffline(kV4);
  EXPECT_TRUE(logged("unable to bring down interface: 5 for IPfamily 1"));
  EXPECT_TRUE(logged("unit 0: online->error"));
  EXPECT_TRUE(logged("unit 0: error->offline"));
  EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv4)));
  fDownAnswer = 0;
  EXPECT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
}

TEST_F(OstrelPDPManagerTest, WithoutARootHelperNothingGoesOnlineOrOffline) {
  OstrelPDPManager manager(true, 0);
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  // With the helper unreachable nothing can be taken down, so the manager keeps its address and
  // its entities instead of claiming to be offline while the link may still be up.
  fHelper.reset();
  manager.goOffline(kV4);  // leaves everything as it was
  EXPECT_EQ(manager.getContextAddress(kV4), kAddress);
  EXPECT_TRUE(stored(stateKey(kQcxEntNetIPv4)));

  // The other direction, on a unit that has no state yet: no helper, no bring-up.
  OstrelPDPManager other(false, 1);
  EXPECT_FALSE(other.goOnline(IPAddress("10.64.0.9"), kDns1, kDns2, kV4, false));
  EXPECT_TRUE(logged("Unable to create Wendmire Helper. Cannot go online"));
}

TEST_F(OstrelPDPManagerTest, AStoreThatRefusesTheCleanUpLeavesTheFamilyInError) {
  OstrelPDPManager manager(true, 0);
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  // Here the helper works and the store does not. Stale entities would remain, so the family stays
  // in error, unlike after a refused tear-down request, where the clean-up still reaches offline.
  confluxa::testing::setRefuseSets(true);
  manager.goOffline(kV4);
  EXPECT_TRUE(logged("unit 0: online->error"));
  EXPECT_FALSE(logged("Unit 0 is offline for IPfamily 1"));
  EXPECT_FALSE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  confluxa::testing::setRefuseSets(false);
  // A repeated tear-down is the way out of the error state: once the store accepts the change, the
  // entity goes and the family is offline.
  manager.goOffline(kV4);
  EXPECT_TRUE(logged("unit 0: error->offline"));
  EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv4)));
}

TEST_F(OstrelPDPManagerTest, IPv6WithoutItsConfigurationServiceFailsTheBringUp) {
  OstrelPDPManager manager(true, 0);
  // A zero address is allowed for IPv6, where the address comes from the service, so this fails
  // because the service is missing and not because of the argument.
  EXPECT_FALSE(manager.goOnline(IPAddress(), kZero, kZero, kV6, false));
  EXPECT_TRUE(logged("Unit 0 going online with IPv6"));
  EXPECT_TRUE(logged("Error bringup interface for unit 0 for IPfamily 2"));
  EXPECT_FALSE(manager.refreshIPv6());
  EXPECT_EQ(manager.isAvailable(), kPDPInterfaceStatusUnknown);
}

TEST_F(OstrelPDPManagerTest, AZeroIPv4AddressStopsTheDaemon) {
  // The threadsafe style starts the test binary anew for the dying part. A plain fork would copy
  // just the calling thread, and locks held by other threads would stay locked in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OstrelPDPManager manager(true, 0);
        manager.goOnline(IPAddress(), kDns1, kDns2, kV4, false);
      },
      "model->fIPFamily == kDataConnectionFamilyIPv6");
}

TEST_F(OstrelPDPManagerTest, RefreshDNSKeepsAPrimaryItIsNotGivenInAnyState) {
  OstrelPDPManager manager(true, 0);
  EXPECT_TRUE(manager.refreshDNS(kV4, kDns1, kDns2));  // offline: published all the same
  EXPECT_EQ(dns(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_TRUE(manager.refreshDNS(kV4, kZero, IPAddress("192.0.2.9")));
  EXPECT_EQ(dns(), (std::vector<std::string>{"192.0.2.1", "192.0.2.9"}));
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  EXPECT_TRUE(manager.refreshDNS(kV4, kZero, IPAddress("192.0.2.9")));
  EXPECT_EQ(dns(), (std::vector<std::string>{"192.0.2.1", "192.0.2.9"}));
}

TEST_F(OstrelPDPManagerTest, StatisticsCountFromTheLastBringUp) {
  OstrelPDPManager manager(true, 0);
  // The counters start at 9, so the zeros below prove that the call writes all four outputs even
  // when the link is missing.
  uint32_t c[4] = {9, 9, 9, 9};
  manager.getStatistics(c[0], c[1], c[2], c[3]);  // a missing link
  EXPECT_EQ(std::vector<uint32_t>(c, c + 4), (std::vector<uint32_t>{0, 0, 0, 0}));

  struct Case {
    const char* what;
    // The differences are taken in unsigned 32-bit arithmetic, so a counter that wrapped still
    // gives the true distance: from 0xFFFFFFF0 to 0x10 is 0x10 - 0xFFFFFFF0 = 0x20.
    pdp::LinkCounters base, now, since;
  } cases[] = {
      {"plain", {10, 20, 1000, 2000}, {13, 25, 1300, 2600}, {3, 5, 300, 600}},
      {"a wrap", {0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u}, {0x10, 0x20, 0x30, 0x40}, {0x20, 0x30, 0x40, 0x50}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The base has to be in place before the bring-up, which records it as the zero point. The
    // reading right after it is therefore zero although the link's counters are not.
    fCounters.set("pdp_ip0", k.base);
    ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
    manager.getStatistics(c[0], c[1], c[2], c[3]);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    fCounters.set("pdp_ip0", k.now);
    manager.getStatistics(c[0], c[1], c[2], c[3]);
    EXPECT_EQ(pdp::LinkCounters({c[0], c[1], c[2], c[3]}), k.since);
    manager.goOffline(kV4);
  }
  fCounters.remove("pdp_ip0");
  manager.getStatistics(c[0], c[1], c[2], c[3]);
  EXPECT_EQ(std::vector<uint32_t>(c, c + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(OstrelPDPManagerTest, ARestartOfTheStoreRepublishesAnOnlineFamilyOnTheMainThread) {
  OstrelPDPManager manager(true, 0);
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  // Construction's write left the entry up to date; clearing the recorded packet-data state lets
  // the test look at the restart alone.
  packet_data_standins::testing::clear();
  confluxa::testing::simulateRestart();
  EXPECT_EQ(dns(), std::nullopt);
  char self[32];
  // The manager puts its own address into its restart lines, so the expected text is built from
  // the same pointer.
  std::snprintf(self, sizeof self, "%p", static_cast<void*>(&manager));
  const std::string published =
      std::string("Previous state of PDP ") + self + " is online. Setting the IPv4 and DNS addresses in QcxDynamicStore";
  EXPECT_FALSE(logged(published));  // nothing runs before a main-loop turn
  // The disconnect callback is delivered through a source on the main run loop, which does nothing
  // until the test turns it.
  ASSERT_TRUE(runMainLoopUntil([&] { return logged(published); }));
  EXPECT_TRUE(logged(std::string("Received the disconnect callback on QcxDynamicStore restart at object: ") + self));
  EXPECT_TRUE(logged(std::string("Writing Service Entry after QcxDynamicStore restart at object: ") + self));
  // Construction and the restart's forced rewrite.
  EXPECT_EQ(fLogs.count("DATA:ot-apn:writeServiceEntryToConfluxaStore",
                        "pdp0, technology " + asString(WirelessTechnologyList())),
            2u);
  EXPECT_TRUE(stored(stateKey(kQcxEntNetIPv4)));
  EXPECT_EQ(dns(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

// The published DNS entity is always one whole list while refreshes race restarts.
TEST_F(OstrelPDPManagerTest, RefreshesRacingRestartsPublishWholeLists) {
  OstrelPDPManager manager(true, 0);
  // Asserted before the thread exists: a fatal assertion returns from the test, and leaving with a
  // thread still joinable would end the process.
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  const std::vector<std::string> a = {"192.0.2.1", "192.0.2.2"};
  const std::vector<std::string> b = {"198.51.100.1", "198.51.100.2"};
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    for (int i = 0; !stop; ++i) {
      const auto& list = i % 2 ? b : a;
      manager.refreshDNS(kV4, IPAddress(list[0]), IPAddress(list[1]));
    }
  });
  int restarts = 0;
  bool whole = true;
  for (; restarts < 30; ++restarts) {
    confluxa::testing::simulateRestart();
    // Waits until the manager has republished after this restart before the next one begins, so
    // each round covers a complete recovery.
    runMainLoopUntil([&] { return stored(stateKey(kQcxEntNetIPv4)).get() != nullptr; });
    // A missing entity is acceptable in the short time between a restart and the next write; a
    // list that is neither of the two is not.
    if (auto now = dns()) whole = whole && (*now == a || *now == b);
  }
  stop = true;
  // The refresher uses the manager and the flags on this frame, so it is joined before the final
  // checks and before they go out of scope.
  refresher.join();
  EXPECT_TRUE(whole);
  auto last = dns();
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == a || *last == b);
}

TEST_F(OstrelPDPManagerTest, DumpShowsTheServiceIDAndTheRank) {
  {
    OstrelPDPManager manager(true, 0);
    manager.dump();
    EXPECT_TRUE(fLogs.has("DATA:", "fServiceID: " + serviceID() + "\n"));
    EXPECT_TRUE(fLogs.has("DATA:", "fRankDefault: false\n"));
  }
  // The stored preferences go too, because a restart alone could bring the unit's service back
  // from them. With a writer that publishes nothing, the new manager then has no ID to show.
  std::filesystem::remove(fRoot("/var/db/confluxa/preferences.plist"));
  confluxa::testing::simulateRestart();
  pdp::testing::setServiceEntryWriter(true, false);
  OstrelPDPManager manager(true, 0);
  manager.dump();
  EXPECT_TRUE(fLogs.has("DATA:", "fServiceID: null\n"));
}

TEST_F(OstrelPDPManagerTest, DestructionTakesBothFamiliesOffline) {
  std::string id;
  {
    OstrelPDPManager manager(true, 0);
    // Saved while the manager lives, because the key is checked after it has been destroyed.
    id = serviceID();
    ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
    fLogs.capture().clear();
  }
  EXPECT_TRUE(logged("Unit 0 going offline, fIPFamily 1"));
  // Family 2 was not online, but the destructor runs its tear-down as well.
  EXPECT_TRUE(logged("Unit 0 going offline, fIPFamily 2"));
  EXPECT_FALSE(stored(key(kQcxDynamicStoreDomainState, id, kQcxEntNetIPv4)));
  // The IPv4 request still carries the address of the bring-up, so destruction removes exactly
  // that one.
  EXPECT_EQ(calls().back(), down(0, "10.64.0.5"));
}

// The unit's published "com.vorlane.Wendmire" entity, null when absent.
TsSharedRef<TsDictionaryRef> wendmireEntity(const std::string& id) {
  auto v = stored(key(kQcxDynamicStoreDomainState, id, kQcxEntNetWendmire));
  if (TsGetTypeID(v.get()) != kTsTypeIDDictionary) return {};
  // This constructor takes a reference of its own, which is needed because the local holder gives
  // up its reference on return.
  return TsSharedRef<TsDictionaryRef>(static_cast<TsDictionaryRef>(v.get()));
}

TEST_F(OstrelPDPManagerTest, AvailabilityVotesCombineAndOnlyAChangedValueIsPublished) {
  using S = InterfaceAvailabilitySource;
  OstrelPDPManager manager(true, 0);
  const std::string id = serviceID();
  struct Step {
    S source;
    bool vote;
    // The votes combine as a logical and: one stored "no" keeps the interface unavailable. After
    // roaming says no, a yes from airplane mode changes nothing until roaming also says yes. A
    // vote from kUnknown evaluates the map again but gets no entry in it.
    PDPInterfaceStatus after;
  } steps[] = {
      {S::kAirplaneMode, false, kPDPInterfaceStatusUnavailable},
      {S::kAirplaneMode, true, kPDPInterfaceStatusAvailable},
      {S::kRoaming, false, kPDPInterfaceStatusUnavailable},
      {S::kAirplaneMode, true, kPDPInterfaceStatusUnavailable},  // roaming still says no
      {S::kUnknown, true, kPDPInterfaceStatusUnavailable},       // re-evaluates, not stored
      {S::kRoaming, true, kPDPInterfaceStatusAvailable},
  };
  // Before the first vote there is no entity, which reads as unknown rather than as unavailable.
  EXPECT_EQ(manager.isAvailable(), kPDPInterfaceStatusUnknown);
  EXPECT_TRUE(logged("dictionary com.vorlane.Wendmire in State:// is not present"));
  for (const auto& step : steps) {
    SCOPED_TRACE(asString(step.source));
    manager.setInterfaceAvailability(step.vote, step.source);
    EXPECT_EQ(manager.isAvailable(), step.after);
  }
  EXPECT_TRUE(logged("setting interface availability, pdp: 0, source: kAirplaneMode available: 0"));
  EXPECT_TRUE(logged("map for pdp:0 {  (kAirplaneMode:1) (kRoaming:0) } "));
  EXPECT_TRUE(logged("changing interface availability, pdp: 0, available: 0"));
  EXPECT_TRUE(logged("returning value ZIVPDPManager::ifstatus =  unknown 1"));
  EXPECT_TRUE(logged("(ZIVPDPManager::ifstatus = 2, Boolean newstate =0"));
  EXPECT_TRUE(logged(" kQcxPropNetWendmireAvailable Value =true"));
  EXPECT_FALSE(logged("map for pdp:0 {  (kUnknown:1) (kAirplaneMode:1) (kRoaming:0) } "));

  // Exactly the two keys; an equal value writes nothing (a marker someone added survives).
  auto entity = wendmireEntity(id);
  ASSERT_TRUE(entity);
  EXPECT_EQ(TsDictionaryGetCount(entity.get()), 2);
  EXPECT_TRUE(TsEqual(TsDictionaryGetValue(entity.get(), kQcxPropNetWendmireAvailable), kTsBooleanTrue));
  // The marker is a third key that the manager does not write. As long as the count stays 3,
  // nobody has replaced the entity.
  auto marked = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(entity.get()));
  TsDictionarySetValueForKey(marked.get(), "Marker", kTsBooleanTrue);
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key(kQcxDynamicStoreDomainState, id, kQcxEntNetWendmire)).get(),
                                      marked.get()));
  // A new source joins with a yes, so the combined value is still true and nothing is written.
  manager.setInterfaceAvailability(true, S::kDataEnabled);
  EXPECT_EQ(TsDictionaryGetCount(wendmireEntity(id).get()), 3);
  EXPECT_TRUE(logged("returning value 0"));
  manager.setInterfaceAvailability(false, S::kDataEnabled);  // a change replaces the entity whole
  EXPECT_EQ(TsDictionaryGetCount(wendmireEntity(id).get()), 2);

  // A missing entity is always written.
  ASSERT_TRUE(QcxDynamicStoreRemoveValue(nullptr, tsString(key(kQcxDynamicStoreDomainState, id, kQcxEntNetWendmire)).get()));
  // The vote is the same as the last one, so the value has not changed; the write happens because
  // the entity is missing.
  manager.setInterfaceAvailability(false, S::kDataEnabled);
  EXPECT_EQ(manager.isAvailable(), kPDPInterfaceStatusUnavailable);
}

TEST_F(OstrelPDPManagerTest, ProtocolFamiliesAreMergedIntoTheEntityAndAnEqualValueWritesNothing) {
  OstrelPDPManager manager(true, 0);
  const std::string id = serviceID();
  // Publishes the availability first, so the check below can show that the protocol value is added
  // beside it and does not replace it.
  manager.setInterfaceAvailability(false, InterfaceAvailabilitySource::kAirplaneMode);
  manager.setProtocolAvailability(3, "");
  EXPECT_TRUE(logged("Configuring 0 PDP manager to use protocol family: " + std::string(asString(protocolFamilyFromInt(3))) +
                     " (reason unknown)"));
  auto entity = wendmireEntity(id);
  ASSERT_TRUE(entity);
  EXPECT_TRUE(TsEqual(TsDictionaryGetValue(entity.get(), kQcxPropNetWendmireAvailable), kTsBooleanFalse));
  auto three = TsTypeSharedRef::adopt(TsNumberCreateInt32(3));
  EXPECT_TRUE(TsEqual(TsDictionaryGetValue(entity.get(), kQcxPropNetWendmireAvailableProtocols), three.get()));
  // Someone else's value stays when the same family comes again.
  auto changed = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(entity.get()));
  // 99 is planted behind the manager's back. If the next call compared with the store it would
  // write 3 again; the surviving 99 shows that it compares with the family it applied last.
  auto other = TsTypeSharedRef::adopt(TsNumberCreateInt32(99));
  TsDictionarySetValue(changed.get(), kQcxPropNetWendmireAvailableProtocols, other.get());
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key(kQcxDynamicStoreDomainState, id, kQcxEntNetWendmire)).get(),
                                      changed.get()));
  manager.setProtocolAvailability(3, "");
  EXPECT_TRUE(TsEqual(TsDictionaryGetValue(wendmireEntity(id).get(), kQcxPropNetWendmireAvailableProtocols), other.get()));
  // One line for two calls: the repeated family is dropped before anything is logged.
  EXPECT_EQ(fLogs.count("DATA:pdp:setProtocolAvailability",
                        "Configuring 0 PDP manager to use protocol family: " +
                            std::string(asString(protocolFamilyFromInt(3))) + " (reason unknown)"),
            1u);
  manager.setProtocolAvailability(1, "throttled");
  EXPECT_TRUE(logged("Configuring 0 PDP manager to use protocol family: " + std::string(asString(protocolFamilyFromInt(1))) +
                     " (reason throttled)"));
}

TEST_F(OstrelPDPManagerTest, TheRankIsAppliedOnceToAnActiveServiceAndKeptByTheStore) {
  OstrelPDPManager manager(true, 0);
  const std::string id = serviceID();
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  // The first call is applied even though a new manager already shows a false default rank, so the
  // stored flag alone does not make it a repetition.
  manager.setInterfaceRank(false);
  EXPECT_EQ(QcxDynamicStoreGetServicePrimaryRank(tsString(id).get()), kQcxServicePrimaryRankNever);
  manager.setInterfaceRank(true);
  manager.setInterfaceRank(true);
  // The repeated request for the default rank is recognised and logged once.
  EXPECT_EQ(fLogs.count("DATA:pdp:setInterfaceRank", "0: Setting interface to PrimaryRankDefault\n"), 1u);
  EXPECT_EQ(QcxDynamicStoreGetServicePrimaryRank(tsString(id).get()), kQcxServicePrimaryRankDefault);
  EXPECT_NE(QcxDynamicStoreCopyDescription().find("rank " + id + " = Default"), std::string::npos);
  // An inactive service takes no rank, but the manager still counts it as applied.
  manager.goOffline(kV4);
  // The store ignores a rank for a service with no active entity, so it still reports Default. The
  // manager has noted Never all the same, which makes the next call a repetition: the two Never
  // lines come from this call and the first one.
  manager.setInterfaceRank(false);
  EXPECT_EQ(QcxDynamicStoreGetServicePrimaryRank(tsString(id).get()), kQcxServicePrimaryRankDefault);
  manager.setInterfaceRank(false);
  EXPECT_EQ(fLogs.count("DATA:pdp:setInterfaceRank", "0: Setting interface to PrimaryRankNever\n"), 2u);
}

TEST_F(OstrelPDPManagerTest, WithoutAServiceIDNothingIsPublishedAndTheRankIsTriedAgain) {
  pdp::testing::setServiceEntryWriter(true, false);
  OstrelPDPManager manager(true, 0);
  manager.setInterfaceAvailability(false, InterfaceAvailabilitySource::kAirplaneMode);
  manager.setProtocolAvailability(2, "");
  EXPECT_TRUE(logged("Qcx (service) key is not present"));
  EXPECT_FALSE(logged("Configuring 0 PDP manager to use protocol family: " + std::string(asString(protocolFamilyFromInt(2))) +
                      " (reason unknown)"));
  // Without a service ID the rank cannot be applied, and it is not noted as applied either. Both
  // calls therefore try, and the line appears twice, unlike in the test above.
  manager.setInterfaceRank(true);
  manager.setInterfaceRank(true);
  EXPECT_EQ(fLogs.count("DATA:pdp:setInterfaceRank", "0: Setting interface to PrimaryRankDefault\n"), 2u);
}

// IPv6 service information {"IPv6": {"Addresses", "PrefixLength" (when given), "Router" (when given)}}.
TsSharedRef<TsDictionaryRef> ipv6Info(const std::vector<std::string>& addresses, std::optional<int32_t> prefix,
                                      const char* router = nullptr) {
  TsMutableDictionaryRef entity = TsDictionaryCreateMutable();
  TsDictionarySetValue(entity, kQcxPropNetIPv6Addresses, tsStrings(addresses).get());
  if (prefix) {
    auto n = TsTypeSharedRef::adopt(TsNumberCreateInt32(*prefix));
    // The prefix length is a list with one entry, however many addresses are given.
    TsTypeRef one[] = {n.get()};
    auto list = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(one, 1));
    TsDictionarySetValue(entity, kQcxPropNetIPv6PrefixLength, list.get());
  }
  if (router) TsDictionarySetValueForKey(entity, "Router", tsString(router).get());
  TsMutableDictionaryRef info = TsDictionaryCreateMutable();
  TsDictionarySetValue(info, kQcxEntNetIPv6, entity);
  // The outer dictionary holds its own reference by now, so the creator's is dropped; the outer
  // one is handed to the returned holder.
  TsRelease(entity);
  return TsSharedRef<TsDictionaryRef>::adopt(info);
}

// Adds scripted IPv6 services to the base fixture and counts the service-up events of unit 0.
// Without the scripted services an IPv6 bring-up fails, as a test above shows.
class OstrelPDPManagerIPv6Test : public OstrelPDPManagerTest {
 protected:
  void SetUp() override {
    OstrelPDPManagerTest::SetUp();
    numbra::testing::reset();
    numbra::testing::useScriptedServices(true);
    // The handler writes to the fixture, so it must be disconnected before the fixture goes away;
    // the tear-down does that first.
    fUp = event::IPv6ServiceUp.connect([this](int unit, const ZIVPacketAddress&) {
      if (unit == 0) ++fFired;
    });
  }
  void TearDown() override {
    fUp.disconnect();
    numbra::testing::useScriptedServices(false);
    numbra::testing::reset();
    OstrelPDPManagerTest::TearDown();
  }
  // Atomic, so the event may be raised on a thread other than the one that checks it.
  std::atomic<int> fFired{0};
  event::Connection fUp;
  bool fired() const { return fFired > 0; }
  void firedReset() { fFired = 0; }
  std::string router() const {
    auto v = stored(stateKey(kQcxEntNetIPv6));
    if (TsGetTypeID(v.get()) != kTsTypeIDDictionary) return "<none>";
    return text(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(v.get()), "Router"));
  }
};

TEST_F(OstrelPDPManagerIPv6Test, TheLastStableAddressIsChosenAndATemporaryOneOnlyWhenAlone) {
  // Later stable addresses replace earlier ones: of ::aa (temporary), ::5 and ::6, the choice ends
  // at ::6. When all are temporary the first one is kept and no service-up event is raised.
  // Without a router the first address cut to its prefix stands in, so fd00:1::5 with 64 bits
  // gives fd00:1::, and without a prefix length the whole address is used.
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::optional<int32_t> prefix;
    const char* router;
    std::vector<std::string> lines;
    bool fires;
    const char* published;  // the router published with the entity
  } cases[] = {
      {"temporary first", {"fd00:1::aa", "fd00:1::5", "fd00:1::6"}, 64, "fd00:1::1",
       {"IPv6iface:pdp_ip0: Temporary address found first fd00:1::aa",
        "IPv6iface:pdp_ip0: Found non temporary address fd00:1::6, using it",
        "Unit 0 is online for IPv6 with IP address fd00:1::6"},
       true, "fd00:1::1"},
      {"only temporary", {"fd00:1::aa", "fd00:1::bb"}, 64, "fd00:1::1",
       {"IPv6iface:pdp_ip0: Temporary address found first fd00:1::aa",
        "IPv6iface:pdp_ip0: ignoring temporary address fd00:1::bb",
        "Unit 0 is online for IPv6 with IP address fd00:1::aa(temmporary only)"},
       false, "fd00:1::1"},
      {"no router", {"fd00:1::5"}, 64, nullptr,
       {"No kQcxPropNetIPv6Router in IPv6 Service Information for Unit 0, use first IP Prefix",
        "Use fd00:1:: as Router in IPv6 Service Information for Unit 0"},
       true, "fd00:1::"},
      {"no prefix", {"fd00:1::5"}, std::nullopt, nullptr,
       {"Use fd00:1::5 as Router in IPv6 Service Information for Unit 0"}, true, "fd00:1::5"},
  };
  // Flag 0x80 is what marks these two addresses as temporary; addresses with no flags set count as
  // stable.
  numbra::testing::setAddressFlags("fd00:1::aa", 0x80);
  numbra::testing::setAddressFlags("fd00:1::bb", 0x80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fLogs.capture().clear();
    firedReset();
    confluxa::testing::simulateRestart();
    // Set before the bring-up, because goOnline handles the first information itself and its
    // result depends on it.
    numbra::testing::setInformation("pdp_ip0", ipv6Info(c.addresses, c.prefix, c.router));
    OstrelPDPManager manager(true, 0);
    EXPECT_TRUE(manager.goOnline(IPAddress("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
    for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(fired(), c.fires);
    EXPECT_EQ(router(), c.published);
    // rfind from position 0 tests for a prefix, since the chosen address differs from case to
    // case.
    EXPECT_EQ(manager.getContextAddress(kV6).toString().rfind("fd00:1::", 0), 0u);
    EXPECT_TRUE(logged(c.addresses.size() == 1 ? "IPv6iface:pdp_ip0:flags: 0" : "IPv6iface:pdp_ip0:flags: 80"));
  }
}

// The IPv6 family asks the root helper for its side of the link before the service is made, and
// lets it go at every tear-down; a helper that refuses fails the bring-up before any service.
TEST_F(OstrelPDPManagerIPv6Test, TheIPv6SideOfTheLinkComesFromTheRootHelper) {
  numbra::testing::setInformation("pdp_ip0", ipv6Info({"fd00:1::5"}, 64, "fd00:1::1"));
  constexpr uint32_t kIPv6 = wdhelper::kConfigureFamilyIPv6;
  OstrelPDPManager manager(true, 0);
  size_t first = calls().size();
  ASSERT_TRUE(manager.goOnline(IPAddress("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  // The IPv6 request names no address, since addresses come from the service. It carries the MTU
  // and both flag bits, and the tear-down keeps the family bit alone, so the helper leaves the
  // IPv4 side as it is.
  EXPECT_EQ(callsSince(first), (std::vector<HelperCall>{{0, 0, 0, 1450, kIPv6 | wdhelper::kConfigureUp}}));
  first = calls().size();
  manager.goOffline(kV6);
  EXPECT_EQ(callsSince(first), (std::vector<HelperCall>{{0, 0, 0, 0, kIPv6}}));

  fUpAnswer = wdhelper::kHelperFailed;
  first = calls().size();
  // The count is unchanged after the refusal, which shows that the helper is asked before a
  // service is created.
  const size_t made = numbra::testing::creations().size();
  EXPECT_FALSE(manager.goOnline(IPAddress("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_TRUE(logged("Error bringup interface for unit 0 for IPfamily 2"));
  EXPECT_EQ(numbra::testing::creations().size(), made);
  EXPECT_EQ(callsSince(first).size(), 1u);

  // A service that cannot be made gives the link's IPv6 side back.
  fUpAnswer = 0;
  numbra::testing::setCreateError(ENODEV);
  first = calls().size();
  // The link side was granted before the service failed, so it must be returned: one up request
  // and one down request, both for IPv6.
  EXPECT_FALSE(manager.goOnline(IPAddress("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_TRUE(logged("Failed to create IPv6 service 0"));
  EXPECT_EQ(callsSince(first),
            (std::vector<HelperCall>{{0, 0, 0, 1450, kIPv6 | wdhelper::kConfigureUp}, {0, 0, 0, 0, kIPv6}}));
}

TEST_F(OstrelPDPManagerIPv6Test, BringUpOptionsRefreshAndASecondBringUp) {
  numbra::testing::setInformation("pdp_ip0", ipv6Info({"fd00:1::5"}, 64, "fd00:1::1"));
  OstrelPDPManager manager(true, 0);
  // There is no service to refresh before the first bring-up; the same answer comes again after
  // the tear-down.
  EXPECT_FALSE(manager.refreshIPv6());
  IPAddress address("fd00:1::5");
  // The prefix length shows in the log as /64, while the service receives the bare address.
  address.setPrefixLength(64);
  ASSERT_TRUE(manager.goOnline(address, IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_TRUE(logged("IPv6 service 0 is going up with address fd00:1::5/64"));
  EXPECT_TRUE(logged("IPv6 service 0 successfully created"));
  auto made = numbra::testing::creations();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].interfaceName, "pdp_ip0");
  EXPECT_EQ(made[0].address, "fd00:1::5");
  EXPECT_FALSE(made[0].performNUD);
  EXPECT_TRUE(manager.refreshIPv6());
  EXPECT_TRUE(logged("Refresh IPv6 service 0"));
  EXPECT_EQ(numbra::testing::refreshes(), 1);
  // Equal information with a router is ignored: nothing is published again.
  ASSERT_TRUE(QcxDynamicStoreRemoveValue(nullptr, tsString(stateKey(kQcxEntNetIPv6)).get()));
  numbra::testing::announce("pdp_ip0");
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Nothing is changed for IPv6 Service Information for Unit 0, ignore"); }));
  EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv6)));
  // A second bring-up makes no second service.
  manager.goOnline(address, IPAddress("fd00:9::53"), IPAddress(), kV6, false);
  // The running service is reused; one more entry here would mean two services on one interface.
  EXPECT_EQ(numbra::testing::creations().size(), 1u);
  manager.goOffline(kV6);
  EXPECT_TRUE(logged("IPv6 service 0 tear down successfully"));
  EXPECT_FALSE(manager.refreshIPv6());
  // A zero address leaves the address to the service.
  ASSERT_TRUE(manager.goOnline(IPAddress(), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_EQ(numbra::testing::creations().back().address, "");
}

TEST_F(OstrelPDPManagerIPv6Test, AbsentInformationIsIgnoredAndAMissingEntityTearsTheServiceDown) {
  OstrelPDPManager manager(true, 0);
  ASSERT_TRUE(manager.goOnline(kAddress, kDns1, kDns2, kV4, false));
  numbra::testing::setInformation("pdp_ip0", std::nullopt);
  // Missing information does not fail the bring-up. The service stays, and the entity is published
  // once an announcement brings real information.
  ASSERT_TRUE(manager.goOnline(IPAddress(), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_TRUE(logged("Get IPv6 Service Information Failed for Unit 0. Maybe quillard restarted, ignore"));
  numbra::testing::setInformation("pdp_ip0", ipv6Info({"fd00:1::5"}, 64, "fd00:1::1"));
  numbra::testing::announce("pdp_ip0");
  ASSERT_TRUE(runMainLoopUntil([&] { return stored(stateKey(kQcxEntNetIPv6)).get() != nullptr; }));
  // The family being published puts its servers first. IPv6 came second here and leads the list,
  // whereas in the merging test above IPv4 was the one arriving and led.
  EXPECT_EQ(dns(), (std::vector<std::string>{"fd00:9::53", "192.0.2.1", "192.0.2.2"}));
  // Information without an entity: the IPv6 side leaves, the IPv4 servers stay.
  TsMutableDictionaryRef empty = TsDictionaryCreateMutable();
  numbra::testing::setInformation("pdp_ip0", TsSharedRef<TsDictionaryRef>::adopt(empty));
  // The wait below looks for a line in the log, so older lines are dropped to make sure that the
  // new announcement is what produced it.
  fLogs.capture().clear();
  numbra::testing::announce("pdp_ip0");
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("IPv6 service 0 tear down successfully"); }));
  EXPECT_TRUE(logged("No kQcxEntNetIPv6 key in IPv6 Service Information for Unit 0"));
  EXPECT_FALSE(stored(stateKey(kQcxEntNetIPv6)));
  EXPECT_EQ(dns(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_FALSE(manager.refreshIPv6());
}

TEST_F(OstrelPDPManagerIPv6Test, AFirstChangeThatFailsFailsTheBringUp) {
  // The text does not parse as an address, so the very first information fails, and goOnline
  // reports that failure instead of staying online without an address.
  numbra::testing::setInformation("pdp_ip0", ipv6Info({"not-an-address"}, 64, "fd00:1::1"));
  OstrelPDPManager manager(true, 0);
  EXPECT_FALSE(manager.goOnline(IPAddress(), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_TRUE(logged("IPv6iface:pdp_ip0:inet_pton: not-an-address"));
  EXPECT_EQ(manager.getContextAddress(kV6).toString(), IPAddress().toString());
  numbra::testing::setCreateError(ENODEV);
  // A separate unit shows the other way to fail, before any information arrives: the service
  // itself cannot be created.
  OstrelPDPManager second(false, 1);
  EXPECT_FALSE(second.goOnline(IPAddress(), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  EXPECT_TRUE(logged("Failed to create IPv6 service 1"));
  EXPECT_TRUE(logged("Error bringup interface for unit 1 for IPfamily 2"));
}

// The address-list metric (0x8004F) as the metrics service records it, listed by kmdctl: a new
// list submits it, an ignored change or an accepted one with the same list does not.
TEST_F(OstrelPDPManagerIPv6Test, AChangedAddressListSubmitsTheAddressChangeMetric) {
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  // Flushes what is already queued, so the later counts start from the manager's own records.
  kmd::LocalService::shared()->drain();
  // Drains the queue, then lists the records with the command-line tool in another process. The
  // list is cumulative, so an unchanged size means that the last step submitted nothing.
  auto submitted = [] {
    kmd::LocalService::shared()->drain();
    wdtest::ChildProcess kmdctl({std::string(WD_BINARY_DIR) + "/bin/kmdctl", "print"}, {.separateStderr = true});
    EXPECT_EQ(kmdctl.wait(60s), 0) << kmdctl.errors();
    std::vector<std::string> out;
    std::istringstream lines(kmdctl.output());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(R"("id":"0x8004F","name":"WendmireIPAddressChange")") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  const std::string message = R"("address_changed":true,"ip_family":6})";
  numbra::testing::setInformation("pdp_ip0", ipv6Info({"fd00:1::5"}, 64, "fd00:1::1"));
  OstrelPDPManager manager(true, 0);
  ASSERT_TRUE(manager.goOnline(IPAddress("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false));
  auto records = submitted();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(message), std::string::npos) << records[0];

  numbra::testing::announce("pdp_ip0");  // the same information: ignored
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("Nothing is changed for IPv6 Service Information for Unit 0, ignore"); }));
  EXPECT_EQ(submitted().size(), 1u);

  numbra::testing::setInformation("pdp_ip0", ipv6Info({"fd00:1::5"}, 64, "fd00:1::2"));  // a new router only
  numbra::testing::announce("pdp_ip0");
  // Waiting for the new router proves that this change was accepted, so the unchanged count is due
  // to the equal address list and not to an ignored announcement.
  ASSERT_TRUE(runMainLoopUntil([&] { return router() == "fd00:1::2"; }));
  EXPECT_EQ(submitted().size(), 1u);

  numbra::testing::setInformation("pdp_ip0", ipv6Info({"fd00:1::5", "fd00:1::6"}, 64, "fd00:1::2"));
  numbra::testing::announce("pdp_ip0");
  // Adding ::6 changes the list, and as the last stable address it is also chosen. The log line
  // marks the point from which the second record can be expected.
  ASSERT_TRUE(runMainLoopUntil([&] { return logged("IPv6iface:pdp_ip0: Found non temporary address fd00:1::6, using it"); }));
  records = submitted();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[1].find(message), std::string::npos) << records[1];
  manager.goOffline(kV6);
}

// End to end on real links in a private network namespace (needs root or unprivileged user
// namespaces, /dev/net/tun and ip): the probe runs the real helper and a manager there.
TEST(OstrelPDPManagerInterfaces, GoingOnlineAndOfflineInAPrivateNamespace) {
  // Where the machine cannot provide the namespace the test is skipped, not failed.
  if (!wdtest::netns::privateNamespaceAvailable()) GTEST_SKIP() << "no private network namespace, /dev/net/tun or ip here";
  wdtest::TempRoot root;
  const auto args = wdtest::netns::inPrivateNamespace(
      {std::string(WD_BINARY_DIR) + "/bin/pdp_manager_netns_probe", wdtest::helperProgram(), root("/helper.log")});
  wdtest::ChildProcess child(args, {.captureStderr = true});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  // The exit code and the final "ok" are both required, so a probe that ended early with code 0
  // would still be noticed.
  EXPECT_NE(child.output().find("ok\n"), std::string::npos) << child.output();
  const std::string log = wdtest::readFile(root("/helper.log"));
  // Read from the real helper's log: own address and peer are the same, as in the scripted
  // requests, and the MTU is the one the probe used.
  EXPECT_NE(log.find("root-helper: configure interface pdp_ip0 up: address 10.64.0.5 peer 10.64.0.5 mtu 1400: done"),
            std::string::npos)
      << log;
}

// Both families on one real link in a private network namespace (skipped as the IPv4 case is):
// the probe runs the real helper, the route reader and managers there, a table of cases.
TEST(OstrelPDPManagerInterfaces, FamiliesOnOneLinkAndItsRoutesInAPrivateNamespace) {
  if (!wdtest::netns::privateNamespaceAvailable()) GTEST_SKIP() << "no private network namespace, /dev/net/tun or ip here";
  wdtest::TempRoot root;
  wdtest::ChildProcess child(wdtest::netns::inPrivateNamespace({std::string(WD_BINARY_DIR) + "/bin/pdp_link_netns_probe",
                                                                wdtest::helperProgram(), root("/helper.log")}),
                             {.captureStderr = true});
  // The probe holds the individual cases, so its captured output is attached to the failure to
  // show which of them went wrong.
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  EXPECT_NE(child.output().find("ok\n"), std::string::npos) << child.output();
}

TEST(OstrelPDPManagerMaker, TheRegistryMakesOstrelManagers) {
  wdtest::TempRoot root;
  getProductConfiguration().fPdpContextCount = 2;
  // The registry is process-wide, so managers from elsewhere are dropped before two new ones are
  // made for the two contexts.
  pdp_manager_registry::testing::reset();
  createPDPManagers();
  ASSERT_NE(getPDPManager(0), nullptr);
  // The registry returns the base type; the cast shows which implementation was made, and a
  // missing unit 1 would fail the next check the same way.
  EXPECT_NE(dynamic_cast<OstrelPDPManager*>(getPDPManager(0)), nullptr);
  EXPECT_NE(dynamic_cast<OstrelPDPManager*>(getPDPManager(1)), nullptr);
  // Destroys the managers while the temporary root still exists, since their destructors take both
  // families offline and write to the log.
  pdp_manager_registry::testing::reset();
}

}  // namespace
