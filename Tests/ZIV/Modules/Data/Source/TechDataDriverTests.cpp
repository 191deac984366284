// The Wi-Fi data driver over a recording data service, stand-in contexts on real collocations
// and installed APN records: creation, the APN refresh and the served connection types, low
// power, the relayed events, the context-ID checks, the active count and the dump.
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Platform/Tenacor/Tenacor.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LowPowerEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/TechDriverDoubles.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/TechDataContextInterface.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using wdtest::data::ScopedCollocations;

// Log category of the driver and also its name; texts() appends ":" and a method name to it, so
// texts("dump") would read "DATA:TechDriver:dump".
constexpr const char* kDriver = "DATA:TechDriver";

// The tests of this program read what the driver asks of its contexts: every context is the
// recording stand-in.
[[maybe_unused]] const bool kStandInContexts = (TechDataContext::bindMaker(&TechDataContext::createStandIn), true);

// Records the subscriptions the driver sends.
class RecordingIRat final : public DataiRatControllerInterface {
 public:
  // Keeps the whole set of each call, so fSent.back() is what the controller was told last and
  // fSent.size() is how often it was told.
  void subscribeLineTypes(const iRatSubscriptionSet& types) override { fSent.push_back(types); }
  bool reportServiceStatus(int32_t, int32_t) override { return false; }
  bool reportConnStatus(DataConnectionType, DataContextType, DataContextType, const std::string&) override { return false; }
  bool reportConnFailure(DataConnectionType) override { return false; }
  DataContextType getiRatAppLinkType(int32_t) override { return kDataContextUnknown; }
  std::vector<iRatSubscriptionSet> fSent;
};

// The data service as the driver sees it: records each call, answers as the test sets.
class RecordingObserver final : public DataDriverObserver {
 public:
  // The return value and `changed` are separate answers: true asks the driver to reactivate this
  // type, while `changed` reports that the settings differ. Tests drive the first through
  // fReactivate and the second through fChanges.
  bool setDataSettingsForConnection(DataDriverInterface*, DataConnectionType type,
                                    const std::shared_ptr<DataSettings>& settings, bool& changed) override {
    // Null settings are stored too, so a type that was reported without settings has an entry
    // here, unlike a type that was not reported at all.
    fServed[type] = settings;
    // The flag is raised but not lowered, so a caller that passes one flag through several types
    // keeps an earlier true.
    if (fChanges) changed = true;
    return fReactivate.count(type) != 0;
  }
  void dataServiceConfigStateDidChange(DataDriverInterface*, DataConnectionType) override {}
  void deactivateNonAssertedDone() override {}
  void handleDataAttachChanged(bool) override {}
  void reactivateConnection(DataConnectionType type) override {
    note(std::string("reactivateConnection(") + asString(type) + ")");
  }
  bool recalculateConnectionAvailability(const std::string& reason) override {
    note("recalculateConnectionAvailability(" + reason + ")");
    return true;
  }
  bool isDataServiceController() override { return true; }
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return fIRat; }
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return nullptr; }
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override { return fKeepAlive; }
  // The request is noted in any case, but a controller a test has already put in fKeepAlive stays.
  // That is how the real controller gets under the driver when it is set before make().
  void createTechKeepAliveController(int32_t count) override {
    note("createTechKeepAliveController(" + std::to_string(count) + ")");
    if (!fKeepAlive) fKeepAlive = TechKeepAliveInterface::createStandIn(count);
  }
  bool isContextConfiguredByConnection_sync(DataConnectionType, DataContextType) override { return false; }
  int32_t getConnectionAvailabilityCode(DataConnectionType, bool) override { return -3; }
  std::string getNetworkInterfaceByConnection(DataConnectionType) override { return fInternetInterface; }
  void setConnectionActive(uint32_t mask, bool active, DataProtocolFamily, const std::string& reason) override {
    note("setConnectionActive(" + std::to_string(mask) + ", " + (active ? "true" : "false") + ", " + reason + ")");
  }
  void setAsserted(DataConnectionType, bool) override {}
  // Supported by default; a test names the exceptions in fUnsupported before it refreshes.
  bool isConnectionSupported(DataConnectionType type) override { return fUnsupported.count(type) == 0; }
  void checkContextsDown() override { note("checkContextsDown"); }

  // Holds the calls that go through note(), in order. The other overrides leave no trace here, so
  // an exact match on this list says nothing about them.
  std::vector<std::string> fCalls;
  std::map<DataConnectionType, std::shared_ptr<DataSettings>> fServed;
  std::set<DataConnectionType> fUnsupported;
  std::set<DataConnectionType> fReactivate;
  bool fChanges = false;
  std::string fInternetInterface = "pdp_ip0";
  std::shared_ptr<RecordingIRat> fIRat = std::make_shared<RecordingIRat>();
  std::shared_ptr<TechKeepAliveInterface> fKeepAlive;

 private:
  void note(const std::string& call) { fCalls.push_back(call); }
};

// Bit n of the mask stands for the connection type with value n: the Internet type is bit 0, hence
// the plain 1 some tests pass. A mask of 0 makes a record the driver treats as no APN.
APNInfo apn(const std::string& name, uint32_t techMask) {
  APNInfo a;
  a.fApn = name;
  a.fTechTypeMask = techMask;
  return a;
}

