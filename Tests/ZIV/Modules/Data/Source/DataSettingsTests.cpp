// Data settings: naming, the observers, the state changes the context reports cause, the
// fan-out and the failure passes, and the answers without observers or APN. Every call runs on
// one serial queue, as the controller's and the driver's calls do.
#include <gtest/gtest.h>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Events/PacketDataEvents.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace {

using wdtest::data::RecordingSettingsObserver;
using wdtest::data::ScopedCollocations;
using wdtest::data::TestContext;
using wdtest::data::TestSettings;

// Each test gets its own log capture, queue, collocations, context and settings. Members are built
// in the order they are declared and torn down in reverse, so the order matters: fCollocation
// points into fCollocations, and fSettings works with fContext and logs into fLog, so all three
// must come before their users.
class DataSettingsTest : public testing::Test {
 protected:
  DataSettingsTest() {
    auto apn = std::make_shared<APNInfo>();
    apn->fApn = "ims";
    fSettings = std::make_shared<TestSettings>(fContext, "tech", 0, kDataContextTech, apn);
  }
  // Waits until the work has run. That is why the tests can capture locals by reference and read
  // the results right after the call.
  void run(const std::function<void()>& work) { fQueue->sync(work); }
  // Finds only lines logged under the name that index 0, kind "tech" and APN "ims" give. Settings
  // with another name need fLog asked directly.
  std::vector<std::string> linesOf(const std::string& operation) {
    return fLog->textsOf("DATA:Settings:0:tech:ims:" + operation);
  }
  // The observer shares the fixture's queue, so its fOffQueue counts calls that arrive anywhere
  // else. The test owns it and hands the settings a raw pointer, so nothing may be reported to the
  // settings once a registered observer is gone.
  std::unique_ptr<RecordingSettingsObserver> observer(const std::string& name, DataConnectionType type) {
    return std::make_unique<RecordingSettingsObserver>(name, type, fQueue);
  }

  wdtest::ScopedLogCapture fLog;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.settings");
  // Two collocations match the two context indexes in use: 0 for the fixture's context and 1 for
  // the second context of the death test.
  ScopedCollocations fCollocations{2};
  wdtest::data::RecordingCollocation* fCollocation = &fCollocations[0];
  TestContext fContext{0};
  std::shared_ptr<TestSettings> fSettings;
};

TEST_F(DataSettingsTest, TheNameIsIndexKindAndAPN) {
  EXPECT_EQ(fSettings->getName(), "Settings:0:tech:ims");
  EXPECT_EQ(fSettings->getLoggerName(), "DATA:Settings:0:tech:ims");
  // Without an APN the last part is empty but its colon stays.
  EXPECT_EQ(dataSettingsName(3, "tech", nullptr), "Settings:3:tech:");
  run([&] {
    // Three calls leave one log line: 0 is already the priority from the constructor, the first 5
    // is a change, and the second 5 is not.
    fSettings->setPriority(0);
    fSettings->setPriority(5);
    fSettings->setPriority(5);
  });
  EXPECT_EQ(linesOf("setPriority"), std::vector<std::string>{"priority changed from 0 to 5"});
}

TEST_F(DataSettingsTest, ObserversRegisterOnce) {
  auto a = observer("Connection:A", kDataConnectionInternet);
  auto b = observer("Connection:B", kDataConnectionMMS);
  run([&] {
    fSettings->registerObserver(a.get());
    // The repeat is refused with an error line. Had it been stored twice, the single report below
    // would reach A twice.
    fSettings->registerObserver(a.get());
    fSettings->unregisterObserver(b.get());
    fSettings->handleDataContextNoEffect();
    fSettings->unregisterObserver(a.get());
    // Sent after A has left, so it must add nothing: of the two reports A hears only the first.
    fSettings->handleDataContextNoEffect();
  });
  EXPECT_EQ(linesOf("registerObserver"), (std::vector<std::string>{"Connection:A registered with us",
                                                                   "ERROR: Connection:A already registered with us"}));
  EXPECT_EQ(linesOf("unregisterObserver"), (std::vector<std::string>{"ERROR: Connection:B is not registered with us",
                                                                     "Connection:A unregistered with us"}));
  EXPECT_EQ(a->events(), std::vector<std::string>{"noEffect"});
  EXPECT_EQ(a->fOffQueue, 0);
}

