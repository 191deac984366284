// The tunnel engine's system operations over the root helper: what each operation sends (an
// in-process helper on real sockets records it and answers as scripted), how answers become errno
// values, and the interface's service in the real network configuration store with its resolver
// file.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TsValues.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Source/TechEngineSystem.h"

namespace {

using hvu::ts::TsTypeSharedRef;
using nethrel::EngineRule;
using Match = nethrel::EngineRule::Match;

// Each test runs a real TechEngineSystem against a helper in this process that answers fAnswer to
// whatever arrives. Checks read the errno result, the number of requests or, through last(), the
// fields of the newest request.
class TechEngineSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fHelper = std::make_unique<wdtest::ScriptedHelper>(
        kWdRootHelperServiceName, [this](hipc::Message& request, hipc::Message* reply) {
          // The lock pairs with answer(): the test changes fAnswer while the handler may be
          // reading it.
          std::lock_guard<std::mutex> held(fLock);
          const int32_t code = fAnswer;
          // A start that succeeds has a reply layout of its own, because it carries the link's
          // name. A start that fails, and every other request, gets the plain return code below.
          if (request.id() == wdhelper::kRootStartEngineId && code == 0) {
            wdhelper::EngineStartReply out{};
            // The reply's id is the request's id plus a fixed offset, and the header states the
            // size of the structure sent, so both follow from the request and the layout chosen
            // here.
            out.head = wdhelper::makeHeader(wdhelper::kBitsReply, sizeof out, 0, request.id() + wdhelper::kReplyIdOffset);
            out.ndr = wdhelper::kNdrRecord;
            // Every unit gets this same link name, whichever number it asked with, so the tests
            // for units 1, 3 and 7 all work with ipsec7.
            std::strcpy(out.linkName, "ipsec7");
            reply->bytes = wdhelper::toBytes(out);
            return;
          }
          wdhelper::ReturnCodeReply out{};
          out.head = wdhelper::makeHeader(wdhelper::kBitsReply, sizeof out, 0, request.id() + wdhelper::kReplyIdOffset);
          out.ndr = wdhelper::kNdrRecord;
          out.retCode = code;
          reply->bytes = wdhelper::toBytes(out);
        });
    // When gtest runs SetUp, a fatal failure here skips the test body. When a test calls SetUp
    // itself, it merely leaves this function.
    ASSERT_TRUE(fHelper->listening());
  }
  // Runs before the members below are destroyed, so the helper and the temporary root still exist
  // at this point.
  void TearDown() override { confluxa::testing::simulateRestart(); }

  void answer(int32_t code) {
    std::lock_guard<std::mutex> held(fLock);
    fAnswer = code;
  }
  // The last request, in the layout T.
  template <typename T>
  std::unique_ptr<T> last(int32_t id) {
    // Value-initialised, so a caller that dereferences the result after a failed check reads zeros
    // and not a null pointer.
    auto out = std::make_unique<T>();
    EXPECT_GT(fHelper->requestCount(), 0u);
    // The check above does not stop the function. Without this return the unsigned count minus one
    // would wrap round and ask for a request that does not exist.
    if (fHelper->requestCount() == 0) return out;
    hipc::Message m = fHelper->request(fHelper->requestCount() - 1);
    EXPECT_EQ(m.id(), id);
    EXPECT_TRUE(wdhelper::fromBytes(m.bytes, out.get()));
    return out;
  }

  // The order of these members matters, as they are destroyed from the last to the first: the
  // system goes before the helper it talks to, the helper before the lock and the answer its
  // handler uses, and the temporary root goes last.
  wdtest::TempRoot fRoot;
  std::mutex fLock;
  int32_t fAnswer = 0;
  std::unique_ptr<wdtest::ScriptedHelper> fHelper;
  TechEngineSystem fSystem;
};