// Four PDP contexts over recording collocations; the driver is made by each test.
class TechDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedCount = getProductConfiguration().fPdpContextCount;
    // Has to agree with the 4 given to fCollocations and with the loops over four APN slots.
    getProductConfiguration().fPdpContextCount = 4;
    packet_data_standins::testing::clear();
    for (int i = 0; i < 4; ++i) ostrel_pdp_config::testing::setAPNAtIndex(i, std::nullopt);
    // The carrier's tech settings are read from the carrier bundle on a phone-class device.
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;
    // Binds the address of a fixture member, so the binding must be taken back before the fixture
    // goes away; TearDown does this.
    bindCarrierSettings(&fCarrier);
  }
  void TearDown() override {
    // The driver goes first, while the carrier settings, the configuration and the observer it was
    // created with are still in place.
    wdtest::data::releaseOnItsQueue(fDriver);
    for (int i = 0; i < 4; ++i) ostrel_pdp_config::testing::setAPNAtIndex(i, std::nullopt);
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
    getProductConfiguration().fPdpContextCount = fSavedCount;
  }
  // The driver, its creation finished on its queue.
  void make() {
    // The driver gets references to fixture members, so it depends on fObserver and fCollocations
    // outliving it. Whatever a test wants the driver to find at creation, such as a context maker
    // or a keep-alive controller, has to be set before make().
    fDriver = TechDataDriverImpl::create(fObserver, fCollocations.parent());
    drain();
  }
  // Runs `work` on the driver's queue, after every event delivered to it before.
  void onQueue(const std::function<void()>& work) { fDriver->getQueue()->sync(work); }
  // An empty block run synchronously returns after the blocks queued before it have run. Tests
  // call this after firing an event, because the driver handles events on its own queue and a
  // check made sooner could miss the effect.
  void drain() { onQueue([] {}); }
  // The refresh has finished when this returns, so its log lines and calls can be checked straight
  // away.
  void refresh() { onQueue([&] { fDriver->refreshAllDataSettings(static_cast<DataSettingsUpdateReason>(0)); }); }
  // The log is not emptied between steps of a test, so lines add up; tests that loop compare
  // against an earlier count or look for a contained line.
  std::vector<std::string> texts(const std::string& method) { return fLog->textsOf(std::string(kDriver) + ":" + method); }
  // The stand-in calls whose text starts with `prefix`, taken from the record and cleared.
  static std::vector<std::string> calls(const std::string& prefix = "") {
    std::vector<std::string> out;
    // Entries stay in the record until clear() is called: the refresh test reads one refresh
    // several times with different prefixes. Call clear() just before the step under test to leave
    // out earlier calls. An empty prefix matches everything.
    for (const auto& c : packet_data_standins::testing::calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Replaces the whole "TechSettings" entry, so a service mask set before would be gone. The value
  // is pasted into the XML unescaped and must not contain markup characters.
  void carrierIRat(const std::string& home) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>iRatPolicies</key><dict>"
        "<key>PreferredTechnology</key><string>" + home + "</string></dict></dict></plist>";
    fCarrier.set("TechSettings", TsPropertyListCreateWithBytes(text.data(), text.size(),
                                                               kTsPropertyListMutableContainers, nullptr, nullptr));
  }

  wdtest::ScopedLogCapture fLog;
  ScopedCollocations fCollocations{4};
  wdtest::FakeCarrierSettings fCarrier;
  RecordingObserver fObserver;
  // Declared after the observer and the collocations because members are destroyed in reverse
  // order; a driver still held here would go before the objects it refers to.
  std::shared_ptr<TechDataDriverImpl> fDriver;
  uint32_t fSavedCount = 0;
  bool fWasPhone = false;
};

// The IDs run from 0 to 3, and both neighbours of that range, 4 and -1, must give null. The final
// count of four calls comes from creation alone, since SetUp cleared the record just before
// make().
TEST_F(TechDriver, CreationMakesAContextAndSlotPerPdpContextAndAsksForTheKeepAliveController) {
  make();
  ASSERT_EQ(fDriver->getDataContextCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_NE(fDriver->getDataContext(i), nullptr);
    EXPECT_EQ(fDriver->getDataContext(i)->getContextId(), i);
    EXPECT_EQ(fDriver->getDataContext(i)->getName(), "TechContext:" + std::to_string(i));
  }
  EXPECT_EQ(fDriver->getDataContext(4), nullptr);
  EXPECT_EQ(fDriver->getDataContext(-1), nullptr);
  EXPECT_EQ(fDriver->getName(), "DATA:TechDriver");
  // An exact match: creation makes no other call that the observer notes, so no connection is
  // reactivated and no availability recalculated yet.
  EXPECT_THAT(fObserver.fCalls, ElementsAre("createTechKeepAliveController(4)"));
  const std::vector<std::string> lines = texts("TechDataDriver");
  ASSERT_FALSE(lines.empty());
  char expected[64];
  // Formats the pointer with the same %p the log line is expected to use, so the text also proves
  // that the line names this very object.
  std::snprintf(expected, sizeof expected, "<%p> created", static_cast<void*>(fDriver.get()));
  EXPECT_EQ(lines.back(), expected);
  EXPECT_EQ(fDriver->getWiServiceMask(), 3u);
  EXPECT_EQ(fDriver->getSupportedProtocolMask(), 3u);
  EXPECT_FALSE(fDriver->isSimReady());
  EXPECT_FALSE(fDriver->hasImpiUser());
  EXPECT_TRUE(fDriver->isReady());
  EXPECT_EQ(fDriver->basebandIndex(), -1);
  // Every context heard the creation's Wi-Fi state.
  EXPECT_EQ(calls("TechContext:").size(), 4u);
}

