// The emergency call manager on its own queue, with the recording radio module's packet-data
// service, a scripted IMS configuration, the IMS client stand-in and the test clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/TraceFacades.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Rest/RestTags.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "ZIV/Modules/CallModule/CallControllerRest.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "Tests/Support/FakeSipvale.h"
#include "ims/IMSClient.h"
#include "ims/SystemDeterminationManager.h"

namespace {

using e911::EmergencyCallManager;
using e911::EmergencyCallState;
using namespace std::chrono_literals;

// In decimal this mask is 262144, the number spelled out in the two record texts below, so a
// change here has to be made there as well.
constexpr uint32_t kEm = 0x40000;
const std::string kActivate = "setConnectionActive 262144 active Activating Em Apn";
const std::string kDeactivate = "setConnectionActive 262144 inactive Deactivating Em Apn";

// IMS configuration: numbers and texts set, every other key its default.
class ImsConfig final : public ImsConfigLookup {
 public:
  // Both outcomes hand back a retained reference, so the caller has exactly one to release whether
  // the key was set or the default came back. The retain happens under the lock, because another
  // thread may replace or erase the stored value straight afterwards.
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef defaultValue, bool) override {
    std::lock_guard<std::mutex> held(fLock);
    auto found = fValues.find(std::string(TsStringGetView(key)));
    return TsRetain(found == fValues.end() ? defaultValue : found->second.get());
  }
  void setNumber(const std::string& key, int64_t value) {
    set(key, hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt64(value)));
  }
  void setText(const std::string& key, const std::string& value) {
    set(key, hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithStdString(value)));
  }
  // After this a lookup yields the caller's default again, which differs from storing a number
  // such as 0.
  void remove(const std::string& key) {
    std::lock_guard<std::mutex> held(fLock);
    fValues.erase(key);
  }

 private:
  // Assigning over an existing key drops the map's reference to the old value. A reader that got
  // in first already holds its own reference, and a later one sees the new value.
  void set(const std::string& key, hvu::ts::TsTypeSharedRef value) {
    std::lock_guard<std::mutex> held(fLock);
    fValues[key] = std::move(value);
  }
  std::mutex fLock;
  std::map<std::string, hvu::ts::TsTypeSharedRef> fValues;
};

// Atomic because the test thread writes it while the bound lambda may be called from the manager's
// queue. It outlives a single case, so SetUp has to put it back to false.
std::atomic<bool> gWifiAvailable{false};

// Everything is public because the exit cases reach the helpers through a plain
// EmergencyCallManagerTest reference inside lambdas, where protected members would not be
// accessible. Each case gets a newly created manager. The cases fire an event or call the manager,
// drain its queue through state(), and then compare the recorded events, radio requests, IMS
// messages and log lines.
class EmergencyCallManagerTest : public wdtest::RestFixture {
 public:
  // The order matters: the radio values, the configuration, the Wi-Fi lookup, the IMS client and
  // the listeners are all in place before the manager is created at the end, so nothing it does
  // while starting goes unseen.
  void SetUp() override {
    wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
    getRadioModule();  // its start is recorded now, not amid a case
    // Comes after the radio module has been fetched, so that the recorded start is wiped together
    // with whatever an earlier case left behind.
    radio.reset();
    // The starting point of each case is an emergency connection that is configured but not
    // active. With the active mask already holding kEm, the ready step would dial at once and
    // pending() could not reach kPendingActivation.
    radio.data.configuredMask = kEm;
    radio.data.configuredContext = 0;
    radio.data.activeMask = 0;
    radio.data.activeContextType = kDataContextBB;
    radio.data.lastConnectionFamily = -1;
    radio.data.setInterfaceName("");
    radio.registration->emergencyOverIMS = true;
    radio.registration->radioAccessTechnology = 7;
    RestFixture::SetUp();
    // The lookup is bound by address to a fixture member, so TearDown has to unbind it before the
    // fixture is destroyed.
    bindImsConfigLookup(&fConfig);
    gWifiAvailable = false;
    bindDataWifiAvailability([] { return gWifiAvailable.load(); });
    fSipvale = std::make_unique<wdtest::FakeSipvale>();
    ASSERT_TRUE(fSipvale->ready());
    fClient = AgentClientSharedRef::adopt(IMSClientCreate(kTsAllocatorDefault, fImsQueue, &ignoreImsEvent, nullptr));
    // Takes the client's own registration off the fake daemon's list, so that readIms() later
    // finds only what followed it.
    ASSERT_TRUE(fSipvale->nextRequest("kRegistration"));
    SystemDeterminationManager::setIMSClientForTesting(fClient);

    // The slots below capture this. They are connected with a weak reference to fTracker, whose
    // only strong owner is the fixture, and TearDown gives that up.
    auto tracker = std::weak_ptr<void>(fTracker);
    // The digit is the redial flag, so prepareForEmergencyCall(true) is recorded as "Enter 1" and
    // a first attempt as "Enter 0".
    event::E911StateEnter.connect([this](bool redial) { fEvents.add(std::string("Enter ") + (redial ? "1" : "0")); },
                                  tracker);
    event::E911StateExit.connect([this] { fEvents.add("Exit"); }, tracker);
    // The first digit stands for IMS and the second for Wi-Fi: "Ready 11" is IMS over Wi-Fi,
    // "Ready 10" IMS over cellular, and "Ready 00" sends the call over CS.
    event::E911ReadyToDial.connect(
        [this](bool ims, bool wifi) { fEvents.add(std::string("Ready ") + (ims ? "1" : "0") + (wifi ? "1" : "0")); },
        tracker);

    // The node begins as an empty object, so the follower has something to observe before the
    // manager publishes its first mode.
    wdtest::setNode(rest::paths::kEmergencyCallbackMode, vemo::object());
    ASSERT_TRUE(fFollower.connect(restEndpoint()));
    fFollower.observeProperty(rest::paths::kEmergencyCallbackMode, [this](const vemo::object& value) {
      // 99 is a marker that no case expects as a type. If the object carries no type, as with the
      // empty one set above, the marker survives the conversion and nothing is recorded.
      rest::CurrentEmergencyCallBackMode mode{99, false};
      rest::from_vemo(mode, value);
      if (mode.type != 99) fPublished.add(std::to_string(mode.type) + (mode.active ? " on" : " off"));
    });
    // The manager may not be created until the observer is in place, otherwise its first
    // publication could pass before anyone listens.
    ASSERT_TRUE(fLines->waitFor("Observer follower added for " + std::string(rest::paths::kEmergencyCallbackMode)));

    // Drops the instance a previous case may have left, so that instance() builds one that reads
    // the configuration and connections bound above.
    EmergencyCallManager::resetForTesting();
    fManager = EmergencyCallManager::instance();
    ASSERT_TRUE(fPublished.waitFor("0 off"));
  }
  // Goes through the parts from the users to what they use: first the follower, then the manager,
  // and only then the IMS client, the fake daemon and the two lookups. The fixture runs this even
  // when an ASSERT ended SetUp early.
  void TearDown() override {
    fFollower.disconnect();
    // Lets an observer call that is already queued finish, since it writes to fPublished through
    // this.
    fFollowerQueue->sync([] {});
    fManager.reset();
    EmergencyCallManager::resetForTesting();
    fTracker.reset();
    SystemDeterminationManager::setIMSClientForTesting(nullptr);
    fClient = nullptr;
    fSipvale.reset();
    bindDataWifiAvailability(nullptr);
    bindImsConfigLookup(nullptr);
    RestFixture::TearDown();
  }

