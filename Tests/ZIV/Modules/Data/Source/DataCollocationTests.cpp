/*
 * Checks how collocations are made, how they combine the observers registered with them, and what
 * the baseband and no-baseband variants do when driven. Tests obtain collocations in two ways:
 * create() builds the variants the product configuration asks for, while ScopedCollocations
 * installs recording ones. Both fill the same list behind getDataCollocation, and a filled list is
 * not built again, so the configuration must be set first. Observers are mostly fakes whose fields
 * a test sets before reading the combined result, and they are unregistered before they go out of
 * scope. The configuration, the collocation list and the packet-data call record are shared
 * between tests, so the fixture resets them.
 */
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace {

using ::testing::ElementsAre;
using wdtest::data::FakeObserver;
using wdtest::data::ScopedCollocations;

class DataCollocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSaved = getProductConfiguration();
    // Manager calls are recorded in one shared list; clearing it lets a test compare the list as a
    // whole.
    packet_data_standins::testing::clear();
  }
  void TearDown() override {
    // The collocations are children of fParent, so they are dropped here while that monitor still
    // exists.
    data_collocations::testing::reset();
    getProductConfiguration() = fSaved;
  }
  // The product configuration's collocations, children of the test's monitor.
  void create() { createDataCollocations(fParent); }
  // The index must be one that has been made: getDataCollocation answers null for others, and the
  // result is dereferenced here. A collocation of an unrelated type would throw std::bad_cast.
  DataCollocationCommon& collocation(int32_t index) {
    return dynamic_cast<DataCollocationCommon&>(*getDataCollocation(index));
  }

  ProductConfiguration fSaved;
  wdtest::ScopedDefaultLogServer fLogs;
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
};

// --- factory -----------------------------------------------------------------------------------

TEST_F(DataCollocationTest, WearableMakesTwoNoBasebandCollocationsOnce) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  create();
  for (int32_t i : {0, 1}) {
    ASSERT_NE(getDataCollocation(i), nullptr) << i;
    auto* c = dynamic_cast<NoBBDataCollocation*>(getDataCollocation(i));
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->getCollocationName(), "Collocation_NoBB:" + std::to_string(i));
    EXPECT_EQ(c->getPdpId(), i);
    EXPECT_EQ(c->getName(), "NoBB");  // the monitor, named by the variant tag
    // One entry with empty text means the constructor logged exactly one line with no message
    // after its prefix.
    EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:" + std::to_string(i) + ":NoBBDataCollocation"),
              std::vector<std::string>{""});
  }
  // Indexes on both sides of the valid range, 0 and 1, answer null.
  EXPECT_EQ(getDataCollocation(-1), nullptr);
  EXPECT_EQ(getDataCollocation(2), nullptr);
  EXPECT_EQ(collocation(1).getInterfaceName(), "ipsec1");

  DataCollocationInterface* first = getDataCollocation(0);
  create();  // a second call creates nothing
  EXPECT_EQ(getDataCollocation(0), first);
  // The same pointer alone could be an object rebuilt at the same address; a single constructor
  // line rules that out.
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:NoBBDataCollocation").size(), 1u);
}

TEST_F(DataCollocationTest, TheirMonitorTargetsTheParentsQueue) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  create();
  bool onParent = false;
  // The block is submitted to the collocation's queue, yet the parent's queue counts as current
  // inside it. Work of a collocation is therefore serialized with work of its parent, and a sync
  // from one to the other can block forever.
  collocation(0).getQueue()->sync([&] { onParent = fParent.getQueue()->isCurrent(); });
  EXPECT_TRUE(onParent);
  EXPECT_EQ(collocation(0).getTimerQueue(), collocation(0).getQueue());
}

