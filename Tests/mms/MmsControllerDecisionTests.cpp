// The MMS controller's decisions with a recording worker and a recording message center: which
// list an operation joins (or whether it is failed or dropped) for each combination of the user
// switch, the MMS connection's usability, calls, the carrier's call wait and the deferral
// preference; the moves when an input changes; the answers to incoming notifications; the
// charset; the data-context answer with its event; and the state dump.
#include "mms/MmsController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "Tests/mms/RecordingWorker.h"
#include "mms/MessageOperation.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsTransactions.h"
#include "mms/OperationWorker.h"

namespace {

constexpr const char* kLogger = "mms.controller";
using Lists = mms::Controller::Lists;
using Ids = std::vector<uint32_t>;

TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// Whole seconds, the unit in which the tests pass the time a notification was received. The
// division drops the fraction.
int64_t wallSeconds() { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }

std::vector<std::string> workerCalls() { return mmstest::RecordingWorker::calls(); }

// An outgoing operation that counts its failures.
class CountingSend : public MmsOperation {
 public:
  // An empty message and no server are enough here: the tests look only at which list holds the
  // operation and how often it failed. The id is what the lists report, as in Ids{21}.
  explicit CountingSend(uint32_t id, bool deferrable = false)
      : MmsOperation(std::make_shared<MmsMessage>(), nullptr), fDeferrable(deferrable) {
    fMessageId = id;
  }
  bool isOutgoing() const override { return true; }
  bool isDeferrable() const override { return fDeferrable; }
  // Counts instead of running the base class's handling, so a test can tell one failure from none
  // and from a repeated one.
  void fail(int32_t, int32_t) override { ++fFailed; }
  bool fDeferrable;
  // Atomic because the test's thread reads the count while the controller may fail the operation
  // on another thread.
  std::atomic<int> fFailed{0};
};

// An M-Notification.ind: transaction `transaction`, `size` bytes, expiry 86400 s after receipt,
// at `location` (none when empty).
std::shared_ptr<MmsMessage> notification(const std::string& transaction, uint32_t size, const std::string& location) {
  // The message is built as bytes and then decoded, so the controller gets its notifications in
  // the form the decoder produces, not with fields set by hand.
  mmstest::Bytes pdu = {0x8C, 0x82, 0x98};
  mmstest::append(pdu, transaction);
  // The size goes out as three bytes, highest first, after a length of 3. For example 3000 is
  // 0x000BB8 and becomes 00 0B B8, and 400000 is 0x061A80 and becomes 06 1A 80. A size above
  // 0xFFFFFF would lose its upper bits.
  mmstest::append(pdu, {0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x03, static_cast<uint8_t>(size >> 16),
                        static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0x88, 0x05, 0x81, 0x03, 0x01,
                        0x51, 0x80});
  // An empty location leaves out the whole header, not just its value. The test of the missing
  // content location depends on that.
  if (!location.empty()) {
    pdu.push_back(0x83);
    mmstest::append(pdu, location);
  }
  MmsPduDecoder decoder(pdu.data(), pdu.size());
  return decoder.decodeMessage(true, true);
}

// Builds the three entries the controller reads by position: the Internet connection first, the
// MMS connection last. Code 0 means usable, and another value is the reason it is not, so
// availability(0, -7) gives {true, 0}, {true, 0}, {false, -7}.
std::vector<DataConnectionAvailability> availability(int32_t internet, int32_t mms) {
  return {{internet == 0, internet}, {true, 0}, {mms == 0, mms}};
}

// Each test sets the carrier's keys, starts a controller, reports the connections and then reads
// the lists, the logs, the recorded worker calls or the message center's model. The controller
// reads its settings while it starts, so settings meant for it must be in place before start().
class MmsControllerDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kmd::metrics::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    bindCarrierSettings(&fCarrier);
    fRadio.reset();
  }
  void TearDown() override {
    // A test may have reset its controller already, as the table tests do at the end of each
    // round, hence the null check.
    if (fController) fController->getWorker();
    fController.reset();
    // The preference is stored outside this fixture, so a value left behind would defer the
    // fetches of later tests.
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("MMSFetchDeferred"), nullptr);
    // fCarrier is a member of the fixture, so the binding to it is cleared before it is destroyed,
    // and after the controller has been let go.
    bindCarrierSettings(nullptr);
  }

  // A controller over the carrier's settings so far; `enabled` is the user's switch. Its
  // bootstrap has run when this returns.
  void start(bool enabled = true, const std::string& extraKeys = "") {
    // The extra keys are pasted into the dictionary behind the MMSC entry, so they must be
    // complete key and value pairs.
    fCarrier.set("MMS", plist("<dict><key>MMSC</key><string>http://mmsc.carrier.test/mms</string>" + extraKeys +
                              "</dict>"));
    fController = mms::Controller::create();
    fController->getWorker();
    // With enabled false the switch is left untouched instead of being set to false, so those
    // tests run on a new controller's own starting state, in which operations are not allowed.
    if (enabled) fController->setMmsEnabledByUser(true);
    settle();
  }
  // The answer is thrown away. The call serves as a barrier: the tests read lists and logs right
  // after it, so it has to return only when the work queued before it has run.
  void settle() { fController->peekNextOperation(); }
  // Settles after the event, because the lists move when the controller handles the report and not
  // when the event is sent.
  void report(int32_t internet, int32_t mms) {
    event::connectionAvailability(true, availability(internet, mms));
    settle();
  }
  void deferByPreference(bool on) {
    // Switching off removes the key instead of storing false, which leaves the preference as it is
    // for a user who never set it.
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("MMSFetchDeferred"),
                       on ? static_cast<TsPropertyListRef>(kTsBooleanTrue) : nullptr);
  }
  std::shared_ptr<MmsFetchOperation> fetch(uint32_t id, const std::string& transaction = "T1") {
    // Received now, so the expiry 86400 seconds later still lies ahead and the fetch is not stale.
    auto op = std::make_shared<MmsFetchOperation>(notification(transaction, 3000, "http://mmsc.carrier.test/m1"),
                                                  nullptr, wallSeconds());
    op->fMessageId = id;
    return op;
  }
  bool logged(const std::string& text) const { return fLogs.has(kLogger, text); }
  // The notification metrics the local metrics service recorded, as "a b c" and "version size".
  static void drainMetrics() {
    // The empty block runs behind the submissions already in the submitter's queue, so when sync
    // returns they have been handled. Without a submitter there is nothing to wait for.
    if (auto submitter = kmd::metrics::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
  }
  static std::vector<std::string> retStates() {
    drainMetrics();
    std::vector<std::string> out;
    // Each record becomes one string of its three numbers, such as "0 192 9", so a test can
    // compare the whole list at once, including its length and order.
    for (const auto& r : metrictest::recordsOf(0x80011)) {
      auto m = metrictest::decode<kmd::metrics::MetricWdMMSRetState>(r);
      out.push_back(std::to_string(m.a()) + " " + std::to_string(m.b()) + " " + std::to_string(m.c()));
    }
    return out;
  }
  static std::vector<std::string> notificationsReceived() {
    drainMetrics();
    std::vector<std::string> out;
    // The same for received notifications, text first and then size: "MMS 1.2" with 3000 bytes
    // gives "MMS 1.2 3000".
    for (const auto& r : metrictest::recordsOf(0x80010)) {
      auto m = metrictest::decode<kmd::metrics::MetricWdMMSNotifReceived>(r);
      out.push_back(m.text() + " " + std::to_string(m.size()));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse. The recording worker is therefore
  // installed before a controller can ask for a worker, and fController, declared last, is the
  // first to go.
  mmstest::RecordingWorker::Installed fWorkers;
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier;
  mmstest::InstalledMessageCenter fCenter;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  std::shared_ptr<mms::Controller> fController;
};

// The conditions are tried in order of strength: a switch that is off drops the fetch, the user's
// deferral holds it back even on a usable connection, and only then does the connection decide.
TEST_F(MmsControllerDecisionTest, IncomingOperationsRunWaitOrAreDropped) {
  struct Case {
    const char* name;
    bool enabled;
    bool deferPreference;
    int32_t mmsCode;  // 0 usable
    Ids pending, deferred;
    bool removed;  // the stored notification was removed
  };
  const Case cases[] = {
      {"not allowed", false, false, 0, {}, {}, true},
      {"deferred by the user", true, true, 0, {}, {7}, false},
      {"usable", true, false, 0, {7}, {}, false},
      {"not usable", true, false, 1, {}, {7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, also to false: the second case turns the deferral on and the third needs
    // it gone.
    deferByPreference(c.deferPreference);
    start(c.enabled);
    report(0, c.mmsCode);
    fController->queueOperation(fetch(7));
    const Lists lists = fController->copyListsForTesting();
    EXPECT_EQ(lists.fPendingIncoming, c.pending);
    EXPECT_EQ(lists.fDeferredIncoming, c.deferred);
    // Only the dropped fetch loses its stored notification. A deferred one keeps it, since it is
    // still to be fetched.
    EXPECT_EQ(fCenter.model->has("removeMmsNotification 7"), c.removed);
    fController.reset();
    // Without this the removal recorded in the first round would still be found in the later ones,
    // which expect none.
    fCenter.model->clear();
  }
}

TEST_F(MmsControllerDecisionTest, AcknowledgementsThatCannotRunAreDroppedSilently) {
  start();
  // Code 1 makes the MMS connection unusable, the same state in which a fetch is deferred.
  report(0, 1);
  auto ack = std::make_shared<MmsAckOperation>("T1", nullptr);
  ack->fMessageId = 9;
  fController->queueOperation(ack);
  const Lists lists = fController->copyListsForTesting();
  EXPECT_TRUE(lists.fPendingIncoming.empty());
  EXPECT_TRUE(lists.fDeferredIncoming.empty());
  // A fetch that is dropped has its notification removed. An acknowledgement that is dropped makes
  // no such call.
  EXPECT_FALSE(fCenter.model->has("removeMmsNotification 9"));
}

TEST_F(MmsControllerDecisionTest, OutgoingOperationsRunOrFail) {
  struct Case {
    const char* name;
    bool enabled;
    int32_t mmsCode;     // 0 usable, -7 a call is active
    // Chooses the entry point: requeueForRetry for an operation the worker hands back,
    // queueOperation for a new one. Only a retry may wait for a call to end.
    bool requeue;        // a retry of the worker's
    // With 20 the carrier waits up to that limit and with 0 without end, so both keep the retry
    // pending. Without the key, which the state dump shows as -1, the retry fails even though a
    // call is the cause.
    const char* waitKey; // the carrier's call wait
    bool pending;        // else failed
  };
  const Case cases[] = {
      {"not allowed", false, 0, false, "", false},
      {"usable", true, 0, false, "", true},
      {"not usable, new", true, 1, false, "", false},
      {"not usable, retry without a call", true, 1, true, "<key>MaxVoiceCallWaitPeriod</key><integer>20</integer>", false},
      {"retry during a call the carrier waits for", true, -7, true,
       "<key>MaxVoiceCallWaitPeriod</key><integer>20</integer>", true},
      {"retry during a call, waiting without end", true, -7, true,
       "<key>MaxVoiceCallWaitPeriod</key><integer>0</integer>", true},
      {"retry during a call the carrier does not wait for", true, -7, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.enabled, c.waitKey);
    report(0, c.mmsCode);
    auto send = std::make_shared<CountingSend>(21);
    if (c.requeue) {
      // Stands for one attempt already made. The check below expects this 1 unchanged, which shows
      // that waiting for a call does not use up a retry.
      send->fRetryCount = 1;
      fController->requeueForRetry(send);
    } else {
      fController->queueOperation(send);
    }
    const Lists lists = fController->copyListsForTesting();
    // The two checks belong together: an operation is either pending with no failure, or gone from
    // the list with exactly one. A send is not deferred the way a fetch is.
    EXPECT_EQ(lists.fPendingOutgoing, c.pending ? Ids{21} : Ids{});
    EXPECT_EQ(send->fFailed.load(), c.pending ? 0 : 1);
    if (c.requeue && c.mmsCode == -7 && c.pending) {
      // A retry while the call holds the queue keeps its count.
      EXPECT_EQ(send->fRetryCount, 1u);
      EXPECT_TRUE(logged("Not incrementing retry count because a call is active and we should wait for call to end"));
    }
    fController.reset();
  }
}

TEST_F(MmsControllerDecisionTest, ChangesOfTheInputsMoveTheLists) {
  start();
  report(0, 0);
  deferByPreference(true);
  fController->queueOperation(fetch(7));
  EXPECT_EQ(fController->copyListsForTesting().fDeferredIncoming, Ids{7});
  deferByPreference(false);
  // The connection reports a change: the deferred fetch joins the pending list.
  report(0, 1);
  // The connection was usable before, so the test takes it away and brings it back. That gives the
  // controller a change to act on, and it looks at the deferred list again.
  report(0, 0);
  auto send = std::make_shared<CountingSend>(21);
  fController->queueOperation(send);
  Lists lists = fController->copyListsForTesting();
  EXPECT_EQ(lists.fPendingIncoming, Ids{7});
  EXPECT_TRUE(lists.fDeferredIncoming.empty());
  EXPECT_EQ(lists.fPendingOutgoing, Ids{21});
  // Unusable: fetches wait again, the send (retried as a re-queue) fails.
  report(0, 1);
  lists = fController->copyListsForTesting();
  EXPECT_EQ(lists.fDeferredIncoming, Ids{7});
  EXPECT_TRUE(lists.fPendingOutgoing.empty());
  // The same report treats the two kinds differently: the fetch goes back to waiting, while the
  // send is failed once, because no call is active that it could wait for.
  EXPECT_EQ(send->fFailed.load(), 1);
  // The user switch off removes every queued notification.
  fController->setMmsEnabledByUser(false);
  // The setter can return before the lists have been cleared, so the test settles before reading
  // them.
  settle();
  lists = fController->copyListsForTesting();
  EXPECT_TRUE(lists.fDeferredIncoming.empty());
  EXPECT_TRUE(fCenter.model->has("removeMmsNotification 7"));
  EXPECT_TRUE(logged("MMS operation is enabled: false"));
}

// Two sends are queued to show that the whole list is emptied and not only its head, and that each
// send is failed once.
TEST_F(MmsControllerDecisionTest, TheSwitchOffFailsEveryQueuedSend) {
  start();
  report(0, 0);
  auto first = std::make_shared<CountingSend>(21);
  auto second = std::make_shared<CountingSend>(22);
  fController->queueOperation(first);
  fController->queueOperation(second);
  EXPECT_EQ(fController->copyListsForTesting().fPendingOutgoing, (Ids{21, 22}));
  fController->setMmsEnabledByUser(false);
  settle();
  EXPECT_TRUE(fController->copyListsForTesting().fPendingOutgoing.empty());
  EXPECT_EQ(first->fFailed.load(), 1);
  EXPECT_EQ(second->fFailed.load(), 1);
}

TEST_F(MmsControllerDecisionTest, TheWorkerIsKickedOverTheMmsConnection) {
  start(true, "<key>MaxVoiceCallWaitPeriod</key><integer>20</integer>");
  report(0, 0);
  fController->queueOperation(std::make_shared<CountingSend>(21));
  settle();
  const auto calls = workerCalls();
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(calls.size(), 2u);
  // The worker is told the connection before it is started. Type 2 matches the MMS connection's
  // position in the availability list, counted from 0.
  EXPECT_EQ(calls[calls.size() - 2], "type 2");
  EXPECT_EQ(calls.back(), "start");
  // The settings hand over the carrier's call wait; a call reported by the connection too.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "callWait false 20"), calls.end());
  // The call is known only through code -7 on the MMS connection. It turns the flag to true, while
  // the period stays the carrier's 20.
  report(0, -7);
  const auto later = workerCalls();
  EXPECT_NE(std::find(later.begin(), later.end(), "callWait true 20"), later.end());
}

// Peeking leaves the operation in its list and taking removes it, so the first checks can ask
// repeatedly about the same two operations.
TEST_F(MmsControllerDecisionTest, PeekPrefersTheEarlierReadyTimeAndOutgoingOnATie) {
  start();
  report(0, 0);
  auto send = std::make_shared<CountingSend>(21);
  auto incoming = fetch(7);
  fController->queueOperation(incoming);
  fController->queueOperation(send);
  settle();
  // Queued first, ready first.
  EXPECT_EQ(fController->peekNextOperation(), incoming);
  // Makes the two ready times equal, so only the tie rule is left to decide. The send wins
  // although it was queued second.
  send->fReadyTime = incoming->fReadyTime;
  EXPECT_EQ(fController->peekNextOperation(), send);
  // A head not ready yet is skipped.
  send->scheduleRetry();
  EXPECT_EQ(fController->takeReadyOperation(), incoming);
  // The fetch has been taken and the send is waiting for its retry time, so nothing is ready
  // although the send is still queued.
  EXPECT_EQ(fController->takeReadyOperation(), nullptr);
}

TEST_F(MmsControllerDecisionTest, IncomingNotifications) {
  // The limit is far above the 3000 bytes used here, so size is not a reason for the refusals in
  // this test.
  start(true, "<key>MaxMessageSize</key><integer>300000</integer>");
  report(0, 0);
  const int64_t now = wallSeconds();

  // Without a content location: rejected through the configured MMSC.
  fController->handleMmsNotification(notification("T1", 3000, ""), 0x80000000, now);
  settle();
  EXPECT_TRUE(logged("no X-Mms-Content-Location header in MMS notification"));
  // Taking the response also removes it from the queue, so it cannot disturb the checks that
  // follow.
  auto response = std::dynamic_pointer_cast<MmsNotifyResponseOperation>(fController->takeReadyOperation());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->fStatus, "Rejected");

  // Expired already: nothing stored.
  fController->handleMmsNotification(notification("T2", 3000, "http://mmsc.carrier.test/m2"), 0x80000001, 7);
  settle();
  // Received at second 7 with an expiry of 86400 seconds, the message ran out at second 86407,
  // long before the present wall time.
  EXPECT_TRUE(logged("Received time is: 7 Expiry time is: 86400"));
  EXPECT_TRUE(fController->copyListsForTesting().fPendingIncoming.empty());

  // Stored and queued; the same transaction again is not.
  fController->handleMmsNotification(notification("T3", 3000, "http://mmsc.carrier.test/m3"), 0x80000002, now);
  fController->handleMmsNotification(notification("T3", 3000, "http://mmsc.carrier.test/m3"), 0x80000003, now);
  settle();
  // The second notification has a new message id but the same transaction T3. The transaction
  // decides, so the first id stays and nothing is stored twice.
  EXPECT_EQ(fController->copyListsForTesting().fPendingIncoming, Ids{0x80000002});
  EXPECT_TRUE(logged("Fetch operation is already queued"));
  EXPECT_EQ(fCenter.model->count("storeMmsNotification"), 1u);

  // Deferred after a failed activation: clients hear of it.
  report(0, -2);
  fController->handleMmsNotification(notification("T4", 3000, "http://mmsc.carrier.test/m4"), 0x80000004, now);
  settle();
  // The model writes the id in decimal: 0x80000004 is 2147483648 + 4.
  EXPECT_TRUE(fCenter.model->has("notifyMessageReceiveDeferred 2147483652"));
  EXPECT_EQ(fController->findDeferredMms(0x80000004)->fMessageId, 0x80000004u);
  // An id that is not in the deferred list gives null and not some other operation.
  EXPECT_EQ(fController->findDeferredMms(0x80000009), nullptr);
  // Only the two stored notifications count as received; none was a refused fetch.
  EXPECT_EQ(notificationsReceived(), (std::vector<std::string>{"MMS 1.2 3000", "MMS 1.2 3000"}));
  EXPECT_TRUE(retStates().empty());
}

TEST_F(MmsControllerDecisionTest, ATooLargeNotificationIsRejectedAtItsUrlWithoutQuery) {
  start(true, "<key>MaxMessageSize</key><integer>300000</integer>");
  // The rejection is the override domain's setting; set on the loaded server before use.
  ASSERT_TRUE(fController->getMmsServer() != nullptr);
  // This changes the controller's own server object, not a copy. The setting therefore applies to
  // the next notification without a reload.
  fController->getMmsServer()->fRejectIfTooLarge = true;
  report(0, 0);
  // 400000 bytes exceed the carrier's 300000, and the location carries a query so that its removal
  // can be seen.
  fController->handleMmsNotification(notification("T5", 400000, "http://mmsc.carrier.test/m5?id=5"), 0x80000005,
                                     wallSeconds());
  settle();
  EXPECT_TRUE(logged("Rejecting MMS notification, msgSize: 400000max allowable size: 300000"));
  auto response = std::dynamic_pointer_cast<MmsNotifyResponseOperation>(fController->takeReadyOperation());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->fStatus, "Rejected");
  ASSERT_NE(response->fServer, nullptr);
  // The response goes to the message's own location, cut at the question mark, and not to the
  // configured MMSC.
  EXPECT_EQ(response->fServer->getUrl(), "http://mmsc.carrier.test/m5");
  // Only the response's copy of the server was pointed there.
  EXPECT_EQ(fController->getMmsServer()->getUrl(), "http://mmsc.carrier.test/mms");
  // The refusal comes before storing, so the notification appears in the refusal metric and not
  // among the received ones.
  EXPECT_EQ(fCenter.model->count("storeMmsNotification"), 0u);
  EXPECT_EQ(retStates(), std::vector<std::string>{"7 229 16"});
  EXPECT_TRUE(notificationsReceived().empty());
}

// No connection is reported here: the switch alone is enough to refuse the notification.
TEST_F(MmsControllerDecisionTest, NotificationsWhileNotAllowedAreCountedAndDropped) {
  start(false);
  fController->handleMmsNotification(notification("T1", 3000, "http://mmsc.carrier.test/m1"), 0x80000000,
                                     wallSeconds());
  settle();
  EXPECT_TRUE(logged("MMS operation is not allowed"));
  EXPECT_EQ(fCenter.model->count("storeMmsNotification"), 0u);
  // The last number tells the refusals apart: 9 with an MMSC and the switch off, 8 in the next
  // test, where no MMSC is configured.
  EXPECT_EQ(retStates(), std::vector<std::string>{"0 192 9"});
  EXPECT_TRUE(notificationsReceived().empty());
}

TEST_F(MmsControllerDecisionTest, ANotificationWithoutAnMmscIsRecordedAsNotConfigured) {
  // Created directly because start() puts an MMSC into the carrier's settings.
  fController = mms::Controller::create();
  fController->getWorker();
  fController->handleMmsNotification(notification("T1", 3000, "http://mmsc.carrier.test/m1"), 0x80000000,
                                     wallSeconds());
  settle();
  EXPECT_TRUE(logged("MMS operation is not allowed"));
  EXPECT_EQ(retStates(), std::vector<std::string>{"0 192 8"});
}

TEST_F(MmsControllerDecisionTest, ANotifyResponseWithoutAServerIsNotSent) {
  fController = mms::Controller::create();
  fController->getWorker();
  // The notification has a transaction, so the missing server is the only reason left for not
  // sending the response.
  fController->sendNotifyResponse(notification("T1", 3000, "http://mmsc.carrier.test/m1"), "Retrieved", "");
  settle();
  EXPECT_TRUE(logged("M-Notify.ind not sent: MMS is not configured"));
  EXPECT_EQ(fController->peekNextOperation(), nullptr);
}

TEST_F(MmsControllerDecisionTest, TheCharsetFollowsTheCarriersSmsEncoding) {
  struct Case {
    int64_t encoding;  // -1: none
    uint32_t charset;
  };
  for (const Case& c : {Case{1058, 36}, Case{2368, 36}, Case{134217984, 106}, Case{-1, 106}}) {
    SCOPED_TRACE(c.encoding);
    // A negative encoding stands for a carrier without the key. It must be cleared explicitly,
    // since the round before has set one.
    if (c.encoding < 0) {
      fCarrier.set("SMSEncoding", nullptr);
    } else {
      fCarrier.set("SMSEncoding", static_cast<TsTypeRef>(TsNumberCreateInt64(c.encoding)));
    }
    start();
    // The first two encodings select 36. Another encoding or none falls back to 106, which the
    // state dump prints as utf-8.
    EXPECT_EQ(fController->getDefaultCharset(), c.charset);
    fController.reset();
  }
}

TEST_F(MmsControllerDecisionTest, AFailedActivationMakesTheContextUnusableAndTellsClients) {
  start();
  // The radio's id for the connection, which comes back as the 3 in the notifyDataActivateFailed
  // call below.
  fRadio.data.idByMask = 3;
  report(0, 0);
  EXPECT_TRUE(fController->canUseDataContext());
  report(0, -2);
  EXPECT_FALSE(fController->canUseDataContext());
  // Waits instead of checking at once, because the clients may be told after report() has
  // returned.
  ASSERT_TRUE(fCenter.model->waitFor("notifyDataActivateFailed 3 false"));
  report(1, 0);
  EXPECT_TRUE(logged("Internet availability is changing to: false"));
  // A list with the Internet entry alone. The MMS entry is expected at index 2, so the controller
  // has to notice the short list and log it instead of reading past the end.
  event::connectionAvailability(true, {{true, 0}});
  settle();
  EXPECT_TRUE(logged("Connection vector doesn't contain information for mms data connection"));
}

TEST_F(MmsControllerDecisionTest, TheStateDumpListsTheQueuesAndTheFacts) {
  start();
  report(0, 1);
  // Code 1 defers this fetch, so its line is expected below the heading of the deferred list and
  // not under the pending ones.
  fController->queueOperation(fetch(7));
  settle();
  // Lines logged during the start must not be mistaken for lines of the dump.
  fLogs.capture().clear();
  event::dumpState();
  // This is the last line of the dump expected below, so once it has arrived the texts can be read
  // in one go.
  ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "MMS provisioning message format: "));
  const std::vector<std::string> texts = fLogs.texts(kLogger);
  const std::vector<std::string> expected = {
      "Pending MT MMS: ", "Pending MO MMS: ", "Deferred MT MMS: ", "MmsFetch 7", "User enable MMS: true",
      "SMS service online: false", "SMSC address available: false", "Provisioning request sent: false",
      "Registered: true", "MMS operation allowed: true", "Default char set: utf-8",
      "Data context can be used: false", "Data context not usable reason: 1",
      "Call wait info: Call active: false Max call wait period: -1", "MMS allowed while data roaming: false",
      "MMS allowed while data off: false", "MMS provisioning address: ", "MMS provisioning message type: 0",
      "MMS provisioning message format: "};
  // The position only moves forward, so the lines must appear in this order, but other lines may
  // stand between them. Once a line is not found, the position stays at the end and the remaining
  // ones are reported too.
  size_t at = 0;
  for (const std::string& line : expected) {
    while (at < texts.size() && texts[at] != line) ++at;
    EXPECT_LT(at, texts.size()) << "missing or out of order: " << line;
  }
}

}  // namespace
