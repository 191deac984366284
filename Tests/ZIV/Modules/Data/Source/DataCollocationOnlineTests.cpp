// A collocation bringing its interface online, joining or taking over another context's
// interface, and what follows a lost address, a failed activation or a network disconnect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Source/Events/DataPathEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationDoubles.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wdtest::data::RecordingObserver;

IPAddress withPrefix(const char* text, uint8_t prefix) {
  IPAddress address(text);
  address.setPrefixLength(prefix);
  return address;
}

// The device's variant, recording what it is asked to do to the interface.
template <typename Variant>
class Recording : public Variant {
 public:
  using Variant::Variant;
  bool goOnline(DataCollocationObserver& observer, DataProtocolFamily family, bool resume) override {
    note(std::string("goOnline(") + observer.getName() + ", " + asString(family) + ", " + asString(resume) + ")");
    return Variant::goOnline(observer, family, resume);
  }
  void goOffline(DataProtocolFamily family) override {
    note(std::string("goOffline(") + asString(family) + ")");
    Variant::goOffline(family);
  }
  bool refreshIPv6() override {
    note("refreshIPv6");
    return Variant::refreshIPv6();
  }
  bool refreshDNS(DataCollocationObserver& observer, DataProtocolFamily family) override {
    note(std::string("refreshDNS(") + observer.getName() + ", " + asString(family) + ")");
    return Variant::refreshDNS(observer, family);
  }
  int32_t dataCollocationAssertionUpdate(bool tearDownNow, bool honourAssertionGone) override {
    note(std::string("assertionUpdate(") + asString(tearDownNow) + ", " + asString(honourAssertionGone) + ")");
    return 0;
  }
  // An inactivity timer as the assertion update starts it (it never fires here).
  void startInactivityTimer() {
    this->createTimer("inactivity timeout: " + std::to_string(this->fPdpId), this->fInactivityTimer, 300000,
                      [] {}, 1000);
  }
  bool hasInactivityTimer() const { return this->fInactivityTimer != nullptr; }

  std::vector<std::string> fCalls;

 private:
  void note(const std::string& call) { fCalls.push_back(call); }
};

class CollocationOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    fSaved = getProductConfiguration();
    getProductConfiguration().fPdpContextCount = 2;
    auto& radio = wdtest::data::collocationRadio();
    radio.fWithService = true;
    radio.fService.fCalls.clear();
    packet_data_standins::testing::clear();
    fSpy = event::IPv6ServiceUp.connect([this](int pdp, const ZIVPacketAddress& address) {
      fIPv6ServiceUp.push_back(std::to_string(pdp) + " " + address.toString());
    });
    for (RecordingObserver* o : {&fFirst, &fSecond, &fThird}) fCollocation.registerObserver(*o);
  }
  void TearDown() override {
    fSpy.disconnect();
    for (RecordingObserver* o : {&fFirst, &fSecond, &fThird}) fCollocation.unregisterObserver(*o);
    getProductConfiguration() = fSaved;
  }
  // Runs `work` on the collocation's queue, where the data service controller runs it.
  template <typename Work>
  auto onQueue(Work work) -> decltype(work()) {
    decltype(work()) result{};
    fCollocation.getQueue()->sync([&] { result = work(); });
    return result;
  }
  std::vector<std::string> lines(const std::string& operation) {
    return fLogs.texts("DATA:Collocation_NoBB:0:" + operation);
  }
  // Brings `o` online alone on the family (nobody else active) and forgets what that recorded.
  void online(RecordingObserver& o, DataProtocolFamily family) {
    ASSERT_EQ(onQueue([&] { return fCollocation.bringOnline(family, o); }), kNoError);
    clear();
  }
  void clear() {
    fLogs.capture().clear();
    fCollocation.fCalls.clear();
    for (RecordingObserver* o : {&fFirst, &fSecond, &fThird}) o->fCalls.clear();
    fIPv6ServiceUp.clear();
    wdtest::data::collocationRadio().fService.fCalls.clear();
    packet_data_standins::testing::clear();
  }

  ProductConfiguration fSaved;
  wdtest::ScopedDefaultLogServer fLogs;
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
  Recording<NoBBDataCollocation> fCollocation{0, fParent};
  RecordingObserver fFirst{"First"};
  RecordingObserver fSecond{"Second"};
  RecordingObserver fThird{"Third"};
  event::Connection fSpy;
  std::vector<std::string> fIPv6ServiceUp;
};