// With a baseband the same factory gives the other variant, with its own tag in the name and the
// log prefix, and interface names of the form pdp_ip1 where the no-baseband one has ipsec1.
TEST_F(DataCollocationTest, BasebandMakesTheBasebandVariant) {
  getProductConfiguration().fPdpContextCount = 2;
  getProductConfiguration().fHasBaseband = true;
  create();
  auto* c = dynamic_cast<DataCollocation*>(getDataCollocation(0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getCollocationName(), "Collocation_BB:0");
  EXPECT_EQ(collocation(1).getInterfaceName(), "pdp_ip1");
  EXPECT_TRUE(fLogs.texts("DATA:Collocation_BB:0:NoBBDataCollocation").empty());
}

TEST_F(DataCollocationTest, NoContextsNoCollocations) {
  // With no contexts even index 0 is out of range and answers null.
  getProductConfiguration().fPdpContextCount = 0;
  create();
  EXPECT_EQ(getDataCollocation(0), nullptr);
  EXPECT_EQ(getDataCollocation(-1), nullptr);
  // A later call with contexts still makes them: an empty list is not "made".
  getProductConfiguration().fPdpContextCount = 1;
  getProductConfiguration().fHasBaseband = false;
  create();
  EXPECT_NE(getDataCollocation(0), nullptr);
}

TEST_F(DataCollocationTest, TheTestMakerReplacesTheVariants) {
  // Fills the shared list with three recording collocations, numbered from 0 like the configured
  // ones.
  ScopedCollocations made(3);
  for (int32_t i : {0, 1, 2}) EXPECT_EQ(made[i].getPdpId(), i);
  EXPECT_EQ(getDataCollocation(3), nullptr);
  create();  // the list exists: nothing new
  EXPECT_NE(dynamic_cast<wdtest::data::RecordingCollocation*>(getDataCollocation(2)), nullptr);
}

// --- registration ------------------------------------------------------------------------------

TEST_F(DataCollocationTest, RegistrationKeepsOneEntryInOrder) {
  ScopedCollocations made(1);
  DataCollocationCommon& c = made[0];
  FakeObserver a("A"), b("B");
  c.registerObserver(a);
  c.registerObserver(b);
  // The second registration is refused with an error line, and A keeps its place ahead of B. The
  // order matters because several lookups take the first match.
  c.registerObserver(a);
  EXPECT_THAT(c.observersForTesting(), ElementsAre(&a, &b));
  c.unregisterObserver(a);
  // Unregistering an unknown observer logs an error and leaves the list as it is.
  c.unregisterObserver(a);
  EXPECT_THAT(c.observersForTesting(), ElementsAre(&b));
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:registerObserver"),
            (std::vector<std::string>{"A registered with us", "B registered with us",
                                      "ERROR: A already registered with us"}));
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:unregisterObserver"),
            (std::vector<std::string>{"A unregistered with us", "ERROR: A is not registered with us"}));
}

// --- combinations ------------------------------------------------------------------------------

struct ObserverSpec {
  DataContextState state;  // for IPv4v6
  uint32_t mask;
  // Counted only when the observer is in the highest state found among all observers.
  uint32_t families;
  // Combined by OR whatever the state, as is the mask.
  uint32_t protocols;
  bool asserted;
  // One observer with pending work makes the whole collocation pending; asserted works the same
  // way.
  bool pending;
};

struct CombinationCase {
  const char* name;
  std::vector<ObserverSpec> observers;
  // From here down the fields are the results expected from the collocation as a whole.
  bool active;
  uint32_t mask;
  uint32_t protocols;
  uint32_t families;
  bool asserted;
  bool pending;
  // It is 2 when the highest state is Active or Deactivating and 0 in the other cases listed.
  int32_t statusWord;  // status word 1
};

class Combinations : public DataCollocationTest, public ::testing::WithParamInterface<CombinationCase> {};

