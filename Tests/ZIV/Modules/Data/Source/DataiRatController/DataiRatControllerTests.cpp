// The inter-RAT controller on its real monitor (under a data service monitor, as in the daemon),
// with a client that records what it is handed, the real named events and a TestClock for the
// back-off timer. The reports and queries run on the parent's queue, as the data side calls them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LowPowerEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatController.h"

namespace {

using namespace std::chrono_literals;

// The transport, recording: each list as the message it would send.
class RecordingClient final : public DataiRatClient {
 public:
  using DataiRatClient::DataiRatClient;
  // Nothing is connected: the overrides only note the call, so no manager is needed and no
  // registration comes unless a test calls the handler itself.
  void start() override { add("start"); }
  void shutdown() override { add("shutdown"); }
  void sendSubscriptionMsg(IRatMessageListRef list) override {
    // The list is turned into its message at once, so the record holds the exact wire text and
    // later changes to the entries cannot alter it.
    add(vemo::toJson(irat::makeAppTypeListMessage(400, *list)));
  }
  void sendStatusMsg(IRatMessageListRef list) override { add(vemo::toJson(irat::makeAppTypeListMessage(401, *list))); }

  // Taking empties the record, so each check sees only the calls made since the previous one.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(fLock);
    std::vector<std::string> out;
    out.swap(fCalls);
    return out;
  }
  // Counts the calls since the last take(), not since the client was made.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, 20s, [&] { return fCalls.size() >= n; });
  }

 private:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fCalls.push_back(std::move(call));
    }
    fChanged.notify_all();
  }
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fCalls;
};

class TestPolicy final : public iWLANPolicyInterface {
 public:
  // Only the IM connection can be allowed; any other type is refused whatever the flag says.
  bool isTechConnectionAllowed(DataConnectionType type) override { return type == kDataConnectionIM && fTechAllowed; }
  // Atomic because a test sets it on its own thread while the controller may ask on its queue.
  std::atomic<bool> fTechAllowed{true};
};

class PolicyService final : public wdtest::NoOpDataService {
 public:
  // Every call returns the same object, so a test can change the answer after the controller was
  // built.
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return fPolicy; }
  std::shared_ptr<TestPolicy> fPolicy = std::make_shared<TestPolicy>();
};

// "iRatChange" as it is fired.
class ChangeRecorder {
 public:
  ChangeRecorder() {
    // The slot captures `this`, so the connection must end before the recorder's members do; the
    // destructor sees to that.
    fConnection = event::iRatChange.connect([this](int app, int link, int reason) {
      {
        std::lock_guard<std::mutex> lock(fLock);
        fChanges.emplace_back(app, link, reason);
      }
      fChanged.notify_all();
    });
  }
  ~ChangeRecorder() { fConnection.disconnect(); }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, 20s, [&] { return fChanges.size() >= n; });
  }
  std::vector<std::tuple<int, int, int>> changes() {
    std::lock_guard<std::mutex> lock(fLock);
    return fChanges;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(fLock);
    return fChanges.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::tuple<int, int, int>> fChanges;
  event::Connection fConnection;
};

// Builds the entry in the codec's key order, because the tests compare text. status(1, 0, "c1", 0)
// has all four keys; with an empty id the identifier key is left out, as the codec does.
std::string status(int app, int link, const std::string& id, int state) {
  std::string entry = R"({"kZbrApplicationType":{"$uint64":)" + std::to_string(app) +
                      R"(},"kZbrLinkType":{"$uint64":)" + std::to_string(link) + "}";
  if (!id.empty()) entry += R"(,"kZbrConnIdentifier":")" + id + "\"";
  return entry + R"(,"kZbrServiceStatus":{"$uint64":)" + std::to_string(state) + "}}";
}
// `entries` is finished JSON. For more than one entry the caller joins them with commas.
std::string message(int id, const std::string& entries) {
  return R"({"kMessageId":{"$uint64":)" + std::to_string(id) + R"(},"kMessageArgs":{"kZbrApplicationTypeList":[)" +
         entries + "]}}";
}
// The algorithm is a bare number and the policy an unsigned one, as the codec writes them.
std::string subscription(int app, int algorithm, int policy) {
  return R"({"kZbrApplicationType":{"$uint64":)" + std::to_string(app) +
         R"(},"kZbrPolicyInfo":{"kZbrPolicyInfoHoAlgorithmType":)" + std::to_string(algorithm) +
         R"(,"kZbrPolicyInfoServiceType":{"$uint64":)" + std::to_string(policy) + "}}}";
}

