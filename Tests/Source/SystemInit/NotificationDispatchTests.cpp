// The notification-dispatch thread: queued server notifications, ZIV event translation over the
// radio and data-service fakes, the time-zone change, the assertion types and the glue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Assertions/WdVemoAssertionBase.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/ModelMask.h"
#include "Source/NotificationDispatch.h"
#include "Source/ProductConfiguration.h"
#include "Source/SystemInit.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Source/SystemInit/PowerTestSupport.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Source/Common/ZIVEvent.h"
#include "entitlements/EntitlementServerAddress.h"

namespace {

using Event = wdtest::FakeClientEventSink::Event;

// A delivered event cut down to what the tests compare: the event number as sent to clients, its
// arguments and its first text. Later texts are left out, so a test that cares about them must
// look at the sink itself.
struct Sent {
  int32_t event;
  std::vector<int32_t> args;
  std::string text1;
  bool operator==(const Sent& o) const { return event == o.event && args == o.args && text1 == o.text1; }
};
// Lets a failed comparison print readable values: event 44 with arguments 5 and 6 and no text
// comes out as "44 (5 6 ) ''".
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  out << s.event << " (";
  for (int32_t a : s.args) out << a << " ";
  return out << ") '" << s.text1 << "'";
}

std::vector<Sent> sent(const wdtest::FakeClientEventSink& sink) {
  std::vector<Sent> out;
  for (const Event& e : sink.events()) {
    // An event without texts gets an empty string, so it compares equal to one whose first text is
    // empty.
    out.push_back({toWire(e.event), e.args, e.texts.empty() ? std::string() : e.texts[0]});
  }
  return out;
}

// Global because the registrar is a plain function with no fixture to write to. It therefore
// outlives each test, and SetUp has to empty it.
std::vector<std::string> gRegistered;
void recordRegistration(const std::shared_ptr<WdVemoAssertionBase>& assertion) {
  gRegistered.push_back(assertion->getName());
}

// Tests of the translation call it directly and need no thread; the others call start() first and
// then wait on the sink or the log, as delivery happens on the dispatch thread. The calls, the
// dial-string flags and the radio fake are shared by all tests, so SetUp clears them before each
// one.
class NotificationDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    getRadioModule();
    fRadio.reset();
    CallController::removeAllCallsForTesting();
    clearDialStringPendingFlags(~0u);
    notificationdispatch::testing::setAssertionRegistrar(&recordRegistration);
    gRegistered.clear();
  }
  void TearDown() override {
    // Only a start that succeeded is stopped here. A test that stops the dispatch itself must
    // clear fStarted, or it would be stopped twice.
    if (fStarted) stopNotificationDispatch();
    ::unsetenv("WD_STANDIN_FAIL");
  }
  void start() {
    ASSERT_TRUE(startNotificationDispatch());
    fStarted = true;
    // The start may return before the thread is at work, so wait for the line it logs. fStarted is
    // already set by then, and a timeout here still leads to a stop in TearDown.
    ASSERT_TRUE(fLog->waitFor("Connecting"));
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeClientEventSink fSink;
  bool fStarted = false;
};

// --- translation -----------------------------------------------------------------------------