TEST_P(Combinations, OverTheObservers) {
  const CombinationCase& k = GetParam();
  ScopedCollocations made(1);
  DataCollocationCommon& c = made[0];
  // The collocation keeps pointers to its observers, so each fake is allocated on its own; fakes
  // stored by value would move when the vector grows.
  std::vector<std::unique_ptr<FakeObserver>> observers;
  for (const ObserverSpec& s : k.observers) {
    // The current size numbers the fakes O0, O1 and so on.
    auto o = std::make_unique<FakeObserver>("O" + std::to_string(observers.size()));
    o->fState = s.state;
    o->fMask = s.mask;
    o->fFamilies = s.families;
    o->fProtocols = s.protocols;
    o->fAsserted = s.asserted;
    o->fPending = s.pending;
    c.registerObserver(*o);
    observers.push_back(std::move(o));
  }
  EXPECT_EQ(c.isActive(), k.active);
  EXPECT_EQ(c.getConnectionMask(), k.mask);
  EXPECT_EQ(c.getAvailableProtocolMask(), k.protocols);
  EXPECT_EQ(c.getActiveIPFamilies(), k.families);
  EXPECT_EQ(c.isAsserted(), k.asserted);
  EXPECT_EQ(c.hasPendingObserverWork(), k.pending);
  int32_t status[16] = {};
  c.fillDataStatus(status);
  EXPECT_EQ(status[1], k.statusWord);
  // The fakes are destroyed before the collocation because they were declared after it, so they
  // have to be unregistered first.
  for (auto& o : observers) c.unregisterObserver(*o);
}

constexpr auto kIdle = kDataContextStateIdle;
constexpr auto kActive = kDataContextStateActive;
constexpr auto kActivating = kDataContextStateActivating;
constexpr auto kDeactivating = kDataContextStateDeactivating;

// In the last case the masks give 0x1 | 0x8 | 0x10 = 0x19 and the protocols 1 | 2 | 0 = 3, with
// the idle observer included. Families 1 | 2 = 3 come from the two Active ones. In
// activatingOverDeactivating the mask is still 0x4 | 0x1 = 0x5, although only the activating
// observer's family 1 counts.
INSTANTIATE_TEST_SUITE_P(
    DataCollocation, Combinations,
    ::testing::Values(
        CombinationCase{"none", {}, false, 0, 0, 0, false, false, 0},
        CombinationCase{"oneActive", {{kActive, 0x1, 1, 3, false, false}}, true, 0x1, 3, 1, false, false, 2},
        // Activating (4) is numerically above Deactivating (3): only the activating one's
        // families count, and the state word is 0.
        CombinationCase{"activatingOverDeactivating",
                        {{kDeactivating, 0x4, 2, 0, false, false}, {kActivating, 0x1, 1, 0, false, false}},
                        false, 0x5, 0, 1, false, false, 0},
        CombinationCase{"deactivatingCountsAsUp", {{kDeactivating, 0x2, 2, 0, true, false}}, false, 0x2, 0, 2,
                        true, false, 2},
        CombinationCase{"familiesOfEveryHighest",
                        {{kActive, 0x1, 1, 1, false, false}, {kIdle, 0x8, 2, 2, false, true},
                         {kActive, 0x10, 2, 0, true, false}},
                        true, 0x19, 3, 3, true, true, 2}),
    [](const ::testing::TestParamInfo<CombinationCase>& info) { return info.param.name; });

struct FamilyCase {
  bool v4;
  bool v6;
  DataProtocolFamily family;
  bool active;
};

class FamilyRules : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyRules, ActiveReadsTheTwoFlags) {
  const FamilyCase& k = GetParam();
  FakeObserver o("O");
  o.fIsActivatedV4 = k.v4;
  o.fIsActivatedV6 = k.v6;
  // Static and without a collocation: the answer depends on the observer's two flags and the
  // family asked for, not on its state.
  EXPECT_EQ(DataCollocationCommon::isObserverActive(o, k.family), k.active);
}

// With only v6 set, Any and IPv4v6 answer true, while IPv4 and IPv6 each look at their own flag.
// The last case passes a value that is none of the four families, and it answers false even with
// both flags set.
INSTANTIATE_TEST_SUITE_P(
    DataCollocation, FamilyRules,
    ::testing::Values(FamilyCase{false, true, kDataProtocolFamilyAny, true},
                      FamilyCase{false, true, kDataProtocolFamilyIPv4v6, true},
                      FamilyCase{false, true, kDataProtocolFamilyIPv4, false},
                      FamilyCase{false, true, kDataProtocolFamilyIPv6, true},
                      FamilyCase{true, false, kDataProtocolFamilyIPv4, true},
                      FamilyCase{true, false, kDataProtocolFamilyIPv6, false},
                      FamilyCase{false, false, kDataProtocolFamilyAny, false},
                      FamilyCase{true, true, static_cast<DataProtocolFamily>(4), false}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) {
      // Test names within a suite must be unique, so the flags and the family number both go in.
      // The last case becomes v4v6_family4.
      const FamilyCase& k = info.param;
      return std::string(k.v4 ? "v4" : "") + (k.v6 ? "v6" : "") + (k.v4 || k.v6 ? "" : "none") + "_family" +
             std::to_string(static_cast<uint32_t>(k.family));
    });