TEST_F(DataSettingsTest, ContextReportsMoveTheStateAndReachEveryObserver) {
  // Each row sets its own starting state, so no row depends on the one before. The disconnect and
  // pco rows expect the state to stay as it was. The disconnect numbers show up any narrowing on
  // the way: 70000 would become 4464 in 16 bits, and 513 would become 1 in 8 bits.
  struct Case {
    const char* name;
    std::function<void(DataSettings&)> report;
    DataSettingsState before;
    DataSettingsState after;
    const char* event;  // what each observer hears
  } cases[] = {
      {"activated", [](DataSettings& s) { s.handleDataContextActivated(); }, kDataSettingsStateActivating,
       kDataSettingsStateActive, "activated"},
      {"deactivated", [](DataSettings& s) { s.handleDataContextDeactivated(); }, kDataSettingsStateActive,
       kDataSettingsStateIdle, "deactivated"},
      {"aborted", [](DataSettings& s) { s.handleDataContextAborted(); }, kDataSettingsStateActivating,
       kDataSettingsStateIdle, "aborted"},
      {"network disconnect", [](DataSettings& s) { s.handleDataContextNetworkDisconnect(70000, 9, 513); },
       kDataSettingsStateActive, kDataSettingsStateActive, "networkDisconnect(70000, 9, 513)"},
      {"pco", [](DataSettings& s) { s.handleDidGetPcoInfo(1, 2); }, kDataSettingsStateActive, kDataSettingsStateActive,
       "pco"},
  };
  auto a = observer("Connection:A", kDataConnectionInternet);
  auto b = observer("Connection:B", kDataConnectionMMS);
  run([&] {
    fSettings->registerObserver(a.get());
    fSettings->registerObserver(b.get());
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registration and the earlier rows leave calls behind; clearing them makes the exact
    // comparison below cover this row alone.
    a->fCalls.clear();
    b->fCalls.clear();
    run([&] {
      fSettings->setDataSettingsState(c.before);
      c.report(*fSettings);
      EXPECT_EQ(fSettings->getDataSettingsState(), c.after);
      EXPECT_EQ(fSettings->isActive(), c.after == kDataSettingsStateActive);
    });
    EXPECT_EQ(a->events(), std::vector<std::string>{c.event});
    EXPECT_EQ(b->events(), std::vector<std::string>{c.event});
  }
  // fEvents is not cleared between rows, so this covers the whole table: only the deactivated and
  // aborted reports reach the subclass hooks, once each.
  EXPECT_EQ(fSettings->fEvents, (std::vector<std::string>{"onDeactivated", "onAborted"}));
  // Every change is logged, also one to the same state.
  run([&] {
    // The pco row left the state Active, so this call logs a move from Active to Idle. The report
    // after it then logs the Idle to Idle line that is checked as the last one.
    fSettings->setDataSettingsState(kDataSettingsStateIdle);
    fSettings->handleDataContextDeactivated();
  });
  EXPECT_EQ(linesOf("setDataSettingsState").back(), "kDataSettingsStateIdle to kDataSettingsStateIdle");
  EXPECT_EQ(a->fOffQueue + b->fOffQueue, 0);
}

TEST_F(DataSettingsTest, AnActivationFailureAnswersWhetherAnObserverTookIt) {
  auto a = observer("Connection:A", kDataConnectionInternet);
  auto b = observer("Connection:B", kDataConnectionMMS);
  // Starts as the opposite of the expected answer, so a false below must come from the call.
  bool handled = true;
  run([&] {
    fSettings->registerObserver(a.get());
    fSettings->registerObserver(b.get());
    handled = fSettings->handleDataContextActivateFailed(kResourcesUnavailable, 77);
  });
  EXPECT_FALSE(handled);
  EXPECT_EQ(fSettings->getDataSettingsState(), kDataSettingsStateActivateFailed);
  EXPECT_EQ(linesOf("handleDataContextActivateFailed"), std::vector<std::string>{" with kResourcesUnavailable"});
  EXPECT_EQ(a->events(), std::vector<std::string>{"activateFailed(kResourcesUnavailable, 77)"});
  // Only B takes the failure and A still answers false. One observer is enough to turn the answer
  // to true, whichever of them is asked first.
  b->fAffected = true;
  run([&] { handled = fSettings->handleDataContextActivateFailed(kResourcesUnavailable, 77); });
  EXPECT_TRUE(handled);
}

TEST_F(DataSettingsTest, AFanOutWalksTheObserversAsTheyWereWhenItStarted) {
  auto a = observer("Connection:A", kDataConnectionInternet);
  auto b = observer("Connection:B", kDataConnectionMMS);
  auto c = observer("Connection:C", kDataConnectionVVM);
  // Whichever of A and B the set orders first, A's first call drops B and adds C.
  a->fOnCall = [&] {
    // The observer clears fOnCall before running it, so this happens once, and name queries do not
    // trigger it. B is still called after being unregistered when A comes first, so an observer
    // dropped during a fan-out must stay alive until that fan-out ends.
    fSettings->unregisterObserver(b.get());
    fSettings->registerObserver(c.get());
  };
  run([&] {
    fSettings->registerObserver(a.get());
    fSettings->registerObserver(b.get());
    fSettings->handleDataContextActivated();
  });
  EXPECT_EQ(a->events(), std::vector<std::string>{"activated"});
  EXPECT_EQ(b->events(), std::vector<std::string>{"activated"});
  EXPECT_TRUE(c->events().empty());
  // A second fan-out starts from the changed set: B is out and C is in.
  run([&] { fSettings->handleDataContextNoEffect(); });
  EXPECT_EQ(b->events(), std::vector<std::string>{"activated"});
  EXPECT_EQ(c->events(), std::vector<std::string>{"noEffect"});
}

TEST_F(DataSettingsTest, FailurePassesOrTheAnswersAndPostOnceForTheMask) {
  // The four failure reports share one contract, so they run through the same cases. The wrappers
  // hide their different signatures, and `event` is the call the observers record.
  struct Pass {
    const char* name;
    std::function<bool(DataSettings&, bool post)> run;
    const char* event;
  } passes[] = {
      {"throttling",
       [](DataSettings& s, bool post) { return s.handleDataContextInThrottling(kTemporaryFailure, post); },
       "inThrottling"},
      {"data off", [](DataSettings& s, bool post) { return s.handleDataContextDataOff(kTemporaryFailure, post); },
       "dataOff"},
      {"bearer",
       [](DataSettings& s, bool post) { return s.handleDataContextBearerUnavailability(kTemporaryFailure, post); },
       "bearerUnavailability"},
      {"roaming",
       [](DataSettings& s, bool post) {
         // The observers receive the roaming error as an int32_t reference, so it lives in a
         // variable of its own instead of being passed as a constant.
         int32_t error = kTemporaryFailure;
         return s.handleDataContextInternationalDataRoaming(false, error, post);
       },
       "internationalDataRoaming"},
  };
  auto im = observer("Connection:iw5", kDataConnectionIM);
  auto internet = observer("Connection:Internet", kDataConnectionInternet);
  run([&] {
    fSettings->registerObserver(im.get());
    fSettings->registerObserver(internet.get());
  });
  // An observer adds its bit only when it is affected. Internet never is here, so the posted mask
  // must hold the IM bit alone.
  const std::string imMask = std::to_string(connectionTypeToMask(kDataConnectionIM));
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.name);
    struct Case {
      bool affected;
      bool post;
      bool answer;
      // A post needs both an affected observer and the caller's request: {true, true} gives one,
      // while {true, false} and {false, true} give none.
      size_t posts;
    } cases[] = {{true, true, true, 1}, {true, false, true, 0}, {false, true, false, 0}};
    for (const Case& c : cases) {
      im->fAffected = c.affected;
      im->fCalls.clear();
      internet->fCalls.clear();
      fSettings->fPosts.clear();
      bool answer = !c.answer;
      run([&] { answer = p.run(*fSettings, c.post); });
      EXPECT_EQ(answer, c.answer);
      EXPECT_EQ(im->events(), std::vector<std::string>{p.event});
      // Internet must hear the failure even when IM has already answered true. The pass may not
      // stop at the first yes, or later observers would miss the report and their bits would be
      // lost from the mask.
      EXPECT_EQ(internet->events(), std::vector<std::string>{p.event});
      // Asserted, not merely expected, because the check below reads the first element.
      ASSERT_EQ(fSettings->fPosts.size(), c.posts);
      if (c.posts) {
        EXPECT_EQ(fSettings->fPosts[0], "kDataProtocolFamilyAny, kTemporaryFailure, " + imMask);
      }
    }
  }
}