// --- bringing online ---------------------------------------------------------------------------

TEST_F(CollocationOnline, AloneItBringsTheInterfaceUpAndTellsThePeers) {
  fFirst.fAddress4 = IPAddress("10.0.0.1");
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fFirst); }), kNoError);
  EXPECT_EQ(lines("bringOnline"),
            (std::vector<std::string>{
                "Bringing interface up with IP 10.0.0.1, DNS1 9.9.9.9, DNS2 8.8.8.8, ipFamily kDataProtocolFamilyIPv4",
                "Interface is up kDataProtocolFamilyIPv4"}));
  EXPECT_THAT(fCollocation.fCalls,
              ElementsAre("goOnline(First, kDataProtocolFamilyIPv4, false)", "assertionUpdate(false, false)"));
  EXPECT_THAT(fSecond.fCalls, ElementsAre("handlePeerOnline"));
  EXPECT_THAT(fThird.fCalls, ElementsAre("handlePeerOnline"));
  EXPECT_THAT(fFirst.fCalls, IsEmpty());
  EXPECT_TRUE(fFirst.fIsActivatedV4);
  EXPECT_FALSE(fFirst.fIsActivatedV6);
  EXPECT_THAT(fIPv6ServiceUp, ElementsAre("0 10.0.0.1"));  // this variant fires it at every bring-up
  EXPECT_EQ(lines("setProtocolAvailable"), std::vector<std::string>{""});
}

struct ScanCase {
  const char* name;
  DataProtocolFamily family;  // of the second context's bring-up
  IPAddress first4, first6, second4, second6;
  bool conflict;
};

class BringOnlineScan : public CollocationOnline, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(BringOnlineScan, SameAddressJoinsAnotherConflicts) {
  const ScanCase& c = GetParam();
  fFirst.fAddress4 = c.first4;
  fFirst.fAddress6 = c.first6;
  fSecond.fAddress4 = c.second4;
  fSecond.fAddress6 = c.second6;
  const DataProtocolFamily firstFamily =
      c.family == kDataProtocolFamilyIPv4v6 ? kDataProtocolFamilyIPv4 : c.family;
  online(fFirst, firstFamily);
  fCollocation.startInactivityTimer();
  clear();

  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(c.family, fSecond); }), kNoError);
  const std::string family = asString(c.family);
  auto log = lines("bringOnline");
  ASSERT_FALSE(log.empty());
  if (c.conflict) {
    EXPECT_EQ(log[0], "First " + fFirst.getIPAddress(c.family).toString() + " / Second " +
                          fSecond.getIPAddress(c.family).toString() + ", " + family + " - conflict");
    EXPECT_THAT(fFirst.fCalls, ElementsAre("handOverToOther(kDataProtocolFamilyIPv4v6, true)", "handlePeerOnline"));
    EXPECT_THAT(fCollocation.fCalls, ElementsAre("goOffline(" + family + ")", "goOnline(Second, " + family + ", false)",
                                                 "assertionUpdate(false, false)"));
    EXPECT_FALSE(fCollocation.hasInactivityTimer());
  } else {
    EXPECT_EQ(log[0], "no need to bring online for Second, already online with same IP address for First on " + family);
    EXPECT_THAT(fFirst.fCalls, ElementsAre("handOverToOther(kDataProtocolFamilyIPv4v6, false)"));
    EXPECT_THAT(fCollocation.fCalls, IsEmpty());  // the interface is not touched; same DNS: no refresh
    EXPECT_TRUE(fCollocation.hasInactivityTimer());
  }
  EXPECT_EQ(log[1], "Switched to Second, disconnecting others " + family);
  EXPECT_TRUE(DataCollocationCommon::isObserverActive(fSecond, c.family));
  EXPECT_EQ(fThird.fCalls, c.conflict ? std::vector<std::string>{"handlePeerOnline"} : std::vector<std::string>{});
}

