// The IMS command driver against the fake IMS daemon (a separate process on a real connection,
// whose printed messages are the oracle) and a recording delegate: readiness and the call
// events' subscriptions, capabilities, the crash, the call table and dump, the IMS call status
// report to a NAS service, and the dial path with its hold-back for civic location.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/LocationEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SimToolkitEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Source/Handlers/RegistrationHandlers.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/QmiService.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "Tests/ims/HelperTestSupport.h"
#include "Tests/ims/ImsTestSupport.h"
#include "Platform/Sonvale/SystemSound.h"
#include "ZIV/Modules/CallModule/CallAudioDriver.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/CallModule/TolvServiceDriver.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Source/Common/ZIVStatsLog.h"
#include "ims/IMSCallCommandDriver.h"
#include "ims/ImsAuthTypes.h"
#include "ims/SystemDeterminationManager.h"

namespace {

using namespace std::chrono_literals;
using imstest::json;
using imstest::sameValue;

// What the driver reports, one line each; the controller's call lists as scripted.
class RecordingDelegate final : public IMSCommandDriver::DelegateBase {
 public:
  // One line for each recorded call, in order. Lines are added on the driver's queue while tests
  // compare, count or wait for them from their own thread.
  calltest::OrderLog fOrders;
  // Read through areVoiceCallsAllowed(). With false, an incoming call is refused and does not
  // enter the driver's table.
  bool fVoiceCallsAllowed = true;
  // The controller's calls as scripted; read on the driver's queue.
  std::vector<CallInfo> fActive;
  std::vector<CallInfo> fHeld;
  std::optional<CallInfo> fWaiting;
  std::vector<CallInfo> fKnown;  // found by UUID
  // Set by callEnded() and both silent redials, so a test can inspect fields the recorded line
  // leaves out, above all fDisconnectError.
  std::optional<CallInfo> fLastEnded;

  static std::string id(const CallInfo& info) { return std::to_string(info.fCallId); }
  void dialError(CallInfo info) override { fOrders.add("dialError(" + id(info) + ")"); }
  void stkCallDialing(CallInfo info) override { fOrders.add("stkCallDialing(" + id(info) + ")"); }
  void callDialFailed(const CallUUIDRef& uuid) override { fOrders.add("callDialFailed(" + uuidToString(uuid) + ")"); }
  void callAlerting(CallInfo info) override { fOrders.add("callAlerting(" + id(info) + ")"); }
  void callActive(CallInfo info, uint8_t own) override {
    fOrders.add("callActive(" + id(info) + ", " + std::to_string(own) + ")");
  }
  // The call is named by its UUID when it has one and by its id otherwise. A test that wants
  // "callEnded(3, 1)" therefore clears the UUID first, as makeCall() gives out a fresh one each
  // time.
  void callEnded(CallInfo info, bool fallBack) override {
    fLastEnded = info;
    fOrders.add("callEnded(" + (info.fUuid ? uuidToString(info.fUuid) : id(info)) + ", " + (fallBack ? "1" : "0") + ")");
  }
  // An empty number leaves an empty place, as in "incomingCall(5, , 1, driver)". The word "driver"
  // appears only when a driver was handed over, so the line proves that too.
  void incomingCall(CallInfo info, std::shared_ptr<CallCommandDriver> driver) override {
    fOrders.add("incomingCall(" + id(info) + ", " + info.fPhoneNumber + ", " +
                std::to_string(static_cast<int>(info.fPresentationIndicator)) + (driver ? ", driver" : "") + ")");
  }
  void callWaiting(CallInfo info) override { fOrders.add("callWaiting(" + id(info) + ")"); }
  void audioToneRelayChanged(CallInfo info, int32_t flag) override {
    fOrders.add("audioToneRelayChanged(" + id(info) + ", " + std::to_string(flag) + ")");
  }
  void mediaStatusChanged(int32_t unused, bool active) override {
    fOrders.add("mediaStatusChanged(" + std::to_string(unused) + ", " + (active ? "1" : "0") + ")");
  }
  void ussdResponse(bool more, const std::string& text, int32_t encoding, bool success) override {
    fOrders.add(std::string("ussdResponse(") + (more ? "1" : "0") + ", " + text + ", " + std::to_string(encoding) + ", " +
                (success ? "1" : "0") + ")");
  }
  // Records nothing, like setCallerId() and holdUnholdFailed(), so no expected list has to name
  // these calls.
  void ussdSendReply(const std::string&, bool, bool) override {}
  void callHoldStateChanged(CallInfo info) override { fOrders.add("callHoldStateChanged(" + id(info) + ")"); }
  void callsMerged(CallInfo) override { fOrders.add("callsMerged"); }
  void callControlFailed() override { fOrders.add("callControlFailed"); }
  void callFrequencyLevelChanged(bool input, uint32_t callId, TsTypeRef) override {
    fOrders.add(std::string("callFrequencyLevelChanged(") + (input ? "1" : "0") + ", " + std::to_string(callId) + ")");
  }
  bool areVoiceCallsAllowed() override { return fVoiceCallsAllowed; }
  void callManagementStateChanged() override { fOrders.add("callManagementStateChanged"); }
  void setCallerId(CallInfo) override {}
  uint32_t numberOfCurrentCalls() override { return 0; }
  std::vector<CallInfo> getActiveCalls() override { return fActive; }
  // When no call is waiting, info is left untouched and just the result tells.
  bool getWaitingCall(CallInfo& info) override {
    if (!fWaiting) return false;
    info = *fWaiting;
    return true;
  }
  bool getAlertingCall(CallInfo&) override { return false; }
  std::vector<CallInfo> getHeldCalls() override { return fHeld; }
  // UUIDs are compared by their text, so two separate references to equal UUIDs match. The driver
  // uses this to find a call it has been told about by UUID alone.
  bool getCallInfo(const CallUUIDRef& uuid, CallInfo& info) override {
    for (const CallInfo& c : fKnown) {
      if (uuidToString(c.fUuid) == uuidToString(uuid)) {
        info = c;
        return true;
      }
    }
    return false;
  }
  void cleanUpAllCalls(std::shared_ptr<CallCommandDriver>) override { fOrders.add("cleanUpAllCalls"); }
  // The reason is printed as its number; the disconnection table expects 2, 3 and 5 here.
  void triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason) override {
    fLastEnded = info;
    fOrders.add("triggerSilentRedialOverCS(" + id(info) + ", " + std::to_string(static_cast<int>(reason)) + ")");
  }
  void triggerSilentRedialOverIMS(CallInfo info, SilentRedialOverIMSReason) override {
    fLastEnded = info;
    fOrders.add("triggerSilentRedialOverIMS(" + id(info) + ")");
  }
  // Null unless a test sets it. The driver then logs that it got no valid CallAudioDriver and
  // plays no digits locally.
  std::shared_ptr<CallAudioDriver> fAudio;
  std::shared_ptr<CallAudioDriver> getAudioDriver() override { return fAudio; }
  void setCallSubTypeForAllCalls(PhoneCallSubType subType) override {
    fOrders.add("setCallSubTypeForAllCalls(" + std::to_string(static_cast<int>(subType)) + ")");
  }
  void dialNewCallForATCommands(CallInfo info) override { fOrders.add("dialNewCallForATCommands(" + info.fPhoneNumber + ")"); }
  std::vector<CallInfo> getAllCalls() override { return {}; }
  void emergencyModeExited(bool ecbm) override { fOrders.add(std::string("emergencyModeExited(") + (ecbm ? "1" : "0") + ")"); }
  uint32_t trafficChannelRequested() override { return 0; }
  void holdUnholdFailed() override {}
};

// A SIM toolkit model whose call control answers as scripted, at once.
class ScriptedSimToolkit final : public SimToolkitInterface {
 public:
  ScriptedSimToolkit(int32_t result, std::string number) : fResult(result), fNumber(std::move(number)) {}
  // The completion runs before this method returns, and the scripted number is passed whatever the
  // result. That lets a test show that the number replaces the dialled one for result 2 alone
  // among the results it tries.
  void requestCallControl(const std::string&, PhoneNumberType, CallControlCompletion completion) override {
    completion(fResult, fNumber, PhoneNumberType::Normal);
  }

 private:
  int32_t fResult;
  std::string fNumber;
};

// A settings model whose stored CLIR state is scripted.
class ClirSettings final : public ZIVSettingsModel {
 public:
  explicit ClirSettings(int32_t state) : fState(state) {}
  std::optional<int32_t> getCallingLineIdRestrictionState() override { return fState; }

 private:
  int32_t fState;
};

// Each call gets a new UUID, so a recorded line naming a UUID points to one call. TsUUIDCreate()
// hands over a reference the caller owns; adopt() takes that one over without adding another.
CallInfo makeCall(const std::string& number, PhoneCallSubType subType = PhoneCallSubType::VoLTE,
                  PhoneNumberType type = PhoneNumberType::Normal) {
  CallInfo call;
  call.fUuid = CallUUIDRef::adopt(TsUUIDCreate());
  call.fPhoneNumber = number;
  call.fCallSubType = subType;
  call.fPhoneNumberType = type;
  return call;
}

vemo::object strings(std::initializer_list<const char*> texts) {
  vemo::array list;
  for (const char* t : texts) list.append(vemo::makeString(t));
  return list;
}

// Three parties take part: a fake IMS daemon in its own process, a real client connected to it on
// fClientQueue, and the driver on fQueue with a recording delegate. Tests raise named events or
// call the driver on its queue, then compare the messages the daemon printed, the lines logged and
// the orders the delegate recorded. Nothing can be dialled before becomeReady().
class IMSCallCommandDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fRoot("/var/log"));
    // The daemon has to be listening before the client is created, because creating the client
    // makes it register.
    ASSERT_TRUE(fSipvale.ready());
    fClient = AgentClientSharedRef::adopt(IMSClientCreate(kTsAllocatorDefault, fClientQueue, &ignoreEvent, nullptr));
    // Taking the registration off the list here means that the next message a test reads comes
    // from the driver or from the test itself.
    ASSERT_TRUE(fSipvale.nextRequest("kRegistration"));
    // The driver finds its client through this manager, so the client is set before the driver is
    // made.
    SystemDeterminationManager::setIMSClientForTesting(fClient.get());
    fDriver = IMSCallCommandDriver::makeForTesting(fQueue, fDelegate);
    fDriver->init();
    onQueue([] {});  // the start ran: the driver follows the named events
  }
  void TearDown() override {
    // The model mask, the TTY setting and the SIM toolkit are shared by the whole process and
    // would otherwise carry over into the next test.
    setModelMask(0);
    setTTYEnabledForTesting(std::nullopt);
    wdtest::FakeRadioModule::installed().simToolkit = nullptr;
    // The driver goes first and the queue is drained, so blocks still running for it find the
    // client in place; after that the manager's pointer is cleared, before fClient releases the
    // client.
    fDriver.reset();
    fQueue->sync([] {});
    SystemDeterminationManager::setIMSClientForTesting(nullptr);
  }
  static void ignoreEvent(IMSClientEvent, TsDictionaryRef, void*) {}

  // Runs the work on the driver's queue, waits and returns its result. Because the queue is
  // serial, an empty block serves as a barrier: whatever was posted earlier has run when this
  // returns.
  template <typename F>
  auto onQueue(F&& work) -> std::invoke_result_t<F&> {
    return fQueue->syncResult(std::forward<F>(work));
  }
  // The IMS daemon is up and the client subscribed to the call events.
  void becomeReady() {
    event::daemonReady();
    event::clientReady();
    // The seven are events 5, 7, 17, 19, 21, 22 and 23. They are consumed here so that later reads
    // start with the test's own messages.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(fSipvale.nextRequest("kSubscribeForNotification"));
    onQueue([] {});
  }
  // Dials on the driver's queue, as the controller does, and waits for the posted rest.
  void dial(const CallInfo& call) {
    onQueue([&] { fDriver->dial(call); });
    onQueue([] {});
  }
  vemo::dict nextStart() { return fSipvale.nextRequest("kCallStart"); }
  // Every message the client sent so far: a request of the test's own goes last on the same
  // connection, so what came before it is all there was.
  std::vector<vemo::dict> sentSoFar() {
    std::vector<vemo::dict> out;
    EXPECT_TRUE(IMSClientSetLoggingEnabled(fClient.get(), true));
    // Stops at the test's own request, which is not returned. An empty message stops it as well,
    // so a connection that has ended gives what was read up to then instead of looping for ever.
    for (;;) {
      vemo::dict m = fSipvale.nextMessage();
      if (!m || m.getString("request") == "kSetLoggingEnabled") break;
      out.push_back(m);
    }
    return out;
  }
  vemo::dict optionsOf(const vemo::dict& start) { return vemo::dict(start.get_value("kCallOptions")); }
  size_t logged(const std::string& text) { return fLog->count(text); }

  // Order matters here: the daemon listens under the platform root, so the root comes first, and
  // the queue a client runs on comes before the client. Destruction goes the other way round.
  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  calltest::ScriptedImsConfig fImsConfig;
  wdtest::FakeSipvale fSipvale;
  dispatch::QueueRef fClientQueue = dispatch::createSerialQueue("IMS client");
  AgentClientSharedRef fClient;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("CallController");
  std::shared_ptr<RecordingDelegate> fDelegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<IMSCallCommandDriver> fDriver;
};

// ---- capabilities, readiness, the crash, the table

TEST_F(IMSCallCommandDriverTest, DefaultCapabilitiesAreWrittenWholeAndMergeableFollowsTheConferenceServer) {
  // The whole map is compared, so a capability added to or dropped from the defaults fails this
  // test. Mergeable is the one entry the cases change: 1 for a non-empty server name, 0 for an
  // empty string or a number.
  const CallCapabilities expected{{kMaxSupportedCallCountKey, 6}, {kMaxMultiPartyCallCountKey, 5},
                                  {kSwappableKey, 1},             {kMergeableKey, 1},
                                  {kAmbiguousMultiPartyKey, 0},   {kAmbiguousCallListKey, 0},
                                  {kAddCallAllowedKey, 1},        {kHoldAllowedKey, 1},
                                  {kEndToneInProgressKey, 0},     {kEndAndAnswerAllowedKey, 1},
                                  {kIsConferenceSideBarBlockedKey, 1}, {kVoicePrivacyKey, 0},
                                  {kSendDTMFInBursts, 0}};
  struct Case {
    const char* name;
    std::optional<vemo::object> server;
    int32_t mergeable;
  };
  for (const Case& c : {Case{"a server", vemo::makeString("conf.example.net"), 1}, Case{"empty", vemo::makeString(""), 0},
                        Case{"a number", vemo::makeInt64(5), 0}, Case{"none", std::nullopt, 0}}) {
    SCOPED_TRACE(c.name);
    if (c.server) fImsConfig.setValue("conferenceServer", *c.server);
    // The log and the delegate's record keep growing, so the counts before the call are the
    // baseline for each case.
    const size_t before = logged("IMSCallCommandDriver::fillUpDefaultCallCapabilities");
    const size_t told = fDelegate->fOrders.count("callManagementStateChanged");
    fDriver->resetCallCapabilities();
    // resetCallCapabilities() is called from the test thread, so the delegate's report is awaited
    // before the log and the capabilities are read.
    ASSERT_TRUE(fDelegate->fOrders.waitFor("callManagementStateChanged", told + 1));
    EXPECT_EQ(logged("IMSCallCommandDriver::fillUpDefaultCallCapabilities"), before + 1);
    CallCapabilities want = expected;
    want[kMergeableKey] = c.mergeable;
    EXPECT_EQ(onQueue([&] { return fDriver->getCallCapabilities(); }), want);
  }
}