// Slots 0 and 2 get an APN while 1 and 3 stay empty, so one refresh shows both paths side by side.
// The second refresh then takes slot 2 away and leaves slot 0 alone, which separates taking down,
// keeping and making a slot.
TEST_F(TechDriver, RefreshPushesEachAPNAndEmptiesTheSlotOfAContextWithoutOne) {
  make();
  ostrel_pdp_config::testing::setAPNAtIndex(0, apn("internet", 1u << kDataConnectionInternet));
  ostrel_pdp_config::testing::setAPNAtIndex(2, apn("ims", 1u << kDataConnectionIM));
  // Drops the calls creation made to each context; the exact list below would not match with them.
  packet_data_standins::testing::clear();
  refresh();
  EXPECT_THAT(texts("refreshAllDataSettings"),
              ElementsAre("", "for 0", "APNSettings for context 0:\n" + apn("internet", 1).toString(), "pushing 0",
                          "for 1", "APN info not present", "APN info not present", "for 2",
                          "APNSettings for context 2:\n" + apn("ims", 1u << kDataConnectionIM).toString(), "pushing 2",
                          "for 3", "APN info not present", "APN info not present", ""));
  // A new slot: attached, its scheduler made, the context told to use it and to re-publish.
  EXPECT_THAT(calls(), ElementsAre("TechKeepAliveController::createScheduler(0)", "TechContext:0::startUsing",
                                   "TechContext:0::updateImsPref", "TechKeepAliveController::releaseScheduler(1)",
                                   "TechContext:1::stopUsing", "TechKeepAliveController::createScheduler(2)",
                                   "TechContext:2::startUsing", "TechContext:2::updateImsPref",
                                   "TechKeepAliveController::releaseScheduler(3)", "TechContext:3::stopUsing"));
  EXPECT_EQ(fLog->textsOf("DATA:Settings:0:tech:internet:attachToContext"),
            std::vector<std::string>{"to TechContext:0"});
  // Stops the test here if no settings were served, because the next line dereferences them.
  ASSERT_TRUE(fObserver.fServed[kDataConnectionInternet]);
  EXPECT_EQ(fObserver.fServed[kDataConnectionInternet]->getName(), "Settings:0:tech:internet");
  EXPECT_EQ(fObserver.fServed[kDataConnectionIM]->getName(), "Settings:2:tech:ims");
  EXPECT_FALSE(fObserver.fServed[kDataConnectionMMS]);
  // One entry per connection type: the driver reports types without an APN as well, with null
  // settings, which is how a type that lost its APN gets cleared in the data service.
  EXPECT_EQ(fObserver.fServed.size(), static_cast<size_t>(kDataConnectionTotal));

  // A mask of 0 is no APN: the settings are taken down and the slot emptied.
  ostrel_pdp_config::testing::setAPNAtIndex(2, apn("ims", 0));
  packet_data_standins::testing::clear();
  refresh();
  // Two lines because nothing was ever activated on these settings: the request is logged with its
  // reason, then the finding that there is nothing to take down.
  EXPECT_EQ(fLog->textsOf("DATA:Settings:2:tech:ims:deactivateDataSettings"),
            (std::vector<std::string>{"requested for kDataProtocolFamilyAny, because of 'no APN for context'",
                                      "nothing to deactivate kDataProtocolFamilyAny"}));
  EXPECT_FALSE(fObserver.fServed[kDataConnectionIM]);
  // Slots 1 and 3 were empty before and are released again: the driver repeats the release on each
  // refresh for a context without an APN, so releasing an empty slot has to be harmless.
  EXPECT_THAT(calls("TechKeepAliveController::releaseScheduler"),
              ElementsAre("TechKeepAliveController::releaseScheduler(1)", "TechKeepAliveController::releaseScheduler(2)",
                          "TechKeepAliveController::releaseScheduler(3)"));
  EXPECT_THAT(calls("TechContext:2"), ElementsAre("TechContext:2::stopUsing"));
  // The slot that stayed is refreshed, not made again.
  EXPECT_THAT(calls("TechKeepAliveController::createScheduler"), ElementsAre());
}

