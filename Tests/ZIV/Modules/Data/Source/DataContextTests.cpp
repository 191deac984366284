// Data contexts: the arbitration between settings by priority, the hand-over of a context taken
// down for waiting settings, the hand-over to another context of the index, and the queries and
// dump of the base.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace {

using wdtest::data::RecordingSettingsObserver;
using wdtest::data::apnNamed;
using wdtest::data::ScopedCollocations;
using wdtest::data::TestContext;
using wdtest::data::TestSettings;

// Gives each test a context on index 1, the collocation it reports to, and a log capture. Tests
// set the context's public fields directly to start from a chosen state, then call one operation
// and compare fields, the settings' fEvents, fDeactivations and the captured log.
class DataContextTest : public testing::Test {
 protected:
  // The name becomes the APN name and also the tail of the logger name, so settings("a", 1) shows
  // up in log lines as "Settings:1:tech:a". A higher priority number wins.
  std::shared_ptr<TestSettings> settings(const std::string& name, uint32_t priority) {
    return std::make_shared<TestSettings>(fContext, "tech", priority, kDataContextTech, apnNamed(name));
  }
  // The tag ends in the operation's name, so this returns the lines of that one operation. Lines
  // of dump() carry the bare "DATA:" tag and have to be read from fLog directly.
  std::vector<std::string> linesOf(const std::string& operation) {
    return fLog->textsOf("DATA:TestContext:1:" + operation);
  }

  // Member order matters: a context needs the collocation of its index when it is constructed, so
  // fCollocations must stand before fContext. Destruction runs in reverse, which keeps the
  // collocations and the log capture in place until the context is gone.
  wdtest::ScopedLogCapture fLog;
  ScopedCollocations fCollocations{2};
  wdtest::data::RecordingCollocation* fCollocation = &fCollocations[1];
  TestContext fContext{1};
};

