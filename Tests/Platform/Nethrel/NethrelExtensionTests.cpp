// The tunnel services on the scripted backend: what reaches the backend, refusals, and delivery
// on the session's queue only (never before it has one, never after invalidation); and the
// policy session's dictionary form.
#include "Platform/Nethrel/NethrelExtension.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelScripted.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace {

using namespace nethrel;
using namespace nethrel::testing;
using hvu::ts::TsSharedRef;

// Each value goes in as a string, so a number has to be set afterwards by hand, as the policy test
// does for SkipOrder. The local handle s gives up its reference at the end of each pass, so an
// entry lives on only through the dictionary's own hold on it.
TsSharedRef<TsMutableDictionaryRef> dict(std::vector<std::pair<std::string, std::string>> entries) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) {
    auto s = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(v));
    TsDictionarySetValueForKey(d, k, s);
  }
  return d;
}

// What the session's callback saw, written only on the session's queue.
struct Seen {
  dispatch::QueueRef queue;
  std::vector<std::string> lines;
  // Latches: record only ever sets it to true, so one check after a drain covers each callback so
  // far.
  bool offQueue = false;
};

// Turns one callback into one line: child id, type in at least four hex digits, then the
// description of the data if there is any. Child 7 with type 0x1101 gives a line starting with 7
// 0x1101. Without data the line ends after the type, so a test can compare it whole. context must
// point to a live Seen.
void record(NthIPSecIKESession*, uint32_t childId, uint32_t type, TsTypeRef data, void* context) {
  auto* seen = static_cast<Seen*>(context);
  if (!seen->queue || !seen->queue->isCurrent()) seen->offQueue = true;
  char head[32];
  std::snprintf(head, sizeof head, "%u 0x%04x", childId, type);
  seen->lines.push_back(std::string(head) + (data ? " " + TsDescription(data) : ""));
}

// Gives each test a fresh scripted backend, an interface named ipsec0 and the two dictionaries a
// session needs. The interface's creation is already in the backend's call list when a test
// starts, so tests that compare calls clear the list or expect create-interface ipsec0 first.
class TunnelServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the interface is created: with no backend installed, creation returns null
    // and the assertion below stops the test.
    fFake = useScriptedBackend();
    fSeen.queue = dispatch::createSerialQueue("test.tunnel");
    fVif = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
    ASSERT_TRUE(fVif);
    fIke = dict({{"RemoteAddress", "192.0.2.1"}});
    fChild = dict({});
  }
  void TearDown() override { setExtensionBackend(nullptr); }
  // The session starts without a queue, so a test that expects callbacks has to set one itself.
  // The result is null if the backend refuses or the interface has been released.
  NthIPSecIKESessionRef makeSession() {
    return NthIPSecIKECreateSession("Wendmire Tech Session", fIke, fChild, fVif, &record, &fSeen);
  }
  // Everything posted to the session's queue so far has run.
  void drain() { fSeen.queue->sync([] {}); }

  std::shared_ptr<ScriptedBackend> fFake;
  Seen fSeen;
  NthVirtualInterfaceRef fVif;
  TsSharedRef<TsMutableDictionaryRef> fIke, fChild;
};