// The real keep-alive controller: the scheduler the refresh made falls due, and the driver
// probes that context.
TEST_F(TechDriver, ADueKeepAliveOfTheRealControllerProbesItsContext) {
  fObserver.fKeepAlive = TechKeepAliveInterface::create(4);
  make();
  ostrel_pdp_config::testing::setAPNAtIndex(1, apn("internet", 1));
  refresh();
  // Held separately so that the queue can still be drained after the controller is let go at the
  // end of the test.
  dispatch::QueueRef keepAliveQueue = fObserver.fKeepAlive->getQueue();
  // The refresh hands the scheduler's creation to the controller's queue, so the count below is
  // reliable only after that queue has been drained.
  keepAliveQueue->sync([] {});
  ASSERT_EQ(tenacor::testing::managerCount("TechKeepAlive-1"), 1u);
  fObserver.fKeepAlive->startKeepAlive(1);
  keepAliveQueue->sync([] {});
  packet_data_standins::testing::clear();
  // The name ends in the context ID. The returned 1 shows that exactly one manager took the event,
  // so a missing scheduler fails here and not later as a missing probe.
  ASSERT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-1", tenacor::kEventKeepAliveDue), 1u);
  // The order of the two drains matters: the controller handles the due event on its own queue and
  // then passes it to the driver. Draining the driver first could finish before its event had
  // arrived.
  keepAliveQueue->sync([] {});
  drain();
  EXPECT_THAT(texts("handleTechKeepAlive_sync"), ElementsAre("got TechKeepAlive event on context 1"));
  EXPECT_THAT(calls("TechContext:"), ElementsAre("TechContext:1::sendKeepAlive(true)"));
  fObserver.fKeepAlive.reset();
  // Lets work still queued for the controller finish before the test ends.
  keepAliveQueue->sync([] {});
}

// Both APNs carry the Internet bit, so slot 1 wins over slot 3. MMS comes from slot 1 alone, and
// IM is offered by slot 3 alone but is unsupported, which leaves it without settings although an
// APN exists.
TEST_F(TechDriver, TheLowerIndexServesATypeUnsupportedTypesGetNoneAndReactivationsFollowInTypeOrder) {
  make();
  ostrel_pdp_config::testing::setAPNAtIndex(1, apn("second", (1u << kDataConnectionInternet) | (1u << kDataConnectionMMS)));
  ostrel_pdp_config::testing::setAPNAtIndex(3, apn("fourth", (1u << kDataConnectionInternet) | (1u << kDataConnectionIM)));
  fObserver.fUnsupported = {kDataConnectionIM};
  // IM is included on purpose: the observer would ask for its reactivation too, and its absence
  // from the calls below shows that an unsupported type is not reactivated.
  fObserver.fReactivate = {kDataConnectionMMS, kDataConnectionInternet, kDataConnectionIM};
  fObserver.fCalls.clear();
  size_t refreshed = 0;
  // Counts the announcements of a refreshed configuration. The handler refers to a local variable,
  // hence the disconnect once the counting is done.
  event::Connection spy = event::dataServiceConfigRefreshed.connect([&] { ++refreshed; });
  refresh();
  EXPECT_EQ(fObserver.fServed[kDataConnectionInternet]->getName(), "Settings:1:tech:second");
  EXPECT_EQ(fObserver.fServed[kDataConnectionMMS]->getName(), "Settings:1:tech:second");
  EXPECT_FALSE(fObserver.fServed[kDataConnectionIM]) << "an unsupported type gets no settings";
  EXPECT_THAT(texts("setupConfiguration"),
              ElementsAre(std::string(asString(kDataConnectionIM)) + " is configured but not supported at this moment"));
  EXPECT_THAT(fObserver.fCalls, ElementsAre(std::string("reactivateConnection(") + asString(kDataConnectionInternet) + ")",
                                            std::string("reactivateConnection(") + asString(kDataConnectionMMS) + ")",
                                            "recalculateConnectionAvailability(Tech setup reconfigured)"));
  EXPECT_EQ(refreshed, 0u) << "nothing changed";
  // From here the observer reports a change for each type it is asked about, yet the count rises
  // by just 1: the announcement is made once per refresh, not per type.
  fObserver.fChanges = true;
  refresh();
  EXPECT_EQ(refreshed, 1u);
  spy.disconnect();
  // The served types' application types go to the inter-RAT controller with the mode.
  ASSERT_FALSE(fObserver.fIRat->fSent.empty());
  // Each entry pairs an application type with the preferred mode, 0 here because no carrier
  // preference is set. IM is missing, as it has no settings.
  EXPECT_EQ(fObserver.fIRat->fSent.back(),
            (iRatSubscriptionSet{{static_cast<int32_t>(iRatAppTypeForConnection(kDataConnectionInternet)), 0}, {static_cast<int32_t>(iRatAppTypeForConnection(kDataConnectionMMS)), 0}}));
}