// The tuples are application type, link type and reason, the same order in which ChangeRecorder
// stores an event.
IRatMessageListRef preferences(std::initializer_list<std::tuple<int, int, int>> entries) {
  auto list = std::make_shared<IRatMessageList>();
  for (auto [app, link, reason] : entries) {
    auto m = std::make_shared<IRatMessage>();
    m->fAppType = app;
    m->fLinkeType = link;
    m->fReasonCode = reason;
    list->push_back(std::move(m));
  }
  return list;
}

class DataiRatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is shared by the whole process, so it is copied here and put back in
    // TearDown; otherwise the flags below would leak into other tests.
    fSaved = getProductConfiguration();
    getProductConfiguration().fIsPrimaryDevice = false;
    getProductConfiguration().fIRatOverCellularAllowed = true;
    getProductConfiguration().fIsPhoneClass = true;  // the carrier's own tech settings
    bindCarrierSettings(&fCarrier);
    make();
  }
  void TearDown() override {
    // The controller goes first, while the carrier settings and the configuration it reads are
    // still in place.
    destroy();
    bindCarrierSettings(nullptr);
    getProductConfiguration() = fSaved;
  }
  template <typename F>
  auto onParent(F&& f) {
    // The controller's reports and queries stop the process when called off the data service's
    // queue, so the tests go through here. The call waits and hands back the block's result.
    return fParent.getQueue()->syncResult(std::forward<F>(f));
  }
  void make() {
    onParent([&] {
      // The factory stands in for the real client. fClient keeps a second reference, so the record
      // can still be read after the controller is gone.
      fController = std::make_shared<DataiRatController>(fService, &fParent, [&](DataiRatClientHandler& h) {
        fClient = std::make_shared<RecordingClient>(h);
        return fClient;
      });
    });
    // The start comes from the controller's own monitor and may follow the constructor's return,
    // hence the wait. Taking it leaves each test with an empty record.
    ASSERT_TRUE(fClient->waitFor(1));
    EXPECT_EQ(fClient->take(), std::vector<std::string>{"start"});
  }
  void destroy() {
    // Harmless when the controller is already gone, which happens when a test destroys it and
    // TearDown does so again.
    onParent([&] { fController.reset(); });
  }
  // Everything posted to the monitor so far (and what that posted) has run.
  void settle() {
    // One pass waits for the blocks already queued, and the next for those that these blocks
    // queued in turn. Three passes cover a chain of that depth. It needs a living controller.
    for (int i = 0; i < 3; ++i) fController->executeBlockAndWait([] {});
  }
  void notify(std::initializer_list<std::tuple<int, int, int>> entries) {
    fController->handleiRatPrefNotification(preferences(entries));
    settle();
  }
  bool reportStatus(DataConnectionType type, DataContextType context, DataContextType transport, const std::string& id) {
    return onParent([&] { return fController->reportConnStatus(type, context, transport, id); });
  }
  // The intervals of the back-off timers created so far, in ms.
  std::vector<std::string> timerIntervals() {
    std::vector<std::string> out;
    // Every timer ever created is listed, including fired and cancelled ones, so the list only
    // grows until the log is cleared. "... interval 5000" gives "5000".
    for (const std::string& t : fLog->texts()) {
      const std::string prefix = "Timer:iRat Change checking timer created interval ";
      if (t.rfind(prefix, 0) == 0) out.push_back(t.substr(prefix.size()));
    }
    return out;
  }
  // Wi-Fi preferred for type 1 (reason 7) while its connection uses cellular.
  void preferWifiOverCellular() {
    // The connection is reported first, so the controller already knows it runs over cellular when
    // the preference arrives and finds the mismatch at once.
    ASSERT_TRUE(reportStatus(kDataConnectionIM, kDataContextBB, kDataContextBB, "c1"));
    // Drops the status message that the report caused, so tests start counting from the
    // preference.
    fClient->take();
    notify({{1, kDataContextTech, 7}});
  }

  wdtest::TempRoot fRoot;
  // The test clock is installed before the controller exists, so its timers move only when a test
  // calls advance().
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeCarrierSettings fCarrier;
  ProductConfiguration fSaved;
  hvu::concurrency::Monitor fParent{"DataServiceInterface"};
  PolicyService fService;
  ChangeRecorder fChanges;
  std::shared_ptr<RecordingClient> fClient;
  std::shared_ptr<DataiRatController> fController;
};