// Marking is not the mirror of asking: Any can be answered from the flags but sets or clears none
// of them.
TEST(DataCollocationMarking, AnyMarksNothingAndIPv4v6Both) {
  struct {
    DataProtocolFamily family;
    bool v4;
    bool v6;
  } cases[] = {{kDataProtocolFamilyAny, false, false},
               {kDataProtocolFamilyIPv4, true, false},
               {kDataProtocolFamilyIPv6, false, true},
               {kDataProtocolFamilyIPv4v6, true, true}};
  for (const auto& k : cases) {
    FakeObserver o("O");
    DataCollocationCommon::markObserverActive(o, k.family, true);
    EXPECT_EQ(o.fIsActivatedV4, k.v4) << asString(k.family);
    EXPECT_EQ(o.fIsActivatedV6, k.v6) << asString(k.family);
    // Starts the second half with both flags set, so that clearing shows which ones are touched.
    // For IPv4 the v4 flag goes false and v6 stays true; for Any both stay true.
    o.fIsActivatedV4 = o.fIsActivatedV6 = true;
    DataCollocationCommon::markObserverActive(o, k.family, false);
    EXPECT_EQ(o.fIsActivatedV4, !k.v4) << asString(k.family);
    EXPECT_EQ(o.fIsActivatedV6, !k.v6) << asString(k.family);
  }
}

// A data context of the type the test sets.
class TypedTestContext : public wdtest::data::TestContext {
 public:
  using TestContext::TestContext;
  DataContextType getContextType() override { return fType; }
  // BB by default, so contexts a test leaves alone match a search for that type.
  DataContextType fType = kDataContextBB;
};

TEST_F(DataCollocationTest, GetDataContextGivesTheFirstOfTheType) {
  ScopedCollocations made(1);
  DataCollocationCommon& c = made[0];
  FakeObserver fake("fake");
  // The fake has the wanted type but is not a DataContext. Registered as the only Tech observer,
  // it makes the search end in null.
  fake.fType = kDataContextTech;
  TypedTestContext bb1(0), bb2(0);
  c.registerObserver(fake);
  c.registerObserver(bb1);
  c.registerObserver(bb2);
  // Both contexts match the type, and the one registered first wins.
  EXPECT_EQ(c.getDataContext(kDataContextBB), &bb1);
  EXPECT_EQ(c.getDataContext(kDataContextTech), nullptr);  // the first Tech one is no DataContext
  EXPECT_EQ(c.getDataContext(kDataContextUnknown), nullptr);
  c.unregisterObserver(fake);
  c.unregisterObserver(bb1);
  c.unregisterObserver(bb2);
}

// --- context information -----------------------------------------------------------------------