TEST_F(DataSettingsTest, WithoutObserversNothingIsToldAndTheAnswersAreNeutral) {
  run([&] {
    fSettings->handleDataContextActivated();
    EXPECT_EQ(fSettings->getConnectionMask(true), 0u);
    EXPECT_EQ(fSettings->getConnectionMask(false), 0u);
    // With nobody to object, deactivation is not blocked and any reason asked about is allowed;
    // the questions that need a yes from somebody answer false.
    EXPECT_FALSE(fSettings->isDeactivationBlocked());
    EXPECT_TRUE(fSettings->deactivateWithReasonAllowed(DataContextDeactivateReason::kDataContextDeactivateHandover));
    EXPECT_FALSE(fSettings->hasDataAssertions());
    EXPECT_FALSE(fSettings->requiresImsPref());
    EXPECT_FALSE(fSettings->isImsService());
    EXPECT_FALSE(fSettings->observersHaveDataSettings(kDataContextTech));
    EXPECT_EQ(fSettings->getIRatAppType(), 3u);
  });
}

TEST_F(DataSettingsTest, TheInterRatTypeIsTheHighestOfTheObserversSkippingNone) {
  // The value 3 is also the answer without observers, and it loses to any other: IM and Bootstrap
  // give 1, although 3 is the larger number. Among the rest the highest wins, so adding Em to
  // Internet raises 0 to 1.
  struct Case {
    const char* name;
    std::vector<DataConnectionType> types;
    uint32_t expected;
  } cases[] = {
      {"Bootstrap alone", {kDataConnectionBootstrap}, 3},
      {"IM and Bootstrap", {kDataConnectionIM, kDataConnectionBootstrap}, 1},
      {"Internet alone", {kDataConnectionInternet}, 0},
      {"Internet and Em", {kDataConnectionInternet, kDataConnectionEm}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RecordingSettingsObserver>> observers;
    for (DataConnectionType t : c.types) observers.push_back(observer(asString(t), t));
    run([&] {
      for (auto& o : observers) fSettings->registerObserver(o.get());
      EXPECT_EQ(fSettings->getIRatAppType(), c.expected);
      EXPECT_TRUE(fSettings->hasConnectionType(c.types[0]));
      EXPECT_FALSE(fSettings->hasConnectionType(kDataConnectionUT));
      // The observers die at the end of this pass. Left registered, they would leave the settings
      // with pointers to freed objects and would count in the next row.
      for (auto& o : observers) fSettings->unregisterObserver(o.get());
    });
  }
}

TEST_F(DataSettingsTest, QueriesOverTheObserversDecideOnTheFirstAnswer) {
  auto a = observer("Connection:A", kDataConnectionInternet);
  auto b = observer("Connection:B", kDataConnectionIM);
  run([&] {
    fSettings->registerObserver(a.get());
    fSettings->registerObserver(b.get());
    // Only B objects and A keeps its permissive defaults, so the result must not depend on which
    // of them is asked first.
    b->fAllowsDeactivation = false;
    b->fAllowsReason = false;
    EXPECT_TRUE(fSettings->isDeactivationBlocked());
    EXPECT_FALSE(fSettings->deactivateWithReasonAllowed(DataContextDeactivateReason::kDataContextDeactivateHandover));
    b->fRequiresImsPref = true;
    EXPECT_TRUE(fSettings->requiresImsPref());
    // fAsserted is false in both observers, so this true can come only from the preference B has
    // just set.
    EXPECT_TRUE(fSettings->hasDataAssertions());  // an IMS preference counts as an assertion
  });
}

TEST_F(DataSettingsTest, TheProbeWithoutInternetKeepsOnlyProbeAndEntitlementBits) {
  auto a = observer("Connection:A", kDataConnectionInternalDataProbe);
  run([&] { fSettings->registerObserver(a.get()); });
  // The filter applies when bit 16 is set and bit 0 is clear, and then keeps bits 15 and 16:
  // 0x18008 loses bit 3 and 0x10004 loses bit 2. 0x10001 passes whole because bit 0 is set, and
  // 0x8 because bit 16 is not.
  struct Case {
    uint32_t mask;
    uint32_t expected;
  } cases[] = {{0x18008, 0x18000}, {0x10001, 0x10001}, {0x8, 0x8}, {0x10004, 0x10000}};
  for (const Case& c : cases) {
    a->fMask = c.mask;
    run([&] {
      EXPECT_EQ(fSettings->getConnectionMask(true), c.expected) << std::hex << c.mask;
      EXPECT_EQ(fSettings->getConnectionMask(false), c.expected) << std::hex << c.mask;
    });
  }
  // The observer notes "all" when it is given no settings and "these" when it is given some. So
  // true asks for its whole mask and false for its share in these settings, in the order of the
  // two calls above.
  EXPECT_EQ(a->fCalls[a->fCalls.size() - 2], "getConnectionMask(all)");
  EXPECT_EQ(a->fCalls.back(), "getConnectionMask(these)");
}

TEST_F(DataSettingsTest, WithoutAnAPNTheRecordQueriesAreEmpty) {
  auto bare = std::make_shared<TestSettings>(fContext, "tech", 0);
  EXPECT_EQ(bare->getName(), "Settings:0:tech:");
  run([&] {
    EXPECT_EQ(bare->getAPN(), "");
    EXPECT_EQ(bare->getUsername(), "");
    EXPECT_EQ(bare->getPassword(), "");
    EXPECT_EQ(bare->getAuthType(), "");
    // Without a record the mask is 1 for either argument, which is also why IPv4 is allowed
    // further down.
    EXPECT_EQ(bare->getAllowedProtocolMask(1), 1u);
    EXPECT_EQ(bare->getAllowedProtocolMask(0), 1u);
    EXPECT_FALSE(bare->isSwitchOverSupported());
    EXPECT_FALSE(bare->needToWaitForBringUpComplete());
    EXPECT_FALSE(bare->isSpecialAPN());
    EXPECT_EQ(bare->getPcoContainerId(), 0u);
    EXPECT_TRUE(bare->isIPv4Allowed(kDataModeUnknown, 1));
  });
  // The double colon comes from the empty APN at the end of the name. This is read before the
  // record is set, since that renames the settings and their logger.
  EXPECT_EQ(fLog->textsOf("DATA:Settings:0:tech::isSwitchOverSupported"),
            std::vector<std::string>{"switchover is not supported"});

  auto apn = std::make_shared<APNInfo>();
  apn->fApn = "ims";
  apn->fUsername = "u";
  apn->fAllowedProtocolMask = 2;
  apn->fAllowedProtocolMaskInRoaming = 3;
  apn->fSupportSwitchOver = true;
  apn->fSource = kAPNInfoSourceSpecial;
  apn->fPcoContainerId = 0xff00;
  // From here the settings carry the same name as the fixture's, so log lines of the two could no
  // longer be told apart.
  bare->setAPN(apn);
  run([&] {
    EXPECT_EQ(bare->getUsername(), "u");
    // Argument 1 selects the ordinary mask and 0 the roaming one. The masks differ, 2 and 3, so a
    // mix-up would show. Mask 2 has bit 0 clear, and IPv4 is therefore refused for argument 1.
    EXPECT_EQ(bare->getAllowedProtocolMask(1), 2u);
    EXPECT_EQ(bare->getAllowedProtocolMask(0), 3u);
    EXPECT_FALSE(bare->isIPv4Allowed(kDataModeUnknown, 1));
    EXPECT_TRUE(bare->isSwitchOverSupported());
    EXPECT_TRUE(bare->isSpecialAPN());
    EXPECT_EQ(bare->getPcoContainerId(), 0xff00u);
  });
}

TEST_F(DataSettingsTest, ApplicationIdAndProxyUpdatesFireWithTheWholeMask) {
  auto a = observer("Connection:A", kDataConnectionIM);
  a->fMask = connectionTypeToMask(kDataConnectionIM);
  std::vector<std::pair<int, int>> ids;
  std::vector<int> proxyMasks;
  event::Connection idSlot = event::ApplicationIDUpdate.connect([&](int value, int mask) {
    ids.push_back({value, mask});
  });
  event::Connection proxySlot =
      event::proxyUpdate.connect([&](hvu::ts::TsSharedRef<TsDictionaryRef> proxies, int mask, DataContextType type) {
        EXPECT_NE(proxies.get(), nullptr);
        EXPECT_EQ(type, kDataContextTech);
        proxyMasks.push_back(mask);
      });
  auto proxies = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateMutable());
  run([&] {
    fSettings->registerObserver(a.get());
    fSettings->updateApplicationID(7);
    fSettings->updateProxy(proxies.get());
  });
  // The slots hold references to this test's locals, while the events outlive the test. They must
  // be disconnected before the locals go, or a later update would write to dead vectors.
  idSlot.disconnect();
  proxySlot.disconnect();
  // Read as soon as run returns, so the events have to fire within the update calls. The mask is
  // spelled as a shift here, which also checks that connectionTypeToMask gives one bit at the
  // type's position.
  EXPECT_EQ(ids, (std::vector<std::pair<int, int>>{{7, 1 << kDataConnectionIM}}));
  EXPECT_EQ(proxyMasks, std::vector<int>{1 << kDataConnectionIM});
  // "all" shows that the mask was asked for without naming these settings.
  EXPECT_EQ(a->fCalls.back(), "getConnectionMask(all)");
}