TEST_F(TechEngineSystemTest, StartNamesTheEngineFilesAndItsLink) {
  nethrel::EngineInstance engine;
  ASSERT_EQ(fSystem.startEngine(7, &engine), 0);
  EXPECT_EQ(last<wdhelper::EngineUnitRequest>(wdhelper::kRootStartEngineId)->unit, 7u);
  EXPECT_EQ(engine.socketPath, "/var/run/wendmire/ike/7/charon.vici");
  EXPECT_EQ(engine.resolveFile, "/var/run/wendmire/ike/7/resolv.conf");
  // The scripted reply fills in no more than the link's name, so this value is the one taken from
  // the helper. The two paths above carry the unit number and are worked out on the client's side.
  EXPECT_EQ(engine.tunName, "ipsec7");
  // The unit's link is the one its start named: another name is refused before the helper.
  const size_t sent = fHelper->requestCount();
  EXPECT_EQ(fSystem.setLinkMtu(7, "ipsec9", 1400), EINVAL);
  EXPECT_EQ(fSystem.removeAllAddresses(7, "en0"), EINVAL);
  EXPECT_EQ(fHelper->requestCount(), sent);
  ASSERT_EQ(fSystem.setLinkMtu(7, "ipsec7", 1400), 0);
  auto mtu = last<wdhelper::EngineLinkMtuRequest>(wdhelper::kRootEngineLinkMtuId);
  EXPECT_EQ(mtu->unit, 7u);
  EXPECT_EQ(mtu->mtu, 1400u);
  // The address family is read from the text: fd00:5::2 travels as IPv6 with 0xfd as its first
  // byte. The same request layout has a removeAll field, which must be 0 when an address is added.
  ASSERT_EQ(fSystem.addAddress(7, "ipsec7", "fd00:5::2", 64), 0);
  auto address = last<wdhelper::EngineLinkAddressRequest>(wdhelper::kRootEngineLinkAddressId);
  EXPECT_EQ(address->address.family, wdhelper::kTunnelFamilyIPv6);
  EXPECT_EQ(address->address.prefixLength, 64u);
  EXPECT_EQ(address->address.bytes[0], 0xfd);
  EXPECT_EQ(address->removeAll, 0u);
  ASSERT_EQ(fSystem.setSteering(7, "198.51.100.7", "en0"), 0);
  auto steering = last<wdhelper::TunnelSteeringRequest>(wdhelper::kRootTunnelSteeringId);
  EXPECT_EQ(steering->set, 1u);
  // The call gives no prefix length; a bare IPv4 address stands for one host and so travels as 32.
  EXPECT_EQ(steering->remote.prefixLength, 32u);
  EXPECT_STREQ(steering->interfaceName, "en0");
}

TEST_F(TechEngineSystemTest, HelperAnswersBecomeErrnoValues) {
  // Each row pairs a helper code with the errno that all three calls below must return for it. In
  // the row with 0, the start is answered in its own layout and the other two with the plain
  // return code, so success is covered in both.
  const struct {
    int32_t answer;
    int expected;
  } cases[] = {{0, 0},
               {wdhelper::kHelperInvalidArgument, EINVAL},
               {wdhelper::kHelperNotFound, ENOENT},
               {wdhelper::kHelperNotSupported, ENOTSUP},
               {wdhelper::kHelperFailed, EIO},
               {wdhelper::kHelperRefused, EPERM}};
  for (const auto& c : cases) {
    // The answer stays in force until it is set again, so one setting serves the three calls.
    answer(c.answer);
    nethrel::EngineInstance engine;
    EXPECT_EQ(fSystem.startEngine(1, &engine), c.expected) << c.answer;
    EXPECT_EQ(fSystem.stopEngine(1), c.expected) << c.answer;
    EXPECT_EQ(fSystem.clearSteering(1), c.expected) << c.answer;
  }
  // A helper that went away: its next call connects anew.
  fHelper.reset();
  // The exact errno for an absent helper is left open; the call just must not report success.
  EXPECT_NE(fSystem.stopEngine(1), 0);
  // The loop left kHelperRefused in fAnswer, and the new helper would go on answering with it.
  answer(0);
  // Puts a new helper under the same service name while fSystem stays the same object, so the
  // success below shows that the system connected again by itself.
  SetUp();
  EXPECT_EQ(fSystem.stopEngine(1), 0);
}