// The two comparisons treat a tie differently. Against the holder, an equal priority wins: 1
// against 1 replaces A at once, with no deactivation. Against waiting settings, an equal priority
// loses: 5 against P's 5 is rejected. A newcomer that outranks a holder has to wait, and a
// deactivation is requested only when nobody was waiting before; B with 6 displaces P without a
// second request.
TEST_F(DataContextTest, GrabsArbitrateByUnsignedPriority) {
  const std::string requested = "kDataProtocolFamilyAny, kDataContextDeactivateRequestedByOtherSettings, Wendmire";
  struct Case {
    const char* name;
    bool busy;     // the context is not idle
    bool active;   // A is the active settings
    bool pending;  // P (priority 5) is pending
    // The 0x80000000 rows pin the unsigned comparison. As unsigned it is 2147483648 and beats 1,
    // so B waits and A is disconnected; read as a signed 32-bit number it would be negative and
    // lose, and both rows would turn round.
    uint32_t aPriority;
    char newcomer;  // 'A', 'P' or 'B'
    uint32_t bPriority;
    const char* line;     // after "by ...", or "" for none
    char activeAfter;     // 'A', 'B' or 0 for none
    char pendingAfter;    // 'P', 'B' or 0
    // An empty string means the settings must not be told anything. Waiting is silent too: B gets
    // neither event when it becomes pending.
    const char* aEvents;  // what A, P and B were told, as "g" (grabbed) and "r" (rejected)
    const char* pEvents;
    const char* bEvents;
    bool deactivated;
  } cases[] = {
      {"idle context grants", false, false, false, 1, 'B', 0, "", 'B', 0, "", "", "g", false},
      {"idle context replaces a stale holder untold", false, true, false, 1, 'B', 0, "", 'B', 0, "", "", "g", false},
      {"busy without holder lets it go", true, false, false, 1, 'B', 0,
       " nothing is trying to use us and we are already in use by it, letting it go", 'B', 0, "", "", "g", false},
      {"the holder again", true, true, false, 1, 'A', 0,
       " Settings:1:tech:a is trying to use us and we are already in use by it, letting it go", 'A', 0, "g", "", "",
       false},
      {"the holder again while one waits", true, true, true, 1, 'A', 0,
       " Settings:1:tech:a is trying to use us and we are already in use by it, letting it go", 'A', 'P', "g", "", "",
       false},
      {"equal priority replaces", true, true, false, 1, 'B', 1, "replacing Settings:1:tech:a with Settings:1:tech:b",
       'B', 0, "r", "", "g", false},
      {"higher priority waits and disconnects", true, true, false, 1, 'B', 2,
       " Settings:1:tech:b is trying to use us while we are in use by Settings:1:tech:a, pending first and "
       "disconnecting second",
       'A', 'B', "", "", "", true},
      {"priorities compare unsigned", true, true, false, 1, 'B', 0x80000000u,
       " Settings:1:tech:b is trying to use us while we are in use by Settings:1:tech:a, pending first and "
       "disconnecting second",
       'A', 'B', "", "", "", true},
      {"lower priority is rejected", true, true, false, 0x80000000u, 'B', 1,
       " Settings:1:tech:b is trying to use us while we are in use by Settings:1:tech:a, rejecting first", 'A', 0, "",
       "", "r", false},
      {"the pending one again", true, true, true, 1, 'P', 0,
       " Settings:1:tech:p is already pending and we are in use by Settings:1:tech:a, keep pending", 'A', 'P', "", "",
       "", false},
      {"higher than pending replaces it", true, true, true, 1, 'B', 6,
       " Settings:1:tech:b is trying to use us and we are already in use by Settings:1:tech:a and Settings:1:tech:p is "
       "pending, rejecting third and pending first",
       'A', 'B', "", "r", "", false},
      {"equal to pending loses", true, true, true, 1, 'B', 5,
       " Settings:1:tech:b is trying to use us and we are already in use by Settings:1:tech:a and Settings:1:tech:p is "
       "pending, rejecting first",
       'A', 'P', "", "", "r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one context and one log, and both records accumulate, so they are emptied
    // before each row.
    fLog->clear();
    fContext.fDeactivations.clear();
    // All three settings are built for every row, even when the row leaves some out, so that the
    // checks below can also show that an uninvolved one was told nothing.
    auto a = settings("a", c.aPriority);
    auto p = settings("p", 5);
    auto b = settings("b", c.bPriority);
    fContext.fState = c.busy ? kDataContextStateActive : kDataContextStateIdle;
    // Assigning the fields bypasses grabDataContext, so A and P start with empty fEvents and any
    // event found later comes from the single grab under test.
    fContext.fActiveDataSettings = c.active ? a : nullptr;
    fContext.fPendingDataSettings = c.pending ? p : nullptr;
    // The three names are lvalues of the same type, so this is a reference to one of them and not
    // a copy. 'B' is the fallback for any other letter.
    auto& newcomer = c.newcomer == 'A' ? a : c.newcomer == 'P' ? p : b;
    fContext.grabDataContext(newcomer);

    // Every grab first logs who asks; the decision, if the row expects one, is a second line. An
    // idle context grants without that second line.
    std::vector<std::string> lines{"by " + newcomer->getLoggerName()};
    if (*c.line) lines.push_back(c.line);
    EXPECT_EQ(linesOf("grabDataContext"), lines);
    // The explicit return type turns the test's own settings into the interface reference held by
    // the context, and 0 into null, so both sides compare as the same type.
    auto pick = [&](char which) -> DataSettingsInterfaceRef {
      return which == 'A' ? a : which == 'P' ? p : which == 'B' ? b : nullptr;
    };
    EXPECT_EQ(fContext.fActiveDataSettings, pick(c.activeAfter));
    EXPECT_EQ(fContext.fPendingDataSettings, pick(c.pendingAfter));
    // Only "grabbed" gives "g"; any other event counts as "r". The order is kept, so an extra or
    // repeated event also fails the row.
    auto told = [](const TestSettings& s) {
      std::string out;
      for (const auto& e : s.fEvents) out += e == "grabbed" ? "g" : "r";
      return out;
    };
    EXPECT_EQ(told(*a), c.aEvents);
    EXPECT_EQ(told(*p), c.pEvents);
    EXPECT_EQ(told(*b), c.bEvents);
    EXPECT_EQ(fContext.fDeactivations,
              c.deactivated ? std::vector<std::string>{requested} : std::vector<std::string>{});
    // The context shares ownership of what it holds, so without this the last row's settings would
    // live on in the fixture after the loop.
    fContext.fActiveDataSettings = nullptr;
    fContext.fPendingDataSettings = nullptr;
  }
}

TEST_F(DataContextTest, WaitingSettingsGetTheContextWhenItGoesIdle) {
  auto a = settings("a", 1);
  auto b = settings("b", 5);
  fContext.fState = kDataContextStateActive;
  // A busy context without a holder grants at once, which makes A the holder. B then outranks it
  // with 5 against 1 and has to wait.
  fContext.grabDataContext(a);
  fContext.grabDataContext(b);
  ASSERT_EQ(fContext.fPendingDataSettings, b);
  // Going idle moves the waiting settings into the active slot and tells them. A loses the context
  // without a "rejected" event, as the check of its events shows.
  fContext.becomeIdle();
  EXPECT_EQ(fContext.fActiveDataSettings, b);
  EXPECT_EQ(fContext.fPendingDataSettings, nullptr);
  EXPECT_EQ(b->fEvents, std::vector<std::string>{"grabbed"});
  EXPECT_EQ(a->fEvents, std::vector<std::string>{"grabbed"});
  fLog->clear();
  fContext.becomeIdle();  // nothing waits any more
  EXPECT_EQ(b->fEvents, std::vector<std::string>{"grabbed"});
  // B is still the active settings in the dump: a second idle with nobody waiting does not clear
  // the holder.
  fContext.dump();
  EXPECT_EQ(
      fLog->textsOf("DATA:"),
      (std::vector<std::string>{"TestContext:1:", "\tfActiveDataSettings=Settings:1:tech:b, fPendingDataSettings=NULL",
                                "\tfLastActivateError=kNoError, fActivateErrorCount=0"}));
}

// Priority plays no part on an idle context: B with 1 gets it although P waits with 5. P must be
// told "rejected", or it would wait for a grant that never comes.
TEST_F(DataContextTest, AnIdleGrabNeverLeavesWaitingSettingsWaiting) {
  // A subclass that forgot to hand the idle context on: the waiting settings are told at once.
  auto p = settings("p", 5);
  auto b = settings("b", 1);
  fContext.fState = kDataContextStateIdle;
  fContext.fPendingDataSettings = p;
  fContext.grabDataContext(b);
  EXPECT_EQ(p->fEvents, std::vector<std::string>{"rejected"});
  EXPECT_EQ(b->fEvents, std::vector<std::string>{"grabbed"});
  EXPECT_EQ(fContext.fPendingDataSettings, nullptr);
  EXPECT_EQ(fContext.fActiveDataSettings, b);
}

// Both calls act only if the settings passed in are the ones in the slot concerned. The stranger's
// higher priority of 9 gives it no right to release A's hold.
TEST_F(DataContextTest, ReleaseAndCancelTouchOnlyTheirOwnSettings) {
  auto a = settings("a", 1);
  auto p = settings("p", 5);
  auto stranger = settings("s", 9);
  fContext.fState = kDataContextStateActive;
  fContext.fActiveDataSettings = a;
  fContext.fPendingDataSettings = p;
  fContext.releaseDataContext(stranger);
  EXPECT_EQ(fContext.fActiveDataSettings, a);
  EXPECT_EQ(fContext.fPendingDataSettings, p);
  EXPECT_TRUE(fContext.fDeactivations.empty());
  fContext.cancelGrabDataContext(p);
  EXPECT_EQ(fContext.fPendingDataSettings, nullptr);
  EXPECT_EQ(linesOf("cancelGrabDataContext"), std::vector<std::string>{"canceling pending Settings:1:tech:p"});
  // Release by the holder empties the active slot and requests a deactivation for any family. The
  // list checked below has that one entry, so cancelling the pending settings requested none.
  fContext.releaseDataContext(a);
  EXPECT_EQ(fContext.fActiveDataSettings, nullptr);
  EXPECT_EQ(fContext.fDeactivations,
            std::vector<std::string>{"kDataProtocolFamilyAny, kDataContextDeactivateDataSettings, Wendmire"});
}

TEST_F(DataContextTest, EmptySettingsAndAMissingCollocationStopTheProcess) {
  // This style runs the child as a fresh start of the test program instead of continuing from a
  // fork. Googletest restores the flag after the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads live in the child too
  // EXPECT_DEATH matches its pattern against the child's stderr, so logging is redirected there
  // first. The redirection happens in the child and leaves this process's log capture alone.
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        fContext.grabDataContext(nullptr);
      },
      "We can not be called without DataSettings");
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        TestContext orphan(7);
      },
      "no collocation for context 7");
}