// With no context to wait for, the callback runs before the queued block is over, so it can be
// checked right after onQueue(). The late reports then show that an ID outside 0 to 3 neither
// completes a second time nor touches the bookkeeping.
TEST_F(TechDriver, LowPowerCompletesOnceEveryContextThatNeedsTimeIsDoneAndNeverAfterExit) {
  make();
  // The stand-in contexts need no time: the completion comes at once.
  std::vector<bool> completions;
  onQueue([&] { fDriver->enterLowPower([&](bool ok) { completions.push_back(ok); }); });
  EXPECT_EQ(completions, std::vector<bool>{true});
  EXPECT_EQ(texts("completeLowPower"), std::vector<std::string>{"Calling Low Power call back"});
  // Out-of-range reports change nothing, the negative one included.
  for (int32_t id : {4, -1}) {
    onQueue([&] { fDriver->lowPowerDone(id); });
  }
  EXPECT_EQ(completions.size(), 1u);
  EXPECT_EQ(texts("lowPowerDone"),
            (std::vector<std::string>{"context ID 4 is too large, not exist.", "context ID -1 is too large, not exist."}));
}

// A context that needs time to enter low power: it answers 1 and reports later.
class SlowContext final : public wdtest::data::QuietTechContext {
 public:
  using QuietTechContext::QuietTechContext;
  // Contexts 0 and 1 ask for time and 2 and 3 do not, so the driver has exactly two reports to
  // wait for.
  int32_t handleEnterLowPower() override { return getContextId() < 2 ? 1 : 0; }
  static std::unique_ptr<TechDataContextInterface> make(int32_t index, TechDataDriverInterface& driver) {
    return std::make_unique<SlowContext>(index, driver);
  }
};

// Trace of the third case: the report of 3 changes nothing because it was not waited for, 1 leaves
// 0 outstanding, and 0 completes, giving 0, 0, 1. In the second case 0 reports twice and 1 is
// still missing, so reports are tracked per context and not merely counted.
TEST_F(TechDriver, LowPowerWaitsForEveryContextThatNeedsTimeAndExitDropsTheCompletion) {
  TechDataContext::bindMaker(&SlowContext::make);
  make();
  TechDataContext::bindMaker(&TechDataContext::createStandIn);
  struct Case {
    const char* name;
    std::vector<int32_t> done;  // lowPowerDone in this order
    bool exitFirst;             // "exitLowPower" before the reports
    std::vector<size_t> completedAfter;  // completions after each report
  };
  const Case cases[] = {
      {"both report", {0, 1}, false, {0, 1}},
      {"one twice", {0, 0}, false, {0, 0}},
      {"a context that needed no time", {3, 1, 0}, false, {0, 0, 1}},
      {"exit between", {0, 1}, true, {0, 0}},
  };
  for (const Case& c : cases) {
    size_t completions = 0;
    // A completion with false adds 100, so it cannot be mistaken for a successful one. The
    // callback holds a reference to a variable of this loop pass, which is one more reason a
    // pending completion must be dropped before the pass ends.
    onQueue([&] { fDriver->enterLowPower([&](bool ok) { completions += ok ? 1 : 100; }); });
    EXPECT_EQ(completions, 0u) << c.name;
    if (c.exitFirst) {
      event::exitLowPower();
      // The exit is handled on the driver's queue; waiting for it makes sure that the completion
      // is gone before the first report.
      drain();
    }
    for (size_t i = 0; i < c.done.size(); ++i) {
      onQueue([&] { fDriver->lowPowerDone(c.done[i]); });
      EXPECT_EQ(completions, c.completedAfter[i]) << c.name << " after report " << i;
    }
    // Clear what is left for the next case.
    event::exitLowPower();
    // In the case where one context reports twice, the completion is still pending here. The exit
    // drops it, and waiting for that keeps it from reaching into the next case.
    drain();
  }
}

// The steps build on one another, since the driver compares each state with the last one it took.
// State 2 activates once and its repeat is silent; 3 after 2 deactivates; 1 is silent but
// remembered, so the 3 that follows it is silent as well.
TEST_F(TechDriver, InternetStateChangesReachTheContextsOnlyOnAChangeOfTheInternetBit) {
  make();
  packet_data_standins::testing::clear();
  struct Step {
    int state;
    int mask;
    std::vector<std::string> heard;
  };
  const Step steps[] = {
      {2, 0x2, {}},  // no Internet bit
      {2, 0x1, {"handleInternetActivated"}},
      {2, 0x1, {}},  // a repeat
      {3, 0x1, {"handleInternetDeactivated"}},
      {1, 0x1, {}},
      {3, 0x1, {}},  // from 1, not from active
  };
  for (const Step& step : steps) {
    packet_data_standins::testing::clear();
    event::pdpContextStateChange(0, static_cast<packet::State>(step.state), step.mask, false, kIPFamilyIPv4);
    drain();
    std::vector<std::string> expected;
    // Each expected notice goes to all four contexts, in index order. A step that expects nothing
    // leaves the list empty, so a stray call fails it.
    for (const auto& h : step.heard)
      for (int i = 0; i < 4; ++i) expected.push_back("TechContext:" + std::to_string(i) + "::" + h);
    EXPECT_EQ(calls("TechContext:"), expected) << step.state << " mask " << step.mask;
  }
  // Active again: the Internet context is not asked for.
  event::pdpContextStateChange(0, static_cast<packet::State>(2), 1, false, kIPFamilyIPv4);
  drain();
  onQueue([&] {
    // The active state makes the driver answer false; after the next deactivation the same call
    // answers true and asks the data service for the connection.
    EXPECT_FALSE(fDriver->activateInternetContextForIWLan());
  });
  event::pdpContextStateChange(0, static_cast<packet::State>(3), 1, false, kIPFamilyIPv4);
  drain();
  fObserver.fCalls.clear();
  onQueue([&] { EXPECT_TRUE(fDriver->activateInternetContextForIWLan()); });
  // The mask 1 is the Internet bit.
  EXPECT_THAT(fObserver.fCalls, ElementsAre("setConnectionActive(1, true, Activate Internet Context For iWLan)"));
}