TEST_F(TechEngineSystemTest, PoliciesTravelAsOrdersAndTablesOfTheUnit) {
  nethrel::EngineInstance engine;
  // The policies below name ipsec7, which the system accepts as this unit's link because this
  // start returned it.
  ASSERT_EQ(fSystem.startEngine(3, &engine), 0);
  // The rules use both ends of the accepted priority range, 1600 and 1799, each kind of match,
  // both address families, and both the unit's own table, 2303 for unit 3, and the main one.
  const std::vector<EngineRule> rules = {
      {1600, Match::kOutputInterface, "ipsec7", 2303},
      {1601, Match::kFrom, "10.5.0.2", 2303},
      {1602, Match::kTo, "10.9.0.0/24", nethrel::kMainTable},
      {1799, Match::kTo, "2001:db8::/32", 2303},
  };
  ASSERT_EQ(fSystem.applyPolicies(3, "ipsec7", rules), 0);
  auto sent = last<wdhelper::TunnelPoliciesRequest>(wdhelper::kRootTunnelPoliciesId);
  EXPECT_EQ(sent->unit, 3u);
  EXPECT_STREQ(sent->tunnelInterface, "ipsec7");
  ASSERT_EQ(sent->count, 4u);
  const struct {
    uint32_t match, order, table, family, prefixLength;
  } expected[] = {
      {wdhelper::kTunnelPolicyOutputInterface, 0, wdhelper::kTunnelPolicyTableTunnel, 0, 0},
      {wdhelper::kTunnelPolicyFrom, 1, wdhelper::kTunnelPolicyTableTunnel, wdhelper::kTunnelFamilyIPv4, 32},
      {wdhelper::kTunnelPolicyTo, 2, wdhelper::kTunnelPolicyTableMain, wdhelper::kTunnelFamilyIPv4, 24},
      {wdhelper::kTunnelPolicyTo, 199, wdhelper::kTunnelPolicyTableTunnel, wdhelper::kTunnelFamilyIPv6, 32},
  };
  // The fatal check on the count above makes these four reads valid.
  for (size_t i = 0; i < 4; ++i) {
    const wdhelper::TunnelPolicy& p = sent->policies[i];
    EXPECT_EQ(p.match, expected[i].match) << i;
    EXPECT_EQ(p.order, expected[i].order) << i;
    EXPECT_EQ(p.table, expected[i].table) << i;
    EXPECT_EQ(p.address.family, expected[i].family) << i;
    EXPECT_EQ(p.address.prefixLength, expected[i].prefixLength) << i;
  }
  EXPECT_STREQ(sent->policies[0].interfaceName, "ipsec7");
  // What the unit cannot have is refused before the helper.
  const size_t before = fHelper->requestCount();
  // Each rule here has a single fault: a priority just below or just above 1600 to 1799, a table
  // that is not unit 3's, a prefix longer than the 32 bits of an IPv4 address, a host name where
  // an address belongs, and an interface that is not the unit's link.
  for (const EngineRule& wrong : {EngineRule{1599, Match::kFrom, "10.5.0.2", 2303},
                                  EngineRule{1800, Match::kFrom, "10.5.0.2", 2303},
                                  EngineRule{1601, Match::kFrom, "10.5.0.2", 2304},
                                  EngineRule{1601, Match::kFrom, "10.5.0.2/33", 2303},
                                  EngineRule{1601, Match::kTo, "example.net", 2303},
                                  EngineRule{1600, Match::kOutputInterface, "en0", 2303}}) {
    EXPECT_EQ(fSystem.applyPolicies(3, "ipsec7", {wrong}), EINVAL) << wrong.priority << " " << wrong.value;
  }
  // Having no rules does not excuse a foreign interface name. The empty list is accepted below
  // with an empty name.
  EXPECT_EQ(fSystem.applyPolicies(3, "en0", {}), EINVAL);
  EXPECT_EQ(fHelper->requestCount(), before);
  // None at all removes everything.
  ASSERT_EQ(fSystem.applyPolicies(3, "", {}), 0);
  sent = last<wdhelper::TunnelPoliciesRequest>(wdhelper::kRootTunnelPoliciesId);
  EXPECT_EQ(sent->count, 0u);
  EXPECT_STREQ(sent->tunnelInterface, "");
}