TEST_F(IMSCallCommandDriverTest, OnlyRealBundleChangesRefillTheCapabilities) {
  struct Case {
    BundleChangeType type;
    bool acts;
  };
  for (const Case& c : {Case{kBundleChangeTypeUnknown, false}, Case{kBundleChangeTypeNoChange, false},
                        Case{kBundleChangeTypeSetupError, false}, Case{kBundleChangeTypeUpdate, true},
                        Case{kBundleChangeTypeCarrierChange, true}, Case{kBundleChangeTypeInitialSetUp, true},
                        Case{kBundleChangeTypeOverrideSwitch, true}}) {
    SCOPED_TRACE(asString(c.type));
    // 7 is a marker the defaults do not contain. After a refill the value is back to 0; after an
    // ignored change it is still 7.
    onQueue([&] { fDriver->setAmbiguousMultiParty(7); });
    // Counted after the marker is planted, so that a report caused by planting it does not count
    // as a refill.
    const size_t told = fDelegate->fOrders.count("callManagementStateChanged");
    event::carrier_bundle_setup(c.type, WirelessTechnologyList{}, BundleTechnologyType{});
    // The secondary's event is not this device's.
    event::keswold_carrier_bundle_setup(kBundleChangeTypeUpdate, WirelessTechnologyList{}, BundleTechnologyType{});
    onQueue([] {});
    // The types in the table differ, so the line for an ignored type appears once in the growing
    // log.
    EXPECT_EQ(logged(std::string("Ignoring ") + asString(c.type)), c.acts ? 0u : 1u);
    EXPECT_EQ(fDelegate->fOrders.count("callManagementStateChanged"), told + (c.acts ? 1 : 0));
    EXPECT_EQ(onQueue([&] { return fDriver->capability(kAmbiguousMultiPartyKey); }), c.acts ? 0 : 7);
  }
}

// Two conditions have to hold: the daemon is ready and the client has subscribed. After
// daemonReady() alone canDial() is still false, and clientReady() sets off the seven subscriptions
// whose order is checked here.
TEST_F(IMSCallCommandDriverTest, DialsOnlyOnceTheDaemonIsReadyAndTheClientSubscribedToTheCallEvents) {
  EXPECT_FALSE(onQueue([&] { return fDriver->canDial(true); }));
  EXPECT_EQ(logged("IMS daemon not ready. Cannot dial calls."), 1u);
  event::daemonReady();
  onQueue([] {});
  EXPECT_EQ(logged("IMS Daemon is now ready to be used"), 1u);
  EXPECT_FALSE(onQueue([&] { return fDriver->canDial(true); }));  // no client yet
  event::clientReady();
  std::vector<int64_t> events;
  for (int i = 0; i < 7; ++i) {
    vemo::dict m = fSipvale.nextRequest("kSubscribeForNotification");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m.getBool("kEventEnableKey"));
    events.push_back(m.get_value("kEventKey").int64Value());
  }
  EXPECT_EQ(events, (std::vector<int64_t>{5, 7, 17, 19, 21, 22, 23}));
  EXPECT_TRUE(onQueue([&] { return fDriver->canDial(true); }));
  EXPECT_EQ(logged("Client is now ready to be used. Registering for call status change notification"), 1u);
}

TEST_F(IMSCallCommandDriverTest, WithoutAClientNothingIsSubscribedAndNothingDials) {
  SystemDeterminationManager::setIMSClientForTesting(nullptr);
  event::daemonReady();
  event::clientReady();
  onQueue([] {});
  // The second barrier catches work that a block run by the first one posted in turn.
  onQueue([] {});
  EXPECT_EQ(logged("Client is now ready to be used. Registering for call status change notification"), 1u);
  EXPECT_FALSE(onQueue([&] { return fDriver->canDial(true); }));
  // The driver sees no client, but the fixture still holds its own, so the closing request that
  // sentSoFar() sends still goes out and shows that nothing came before it.
  EXPECT_TRUE(sentSoFar().empty());
}

// A preference that is set turns the mode on without a carrier value. With no preference the
// carrier's value counts, but just as a boolean: the string "true" leaves the mode off.
TEST_F(IMSCallCommandDriverTest, ATCommandModeFollowsThePreferenceThenTheCarriersBoolean) {
  struct Case {
    const char* name;
    std::optional<bool> preference;
    std::optional<vemo::object> carrier;
    bool on;
  };
  for (const Case& c : {Case{"preference", true, std::nullopt, true}, Case{"carrier boolean", std::nullopt, vemo::makeBool(true), true},
                        Case{"carrier string", std::nullopt, vemo::makeString("true"), false},
                        Case{"neither", std::nullopt, std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    calltest::ScriptedImsConfig config;
    setPreferenceValue(TSSTR("com.vorlane.sipvale"), TSSTR("enableATCommandMode"),
                       c.preference ? TsBooleanGet(*c.preference) : nullptr);
    if (c.carrier) config.setValue("enableATCommandMode", *c.carrier);
    // A new driver is made for each case, because the scripted settings differ and the agent is
    // created when the daemon becomes ready. Its start runs on the queue and has to finish before
    // daemonReady(), or the event would find no listener.
    auto driver = IMSCallCommandDriver::makeForTesting(fQueue, fDelegate);
    driver->init();
    onQueue([] {});  // started: it follows the named events
    event::daemonReady();
    onQueue([] {});
    auto agent = driver->copyTolvServiceDriverForTesting();
    EXPECT_EQ(agent != nullptr, c.on);
    if (c.on) {
      // A second ready daemon replaces the agent's driver: one remains.
      std::weak_ptr<TolvServiceDriver> first = agent;
      // The test's own reference is given up before the second ready event; otherwise it would
      // keep the first agent's driver alive past its replacement.
      agent.reset();
      event::daemonReady();
      onQueue([] {});
      EXPECT_TRUE(driver->copyTolvServiceDriverForTesting());
      // Lets work waiting on the agent's own queue finish before the driver that owns it is
      // dropped below.
      driver->copyTolvServiceDriverForTesting()->getQueue()->sync([] {});
    }
    driver.reset();
    fQueue->sync([] {});
  }
}

// A crash is reported once with the number of calls in the table: presence is false for 0 calls
// and true for 2. Dialling stops at the crash, and one more ready event brings it back without a
// new client.
TEST_F(IMSCallCommandDriverTest, ACrashReportsTheCallsInTheMetricAndHasTheControllerCleanUp) {
  kmd::metrics::initKmdMetrics(8);
  struct Case {
    size_t calls;
    bool presence;
  };
  becomeReady();
  // The table only grows here: the empty one first.
  for (const Case& c : {Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.calls);
    onQueue([&] {
      // The ids are 1 and 2 for the second case; the table is keyed by them.
      for (size_t i = 0; i < c.calls; ++i) fDriver->addCallInfoForId(makeCall("555"), static_cast<uint8_t>(i + 1));
    });
    const size_t before = metrictest::recordsOf(524485).size();
    const size_t cleaned = fDelegate->fOrders.count("cleanUpAllCalls");
    event::daemonCrashed();
    ASSERT_TRUE(fDelegate->fOrders.waitFor("cleanUpAllCalls", cleaned + 1));
    // The number is part of the text, so each case looks for a line of its own and finds it once.
    EXPECT_EQ(logged("Kmd submits  sipvale crash call queue is " + std::to_string(c.calls)), 1u);
    EXPECT_GE(logged("IMS Daemon crashed. Cleaning up any active calls"), 1u);
    // The metric passes through the local service, so that is drained before the records are
    // counted and the last one decoded.
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(524485);
    ASSERT_EQ(records.size(), before + 1);
    auto metric = metrictest::decode<kmd::metrics::ATM_process_health>(records.back());
    EXPECT_EQ(metric.call_presence(), c.presence);
    EXPECT_TRUE(metric.has_timestamp());
    EXPECT_FALSE(onQueue([&] { return fDriver->canDial(true); }));
    // The client is kept: a ready daemon is enough to dial again.
    event::daemonReady();
    onQueue([] {});
    EXPECT_TRUE(onQueue([&] { return fDriver->canDial(true); }));
  }
}

TEST_F(IMSCallCommandDriverTest, EmergencyExitTheCallTableAndTheDump) {
  event::E911StateExitCompleted();
  ASSERT_TRUE(fDelegate->fOrders.waitFor("emergencyModeExited(0)"));
  EXPECT_EQ(logged("VoLTE E911EmergencyMode Exited!"), 1u);

  // Just the end of the dump is compared, which leaves the text before it free to change.
  const std::string dump = onQueue([&] { return fDriver->dumpState(); });
  const std::string tail = "IMSCommandDriver has 0 calls\nSecondary Device (Keswold) calls: 0\n";
  ASSERT_GE(dump.size(), tail.size());
  EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);

  CallInfo first = makeCall("111");
  CallInfo second = makeCall("222");
  onQueue([&] {
    // 255 stands for "no id" in these tests. The table refuses it with a log line, so the look-up
    // that follows finds nothing.
    fDriver->addCallInfoForId(first, 255);
    EXPECT_FALSE(fDriver->getCallInfoForId(255));
    fDriver->addCallInfoForId(first, 4);
    // A second call under the same id replaces the first: id 4 then gives "222", and the dump
    // counts one call.
    fDriver->addCallInfoForId(second, 4);
    ASSERT_TRUE(fDriver->getCallInfoForId(4));
    EXPECT_EQ(fDriver->getCallInfoForId(4)->fPhoneNumber, "222");
  });
  EXPECT_EQ(logged("IMSCallCommandDriver::addCallInfoForId received invalid call Id"), 1u);
  EXPECT_NE(onQueue([&] { return fDriver->dumpState(); }).find("IMSCommandDriver has 1 calls\n"), std::string::npos);
}

// ---- the IMS call status report

TEST(ImsCallStatusNoServiceTest, WithoutANasServiceTheClientReportsStopped) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  auto queue = dispatch::createSerialQueue("CallController");
  auto driver = IMSCallCommandDriver::makeForTesting(queue, std::make_shared<RecordingDelegate>());
  driver->init();
  // With no service registered the client ends up stopped. Waiting for that line first gives
  // meaning to the zero count of "started" that follows.
  ASSERT_TRUE(log->waitFor("Nas QMI Client stopped"));
  EXPECT_EQ(log->count("Nas QMI Client started"), 0u);
  // The driver's destruction may still use the queue and the log, so it is drained before the
  // objects above go out of scope.
  driver.reset();
  queue->sync([] {});
}

// Requests are compared byte by byte: the fixed start, the status entry, the type entry, and for
// Stop one more entry whose last byte is 0 for kNoError and 1 for kUserBusy. Start carries no
// error entry at all.
TEST(ImsCallStatusServiceTest, StartAndStopCarryTheirTlvsAndTheAnswersAreLogged) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  wdtest::QmiService service(IMSCallCommandDriver::kNasServiceType);
  auto queue = dispatch::createSerialQueue("CallController");
  auto driver = IMSCallCommandDriver::makeForTesting(queue, std::make_shared<RecordingDelegate>());
  driver->init();
  ASSERT_TRUE(log->waitFor("Nas QMI Client started"));
  // Leaves out the first three bytes of the recorded request, which this test does not compare.
  auto body = [](const wdtest::QmiService::Request& r) { return std::vector<uint8_t>(r.record.begin() + 3, r.record.end()); };
  using Bytes = std::vector<uint8_t>;
  const Bytes head{0xA1, 0x00};
  const Bytes type{0x10, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    nas::ImsCallStatus status;
    ZIVError error;
    Bytes tlvs;
    const char* line;
  };
  const std::vector<Case> cases{
      {nas::ImsCallStatus::Start, kNoError, Bytes{0x01, 0x04, 0x00, 0, 0, 0, 0}, "Sending IMS Call Status: nas::ImsCallStatus::Startwith kNoError"},
      {nas::ImsCallStatus::Stop, kNoError, Bytes{0x01, 0x04, 0x00, 1, 0, 0, 0}, "Sending IMS Call Status: nas::ImsCallStatus::Stopwith kNoError"},
      {nas::ImsCallStatus::Stop, kUserBusy, Bytes{0x01, 0x04, 0x00, 1, 0, 0, 0}, "Sending IMS Call Status: nas::ImsCallStatus::Stopwith kUserBusy"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const size_t ok = log->count("IMS call status update successfully completed");
    queue->sync([&] { driver->sendImsCallStatus(c.status, c.error); });
    // The service keeps the requests of earlier cases, so case i waits for i + 1 of them, and
    // back() is then the one just sent.
    ASSERT_TRUE(service.waitForRequests(i + 1));
    Bytes want = head;
    want.insert(want.end(), c.tlvs.begin(), c.tlvs.end());
    want.insert(want.end(), type.begin(), type.end());
    if (c.status == nas::ImsCallStatus::Stop) want.insert(want.end(), {0x0A, 0x01, 0x00, static_cast<uint8_t>(c.error == kNoError ? 0 : 1)});
    EXPECT_EQ(body(service.requests().back()), want);
    EXPECT_EQ(log->count(c.line), 1u);
    ASSERT_TRUE(log->waitFor("IMS call status update successfully completed", ok + 1));
  }
  // Over Wi-Fi nothing goes to the baseband.
  queue->sync([&] {
    driver->setWifiMode(true);
    driver->sendImsCallStatus(nas::ImsCallStatus::Start, kNoError);
    driver->setWifiMode(false);
  });
  // A failure answer is logged with the error's name and value; nothing is retried.
  service.setResponder([](const qmi::Message& r) { return wdtest::QmiService::failure(r.msgId(), 94); });
  // The error is logged with its value in hexadecimal: 94 is 5 * 16 + 14, hence 0x5e.
  queue->sync([&] { driver->sendImsCallStatus(nas::ImsCallStatus::Start, kNoError); });
  ASSERT_TRUE(log->waitFor(std::string("IMS call status update failed with error code ") +
                           QrsQmiClient::errorName(94) + " (0x5e)"));
  // Four requests in total: the three cases and the failing one. The send in Wi-Fi mode and a
  // retry after the failure would each have raised the count.
  EXPECT_EQ(service.requests().size(), cases.size() + 1);
  driver.reset();
  queue->sync([] {});
}