// The same interfaces appear in two forms: the log line joins them with commas and the contexts'
// record with spaces. Without Wi-Fi the log line stops after "false" and keeps its trailing space.
TEST_F(TechDriver, WifiAvailabilityIsLoggedRecalculatedAndRelayed) {
  make();
  struct Case {
    bool available;
    std::vector<std::string> interfaces;
    std::string line;
    std::string heard;
  };
  const Case cases[] = {
      {false, {}, "available = false ", "handleWifiAvailable(false, [])"},
      {true, {"en0"}, "available = true  on [en0]", "handleWifiAvailable(true, [en0])"},
      {true, {"en0", "wlan1"}, "available = true  on [en0,wlan1]", "handleWifiAvailable(true, [en0 wlan1])"},
  };
  std::vector<std::string> reasons;
  event::Connection spy = event::recalculateConnectionAvailability.connect(
      [&](bool flag, const std::string& reason) { reasons.push_back((flag ? "true " : "false ") + reason); });
  for (const Case& c : cases) {
    packet_data_standins::testing::clear();
    reasons.clear();
    // The log grows over the cases, so the old count is taken to prove that this event added
    // exactly one line.
    const size_t before = texts("handleWifiAvailable_sync").size();
    event::dataWifiAvailable(c.available, c.interfaces);
    drain();
    const auto lines = texts("handleWifiAvailable_sync");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), c.line);
    // One recalculation per event, with its flag false, whether Wi-Fi came or went.
    EXPECT_EQ(reasons, std::vector<std::string>{"false Wifi Changed"});
    EXPECT_EQ(calls("TechContext:0"), std::vector<std::string>{"TechContext:0::" + c.heard});
    EXPECT_EQ(calls("TechContext:").size(), 4u);
  }
  spy.disconnect();
}

TEST_F(TechDriver, EventsNamingAContextOutOfRangeAreLoggedAndIgnored) {
  make();
  // One past the last context and one below the first, so both ends of the range check are
  // covered.
  for (int id : {4, -1}) {
    packet_data_standins::testing::clear();
    event::TechKeepAlive(id);
    event::IPv6ServiceUp(id, IPAddress());
    drain();
    EXPECT_TRUE(calls("TechContext:").empty()) << id;
    const std::string line = "context ID " + std::to_string(id) + " is too large, not exist.";
    EXPECT_THAT(texts("handleTechKeepAlive_sync"), ::testing::Contains(line));
    EXPECT_THAT(texts("handleIPv6ServiceUp_sync"), ::testing::Contains(line));
    onQueue([&] {
      // Starts as true so that the check after the call proves the driver wrote false; an
      // untouched variable would fail.
      bool waiting = true;
      EXPECT_EQ(fDriver->getResolvedAddress("epdg", id, kDataContextTech, waiting), "");
      EXPECT_FALSE(waiting);
    });
  }
  packet_data_standins::testing::clear();
  // The highest valid ID gets through, which pins the upper end of the range: 3 is accepted and 4
  // is not.
  event::TechKeepAlive(3);
  drain();
  EXPECT_THAT(calls("TechContext:"), ElementsAre("TechContext:3::sendKeepAlive(true)"));
  EXPECT_THAT(texts("handleTechKeepAlive_sync"), ::testing::Contains("got TechKeepAlive event on context 3"));
}

// "cellular" in any letter case gives mode 2, while another word or an empty one gives 0. The new
// value counts without a refresh in between.
TEST_F(TechDriver, PreferredModeFollowsTheCarrierAndAnUnchangedHomeFlagSendsNothing) {
  make();
  struct Case {
    const char* preferred;
    int32_t mode;
  };
  for (const Case& c : {Case{"cellular", 2}, Case{"CeLLuLar", 2}, Case{"Wifi", 0}, Case{"", 0}}) {
    carrierIRat(c.preferred);
    onQueue([&] { EXPECT_EQ(fDriver->getHOPreferredMode(), c.mode) << c.preferred; });
  }
  // The last case above left the empty preference in place, so mode 0 applies to the subscriptions
  // checked below.
  fObserver.fIRat->fSent.clear();
  event::inHomeCountryUpdate({true, true}, {DataMode{}, DataMode{}});
  drain();
  EXPECT_TRUE(fObserver.fIRat->fSent.empty()) << "still at home";
  // Differs from the update before in the second flag alone, so it is the change of that flag that
  // makes the driver send its subscriptions.
  event::inHomeCountryUpdate({true, false}, {DataMode{}, DataMode{}});
  drain();
  EXPECT_EQ(fObserver.fIRat->fSent.size(), 1u);
  // Both numbers are application types, not a type with its mode: the set sent next holds 1 and 7,
  // each with mode 0, and removing 7 leaves just 1.
  onQueue([&] { fDriver->addiRatSubscription({7, 1}); });
  ASSERT_EQ(fObserver.fIRat->fSent.size(), 2u);
  EXPECT_EQ(fObserver.fIRat->fSent.back(), (iRatSubscriptionSet{{1, 0}, {7, 0}}));
  onQueue([&] { fDriver->removeiRatSubscription({7}); });
  EXPECT_EQ(fObserver.fIRat->fSent.back(), (iRatSubscriptionSet{{1, 0}}));
}