TEST_F(DataCollocationTest, CopyContextInfoPrefersTheFirstOnIPv4) {
  ScopedCollocations made(1);
  DataCollocationCommon& c = made[0];
  // Reads the two entries for comparison. A null dictionary is reported as a failure and gives an
  // empty list, so the test goes on instead of crashing.
  auto read = [&](const std::shared_ptr<vemo::dict>& info) {
    EXPECT_NE(info, nullptr);
    return info ? std::vector<std::string>{info->getString("APN"), info->getString("IPv4")}
                : std::vector<std::string>{};
  };
  // Without observers there is still a dictionary, holding both keys with empty strings. Null is
  // kept for the case where the dictionary cannot be built.
  auto empty = c.copyContextInfo();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->keys(), (std::vector<std::string>{"APN", "IPv4"}));
  EXPECT_EQ(read(empty), (std::vector<std::string>{"", ""}));

  FakeObserver a("A"), b("B");
  a.fApn = "first";
  a.fAddress = IPAddress("10.0.0.1");
  b.fApn = "second";
  b.fAddress = IPAddress("10.0.0.2");
  c.registerObserver(a);
  c.registerObserver(b);
  // No observer is online yet, so the first one registered supplies the values.
  EXPECT_EQ(read(c.copyContextInfo()), (std::vector<std::string>{"first", "10.0.0.1"}));
  // Being online on IPv4 outranks the order of registration, so the second observer is now chosen
  // although the first is online on IPv6.
  b.fIsActivatedV4 = true;
  a.fIsActivatedV6 = true;  // IPv6 does not count
  EXPECT_EQ(read(c.copyContextInfo()), (std::vector<std::string>{"second", "10.0.0.2"}));

  // From a task of the parent's queue (the controller's) the block runs in place: a hop would
  // never return there.
  std::vector<std::string> onParent;
  made.parent().getQueue()->sync([&] { onParent = read(c.copyContextInfo()); });
  EXPECT_EQ(onParent, (std::vector<std::string>{"second", "10.0.0.2"}));
  std::vector<std::string> onOwn;
  // The same must hold from the collocation's own queue, where waiting for another block on that
  // queue would never end.
  c.getQueue()->sync([&] { onOwn = read(c.copyContextInfo()); });
  EXPECT_EQ(onOwn, onParent);

  a.fApn = std::string("\xff\xfe", 2);  // no platform string can hold it
  // With b offline on IPv4 again the choice falls back to a. Its APN cannot be stored, and the
  // whole result is null, not a dictionary with one entry left out.
  b.fIsActivatedV4 = false;
  EXPECT_EQ(c.copyContextInfo(), nullptr);
  c.unregisterObserver(a);
  c.unregisterObserver(b);
}

TEST_F(DataCollocationTest, AssertionsAreCopies) {
  ScopedCollocations made(1);
  DataCollocationCommon& c = made[0];
  EXPECT_TRUE(c.getAssertions().empty());
  c.setAssertions({"a", "b"});
  std::vector<std::string> copy = c.getAssertions();
  // Changing the returned list must not reach the one the collocation holds.
  copy.push_back("c");
  EXPECT_EQ(c.getAssertions(), (std::vector<std::string>{"a", "b"}));
}

// --- data status -------------------------------------------------------------------------------

TEST_F(DataCollocationTest, DataStatusOfAnActiveIPv4Context) {
  getProductConfiguration().fHasBaseband = false;
  ScopedCollocations made(2);
  DataCollocationCommon& c = made[1];
  int32_t status[16] = {};
  // The answer is the number of words written. The comparison below reads ten, to show that the
  // word after the ninth is left at 0.
  EXPECT_EQ(c.getDataStatus(status), 9u);
  EXPECT_THAT(std::vector<int32_t>(status, status + 10), ElementsAre(1, 0, 1, 7, 1, 0, 7, 0, 0, 0));

  FakeObserver o("O");
  o.fState = kActive;
  o.fMask = 1;
  o.fFamilies = 1;
  c.registerObserver(o);
  // A fresh array, because words left from the first call would hide those that fillDataStatus
  // does not supply.
  int32_t filled[16] = {};
  c.fillDataStatus(filled);  // the collocation's own words only
  EXPECT_THAT(std::vector<int32_t>(filled, filled + 9), ElementsAre(1, 2, 0, 0, 1, 1, 0, 1, 0));
  EXPECT_EQ(c.getDataStatus(status), 9u);
  // Compared with the words above, three differ: word 2 goes from 0 to 1, and words 3 and 6 from 0
  // to 7. Those are added by getDataStatus, while state 2, mask 1 and family 1 come from the
  // observer in both calls.
  EXPECT_THAT(std::vector<int32_t>(status, status + 9), ElementsAre(1, 2, 1, 7, 1, 1, 7, 1, 0));
  c.unregisterObserver(o);

  c.zapDataStatusCache();
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:1:zapDataStatusCache"), std::vector<std::string>{"cache cleared"});
}

