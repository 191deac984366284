// The data status a collocation posts (client event 54 through the pass-through event, the
// named events, the status cache) and its activation errors (event 55).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Source/NotificationDispatch.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationWorkSupport.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace {

using ::testing::ElementsAre;
using wdtest::data::RecordingObserver;

constexpr auto kActive = kDataContextStateActive;

// Fixture for one no-baseband collocation with index 0. Tests register observers, call post() and
// then compare the log lines, the captured events and the calls the service fake recorded. Product
// configuration and radio fake outlive a test, so SetUp puts them in a known state and TearDown
// undoes what would leak.
class CollocationStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    wdtest::data::collocationRadio().fWithService = true;
    // The service fake is shared between tests, so calls recorded by an earlier one must go before
    // this one compares the list.
    service().fStatusCalls.clear();
    service().fQueue = fParent.getQueue();
    fSaved = getProductConfiguration();
    getProductConfiguration().fHasBaseband = false;
    fInternet.fState = kActive;
    fInternet.fMask = 0x1;
    fInternet.fFamilies = 1;
    fInternet.fIsActivatedV4 = true;
  }
  void TearDown() override {
    // Iterates over a copy because unregisterObserver changes the list being walked. The observers
    // are declared after fColloc and so are destroyed before it; unregistering here keeps the
    // collocation from holding pointers to dead observers.
    for (DataCollocationObserver* o : std::vector<DataCollocationObserver*>(fColloc.observersForTesting()))
      fColloc.unregisterObserver(*o);
    // The queue belongs to fParent, which dies with the fixture, while the service fake lives on.
    service().fQueue = nullptr;
    getProductConfiguration() = fSaved;
  }
  static wdtest::data::CollocationDataService& service() { return wdtest::data::collocationRadio().fService; }
  // Runs the post on the collocation's own queue and waits for it, so callers can read logs and
  // events as soon as this returns.
  void post(const std::string& reason, bool notify, bool force) {
    fColloc.getQueue()->sync([&] { fColloc.postPdpContextStateChangeNotification(reason, notify, force); });
  }
  std::vector<std::string> postLines() { return fLogs.texts("DATA:Collocation_NoBB:0:postPdpContextStateChangeNotification"); }
  std::vector<std::string> cacheLines() { return fLogs.texts("DATA:Collocation_NoBB:0:checkDataStatusCache"); }

  ProductConfiguration fSaved;
  wdtest::ScopedDefaultLogServer fLogs;
  // Declared before fColloc, which takes it by reference in its constructor and must be destroyed
  // first.
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
  NoBBDataCollocation fColloc{0, fParent};
  RecordingObserver fInternet{"Internet"};
  RecordingObserver fX{"X"}, fY{"Y"}, fZ{"Z"};  // more contexts, registered by the test
  wdtest::data::EventSpy fEvents;
};

TEST_F(CollocationStatus, FirstPostMissesARepeatHitsAndOnlyTheClientEventIsSuppressed) {
  // The low half, 7, and the high half, 1, come out as the pair (7,1) in pdpDataContextState.
  fInternet.fStateInfo = (0x1ull << 32) | 7;
  fColloc.registerObserver(fInternet);
  post("why", true, false);
  post("why", true, false);
  EXPECT_THAT(cacheLines(), ElementsAre("miss, count: 10 != 0(cached)", "hit"));
  EXPECT_THAT(postLines(),
              ElementsAre("state change ----- { pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[I](0x1) tech=7 IPf=1 "
                          "override=0 } why *",
                          "state cache hit ----- { pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[I](0x1) tech=7 IPf=1 "
                          "override=0 } why *"));
  // Two posts give one client event but two of each named event: a cache hit holds back only the
  // client event. The service calls below are repeated as well.
  EXPECT_THAT(fEvents.lines(),
              ElementsAre("client(213 0 2 1 7 1 1 7 1 0 54)", "pdpContextStateChange(0 2 1 0 1)",
                          "pdpDataContextState(0 2 1 [(7,1)] 0)", "pdpContextStateChange(0 2 1 0 1)",
                          "pdpDataContextState(0 2 1 [(7,1)] 0)"));
  EXPECT_THAT(service().fStatusCalls,
              ElementsAre("recalculateConnectionAvailability(posing DataStatus)", "reactivateAsserted(why, false)",
                          "recalculateConnectionAvailability(posing DataStatus)", "reactivateAsserted(why, false)"));

  // A changed word misses at that word; after the cache is cleared the same status misses again.
  fInternet.fMask = 0x3;
  // The mask is status word 5, so the change from 0x1 to 0x3 is logged as param[5]: 3 != 1. With
  // notify false the log line also loses its trailing star.
  post("mask", false, false);
  fColloc.zapDataStatusCache();
  post("mask", false, false);
  EXPECT_THAT(cacheLines(), ElementsAre("miss, count: 10 != 0(cached)", "hit", "miss, param[5]: 3 != 1(cached)",
                                        "miss, count: 10 != 0(cached)"));
  EXPECT_EQ(postLines().back(),
            "state change ----- { pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[IV](0x3) tech=7 IPf=1 override=0 } mask");
  fEvents.clear();
  // The status equals the one cached by the last post, so the client event is missing and just the
  // two named events go out, now with mask 3.
  post("again", false, false);
  EXPECT_THAT(fEvents.lines(), ElementsAre("pdpContextStateChange(0 2 3 0 1)", "pdpDataContextState(0 2 3 [(7,1)] 0)"));
}