TEST_F(DataiRatControllerTest, ConstructionStartsTheClientFromTheMonitor) {
  EXPECT_EQ(fLog->count("Session is logged in. Start iRatClient"), 1u);
  EXPECT_EQ(fLog->textsOf("DATA:iRatController:handleLoginSession_sync"),
            std::vector<std::string>{"Session is logged in. Start iRatClient"});
  EXPECT_EQ(fController->getName(), "iRatController");
  // Because its queue targets the parent's, the controller's work does not overlap with the data
  // side's calls there.
  EXPECT_EQ(fController->getQueue()->target(), fParent.getQueue());
}

TEST(DataiRatMappings, ApplicationAndConnectionTypes) {
  EXPECT_EQ(iRatAppTypeForConnection(kDataConnectionIM), 1u);
  EXPECT_EQ(iRatAppTypeForConnection(kDataConnectionEm), 1u);
  EXPECT_EQ(iRatAppTypeForConnection(kDataConnectionBootstrap), 3u);
  EXPECT_EQ(iRatAppTypeForConnection(kDataConnectionBootstrapRoamingInternetBypass), 3u);
  EXPECT_EQ(iRatAppTypeForConnection(kDataConnectionUT), 0u);
  EXPECT_EQ(iRatAppTypeForConnection(kDataConnectionInternet), 0u);
  // The way back is not one to one: IM and Em both map to 1, but 1 gives IM. Types without a
  // connection give kDataConnectionTotal.
  EXPECT_EQ(connectionTypeForiRatAppType(1), kDataConnectionIM);
  for (int app : {0, 2, 5, -1}) EXPECT_EQ(connectionTypeForiRatAppType(app), kDataConnectionTotal) << app;
  for (int app = -1; app <= 4; ++app) EXPECT_EQ(isVoiceAppType(app), app == 1 || app == 2) << app;
}

TEST_F(DataiRatControllerTest, LinkTypesAreTheStoredPreferences) {
  for (int app = 0; app < 4; ++app)
    EXPECT_EQ(onParent([&] { return fController->getiRatAppLinkType(app); }), kDataContextUnknown) << app;
  notify({{0, kDataContextTech, 1}, {1, kDataContextBB, 2}, {2, kDataContextTech, 3}});
  EXPECT_EQ(onParent([&] { return fController->getiRatAppLinkType(0); }), kDataContextTech);
  EXPECT_EQ(onParent([&] { return fController->getiRatAppLinkType(1); }), kDataContextBB);
  EXPECT_EQ(onParent([&] { return fController->getiRatAppLinkType(2); }), kDataContextTech);
  EXPECT_EQ(onParent([&] { return fController->getiRatAppLinkType(3); }), kDataContextUnknown);
  // Em shares application type 1 with IM and so gets the cellular preference. Bootstrap maps to
  // type 3, for which nothing is stored, and gives unknown.
  EXPECT_EQ(onParent([&] { return getiRatAppLinkTypeForConnection(*fController, kDataConnectionEm); }), kDataContextBB);
  EXPECT_EQ(onParent([&] { return getiRatAppLinkTypeForConnection(*fController, kDataConnectionMMS); }),
            kDataContextTech);
  EXPECT_EQ(onParent([&] { return getiRatAppLinkTypeForConnection(*fController, kDataConnectionBootstrap); }),
            kDataContextUnknown);
}