TEST_F(TechDriver, EveryCountIsLoggedAndAnnouncedAndADeactivationWakesTheShutdownWait) {
  make();
  std::vector<int> announced;
  event::Connection spy = event::pdpContextActiveCountChangediWLAN.connect([&](int n) { announced.push_back(n); });
  onQueue([&] {
    EXPECT_EQ(fDriver->countActiveContexts(), 0);
    fDriver->contextActivated();
    // Leaves only the calls of the deactivation, so front() and back() below speak of that step.
    fObserver.fCalls.clear();
    fDriver->contextDeactivated();
  });
  spy.disconnect();
  EXPECT_EQ(announced, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(texts("countActiveContexts"), (std::vector<std::string>(3, "fActiveContextsCnt = 0")));
  ASSERT_FALSE(fObserver.fCalls.empty());
  // The check for a waiting shutdown comes first and the recalculation of availability last.
  EXPECT_EQ(fObserver.fCalls.front(), "checkContextsDown");
  EXPECT_EQ(fObserver.fCalls.back(), "recalculateConnectionAvailability(Tech setup reconfigured)");
}

// No context is active here, and still each one is asked, in index order; the driver leaves it to
// the context to decide whether there is anything to take down.
TEST_F(TechDriver, DeactivatingAllAsksEveryContext) {
  make();
  packet_data_standins::testing::clear();
  onQueue([&] { fDriver->deactivateAllDataContexts(DataContextDeactivateReason::kDataContextDeactivatePowerOff); });
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i)
    expected.push_back("TechContext:" + std::to_string(i) + "::deactivateDataContext(" +
                       asString(static_cast<DataProtocolFamily>(0)) + ", " +
                       asString(DataContextDeactivateReason::kDataContextDeactivatePowerOff) + ", Wendmire)");
  EXPECT_EQ(calls("TechContext:"), expected);
}

TEST_F(TechDriver, TheDumpWritesItsLinesInOrder) {
  make();
  // Fills one slot of four, so the settings part of the dump shows both an empty slot and a filled
  // one.
  ostrel_pdp_config::testing::setAPNAtIndex(1, apn("internet", 1));
  refresh();
  event::wakeOnWifiChanged(true, "en0");
  drain();
  // Taken just before the dump; the earlier lines are cut off by this count, and index 0 below is
  // then the dump's first line.
  const size_t from = fLog->textsOf("DATA:").size();
  onQueue([&] { fDriver->dump(); });
  std::vector<std::string> lines = fLog->textsOf("DATA:");
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from));
  // Guards the fixed indexes below, which would read past the end of a shorter dump.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "-------------------------- DATA:TechDriver --------------------------");
  EXPECT_EQ(lines[1], "\tfWifiInterfaceName=en0fIsWoWSupported=true");
  EXPECT_EQ(lines[2], "\tfActiveContextsCnt=0");
  EXPECT_EQ(lines[3], "\tfePDGHost=(null), fHostRunloop=(null), fePDGAddress=(null)");
  EXPECT_EQ(lines[4], "-------------- DataContexts --------------");
  // Searched for instead of indexed, because the number of lines the contexts write before it is
  // not fixed by this test.
  const auto settingsHeader = std::find(lines.begin(), lines.end(), "-------------- DataSettings --------------");
  ASSERT_NE(settingsHeader, lines.end());
  EXPECT_EQ(*(settingsHeader - 1), "");
  // Slots 0, 2 and 3 are empty. They are written in slot order, so a null line comes first and the
  // settings of slot 1 right after it.
  EXPECT_EQ(std::count(settingsHeader, lines.end(), "**Null DataSetting**"), 3);
  EXPECT_EQ(*(settingsHeader + 1), "**Null DataSetting**");
  EXPECT_EQ(*(settingsHeader + 2), "Settings:1:tech:internet:");
  EXPECT_EQ(lines.back(), "");
  EXPECT_THAT(texts("handleWoWChanged_sync"), ElementsAre("fWifiInterfaceName changes from en0 to en0"));
}