TEST(ImsCallStatusTimeoutTest, NoAnswerWithinItsTimeOutIsAFailure) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  // The clock is installed before the queue and the driver exist, so the time-out is measured in
  // virtual time.
  auto clock = dispatch::TestClock::install();
  wdtest::QmiService service(IMSCallCommandDriver::kNasServiceType);
  // No value means that the service takes the request and does not answer.
  service.setResponder([](const qmi::Message&) { return std::nullopt; });
  auto queue = dispatch::createSerialQueue("CallController");
  auto driver = IMSCallCommandDriver::makeForTesting(queue, std::make_shared<RecordingDelegate>());
  driver->init();
  ASSERT_TRUE(log->waitFor("Nas QMI Client started"));
  queue->sync([&] { driver->sendImsCallStatus(nas::ImsCallStatus::Start, kNoError); });
  // The request has to be on its way before time moves, because its time-out starts with it.
  ASSERT_TRUE(service.waitForRequests(1));
  // The limit is 25 s: at 24999 ms there is no failure line yet, and one more millisecond brings
  // it. The helper places a sentinel timer at the same due time, so the zero count is read after
  // the timers due by then have run.
  imstest::advanceAndSettle(*clock, queue, 24999ms);
  EXPECT_EQ(log->count("IMS call status update failed with error code "), 0u);
  imstest::advanceAndSettle(*clock, queue, 1ms);
  EXPECT_TRUE(log->waitFor(std::string("IMS call status update failed with error code ") +
                           QrsQmiClient::errorName(QrsQmiClient::kErrorTimeout) + " (0x1000)"));
  EXPECT_EQ(service.requests().size(), 1u);
  driver.reset();
  queue->sync([] {});
}

// ---- the dial path