// The paired phone's Wi-Fi calling settings, as a test sets them.
class FakeTechSettings final : public PhoneServicesInterface {
 public:
  // The body is the inside of the plist's top dictionary, so a test passes only key and value
  // elements. The parsed dictionary is owned by this object and released in the destructor.
  explicit FakeTechSettings(const char* body) {
    const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") +
                             body + "</dict></plist>";
    fTech = static_cast<TsDictionaryRef>(
        TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr));
  }
  ~FakeTechSettings() override { TsRelease(fTech); }
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  // Each caller gets a reference of its own to release; the extra retain keeps fTech valid for
  // later calls and for the destructor.
  TsDictionaryRef copyTechSettings() override { return static_cast<TsDictionaryRef>(TsRetain(fTech)); }

 private:
  TsDictionaryRef fTech;
};

// A conflict always takes down a context that ran on the family and notifies the collocation.
// Without a conflict it is taken down only if DisconnectPreviousPathWhenHandover is true, and no
// notification is posted. The activation flags of the named families are cleared either way,
// except that kDataProtocolFamilyAny deactivates but leaves both flags as they were.
TEST_F(DataContextTest, HandOverToOtherTakesTheContextDownOnlyWhenItRanThere) {
  const std::string conflict = "kDataProtocolFamilyIPv4, kDataContextDeactivateHandoverConflict, Wendmire";
  const std::string handover = "kDataProtocolFamilyIPv4, kDataContextDeactivateHandover, Wendmire";
  struct Case {
    const char* name;
    bool v4;
    bool v6;
    DataProtocolFamily family;
    bool withConflict;
    const char* setting;  // the tech settings' body, or null for none
    std::vector<std::string> deactivations;
    std::vector<std::string> collocation;
    bool v4After;
    bool v6After;
  } cases[] = {
      {"not on IPv4", false, true, kDataProtocolFamilyIPv4, true, nullptr, {}, {}, false, true},
      {"conflict",
       true,
       true,
       kDataProtocolFamilyIPv4,
       true,
       nullptr,
       {conflict},
       {"postPdpContextStateChangeNotification(context switch over, false, true)"},
       false,
       true},
      {"no conflict, setting absent", true, false, kDataProtocolFamilyIPv4, false, nullptr, {}, {}, false, false},
      {"no conflict, setting false",
       true,
       false,
       kDataProtocolFamilyIPv4,
       false,
       "<key>DisconnectPreviousPathWhenHandover</key><false/>",
       {},
       {},
       false,
       false},
      {"no conflict, setting true",
       true,
       false,
       kDataProtocolFamilyIPv4,
       false,
       "<key>DisconnectPreviousPathWhenHandover</key><true/>",
       {handover},
       {},
       false,
       false},
      {"both families",
       true,
       true,
       kDataProtocolFamilyIPv4v6,
       true,
       nullptr,
       {"kDataProtocolFamilyIPv4v6, kDataContextDeactivateHandoverConflict, Wendmire"},
       {"postPdpContextStateChangeNotification(context switch over, false, true)"},
       false,
       false},
      {"any clears nothing",
       true,
       false,
       kDataProtocolFamilyAny,
       true,
       nullptr,
       {"kDataProtocolFamilyAny, kDataContextDeactivateHandoverConflict, Wendmire"},
       {"postPdpContextStateChangeNotification(context switch over, false, true)"},
       true,
       false},
      {"no family at all", true, true, static_cast<DataProtocolFamily>(4), true, nullptr, {}, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeTechSettings> tech;
    if (c.setting) tech = std::make_shared<FakeTechSettings>(c.setting);
    // Rows without a setting bind null, which also removes the settings of the row before. The
    // local pointer keeps the fake alive until the row's checks are done.
    PhoneServicesInterface::bind(tech);
    fContext.fDeactivations.clear();
    fCollocation->fCalls.clear();
    fContext.fIsActivatedV4 = c.v4;
    fContext.fIsActivatedV6 = c.v6;
    // The answer is true even where nothing was taken down, so a caller cannot learn from it
    // whether a deactivation was requested.
    EXPECT_TRUE(fContext.handOverToOther(c.family, c.withConflict));
    EXPECT_EQ(fContext.fDeactivations, c.deactivations);
    EXPECT_EQ(fCollocation->fCalls, c.collocation);
    EXPECT_EQ(fContext.fIsActivatedV4, c.v4After);
    EXPECT_EQ(fContext.fIsActivatedV6, c.v6After);
  }
  // The binding is shared by the whole process, so it is cleared here to keep it from reaching
  // later tests.
  PhoneServicesInterface::bind(nullptr);
}

TEST_F(DataContextTest, TheInterfaceIsNamedAfterTheIndex) {
  EXPECT_EQ(fContext.getContextId(), 1);
  EXPECT_EQ(fContext.getInterfaceName(), "pdp_ip1");
  // The qualified name calls the base implementation directly, whatever TestContext does with this
  // method.
  fContext.DataContext::processDataTransferFailure();
  EXPECT_EQ(linesOf("processDataTransferFailure"), std::vector<std::string>{"pdp=1, interface=pdp_ip1"});
  fContext.dump();
  EXPECT_EQ(fLog->textsOf("DATA:"),
            (std::vector<std::string>{"TestContext:1:", "\tfActiveDataSettings=NULL, fPendingDataSettings=NULL",
                                      "\tfLastActivateError=kNoError, fActivateErrorCount=0"}));
}

// Settings need the preference when an observer registered on them requires it. Any such settings
// fail with a preference of 0 and pass with 4; settings without such an observer, and null
// settings, pass even with 0.
TEST_F(DataContextTest, TheImsPreferenceIsNeededOnlyBySettingsThatRequireIt) {
  auto plain = settings("plain", 0);
  auto ims = settings("ims", 0);
  RecordingSettingsObserver im("Connection:iw5", kDataConnectionIM, dispatch::createSerialQueue("test.ims"));
  im.fRequiresImsPref = true;
  ims->registerObserver(&im);
  struct Case {
    std::shared_ptr<TestSettings> settings;
    uint64_t pref;
    ZIVError expected;
  } cases[] = {{ims, 0, kImsPrefUnavailable}, {ims, 4, kNoError}, {plain, 0, kNoError}, {nullptr, 0, kNoError}};
  for (const Case& c : cases) {
    fContext.fImsPref = c.pref;
    EXPECT_EQ(fContext.checkImsPref(c.settings), c.expected);
  }
  // The settings were given a raw pointer, and im is destroyed before ims because it was declared
  // later, so it must be unregistered first.
  ims->unregisterObserver(&im);
}

TEST_F(DataContextTest, CollocationAnswersComeFromTheActiveSettings) {
  auto a = std::make_shared<TestSettings>(fContext, "tech", 0, kDataContextTech, apnNamed("ims"));
  RecordingSettingsObserver im("Connection:iw5", kDataConnectionIM, dispatch::createSerialQueue("test.ims"));
  im.fMask = connectionTypeToMask(kDataConnectionIM);
  im.fAsserted = true;
  a->registerObserver(&im);
  // Without active settings each query has a neutral answer: mask 0, not asserted, an empty name,
  // an unknown type and no handover.
  EXPECT_EQ(fContext.getConnectionMask(), 0u);
  EXPECT_FALSE(fContext.isAsserted());
  EXPECT_EQ(fContext.getApnName(), "");
  EXPECT_EQ(fContext.getPreferredContextType(kDataContextBB), kDataContextUnknown);
  EXPECT_FALSE(fContext.isHandoverAllowed());
  // These settings do not hold the context yet, so their update must not reach the collocation.
  // The same call is passed on once they are active.
  fContext.dataContextAssertionUpdate(a, true);
  EXPECT_TRUE(fCollocation->fCalls.empty());

  fContext.fActiveDataSettings = a;
  EXPECT_EQ(fContext.getConnectionMask(), connectionTypeToMask(kDataConnectionIM));
  EXPECT_EQ(im.fCalls.back(), "getConnectionMask(these)");
  EXPECT_TRUE(fContext.isAsserted());
  EXPECT_EQ(fContext.getApnName(), "ims");
  fContext.dataContextAssertionUpdate(a, false);
  fContext.setProtocolAvailable("why");
  EXPECT_EQ(fCollocation->fCalls,
            (std::vector<std::string>{"assertionUpdate(false, true)", "setProtocolAvailable(why)"}));
  fContext.fLastActivateError = kTemporaryFailure;
  fContext.fActivateErrorCount = 3;
  fContext.resetActivationErrors();
  EXPECT_EQ(fContext.fLastActivateError, kNoError);
  EXPECT_EQ(fContext.fActivateErrorCount, 0);
  EXPECT_TRUE(fContext.handOverToOtherFailed(kDataProtocolFamilyIPv4));
  EXPECT_FALSE(fContext.hasPendingWork());
  EXPECT_EQ(fContext.getActivationFailureCause(), static_cast<uint32_t>(kDataContextTech));
  // The fixture's context still holds these settings as active, so they outlive the observer on
  // this stack frame and must let go of its pointer here.
  a->unregisterObserver(&im);
}

// The context's monitor hangs below the driver's, which hangs below the controller's. Blocks given
// to the context must therefore run on the controller's queue, two levels up, and never at the
// same time as the controller's own blocks.
TEST_F(DataContextTest, TheMonitorRunsSerialisedWithTheControllersQueue) {
  hvu::concurrency::Monitor controller("DataServiceInterface");
  hvu::concurrency::Monitor driver("TechDataDriver", &controller);
  TestContext context(1, &driver);
  EXPECT_EQ(context.getName(), "TestContext:1");
  // The context has two names: its own, with the index, used in log tags, and that of its monitor,
  // reached through the cast.
  EXPECT_EQ(static_cast<hvu::concurrency::Monitor&>(context).getName(), "DataContextInterface");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> offQueue{false};
  auto block = [&](bool onContext) {
    // onContext is copied because the parameter is gone when the block runs. The rest is captured
    // by reference and stays valid only because the test waits for all blocks before it returns.
    return [&, onContext] {
      // fetch_add returns the count before the addition, so anything but 0 means another block was
      // inside at that moment. The yield below widens the window in which an overlap would show.
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (onContext && !controller.getQueue()->isCurrent()) offQueue = true;
      std::this_thread::yield();
      inside.fetch_sub(1);
    };
  };
  for (int i = 0; i < 200; ++i) {
    context.executeBlock(block(true));
    controller.executeBlock(block(false));
  }
  // Empty blocks queued behind the others: when both waits return, the earlier blocks have run.
  // Without them the flags would be read too early and blocks could touch locals that no longer
  // exist.
  context.executeBlockAndWait([] {});
  controller.executeBlockAndWait([] {});
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offQueue);
}

}  // namespace