  wdtest::FakeRadioModule& radio() { return wdtest::FakeRadioModule::installed(); }
  wdtest::CallRecord& data() { return radio().record; }
  // Everything posted to the manager so far has run.
  EmergencyCallState state() { return fManager->getStateForTesting(); }
  // Draining the manager's queue first makes the list complete for everything posted so far;
  // reading fEvents directly could miss an answer still waiting there.
  std::vector<std::string> events() {
    state();
    return fEvents.calls();
  }
  size_t readyCount() {
    size_t n = 0;
    // rfind with position 0 tests for a prefix, so answers of either kind count, "Ready 00" as
    // well as "Ready 11". The comparison adds 0 or 1.
    for (const auto& e : events()) n += e.rfind("Ready", 0) == 0;
    return n;
  }
  // The drain comes first so that work from the previous step cannot record something after the
  // clearing. The log, the published modes and the IMS lists are left alone, which is why several
  // cases compare log counts with a number taken beforehand.
  void clearRecords() {
    state();
    fEvents.clear();
    data().clear();
  }
  void ready() {
    event::E911StateReady();
    state();
  }
  // State 2 reports the connection active and 0 inactive; 1 is neither. The mode is paired with
  // the same mask, and only kLTEiTech is used here to mark the connection as running over Wi-Fi.
  void pdp(int packetState, uint32_t mask = kEm, DataMode mode = kDataModeUnknown) {
    event::pdpDataContextState(1, static_cast<packet::State>(packetState), static_cast<int>(mask),
                               {DataModeConnectionMask{mode, mask}}, 0ull);
    state();
  }
  // kEnter, with the search timer running.
  void enter() {
    // A failing ASSERT in this helper, as in pending() and dialed(), returns from the helper only.
    // The failure is recorded, but the calling case carries on with its next line.
    fManager->prepareForEmergencyCall(false);
    ASSERT_EQ(state(), EmergencyCallState::kEnter);
  }
  // kPendingActivation through the ready step.
  void pending() {
    enter();
    ready();
    ASSERT_EQ(state(), EmergencyCallState::kPendingActivation);
  }
  // kDialed with the PDN up over cellular.
  void dialed() {
    pending();
    // The default mode is not a Wi-Fi one, so the answer recorded on the way is "Ready 10".
    pdp(2);
    ASSERT_EQ(state(), EmergencyCallState::kDialed);
  }
  // Until the timers that are due at `delta` later have fired and run.
  void advance(std::chrono::seconds delta) {
    fClock->advance(delta);
    state();
  }
  // Drains the manager's queue before counting. The plain logged() does not, so the first log
  // check after a step uses this one and those directly behind it can use logged().
  size_t loggedNow(const std::string& needle) {
    state();
    return logged(needle);
  }