TEST_F(IMSCallCommandDriverTest, OnlyAWifiCallToALocalShortCodeIsHeld) {
  auto country = hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
  // Makes the singleton answer that a look-up has started. Without that a matching call is not
  // held, as a later test shows.
  country->setRequestCivicInfoAnswerForTesting(true);
  becomeReady();
  struct Case {
    const char* name;
    PhoneCallSubType subType;
    PhoneNumberType type;
    std::optional<vemo::object> codes;
    const char* number;
    bool held;
    const char* line;
  };
  // A call is held when it goes over Wi-Fi, is not an emergency call and its number equals a
  // string in the carrier's list. The whole number has to match: 9330 is not held for an entry
  // 933. A numeric entry 933 or a plain string in place of the list does not match, and with no
  // list nothing is logged about the location.
  const std::vector<Case> cases{
      {"listed", PhoneCallSubType::Wifi, PhoneNumberType::Normal, strings({"933", "611"}), "933", true,
       "Call requires civic location info? true"},
      {"not listed", PhoneCallSubType::Wifi, PhoneNumberType::Normal, strings({"933"}), "9330", false,
       "Call requires civic location info? false"},
      {"a number in the list", PhoneCallSubType::Wifi, PhoneNumberType::Normal,
       [] {
         vemo::array list;
         list.append(vemo::makeInt64(933));
         return vemo::object(list);
       }(), "933", false, "Call requires civic location info? false"},
      {"not an array", PhoneCallSubType::Wifi, PhoneNumberType::Normal, vemo::makeString("933"), "933", false,
       "Call requires civic location info? false"},
      {"absent", PhoneCallSubType::Wifi, PhoneNumberType::Normal, std::nullopt, "933", false, nullptr},
      {"emergency", PhoneCallSubType::Wifi, PhoneNumberType::Emergency, strings({"911"}), "911", false,
       "Call does not need civic location. Emergency: true, Wifi Call: true"},
      {"over LTE", PhoneCallSubType::VoLTE, PhoneNumberType::Normal, strings({"933"}), "933", false,
       "Call does not need civic location. Emergency: false, Wifi Call: false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scripted configuration for each case, so a list set by one case is not seen by the
    // "absent" one.
    calltest::ScriptedImsConfig config;
    if (c.codes) config.setValue("LocalShortCodeNumbers", *c.codes);
    fLog->clear();
    dial(makeCall(c.number, c.subType, c.type));
    EXPECT_EQ(fDriver->isHoldingCallForTesting(), c.held);
    if (c.line) {
      EXPECT_EQ(fLog->linesOf("call.CmdDriver").size() >= 1, true);
      bool found = false;
      // The whole text is compared, because the expected lines for "true" and "false" differ just
      // at their ends.
      for (const auto& t : fLog->textsOf("call.CmdDriver")) found = found || t == c.line;
      EXPECT_TRUE(found) << c.line;
    } else {
      EXPECT_EQ(logged("civic location"), 0u);
    }
    if (c.held) {
      EXPECT_EQ(logged("Requested civic info, pending the call until we get an update w/ the location information"), 1u);
      // Released by the civic state so that the next case starts idle.
      event::gCivicStateAvailable();
      onQueue([] {});
    }
    EXPECT_TRUE(nextStart());  // every call went out in the end; a held one only now
  }
  // The singleton outlives the test, so its answer is put back for whatever runs next.
  country->setRequestCivicInfoAnswerForTesting(false);
}

// Adds to the base fixture what a held call needs: "933" in the carrier's short code list, a
// location singleton that says a look-up has started and has coordinates, the request handler that
// delivers a civic address, and a virtual clock for the 30 second timer. A test holds a call with
// holdOne() and then ends the wait with sendCivic() or advance().
class HeldCallTest : public IMSCallCommandDriverTest {
 protected:
  void SetUp() override {
    IMSCallCommandDriverTest::SetUp();
    fImsConfig.setValue("LocalShortCodeNumbers", strings({"933"}));
    fCountry->setRequestCivicInfoAnswerForTesting(true);
    fCountry->setCoordinatesForTesting(52.5, 13.4);
    installRegistrationHandlers(fRegistry);
    becomeReady();
  }
  void TearDown() override {
    fCountry->setRequestCivicInfoAnswerForTesting(false);
    // Empty strings wipe the address stored in the singleton. copyCivicInfo() then waits until the
    // change is stored, so neither the address nor a late signal reaches the next test.
    fCountry->setCivicInfo("", "", "", "");
    fCountry->copyCivicInfo();
    IMSCallCommandDriverTest::TearDown();
  }
  void advance(std::chrono::seconds by) { imstest::advanceAndSettle(*fClock, fQueue, by); }
  // A Wi-Fi call to the short code, held.
  CallInfo holdOne() {
    // The call is returned so that a test can recognise it later by its UUID, in a failure report
    // or in the start message.
    CallInfo call = makeCall("933", PhoneCallSubType::Wifi);
    dial(call);
    EXPECT_TRUE(fDriver->isHoldingCallForTesting());
    return call;
  }
  // The mobile helper's answer, as the request server hands it over.
  void sendCivic(const std::string& country, const std::string& state) {
    vemo::dict request;
    request.set_value("kCountryCodeBasedOnCurrentLocation", vemo::makeString(country));
    request.set_value("kStateBasedOnCurrentLocation", vemo::makeString(state));
    // City and postal code are the same in each answer; the tests vary country and state, the two
    // that decide about release and address.
    request.set_value("kCityBasedOnCurrentLocation", vemo::makeString("Berlin"));
    request.set_value("kPostalCodeBasedOnCurrentLocation", vemo::makeString("10115"));
    // The mask is set just around the request and cleared at once, so the driver handles the
    // resulting signals with the mask the other tests run with.
    setModelMask(0x1000000);
    ASSERT_TRUE(fRegistry.send("kSetCivicInfoBasedOnCurrentLocation", request));
    setModelMask(0);
    fCountry->copyCivicInfo();  // stored, the signals fired
    onQueue([] {});
  }
  wdtest::FakeRequestHandlerRegistry fRegistry;
  // Installed while the fixture is constructed, thus before SetUp() makes the driver, so the short
  // code timer runs on virtual time.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  std::shared_ptr<HvLocationBasedCountryDetermination> fCountry =
      hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
};

// These seven travel together: the tests find them with a released call whose country and state
// are known, and check that none is there otherwise.
const char* const kShortCodeKeys[] = {"kIMSCallIsShortCode", "kIMSCallLatitude", "kIMSCallLongitude", "kIMSCallCountry",
                                      "kIMSCallState",       "kIMSCallCity",     "kIMSCallPostalCode"};

TEST_F(HeldCallTest, ACivicStateReleasesTheCallAtOnceWithTheAddress) {
  holdOne();
  // Ten seconds is within the 30 second wait, so the daemon must have received nothing yet.
  advance(10s);
  EXPECT_EQ(fSipvale.pendingCount(), 0u);
  sendCivic("DE", "BE");
  EXPECT_EQ(logged("Got civic location information, continuing with call"), 1u);
  EXPECT_EQ(logged("Filling the optional short code parameters"), 1u);
  vemo::dict options = optionsOf(nextStart());
  EXPECT_TRUE(options.getBool("kIMSCallIsShortCode"));
  EXPECT_EQ(options.get_value("kIMSCallLatitude").doubleValue(), 52.5);
  EXPECT_EQ(options.get_value("kIMSCallLongitude").doubleValue(), 13.4);
  EXPECT_EQ(options.getString("kIMSCallCountry"), "DE");
  EXPECT_EQ(options.getString("kIMSCallState"), "BE");
  EXPECT_EQ(options.getString("kIMSCallCity"), "Berlin");
  EXPECT_EQ(options.getString("kIMSCallPostalCode"), "10115");
  EXPECT_FALSE(fDriver->isHoldingCallForTesting());
  // The timer was dropped: nothing more goes out.
  advance(30s);
  EXPECT_EQ(logged("Short code timer expired, continuing with call"), 0u);
}

// Release needs a state, so a country alone changes nothing and the call leaves when the timer
// ends, at 29 + 1 = 30 s. It then goes without address keys, although a country is known in the
// second case.
TEST_F(HeldCallTest, WithoutAStateTheCallGoesAfterThirtySecondsWithoutTheAddress) {
  struct Case {
    const char* name;
    const char* country;
    const char* state;
  };
  for (const Case& c : {Case{"nothing", nullptr, nullptr}, Case{"a country without a state", "DE", ""}}) {
    SCOPED_TRACE(c.name);
    holdOne();
    if (c.country) sendCivic(c.country, c.state);
    advance(29s);
    EXPECT_TRUE(fDriver->isHoldingCallForTesting());
    advance(1s);
    EXPECT_FALSE(fDriver->isHoldingCallForTesting());
    EXPECT_EQ(logged("Short code timer expired, continuing with call"), 1u);
    vemo::dict options = optionsOf(nextStart());
    for (const char* key : kShortCodeKeys) EXPECT_FALSE(options.contains(key)) << key;
    // Emptied so that the expiry line is counted from zero in the next case.
    fLog->clear();
  }
}

// The state alone ends the wait, but the short code parameters also need a country, so the call
// leaves at once without a single one of the seven keys.
TEST_F(HeldCallTest, AStateWithoutACountrySendsAtOnceWithoutTheAddress) {
  holdOne();
  sendCivic("", "BE");
  EXPECT_FALSE(fDriver->isHoldingCallForTesting());
  vemo::dict options = optionsOf(nextStart());
  for (const char* key : kShortCodeKeys) EXPECT_FALSE(options.contains(key)) << key;
}

// If the look-up could not be started there would be no signal to wait for, so the call goes
// straight out.
TEST_F(HeldCallTest, NoLookUpStartedSendsAtOnce) {
  fCountry->setRequestCivicInfoAnswerForTesting(false);
  dial(makeCall("933", PhoneCallSubType::Wifi));
  EXPECT_FALSE(fDriver->isHoldingCallForTesting());
  EXPECT_TRUE(nextStart());
}

// One call is held at a time. The first starts at 0 s and is reported as failed when the second
// arrives at 20 s. The first timer would have ended at 30 s, yet at 40 s the second call is still
// held; it goes at 50 s, a full 30 s after its own dial.
TEST_F(HeldCallTest, ASecondShortCodeCallFailsTheFirstAndWaitsOnAFreshTimer) {
  CallInfo first = holdOne();
  advance(20s);
  CallInfo second = holdOne();
  EXPECT_EQ(fDelegate->fOrders.count("callDialFailed(" + uuidToString(first.fUuid) + ")"), 1u);
  advance(20s);  // 40 s after the first, 20 after the second
  EXPECT_TRUE(fDriver->isHoldingCallForTesting());
  advance(10s);
  EXPECT_FALSE(fDriver->isHoldingCallForTesting());
  vemo::dict start = nextStart();
  EXPECT_EQ(optionsOf(start).getString("kCallUuid"), uuidToString(second.fUuid));
  EXPECT_TRUE(sentSoFar().empty());  // the first never went out
}

// The held call and its parameters belong together: the emergency call dialled meanwhile goes out
// at once, carries none of the short code keys and leaves the held call in place. The later
// address then releases the call that was held, which the UUID proves.
TEST_F(HeldCallTest, AnotherCallWhileOneIsHeldTakesNeitherTheAddressNorTheHold) {
  CallInfo held = holdOne();
  fCountry->setCivicInfo("DE", "", "Berlin", "10115");  // a country only: the held call still waits
  fCountry->copyCivicInfo();
  CallInfo emergency = makeCall("911", PhoneCallSubType::Wifi, PhoneNumberType::Emergency);
  dial(emergency);
  vemo::dict options = optionsOf(nextStart());
  EXPECT_EQ(options.getString("kCallUuid"), uuidToString(emergency.fUuid));
  for (const char* key : kShortCodeKeys) EXPECT_FALSE(options.contains(key)) << key;
  EXPECT_TRUE(fDriver->isHoldingCallForTesting());
  sendCivic("DE", "BE");
  options = optionsOf(nextStart());
  EXPECT_EQ(options.getString("kCallUuid"), uuidToString(held.fUuid));
  EXPECT_TRUE(options.getBool("kIMSCallIsShortCode"));
}

// Each case changes one field of an ordinary call, or the settings behind it, dials it and looks
// at the start message. The line, when there is one, is compared by its beginning.
TEST_F(IMSCallCommandDriverTest, TheOptionsFollowTheCall) {
  becomeReady();
  struct Case {
    const char* name;
    std::function<void(CallInfo&)> change;
    uint32_t mask;
    std::shared_ptr<ZIVSettingsModel> settings;
    std::function<void(const vemo::dict& start, const CallInfo& call)> check;
    const char* line;
  };
  auto noKey = [](const char* key) {
    return [key](const vemo::dict& start, const CallInfo&) {
      EXPECT_FALSE(vemo::dict(start.get_value("kCallOptions")).contains(key)) << key;
    };
  };
  // Presence is asserted before the value, since getBool() on a missing key would pass for a
  // stored false.
  auto boolKey = [](const char* key, bool value) {
    return [key, value](const vemo::dict& start, const CallInfo&) {
      vemo::dict options(start.get_value("kCallOptions"));
      ASSERT_TRUE(options.contains(key)) << key;
      EXPECT_EQ(options.getBool(key), value) << key;
    };
  };
  // The number is cut at the first pause character, so "5551234,9;1" is dialled as 5551234 while
  // the log keeps it whole. CLIR mode 2 sends true and 1 sends false. Mode 0 turns to the stored
  // setting, but just under model mask 0x4000, and there a stored 1 sends true while a stored 0
  // sends no key. Source mode 1 means relayed and 2 not relayed.
  const std::vector<Case> cases{
      {"pause and wait", [](CallInfo& c) { c.fPhoneNumber = "5551234,9;1"; }, 0, nullptr,
       [](const vemo::dict& start, const CallInfo&) { EXPECT_EQ(start.getString("kCallDialedNumber"), "5551234"); },
       "PerformDial number: 5551234,9;1, bbCall: 0 "},
      {"CLIR 2", [](CallInfo& c) { c.fClirMode = 2; }, 0, nullptr, boolKey("kCallCallingLineIdRestrictionEnabled", true),
       "IMSCallCommandDriver::performDial : CLIR enabled"},
      {"CLIR 1", [](CallInfo& c) { c.fClirMode = 1; }, 0, nullptr, boolKey("kCallCallingLineIdRestrictionEnabled", false),
       "IMSCallCommandDriver::performDial : CLIR disabled"},
      {"CLIR 0", [](CallInfo& c) { c.fClirMode = 0; }, 0, std::make_shared<ClirSettings>(1),
       noKey("kCallCallingLineIdRestrictionEnabled"), nullptr},
      {"CLIR 0, stored 1", [](CallInfo& c) { c.fClirMode = 0; }, 0x4000, std::make_shared<ClirSettings>(1),
       boolKey("kCallCallingLineIdRestrictionEnabled", true), "IMSCallCommandDriver::performDial : CLIR enabled"},
      {"CLIR 0, stored 0", [](CallInfo& c) { c.fClirMode = 0; }, 0x4000, std::make_shared<ClirSettings>(0),
       noKey("kCallCallingLineIdRestrictionEnabled"), nullptr},
      {"TTY off", [](CallInfo&) {}, 0, nullptr, boolKey("kCallTTYEnabled", false), "Starting call with TTY mode disabled"},
      {"a UUID",
       [](CallInfo&) {}, 0, nullptr,
       [](const vemo::dict& start, const CallInfo& call) {
         EXPECT_EQ(vemo::dict(start.get_value("kCallOptions")).getString("kCallUuid"), uuidToString(call.fUuid));
       },
       "Sending UUID:"},
      {"no UUID", [](CallInfo& c) { c.fUuid = CallUUIDRef(); }, 0, nullptr, noKey("kCallUuid"), "No uuid string to send"},
      {"an audio source", [](CallInfo& c) { c.fAudioSource = "mic-2"; }, 0, nullptr,
       [](const vemo::dict& start, const CallInfo&) {
         EXPECT_EQ(vemo::dict(start.get_value("kCallOptions")).getString("kIMSCallAudioSourceId"), "mic-2");
       },
       nullptr},
      {"relayed", [](CallInfo& c) { c.fCallSourceMode = 1; }, 0, nullptr, boolKey("kCallRelayEnabled", true),
       "Setting relay mode to Enabled"},
      {"not relayed", [](CallInfo& c) { c.fCallSourceMode = 2; }, 0, nullptr, boolKey("kCallRelayEnabled", false),
       "Setting relay mode to Disabled"},
      {"no call agent", [](CallInfo&) {}, 0, nullptr, noKey("kBasebandCallId"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModelMask(c.mask);
    // A case without settings of its own gets a plain model, so the one from the case before does
    // not stay in force.
    wdtest::FakeRadioModule::installed().settings = c.settings ? c.settings : std::make_shared<ZIVSettingsModel>();
    fLog->clear();
    CallInfo call = makeCall("5551234");
    c.change(call);
    dial(call);
    vemo::dict start = nextStart();
    ASSERT_TRUE(start);
    c.check(start, call);
    if (c.line) {
      bool found = false;
      // rfind() with position 0 tests for a prefix. Some lines go on with text that changes from
      // call to call, such as the UUID after "Sending UUID:".
      for (const auto& t : fLog->texts()) found = found || t.rfind(c.line, 0) == 0;
      EXPECT_TRUE(found) << c.line;
    }
  }
  // The mask and the settings model are shared by the process; both go back to the plain state.
  setModelMask(0);
  wdtest::FakeRadioModule::installed().settings = std::make_shared<ZIVSettingsModel>();
}

TEST_F(IMSCallCommandDriverTest, ThePlusFollowsTheCarriersPrefixRule) {
  becomeReady();
  struct Case {
    const char* name;
    std::optional<vemo::object> rule;
    const char* number;
    const char* dialled;
    bool trimmed;
  };
  const vemo::object both = json(R"({"Local": "+1", "International": "011"})");
  const vemo::object local = json(R"({"Local": "+1"})");
  // A number starting with the local prefix loses just its plus: +15551234567 becomes 15551234567.
  // Others have the plus replaced by the international prefix: +447700900123 becomes
  // 011447700900123, or 447700900123 when the rule names no such prefix. Without a rule the plus
  // stays, and a number without a plus is not changed.
  const std::vector<Case> cases{
      {"international", both, "+447700900123", "011447700900123", true},
      {"local", both, "+15551234567", "15551234567", true},
      {"no plus", both, "5551234", "5551234", false},
      {"local only", local, "+447700900123", "447700900123", true},
      {"no rule", std::nullopt, "+447700900123", "+447700900123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calltest::ScriptedImsConfig config;
    if (c.rule) config.setValue("OutgoingCallPrefix", *c.rule);
    fLog->clear();
    dial(makeCall(c.number));
    EXPECT_EQ(nextStart().getString("kCallDialedNumber"), c.dialled);
    EXPECT_EQ(logged("Trimming \"+\" character off front of Call destination address"), c.trimmed ? 1u : 0u);
  }
}

// An emergency call carries the flag whatever the carrier says. A test emergency call carries it
// when the carrier's value is true, while false and an absent value both leave it an ordinary
// call.
TEST_F(IMSCallCommandDriverTest, EmergencyCallsCarryTheEmergencyFlagTestCallsOnlyWhenTheCarrierSupportsThem) {
  becomeReady();
  struct Case {
    const char* name;
    PhoneNumberType type;
    std::optional<bool> psap;
    bool emergency;
  };
  for (const Case& c : {Case{"emergency", PhoneNumberType::Emergency, std::nullopt, true},
                        Case{"test, supported", PhoneNumberType::Emergency_Test, true, true},
                        Case{"test, unsupported", PhoneNumberType::Emergency_Test, false, false},
                        Case{"test, absent", PhoneNumberType::Emergency_Test, std::nullopt, false},
                        Case{"normal", PhoneNumberType::Normal, std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    calltest::ScriptedImsConfig config;
    if (c.psap) config.set("TestEmergencyPSAPSupported", *c.psap);
    fLog->clear();
    CallInfo call = makeCall("911", PhoneCallSubType::VoLTE, c.type);
    // Set for each case, so the flag and not the category decides whether the emergency parameters
    // are filled in.
    call.fEmergencyCategory = 4;
    dial(call);
    vemo::dict options = optionsOf(nextStart());
    EXPECT_EQ(options.contains("kCallIsEmergency"), c.emergency);
    EXPECT_EQ(logged("Filling the optional emergency parameters"), c.emergency ? 1u : 0u);
    if (c.emergency) {
      EXPECT_EQ(options.get_value("kCallEmergencyCategory").int64Value(), 4);
    }
    if (c.psap && *c.psap) {
      EXPECT_EQ(logged("testEmergencyPSAPSupported: true"), 1u);
    }
  }
}

// The three ways are tried in turn. A UUID on the list of the paired device's calls is pulled with
// kCallPull. Otherwise a number is dialled like an ordinary call. With neither, the call is
// reported as failed and nothing is sent.
TEST_F(IMSCallCommandDriverTest, APulledCallGoesByReplacesHeaderByShortCodeOrEnds) {
  becomeReady();
  CallInfo listed = makeCall("NotSet");
  listed.fPulledCall = true;
  // The IMS daemon reports the paired device's call.
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 23, "kEventDictKey": {"kExtCallId": ")" +
                            uuidToString(listed.fUuid) + R"(", "kExtCallState": "confirmed"}})"));
  // The list is filled by the pushed event, so its line is awaited; dialled too early, the UUID
  // would not be found on the list.
  ASSERT_TRUE(fLog->waitFor("Got new Keswold call. Adding " + uuidToString(listed.fUuid) + " to our Keswold call list"));
  dial(listed);
  vemo::dict pull = fSipvale.nextRequest("kCallPull");
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull.getString("kExtCallId"), uuidToString(listed.fUuid));
  // Passes both when the options are left out and when they are there but empty.
  EXPECT_FALSE(pull.contains("kCallOptions") && pull.get_value("kCallOptions").isDictionary() &&
               vemo::dict(pull.get_value("kCallOptions")).size() > 0);
  EXPECT_EQ(logged("Pulling call via replaces header"), 1u);

  // Its UUID is new and so not on the list, which leads the driver to the number.
  CallInfo shortCode = makeCall("*55");
  shortCode.fPulledCall = true;
  dial(shortCode);
  EXPECT_EQ(nextStart().getString("kCallDialedNumber"), "*55");
  EXPECT_EQ(logged("Pulling call via short code"), 1u);

  CallInfo none = makeCall("");
  none.fPulledCall = true;
  dial(none);
  EXPECT_EQ(logged("No short code found. Cannot pull this call, ending it!"), 1u);
  EXPECT_EQ(fDelegate->fOrders.count("callDialFailed(" + uuidToString(none.fUuid) + ")"), 1u);
}

TEST_F(IMSCallCommandDriverTest, TheSimsCallControlDecidesTheCall) {
  becomeReady();
  struct Case {
    int32_t result;
    const char* name;
    const char* dialled;  // null: not dialled
  };
  // Results 0 and 7 dial the number as given, 2 dials the one the card returned, and 1 ends the
  // call without dialling. The toolkit returns 5550000 in each case, so 5551234 in the message
  // shows that the returned number was ignored.
  for (const Case& c : {Case{0, "Allowed", "5551234"}, Case{1, "Rejected", nullptr}, Case{2, "Modified", "5550000"},
                        Case{7, "Unknown", "5551234"}}) {
    SCOPED_TRACE(c.name);
    // The driver consults the SIM toolkit when the model mask includes it, so the mask and the
    // toolkit are set together.
    setModelMask(kModelMaskSimToolkit);
    wdtest::FakeRadioModule::installed().simToolkit = std::make_shared<ScriptedSimToolkit>(c.result, "5550000");
    fLog->clear();
    CallInfo call = makeCall("5551234");
    dial(call);
    // One barrier more than dial() already has, for work posted while the toolkit's answer was
    // handled.
    onQueue([] {});
    EXPECT_EQ(logged(std::string("IMSCallCommandDriver::performSimCallControlAndDial - Result - ") + c.name), 1u);
    if (c.dialled) {
      EXPECT_EQ(nextStart().getString("kCallDialedNumber"), c.dialled);
    } else {
      EXPECT_EQ(fDelegate->fOrders.count("callEnded(" + uuidToString(call.fUuid) + ", 1)"), 1u);
    }
    if (c.result == 2) {
      EXPECT_EQ(logged("IMSCallCommandDriver::performSimCallControlAndDial - Modified Destination Number from 5551234 "
                       "to 5550000"),
                1u);
    }
  }
  EXPECT_TRUE(sentSoFar().empty());  // the rejected call never went out
}

// Neither condition alone refuses a call: with TTY on, a call over LTE may still be dialled, and
// only TTY together with Wi-Fi mode makes prepareToDial() return false.
TEST_F(IMSCallCommandDriverTest, TTYOverWifiRefusesTheCall) {
  CallInfo call = makeCall("5551234");
  EXPECT_TRUE(onQueue([&] { return fDriver->prepareToDial(call); }));
  setTTYEnabledForTesting(true);
  EXPECT_TRUE(onQueue([&] { return fDriver->prepareToDial(call); }));  // over LTE
  onQueue([&] { fDriver->setWifiMode(true); });
  EXPECT_FALSE(onQueue([&] { return fDriver->prepareToDial(call); }));
  EXPECT_EQ(logged("We are in Wifi mode and TTY mode. TTY is not supported on Wifi. " + uuidToString(call.fUuid) +
                   " cannot dial. IMSCommandDriver::prepareToDial returning false"),
            1u);
}

TEST_F(IMSCallCommandDriverTest, AFailedSendEndsTheCallAndQueuesNothing) {
  // Not ready: the call fails, as it does when the IMS daemon refuses the send.
  CallInfo call = makeCall("5551234");
  // The last argument is the call id from the baseband, and 255 means there is none yet. The
  // driver then expects a later dialing event to supply it, which is what the count below
  // measures.
  onQueue([&] { fDriver->requiresCivicLocation(call, 1, 255); });
  onQueue([] {});
  EXPECT_EQ(logged("Error dialing to number 5551234"), 1u);
  EXPECT_EQ(fDelegate->fOrders.count("callDialFailed(" + uuidToString(call.fUuid) + ")"), 1u);
  // A call that failed must not stay in the queue of calls waiting for an id, or the next dialing
  // event would give its id to the wrong one.
  EXPECT_EQ(fDriver->basebandDialledCountForTesting(), 0u);

  becomeReady();
  fSipvale.kill();  // the connection is gone: the send fails
  CallInfo second = makeCall("5559876");
  onQueue([&] { fDriver->requiresCivicLocation(second, 1, 255); });
  onQueue([] {});
  // Awaited, because the failure of a send on a dead connection need not have been reported when
  // the two barriers return.
  EXPECT_TRUE(fDelegate->fOrders.waitFor("callDialFailed(" + uuidToString(second.fUuid) + ")"));
  EXPECT_EQ(fDriver->basebandDialledCountForTesting(), 0u);
}

TEST_F(IMSCallCommandDriverTest, ABasebandDialledCallWaitsForItsIdOnceSent) {
  becomeReady();
  onQueue([&] { fDriver->requiresCivicLocation(makeCall("5551234"), 1, 255); });
  onQueue([] {});
  EXPECT_TRUE(nextStart());
  // Once sent, the call waits in the queue until the daemon's dialing event names its id.
  EXPECT_EQ(fDriver->basebandDialledCountForTesting(), 1u);
}

// The driver does not dial this call itself. It keeps the baseband id, asks the controller to
// dial, and adds the id when the controller's call comes back through dial(). Before the daemon is
// ready it just logs.
TEST_F(IMSCallCommandDriverTest, AnATCommandEmergencyCallIsDialledByTheControllerWithItsBasebandId) {
  CallInfo call = makeCall("911", PhoneCallSubType::VoLTE, PhoneNumberType::Emergency);
  onQueue([&] { fDriver->dialATCommandEmergencyCall(call, 7); });
  EXPECT_EQ(logged("IMS daemon not ready"), 1u);
  EXPECT_EQ(fDelegate->fOrders.count("dialNewCallForATCommands(911)"), 0u);

  // Set before the daemon is reported ready, since the agent's driver is created at that moment
  // and the mode is read then.
  fImsConfig.set("enableATCommandMode", true);
  becomeReady();
  ASSERT_TRUE(fDriver->copyTolvServiceDriverForTesting());
  onQueue([&] { fDriver->dialATCommandEmergencyCall(call, 7); });
  EXPECT_EQ(logged("IMSCommandDriver::dialATCommandEmergencyCall dialing: 911 bbCallId: 7"), 1u);
  EXPECT_EQ(fDelegate->fOrders.count("dialNewCallForATCommands(911)"), 1u);
  // The controller dials it: the kept id goes with it once, then no more.
  dial(call);
  vemo::dict options = optionsOf(nextStart());
  EXPECT_EQ(options.get_value("kBasebandCallId").int64Value(), 7);
  EXPECT_EQ(logged("Dialing E911 call using ATD bbCallId: 7"), 1u);
  // An ordinary call right after shows that the kept id was used up and does not stick to later
  // calls.
  dial(makeCall("5551234"));
  EXPECT_FALSE(optionsOf(nextStart()).contains("kBasebandCallId"));
  // A call the agent originated carries its own id.
  onQueue([&] { fDriver->requiresCivicLocation(makeCall("5552222"), 1, 9); });
  onQueue([] {});
  EXPECT_EQ(optionsOf(nextStart()).get_value("kBasebandCallId").int64Value(), 9);
}

// ---- the IMS daemon's events

class ImsEventsTest : public IMSCallCommandDriverTest {
 protected:
  void SetUp() override {
    IMSCallCommandDriverTest::SetUp();
    becomeReady();
  }
  // The fake IMS daemon pushes event `event` with `dictionary` (JSON, or none); the driver has
  // handled it once `line` (logged on its queue) appeared once more.
  void push(int event, const std::string& dictionary, const std::string& line) {
    // The log is not cleared here, so one more occurrence than before is awaited, not merely the
    // presence of the line.
    const size_t before = logged(line);
    std::string message = R"({"request": "", "kEventKey": )" + std::to_string(event);
    if (!dictionary.empty()) message += R"(, "kEventDictKey": )" + dictionary;
    message += "}";
    ASSERT_TRUE(fSipvale.push(message));
    ASSERT_TRUE(fLog->waitFor(line, before + 1)) << line;
    onQueue([] {});
  }
  // A call status report for `callId`, with more entries (JSON members).
  void status(int callId, const std::string& callStatus, const std::string& more = "") {
    // An empty status leaves the kCallStatus entry out altogether, which the tests use as a case
    // of its own.
    std::string dictionary = R"({"kCallId": )" + std::to_string(callId);
    if (!callStatus.empty()) dictionary += R"(, "kCallStatus": ")" + callStatus + "\"";
    if (!more.empty()) dictionary += ", " + more;
    dictionary += "}";
    push(5, dictionary, "Call Indication for call id = " + std::to_string(callId));
  }
  // Puts `call` in the driver's table under `callId`.
  void known(uint8_t callId, CallInfo call = makeCall("5551234")) {
    // The id goes into the call as well as the table: the delegate's lines print fCallId, while
    // look-ups use the key.
    call.fCallId = callId;
    onQueue([&] { fDriver->addCallInfoForId(call, callId); });
  }
  std::vector<std::string> orders() { return fDelegate->fOrders.orders(); }
};

TEST_F(ImsEventsTest, EachEventIsFramedWithItsEntriesInKeyOrderAndHandledInOrder) {
  // The status is sent before the id, yet the frame lists kCallId first, which shows that entries
  // are written in key order and not in the order received.
  push(5, R"({"kCallStatus": "kCallStatusTrying", "kCallId": 3})", "Call Indication for call id = 3");
  const auto texts = fLog->textsOf("call.CmdDriver");
  auto frame = std::find(texts.begin(), texts.end(), "[ -- IMS Incoming Event: EventCallStatusChanged -- ]");
  ASSERT_NE(frame, texts.end());
  ASSERT_GE(texts.end() - frame, 3);
  EXPECT_EQ(*(frame + 1), "[ kCallId: 3 ]");
  EXPECT_EQ(*(frame + 2), "[ kCallStatus: kCallStatusTrying ]");
  EXPECT_EQ(logged("-------->IMS Incoming Indication: TRYING for 3. Ignoring."), 1u);

  // The audio levels are not framed.
  const size_t frames = logged("[ -- IMS Incoming Event: ");
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 21, "kEventDictKey": {"kCallId": 9}})"));
  // Events on one connection are handled in order, so once the line of this one appears, the audio
  // level before it has been dealt with too. The frame count grows by one, for event 7.
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 7})"));
  ASSERT_TRUE(fLog->waitFor("handleCallBurstDtmfSendComplete()"));  // no dictionary needed
  EXPECT_EQ(logged("[ -- IMS Incoming Event: "), frames + 1);
  push(5, "", "kEventCallStatusChanged: No supportInfo Dictionary, can't really do anything with this notification: "
              "EventCallStatusChanged");

  // Three back to back are handled in the order they came.
  fDelegate->fOrders.clear();
  known(1);
  known(2);
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 5, "kEventDictKey": {"kCallId": 1, "kCallStatus": "kCallStatusRinging"}})"));
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 5, "kEventDictKey": {"kCallId": 2, "kCallStatus": "kCallStatusInactive"}})"));
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 5, "kEventDictKey": {"kCallId": 1, "kCallStatus": "kCallStatusMediaActive"}})"));
  // Waiting for the last of the three is enough, because they are handled in order.
  ASSERT_TRUE(fDelegate->fOrders.waitFor("mediaStatusChanged(0, 1)"));
  EXPECT_EQ(orders(), (std::vector<std::string>{"callAlerting(1)", "callHoldStateChanged(2)", "mediaStatusChanged(0, 1)"}));
}