// Four notifications come from the start script and one from notify. All are held while the
// session has no queue, and setting the queue lets them through in the order they were raised.
TEST_F(TunnelServices, ScriptedNotificationsWaitForTheQueueThenArriveInOrderOnItOnly) {
  fFake->setStartScript({status(0, kNthNotifyStatusConnected),
                         ikeConfiguration({{"AssignedIPv4Address", "10.1.0.2", ""},
                                           {"AssignedPCSCFIPv4", "10.9.9.9", ""},
                                           {"AssignedPCSCFIPv6", "", ""}}),
                         status(1, kNthNotifyStatusConnected),
                         childConfiguration(1, {"IPv4 10.1.0.2 10.1.0.2 0"}, {"IPv4 0.0.0.0 255.255.255.255 0"})});
  // Makes the start return 7 in place of the 1 that the next test gets, so the check below can
  // tell that the id comes from the backend.
  fFake->setChildId(7);
  auto session = makeSession();
  ASSERT_TRUE(session);
  // The fake keeps what the session was made with, as it was then.
  TsDictionarySetValueForKey(fIke, "RemoteAddress", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("x")));
  ASSERT_EQ(fFake->sessionConfigurations().size(), 1u);
  EXPECT_EQ(TsDescription(TsDictionaryGetValueForKey(fFake->sessionConfigurations()[0].first, "RemoteAddress")),
            "192.0.2.1");
  EXPECT_EQ(NthIPSecIKEStartConnection(session), 7u);
  ASSERT_TRUE(fFake->notify(status(7, kNthNotifyStatusDisconnected, 2001)));
  // No queue yet: nothing may arrive, however long the test waited.
  fSeen.queue->sync([] {});
  EXPECT_TRUE(fSeen.lines.empty());

  ASSERT_TRUE(NthIPSecIKESetDispatchQueue(session, fSeen.queue));
  drain();
  ASSERT_EQ(fSeen.lines.size(), 5u);
  // An exact match, since this status carries no data; the lines with data are checked by prefix
  // or by parts.
  EXPECT_EQ(fSeen.lines[0], "0 0x1103");
  EXPECT_EQ(fSeen.lines[1].rfind("0 0x1200 ", 0), 0u);
  EXPECT_NE(fSeen.lines[1].find("AssignedPCSCFIPv4"), std::string::npos);
  EXPECT_NE(fSeen.lines[1].find("10.9.9.9"), std::string::npos);
  EXPECT_NE(fSeen.lines[1].find("AssignedPCSCFIPv6"), std::string::npos);
  EXPECT_EQ(fSeen.lines[2], "1 0x1103");
  EXPECT_NE(fSeen.lines[3].find("TrafficSelectorsLocal"), std::string::npos);
  EXPECT_EQ(fSeen.lines[4].rfind("7 0x1101 ", 0), 0u);
  EXPECT_NE(fSeen.lines[4].find("2001"), std::string::npos);
  EXPECT_FALSE(fSeen.offQueue);
}

TEST_F(TunnelServices, NothingArrivesAfterInvalidationNorDoPendingCompletions) {
  auto session = makeSession();
  ASSERT_TRUE(NthIPSecIKESetDispatchQueue(session, fSeen.queue));
  ASSERT_EQ(NthIPSecIKEStartConnection(session), 1u);
  int mobikeDone = 0, dpdDone = 0;
  EXPECT_EQ(NthIPSecIKEInitiateMOBIKE(session, "pdp_ip0", 0, 4, 2500, 0, fSeen.queue,
                                      [&](bool, TsDictionaryRef) { ++mobikeDone; }),
            0);
  EXPECT_TRUE(NthIPSecIKESendDPD(session, 4, 5000, 0, fSeen.queue, [&](bool) { ++dpdDone; }));
  // A notification posted before the invalidation but run after it is dropped too.
  fSeen.queue->sync([&] {
    // This block occupies the serial queue while it posts the notification and then invalidates
    // the session. The notification can't run until the block returns, so it is certain to meet an
    // invalid session. Posted from the test's own thread, it could run first and the result would
    // depend on timing.
    fFake->notify(status(0, kNthNotifyStatusDisconnected, 1001));
    NthIPSecIKEInvalidateSession(session);
  });
  // No live session is left to take it, so the fake reports false. The completions below return
  // true because the requests are still pending in the fake; it is their callbacks that must not
  // run.
  EXPECT_FALSE(fFake->notify(status(0, kNthNotifyStatusConnected)));
  EXPECT_TRUE(fFake->completeMobike(true));
  EXPECT_TRUE(fFake->completeDpd(true));
  drain();
  EXPECT_TRUE(fSeen.lines.empty());
  // Neither counter can go below zero, so a zero sum means both are zero.
  EXPECT_EQ(mobikeDone + dpdDone, 0);
  // A gone session answers as gone.
  EXPECT_EQ(NthIPSecIKEInitiateMOBIKE(session, "en0", 0, 4, 2500, 0, fSeen.queue, nullptr), kNthReasonSessionMissing);
  EXPECT_FALSE(NthIPSecIKESendDPD(session, 4, 5000, 0, fSeen.queue, nullptr));
  EXPECT_FALSE(NthIPSecIKEIsMobile(session));
  EXPECT_EQ(NthIPSecIKEStartConnection(session), 0u);
}