const IPAddress kNone;
INSTANTIATE_TEST_SUITE_P(
    Addresses, BringOnlineScan,
    ::testing::Values(
        ScanCase{"SameIPv4", kDataProtocolFamilyIPv4, IPAddress("10.0.0.1"), kNone, IPAddress("10.0.0.1"), kNone,
                 false},
        ScanCase{"OtherIPv4", kDataProtocolFamilyIPv4, IPAddress("10.0.0.1"), kNone, IPAddress("10.0.0.2"), kNone,
                 true},
        ScanCase{"SameSlash64", kDataProtocolFamilyIPv6, kNone, withPrefix("2001:db8:0:1::1", 64), kNone,
                 withPrefix("2001:db8:0:1::2", 64), false},
        ScanCase{"OtherSlash64", kDataProtocolFamilyIPv6, kNone, withPrefix("2001:db8:0:1::1", 64), kNone,
                 withPrefix("2001:db8:0:2::1", 64), true},
        ScanCase{"Slash64AgainstSlash56WithTheSameBits", kDataProtocolFamilyIPv6, kNone,
                 withPrefix("2001:db8:0:1::1", 64), kNone, withPrefix("2001:db8:0:1::1", 56), true},
        ScanCase{"NoPrefixOnlyItself", kDataProtocolFamilyIPv6, kNone, IPAddress("2001:db8::1"), kNone,
                 IPAddress("2001:db8::2"), true},
        ScanCase{"IPv4v6AgainstAnyActiveFamily", kDataProtocolFamilyIPv4v6, IPAddress("10.0.0.1"), kNone,
                 IPAddress("10.0.0.1"), kNone, true}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST_F(CollocationOnline, AJoinRefreshesDNSOnlyWhenAServerDiffers) {
  online(fFirst, kDataProtocolFamilyIPv4);
  fSecond.fDns2 = IPAddress("1.1.1.1");
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fSecond); }), kNoError);
  EXPECT_THAT(fCollocation.fCalls, ElementsAre("refreshDNS(Second, kDataProtocolFamilyIPv4)"));
}

TEST_F(CollocationOnline, AnIPv6JoinAnnouncesOrRefreshesTheIPv6ServiceByContextType) {
  fFirst.fAddress6 = withPrefix("2001:db8::1", 64);
  fSecond.fAddress6 = withPrefix("2001:db8::2", 64);
  online(fFirst, kDataProtocolFamilyIPv6);
  // A Wi-Fi context: the PDP manager's IPv6 address, empty without a manager.
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv6, fSecond); }), kNoError);
  EXPECT_THAT(fIPv6ServiceUp, ElementsAre("0 0.0.0.0"));
  EXPECT_THAT(fCollocation.fCalls, IsEmpty());

  {
    wdtest::data::ScopedPDPManagers managers;
    managers[0].fAddress = IPAddress("2001:db8::99");
    onQueue([&] { return fCollocation.handleDataContextIPOffline(kDataProtocolFamilyIPv6, fSecond); });
    clear();
    EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv6, fSecond); }), kNoError);
    EXPECT_THAT(fIPv6ServiceUp, ElementsAre("0 2001:db8::99"));

    // A baseband context refreshes the IPv6 service instead.
    RecordingObserver bb("BB", kDataContextBB);
    bb.fAddress6 = withPrefix("2001:db8::3", 64);
    fCollocation.registerObserver(bb);
    clear();
    EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv6, bb); }), kNoError);
    fCollocation.unregisterObserver(bb);
  }
  EXPECT_THAT(fIPv6ServiceUp, IsEmpty());
  EXPECT_THAT(fCollocation.fCalls, ElementsAre("refreshIPv6"));
  EXPECT_THAT(lines("bringOnline"), ::testing::Contains("IPv6 handover to kDataContextBB, refresh IPv6 service"));
}