// The client and its connection outlive the driver, so events keep coming. Such an event must end
// in a log line and not reach a driver that is gone.
TEST_F(ImsEventsTest, AnEventAfterTheDriverIsGoneFindsNoInstance) {
  fDriver.reset();
  fQueue->sync([] {});
  ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": 5, "kEventDictKey": {"kCallId": 1}})"));
  EXPECT_TRUE(fLog->waitFor("No instance to call the controller. Cannot process IMSClientEvent. Returning."));
}

TEST_F(ImsEventsTest, CallStatusRowsReachTheirDelegateOperations) {
  struct Case {
    const char* status;
    bool knownCall;
    std::vector<std::string> orders;
    const char* line;
  };
  // For a known call each status leads to its one delegate call or to none. For an unknown id,
  // ringing is still reported, with 255 in place of the id, while tone and media reports are just
  // logged. A status nobody knows and a missing status do nothing.
  const std::vector<Case> cases{
      {"kCallStatusTrying", true, {}, "-------->IMS Incoming Indication: TRYING for 4. Ignoring."},
      {"kCallStatusRinging", true, {"callAlerting(4)"}, "-------->IMS Incoming Indication: RINGING (Alerting) for 4"},
      {"kCallStatusRinging", false, {"callAlerting(255)"}, "Received kCallStatusRinging with unknown id: 4"},
      {"kCallStatusInactive", true, {"callHoldStateChanged(4)"}, "-------->IMS Incoming Indication: HOLD for 4"},
      {"kCallStatusConferenceSubscribeFailed", true, {"callManagementStateChanged"}, "Setting Ambiguous Multi Party for call :4"},
      {"kCallStatusConferenceSubscribeSuccess", true, {"callManagementStateChanged"}, "Un-setting Ambiguous Multi Party for call :4"},
      {"kCallStatusPlayLRBT", true, {"audioToneRelayChanged(4, 1)"}, "-------->IMS Incoming Indication: Play RBT for 4"},
      {"kCallStatusStopLRBT", true, {"audioToneRelayChanged(4, 0)"}, "-------->IMS Incoming Indication: Stop RBT for 4"},
      {"kCallStatusPlayLRBT", false, {}, "Received Play RBT with unknown id: 4"},
      {"kCallStatusMediaActive", true, {"mediaStatusChanged(0, 1)"}, "-------->IMS Incoming Indication: MEDIA ACTIVE for 4"},
      {"kCallStatusMediaInactive", true, {"mediaStatusChanged(0, 0)"}, "-------->IMS Incoming Indication: MEDIA INACTIVE for 4"},
      {"kCallStatusMediaActive", false, {}, "Received call media status 1, with unknown id 4"},
      {"kCallStatusMergeCallsFailed", true, {"callControlFailed"}, "-------->IMS Incoming Indication: MERGE FAILED for 4"},
      {"kCallStatusSomethingElse", true, {}, nullptr},
      {"", true, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.knownCall ? " known" : " unknown"));
    // Plants the marker 7, so the check below can tell a capability set to 1 or 0 by the
    // conference events from one that was left alone.
    onQueue([&] { fDriver->setAmbiguousMultiParty(7); });
    if (c.knownCall) known(4);
    // Cleared after the marker and the call are in place, so the recorded orders stem from the
    // status report alone.
    fDelegate->fOrders.clear();
    status(4, c.status);
    EXPECT_EQ(orders(), c.orders);
    if (c.line) {
      EXPECT_EQ(logged(c.line), 1u) << c.line;
    }
    const std::string name = c.status;
    const int32_t ambiguous = onQueue([&] { return fDriver->capability(kAmbiguousMultiPartyKey); });
    EXPECT_EQ(ambiguous, name == "kCallStatusConferenceSubscribeFailed" ? 1 : name == "kCallStatusConferenceSubscribeSuccess" ? 0 : 7);
    fLog->clear();
    status(4, "kCallStatusDisconnected");  // the next case starts without the call
  }
}

TEST_F(ImsEventsTest, DialingIndicationsGiveTheCallsTheirIds) {
  CallInfo call = makeCall("5551234");
  // The dialing event carries just a UUID and an id. The driver asks the controller for the call
  // behind the UUID, and this list is what the delegate searches.
  onQueue([&] { fDelegate->fKnown = {call}; });
  status(6, "kCallStatusDialing", R"("kCallUuid": ")" + uuidToString(call.fUuid) + "\"");
  ASSERT_TRUE(fDelegate->fOrders.waitFor("stkCallDialing(6)"));
  // A call found by its UUID is reported through dialError() first and then stkCallDialing(), both
  // with the new id. Calls matched without a UUID, further down, give the second alone.
  EXPECT_EQ(orders(), (std::vector<std::string>{"dialError(6)", "stkCallDialing(6)"}));
  EXPECT_EQ(logged("Dialing Call with UUID: " + uuidToString(call.fUuid) + ", call Id: 6"), 1u);
  EXPECT_EQ(onQueue([&] { return fDriver->getCallInfoForId(6).has_value(); }), true);

  status(7, "kCallStatusDialing", R"("kCallUuid": ")" + uuidToString(makeCall("1").fUuid) + "\"");
  EXPECT_EQ(logged("Error: Call dialing with unknown UUID"), 1u);

  // Without a UUID: the baseband-dialled calls, oldest first.
  fDelegate->fOrders.clear();
  status(8, "kCallStatusDialing");
  EXPECT_TRUE(fLog->waitFor("IMSCallCommandDriver::handleDialBBCallResponse, the BBDialed call queue is empty"));
  // Two calls without an id are sent, and the events without a UUID then take them oldest first:
  // id 10 goes to 5550001 and id 11 to 5550002.
  onQueue([&] {
    fDriver->requiresCivicLocation(makeCall("5550001"), 1, 255);
    fDriver->requiresCivicLocation(makeCall("5550002"), 1, 255);
  });
  // Both start messages are awaited before the ids arrive, because a call joins the queue once it
  // has been sent.
  ASSERT_TRUE(nextStart());
  ASSERT_TRUE(nextStart());
  status(10, "kCallStatusDialing");
  status(11, "kCallStatusDialing");
  ASSERT_TRUE(fDelegate->fOrders.waitFor("stkCallDialing(11)"));
  EXPECT_EQ(orders(), (std::vector<std::string>{"stkCallDialing(10)", "stkCallDialing(11)"}));
  EXPECT_EQ(onQueue([&] { return fDriver->getCallInfoForId(10)->fPhoneNumber; }), "5550001");
  EXPECT_EQ(onQueue([&] { return fDriver->getCallInfoForId(11)->fPhoneNumber; }), "5550002");
  EXPECT_EQ(logged("Other Call dialing STK call"), 3u);
}