// The steps run on one driver and build on one another. The mask starts at 3, the first step makes
// it 1, and the entries that are missing or not a number leave it there. A 0 is a number like any
// other and is taken, not treated as a missing entry.
TEST_F(TechDriver, TheWifiServiceMaskFollowsTheCarrierAndKeepsItsLastNumber) {
  make();
  struct Step {
    const char* entry;  // the "5wiServiceMask" entry of the carrier's tech settings, or none
    uint64_t mask;
  };
  const Step steps[] = {
      {"<integer>1</integer>", 1},
      {nullptr, 1},                            // removed: the last number stays
      {"<string>7</string>", 1},               // not a number
      {"<integer>4294967297</integer>", 1},    // 0x100000001: the low 32 bits
      {"<integer>0</integer>", 0},
  };
  for (const Step& step : steps) {
    // A step without an entry still sets a dictionary, just without the key, so it tests a missing
    // key and not missing tech settings.
    const std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") +
        (step.entry ? std::string("<key>5wiServiceMask</key>") + step.entry : std::string()) + "</dict></plist>";
    fCarrier.set("TechSettings", TsPropertyListCreateWithBytes(text.data(), text.size(),
                                                               kTsPropertyListMutableContainers, nullptr, nullptr));
    // The refresh makes the driver read the new entry; its getter is checked after that.
    refresh();
    EXPECT_EQ(fDriver->getWiServiceMask(), step.mask) << (step.entry ? step.entry : "none");
  }
}

// The activation bookkeeping over the fake data service, which records the assertions made on it.
class TechDriverBookkeeping : public TechDriver {
 protected:
  // The base set-up comes first. The radio record belongs to the installed fake that other tests
  // share, so what they left in it is dropped.
  void SetUp() override {
    TechDriver::SetUp();
    fRadio.record.clear();
  }
  // Keeps just the assertions and their releases, in the order they were made, so other calls to
  // the radio do not disturb the exact comparisons.
  std::vector<std::string> assertions() {
    std::vector<std::string> out;
    for (const std::string& c : fRadio.record.calls())
      if (c.rfind("assertConnection", 0) == 0 || c.rfind("releaseConnectionAssertion", 0) == 0) out.push_back(c);
    return out;
  }
  // True means that no other context was marked as activating at the time. The answer is written
  // on the driver's queue, and the synchronous call makes it valid on return.
  bool report(int32_t id, DataContextType transport) {
    bool first = false;
    onQueue([&] { first = fDriver->reportActivatingCheckFirst(id, transport); });
    return first;
  }
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
};

// Traced: 0 over Wi-Fi is first and asserts nothing; 1 over cellular is not first and asserts; 2
// finds the assertion already held. Being first thus depends on the marks alone, and the assertion
// on the transport.
TEST_F(TechDriverBookkeeping, OnlyTheFirstActivationIsFirstAndACellularOneHoldsTheInternetConnectionOnce) {
  make();
  const std::string internet = std::to_string(kDataConnectionInternet);
  const std::string asserted = "assertConnection iWLan over Cellular " + internet;
  EXPECT_TRUE(report(0, kDataContextTech));
  EXPECT_TRUE(assertions().empty()) << "over Wi-Fi nothing is held up";
  EXPECT_FALSE(report(1, kDataContextBB));
  EXPECT_EQ(assertions(), std::vector<std::string>{asserted});
  EXPECT_FALSE(report(2, kDataContextBB));
  EXPECT_EQ(assertions(), std::vector<std::string>{asserted}) << "one assertion for every cellular activation";

  // Nobody waits for the name: the first clear withdraws the assertion, and 1 and 2 stay marked.
  onQueue([&] { fDriver->clearActivating(0); });
  EXPECT_EQ(assertions(), (std::vector<std::string>{asserted, "releaseConnectionAssertion " + internet}));
  // Context 0 is cleared, but 1 and 2 are still marked, so 3 is not the first.
  EXPECT_FALSE(report(3, kDataContextTech));
  onQueue([&] {
    for (int32_t id : {1, 2, 3}) fDriver->clearActivating(id);
  });
  EXPECT_TRUE(report(0, kDataContextTech)) << "all cleared";
  // Still one assertion and one release: the later clears find nothing held, and the last
  // activation runs over Wi-Fi.
  EXPECT_EQ(assertions().size(), 2u);
}

// An ID out of range is answered with true and left unmarked, and even a cellular one makes no
// assertion. A caller therefore cannot tell a refused ID from a first activation by the answer;
// only the log shows it.
TEST_F(TechDriverBookkeeping, IdsOutsideTheContextsAreLoggedAndChangeNothing) {
  make();
  for (int32_t id : {4, -1}) {
    EXPECT_TRUE(report(id, kDataContextBB)) << id;
    onQueue([&] { fDriver->clearActivating(id); });
  }
  EXPECT_TRUE(assertions().empty());
  EXPECT_THAT(texts("reportActivatingCheckFirst"),
              ElementsAre("pdpID 4 out of boudary 4.", "pdpID -1 out of boudary 4."));
  // Each clear writes two lines because the activating marks and the marks for contexts waiting
  // for DNS are checked separately.
  EXPECT_THAT(texts("clearActivating"),
              ElementsAre("pdpID 4 out of boudary for Activating Contexts(4).",
                          "pdpID 4 out of boudary for DNS waiting Contexts(4).",
                          "pdpID -1 out of boudary for Activating Contexts(4).",
                          "pdpID -1 out of boudary for DNS waiting Contexts(4)."));
  EXPECT_TRUE(report(0, kDataContextTech)) << "nothing was marked";
}

}  // namespace