TEST_F(CollocationOnline, AConflictAfterASameAddressContextStillWins) {
  fSecond.fAddress4 = IPAddress("10.0.0.2");
  fFirst.fIsActivatedV4 = true;   // same address as the third
  fSecond.fIsActivatedV4 = true;  // another one, later in the set
  fThird.fAddress4 = IPAddress("10.0.0.1");
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fThird); }), kNoError);
  EXPECT_THAT(fFirst.fCalls, ElementsAre("handOverToOther(kDataProtocolFamilyIPv4v6, true)", "handlePeerOnline"));
  EXPECT_THAT(fSecond.fCalls, ElementsAre("handOverToOther(kDataProtocolFamilyIPv4v6, true)", "handlePeerOnline"));
  EXPECT_THAT(fCollocation.fCalls, ::testing::Contains("goOffline(kDataProtocolFamilyIPv4)"));
}

TEST_F(CollocationOnline, TheSameFamilyAgainIsRefusedAndAFamilyAboveThreeSkipsTheScan) {
  online(fFirst, kDataProtocolFamilyIPv4);
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fFirst); }), kCommandCannotBeActioned);
  EXPECT_EQ(lines("bringOnline"), std::vector<std::string>{"First trying to activate while already activated "
                                                           "kDataProtocolFamilyIPv4"});
  EXPECT_THAT(fCollocation.fCalls, IsEmpty());
  EXPECT_THAT(fSecond.fCalls, IsEmpty());

  const auto above = static_cast<DataProtocolFamily>(4);
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(above, fSecond); }), kNoError);
  EXPECT_THAT(fFirst.fCalls, ElementsAre("handlePeerOnline"));  // not told to hand over
  EXPECT_THAT(fCollocation.fCalls, ElementsAre("goOnline(Second, Unknown DataProtocolFamily, false)",
                                               "assertionUpdate(false, false)"));
}

TEST_F(CollocationOnline, AnyNeverMarksTheContextActive) {
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyAny, fFirst); }), kNoError);
  EXPECT_FALSE(fFirst.fIsActivatedV4 || fFirst.fIsActivatedV6);
}

TEST_F(CollocationOnline, ModemAuthenticationOnlyGoesDownAtOnce) {
  for (RecordingObserver* o : {&fFirst, &fSecond, &fThird}) o->fMask = 0x20;
  EXPECT_EQ(onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fFirst); }), kNoError);
  EXPECT_THAT(lines("bringOnline"), ::testing::Contains("Context was activated for ModemAuthentication only, bring "
                                                        "it down"));
  EXPECT_THAT(wdtest::data::collocationRadio().fService.fCalls,
              ElementsAre("setConnectionActive(32, false, kDataProtocolFamilyIPv4, ModemAuthentication done)"));
  EXPECT_THAT(fCollocation.fCalls, ElementsAre("goOnline(First, kDataProtocolFamilyIPv4, false)"));  // no update
}

TEST_F(CollocationOnline, OnlyPDPZeroRanksItsInterfaceByTheInternetBit) {
  wdtest::data::ScopedPDPManagers managers;
  packet_data_standins::testing::clear();
  onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv4, fFirst); });  // mask 1 on all three
  for (RecordingObserver* o : {&fFirst, &fSecond, &fThird}) o->fMask = 4;
  onQueue([&] { return fCollocation.bringOnline(kDataProtocolFamilyIPv6, fSecond); });
  Recording<NoBBDataCollocation> other{1, fParent};
  other.registerObserver(fThird);
  onQueue([&] { return other.bringOnline(kDataProtocolFamilyIPv4, fThird); });
  other.unregisterObserver(fThird);
  std::vector<std::string> ranks;
  for (const auto& c : packet_data_standins::testing::calls())
    if (c.find("setInterfaceRank") != std::string::npos) ranks.push_back(c);
  EXPECT_THAT(ranks, ElementsAre("PDPManager0::setInterfaceRank(true)", "PDPManager0::setInterfaceRank(false)"));
}

class BasebandOnline : public CollocationOnline {
 protected:
  Recording<DataCollocation> fBB{0, fParent};
  std::vector<std::string> bbLines(const std::string& operation) {
    return fLogs.texts("DATA:Collocation_BB:0:" + operation);
  }
};