  // Being a member initializer, this runs before SetUp, so the test clock is already installed
  // when the manager is created and starts its timers.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  ImsConfig fConfig;
  // The client needs some callback at creation; the one under test is the callback the manager
  // passes with its own subscription.
  static void ignoreImsEvent(IMSClientEvent, TsDictionaryRef, void*) {}
  // What the fake IMS daemon received since the set-up: the plain requests by name, and the
  // subscriptions as (event, enable). A state dump request marks how far it has read.
  void readIms() {
    // The dump request serves as an end mark: messages are read until it comes back, so the loop
    // need not guess how long to wait for a message that was never sent. Found entries are
    // appended, so both lists cover the whole case and not just the time since the last call.
    ASSERT_TRUE(IMSClientDumpState(fClient, "marker", "/marker"));
    for (vemo::dict m = fSipvale->nextMessage(); m && m.getString("request") != "kDumpState";
         m = fSipvale->nextMessage()) {
      if (m.getString("request") == "kSubscribeForNotification") {
        fSubscriptions.emplace_back(m.getInt64("kEventKey"), m.getBool("kEventEnableKey"));
      } else {
        fRequests.push_back(m.getString("request"));
      }
    }
  }
  std::vector<std::string> imsRequests() {
    // The manager has to finish its queued work before the marker goes out, otherwise a request it
    // sends afterwards would lie behind the marker and be left unread.
    state();
    readIms();
    return fRequests;
  }
  std::vector<std::pair<int64_t, bool>> imsSubscriptions() {
    state();
    readIms();
    return fSubscriptions;
  }
  // The IMS daemon reports that the emergency state is over.
  void imsEmergencyExited() {
    // Counted before the push because the log keeps lines from earlier exits; waiting for one more
    // than before cannot be satisfied by an old line.
    const size_t before = logged("Event: EventEmergencyStateExited");
    // 16 is the value of kEventEmergencyStateExited; one case below compares the subscription with
    // the number and another with the name.
    ASSERT_TRUE(fSipvale->push(R"({"request":"","kEventKey":16})"));
    ASSERT_TRUE(fLines->waitFor("Event: EventEmergencyStateExited", before + 1));
    // The line is written before the callback hands the exit to the manager's queue: the
    // callback's own queue is drained first, then the manager's.
    fImsQueue->sync([] {});
    state();
  }

  std::unique_ptr<wdtest::FakeSipvale> fSipvale;
  // The queue handed to the IMS client for its callbacks, kept as a member so that
  // imsEmergencyExited() can drain it.
  dispatch::QueueRef fImsQueue = dispatch::createSerialQueue("test.ims.caller");
  AgentClientSharedRef fClient;
  std::vector<std::string> fRequests;
  std::vector<std::pair<int64_t, bool>> fSubscriptions;
  // The value 0 is never read; only the lifetime of the shared pointer counts.
  std::shared_ptr<int> fTracker = std::make_shared<int>(0);
  wdtest::CallRecord fEvents;
  wdtest::CallRecord fPublished;
  // Has to stay ahead of fFollower, which receives it on construction, because members are
  // initialised in the order of their declaration.
  dispatch::QueueRef fFollowerQueue = dispatch::createSerialQueue("test.follower");
  hvu::RestModule fFollower{fFollowerQueue, "follower"};
  std::shared_ptr<EmergencyCallManager> fManager;
};

// Pins the numeric values along with the texts, as the log checks in the other cases rely on these
// names. 5 is one past the last state and falls to "Unknown".
TEST(EmergencyCallStateNames, PrintTheirIdentifiers) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "EmergencyCallState::kIdle"},  {1, "EmergencyCallState::kEnter"},
      {2, "EmergencyCallState::kReady"}, {3, "EmergencyCallState::kPendingActivation"},
      {4, "EmergencyCallState::kDialed"}, {5, "Unknown"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(e911::asString(static_cast<EmergencyCallState>(value)), name);
}

TEST_F(EmergencyCallManagerTest, StartPublishesTheIdleModeOnce) {
  // Both queues are drained before the list is compared as a whole, so that a second publication
  // already under way would show up as an extra entry.
  state();
  fFollowerQueue->sync([] {});
  EXPECT_EQ(fPublished.calls(), std::vector<std::string>{"0 off"});
  EXPECT_FALSE(fManager->isInE911State());
  EXPECT_EQ(fManager->getSipEmergencyMode(), 0);
}