TEST_F(CollocationStatus, ForceReportsDownAndIsNotHeldBackByATransition) {
  fInternet.fTransitional = true;
  fColloc.registerObserver(fInternet);
  post("forced", false, true);
  // The context is Active, yet force makes the state word 0 instead of 2; mask and families are
  // still reported as they are. The f after the reason marks a forced post, and the context is
  // transitional the whole time without holding it back.
  EXPECT_EQ(postLines().back(),
            "state change ----- { pdp=0 state=0 dataAtt=1 ind=7 roam=1 mask=[I](0x1) tech=7 IPf=1 override=0 } forced"
            "f");
  EXPECT_THAT(fEvents.lines(), ElementsAre("client(213 0 0 1 7 1 1 7 1 0 54)", "pdpContextStateChange(0 0 1 0 1)",
                                           "pdpDataContextState(0 0 1 [(0,0)] 0)"));
}

// One transitional observer is enough to hold the post, even though the other one is Active and
// settled. Nothing is compared with the cache, no event goes out and
// recalculateConnectionAvailability is not called, but reactivateAsserted still runs because
// notify is true.
TEST_F(CollocationStatus, ATransitionalContextHoldsThePostButNotTheReactivation) {
  RecordingObserver& moving = fX;
  moving.fTransitional = true;
  fColloc.registerObserver(fInternet);
  fColloc.registerObserver(moving);
  post("held", true, false);
  EXPECT_THAT(postLines(), ElementsAre("Not posting pdpDataContextState event since we are in transitional state"));
  EXPECT_TRUE(cacheLines().empty());
  EXPECT_TRUE(fEvents.lines().empty());
  EXPECT_THAT(service().fStatusCalls, ElementsAre("reactivateAsserted(held, false)"));
  // The held status never reached the cache: the next one misses.
  moving.fTransitional = false;
  post("released", false, false);
  EXPECT_THAT(cacheLines(), ElementsAre("miss, count: 10 != 0(cached)"));
}

TEST_F(CollocationStatus, DeactivatingIsUpInTheWordsAndGoingDownInTheEvents) {
  // word is status word 1, which knows only 0 and 2; code is the second number of
  // pdpContextStateChange, which also tells activating (1) from going down (3). Deactivating is
  // the case where they differ most: word 2, still up, but code 3.
  struct Case {
    DataContextState state;
    int32_t word;
    int code;
  } cases[] = {{kDataContextStateIdle, 0, 0},
               {kDataContextStateActivateFailed, 0, 0},
               {kDataContextStateActivateFailedCleaning, 0, 3},
               {kDataContextStateDeactivating, 2, 3},
               {kDataContextStateActivating, 0, 1},
               {kDataContextStateSuspended, 0, 0},
               {kDataContextStateActive, 2, 2}};
  fColloc.registerObserver(fInternet);
  for (const Case& k : cases) {
    fInternet.fState = k.state;
    fEvents.clear();
    post("s", false, false);
    const auto lines = fEvents.lines();
    ASSERT_FALSE(lines.empty()) << asString(k.state);
    const std::string named = "pdpContextStateChange(0 " + std::to_string(k.code) + " 1 0 1)";
    // Searches for the named event instead of comparing the whole list, because whether a client
    // event precedes it depends on the status the previous round left in the cache.
    EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end()) << asString(k.state);
    int32_t status[16] = {};
    fColloc.fillDataStatus(status);
    EXPECT_EQ(status[1], k.word) << asString(k.state);
  }
}