TEST_F(DataiRatControllerTest, SubscriptionsCarryThePolicyServiceTypeAndAreSentOnlyWhenChanged) {
  // The expected policy is 0 for a primary device. For a secondary one it is 2 when the product
  // flag and the carrier's SupportOverCell are both true, and 1 otherwise, also when the carrier
  // has no tech settings.
  struct Case {
    const char* name;
    bool primary;
    bool overCellularAllowed;
    const char* supportOverCell;  // null: no tech settings
    int policy;
  } cases[] = {
      {"primary device", true, true, "<true/>", 0},
      {"secondary, over cell supported", false, true, "<true/>", 2},
      {"secondary, over cell not supported", false, true, "<false/>", 1},
      {"secondary, no tech settings", false, true, nullptr, 1},
      {"secondary, over cellular not allowed", false, false, "<true/>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller was built in SetUp, so these cases work only because the configuration and
    // carrier settings are read again at each subscription.
    getProductConfiguration().fIsPrimaryDevice = c.primary;
    getProductConfiguration().fIRatOverCellularAllowed = c.overCellularAllowed;
    fCarrier.clear();
    if (c.supportOverCell) {
      const std::string plist = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") +
                                "<key>SupportOverCell</key>" + c.supportOverCell + "</dict></plist>";
      fCarrier.set("TechSettings",
                   TsPropertyListCreateWithBytes(plist.data(), plist.size(), kTsPropertyListImmutable, nullptr, nullptr));
    }
    // Without this, every case after the first would subscribe to the same types and be skipped as
    // unchanged. The empty subscription sends no message, since the check below finds just one.
    onParent([&] { fController->subscribeLineTypes({}); });  // a fresh start for each case
    fLog->clear();
    onParent([&] { fController->subscribeLineTypes({{1, 2}, {0, 5}}); });
    // The types are listed in ascending order, whatever order the caller used. Type 0 is logged
    // with the 5 it asked for, but its message carries algorithm 0, as the codec does not know 5.
    EXPECT_EQ(fLog->textsOf("DATA:iRatController:subscribeLineTypes_sync"),
              std::vector<std::string>{"with app Types (0:5 1:2 )"});
    EXPECT_EQ(fClient->take(),
              std::vector<std::string>{message(400, subscription(0, 0, c.policy) + "," + subscription(1, 2, c.policy))});
  }
  fLog->clear();
  onParent([&] { fController->subscribeLineTypes({{1, 2}, {0, 5}}); });
  EXPECT_EQ(fLog->textsOf("DATA:iRatController:subscribeLineTypes_sync"),
            (std::vector<std::string>{"with app Types (0:5 1:2 )", "Subscribe app Types not changed"}));
  // Only types without state: stored, not sent; the next registration replays nothing of it.
  onParent([&] { fController->subscribeLineTypes({{3, 1}, {4, 0}}); });
  // The earlier subscription for types 0 and 1 was replaced, not added to, so there is nothing
  // left to replay. No status was reported either, so no status list goes out.
  fController->handleVEMORegistered();
  settle();
  EXPECT_TRUE(fClient->take().empty());
  // The list was stored although none of it could be sent, so the same one is unchanged now. The
  // log was last cleared before the previous repeat: one line from there and one from here make
  // two.
  onParent([&] { fController->subscribeLineTypes({{3, 1}, {4, 0}}); });
  EXPECT_EQ(fLog->count("Subscribe app Types not changed"), 2u);
}

TEST_F(DataiRatControllerTest, ServiceStatusIsReportedForCriticalTypesWhenItChanges) {
  // Types that are not critical return false and leave no trace, neither a log line nor a message.
  EXPECT_FALSE(onParent([&] { return fController->reportServiceStatus(0, 1); }));
  EXPECT_FALSE(onParent([&] { return fController->reportServiceStatus(3, 1); }));
  EXPECT_FALSE(onParent([&] { return fController->reportServiceStatus(-1, 1); }));
  EXPECT_EQ(fLog->count("Report for critical appType"), 0u);
  EXPECT_TRUE(fClient->take().empty());
  EXPECT_TRUE(onParent([&] { return fController->reportServiceStatus(1, 1); }));
  EXPECT_EQ(fLog->textsOf("DATA:iRatController:reportServiceStatus_sync"),
            std::vector<std::string>{"Report for critical appType 1 with service State 1"});
  // No connection has been reported yet, so the link type is still unknown. It is sent all the
  // same, while the empty identifier is left out.
  EXPECT_EQ(fClient->take(), std::vector<std::string>{message(401, status(1, kDataContextUnknown, "", 1))});
  // The result tells whether the type is critical, not whether a message was sent.
  EXPECT_TRUE(onParent([&] { return fController->reportServiceStatus(1, 1); }));  // the same: nothing sent
  EXPECT_TRUE(fClient->take().empty());
  // A type starts with state 0, so reporting 0 first is no change.
  EXPECT_TRUE(onParent([&] { return fController->reportServiceStatus(2, 0); }));  // a new state of 0 is 0
  EXPECT_TRUE(fClient->take().empty());
}

TEST_F(DataiRatControllerTest, ConnectionStatusIsSentWhenTheTransportOrTheIdentifierChanges) {
  EXPECT_FALSE(reportStatus(kDataConnectionInternet, kDataContextBB, kDataContextBB, "x"));
  EXPECT_FALSE(reportStatus(kDataConnectionBootstrap, kDataContextBB, kDataContextBB, "x"));
  EXPECT_FALSE(onParent([&] { return fController->reportConnFailure(kDataConnectionMMS); }));
  EXPECT_EQ(fLog->count("Report for critical appType"), 0u);
  EXPECT_TRUE(fClient->take().empty());

  EXPECT_TRUE(reportStatus(kDataConnectionIM, kDataContextBB, kDataContextBB, "c1"));
  EXPECT_EQ(fLog->textsOf("DATA:iRatController:reportConnStatus_sync"),
            std::vector<std::string>{"Report for critical appType 1 with contextType kDataContextBB, transportType "
                                     "kDataContextBB and connection ID c1"});
  // The last value is the service state, still 0 because only the connection was reported.
  EXPECT_EQ(fClient->take(), std::vector<std::string>{message(401, status(1, kDataContextBB, "c1", 0))});
  struct Step {
    const char* name;
    DataConnectionType type;
    DataContextType context;
    DataContextType transport;
    const char* id;
    bool sent;
  } steps[] = {
      {"the context alone", kDataConnectionIM, kDataContextTech, kDataContextBB, "c1", false},
      {"the transport", kDataConnectionIM, kDataContextTech, kDataContextTech, "c1", true},
      {"the identifier, through Em", kDataConnectionEm, kDataContextTech, kDataContextTech, "c2", true},
      {"nothing", kDataConnectionEm, kDataContextTech, kDataContextTech, "c2", false},
      {"both", kDataConnectionIM, kDataContextUnknown, kDataContextUnknown, "", true},
  };
  // Each step is compared with what the previous one stored, so their order matters. Em writes to
  // the same record as IM, which is why c2 counts as a new identifier and repeating it does not.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(reportStatus(s.type, s.context, s.transport, s.id));
    const std::vector<std::string> sent = fClient->take();
    if (s.sent) {
      // The link type in the message is the transport. The context is logged but does not cause a
      // message by itself.
      EXPECT_EQ(sent, std::vector<std::string>{message(401, status(1, s.transport, s.id, 0))});
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
  // A failure resends the status as it is.
  EXPECT_TRUE(reportStatus(kDataConnectionIM, kDataContextBB, kDataContextBB, "c3"));
  fClient->take();
  fLog->clear();
  EXPECT_TRUE(onParent([&] { return fController->reportConnFailure(kDataConnectionIM); }));
  // The log was cleared just before, and texts() returns all of it, so the failure writes this one
  // line only.
  EXPECT_EQ(fLog->texts(), std::vector<std::string>{"Report for critical appType 1 with failure"});
  EXPECT_EQ(fClient->take(), std::vector<std::string>{message(401, status(1, kDataContextBB, "c3", 0))});
}

TEST_F(DataiRatControllerTest, AnUnfollowedWifiPreferenceIsAnnouncedAgainOnTheBackOff) {
  preferWifiOverCellular();
  ASSERT_EQ(fChanges.count(), 1u);  // at once
  EXPECT_EQ(fChanges.changes()[0], std::make_tuple(1, 1, 7));
  EXPECT_EQ(fLog->count("Sending out iRatChange event with appType 1, linkType kDataContextTech, reasonCode 7"), 1u);
  // The waits before each repeat. They grow from 5 s to the limit of 300 s and then stay there.
  const std::vector<int> seconds{5, 5, 10, 30, 60, 120, 240, 300, 300};
  for (size_t i = 0; i < seconds.size(); ++i) {
    SCOPED_TRACE(i);
    fClock->advance(std::chrono::seconds(seconds[i]));
    // One announcement came at once and one follows each firing, so after step 0 there are two.
    ASSERT_TRUE(fChanges.waitFor(i + 2));
    EXPECT_EQ(fLog->count("fiRatChangeTimer timer fired"), i + 1);
  }
  // Ten timers for nine firings: the last one is pending and is used below.
  EXPECT_EQ(timerIntervals(), (std::vector<std::string>{"5000", "5000", "10000", "30000", "60000", "120000", "240000",
                                                         "300000", "300000", "300000"}));
  for (const auto& c : fChanges.changes()) EXPECT_EQ(c, std::make_tuple(1, 1, 7));
  // The connection follows: the pending timer fires once more and announces nothing.
  EXPECT_TRUE(reportStatus(kDataConnectionIM, kDataContextTech, kDataContextTech, "c1"));
  fClock->advance(300s);
  // Waits for the tenth firing. Nothing is announced by it, so the log is the only sign that it
  // happened.
  ASSERT_TRUE(fLog->waitFor("fiRatChangeTimer timer fired", seconds.size() + 1));
  settle();
  // Still ten announcements: the first one and the nine repeats.
  EXPECT_EQ(fChanges.count(), seconds.size() + 1);
  EXPECT_EQ(timerIntervals().size(), seconds.size() + 1);  // and starts no other
}

TEST_F(DataiRatControllerTest, ANewPreferenceResetsTheBackOff) {
  preferWifiOverCellular();
  fClock->advance(5s);
  ASSERT_TRUE(fChanges.waitFor(2));
  fClock->advance(5s);
  ASSERT_TRUE(fChanges.waitFor(3));  // the next would come after 10 s
  notify({{1, kDataContextBB, 3}});   // followed already: announced, no timer
  EXPECT_EQ(fChanges.changes().back(), std::make_tuple(1, 0, 3));
  notify({{1, kDataContextTech, 8}});  // a mismatch again: the back-off starts over
  // Three before, one for the cellular preference and one for Wi-Fi again.
  EXPECT_EQ(fChanges.count(), 5u);
  // The fourth timer is 5000 again. Without the reset it would have been 30000, the step after
  // 10000.
  EXPECT_EQ(timerIntervals(), (std::vector<std::string>{"5000", "5000", "10000", "5000"}));
  // The same preference again is no change: announced, since it is still not followed, but
  // the pending timer stays.
  notify({{1, kDataContextTech, 8}});
  EXPECT_EQ(fChanges.count(), 6u);
  EXPECT_EQ(timerIntervals().size(), 4u);
}

TEST_F(DataiRatControllerTest, RefusedWifiIsAnnouncedOnceWithoutATimer) {
  // Set before the preference arrives, so the controller meets the refusal on its first check.
  fService.fPolicy->fTechAllowed = false;
  preferWifiOverCellular();
  EXPECT_EQ(fChanges.count(), 1u);
  EXPECT_TRUE(timerIntervals().empty());
  // Allowed later: the policy change announces it and starts the back-off.
  event::TechPolicyChanged(1u << kDataConnectionIM, true);
  settle();
  // The event carries a mask of connection types with one bit each. The bit for IM is turned back
  // into application type 1, which is what the line names.
  EXPECT_EQ(fLog->textsOf("DATA:iRatController:handlePolicyChanged_sync"),
            std::vector<std::string>{"iWLanPolicy value for critical appType 1 changed to true"});
  EXPECT_EQ(fChanges.count(), 2u);
  EXPECT_EQ(timerIntervals(), std::vector<std::string>{"5000"});
}

TEST_F(DataiRatControllerTest, APolicyChangeResetsTheBackOff) {
  preferWifiOverCellular();
  fClock->advance(5s);
  ASSERT_TRUE(fChanges.waitFor(2));
  // Two bits are set, but only IM belongs to a critical type, so one line is logged.
  event::TechPolicyChanged((1u << kDataConnectionIM) | (1u << kDataConnectionMMS), true);
  settle();
  EXPECT_EQ(fLog->count("iWLanPolicy value for critical appType 1 changed to true"), 1u);
  // The second timer followed the first firing and the third came from the reset. Without the
  // reset the third would have been 10000.
  EXPECT_EQ(timerIntervals(), (std::vector<std::string>{"5000", "5000", "5000"}));
  event::TechPolicyChanged(1u << kDataConnectionEm, false);  // refused: the timer goes, nothing new
  settle();
  EXPECT_EQ(fLog->count("iWLanPolicy value for critical appType 1 changed to false"), 1u);
  // The three are the first announcement, the repeat after 5 s and the one caused by the allowed
  // policy. The refusal adds none.
  EXPECT_EQ(fChanges.count(), 3u);
  fClock->advance(300s);
  settle();
  // The only firing is the one before the policy changes. 300 s is well beyond the 5 s that were
  // pending, so the timer was really cancelled.
  EXPECT_EQ(fLog->count("fiRatChangeTimer timer fired"), 1u);
  EXPECT_EQ(timerIntervals().size(), 3u);
}

TEST_F(DataiRatControllerTest, LowPowerIsQuietAndLeavingItReEvaluates) {
  event::enterLowPower();
  // Low power must have taken effect before the preference arrives, or it would be announced at
  // once.
  settle();
  preferWifiOverCellular();
  EXPECT_EQ(fChanges.count(), 0u);
  EXPECT_TRUE(timerIntervals().empty());
  event::exitLowPower();
  settle();
  // The preference was stored during low power, so leaving it announces the same values, reason 7
  // included, and starts the back-off at 5 s.
  EXPECT_EQ(fChanges.changes(), (std::vector<std::tuple<int, int, int>>{{1, 1, 7}}));
  EXPECT_EQ(timerIntervals(), std::vector<std::string>{"5000"});
  // Entering again cancels the back-off.
  event::enterLowPower();
  settle();
  fClock->advance(300s);
  settle();
  EXPECT_EQ(fLog->count("fiRatChangeTimer timer fired"), 0u);
  EXPECT_EQ(fChanges.count(), 1u);
}

TEST_F(DataiRatControllerTest, AnImsFeatureChangeResetsTheBackOffOnlyWhenItsValueMoves) {
  preferWifiOverCellular();
  fClock->advance(5s);
  ASSERT_TRUE(fChanges.waitFor(2));
  event::ImsFeatureChanged(1, 0);  // the stored value is 0: nothing
  settle();
  EXPECT_EQ(fChanges.count(), 2u);
  EXPECT_EQ(timerIntervals().size(), 2u);
  event::ImsFeatureChanged(0, 1);  // a new value: reset, announced, timer from the start
  settle();
  EXPECT_EQ(fChanges.count(), 3u);
  // The third entry shows the reset: the back-off would otherwise have gone on with 10000.
  EXPECT_EQ(timerIntervals(), (std::vector<std::string>{"5000", "5000", "5000"}));
  event::ImsFeatureChanged(5, 1);
  settle();
  EXPECT_EQ(fChanges.count(), 3u);
  event::ImsFeatureChanged(1, 0);  // cleared: the timer goes, nothing announced
  settle();
  fClock->advance(300s);
  settle();
  EXPECT_EQ(fChanges.count(), 3u);
  // Only the firing from the start of the test. The pending 5 s timer did not survive the cleared
  // value, even after 300 s.
  EXPECT_EQ(fLog->count("fiRatChangeTimer timer fired"), 1u);
}

TEST_F(DataiRatControllerTest, InvalidEntriesLeaveThePreferencesAlone) {
  // A valid preference is stored first, so the check below can tell "kept" from "never set".
  notify({{1, kDataContextBB, 1}});
  ASSERT_EQ(fChanges.count(), 1u);
  // The first two entries fail on the application type: 3 is refused too, although it can be
  // queried. The other three fail on the link type, as unknown is not accepted as a preference.
  notify({{3, kDataContextTech, 2}, {-1, kDataContextTech, 2}, {1, kDataContextUnknown, 2}, {1, 7, 2}, {2, -1, 2}});
  EXPECT_EQ(fLog->count("Got invalid app type"), 2u);
  EXPECT_EQ(fLog->count("Got invalid link type"), 3u);
  EXPECT_EQ(fChanges.count(), 1u);
  for (int app = 0; app < 3; ++app)
    EXPECT_EQ(onParent([&] { return fController->getiRatAppLinkType(app); }),
              app == 1 ? kDataContextBB : kDataContextUnknown);
  // The entries of one list are taken in order: a good one after bad ones still counts.
  notify({{7, kDataContextBB, 0}, {0, kDataContextTech, 4}});
  EXPECT_EQ(fChanges.changes().back(), std::make_tuple(0, 1, 4));
}

TEST_F(DataiRatControllerTest, ARegistrationReplaysTheStateAndResetsTheBackOff) {
  onParent([&] { fController->subscribeLineTypes({{1, 1}, {2, 0}}); });
  EXPECT_TRUE(onParent([&] { return fController->reportServiceStatus(2, 1); }));
  preferWifiOverCellular();
  // Drops the messages sent while the state was built up, so only the replay is compared.
  fClient->take();
  fClock->advance(5s);
  ASSERT_TRUE(fChanges.waitFor(2));
  fController->handleVEMORegistered();
  settle();
  // The whole state is sent again, changed or not, subscriptions before statuses and each in
  // ascending type order. Type 0 was never subscribed or reported and is absent.
  EXPECT_EQ(fClient->take(),
            (std::vector<std::string>{message(400, subscription(1, 1, 1) + "," + subscription(2, 0, 1)),
                                      message(401, status(1, kDataContextBB, "c1", 0) + "," +
                                                       status(2, kDataContextUnknown, "", 1))}));
  // The pending timer went with the reset; the next check starts over at 5 s.
  fClock->advance(300s);
  settle();
  // The one firing came before the registration. The timer pending at that moment is gone, and the
  // registration itself started no new one.
  EXPECT_EQ(fLog->count("fiRatChangeTimer timer fired"), 1u);
  // This equals the stored status, but the report still checks the preference again and starts the
  // third timer, at 5000 and not 10000.
  EXPECT_TRUE(reportStatus(kDataConnectionIM, kDataContextBB, kDataContextBB, "c1"));
  EXPECT_EQ(timerIntervals(), (std::vector<std::string>{"5000", "5000", "5000"}));
}

TEST_F(DataiRatControllerTest, DestructionCancelsTheTimerAndShutsTheClientDown) {
  preferWifiOverCellular();
  std::shared_ptr<RecordingClient> client = fClient;
  destroy();
  // Nothing else is recorded: preferWifiOverCellular took the status message, and a preference
  // sends nothing to the manager.
  EXPECT_EQ(client->take(), std::vector<std::string>{"shutdown"});
  EXPECT_EQ(fLog->count("Timer:iRat Change checking timer destroyed"), 1u);
  // Work that reaches the gone controller's queue does nothing.
  event::enterLowPower();
  event::TechPolicyChanged(1u << kDataConnectionIM, true);
  fClock->advance(300s);
  // settle() needs the controller, so the parent's queue is flushed instead; the controller's
  // queue targeted it.
  fParent.executeBlockAndWait([] {});
  EXPECT_EQ(fLog->count("fiRatChangeTimer timer fired"), 0u);
  EXPECT_EQ(fChanges.count(), 1u);
}

TEST(DataiRatControllerWithoutParent, ItsCallersRunOnItsOwnQueue) {
  wdtest::TempRoot root;
  PolicyService service;
  std::shared_ptr<RecordingClient> client;
  // With no parent there is no data service queue, so the controller's own queue is the one its
  // callers must be on.
  auto controller = std::make_shared<DataiRatController>(service, nullptr, [&](DataiRatClientHandler& h) {
    client = std::make_shared<RecordingClient>(h);
    return client;
  });
  EXPECT_EQ(controller->getQueue()->target(), nullptr);
  controller->executeBlockAndWait([&] { EXPECT_TRUE(controller->reportServiceStatus(1, 1)); });
  // The start is queued by the constructor and so comes before the status. Nothing was taken yet,
  // hence two.
  ASSERT_TRUE(client->waitFor(2));
  EXPECT_EQ(client->take(), (std::vector<std::string>{"start", message(401, status(1, kDataContextUnknown, "", 1))}));
  // Dropped on the test's thread. The shutdown is already recorded when reset() returns, so no
  // wait is needed.
  controller.reset();
  EXPECT_EQ(client->take(), std::vector<std::string>{"shutdown"});
}

using DataiRatControllerDeathTest = DataiRatControllerTest;

// The alias gives the suite a name ending in DeathTest, and googletest runs such suites before the
// others.
TEST_F(DataiRatControllerDeathTest, ReportsOffTheDataServiceQueueStop) {
  // The "threadsafe" style runs the test binary again for each death check instead of only
  // forking, which matters because the fixture's monitors may have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Called on the test's thread and not through onParent. The empty pattern matches any output, so
  // only the death itself is checked.
  EXPECT_DEATH(fController->reportServiceStatus(1, 1), "");
  EXPECT_DEATH(fController->getiRatAppLinkType(1), "");
}

}  // namespace