TEST_F(BasebandOnline, WithoutAManagerTheBringUpFailsAndWithOneResumePassesThrough) {
  fBB.registerObserver(fFirst);
  EXPECT_EQ(onQueue([&] { return fBB.bringOnline(kDataProtocolFamilyIPv4, fFirst); }), kProtocolErrorUnspecified);
  EXPECT_THAT(bbLines("bringOnline"), ::testing::Contains("Failed to bring interface up kDataProtocolFamilyIPv4"));
  EXPECT_FALSE(fFirst.fIsActivatedV4);
  {
    wdtest::data::ScopedPDPManagers managers;
    EXPECT_EQ(onQueue([&] { return fBB.bringOnlineOnResume(kDataProtocolFamilyIPv4, fFirst); }), kNoError);
    EXPECT_THAT(packet_data_standins::testing::calls(),
                ::testing::Contains("PDPManager0::goOnline(10.0.0.1, 9.9.9.9, 8.8.8.8, kDataProtocolFamilyIPv4, true)"));
    EXPECT_TRUE(fFirst.fIsActivatedV4);
  }
  fBB.unregisterObserver(fFirst);
}

// --- programming errors ------------------------------------------------------------------------

using CollocationOnlineDeathTest = CollocationOnline;

TEST_F(CollocationOnlineDeathTest, UnregisteredObserversAndASameAddressAfterAConflictStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingObserver stranger("Stranger");
  const char* unregistered =
      "Stranger is not registered with us kDataProtocolFamilyIPv4(.|\n)*ASSERT false\n We can not have unregistered "
      "observers\n at ZIV/Modules/Data/Source/DataCollocationCommon";
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        fCollocation.bringOnline(kDataProtocolFamilyIPv4, stranger);
      },
      unregistered);
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        fCollocation.handleDataContextIPOffline(kDataProtocolFamilyIPv4, stranger);
      },
      unregistered);
  fFirst.fIsActivatedV4 = true;
  fSecond.fIsActivatedV4 = true;
  fSecond.fAddress4 = IPAddress("10.0.0.2");
  fThird.fAddress4 = IPAddress("10.0.0.2");
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        fCollocation.bringOnline(kDataProtocolFamilyIPv4, fThird);
      },
      "ASSERT \\( !ipConflict \\|\\| SameIPAddress\\(ipConflict\\) \\)\n it should not be possible to have multiple "
      "activated observers with different IP settings");
}

// --- losing an address -------------------------------------------------------------------------

struct LossCase {
  const char* name;
  std::function<void(CollocationOnline&)> arrange;
  DataProtocolFamily lost;
  bool result;
  std::vector<std::string> log;
  bool wentDown;
};

class AddressLoss : public CollocationOnline, public ::testing::WithParamInterface<LossCase> {
 public:
  RecordingObserver& first() { return fFirst; }
  RecordingObserver& second() { return fSecond; }
};

TEST_P(AddressLoss, TheInterfaceStaysUpWhileAnyoneUsesIt) {
  const LossCase& c = GetParam();
  c.arrange(*this);
  fCollocation.startInactivityTimer();
  clear();
  EXPECT_EQ(onQueue([&] { return fCollocation.handleDataContextIPOffline(c.lost, fFirst); }), c.result);
  EXPECT_EQ(lines("handleDataContextIPOffline"), c.log);
  EXPECT_EQ(fCollocation.fCalls, c.wentDown ? std::vector<std::string>{"goOffline(" + std::string(asString(c.lost)) + ")"}
                                            : std::vector<std::string>{});
  EXPECT_EQ(fCollocation.hasInactivityTimer(), !c.wentDown);
}