TEST_F(NotificationDispatch, ZivEventsBecomeLegacyEvents) {
  // The row for code 75 takes no text from its arguments: this address has to come back as the
  // text of event 57.
  fRadio.settings->setServiceCenterAddress(ZIVPhoneNumber("+15551234"));
  std::vector<int32_t> sixteen(16, 1);
  std::vector<int32_t> twenty(20, 2);
  // For code 213 the last argument names the event and those before it are passed on: {5, 6, 44}
  // becomes event 44 with {5, 6}, while {0} names event 0 and sends nothing. Code 157 keeps the
  // first argument, puts 3 in second place and reads a missing third as 0, so {1, 9} becomes {1,
  // 3, 0}; sixteen arguments stay sixteen. An empty expected list means that nothing may reach the
  // clients.
  struct Case {
    const char* what;
    int32_t code;
    std::vector<int32_t> args;
    uint32_t pending;  // dial-string bits set first
    std::vector<Sent> expected;
  } cases[] = {
      {"pass-through", 213, {5, 6, 44}, 0, {{44, {5, 6}, ""}}},
      {"pass-through of event 0", 213, {0}, 0, {}},
      {"pass-through without arguments", 213, {}, 0, {}},
      {"code 0", 0, {1, 2}, 0, {}},
      {"a code without a row", 999, {1, 2}, 0, {}},
      {"fetch error with the pending bit", 76, {3}, 0x4, {{58, {12}, ""}, {13, {}, ""}}},
      {"fetch error without it", 76, {3}, 0x8, {{58, {12}, ""}}},
      {"saved", 77, {}, 0, {{59, {12}, ""}}},
      {"save error", 78, {}, 0, {{60, {12}, ""}}},
      {"service-centre address", 75, {1}, 0, {{57, {12}, "+15551234"}}},
      {"DCH", 157, {1, 9}, 0, {{109, {1, 3, 0}, ""}}},
      {"UTBF", 158, {4}, 0, {{109, {4, 2}, ""}}},
      {"DCH with sixteen arguments", 157, sixteen, 0,
       {{109, {1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, ""}}},
      {"LTE counters", 212, {1, 2, 3, 4, 5, 6, 7}, 0, {{148, {1, 2, 3, 4, 5}, ""}}},
      {"module off", 38, {8}, 0, {{39, {8}, ""}}},
      {"twenty arguments are cut to sixteen", 186, twenty, 0, {{108, std::vector<int32_t>(16, 2), ""}}},
      {"serving network", 152, {}, 0, {{43, {7, 8, 9}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fSink.clear();
    // A case can leave its bit behind, as the one with 0x8 does, so the flags are emptied before
    // the next bits are set.
    clearDialStringPendingFlags(~0u);
    setDialStringPendingFlags(c.pending);
    translateZivEventForClients(c.code, c.args);
    EXPECT_EQ(sent(fSink), c.expected);
    // Only bit 0x4 is used up: 0x4 ends as 0, while 0x8 is still 0x8 afterwards.
    EXPECT_EQ(getDialStringPendingFlags(), c.pending & ~0x4u);
  }
  // A second fetch error after the pending bit was used sends 58 only.
  fSink.clear();
  setDialStringPendingFlags(0x4);
  translateZivEventForClients(76, {});
  translateZivEventForClients(76, {});
  EXPECT_EQ(sent(fSink), (std::vector<Sent>{{58, {12}, ""}, {13, {}, ""}, {58, {12}, ""}}));
}

TEST_F(NotificationDispatch, ZivEventsDriveTheDataServiceAndTheRadio) {
  // The call's UUID is made from the bytes of these four words, so event 9 with the same four
  // integers as arguments names this call.
  const int32_t uuidWords[4] = {11, 12, 13, 14};
  const int32_t twoWords[4] = {21, 22, 0, 0};  // what event 9 with two arguments names
  struct Case {
    const char* what;
    int32_t code;
    std::vector<int32_t> args;
    std::vector<std::string> calls;
  } cases[] = {
      {"call-control error for no call", 9, {-1, 12, 13, 14}, {"reactivateAsserted kCallControlError 1"}},
      {"call-control error, call unknown", 9, {1, 2, 3, 4}, {"reactivateAsserted kCallControlError 1"}},
      {"call-control error for a call", 9, {11, 12, 13, 14}, {"reactivateAsserted kCallControlError 2"}},
      {"two arguments read as zero beyond", 9, {21, 22}, {"reactivateAsserted kCallControlError 2"}},
      {"data plan active", 179, {1, 0},
       {"resetThrottlingByConnection 1", "setConnectionActive 1 active Due to Cellular Data Plan"}},
      {"data plan inactive", 179, {0, 1}, {"setConnectionActive 1 inactive Due to Cellular Data Plan"}},
      {"provisioning context", 178, {}, {"setConnectionActive 64 inactive Data provisioning context deactivate"}},
      {"radio reset", 180, {}, {"reset Data account migration"}},
  };
  // Only these two calls exist. {11, 12, 13, 14} and {21, 22} find theirs and reactivate with 2;
  // {1, 2, 3, 4} and the words starting with -1 find none and reactivate with 1.
  CallController::addCallForTesting(uuidFromBytes(reinterpret_cast<const uint8_t*>(uuidWords)));
  CallController::addCallForTesting(uuidFromBytes(reinterpret_cast<const uint8_t*>(twoWords)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fRadio.record.clear();
    translateZivEventForClients(c.code, c.args);
    // Compares the whole record, so an extra call or another order fails too. An active data plan
    // must reset the throttling before it sets the connection active.
    EXPECT_EQ(fRadio.record.calls(), c.calls);
  }
  EXPECT_THAT(fLog->textsOf("cdp"),
              ::testing::ElementsAre("Cellular Data Plan is telling the internet context to go: active",
                                     "Cellular Data Plan is telling the internet context to go: inactive"));
  // Without a data service nothing is asked, and nothing sent.
  fRadio.withDataService = false;
  fRadio.record.clear();
  // Code 152 is in the list because it sends event 43 when the data service is there; without one
  // it must stay silent.
  for (int32_t code : {9, 152, 178, 179}) translateZivEventForClients(code, {1, 2, 3, 4});
  EXPECT_TRUE(fRadio.record.calls().empty());
  EXPECT_TRUE(fSink.events().empty());
}

// --- the thread ------------------------------------------------------------------------------

TEST_F(NotificationDispatch, QueuedRecordsArriveInQueueOrderAndTextsAreCut) {
  const std::string longText(300, 'x');
  // The temporary vector is gone at the end of this statement and the thread isn't running yet, so
  // the queue must hold its own copy of the arguments. The text of 300 characters is to arrive as
  // 255.
  queueServerNotification(100, 1, std::vector<int32_t>{1}.data(), nullptr, longText.c_str(), nullptr, nullptr);
  queueServerNotification(101, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  start();
  // Both early records must be delivered before the threads below start queueing, which fixes them
  // at positions 0 and 1.
  ASSERT_TRUE(fSink.waitFor(2));
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const int32_t args[2] = {t, i};
        queueServerNotification(200, 2, args, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 2 early records and 4 times 50 from the threads: 202 events.
  ASSERT_TRUE(fSink.waitFor(2 + kThreads * kEach));
  std::vector<Event> events = fSink.events();
  EXPECT_EQ(toWire(events[0].event), 100);
  EXPECT_EQ(events[0].texts[0], std::string(255, 'x'));
  EXPECT_EQ(toWire(events[1].event), 101);
  // Each thread's records keep their order.
  std::vector<int> next(kThreads, 0);
  // Records of different threads may be mixed in any way. next[t] holds the number expected next
  // from thread t, so each thread's numbers must rise from 0 to 49 without a gap or a repeat.
  for (size_t i = 2; i < events.size(); ++i) {
    // Must stop the test on failure, because the lines below index both arguments.
    ASSERT_EQ(events[i].args.size(), 2u);
    const int t = events[i].args[0];
    EXPECT_EQ(events[i].args[1], next[t]++);
  }
  // A count above sixteen copies sixteen.
  std::vector<int32_t> twenty(20, 3);
  queueServerNotification(102, 20, twenty.data(), nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(fSink.waitFor(3 + kThreads * kEach));
  EXPECT_EQ(fSink.events().back().args, std::vector<int32_t>(16, 3));
}

TEST_F(NotificationDispatch, ZivEventsFiredOnAnyThreadReachTheTranslation) {
  start();
  const int32_t args[] = {5, 6, 44};
  // Fired on the test's own thread, with the same arguments as the first pass-through case, so the
  // same event has to come out at the sink.
  event::notifyClientsOfZIVEvent(event::ZIVEvent(213, args, 3));
  ASSERT_TRUE(fSink.waitFor(1));
  EXPECT_EQ(sent(fSink), (std::vector<Sent>{{44, {5, 6}, ""}}));
}

// Events fired from several threads while the thread stops: a slot already entered keeps the
// sender alive, and a shut-down sender drops what arrives.
TEST_F(NotificationDispatch, StoppingWhileEventsAreFiredIsSafe) {
  start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> firing;
  for (int t = 0; t < 4; ++t) {
    firing.emplace_back([&] {
      while (!stop) event::notifyClientsOfZIVEvent(event::ZIVEvent(213, 1, 44));
    });
  }
  // Ten deliveries show that the firing threads are well under way, so the stop really meets
  // events in flight.
  ASSERT_TRUE(fSink.waitFor(10));
  stopNotificationDispatch();
  fStarted = false;
  // Counted after the stop returned but while the threads are still firing. What they fire until
  // they are joined must not raise the number.
  const size_t after = fSink.events().size();
  stop = true;
  for (auto& th : firing) th.join();
  EXPECT_EQ(fSink.events().size(), after);  // nothing is delivered once stopped
  EXPECT_EQ(fLog->count("Notification dispatch shutdown"), 1u);
}

TEST_F(NotificationDispatch, StopLogsItsLinesAlsoToTheSystemLog) {
  // The test reads system.log from this directory under the temporary root at the end.
  std::filesystem::create_directories(fRoot("/var/log"));
  start();
  stopNotificationDispatch();
  fStarted = false;
  // The radio preferences started on the thread write their own "misc" lines first.
  std::vector<std::string> own;
  for (const auto& t : fLog->textsOf("misc")) {
    if (t.rfind("QcxSettings", 0) != 0) own.push_back(t);
  }
  EXPECT_THAT(own, ::testing::ElementsAre("Notification dispatch shutting down", "Notification dispatch shutdown"));
  EXPECT_THAT(wdtest::readFile(fRoot("/var/log/system.log")), ::testing::HasSubstr("<notice>: Notification dispatch shutdown"));
}

TEST_F(NotificationDispatch, AssertionTypesAreRegisteredInOrder) {
  // Set before the start, since the assertion types are registered during it. A count of 2 gives
  // "pdp 0" and "pdp 1" ahead of the seven fixed types.
  getProductConfiguration().fPdpContextCount = 2;
  start();
  EXPECT_THAT(gRegistered, ::testing::ElementsAre("pdp 0", "pdp 1", "popup-suppression", "suspend dormancy", "tethering",
                                                  "ota activation", "reg", "high speed cellular data",
                                                  "high priority cellular data"));
}

TEST_F(NotificationDispatch, WithSimModeSwitchingTheVoicemailAssertionComesLast) {
  getProductConfiguration().fPdpContextCount = 1;
  getProductConfiguration().fRadioSimModeSwitching = true;
  start();
  // back() on an empty vector is undefined, so an empty list has to end the test here.
  ASSERT_FALSE(gRegistered.empty());
  EXPECT_EQ(gRegistered.back(), "VVMAssertion");
  // One pdp type, the seven fixed ones and the voicemail assertion make nine.
  EXPECT_EQ(gRegistered.size(), 9u);
}

TEST_F(NotificationDispatch, AMissingRequiredAssertionFailsTheStartWithoutAThread) {
  // Each name in turn is made to fail on its own. fStarted stays false, as a start that failed
  // leaves nothing to stop.
  for (const char* name : {"suspend dormancy", "tethering", "ota activation", "reg"}) {
    SCOPED_TRACE(name);
    ::setenv("WD_STANDIN_FAIL", (std::string("assertion:") + name).c_str(), 1);
    EXPECT_FALSE(startNotificationDispatch());
  }
  ::setenv("WD_STANDIN_FAIL", "assertion:popup-suppression", 1);  // not required
  EXPECT_TRUE(startNotificationDispatch());
  fStarted = true;
  EXPECT_TRUE(fLog->waitFor("Connecting"));
  // The log covers the four failed starts as well, so a single line means that none of them got a
  // thread as far as connecting.
  EXPECT_EQ(fLog->count("Connecting"), 1u);
}

// --- time zone -------------------------------------------------------------------------------

TEST_F(NotificationDispatch, ASignificantTimeChangeSetsTZOnlyWithItsBit) {
  std::filesystem::create_directories(fRoot("/etc"));
  // TZ is expected to become the target of this link, word for word.
  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Paris", fRoot("/etc/localtime"));
  std::atomic<int> fired{0};
  // The handler refers to the local counter, so it must be disconnected before the test returns.
  // The counter is atomic because the event may fire on another thread.
  auto connection = event::significantTimeChange.connect([&] { ++fired; });
  ::setenv("TZ", "UTC", 1);
  start();
  struct Case {
    uint32_t mask;
    const char* tz;
  } cases[] = {{0, "UTC"}, {0x2000, "/usr/share/zoneinfo/Europe/Paris"}};
  // The case without the bit has to come first: nothing puts TZ back to UTC once the second case
  // has changed it.
  int expectedFired = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    setModelMask(c.mask);
    ASSERT_EQ(TsNotifyPost("SignificantTimeChangeNotification"), kTsNotifyStatusOK);
    ++expectedFired;
    // The event fires with and without the bit. TZ is read as soon as it has fired, so the
    // dispatch has to change TZ before it tells the listeners.
    ASSERT_TRUE(wdtest::waitUntil([&] { return fired == expectedFired; }));
    EXPECT_STREQ(std::getenv("TZ"), c.tz);
  }
  connection.disconnect();
}

// --- glue ------------------------------------------------------------------------------------

TEST_F(NotificationDispatch, TemsSupportNeedsItsBitsTheBuildAndTheFile) {
  std::filesystem::create_directories(fRoot("/bundle"));
  CarrierBundleInterface::setCarrierBundlePathForTesting("/bundle");
  setModelMask(0x4020);
  // The default device answers are a customer build: none.
  EXPECT_EQ(copyTemsSupportDictionary(), nullptr);
  setModelMask(0x20);
  EXPECT_EQ(copyTemsSupportDictionary(), nullptr);
}

TEST_F(NotificationDispatch, OnlyConnectionsBecomeCallServiceProviders) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4, 5};
  vemo::object notAConnection = vemo::object();
  // An object that isn't a connection must be turned away without being counted.
  registerCallServiceConnection(notAConnection, a, sizeof a);
  EXPECT_EQ(callServiceConnectionCount(), 0u);
  // This identifier was never registered. Removing it must leave the count at 0.
  unregisterCallService(b, sizeof b);
  EXPECT_EQ(callServiceConnectionCount(), 0u);
}

// An internal build (read once per process, so described before anything asks).
TEST(TemsSupport, OnAnInternalBuildWithItsBitsAndTheFile) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/etc/quiddle"));
  // The description is written before the reset below, so whatever asks about the device next
  // finds the internal build.
  wdtest::writeFile(root(quiddle::kDeviceDescriptionFile),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>InternalBuild</key><true/></dict></plist>\n");
  quiddle::testing::reset();
  std::filesystem::create_directories(root("/bundle"));
  CarrierBundleInterface::setCarrierBundlePathForTesting("/bundle");
  // Only the first case has everything. The others each lack one thing: bit 0x20, bit 0x4000 or
  // the file.
  struct Case {
    uint32_t mask;
    bool file;
    bool expected;
  } cases[] = {{0x4020, true, true}, {0x4000, true, false}, {0x20, true, false}, {0x4020, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mask << " " << c.file);
    setModelMask(c.mask);
    // The cases before leave the file in place, so it is removed each time and written again only
    // where wanted. Removing a file that isn't there is no error.
    std::filesystem::remove(root("/bundle/com.vorlane.tems.plist"));
    if (c.file) wdtest::writeFile(root("/bundle/com.vorlane.tems.plist"), "<plist/>");
    // The copy function hands over a reference. adopt() takes it without adding another, so it is
    // released at the end of each round.
    auto dict = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(copyTemsSupportDictionary());
    ASSERT_EQ(dict != nullptr, c.expected);
    if (!dict) continue;
    EXPECT_EQ(TsDictionaryGetCount(dict.get()), 1);
    // Compares pointers, so the value has to be the shared true object itself.
    EXPECT_EQ(TsDictionaryGetValue(dict.get(), TSSTR("kHvTEMSsupport")), kTsBooleanTrue);
  }
  // The path setting is not tied to this test, but the root it points into goes away with it.
  CarrierBundleInterface::setCarrierBundlePathForTesting("");
}

// These functions work without the dispatch thread, so start() isn't called. The record shows that
// the arguments arrive unchanged and in order.
TEST_F(NotificationDispatch, GlueForwardsToTheRadioAndTheDataService) {
  reInitThrottleTimer("due to x", 2, true);
  forceFastDormancyAfterDelay();
  EXPECT_EQ(fRadio.record.calls(),
            (std::vector<std::string>{"reInitThrottleTimer due to x 2 true", "forceFastDormancyAfterDelay"}));
}

}  // namespace