// Follows one preparation from kIdle to the expiry of its search timer, with a second one refused
// in between: while in kEnter it is logged but raises no further Enter event.
TEST_F(EmergencyCallManagerTest, PrepareEntersTheE911StateAndStartsTheSearchTimer) {
  fManager->prepareForEmergencyCall(true);
  EXPECT_EQ(state(), EmergencyCallState::kEnter);
  EXPECT_EQ(events(), std::vector<std::string>{"Enter 1"});
  EXPECT_EQ(loggedNow("Changing EmCallManager state from EmergencyCallState::kIdle to EmergencyCallState::kEnter"), 1u);
  EXPECT_EQ(logged("Starting E911 Search timer"), 1u);
  EXPECT_TRUE(fManager->isInE911State());

  fManager->prepareForEmergencyCall(false);
  EXPECT_EQ(loggedNow("Prepare another call without last one started? Wrong state EmergencyCallState::kEnter."), 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"Enter 1"});

  // The search timer runs 20 s: no Wi-Fi, so the call goes over CS.
  advance(19s);
  // At 19 s the state must be unchanged, and one second more completes the 20. Testing both sides
  // of the limit pins the length of the timer.
  EXPECT_EQ(state(), EmergencyCallState::kEnter);
  advance(1s);
  ASSERT_TRUE(fEvents.waitFor("Ready 00"));
  EXPECT_EQ(loggedNow("E911 search timer expired"), 1u);
  EXPECT_EQ(logged("wifi calling is not supported at the moment, ignore search timer."), 1u);
  // Exit comes ahead of the answer: the manager has left the E911 state by the time the listener
  // is told to dial over CS.
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 1", "Exit", "Ready 00"}));
  EXPECT_EQ(state(), EmergencyCallState::kIdle);
}

TEST_F(EmergencyCallManagerTest, TheReadyStep) {
  // Outside a preparation the event changes nothing; it leaves a log line and no answer, since no
  // call is waiting.
  ready();
  EXPECT_EQ(loggedNow("Got E911StateReady in wrong state EmergencyCallState::kIdle"), 1u);
  EXPECT_TRUE(events().empty());

  // No context for the emergency connection on either path: CS.
  radio().data.configuredMask = 0;
  enter();
  ready();
  EXPECT_EQ(loggedNow("Dialing CS"), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));
  // With nothing configured the manager does not even ask the radio for an activation.
  EXPECT_TRUE(data().calls().empty());

  // Already active over Wi-Fi: dialled over IMS at once, SIP emergency mode on, published as type 2.
  radio().data.configuredMask = kEm;
  // The mask says the connection is already up and the context type places it on the Wi-Fi side.
  // No packet-state event is fired, so the manager must read both from the data service in the
  // ready step.
  radio().data.activeMask = kEm;
  radio().data.activeContextType = kDataContextTech;
  clearRecords();
  enter();
  ready();
  EXPECT_EQ(loggedNow("Em Pdp is already active"), 1u);
  EXPECT_EQ(state(), EmergencyCallState::kDialed);
  // There is no Exit here, because a call dialled over IMS stays in the E911 state.
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Ready 11"}));
  EXPECT_EQ(fManager->getSipEmergencyMode(), 1);
  EXPECT_TRUE(fManager->isEmergencyPdnOverWifi());
  ASSERT_TRUE(fPublished.waitFor("2 on"));
}

// Bit 0 of the mask permits IPv4 and bit 1 IPv6, and IPv6 goes first when both are set: 3 gives
// family 2, 1 gives family 1. With 0 or 4 neither bit is set and the call goes over CS. An absent
// key and a value that is not a number both end at IPv6, but only the latter logs that a value is
// present.
TEST_F(EmergencyCallManagerTest, TheAllowedPdpTypesChooseTheFamily) {
  struct Case {
    const char* name;
    std::optional<int64_t> number;
    const char* text;
    bool valLogged;
    int family;  // -1: no activation, the call goes over CS
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, nullptr, false, 2}, {"a string", std::nullopt, "both", true, 2},
      {"2", 2, nullptr, true, 2},                  {"3", 3, nullptr, true, 2},
      {"1", 1, nullptr, true, 1},                  {"0", 0, nullptr, true, -1},
      {"4", 4, nullptr, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the key, so the setting of the row before cannot leak into the
    // "absent" behaviour.
    fConfig.remove("AllowedPdpTypeMask");
    if (c.number) fConfig.setNumber("AllowedPdpTypeMask", *c.number);
    if (c.text) fConfig.setText("AllowedPdpTypeMask", c.text);
    // Stays at -1 unless the radio is asked to activate something, which lets the same comparison
    // cover the rows that expect no activation.
    radio().data.lastConnectionFamily = -1;
    clearRecords();
    // The log runs on through all rows, so each check below is for a growth by one or by none from
    // these counts.
    const size_t val = logged("val present in CB");
    const size_t fatal = logged("No PdP Type Set...This is a fatal error. Dial over CS");
    const size_t tlte = logged("Starting Tlte timer");
    const size_t v6 = logged("bringupEmergencyPdn: Attempting to activate Pdp for ipv6");
    const size_t v4 = logged("bringupEmergencyPdn: Attempting to activate Pdp for ipv4");
    enter();
    ready();
    EXPECT_EQ(loggedNow("val present in CB"), val + (c.valLogged ? 1 : 0));
    EXPECT_EQ(radio().data.lastConnectionFamily.load(), c.family);
    if (c.family < 0) {
      EXPECT_TRUE(data().calls().empty());
      EXPECT_EQ(logged("No PdP Type Set...This is a fatal error. Dial over CS"), fatal + 1);
      EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));
      EXPECT_EQ(state(), EmergencyCallState::kIdle);
      continue;
    }
    EXPECT_EQ(data().calls(), std::vector<std::string>{kActivate});
    EXPECT_EQ(logged("bringupEmergencyPdn: Attempting to activate Pdp for ipv6"), v6 + (c.family == 2 ? 1 : 0));
    EXPECT_EQ(logged("bringupEmergencyPdn: Attempting to activate Pdp for ipv4"), v4 + (c.family == 1 ? 1 : 0));
    EXPECT_EQ(state(), EmergencyCallState::kPendingActivation);
    EXPECT_EQ(logged("Starting Tlte timer"), tlte + 1);
    fManager->callEnded();  // back to kIdle, no answer owed any more
    EXPECT_EQ(state(), EmergencyCallState::kIdle);
    EXPECT_EQ(readyCount(), 0u);
  }
}