// --- dump and shutdown -------------------------------------------------------------------------

TEST_F(DataCollocationTest, DumpWritesTheStateLines) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  create();
  FakeObserver a("A"), b("B");
  collocation(1).registerObserver(a);
  collocation(1).registerObserver(b);
  collocation(1).setAssertions({"x", "y"});
  // Creation and registration log under the same DATA: prefix, so their lines are dropped before
  // the dumps are compared.
  fLogs.capture().clear();
  collocation(0).dump();
  collocation(1).dump();
  // The two dumps differ in the inactivity timeout, 300 seconds for context 0 and 120 for context
  // 1, and in the joined lists, which stay as empty parentheses when there is nothing in them. The
  // closing line appears because no managers are registered here.
  EXPECT_EQ(fLogs.texts("DATA:"),
            (std::vector<std::string>{
                "Collocation_NoBB:0:", "\tfInactivityTimeoutSec=300, fStatistics(_in=0, _out=0)",
                "\tfThrottleTimerArrayIndex=0, throttleTimeoutSec=30", "\tfAsserted=0, fAssertionGone=0",
                "\tfInactivityTimer=NULL, fThrottleTimer=NULL",
                "\tfCachedV4Status=kDataContextStateIdle, fCachedV6Status=kDataContextStateIdle", "\tfAssertions()",
                "\tfDataCollocationObservers()",
                "getPDPManager: no PDP Manager or invalid context 0 specified",  //
                "Collocation_NoBB:1:", "\tfInactivityTimeoutSec=120, fStatistics(_in=0, _out=0)",
                "\tfThrottleTimerArrayIndex=0, throttleTimeoutSec=30", "\tfAsserted=0, fAssertionGone=0",
                "\tfInactivityTimer=NULL, fThrottleTimer=NULL",
                "\tfCachedV4Status=kDataContextStateIdle, fCachedV6Status=kDataContextStateIdle",
                "\tfAssertions(x, y)", "\tfDataCollocationObservers(A, B)",
                "getPDPManager: no PDP Manager or invalid context 1 specified"}));
  collocation(1).unregisterObserver(a);
  collocation(1).unregisterObserver(b);
}

TEST_F(DataCollocationTest, DumpEndsWithTheManagersDump) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  create();
  {
    wdtest::data::ScopedPDPManagers managers;
    // Leaves only what the dump itself calls in the record.
    packet_data_standins::testing::clear();
    collocation(0).dump();
  }
  EXPECT_EQ(packet_data_standins::testing::calls(), std::vector<std::string>{"PDPManager0::dump"});
  // With a manager present the log ends at the observers line; the message about a missing manager
  // is not written.
  EXPECT_EQ(fLogs.texts("DATA:").back(), "\tfDataCollocationObservers()");
}

TEST_F(DataCollocationTest, ShutDownLogs) {
  ScopedCollocations made(1);
  made[0].shutDownCollocation();
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:shutDownCollocation"), std::vector<std::string>{"shut down"});
  // A collocation that was shut down does not report itself as throttled.
  EXPECT_FALSE(made[0].isThrottled());
}

TEST_F(DataCollocationTest, TearDownUnassertedAnswersZero) {
  ScopedCollocations made(1);
  // With nothing registered or asserted the answer is 0, and the call still leaves one log line.
  EXPECT_EQ(made[0].tearDownUnasserted(), 0);
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:tearDownUnasserted").size(), 1u);
}

// --- variants ----------------------------------------------------------------------------------