const std::string kMarking = "First marking as not activated ";
const std::string kStill = "still have active observers (such as ";

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressLoss,
    ::testing::Values(
        LossCase{"AnotherStillOnTheFamily",
                 [](CollocationOnline& t) {
                   auto& s = static_cast<AddressLoss&>(t);
                   s.first().fIsActivatedV4 = true;
                   s.second().fIsActivatedV4 = true;
                 },
                 kDataProtocolFamilyIPv4, true,
                 {kMarking + "kDataProtocolFamilyIPv4",
                  kStill + "Second), not bringing interface down kDataProtocolFamilyIPv4"},
                 false},
        LossCase{"BothFamiliesOfTheLastOne",
                 [](CollocationOnline& t) {
                   auto& s = static_cast<AddressLoss&>(t);
                   s.first().fIsActivatedV4 = true;
                   s.first().fIsActivatedV6 = true;
                 },
                 kDataProtocolFamilyIPv4v6, true,
                 {kMarking + "kDataProtocolFamilyIPv4v6", "Bringing interface down kDataProtocolFamilyIPv4v6"}, true},
        LossCase{"BothFamiliesWhileAnotherIsOnIPv6",
                 [](CollocationOnline& t) {
                   auto& s = static_cast<AddressLoss&>(t);
                   s.first().fIsActivatedV4 = true;
                   s.second().fIsActivatedV6 = true;
                 },
                 kDataProtocolFamilyIPv4v6, true,
                 {kMarking + "kDataProtocolFamilyIPv4v6",
                  kStill + "Second), not bringing interface down kDataProtocolFamilyIPv4v6"},
                 false},
        LossCase{"TheLastOnIPv4",
                 [](CollocationOnline& t) { static_cast<AddressLoss&>(t).first().fIsActivatedV4 = true; },
                 kDataProtocolFamilyIPv4, true,
                 {kMarking + "kDataProtocolFamilyIPv4", "Bringing interface down kDataProtocolFamilyIPv4"}, true},
        LossCase{"NotActive",
                 [](CollocationOnline& t) { static_cast<AddressLoss&>(t).first().fIsActivatedV6 = true; },
                 kDataProtocolFamilyIPv4, false, {"First already not active, bailing kDataProtocolFamilyIPv4"},
                 false},
        LossCase{"AnyClearsNothing",
                 [](CollocationOnline& t) { static_cast<AddressLoss&>(t).first().fIsActivatedV4 = true; },
                 kDataProtocolFamilyAny, true,
                 {kMarking + "kDataProtocolFamilyAny",
                  kStill + "First), not bringing interface down kDataProtocolFamilyAny"},
                 false},
        LossCase{"AboveThree",
                 [](CollocationOnline& t) { static_cast<AddressLoss&>(t).first().fIsActivatedV4 = true; },
                 static_cast<DataProtocolFamily>(4), false,
                 {"First already not active, bailing Unknown DataProtocolFamily"}, false}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST_F(CollocationOnline, LosingBothFamiliesClearsBothFlags) {
  fFirst.fIsActivatedV4 = fFirst.fIsActivatedV6 = true;
  onQueue([&] { return fCollocation.handleDataContextIPOffline(kDataProtocolFamilyIPv4v6, fFirst); });
  EXPECT_FALSE(fFirst.fIsActivatedV4 || fFirst.fIsActivatedV6);
}

// --- a failed activation -----------------------------------------------------------------------

TEST_F(CollocationOnline, AFailedActivationTellsEveryOtherActiveContext) {
  EXPECT_FALSE(onQueue([&] { return fCollocation.handleDataContextActivateFailed(kDataProtocolFamilyIPv4, fThird); }));  // nobody active
  fFirst.fIsActivatedV6 = true;
  fSecond.fIsActivatedV4 = true;
  clear();
  EXPECT_TRUE(onQueue([&] { return fCollocation.handleDataContextActivateFailed(kDataProtocolFamilyIPv4, fThird); }));
  EXPECT_EQ(lines("handleDataContextActivateFailed"),
            (std::vector<std::string>{"Third failed to activated on kDataProtocolFamilyIPv4",
                                      "Handover failed from First to Third on kDataProtocolFamilyIPv4",
                                      "Handover failed from Second to Third on kDataProtocolFamilyIPv4"}));
  EXPECT_THAT(fFirst.fCalls, ElementsAre("handOverToOtherFailed(kDataProtocolFamilyIPv4)"));
  EXPECT_THAT(fSecond.fCalls, ElementsAre("handOverToOtherFailed(kDataProtocolFamilyIPv4)"));
  EXPECT_THAT(fThird.fCalls, IsEmpty());
}

// --- a network disconnect ----------------------------------------------------------------------

struct DisconnectCase {
  const char* name;
  std::function<void(RecordingObserver& from, RecordingObserver& second, RecordingObserver& third)> arrange;
  bool result;
  std::string secondGets, thirdGets;  // the activation each candidate got, if any
  std::string lastLine;
};

class NetworkDisconnect : public CollocationOnline, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(NetworkDisconnect, HandsOverToTheFirstIdleCandidateThatMayTakeIt) {
  const DisconnectCase& c = GetParam();
  fFirst.fMetricInfo.fText5 = "fifth";
  fFirst.fMetricInfo.fStatusCode = kNthIPSecNotifyIKEAppStatusWifiUnavailable;
  c.arrange(fFirst, fSecond, fThird);
  EXPECT_EQ(onQueue([&] { return fCollocation.handleDataContextNetworkDisconnect(kDataProtocolFamilyIPv4, fFirst); }), c.result);
  auto expect = [](const std::string& activation) {
    return activation.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>{"activateDataContext(kDataProtocolFamilyIPv4, Hand over "
                                                         "because of " + activation + ", Wendmire, true)"};
  };
  EXPECT_EQ(fSecond.fCalls, expect(c.secondGets));
  EXPECT_EQ(fThird.fCalls, expect(c.thirdGets));
  auto log = lines("handleDataContextNetworkDisconnect");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "First disconnected by network on kDataProtocolFamilyIPv4");
  if (!c.lastLine.empty()) {
    auto switched = lines("switchOverTo");
    EXPECT_EQ(switched.empty() ? log.back() : switched.back(), c.lastLine);
  } else {
    EXPECT_EQ(log.size(), 1u);
  }
}