// The delegate hears callActive() for each type, while the separate event fires for emergency and
// test emergency calls and not for a normal one.
TEST_F(ImsEventsTest, AnActiveEmergencyCallAnnouncesItselfConnected) {
  calltest::FiredTexts connected(event::emergencyCallConnected, [] { return std::string("connected"); });
  struct Case {
    PhoneNumberType type;
    bool fires;
  };
  for (const Case& c : {Case{PhoneNumberType::Normal, false}, Case{PhoneNumberType::Emergency, true},
                        Case{PhoneNumberType::Emergency_Test, true}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const size_t before = connected.texts().size();
    // Reuses id 3; the new entry replaces that of the case before.
    known(3, makeCall("911", PhoneCallSubType::VoLTE, c.type));
    fDelegate->fOrders.clear();
    status(3, "kCallStatusActive");
    EXPECT_EQ(orders(), std::vector<std::string>{"callActive(3, 1)"});
    EXPECT_EQ(connected.texts().size(), before + (c.fires ? 1 : 0));
  }
}

TEST_F(ImsEventsTest, IncomingCallsCarryTheCallersPresentationOrAreRefused) {
  struct Case {
    const char* name;
    const char* more;
    bool active;
    bool allowed;
    std::string order;
    const char* line;
  };
  // The third value in the line is the presentation: 1 when the caller's id is blocked, and then
  // the number is withheld although it was sent; 0 with a number; 2 with no information. Another
  // active call turns the report into callWaiting(). When voice calls are not allowed, no order is
  // recorded.
  const std::vector<Case> cases{
      {"blocked", R"("kIncomingCallerIdBlocked": true, "kIncomingCallerId": "5551234")", false, true,
       "incomingCall(5, , 1, driver)", "-------->IMS Incoming Indication: INCOMING for 5"},
      {"a number", R"("kIncomingCallerId": "5551234")", false, true, "incomingCall(5, 5551234, 0, driver)",
       "Incoming call from number = 5551234"},
      {"nothing", "", false, true, "incomingCall(5, , 2, driver)", "Incoming call with no caller id information"},
      {"waiting", R"("kIncomingCallerId": "5551234")", true, true, "callWaiting(5)",
       "-------->IMS Incoming Indication: WAITING for 5"},
      {"refused alone", "", false, false, "", "Incoming call is not allowed, ending call."},
      {"refused waiting", "", true, false, "", "Incoming call is not allowed, ending call."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onQueue([&] {
      fDelegate->fActive = c.active ? std::vector<CallInfo>{makeCall("5550000")} : std::vector<CallInfo>{};
      fDelegate->fVoiceCallsAllowed = c.allowed;
    });
    fDelegate->fOrders.clear();
    fLog->clear();
    status(5, "kCallStatusIncoming", c.more);
    EXPECT_EQ(orders(), c.order.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.order});
    EXPECT_EQ(logged(c.line), 1u) << c.line;
    // A refused call is not entered in the table, so later events for its id would count as
    // unknown.
    EXPECT_EQ(onQueue([&] { return fDriver->getCallInfoForId(5).has_value(); }), c.allowed);
    // Refusing a second call sends an end request with the call waiting reason; a refused call on
    // its own sends nothing, as the last check of the test confirms.
    if (!c.allowed && c.active) {
      EXPECT_TRUE(sameValue(fSipvale.nextRequest("kCallEnd"),
                            json(R"({"request": "kCallEnd", "kCallIdentifier": 5,
                                     "kCallEndReason": "kCallEndReasonCallWaitingDisabled"})")));
    }
    // Takes the accepted call out of the table again, so each case starts with id 5 free.
    if (c.allowed) status(5, "kCallStatusDisconnected");
  }
  EXPECT_TRUE(sentSoFar().empty());  // the lone refused call was left alone
}

TEST_F(ImsEventsTest, EachDisconnectionReasonSetsItsErrorOrRedials) {
  struct Case {
    const char* reason;  // null: absent
    std::optional<ZIVError> error;
    std::string order;
    PhoneNumberType type = PhoneNumberType::Normal;
    std::optional<bool> overIMS = std::nullopt;
  };
  const std::string ended = "callEnded(3, 1)";
  // Most reasons end the call and just set its error. A time-out or a need for CSFB leads to a
  // silent redial over CS instead. When an emergency session is required, the carrier's value and
  // the type decide: a normal call is redialled over IMS with true and over CS (5) with false; an
  // emergency call goes over CS (3) with true and gives no order with false.
  const std::vector<Case> cases{
      {nullptr, std::nullopt, ended},
      {"kIMSCallDisconnectionReasonNoEmergencyCallLocation", kNoError, ended},
      {"kCallDisconnectionReasonNetworkError", kNetworkFailure, ended},
      {"kCallDisconnectionReasonRemoteBusy", kUserBusy, ended},
      {"kIMSCallDisconnectionReasonForbidden", kCallRejected, ended},
      {"kCallDisconnectionReasonMediaTimeout", kMediaTimeout, ended},
      {"kCallDisconnectionReasonMediaError", kMediaError, ended},
      {"kCallDisconnectionReasonMediaHeartbeatTimeout", kMediaHoldHeartbeatTimeout, ended},
      {"kCallDisconnectionReasonUnknownError", kUnknownError, ended},
      {"kCallDisconnectionReasonLocalSocketError", kLocalSocketError, ended},
      {"kIMSCallDisconnectionReasonSecondaryDeviceAlreadyInUse", kSecondaryDeviceAlreadyInUse, ended},
      {"kIMSCallDisconnectionReasonAnsweredElsewhere", kAnsweredElsewhere, ended},
      {"kIMSCallDisconnectionReasonTransferredToOtherDevice", kCallHandedToAnotherDevice, ended},
      {"kIMSCallDisconnectionReasonAccessBarring", kOperatorDeterminedBarring, ended},
      {"kSomeReasonNobodyKnows", kNoError, ended},
      {"kCallDisconnectionReasonTimeout", kImsTimeout, "triggerSilentRedialOverCS(3, 2)"},
      {"kCallDisconnectionReasonRequiresCSFB", kImsSipError, "triggerSilentRedialOverCS(3, 3)"},
      {"kCallDisconnectionReasonEmergencySessionRequired", kEmergencySessionRequired, "triggerSilentRedialOverIMS(3)",
       PhoneNumberType::Normal, true},
      {"kCallDisconnectionReasonEmergencySessionRequired", kEmergencySessionRequired, "triggerSilentRedialOverCS(3, 5)",
       PhoneNumberType::Normal, false},
      {"kCallDisconnectionReasonEmergencySessionRequired", kEmergencySessionRequired, "triggerSilentRedialOverCS(3, 3)",
       PhoneNumberType::Emergency, true},
      {"kCallDisconnectionReasonEmergencySessionRequired", std::nullopt, "", PhoneNumberType::Emergency, false},
  };
  std::vector<std::pair<std::string, std::string>> notices;
  // Replaces the on-screen notice with a recorder for the whole table, so the check at the end can
  // show that a single notice came out of all the cases.
  IMSCallCommandDriver::setNoticeForTesting(
      [&](const std::string& header, const std::string& button) { notices.emplace_back(header, button); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason ? c.reason : "absent") + " " + std::to_string(static_cast<int>(c.type)));
    calltest::ScriptedImsConfig config;
    if (c.overIMS) config.set("DialAsEmergencyOverIMSForUndetectedEmergency", *c.overIMS);
    CallInfo call = makeCall("5551234", PhoneCallSubType::VoLTE, c.type);
    // Without a UUID callEnded() is recorded by id, which lets the expected text be the constant
    // "callEnded(3, 1)".
    call.fUuid = CallUUIDRef();
    call.fDisconnectError = kMediaError;  // what "unchanged" keeps
    known(3, call);
    fDelegate->fOrders.clear();
    fDelegate->fLastEnded.reset();
    status(3, "kCallStatusDisconnected",
           c.reason ? std::string(R"("kCallDisconnectionReasonKey": ")") + c.reason + "\"" : "");
    EXPECT_EQ(orders(), c.order.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.order});
    if (!c.order.empty()) {
      ASSERT_TRUE(fDelegate->fLastEnded);
      EXPECT_EQ(fDelegate->fLastEnded->fDisconnectError, c.error ? *c.error : kMediaError);
    }
    // The call leaves the table in each case, also when it is redialled or when no order follows.
    EXPECT_FALSE(onQueue([&] { return fDriver->getCallInfoForId(3).has_value(); }));
  }
  // The recorder refers to the local list, so it is removed before that list goes out of scope.
  IMSCallCommandDriver::setNoticeForTesting(nullptr);
  EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                         {"Emergency Call Not Available in This Location", "Cancel"}}));
  EXPECT_EQ(logged("Received kCallStatusDisconnected without a reason string"), 1u);
  EXPECT_EQ(logged("Network tells us this is an emergency call and it needs to be redialed over CS"), 2u);
}

TEST_F(ImsEventsTest, AWaitingCallBecomesIncomingWhenAnotherEndsAndUnknownIdsOnlyLog) {
  CallInfo waiting = makeCall("5559999");
  waiting.fCallId = 8;
  onQueue([&] { fDelegate->fWaiting = waiting; });
  // One reason ends the call and the other redials it. In both the waiting call 8 is reported
  // afterwards as incoming, which is why two orders are expected and the last one is compared.
  for (const char* reason : {"kCallDisconnectionReasonRemoteBusy", "kCallDisconnectionReasonTimeout"}) {
    SCOPED_TRACE(reason);
    known(3);
    fDelegate->fOrders.clear();
    status(3, "kCallStatusDisconnected", std::string(R"("kCallDisconnectionReasonKey": ")") + reason + "\"");
    ASSERT_EQ(orders().size(), 2u);
    EXPECT_EQ(orders().back(), "incomingCall(8, 5559999, 2, driver)");
  }
  EXPECT_EQ(logged("Call disconnected with a Waiting call. Moving that call to Incoming."), 2u);
  fDelegate->fOrders.clear();
  // The waiting call is still scripted here, yet an id that is not in the table moves nothing and
  // gives no order.
  status(42, "kCallStatusDisconnected");
  EXPECT_EQ(logged("Received kCallStatusDisconnected with unknown id: 42"), 1u);
  EXPECT_TRUE(orders().empty());
}

TEST_F(ImsEventsTest, MergedCallsExternalCallsUssdAndTheMediaStack) {
  known(2);
  known(5);
  fDelegate->fOrders.clear();
  status(2, "kCallStatusMergedCalls");
  EXPECT_EQ(orders(), std::vector<std::string>{"callsMerged"});
  // The status named call 2, but call 5 is marked as part of the conference too.
  EXPECT_TRUE(onQueue([&] { return fDriver->getCallInfoForId(5)->fMultiParty; }));

  // External calls: listed once, shown in the dump, removed when terminated.
  push(23, R"({"kExtCallId": "ext-1", "kExtCallState": "confirmed"})", "-------->IMS Incoming Indication: EXTERNAL CALL");
  push(23, R"({"kExtCallId": "ext-1", "kExtCallState": "confirmed"})",
       "Got Keswold call ext-1 to add but call already in our list. Ignoring.");
  const std::string dump = onQueue([&] { return fDriver->dumpState(); });
  EXPECT_NE(dump.find("Secondary Device (Keswold) calls: 1\n\text-1/confirmed\n"), std::string::npos) << dump;
  push(23, R"({"kExtCallId": "ext-1", "kExtCallState": "terminated"})",
       "Keswold call ended. Removing ext-1 from our Keswold call list");
  push(23, R"({"kExtCallId": "ext-1", "kExtCallState": "terminated"})",
       "Got Keswold call ext-1 but could not find it in our list to remove. Ignoring.");

  fDelegate->fOrders.clear();
  // With data the response is a success, and the flag for further information becomes the first
  // value: "ussdResponse(1, Balance 5, 0, 1)". Without data it is reported as failed with an empty
  // text.
  push(17, R"({"kIncomingUSSDData": "Balance 5", "kFurtherInfoRequired": true})", "handleIncomingUSSDData");
  push(17, R"({"other": 1})", "handleIncomingUSSDData");
  // The AP stack is expected to set sub type 2 on the calls and the baseband stack 4; an event
  // that names no stack is logged and changes nothing.
  push(19, R"({"kPreferredMediaStackKey": "kPreferredMediaStackAP"})", "-- IMS Incoming Event: EventMediaStackSwitchComplete");
  push(19, R"({"kPreferredMediaStackKey": "kPreferredMediaStackBaseband"})", "-- IMS Incoming Event: EventMediaStackSwitchComplete");
  push(19, R"({"other": 1})", "No Media Stack type in the event");
  EXPECT_EQ(orders(), (std::vector<std::string>{"ussdResponse(1, Balance 5, 0, 1)", "ussdResponse(0, , 0, 0)",
                                                "setCallSubTypeForAllCalls(2)", "setCallSubTypeForAllCalls(4)"}));
}

// ---- the call-control operations

// An emergency call manager whose emergency PDN has application identifier 3.
class PdnEmergencyManager final : public e911::EmergencyCallManager {
 public:
  int32_t getAppId() override { return 3; }
};

// Each test scripts the controller's active, held and waiting calls, gives the driver one order
// and compares the messages that reached the daemon. expectReceived() reads everything sent since
// the last check, so both a missing and an extra message fail, as does a wrong order.
class CallControlTest : public IMSCallCommandDriverTest {
 protected:
  // The number ends in the id, so call 5 is 5550005 and can be told apart in log lines.
  static CallInfo withId(uint32_t id, bool multiParty = false) {
    CallInfo call = makeCall("555000" + std::to_string(id));
    call.fCallId = id;
    call.fMultiParty = multiParty;
    return call;
  }
  void expectReceived(const std::vector<std::string>& messages) {
    const auto got = sentSoFar();
    ASSERT_EQ(got.size(), messages.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(sameValue(got[i], json(messages[i]))) << vemo::toJson(got[i]) << " vs " << messages[i];
    }
  }
};