// First lets the timer expire and checks the clean-up, then sets its length to 0 and checks that
// no timer is started. The 20 s count from the ready step.
TEST_F(EmergencyCallManagerTest, TheTlteTimerRunsTwentySecondsAndZeroStartsNone) {
  pending();
  advance(19s);
  EXPECT_EQ(loggedNow("Tlte timer expired"), 0u);
  // Only a connection found active at the expiry is taken down, and the radio is the sole place
  // that knows of this one. That accounts for the deactivation among the radio calls below.
  radio().data.activeMask = kEm;  // the PDN came up meanwhile without a report
  advance(1s);
  ASSERT_TRUE(fEvents.waitFor("Ready 00"));
  EXPECT_EQ(loggedNow("Tlte timer expired"), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));
  EXPECT_EQ(imsRequests(), std::vector<std::string>{"kResetEmergencyState"});
  EXPECT_EQ(logged("Attempting to deactivate Pdp for both ipv4 & ipv6"), 1u);
  EXPECT_EQ(data().calls(), (std::vector<std::string>{kActivate, kDeactivate}));
  // Deactivation names both families at once: 3 combines 1 for IPv4 and 2 for IPv6.
  EXPECT_EQ(radio().data.lastConnectionFamily.load(), 3);

  fConfig.setNumber("tLte911Timer", 0);
  // Has to be cleared, or the ready step would find the connection already up and dial immediately
  // instead of reaching kPendingActivation.
  radio().data.activeMask = 0;
  const size_t started = logged("Starting Tlte timer");
  pending();
  EXPECT_EQ(loggedNow("Starting Tlte timer"), started);
  advance(60s);
  // The one expiry is that of the first half; 60 s on the clock have added none.
  EXPECT_EQ(logged("Tlte timer expired"), 1u);
}

TEST_F(EmergencyCallManagerTest, AnActivePdnDialsOverImsAndRepeatsActOnce) {
  // The mask lacks the kEm bit, so the report is not for the emergency connection and leaves the
  // manager in kIdle.
  pdp(2, 0x1);  // not the emergency connection
  EXPECT_EQ(state(), EmergencyCallState::kIdle);
  EXPECT_TRUE(events().empty());

  pending();
  // The Wi-Fi mode in this report decides the second digit of the answer and makes the published
  // type 2 instead of 3.
  pdp(2, kEm, kLTEiTech);
  EXPECT_EQ(loggedNow("Em Pdp became active"), 1u);
  EXPECT_EQ(state(), EmergencyCallState::kDialed);
  EXPECT_EQ(logged("Updating SIP Emergency Mode from 0 to 1"), 1u);
  ASSERT_TRUE(fPublished.waitFor("2 on"));
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Ready 11"}));

  // The same state again: only the Wi-Fi flag follows.
  pdp(2, kEm, kDataModeUnknown);
  EXPECT_EQ(logged("Em Pdp became active"), 1u);
  // The answer already given is not repeated or corrected when the connection moves; only later
  // questions about Wi-Fi see the new value.
  EXPECT_FALSE(fManager->isEmergencyPdnOverWifi());
  EXPECT_EQ(readyCount(), 1u);
}

TEST_F(EmergencyCallManagerTest, ThePublishedTypeOverCellularIsThree) {
  dialed();
  ASSERT_TRUE(fPublished.waitFor("3 on"));
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Ready 10"}));
}

// Takes the same loss of the connection through four states. What differs is whether a call still
// waits for its answer: kEnter and kPendingActivation owe one and give "Ready 00", while kIdle and
// kDialed owe none.
TEST_F(EmergencyCallManagerTest, ThePdnGoingDownByState) {
  // kIdle: only logged.
  pdp(1);
  pdp(0);
  EXPECT_EQ(loggedNow("Em Pdp became inactive."), 1u);
  EXPECT_EQ(logged("Em PDP became inactive, and we are already in kIdle."), 1u);
  EXPECT_TRUE(events().empty());

  // kEnter: leaves the state and answers the waiting call.
  enter();
  pdp(1);
  pdp(0);
  EXPECT_EQ(loggedNow("Em PDP bacame inactive, We shouldn't be in state EmergencyCallState::kEnter."), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));

  // kPendingActivation: CS.
  clearRecords();
  pending();
  // The last reported state is still 0 from the step before. Since a repeated state is not acted
  // on again, 1 goes in between to make the next 0 a change.
  pdp(1);
  pdp(0);
  EXPECT_EQ(loggedNow("Em PDP bacame inactive, dialing CS "), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));

  // kDialed: the call was answered already; the IMS emergency state is reset.
  clearRecords();
  dialed();
  // No intermediate state is needed here, because dialed() left the last report at 2.
  pdp(0);
  EXPECT_EQ(loggedNow("Pdn went down after call was dialed"), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Ready 10", "Exit"}));
  EXPECT_EQ(imsRequests(), std::vector<std::string>{"kResetEmergencyState"});
  EXPECT_EQ(fManager->getSipEmergencyMode(), 0);
  // The type stays that of the call just left, 3 for cellular; only the active flag drops.
  ASSERT_TRUE(fPublished.waitFor("3 off"));
}