TEST_F(DataCollocationTest, NoBasebandTouchesNothing) {
  // This variant has no manager behind it. Its operations log their name and answer a fixed
  // result: default addresses, false for attachment, and true for both refreshes even though
  // nothing was refreshed.
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  create();
  auto& c = dynamic_cast<NoBBDataCollocation&>(collocation(1));
  FakeObserver o("O");
  // Preset to values other than zero, so the zeros checked below prove that getStatistics wrote
  // all four.
  uint32_t counters[4] = {5, 6, 7, 8};
  EXPECT_EQ(c.getContextAddress(kDataProtocolFamilyIPv4), IPAddress());
  EXPECT_EQ(c.getInterfaceAddress(kDataProtocolFamilyIPv6), IPAddress());
  c.setProtocolAvailable("why");
  EXPECT_FALSE(c.getisDataAttached());
  c.getStatistics(counters[0], counters[1], counters[2], counters[3]);
  c.goOffline(kDataProtocolFamilyIPv4);
  EXPECT_TRUE(c.refreshIPv6());
  EXPECT_TRUE(c.refreshDNS(o, kDataProtocolFamilyIPv4));
  EXPECT_THAT(counters, ElementsAre(0, 0, 0, 0));  // no "ipsec1" link here: idle
  // Each operation ran once, so each must have logged exactly one line, with no message text.
  for (const char* op : {"getContextAddress", "getInterfaceAddress", "setProtocolAvailable", "getisDataAttached",
                         "getStatistics", "goOffline", "refreshIPv6", "refreshDNS"}) {
    EXPECT_EQ(fLogs.texts(std::string("DATA:Collocation_NoBB:1:") + op), std::vector<std::string>{""}) << op;
  }
  EXPECT_TRUE(packet_data_standins::testing::calls().empty());  // no manager asked
}

TEST_F(DataCollocationTest, NoBasebandGoOnlineFiresIPv6ServiceUpForEveryFamily) {
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
  create();
  std::vector<std::string> fired;
  // The handler writes to a local vector, so the connection is closed before the test ends and
  // before the results are compared.
  event::Connection spy = event::IPv6ServiceUp.connect(
      [&](int pdp, const ZIVPacketAddress& address) { fired.push_back(std::to_string(pdp) + " " + address.toString()); });
  FakeObserver o("O");
  o.fAddress = IPAddress("10.1.2.3");
  o.fAddress6 = IPAddress("2001:db8::5");
  // Going online on IPv4 fires the same IPv6ServiceUp event, carrying the observer's IPv4 address.
  // The last argument, false here and true in the next call, makes no difference to what is fired.
  EXPECT_TRUE(collocation(1).goOnline(o, kDataProtocolFamilyIPv4, false));
  EXPECT_TRUE(collocation(1).goOnline(o, kDataProtocolFamilyIPv6, true));
  spy.disconnect();
  EXPECT_THAT(fired, ElementsAre("1 10.1.2.3", "1 2001:db8::5"));
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:1:goOnline"), (std::vector<std::string>{"", ""}));
}

// Here the variant expects a manager and finds none: goOnline and both refreshes answer false,
// where the no-baseband variant answers true, and the address is the default one.
TEST_F(DataCollocationTest, BasebandWithoutManagerAnswersTheFallbacks) {
  getProductConfiguration().fPdpContextCount = 1;
  getProductConfiguration().fHasBaseband = true;
  create();
  DataCollocationCommon& c = collocation(0);
  FakeObserver o("O");
  uint32_t counters[4] = {5, 6, 7, 8};
  EXPECT_FALSE(c.goOnline(o, kDataProtocolFamilyIPv4, false));
  EXPECT_FALSE(c.refreshIPv6());
  EXPECT_FALSE(c.refreshDNS(o, kDataProtocolFamilyIPv4));
  EXPECT_EQ(c.getInterfaceAddress(kDataProtocolFamilyIPv4), IPAddress());
  c.getStatistics(counters[0], counters[1], counters[2], counters[3]);
  c.goOffline(kDataProtocolFamilyIPv4);
  c.setProtocolAvailable("why");
  // Unlike in the no-baseband variant, the counters keep their earlier values, so a caller has to
  // initialise them before asking for statistics.
  EXPECT_THAT(counters, ElementsAre(5, 6, 7, 8));
  EXPECT_EQ(fLogs.texts("DATA:Collocation_BB:0:goOnline"), std::vector<std::string>{""});
}