TEST_F(CollocationStatus, InfoWordsInSetOrderAndFlagsOnlyWithBit49) {
  RecordingObserver &ims = fX, &other = fY;
  for (RecordingObserver* o : {&fX, &fY, &fZ}) o->fMask = 0;
  ims.fStateInfo = (0x20000ull << 32) | 5;  // connection type 17 in the high half
  ims.fStateFlags = 0x30;
  other.fStateInfo = (0x4ull << 32) | 2;
  other.fStateFlags = 0x100;  // not OR-ed: no bit 49
  RecordingObserver& ims2 = fZ;
  // Bit 49 is bit 17 of the high half, hence 131072 in the pair (0,131072); the low half is 0.
  ims2.fStateInfo = 1ull << 49;
  ims2.fStateFlags = 0x1;
  fColloc.registerObserver(ims);
  fColloc.registerObserver(other);
  fColloc.registerObserver(ims2);
  post("i", false, false);
  // The last number is the OR of the flags whose info has bit 49: 0x30 | 0x1 = 0x31, which is 49
  // in decimal and not the bit number. Including the 0x100 of the second context would give 305.
  // The pairs follow the order of registration.
  EXPECT_EQ(fEvents.lines().back(), "pdpDataContextState(0 0 0 [(5,131072)(2,4)(0,131072)] 49)");
}

// With notify true a service would get both calls; here neither is made and the client event still
// carries the full status.
TEST_F(CollocationStatus, WithoutADataServiceItStillPosts) {
  wdtest::data::collocationRadio().fWithService = false;
  fColloc.registerObserver(fInternet);
  post("alone", true, false);
  EXPECT_TRUE(service().fStatusCalls.empty());
  EXPECT_EQ(fEvents.lines().front(), "client(213 0 2 1 7 1 1 7 1 0 54)");
}

TEST_F(CollocationStatus, APostFromAnotherQueueIsMadeOnTheControllersQueue) {
  fColloc.registerObserver(fInternet);
  dispatch::QueueRef contexts = dispatch::createSerialQueue("test.contexts");
  contexts->sync([&] { fColloc.postPdpContextStateChangeNotification("elsewhere", false, false); });
  // The post from the foreign queue is handed over and may still be pending when the call returns.
  // The collocation's queue is serial, so an empty block that has run proves the earlier one has
  // too.
  fColloc.getQueue()->sync([] {});  // the hop has run
  EXPECT_THAT(service().fStatusCalls, ElementsAre("recalculateConnectionAvailability(posing DataStatus)"));
  EXPECT_EQ(fEvents.lines().front(), "client(213 0 2 1 7 1 1 7 1 0 54)");
}

// --- activation errors ---------------------------------------------------------------------

struct ActivateErrorCase {
  const char* name;
  uint32_t error;
  // Connection mask given to the observer; 0 suppresses the error event.
  uint32_t mask;
  DataProtocolFamily family;
  std::vector<std::string> log;
  // Events expected in order; an empty list also means the call must answer false.
  std::vector<std::string> events;
};

// Cases print as their names.
void PrintTo(const ActivateErrorCase& k, std::ostream* out) { *out << k.name; }

class ActivateErrors : public CollocationStatus, public ::testing::WithParamInterface<ActivateErrorCase> {};