// Linked into the daemon, this library binds the tunnel's engine backend to the root helper: a
// virtual interface starts an engine there and is named after its link; its release stops it.
TEST_F(TechEngineSystemTest, TunnelInterfacesStartAndStopTheirEngineAtTheHelper) {
  auto vif = nethrel::NthVirtualInterfaceCreate(nethrel::kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  ASSERT_TRUE(vif);
  // The name comes from the scripted start reply, which shows that the creation went through this
  // test's helper and not through fSystem directly.
  EXPECT_EQ(nethrel::NthVirtualInterfaceCopyName(vif), "ipsec7");
  ASSERT_GT(fHelper->requestCount(), 0u);
  EXPECT_EQ(fHelper->request(0).id(), wdhelper::kRootStartEngineId);
  nethrel::NthVirtualInterfaceRelease(vif);
  // Every request is searched, so the check does not depend on what else the release sends or on
  // where the stop falls among it.
  bool stopped = false;
  for (size_t i = 0; i < fHelper->requestCount(); ++i) stopped = stopped || fHelper->request(i).id() == wdhelper::kRootStopEngineId;
  EXPECT_TRUE(stopped);
  // An engine the helper cannot start gives no interface.
  answer(wdhelper::kHelperNotSupported);
  // A failed start must give an empty reference, not an interface without an engine behind it.
  EXPECT_FALSE(nethrel::NthVirtualInterfaceCreate(nethrel::kNthVirtualInterfaceTypeIPSec, nullptr, nullptr));
  // The bound system keeps its connection to this test's helper, whose sessions outlive it: a
  // fresh binding, as at the start, lets it go.
  nethrel::useEngineBackend(std::make_shared<TechEngineSystem>(), canonicalEAPMethod);
}

// Reads the store directly and not through fSystem, so the checks see what another reader of the
// store would. The key is fixed to unit 2. A missing entity gives an empty reference, on which the
// checks for removed entities rely.
TsTypeSharedRef stored(const std::string& entity) {
  auto key = wdtest::tsString("State:/Network/Service/com.vorlane.Wendmire.tech2/" + entity);
  return TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, key.get()));
}

// The value returned is borrowed from the dictionary. With a temporary such as
// field(stored("IPv4"), "Addresses") it lives until the end of the full expression, so the caller
// has to copy what it needs within that expression, as tsTexts and text do.
TsTypeRef field(const TsTypeSharedRef& entity, const char* name) {
  if (TsGetTypeID(entity.get()) != kTsTypeIDDictionary) return nullptr;
  return TsDictionaryGetValue(static_cast<TsDictionaryRef>(entity.get()), wdtest::tsString(name).get());
}

// A value that is not a string gives an empty text, so a wrong type shows up as a failed
// comparison and not as a bad cast.
std::string text(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(value))) : "";
}