TEST_F(DataSettingsTest, TheContextAnswersForTheSettings) {
  fContext.fActiveDataSettings = fSettings;
  // A context on its way down separates the three queries: it is no longer active, not yet idle,
  // and still in use.
  fContext.fState = kDataContextStateDeactivating;
  run([&] {
    EXPECT_EQ(fSettings->getContextId(), 0);
    EXPECT_FALSE(fSettings->isContextActive());
    EXPECT_TRUE(fSettings->isContextInUse());
    EXPECT_FALSE(fSettings->isContextIdle());
    EXPECT_EQ(fSettings->getInterfaceName(), "pdp_ip0");
    EXPECT_EQ(fSettings->getContextType(), kDataContextTech);
    fSettings->dataSettingsAssertionUpdate(true);
  });
  // The settings do not know the collocation directly. The update travels through their context
  // and must arrive exactly once at the collocation of index 0.
  EXPECT_EQ(fCollocation->fCalls, std::vector<std::string>{"assertionUpdate(true, true)"});
}

TEST_F(DataSettingsTest, DestroyedSettingsSayGoodbye) {
  // This is the only reference, as the context was given none in this test, so the destructor runs
  // here and its line is in the log before the check.
  fSettings.reset();
  EXPECT_EQ(fLog->textsOf("DATA:Settings:0:tech:ims:~DataSettings"), std::vector<std::string>{":destroyed"});
}