TEST_P(ActivateErrors, PostTheSixWordsUnlessThereIsNothingToSay) {
  const ActivateErrorCase& k = GetParam();
  fInternet.fMask = k.mask;
  fColloc.registerObserver(fInternet);
  post("before", false, false);  // a status in the cache
  fEvents.clear();
  bool posted = false;
  // The 77 is passed along but appears in neither the expected log lines nor the expected events.
  fColloc.getQueue()->sync([&] {
    posted = fColloc.postPdpContextActivateError(k.family, static_cast<ZIVError>(k.error), fInternet, 77);
  });
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:0:postPdpContextActivateError"), k.log);
  EXPECT_EQ(posted, !k.events.empty());  // answers whether it posted
  EXPECT_EQ(fEvents.lines(), k.events);
  // Posting the same status again must hit. Had the error's words been stored in the cache, this
  // post would miss.
  post("before", false, false);  // the error left the cache alone
  EXPECT_EQ(cacheLines().back(), "hit");
}

// In the posted case the client event carries 0 0 0 33 1 between its first number and event number
// 55. The named event has context 0, error 33, mask 1 and 2 for the IPv6 family.
INSTANTIATE_TEST_SUITE_P(
    CollocationStatus, ActivateErrors,
    ::testing::Values(
        ActivateErrorCase{"noError", 0, 0x1, kDataProtocolFamilyIPv4, {"Activate failed without error, huh?"}, {}},
        ActivateErrorCase{"noMask", 33, 0, kDataProtocolFamilyIPv4, {"Activate failed but connectionMask is 0"}, {}},
        ActivateErrorCase{"internetIPv6",
                          33,
                          0x1,
                          kDataProtocolFamilyIPv6,
                          {" activate failed ----- { fPdpId=0, errCode=33, connectionMask=[I](0x1), "
                           "ipFamily=kDataProtocolFamilyIPv6 }"},
                          {"client(213 0 0 0 33 1 55)", "pdpContextActivateError(0 33 1 2)"}}),
    [](const ::testing::TestParamInfo<ActivateErrorCase>& info) { return info.param.name; });

// --- through the notification-dispatch thread --------------------------------------------------

class CollocationStatusDelivery : public CollocationStatus {
 protected:
  void TearDown() override {
    // Stops the dispatch before the base cleanup and before fSink is destroyed, so nothing is
    // delivered to a sink that is gone. It is skipped when the start failed.
    if (fStarted) stopNotificationDispatch();
    CollocationStatus::TearDown();
  }
  // The legacy events of that number clients got, waiting until `count` have arrived.
  std::vector<wdtest::FakeClientEventSink::Event> delivered(int32_t number, size_t count) {
    std::vector<wdtest::FakeClientEventSink::Event> found;
    // n counts events of every number, so it has to grow: waiting again for a count already
    // reached would return at once. If the third event is the first match, the loop may need n =
    // 3. When waitFor gives up, the short list is returned and the caller's size check fails.
    for (size_t n = 1; found.size() < count && fSink.waitFor(n); ++n) {
      // Each pass scans the sink's whole list again, so keeping earlier finds would count them
      // twice.
      found.clear();
      for (const auto& e : fSink.events())
        if (toWire(e.event) == number) found.push_back(e);
    }
    return found;
  }
  wdtest::TempRoot fRoot;
  wdtest::FakeClientEventSink fSink;
  bool fStarted = false;
};

TEST_F(CollocationStatusDelivery, ClientsGetEvent54WithNineWordsAndEvent55WithFive) {
  ASSERT_TRUE(startNotificationDispatch());
  fStarted = true;
  ASSERT_TRUE(fLogs.capture().waitFor("Connecting"));  // ZIV events are followed from here on
  fColloc.registerObserver(fInternet);
  post("deliver", false, false);
  fColloc.getQueue()->sync([&] {
    fColloc.postPdpContextActivateError(kDataProtocolFamilyIPv4, static_cast<ZIVError>(12), fInternet, 0);
  });
  auto status = delivered(54, 1);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].form, "legacy");
  // These are the nine status words alone; the leading 213 and the trailing event number seen in
  // the spy's client(...) text are not among the arguments.
  EXPECT_THAT(status[0].args, ElementsAre(0, 2, 1, 7, 1, 1, 7, 1, 0));
  auto failed = delivered(55, 1);
  ASSERT_EQ(failed.size(), 1u);
  // The error code is the fourth word and the connection mask the fifth.
  EXPECT_THAT(failed[0].args, ElementsAre(0, 0, 0, 12, 1));
}

}  // namespace