TEST_F(TechEngineSystemTest, TheServiceIsPublishedWithItsResolverFileAndWithdrawn) {
  // The exporter has to run while the service is published and withdrawn, since it is what turns
  // the store's DNS entries into the resolver file.
  auto exporter = confluxa::ResolverExport::start();
  ASSERT_TRUE(exporter);
  nethrel::EngineService service;
  service.interfaceName = "ipsec0";
  service.delegateInterface = "en0";
  service.ipv4 = {{"10.5.0.2", 32}};
  service.ipv6 = {{"fd00:5::2", 64}};
  service.dnsServers = {"192.0.2.53", "2001:db8::53"};
  service.rankNever = true;
  ASSERT_EQ(fSystem.publishService(2, service), 0);

  // The store is read with no wait, because the entities must be in place when publishService
  // returns. The prefix length 32 given above appears here as the mask 255.255.255.255.
  EXPECT_EQ(wdtest::tsTexts(field(stored("IPv4"), "Addresses")), std::vector<std::string>{"10.5.0.2"});
  EXPECT_EQ(wdtest::tsTexts(field(stored("IPv4"), "SubnetMasks")), std::vector<std::string>{"255.255.255.255"});
  EXPECT_EQ(text(field(stored("IPv4"), "InterfaceName")), "ipsec0");
  EXPECT_EQ(wdtest::tsTexts(field(stored("IPv6"), "Addresses")), std::vector<std::string>{"fd00:5::2"});
  EXPECT_EQ(text(field(stored("IPv6"), "InterfaceName")), "ipsec0");
  EXPECT_EQ(wdtest::tsTexts(field(stored("DNS"), "ServerAddresses")),
            (std::vector<std::string>{"192.0.2.53", "2001:db8::53"}));
  EXPECT_EQ(text(field(stored("Interface"), "DeviceName")), "ipsec0");
  EXPECT_EQ(text(field(stored("Interface"), "DelegateInterface")), "en0");
  auto id = wdtest::tsString(TechEngineSystem::serviceID(2));
  // The rank is not a field of the entities above; it is asked for by service ID and comes from
  // rankNever.
  EXPECT_EQ(QcxDynamicStoreGetServicePrimaryRank(id.get()), kQcxServicePrimaryRankNever);

  // The exporter follows the store in its own time, so the file is compared after it has settled.
  exporter->waitUntilIdle();
  const std::string file = fRoot(std::string(confluxa::kResolverFolder) + "/com.vorlane.Wendmire.tech2.conf");
  EXPECT_EQ(wdtest::readFile(file), "# ipsec0\nnameserver 192.0.2.53\nnameserver 2001:db8::53\n");

  // A new publication replaces the old one whole: the IPv6 entity goes.
  service.ipv6.clear();
  service.dnsServers = {"192.0.2.54"};
  ASSERT_EQ(fSystem.publishService(2, service), 0);
  EXPECT_FALSE(stored("IPv6"));
  exporter->waitUntilIdle();
  EXPECT_EQ(wdtest::readFile(file), "# ipsec0\nnameserver 192.0.2.54\n");

  // A wrong value changes nothing.
  nethrel::EngineService wrong = service;
  wrong.ipv4 = {{"fd00::1", 64}};
  EXPECT_EQ(fSystem.publishService(2, wrong), EINVAL);
  wrong = service;
  wrong.dnsServers = {"resolver.example"};
  EXPECT_EQ(fSystem.publishService(2, wrong), EINVAL);
  // The second refused service differed in this very entity, so the old server still being here
  // shows that the values are checked before anything is written.
  EXPECT_EQ(wdtest::tsTexts(field(stored("DNS"), "ServerAddresses")), std::vector<std::string>{"192.0.2.54"});

  ASSERT_EQ(fSystem.withdrawService(2), 0);
  for (const char* entity : {"IPv4", "IPv6", "DNS", "Interface"}) EXPECT_FALSE(stored(entity)) << entity;
  exporter->waitUntilIdle();
  // The file itself must go; an empty one left behind would fail.
  EXPECT_FALSE(std::filesystem::exists(file));
  // No helper call was needed for any of it.
  EXPECT_EQ(fHelper->requestCount(), 0u);
}

}  // namespace