TEST_F(CallControlTest, EachOrderReachesTheIMSDaemonForTheControllersCalls) {
  becomeReady();
  struct Case {
    const char* name;
    std::vector<CallInfo> active, held;
    std::optional<CallInfo> waiting;
    std::function<void(IMSCallCommandDriver&)> order;
    std::vector<std::string> messages;
    const char* line;
  };
  const CallUUIDRef none;
  // With a held call, hold-or-resume sends one exclusive activate for it and no separate
  // deactivate for the active one; without a held call it deactivates the active one. A waiting
  // call is answered first and the other is held after that. The digit '5' travels as its
  // character code 53. A source change for id 255 is refused, as that is no valid id.
  const std::vector<Case> cases{
      {"resume the held", {withId(1)}, {withId(2)}, std::nullopt, [&](auto& d) { d.holdUnHoldActiveCall(none); },
       {R"({"request": "kCallActivate", "kCallIdentifier": 2, "kCallActivateExclusiveFlag": true})"}, nullptr},
      {"hold the active", {withId(1)}, {}, std::nullopt, [&](auto& d) { d.holdUnHoldActiveCall(none); },
       {R"({"request": "kCallDeactivate", "kCallIdentifier": 1})"}, nullptr},
      {"nothing to hold", {}, {}, std::nullopt, [&](auto& d) { d.holdUnHoldActiveCall(none); }, {},
       "IMSCallCommandDriver::holdUnHoldActiveCall No Active Calls to hold.."},
      {"swap without held", {withId(1)}, {}, std::nullopt, [&](auto& d) { d.swapCalls(none); }, {},
       "IMSCallCommandDriver::swapCalls No Active Calls to hold or held calls to resume.."},
      {"answer waiting, hold other", {withId(1)}, {}, withId(2), [&](auto& d) { d.answerWaitingHoldOther(none); },
       {R"({"request": "kCallAnswer", "kCallIdentifier": 2})",
        R"({"request": "kCallDeactivate", "kCallIdentifier": 1})"},
       nullptr},
      {"answer waiting without active", {}, {}, withId(2), [&](auto& d) { d.answerWaitingHoldOther(none); },
       {R"({"request": "kCallAnswer", "kCallIdentifier": 2})"}, "Waiting: 1 Active: 0"},
      {"merge", {}, {}, std::nullopt, [&](auto& d) { d.mergeCalls(); }, {R"({"request": "kCallMerge"})"}, nullptr},
      {"answer", {}, {}, std::nullopt,
       [&](auto& d) {
         CallInfo call = withId(4);
         call.fAudioSource = "mic-2";
         d.answerIncomingCall(call);
       },
       {R"({"request": "kCallAnswer", "kCallIdentifier": 4, "kCallOptions": {"kIMSCallAudioSourceId": "mic-2"}})"},
       nullptr},
      {"end the held", {withId(1)}, {withId(2), withId(3)}, std::nullopt, [&](auto& d) { d.endHeldCall(); },
       {R"({"request": "kCallEnd", "kCallIdentifier": 2, "kCallEndReason": "kCallEndReasonUserTriggered"})",
        R"({"request": "kCallEnd", "kCallIdentifier": 3, "kCallEndReason": "kCallEndReasonUserTriggered"})"},
       nullptr},
      {"end this one", {}, {}, std::nullopt, [&](auto& d) { d.endThisCall(withId(5)); },
       {R"({"request": "kCallEnd", "kCallIdentifier": 5, "kCallEndReason": "kCallEndReasonUserTriggered"})"},
       "IMSCallCommandDriver::endThisCall number: 5550005 "},
      {"start a tone", {}, {}, std::nullopt, [&](auto& d) { d.startDTMFDigit('5', 0, 0); },
       {R"({"request": "kCallStartTone", "kCallDtmfDigit": 53})"}, nullptr},
      {"stop a tone", {}, {}, std::nullopt, [&](auto& d) { d.stopDTMFDigit(0, 0); }, {R"({"request": "kCallStopTone"})"},
       nullptr},
      {"send USSD", {}, {}, std::nullopt, [&](auto& d) { d.sendUSSDProcedure("*100#"); },
       {R"({"request": "kSendUSSDData", "kUSSDData": {"kUSSDData": "*100#"}})"}, nullptr},
      {"reply USSD", {}, {}, std::nullopt, [&](auto& d) { d.sendUSSDUserReply("1"); },
       {R"({"request": "kSendUSSDData", "kUSSDData": {"kUSSDData": "1"}})"}, nullptr},
      {"cancel USSD", {}, {}, std::nullopt, [&](auto& d) { d.cancelUssdSession(); },
       {R"({"request": "kCancelUSSDSession"})"}, nullptr},
      {"relayed source", {}, {}, std::nullopt,
       [&](auto& d) {
         CallInfo call = withId(4);
         call.fCallSourceMode = 1;
         d.applyCallSource(call);
       },
       {R"({"request": "kSetRelayMode", "kCallIdentifier": 4, "kCallOptions": {"kCallRelayEnabled": true}})"}, nullptr},
      {"source without id", {}, {}, std::nullopt, [&](auto& d) { d.applyCallSource(withId(255)); }, {},
       "IMSCommandDriver::applyCallSource doesn't have a valid callId"},
      {"media stack over Wi-Fi, emergency", {}, {}, std::nullopt, [&](auto& d) { d.setPreferredMediaStack(true, 1); },
       {R"({"request": "kSetPreferredMediaStack", "kSetPreferredMediaStackInfo":
            {"kPreferredMediaStackKey": "kPreferredMediaStackAP", "kRegApplicationID": 3}})"},
       nullptr},
      {"media stack over LTE", {}, {}, std::nullopt, [&](auto& d) { d.setPreferredMediaStack(false, 0); },
       {R"({"request": "kSetPreferredMediaStack", "kSetPreferredMediaStackInfo":
            {"kPreferredMediaStackKey": "kPreferredMediaStackBaseband", "kRegApplicationID": 8}})"},
       nullptr},
  };
  // The media stack message names an application id from one of two places: 3 from this manager
  // for an emergency, and 8 from the registration bound below otherwise.
  e911::EmergencyCallManager::install(std::make_shared<PdnEmergencyManager>());
  class AppId final : public IMSCallCommandDriver::RegistrationInfo {
   public:
    int32_t imsApplicationId() override { return 8; }
  };
  IMSCallCommandDriver::bindRegistrationInfo(std::make_shared<AppId>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written on the driver's queue, because the driver reads these lists there.
    onQueue([&] {
      fDelegate->fActive = c.active;
      fDelegate->fHeld = c.held;
      fDelegate->fWaiting = c.waiting;
    });
    fLog->clear();
    onQueue([&] { c.order(*fDriver); });
    onQueue([] {});
    expectReceived(c.messages);
    if (c.line) {
      EXPECT_EQ(logged(c.line), 1u) << c.line;
    }
  }
  // Both are installed for the whole process and are removed before the next test.
  IMSCallCommandDriver::bindRegistrationInfo(nullptr);
  e911::EmergencyCallManager::install(nullptr);
  // Not ready: the media stack is left alone without a line.
  event::daemonCrashed();
  // The clean-up order shows that the driver has handled the crash; without the wait the next call
  // could still find it ready.
  ASSERT_TRUE(fDelegate->fOrders.waitFor("cleanUpAllCalls"));
  fLog->clear();
  onQueue([&] { fDriver->setPreferredMediaStack(true, 0); });
  expectReceived({});
  EXPECT_EQ(logged("IMSCommandDriver setting media stack"), 0u);
  EXPECT_EQ(logged("Telephony Daemon is not in a valid state to take requests"), 0u);
}

TEST_F(CallControlTest, AnsweringTheWaitingCallEndsTheActiveOnesFirst) {
  becomeReady();
  struct Case {
    const char* name;
    std::vector<CallInfo> active;
    int32_t counter;
    int32_t after;
    std::string end;
  };
  // Two active calls are ended as a conference by one request with identifier 0, a single one by
  // its own id. The counter goes from 0 to 1, but stays at 1 when it was 1 already, so the same
  // end is not counted twice.
  for (const Case& c : {Case{"a conference", {withId(1), withId(2)}, 0, 1, R"({"request": "kConferenceCallEnd", "kCallIdentifier": 0})"},
                        Case{"counted already", {withId(1), withId(2)}, 1, 1, R"({"request": "kConferenceCallEnd", "kCallIdentifier": 0})"},
                        Case{"a single call", {withId(1)}, 0, 1,
                             R"({"request": "kCallEnd", "kCallIdentifier": 1, "kCallEndReason": "kCallEndReasonUserTriggered"})"}}) {
    SCOPED_TRACE(c.name);
    onQueue([&] {
      fDelegate->fActive = c.active;
      fDelegate->fWaiting = withId(3);
    });
    int32_t counter = c.counter;
    onQueue([&] { fDriver->answerWaitingEndActive(counter); });
    onQueue([] {});
    EXPECT_EQ(counter, c.after);
    // The end has to come before the answer in the list; the comparison is by position.
    expectReceived({c.end, R"({"request": "kCallAnswer", "kCallIdentifier": 3})"});
  }
}

TEST_F(CallControlTest, VoicemailReasonsMapToTheirEndReasons) {
  becomeReady();
  CallInfo call = withId(6);
  // sendToVoicemail() gets a UUID, and the controller's list supplies the call with id 6 that the
  // message names.
  onQueue([&] { fDelegate->fKnown = {call}; });
  struct Case {
    VoicemailReason reason;
    std::string message;
  };
  // The defer reason is the one that adds a second entry besides the end reason, a boolean of the
  // same name.
  for (const Case& c : {Case{VoicemailReason::UserTriggered, R"("kCallEndReason": "kCallEndReasonUserTriggered"})"},
                        Case{VoicemailReason::DeferToSecondary, R"("kCallEndReason": "kCallEndReasonDeferToSecondaryDevice", "kCallEndReasonDeferToSecondaryDevice": true})"},
                        Case{VoicemailReason::DoNotDisturb, R"("kCallEndReason": "kCallEndReasonDoNotDisturb"})"},
                        Case{VoicemailReason::BlockedCall, R"("kCallEndReason": "kCallEndReasonBlocked"})"}}) {
    SCOPED_TRACE(asString(c.reason));
    fDriver->sendToVoicemail(call.fUuid, c.reason);
    onQueue([] {});
    // The shared beginning is completed by the case, whose text also closes the brace.
    expectReceived({R"({"request": "kCallEnd", "kCallIdentifier": 6, )" + c.message});
  }
  CallInfo unknown = makeCall("1");
  fDriver->sendToVoicemail(unknown.fUuid, VoicemailReason::UserTriggered);
  onQueue([] {});
  EXPECT_EQ(logged("IMSCallCommandDriver::sendToVoicemail, did not get call for uuid: " + uuidToString(unknown.fUuid)), 1u);
  expectReceived({});
}

TEST_F(CallControlTest, EndingAllCallsEndsTheConferenceOnceAndNotReadyEmptiesTheTable) {
  becomeReady();
  // Calls 1 and 2 are marked as members of a conference and 3 is not. One conference request
  // therefore covers the first two, and call 3 gets an end request of its own.
  onQueue([&] {
    fDriver->addCallInfoForId(withId(1, true), 1);
    fDriver->addCallInfoForId(withId(2, true), 2);
    fDriver->addCallInfoForId(withId(3), 3);
  });
  fDriver->endAllCalls();
  onQueue([] {});
  expectReceived({R"({"request": "kConferenceCallEnd", "kCallIdentifier": 0})",
                  R"({"request": "kCallEnd", "kCallIdentifier": 3, "kCallEndReason": "kCallEndReasonUserTriggered"})"});
  EXPECT_EQ(logged("Ending the conference call"), 1u);

  event::daemonCrashed();
  ASSERT_TRUE(fDelegate->fOrders.waitFor("cleanUpAllCalls"));
  // With the daemon down, ending even one call empties the whole table, which the dump then shows
  // as 0 calls. There would be no disconnect event to remove the entries later.
  fDriver->endThisCall(withId(3));
  onQueue([] {});
  EXPECT_GE(logged("Telephony Daemon is not in a valid state to take requests"), 1u);
  const std::string dump = onQueue([&] { return fDriver->dumpState(); });
  EXPECT_NE(dump.find("IMSCommandDriver has 0 calls\n"), std::string::npos) << dump;
  // No client at all: merging fails with its line.
  SystemDeterminationManager::setIMSClientForTesting(nullptr);
  // A second driver made after the client was taken away, so its merge request has nobody to go
  // to.
  auto alone = IMSCallCommandDriver::makeForTesting(fQueue, fDelegate);
  alone->mergeCalls();
  onQueue([] {});
  EXPECT_EQ(logged("IMSCallCommandDriver::mergeCalls, MergeCalls failed"), 1u);
}

TEST_F(CallControlTest, DigitsArePlayedLocallyOnlyWithAnAudioDriverAndUssdNeedsItsTechnology) {
  // Before the daemon is ready and without an audio driver both paths fail, and each writes its
  // own line: local playing and sending do not depend on each other.
  onQueue([&] { fDriver->sendDTMFDigits("12", 0); });
  EXPECT_EQ(logged("IMSCallCommandDriver::sendDTMFDigits Did not get a valid CallAudioDriver"), 1u);
  EXPECT_EQ(logged("Telephony Daemon is not in a valid state to take requests"), 1u);
  becomeReady();
  onQueue([&] { fDriver->sendDTMFDigits("12", 0); });
  // Both digits travel in one burst message rather than as separate tones.
  expectReceived({R"({"request": "kCallSendBurstDtmf", "kCallDtmfDigitVector": {"$data": "MTI="}})"});

  class ThreeGpp final : public ZIVSettingsModel {
   public:
    bool isUsing3GPPTechnology() override { return true; }
  };
  EXPECT_FALSE(onQueue([&] { return fDriver->isUSSDSupported(); }));
  EXPECT_EQ(logged("We are CDMA technology; USSD is not supported"), 1u);
  // The mask and a settings model that reports 3GPP technology are both put in place before the
  // answer turns to true.
  setModelMask(0x4000);
  wdtest::FakeRadioModule::installed().settings = std::make_shared<ThreeGpp>();
  EXPECT_TRUE(onQueue([&] { return fDriver->isUSSDSupported(); }));
  wdtest::FakeRadioModule::installed().settings = std::make_shared<ZIVSettingsModel>();

  // Off without a carrier value and with the string "false"; the boolean true switches it on.
  EXPECT_FALSE(onQueue([&] { return fDriver->isUSSDEnabled(); }));
  fImsConfig.setValue("ussdEnabled", vemo::makeString("false"));
  EXPECT_FALSE(onQueue([&] { return fDriver->isUSSDEnabled(); }));
  fImsConfig.setValue("ussdEnabled", vemo::makeBool(true));
  EXPECT_TRUE(onQueue([&] { return fDriver->isUSSDEnabled(); }));
}

// ---- the emergency parameters

// The emergency PDN: application identifier 3, its interface and P-CSCF, over Wi-Fi or not.
class EmergencyPdnManager final : public e911::EmergencyCallManager {
 public:
  // Changed and read on the driver's queue, so a plain bool is enough.
  bool fOverWifi = false;
  int32_t getAppId() override { return 3; }
  bool isEmergencyPdnOverWifi() override { return fOverWifi; }
  void getEmergencyPdnInfo(int32_t& appId, std::string& interfaceName, std::vector<std::string>& addresses) override {
    appId = 3;
    interfaceName = "rmnet_sos";
    addresses = {"2001:db8::1"};
  }
};

// The registration manager's side as scripted.
class ScriptedRegistration final : public IMSCallCommandDriver::RegistrationInfo {
 public:
  std::string fIdentity;
  std::string currentNetworkInterface() override { return "ipsec3"; }
  bool copyIsimFiles(ims::IsimFiles& files) override {
    files.privateIdentity = "user@ims.example.net";
    files.publicIdentities = {"sip:user@ims.example.net"};
    files.domain = "ims.example.net";
    return true;
  }
  void copyAccessNetwork(std::string& type, std::string& info) override {
    type = "3GPP-E-UTRAN-FDD";
    info = "3101500012ab";
  }
  // Empty unless a case sets it. The option kRegIMSIBasedIdentity is expected exactly when it is
  // not empty.
  std::string imsiBasedIdentity() override { return fIdentity; }
};

class EntitlementId final : public CarrierEntitlementsInterface {
 public:
  void clearPnrSignature() override {}
  void handleCellularDataEnabled(bool) override {}
  void handleDataSupportChanged() override {}
  // Expected as kRegDeviceID when the device is not a primary one.
  std::string getUniqueId() override { return "device-77"; }
  std::string getPhoneNumber(const std::string&) override { return ""; }
};

// Overrides nothing, so the subscriber interface exists but has no equipment information to give.
// That is the case in which the driver logs the lack of it.
class NoEquipment final : public SubscriberInterface {};