TEST_F(DataCollocationTest, BasebandDrivesItsManager) {
  getProductConfiguration().fPdpContextCount = 1;
  getProductConfiguration().fHasBaseband = true;
  create();
  // Managers are registered after the collocation was created, so it must look its manager up when
  // an operation needs one.
  wdtest::data::ScopedPDPManagers managers;
  managers[0].fAddress = IPAddress("10.9.9.9");
  // Calls made while the managers were set up must not show in the comparison.
  packet_data_standins::testing::clear();
  DataCollocationCommon& c = collocation(0);
  FakeObserver bb("bb"), tech("tech");
  bb.fType = kDataContextBB;
  bb.fAddress6 = IPAddress("2001:db8::1");
  tech.fAddress6 = IPAddress("2001:db8::2");
  bb.fProtocols = 1;
  tech.fProtocols = 2;
  c.registerObserver(bb);
  c.registerObserver(tech);
  // The first expected call therefore has an all-zero address, although the observer has an IPv6
  // address set.
  EXPECT_TRUE(c.goOnline(bb, kDataProtocolFamilyIPv6, true));    // learns its IPv6 address itself
  EXPECT_TRUE(c.goOnline(tech, kDataProtocolFamilyIPv6, false));  // a Tech context gives its own
  EXPECT_TRUE(c.goOnline(bb, kDataProtocolFamilyIPv4, false));
  EXPECT_TRUE(c.refreshDNS(bb, kDataProtocolFamilyIPv4));
  EXPECT_EQ(c.getInterfaceAddress(kDataProtocolFamilyIPv4), IPAddress("10.9.9.9"));
  c.setProtocolAvailable("why");
  uint32_t counters[4] = {};
  c.getStatistics(counters[0], counters[1], counters[2], counters[3]);
  EXPECT_THAT(counters, ElementsAre(1, 2, 3, 4));
  // The protocol value 3 is 1 | 2, the OR over both registered observers. The IPv4 address and the
  // two DNS servers are not set by this test; they are the defaults of the fakes.
  EXPECT_THAT(packet_data_standins::testing::calls(),
              ElementsAre("PDPManager0::goOnline(0.0.0.0, 9.9.9.9, 8.8.8.8, kDataProtocolFamilyIPv6, true)",
                          "PDPManager0::goOnline(2001:db8::2, 9.9.9.9, 8.8.8.8, kDataProtocolFamilyIPv6, false)",
                          "PDPManager0::goOnline(10.0.0.1, 9.9.9.9, 8.8.8.8, kDataProtocolFamilyIPv4, false)",
                          "PDPManager0::refreshDNS(kDataProtocolFamilyIPv4, 9.9.9.9, 8.8.8.8)",
                          "PDPManager0::getContextAddress(kDataProtocolFamilyIPv4)",
                          "PDPManager0::setProtocolAvailability(3, why)", "PDPManager0::getStatistics"));
  c.unregisterObserver(bb);
  c.unregisterObserver(tech);
}

TEST_F(DataCollocationTest, BasebandContextAddressIsTheFirstActiveObserversOnly) {
  getProductConfiguration().fPdpContextCount = 1;
  getProductConfiguration().fHasBaseband = true;
  create();
  DataCollocationCommon& c = collocation(0);
  FakeObserver a("A"), b("B");
  a.fAddress = IPAddress("10.0.0.1");
  b.fAddress = IPAddress("10.0.0.2");
  // The IPv4 flag alone is not enough for this lookup, which goes by the state for the family.
  // That differs from copyContextInfo, where the flag decides.
  a.fIsActivatedV4 = true;  // online, but not Active by its state
  c.registerObserver(a);
  c.registerObserver(b);
  EXPECT_EQ(c.getContextAddress(kDataProtocolFamilyIPv4), IPAddress());
  // Once b is Active for the family its address is returned, although a was registered earlier and
  // has its flag set.
  b.fFamilyState = kActive;
  EXPECT_EQ(c.getContextAddress(kDataProtocolFamilyIPv4), IPAddress("10.0.0.2"));
  c.unregisterObserver(a);
  c.unregisterObserver(b);
}

}  // namespace