TEST_F(TunnelServices, CompletionsCarryTheOutcomeOnTheirQueue) {
  auto session = makeSession();
  ASSERT_TRUE(NthIPSecIKESetDispatchQueue(session, fSeen.queue));
  std::vector<std::string> outcomes;
  // Appends without a lock. That holds because completions run on the serial queue and the test
  // reads outcomes only after drain.
  auto mobike = [&](bool success, TsDictionaryRef data) {
    EXPECT_TRUE(fSeen.queue->isCurrent());
    outcomes.push_back(std::string(success ? "ok" : "failed") + " " + TsDescription(data));
  };
  ASSERT_EQ(NthIPSecIKEInitiateMOBIKE(session, "pdp_ip0", 0, 4, 2500, 0, fSeen.queue, mobike), 0);
  ASSERT_EQ(NthIPSecIKEInitiateMOBIKE(session, "en0", 0, 4, 2500, 0, fSeen.queue, mobike), 0);
  ASSERT_TRUE(NthIPSecIKESendDPD(session, 4, 5000, 0, fSeen.queue, [&](bool success) {
    outcomes.push_back(success ? "dpd ok" : "dpd failed");
  }));
  EXPECT_TRUE(fFake->completeMobike(false, kNthReasonMigrationFailed));
  EXPECT_TRUE(fFake->completeMobike(true));
  EXPECT_TRUE(fFake->completeDpd(false));
  EXPECT_FALSE(fFake->completeDpd(true));
  drain();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].rfind("failed ", 0), 0u);
  EXPECT_NE(outcomes[0].find("ReasonCode"), std::string::npos);
  EXPECT_NE(outcomes[0].find("3007"), std::string::npos);
  // Success brings no dictionary, and TsDescription writes a null reference as (null).
  EXPECT_EQ(outcomes[1], "ok (null)");
  EXPECT_EQ(outcomes[2], "dpd failed");
  fFake->setMobile(true);
  EXPECT_TRUE(NthIPSecIKEIsMobile(session));
  EXPECT_EQ(fFake->callTexts().back(), "is-mobile Wendmire Tech Session");
}

// Runs each call twice, first with a refusal armed and then without, and checks both the caller's
// result and the backend's record. A refused call has to be recorded too.
TEST_F(TunnelServices, EveryKindCanBeRefusedAndIsRecorded) {
  auto session = makeSession();
  ASSERT_TRUE(NthIPSecIKESetDispatchQueue(session, fSeen.queue));
  struct Case {
    TunnelOp op;
    std::function<bool()> call;  // true: the call succeeded
    const char* recorded;
  };
  // The start case makes a new session for each run, so its record isn't the only one and the loop
  // compares the last. The mobile case sets the fake to mobile first, so false can only come from
  // the refusal. The last case expects ipsec1 in both runs: the fixture holds ipsec0, and a
  // refused creation must not use up a number.
  const std::vector<Case> cases = {
      {TunnelOp::kSetMTU, [&] { return NthVirtualInterfaceSetMTU(fVif, 1400); }, "set-mtu ipsec0 1400"},
      {TunnelOp::kSetDelegateInterface, [&] { return NthVirtualInterfaceSetDelegateInterface(fVif, "en0"); },
       "set-delegate ipsec0 en0"},
      {TunnelOp::kAddAddress, [&] { return NthVirtualInterfaceAddAddress(fVif, "10.1.0.2", "255.255.255.0"); },
       "add-address ipsec0 10.1.0.2/24"},
      {TunnelOp::kSetDNSServers, [&] { return NthVirtualInterfaceSetDNSServers(fVif, {"10.1.0.53", "fd00::53"}); },
       "set-dns ipsec0 10.1.0.53,fd00::53"},
      {TunnelOp::kSetRankNever, [&] { return NthVirtualInterfaceSetRankNever(fVif); }, "set-rank-never ipsec0"},
      {TunnelOp::kSetTrafficClass, [&] { return NthVirtualInterfaceSetTrafficClass(fVif, 800); },
       "set-traffic-class ipsec0 800"},
      {TunnelOp::kRemoveAllAddresses, [&] { return NthVirtualInterfaceRemoveAllAddresses(fVif); },
       "remove-all-addresses ipsec0"},
      {TunnelOp::kUpdateAdHocService, [&] { return NthVirtualInterfaceUpdateAdHocService(fVif); },
       "update-ad-hoc-service ipsec0"},
      {TunnelOp::kStartConnection, [&] { return NthIPSecIKEStartConnection(makeSession()) != 0; },
       "start Wendmire Tech Session"},
      {TunnelOp::kIsMobile, [&] { fFake->setMobile(true); return NthIPSecIKEIsMobile(session); },
       "is-mobile Wendmire Tech Session"},
      {TunnelOp::kInitiateMOBIKE,
       [&] { return NthIPSecIKEInitiateMOBIKE(session, "en0", 0, 4, 2500, 0, fSeen.queue, nullptr) == 0; },
       "mobike Wendmire Tech Session en0 4x2500"},
      {TunnelOp::kSendDPD, [&] { return NthIPSecIKESendDPD(session, 4, 5000, 0, fSeen.queue, nullptr); },
       "dpd Wendmire Tech Session 4x5000"},
      {TunnelOp::kCreateSession, [&] { return makeSession() != nullptr; }, "create-session Wendmire Tech Session ipsec0"},
      {TunnelOp::kCreateInterface,
       [&] { return NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr) != nullptr; },
       "create-interface ipsec1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    fFake->clearCalls();
    fFake->refuseNext(c.op);
    EXPECT_FALSE(c.call());
    ASSERT_FALSE(fFake->calls().empty());
    EXPECT_EQ(fFake->calls().back().text(), std::string(c.recorded) + " refused");
    // Only the next one.
    fFake->clearCalls();
    EXPECT_TRUE(c.call());
    ASSERT_FALSE(fFake->calls().empty());
    EXPECT_EQ(fFake->calls().back().text(), c.recorded);
  }
}