TEST_F(IMSCallCommandDriverTest, EmergencyCallsCarryWhereAndWhoTheyComeFrom) {
  becomeReady();
  auto manager = std::make_shared<EmergencyPdnManager>();
  e911::EmergencyCallManager::install(manager);
  auto registration = std::make_shared<ScriptedRegistration>();
  IMSCallCommandDriver::bindRegistrationInfo(registration);
  CarrierEntitlementsInterface::bind(std::make_shared<EntitlementId>(), std::make_shared<EntitlementId>());
  ProductConfiguration& product = getProductConfiguration();
  // The product configuration is shared by the process, so its value is kept and put back at the
  // end.
  const bool wasPrimary = product.fIsPrimaryDevice;
  struct Case {
    const char* name;
    bool overIWLan;
    bool pdnOverWifi;
    bool primary;
    bool subscriber;
    std::string identity;
    std::function<void(const vemo::dict&)> check;
  };
  // Over iWLan the interface comes from the registration, the network type and info are fixed
  // values, and neither SIM files nor an application id is sent. Otherwise the emergency PDN
  // supplies interface, id and addresses. If that PDN runs over Wi-Fi, the type changes to the
  // Wi-Fi one but the SIM files stay. The device id comes from the entitlements on a device that
  // is not primary.
  const std::vector<Case> cases{
      {"over iWLan", true, false, false, false, "",
       [](const vemo::dict& o) {
         EXPECT_EQ(o.getString("kRegNetworkInterface"), "ipsec3");
         EXPECT_EQ(o.getString("kRegNetworkType"), "IEEE-802.11a");
         EXPECT_EQ(o.getString("kRegNetworkInfo"), "ffffffffffff");
         EXPECT_FALSE(o.contains("kRegSimFiles"));
         EXPECT_FALSE(o.contains("kRegApplicationID"));
         EXPECT_EQ(o.getString("kRegDeviceID"), "device-77");
       }},
      {"the emergency PDN", false, false, false, false, "",
       [](const vemo::dict& o) {
         EXPECT_EQ(o.getString("kRegNetworkInterface"), "rmnet_sos");
         EXPECT_EQ(o.get_value("kRegApplicationID").int64Value(), 3);
         vemo::dict files(o.get_value("kRegSimFiles"));
         EXPECT_TRUE(sameValue(files.get_value("kRegKeyInfoTypePco"), json(R"({"a": ["2001:db8::1"]})").get_value("a")));
         EXPECT_EQ(o.getString("kRegNetworkType"), "3GPP-E-UTRAN-FDD");
         EXPECT_EQ(o.getString("kRegNetworkInfo"), "3101500012ab");
       }},
      {"the PDN over Wi-Fi", false, true, true, false, "",
       [](const vemo::dict& o) {
         EXPECT_EQ(o.getString("kRegNetworkType"), "IEEE-802.11a");
         EXPECT_TRUE(o.contains("kRegSimFiles"));
         EXPECT_FALSE(o.contains("kRegDeviceID"));  // a primary without subscriber interface
       }},
      {"no equipment information", false, false, true, true, "0012345678@ims.example.net",
       [](const vemo::dict& o) {
         EXPECT_FALSE(o.contains("kRegDeviceID"));
         EXPECT_EQ(o.getString("kRegIMSIBasedIdentity"), "0012345678@ims.example.net");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fLog->clear();
    onQueue([&] {
      fDriver->setEmergencyOverIWLan(c.overIWLan);
      manager->fOverWifi = c.pdnOverWifi;
    });
    product.fIsPrimaryDevice = c.primary;
    installSubscriberInterfaceForTesting(c.subscriber ? std::make_shared<NoEquipment>() : nullptr);
    registration->fIdentity = c.identity;
    CallInfo call = makeCall("911", PhoneCallSubType::VoLTE, PhoneNumberType::Emergency);
    call.fEmergencyCategory = 2;
    // Item 30 of the subscriber interface is false: straight to the hold decision.
    dial(call);
    vemo::dict o = optionsOf(nextStart());
    c.check(o);
    EXPECT_TRUE(o.getBool("kCallIsEmergency"));
    EXPECT_TRUE(o.getBool("kRegIsHome"));
    // The default of true makes the check fail when the key is absent, so a false that was really
    // sent is what passes.
    EXPECT_FALSE(o.getBool("kRegIsLimitedService", true));
    EXPECT_EQ(o.get_value("kCallEmergencyCategory").int64Value(), 2);
    EXPECT_EQ(o.getBool("kIMSRegIsPrimaryDevice"), c.primary);
    EXPECT_EQ(o.contains("kRegIMSIBasedIdentity"), !c.identity.empty());
    EXPECT_EQ(logged("emergency params: isHomeCountry = 1 isLimitedService = 0"), 1u);
    EXPECT_EQ(logged("No Mobile equipment info found"), c.subscriber ? 1u : 0u);
  }
  installSubscriberInterfaceForTesting(nullptr);
  product.fIsPrimaryDevice = wasPrimary;
  CarrierEntitlementsInterface::bind(nullptr);
  IMSCallCommandDriver::bindRegistrationInfo(nullptr);
  e911::EmergencyCallManager::install(nullptr);
}

TEST_F(CallControlTest, TheDisconnectStatisticsLineNamesCauseModemCodeAndTechnology) {
  std::filesystem::create_directories(fRoot("/var/wireless/Library/Logs"));
  struct Case {
    PhoneCallSubType subType;
    int rat;
  };
  // The technology in the line is 1000 for a Wi-Fi call and 1001 for VoLTE.
  for (const Case& c : {Case{PhoneCallSubType::Wifi, 1000}, Case{PhoneCallSubType::VoLTE, 1001}}) {
    SCOPED_TRACE(c.rat);
    CallInfo call = makeCall("5551234", c.subType);
    call.fDuration = 42;
    call.fDisconnectError = kUserBusy;
    call.fBasebandDisconnectCause = 17;
    onQueue([&] { fDriver->recordDisconnectStats(call); });
    // The log is written out before the file is read, otherwise the line might not be there yet.
    ZIVStatsLog::getInstance()->flush();
    const std::string line = std::string("[clm] disconnect: duration=42;cause=") + ZIVErrorString(kUserBusy) +
                             ";modemErr=17;rat=" + std::to_string(c.rat) + "\n";
    const std::string live = wdtest::readFile(fRoot("/var/wireless/Library/Logs/log-bb-live-stats.txt"));
    // Searched for, not compared as a whole: by the second case the file already holds the line of
    // the first.
    EXPECT_NE(live.find(line), std::string::npos) << live;
  }
}

TEST_F(ImsEventsTest, AudioLevelsGoToTheirCallOrAfterAMergeToTheFirst) {
  const std::string level = R"("kIMSAudioFrequencyLevel": {"$data": "AQI="})";
  // Sends without waiting, unlike push(), because each caller waits for a different sign that its
  // event was handled.
  auto raw = [&](int event, const std::string& dictionary) {
    ASSERT_TRUE(fSipvale.push(R"({"request": "", "kEventKey": )" + std::to_string(event) + R"(, "kEventDictKey": )" +
                              dictionary + "}"));
  };
  known(2);
  known(5);
  // No id and no merge so far: there is no default call, and the level is dropped with a line.
  raw(21, "{" + level + "}");
  ASSERT_TRUE(fLog->waitFor("kIMSEventInputFrequencyLevelUpdated: DefaultCallId not found"));
  raw(22, R"({"kCallId": 9, )" + level + "}");
  ASSERT_TRUE(fLog->waitFor("kIMSEventOutputFrequencyLevelUpdated: Call with callId 9 not found"));
  fDelegate->fOrders.clear();
  raw(22, R"({"kCallId": 5, )" + level + "}");
  ASSERT_TRUE(fDelegate->fOrders.waitFor("callFrequencyLevelChanged(0, 5)"));
  raw(21, R"({"kCallId": 5, "kIMSAudioFrequencyLevel": "not data"})");  // nothing
  // The merge makes call 2, the lower of the two ids, the one that levels without an id go to.
  // Event 21 is the input side and is recorded as 1, event 22 the output side as 0.
  status(2, "kCallStatusMergedCalls");
  raw(21, "{" + level + "}");
  ASSERT_TRUE(fDelegate->fOrders.waitFor("callFrequencyLevelChanged(1, 2)"));
  EXPECT_EQ(orders(), (std::vector<std::string>{"callFrequencyLevelChanged(0, 5)", "callsMerged",
                                                "callFrequencyLevelChanged(1, 2)"}));
  EXPECT_EQ(fLog->textsOf("clm").size(), 2u);
}

// ---- SIM toolkit proactive calls

// A SIM toolkit with one pending set-up-call command, recording the results reported.
class ProactiveSimToolkit final : public SimToolkitInterface {
 public:
  std::optional<int32_t> fQualifier;  // none: nothing pending
  bool copyPendingSetUpCallForUserConfirmation(std::string& number, int32_t& qualifier) override {
    return pending(number, qualifier);
  }
  bool copyPendingSetUpCallForAlphaDisplay(std::string& number, int32_t& qualifier) override {
    return pending(number, qualifier);
  }
  // Results are kept as "argument:result", so "3:0" would be result 0 for the third event. The
  // lock is there because the test thread reads the list too.
  void reportSetUpCallResult(uint32_t argument, int32_t result) override {
    std::lock_guard<std::mutex> held(fLock);
    fResults.push_back(std::to_string(argument) + ":" + std::to_string(result));
  }
  std::vector<std::string> results() {
    std::lock_guard<std::mutex> held(fLock);
    return fResults;
  }

 private:
  bool pending(std::string& number, int32_t& qualifier) {
    if (!fQualifier) return false;
    number = "5551234";
    qualifier = *fQualifier;
    return true;
  }
  std::mutex fLock;
  std::vector<std::string> fResults;
};

// The qualifier decides what happens to existing calls: 0 refuses with result 6 if the controller
// has one, 1 just dials, 2 holds the active call first, 4 ends the calls first. With 7 nothing is
// sent and the result is still 0, and with no pending command it is 9.
TEST_F(CallControlTest, AProactiveSetUpCallIsDialledByItsQualifier) {
  becomeReady();
  auto stk = std::make_shared<ProactiveSimToolkit>();
  wdtest::FakeRadioModule::installed().simToolkit = stk;
  setModelMask(kModelMaskSimToolkit);
  const std::string start = R"({"request": "kCallStart", "kCallDialedNumber": "5551234", "kCallOptions":
                                {"kCallTTYEnabled": false, "kCallRelayEnabled": false}})";
  struct Case {
    const char* name;
    std::optional<int32_t> qualifier;
    std::vector<CallInfo> active, held;
    bool userConfirmation;
    std::vector<std::string> messages;
    int32_t result;
  };
  const std::vector<Case> cases{
      {"0, a held call", 0, {}, {withId(1)}, true, {}, 6},
      {"0, no calls", 0, {}, {}, true, {start}, 0},
      {"1, no calls", 1, {}, {}, false, {start}, 0},
      {"2, an active call", 2, {withId(1)}, {}, true, {R"({"request": "kCallDeactivate", "kCallIdentifier": 1})", start}, 0},
      {"4, calls to end", 4, {}, {}, true,
       {R"({"request": "kCallEnd", "kCallIdentifier": 7, "kCallEndReason": "kCallEndReasonUserTriggered"})", start}, 0},
      {"7", 7, {}, {}, true, {}, 0},
      {"nothing pending", std::nullopt, {}, {}, false, {}, 9},
  };
  uint32_t argument = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onQueue([&] {
      fDelegate->fActive = c.active;
      fDelegate->fHeld = c.held;
      stk->fQualifier = c.qualifier;
      // Call 7 is in the driver's table in each case, yet "0, no calls" still dials. The check for
      // existing calls thus goes by the controller's lists, while qualifier 4 ends what is in the
      // table.
      fDriver->addCallInfoForId(withId(7), 7);
    });
    fLog->clear();
    ++argument;
    // The two events lead to the two different copy methods of the toolkit, both of which return
    // the same pending command here.
    if (c.userConfirmation) {
      event::fullFunctionProactiveCallUserConfirmation(argument);
    } else {
      event::fullFunctionProactiveCallAlphaDisplay(argument);
    }
    onQueue([] {});
    onQueue([] {});
    expectReceived(c.messages);
    ASSERT_FALSE(stk->results().empty());
    EXPECT_EQ(stk->results().back(), std::to_string(argument) + ":" + std::to_string(c.result));
    if (c.result == 6) {
      EXPECT_EQ(logged("Cannot dial normal STK proactive call to 5551234 as calls already exist"), 1u);
    }
  }
  // Four cases dialled: qualifiers 0 without calls, 1, 2 and 4. No dialing event supplied an id,
  // so they are all still waiting.
  EXPECT_EQ(fDriver->basebandDialledCountForTesting(), 4u);  // each dialled call waits for its id
  // Without the SIM toolkit in the model nothing is dialled or reported.
  setModelMask(0);
  // A command is pending again, so it is the cleared mask and not an empty toolkit that keeps the
  // driver from acting.
  stk->fQualifier = 0;
  const size_t reported = stk->results().size();
  event::fullFunctionProactiveCallUserConfirmation(99);
  onQueue([] {});
  onQueue([] {});
  expectReceived({});
  EXPECT_EQ(stk->results().size(), reported);
}

class NoAudioReports final : public CallAudioDriver::DelegateBase {
 public:
  void callWaitingToneIndication() override {}
  void dtmfTonesFinished() override {}
};

// Local playing does not need the daemon: both digits sound although the request to the daemon is
// refused with a line and no message goes out.
TEST_F(CallControlTest, BurstDigitsArePlayedLocallyEvenWhileTheDaemonIsDown) {
  sonvale::testing::clear();
  auto audio = CallAudioDriver::create(fQueue, std::make_shared<NoAudioReports>());
  // Started and handed to the delegate on the driver's queue, where getAudioDriver() is called.
  onQueue([&] {
    audio->start();
    fDelegate->fAudio = audio;
  });
  onQueue([&] { fDriver->sendDTMFDigits("12", 0); });
  // The start line is written just before the sound starts; the stop line comes after it.
  ASSERT_TRUE(fLog->waitFor("Stop sound 0 index: 1"));
  size_t starts = 0;
  for (const auto& c : sonvale::testing::calls()) starts += (c.start && c.soundId == 0) ? 1 : 0;
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(logged("Telephony Daemon is not in a valid state to take requests"), 1u);
  expectReceived({});
  // Both references are dropped on the queue the audio driver works on, so it is not taken away in
  // the middle of a block there.
  onQueue([&] {
    fDelegate->fAudio.reset();
    audio.reset();
  });
  sonvale::testing::clear();
}

}  // namespace