// With mask 3 a failed IPv6 attempt still leaves IPv4 to try. The error arrives at 15 s and the
// retry starts a new 20 s period, so nothing may expire at 25 s and the expiry is due at 35 s.
TEST_F(EmergencyCallManagerTest, AnIpv6ActivationErrorRetriesIpv4WithAFreshTlteTimer) {
  fConfig.setNumber("AllowedPdpTypeMask", 3);
  pending();
  advance(15s);
  event::pdpContextActivateError(3, static_cast<ZIVError>(0), static_cast<int>(kEm), kIPFamilyIPv6);
  EXPECT_EQ(loggedNow(std::string("Activate error for Em Pdn =") + ZIVErrorString(static_cast<ZIVError>(0))), 1u);
  EXPECT_EQ(logged("handleDataContextStatusChanged_sync:Attempting to activate Pdp (ID = 3) for ipv4"), 1u);
  EXPECT_EQ(radio().data.lastConnectionFamily.load(), 1);
  // The recorded text does not contain the family, so the two activations look alike;
  // lastConnectionFamily above tells that the second was for IPv4.
  EXPECT_EQ(data().calls(), (std::vector<std::string>{kActivate, kActivate}));
  EXPECT_EQ(state(), EmergencyCallState::kPendingActivation);
  advance(10s);  // the first timer would have fired at 20 s
  EXPECT_EQ(logged("Tlte timer expired"), 0u);
  advance(10s);
  ASSERT_TRUE(fEvents.waitFor("Ready 00"));
  EXPECT_EQ(loggedNow("Tlte timer expired"), 1u);
}

TEST_F(EmergencyCallManagerTest, AnActivationErrorWithoutRetryDialsOverCs) {
  // Only IPv6 is permitted, so there is no second family to fall back on and the first error ends
  // the attempt with the CS answer.
  fConfig.setNumber("AllowedPdpTypeMask", 2);
  pending();
  event::pdpContextActivateError(3, static_cast<ZIVError>(0), static_cast<int>(kEm), kIPFamilyIPv6);
  EXPECT_EQ(state(), EmergencyCallState::kIdle);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));
  EXPECT_FALSE(fManager->isEmergencyPdnOverWifi());
}

TEST_F(EmergencyCallManagerTest, TheSearchExpiryWithWifiRunsTheReadyStep) {
  gWifiAvailable = true;
  // Availability is given twice, by the bound lookup and by this event, so that whichever the
  // manager consults tells the same.
  event::dataWifiAvailable(true, {});
  radio().data.configuredContext = 1;
  enter();
  advance(20s);
  ASSERT_TRUE(data().waitFor(kActivate));
  EXPECT_EQ(state(), EmergencyCallState::kPendingActivation);
  EXPECT_EQ(data().calls(), std::vector<std::string>{kActivate});
  // The connection is only being requested at this point, so the answer is still owed and must not
  // have been given. The ready event was never fired; the expiry alone has led here.
  EXPECT_EQ(readyCount(), 0u);
}

TEST_F(EmergencyCallManagerTest, WithoutASearchTimeTheSearchStepRunsAtOnce) {
  // A time of 0 starts no timer at all. The decision otherwise taken at the expiry is taken within
  // the preparation, so the clock is never advanced in this case.
  fConfig.setNumber("CellularE911SearchTimeout", 0);
  fManager->prepareForEmergencyCall(false);
  EXPECT_EQ(state(), EmergencyCallState::kIdle);
  EXPECT_EQ(logged("Starting E911 Search timer"), 0u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit", "Ready 00"}));

  // With Wi-Fi the bring-up starts at once.
  gWifiAvailable = true;
  event::dataWifiAvailable(true, {});
  radio().data.configuredContext = 1;
  fManager->prepareForEmergencyCall(false);
  EXPECT_EQ(state(), EmergencyCallState::kPendingActivation);
}

TEST_F(EmergencyCallManagerTest, ASecondPrepareWhileDialed) {
  // Environment lost over cellular: CS, without leaving through the exit.
  dialed();
  // The connection itself stays up; only the registration's support for emergency calls over IMS
  // is withdrawn. That alone turns the second call to CS.
  radio().registration->emergencyOverIMS = false;
  clearRecords();
  fManager->prepareForEmergencyCall(true);
  EXPECT_EQ(loggedNow("Can not redial in state EmergencyCallState::kDialed."), 1u);
  EXPECT_EQ(logged("preparing for another Call: environment support lost, dial over CS"), 1u);
  EXPECT_EQ(state(), EmergencyCallState::kIdle);
  EXPECT_EQ(events(), std::vector<std::string>{"Ready 00"});

  // Environment held (LTE): IMS again.
  radio().registration->emergencyOverIMS = true;
  // The previous manager had already been told of state 2, and a repeat of it would not be acted
  // on, so dialed() needs a new instance. The fixture's own reference is given up first, so that
  // it does not keep the old one alive.
  fManager.reset();
  EmergencyCallManager::resetForTesting();
  fManager = EmergencyCallManager::instance();
  dialed();
  clearRecords();
  fManager->prepareForEmergencyCall(false);
  EXPECT_EQ(loggedNow("Prepare another call: data context is already up, dial over IMS."), 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"Ready 10"});
  EXPECT_EQ(state(), EmergencyCallState::kDialed);

  // No PDN any more: the common exit and the CS answer.
  pdp(1);
  // The state is still kDialed although the last report no longer says active, which is the
  // combination the next preparation has to notice.
  clearRecords();
  fManager->prepareForEmergencyCall(false);
  EXPECT_EQ(loggedNow("Prepare another call in kDialed state but no data context, WRONG state."), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"Exit", "Ready 00"}));
  // The list reaches back to SetUp, so a single reset shows that neither the CS answer after the
  // lost support nor the repeated IMS dialling sent one.
  EXPECT_EQ(imsRequests(), std::vector<std::string>{"kResetEmergencyState"});
}