TEST_F(TunnelServices, MasksBecomePrefixLengthsAndBadArgumentsNeverReachTheBackend) {
  struct Case {
    const char* address;
    const char* mask;
    const char* recorded;  // null: refused before the backend
  };
  const Case cases[] = {
      {"10.1.0.2", "255.255.255.0", "add-address ipsec0 10.1.0.2/24"},
      {"10.1.0.2", "", "add-address ipsec0 10.1.0.2/32"},
      {"10.1.0.2", "0.0.0.0", "add-address ipsec0 10.1.0.2/0"},
      {"2001:db8::5", "ffff:ffff:ffff:ffff::", "add-address ipsec0 2001:db8::5/64"},
      {"2001:db8::5", "", "add-address ipsec0 2001:db8::5/128"},
      {"10.1.0.2", "255.0.255.0", nullptr},
      {"10.1.0.2", "ffff::", nullptr},
      {"10.1.0", "255.255.255.0", nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.mask);
    fFake->clearCalls();
    EXPECT_EQ(NthVirtualInterfaceAddAddress(fVif, c.address, c.mask), c.recorded != nullptr);
    if (c.recorded) {
      ASSERT_EQ(fFake->callTexts().size(), 1u);
      EXPECT_EQ(fFake->callTexts()[0], c.recorded);
    } else {
      EXPECT_TRUE(fFake->calls().empty());
    }
  }
  fFake->clearCalls();
  // One bad entry refuses the whole list; the good address before it must not be sent on its own.
  EXPECT_FALSE(NthVirtualInterfaceSetDNSServers(fVif, {"10.1.0.53", "not-an-address"}));
  EXPECT_TRUE(fFake->calls().empty());
  EXPECT_FALSE(NthVirtualInterfaceCreate(1, nullptr, nullptr));
  EXPECT_FALSE(NthIPSecIKECreateSession("x", nullptr, fChild, fVif, &record, &fSeen));
}

TEST_F(TunnelServices, AReleasedInterfaceRefusesEverythingAndMakesNoSession) {
  NthVirtualInterfaceRelease(fVif);
  NthVirtualInterfaceRelease(fVif);
  // Two releases give one record, so the second does nothing at the backend.
  EXPECT_EQ(fFake->callTexts(), (std::vector<std::string>{"create-interface ipsec0", "release ipsec0"}));
  EXPECT_EQ(NthVirtualInterfaceCopyName(fVif), "");
  EXPECT_FALSE(NthVirtualInterfaceSetMTU(fVif, 1400));
  EXPECT_FALSE(makeSession());
  EXPECT_EQ(fFake->callTexts().size(), 2u);
}