using Obs = RecordingObserver;
const std::string kWifiGone = "kNthIPSecNotifyIKEAppStatusWifiUnavailable";

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkDisconnect,
    ::testing::Values(
        DisconnectCase{"AnotherAlreadyCarriesIt", [](Obs&, Obs&, Obs& t) { t.fIsActivatedV4 = true; }, false, "", "",
                       "Have been handed over from First to Third on kDataProtocolFamilyIPv4 and up"},
        DisconnectCase{"TheFirstOfTwoIdle", [](Obs&, Obs&, Obs&) {}, true, kWifiGone, "",
                       "hand over from First to Second on kDataProtocolFamilyIPv4"},
        DisconnectCase{"NeverASuspendedOrActiveOne",
                       [](Obs&, Obs& s, Obs& t) {
                         s.fState = kDataContextStateSuspended;
                         t.fState = kDataContextStateActive;
                       },
                       false, "", "", ""},
        DisconnectCase{"AnActivatingOne",
                       [](Obs&, Obs& s, Obs& t) {
                         s.fState = kDataContextStateActive;
                         t.fState = kDataContextStateActivating;
                       },
                       true, "", kWifiGone, "hand over from First to Third on kDataProtocolFamilyIPv4"},
        DisconnectCase{"NotWhenHandoverIsNotAllowed", [](Obs& f, Obs&, Obs&) { f.fHandoverAllowed = false; }, false,
                       "", "", ""},
        DisconnectCase{"NotWhenThePreferredTypeDiffers", [](Obs& f, Obs&, Obs&) { f.fPreferred = kDataContextBB; },
                       false, "", "", ""},
        DisconnectCase{"ARefusalIsLogged", [](Obs&, Obs& s, Obs&) { s.fCanActivate = kCommandCannotBeActioned; },
                       false, "", "", "Second cannot be activated as error code kCommandCannotBeActioned."},
        DisconnectCase{"ABasebandContextsFifthText", [](Obs& f, Obs&, Obs&) { f.fType = kDataContextBB; }, true,
                       "fifth", "", "hand over from First to Second on kDataProtocolFamilyIPv4"},
        DisconnectCase{"NeitherTypeSaysDisconnection", [](Obs& f, Obs&, Obs&) { f.fType = kDataContextUnknown; },
                       true, "disconnection", "", "hand over from First to Second on kDataProtocolFamilyIPv4"}),
    [](const ::testing::TestParamInfo<DisconnectCase>& info) { return std::string(info.param.name); });

}  // namespace