// A grab answered by a context other than the settings' own is a broken invariant: the process
// stops with the assertion and its text, whichever answer it was.
using DataSettingsDeathTest = DataSettingsTest;

TEST_F(DataSettingsDeathTest, AGrabAnswerFromAnotherContextStopsTheProcess) {
  // In this style the child runs the test binary afresh instead of going on from a bare fork,
  // which would carry over only the calling thread, while the work here goes through a queue.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestContext other{1};
  // The banner goes to the settings' logger: written to standard error here, where the death
  // test reads it beside the system-log line.
  auto toStderr = [&] { fLog.server()->addWriter(hvu::FdLogWriter::create(2)); };
  // The two go out by different ways, in either order.
  const std::string banner =
      "ASSERT dataContext == fDataContext\n called from wrong context\n at ZIV/Modules/Data/Source/DataSettings.cpp:";
  // The text is used as a regular expression, so its parentheses are escaped to match literally.
  const std::string line =
      "Assertion failure: \\( dataContext == fDataContext \\), in file ZIV/Modules/Data/Source/DataSettings.cpp";
  // Either text may come first, hence both orders. The `.*` also has to cover the rest of the
  // banner's last line and the line break after it.
  const std::string expected = "(" + banner + ".*" + line + "|" + line + ".*" + banner + ")";
  // The stderr writer is added inside the statement, so only the dying child gets it and the
  // parent's log server stays as it was. The settings belong to context 0 and the answer comes
  // from context 1, which is the mismatch that must stop the process.
  EXPECT_DEATH(
      {
        toStderr();
        run([&] { fSettings->handleDataContextGrabbed(other); });
      },
      expected);
  // The rejection has its own handler, so its context check needs a death of its own.
  EXPECT_DEATH(
      {
        toStderr();
        run([&] { fSettings->handleDataContextGrabRejected(other); });
      },
      expected);
}

}  // namespace