// Every exit that leaves a preparation without its answer gives the CS answer, once, after the
// exit; the same exits after an answer, or after the call ended, give none.
TEST_F(EmergencyCallManagerTest, EveryExitAnswersAWaitingCallOnce) {
  // A row consists of the steps that lead to a waiting call and the one step that must end it.
  // They are kept apart so that the answers can be counted between the two.
  struct Case {
    const char* name;
    std::function<void(EmergencyCallManagerTest&)> reach;
    std::function<void(EmergencyCallManagerTest&)> exit;
  };
  auto viaIms = [](EmergencyCallManagerTest& t) {
    // Confirms that the manager's subscription has reached the daemon before the exit is pushed.
    // One is right for the whole case, as clientReady is fired once, ahead of the loop.
    ASSERT_EQ(t.imsSubscriptions().size(), 1u);
    t.imsEmergencyExited();
  };
  const std::vector<Case> cases = {
      {"search expiry without Wi-Fi", [](auto& t) { t.enter(); }, [](auto& t) { t.advance(20s); }},
      {"Tlte expiry", [](auto& t) { t.pending(); }, [](auto& t) { t.advance(20s); }},
      {"IMS emergency state exited", [](auto& t) { t.pending(); }, viaIms},
      {"CS call during E911", [](auto& t) { t.pending(); }, [](auto&) { event::CSCallDuringE911State(); }},
      {"PDN loss in kEnter", [](auto& t) { t.enter(); t.pdp(1); }, [](auto& t) { t.pdp(0); }},
      {"kDialed prepare without PDN",
       [](auto& t) {
         // This call has already had its "Ready 10". Wiping it leaves the second preparation's
         // exit and answer as the only entries.
         t.dialed();
         t.pdp(1);
         t.fEvents.clear();
       },
       [](auto& t) { t.fManager->prepareForEmergencyCall(false); }},
  };
  // Fired once before the loop, because the IMS row depends on the subscription this triggers.
  event::clientReady();
  state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRecords();
    c.reach(*this);
    const size_t before = readyCount();
    c.exit(*this);
    ASSERT_TRUE(fEvents.waitFor("Ready 00"));
    std::vector<std::string> seen = events();
    ASSERT_GE(seen.size(), 2u);
    // The answer comes last, so the entry before it has to be the exit. A swapped order or a
    // second answer would fail here or in the count below.
    EXPECT_EQ(seen[seen.size() - 2], "Exit");
    EXPECT_EQ(readyCount(), before + 1);
    // The next row depends on this too: enter() only reaches kEnter when the row before has ended
    // in kIdle.
    EXPECT_EQ(state(), EmergencyCallState::kIdle);
  }

  // After a positive answer, and after the call ended, the exits answer nothing.
  clearRecords();
  dialed();
  event::CSCallDuringE911State();
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Ready 10", "Exit"}));
  clearRecords();
  pending();
  fManager->callEnded();
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Exit"}));
  // 30 s is more than either of the 20 s timers, so one left running after the call ended would
  // give its answer here.
  advance(30s);
  EXPECT_EQ(readyCount(), 0u);
}