TEST_F(TunnelServices, WithoutABackendNothingIsCreated) {
  setExtensionBackend(nullptr);
  EXPECT_FALSE(NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr));
  // An interface made before keeps its backend.
  EXPECT_EQ(NthVirtualInterfaceCopyName(fVif), "ipsec0");
  // With no backend installed, the session can only come from the one the interface kept.
  EXPECT_TRUE(makeSession());
}

TsSharedRef<TsArrayRef> array(std::vector<TsSharedRef<TsMutableDictionaryRef>> items) {
  auto a = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const auto& d : items) TsArrayAppendValue(a, d);
  // The handle a still owns the reference from the create call and releases it on return. The
  // result is therefore built with the plain constructor and not with adopt, which would take over
  // that same reference.
  return TsSharedRef<TsArrayRef>(a.get());
}

// addPolicy and removeAllPolicies only stage changes; apply hands the staged set to the backend,
// and the end of the session's scope takes the applied set away.
TEST_F(TunnelServices, PolicyDictionariesReachTheBackendAtApplyAndLeaveWithTheSession) {
  {
    PolicySession session("NthIPSecIKE Child");
    auto skip = dict({{"Result", "Skip"}});
    // dict writes strings only, so this number is set by hand; the backend shows it as the string
    // 0.
    auto zero = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(0));
    TsDictionarySetValueForKey(skip, "SkipOrder", zero);
    ASSERT_TRUE(session.addPolicy(10, array({dict({{"ConditionType", "RemoteAddressSubnet"}, {"Address", "192.0.2.1"}})}),
                                  skip));
    ASSERT_TRUE(session.addPolicy(100, array({dict({{"ConditionType", "LocalAddressSubnet"}, {"Address", "10.1.0.2"}})}),
                                  dict({{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec0"}})));
    // Malformed: refused, nothing staged.
    auto notDictionaries = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    TsArrayAppendValue(notDictionaries, TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("x")));
    EXPECT_FALSE(session.addPolicy(20, notDictionaries, dict({{"Result", "Skip"}})));
    EXPECT_FALSE(session.addPolicy(20, nullptr, dict({{"TunnelInterface", "ipsec0"}})));
    EXPECT_TRUE(fFake->appliedPolicies("NthIPSecIKE Child").empty());

    ASSERT_TRUE(session.apply());
    const std::vector<Policy> applied = fFake->appliedPolicies("NthIPSecIKE Child");
    // Two, not four: the refused additions with order 20 left nothing behind.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].order, 10u);
    EXPECT_EQ(applied[0].conditions, (std::vector<std::string>{"{ConditionType=RemoteAddressSubnet, Address=192.0.2.1}"}));
    EXPECT_EQ(applied[0].result, (PolicyFields{{"Result", "Skip"}, {"SkipOrder", "0"}}));
    EXPECT_EQ(applied[1].conditionFields,
              (std::vector<PolicyFields>{{{"ConditionType", "LocalAddressSubnet"}, {"Address", "10.1.0.2"}}}));
    EXPECT_EQ(applied[1].result, (PolicyFields{{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec0"}}));

    // The backend's refusal keeps what was applied.
    ASSERT_TRUE(session.removeAllPolicies());
    // The staged set is empty by now, yet the refused apply must leave both earlier policies in
    // force.
    fFake->refuseNext(TunnelOp::kApplyPolicies);
    EXPECT_FALSE(session.apply());
    EXPECT_EQ(fFake->appliedPolicies("NthIPSecIKE Child").size(), 2u);
    bool inDump = false;
    for (const std::string& line : dumpRegistry()) inDump = inDump || line.find("NthIPSecIKE Child order=100") != std::string::npos;
    EXPECT_TRUE(inDump);
  }
  EXPECT_TRUE(fFake->appliedPolicies("NthIPSecIKE Child").empty());
  // The session withdraws its policies by applying an empty set, hence the count 0 in the last
  // record.
  EXPECT_EQ(fFake->callTexts().back(), "apply-policies NthIPSecIKE Child 0");
}

}  // namespace