// Ending a call that was dialled over IMS does not leave the E911 state by itself. The manager
// stays in kDialed with SIP mode 1 until the daemon reports event 16, and only then publishes "3
// off".
TEST_F(EmergencyCallManagerTest, AnEndedDialledCallKeepsSipModeUntilTheImsDaemonExits) {
  event::clientReady();
  dialed();
  fManager->callEnded();
  EXPECT_EQ(state(), EmergencyCallState::kDialed);
  EXPECT_EQ(fManager->getSipEmergencyMode(), 1);
  EXPECT_EQ(imsSubscriptions(), (std::vector<std::pair<int64_t, bool>>{{16, true}}));
  // What the IMS daemon never sends to this subscription: another event, and no context.
  auto ims = dispatch::createSerialQueue("test.ims");
  ImsClientEventCallback callback = EmergencyCallManager::imsCallbackForTesting();
  // A different event is logged and dropped, even with a valid manager as the context.
  ims->sync([&] { callback(EventCallStatusChanged, nullptr, fManager.get()); });
  EXPECT_EQ(loggedNow("Event: EventCallStatusChanged"), 1u);
  EXPECT_EQ(logged("Cannot handle this event"), 1u);
  // Without a context there is no manager to pass the exit to, so the callback only logs and the
  // SIP mode stays at 1.
  ims->sync([&] { callback(EventEmergencyStateExited, nullptr, nullptr); });
  EXPECT_EQ(loggedNow("No call back data. Hence no instance to call the controller"), 1u);
  EXPECT_EQ(fManager->getSipEmergencyMode(), 1);

  imsEmergencyExited();
  // The count is 1 and not 2, since the call without a context above returned before writing this
  // line.
  EXPECT_EQ(loggedNow("Event: EventEmergencyStateExited"), 1u);
  EXPECT_EQ(state(), EmergencyCallState::kIdle);
  ASSERT_TRUE(fPublished.waitFor("3 off"));
  EXPECT_EQ(events(), (std::vector<std::string>{"Enter 0", "Ready 10", "Exit"}));
}

TEST_F(EmergencyCallManagerTest, AnExitInIdleStillFiresTheExit) {
  // No call is waiting, so the exit event goes out without any "Ready" after it. Listeners
  // therefore have to cope with an Exit that had no Enter.
  event::CSCallDuringE911State();
  EXPECT_EQ(loggedNow(" exitE911State: Already in state EmergencyCallState::kIdle"), 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"Exit"});
}

TEST_F(EmergencyCallManagerTest, AConnectedCallStopsTheTlteTimer) {
  pending();
  event::emergencyCallConnected();
  EXPECT_EQ(loggedNow("Em call connected"), 1u);
  // The timer would have been due at 20 s. The connected event stops it but does not move the
  // state, which still waits for the report on the connection.
  advance(30s);
  EXPECT_EQ(logged("Tlte timer expired"), 0u);
  EXPECT_EQ(state(), EmergencyCallState::kPendingActivation);
}

TEST_F(EmergencyCallManagerTest, ClientReadyRegistersOnceForTheEmergencyExit) {
  // The first clientReady finds no client to subscribe with. It must not count as done, or the
  // second one, with the client back in place, would send nothing and the list would be empty.
  SystemDeterminationManager::setIMSClientForTesting(nullptr);
  event::clientReady();
  state();
  SystemDeterminationManager::setIMSClientForTesting(fClient);
  event::clientReady();
  state();
  EXPECT_EQ(imsSubscriptions(), (std::vector<std::pair<int64_t, bool>>{{kEventEmergencyStateExited, true}}));
}

TEST_F(EmergencyCallManagerTest, TheEmergencyPdnInfo) {
  // The lambda returns the dictionary with the reference from its creation still held, and the
  // outer adopt takes that over. The strings and the array are released by their own wrappers when
  // the lambda ends.
  auto proxies = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt([] {
    TsMutableDictionaryRef d = TsDictionaryCreateMutable();
    auto a = hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithStdString("fd00::1"));
    auto b = hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithStdString("10.0.0.1"));
    TsTypeRef values[] = {a.get(), b.get()};
    auto list = hvu::ts::TsTypeSharedRef::adopt(TsArrayCreate(values, 2));
    TsDictionarySetValueForKey(d, "pcscf", list.get());
    return static_cast<TsDictionaryRef>(d);
  }());
  event::proxyUpdate(proxies, 0x1, kDataContextBB);  // not the emergency connection
  event::ApplicationIDUpdate(9, 0x1);
  // The mask is 0x40001, two connections in one report. It has to be accepted, so the manager must
  // test for the emergency bit and not compare the whole mask.
  event::proxyUpdate(proxies, static_cast<int>(kEm | 0x1), kDataContextBB);
  event::ApplicationIDUpdate(5, static_cast<int>(kEm));
  EXPECT_EQ(loggedNow("Count of Em IP address list = 2"), 1u);
  EXPECT_EQ(logged("handle Em AppIDChanged_sync: AppID = 5"), 1u);
  // The identifier 9 came with mask 0x1 only and must leave no trace, whereas 5 came with kEm.
  EXPECT_EQ(logged("AppID = 9"), 0u);

  int32_t appId = 0;
  std::string name = "unchanged";
  std::vector<std::string> addresses;
  // With no packet-data service there is nothing to ask for the interface name, and the caller's
  // string must come back untouched.
  radio().withDataService = false;
  fManager->getEmergencyPdnInfo(appId, name, addresses);
  EXPECT_EQ(name, "unchanged");
  radio().withDataService = true;
  radio().data.setInterfaceName("pdp_ip3");
  // The three results have different origins: the identifier and the addresses were kept from the
  // events above, while the interface name is read from the data service during this call.
  fManager->getEmergencyPdnInfo(appId, name, addresses);
  EXPECT_EQ(appId, 5);
  EXPECT_EQ(fManager->getAppId(), 5);
  EXPECT_EQ(name, "pdp_ip3");
  EXPECT_EQ(addresses, (std::vector<std::string>{"fd00::1", "10.0.0.1"}));
}

}  // namespace
