// The MMS operation worker on a test clock, over the controller's real pending lists: the wait
// for an operation not yet due (timer and scheduled wake), the data-context wait with its
// re-requests, time-outs and start-over, the activation-error back-offs, the run of an
// operation once the context is up (pause, assertions, retry), the call waits, the connection
// type, the state dump and the release at destruction. The data service is the fake radio
// module's; power assertions go to a fake login1 on a private system bus.
#include "mms/OperationWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Helvar/ScheduledWake.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "mms/MessageOperation.h"
#include "mms/MmsController.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kWorkerLog = "mms.OperationWorker";
const std::string kActivate = "setConnectionActive 4 active ( Wendmire ) Activating PDP context";

// A controller with the real lists and no worker of its own: the test drives its worker.
class ListController : public mms::Controller {
 public:
  static std::shared_ptr<ListController> make() {
    std::shared_ptr<ListController> controller = make_shared_ptr(new ListController());
    controller->allowEverythingForTesting();
    return controller;
  }
};

class ScriptedOperation : public MmsOperation {
 public:
  ScriptedOperation(uint32_t id, bool outgoing, int64_t dataWaitLimit) : MmsOperation(nullptr, nullptr), fOutgoing(outgoing) {
    fMessageId = id;
    fDataWaitLimit = dataWaitLimit;
  }
  bool isOutgoing() const override { return fOutgoing; }
  int perform() override {
    ++fPerformed;
    if (fRenewSeconds > 0) renewPowerAssertion(fRenewSeconds);
    return fResult;
  }
  void fail(int32_t error, int32_t modem) override {
    ++fFailed;
    MmsOperation::fail(error, modem);
  }

  bool fOutgoing;
  int fResult = 0;
  int64_t fRenewSeconds = 0;
  std::atomic<int> fPerformed{0};
  std::atomic<int> fFailed{0};
};

class OperationWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBus = wdtest::startPrivateSystemBus(fRoot("/bus.conf"), fRoot("/bus"));
    ASSERT_TRUE(fBus) << "dbus-daemon did not start";
    fLogind = wdtest::startFakeLogind(false);
    ASSERT_TRUE(fLogind) << "the fake login1 did not start";
    fRadio.reset();
    fRadio.data.activeMask = 0;
    fController = ListController::make();
    fWorker = mms::OperationWorker::create(fController);
    settle();
  }
  void TearDown() override {
    fWorker.reset();
    fController.reset();
    fLogind.reset();
    fBus.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // Everything posted so far to the controller and then to the worker has run.
  void settle() {
    fController->peekNextOperation();
    fWorker->executeSync([] { return 0; });
  }
  std::shared_ptr<ScriptedOperation> queue(uint32_t id, bool outgoing, int64_t limit) {
    auto operation = std::make_shared<ScriptedOperation>(id, outgoing, limit);
    fController->queueOperation(operation);
    fController->peekNextOperation();
    return operation;
  }
  // Advances virtual time once the worker has armed what it arms for now.
  void advance(std::chrono::seconds by) {
    settle();
    fClock->advance(by);
  }
  bool waitForLine(const std::string& text, size_t times = 1) {
    return fLogs.capture().waitForLine(kWorkerLog, text, times);
  }
  size_t lines(const std::string& text) const { return fLogs.count(kWorkerLog, text); }
  void fireActive(int mask = 4) {
    event::pdpContextStateChange(0, static_cast<packet::State>(2), mask, false, kIPFamilyIPv4);
  }
  void fireError(ZIVError error) { event::pdpContextActivateError(0, error, 4, kIPFamilyIPv4); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  helvar::ScheduledWakeRecorder fWakes;
  mmstest::InstalledMessageCenter fCenter;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  std::unique_ptr<wdtest::ChildProcess> fBus;
  std::unique_ptr<wdtest::ChildProcess> fLogind;
  std::shared_ptr<ListController> fController;
  std::shared_ptr<mms::OperationWorker> fWorker;
};

TEST_F(OperationWorkerTest, AnOperationNotYetDueWaitsWithATimerAndAScheduledWake) {
  auto operation = std::make_shared<ScriptedOperation>(1, false, 0x7FFFFFFF);
  fController->queueOperation(operation);
  settle();
  // Ready now, then pushed 90 s on, before the worker looks at it.
  fController->executeSync([&] {
    operation->fReadyTime = dispatch::Time::now().nanos() + 90'000'000'000;
    return 0;
  });
  const auto expectedWake = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::nanoseconds(fClock->wallNanos()))) +
                            90s;
  fWorker->start();
  ASSERT_TRUE(waitForLine("Most recent operation is not ready. Waiting for 90secs"));
  settle();  // the line comes before the wake
  ASSERT_EQ(fWakes.calls().size(), 1u);
  EXPECT_EQ(fWakes.calls()[0],
            (helvar::ScheduledWakeRecorder::Call{helvar::ScheduledWakeRecorder::Call::kSchedule,
                                                 "com.vorlane.mms.SystemWake", expectedWake}));

  // start() in between cancels the timer and looks again; the wake is left alone.
  advance(30s);
  fWorker->start();
  ASSERT_TRUE(waitForLine("Most recent operation is not ready. Waiting for 60secs"));
  settle();
  for (const auto& call : fWakes.calls()) EXPECT_EQ(call.kind, helvar::ScheduledWakeRecorder::Call::kSchedule);

  // The timer's firing cancels the wake and goes on to the data context.
  advance(60s);
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  EXPECT_EQ(fWakes.calls().back(),
            (helvar::ScheduledWakeRecorder::Call{helvar::ScheduledWakeRecorder::Call::kCancel,
                                                 "com.vorlane.mms.SystemWake", {}}));
}

TEST_F(OperationWorkerTest, ASendWhoseContextNeverComesUpFailsAtItsLimit) {
  auto send = queue(7, true, 60);
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  EXPECT_TRUE(fRadio.record.waitFor("setAsserted 2 true"));
  EXPECT_TRUE(waitForLine("Create assertion reason: Waiting to data context to activate.Time period: 120"));
  std::string line;
  ASSERT_TRUE(fLogind->readLine(line, 60s));
  EXPECT_EQ(line, "inhibit sleep block");

  advance(30s);
  ASSERT_TRUE(fRadio.record.waitFor(kActivate, 2));
  EXPECT_EQ(send->fFailed, 0);
  advance(30s);
  ASSERT_TRUE(waitForLine("Release assertion reason: Data activation stopped"));
  EXPECT_EQ(fRadio.record.count(kActivate), 3u);
  EXPECT_TRUE(lines("Failing MMS operation after they timed-out waiting for data context to become active") == 1);
  EXPECT_TRUE(lines("Controller queue has no pending operation") == 1);
  EXPECT_EQ(send->fFailed, 1);
  EXPECT_TRUE(fCenter.model->has("mmsSendFailed 7"));
  EXPECT_TRUE(fRadio.record.waitFor("setAsserted 2 false"));
  EXPECT_EQ(fController->peekNextOperation(), nullptr);
  settle();
  fWorker->executeSync([] { return 0; });
  event::dumpState();
  EXPECT_TRUE(waitForLine("MMS operation worker is running: false"));
}

TEST_F(OperationWorkerTest, AFetchKeepsWaitingAndStartsOverAfterTwoMinutes) {
  queue(8, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  for (size_t n = 2; n <= 4; ++n) {
    advance(30s);
    ASSERT_TRUE(fRadio.record.waitFor(kActivate, n));
  }
  advance(30s);
  ASSERT_TRUE(waitForLine("Kept the device awake for 120 before giving up on data context to become active"));
  ASSERT_TRUE(waitForLine("Starting over again..."));
  // A new two-minute wait begins with a new request.
  ASSERT_TRUE(fRadio.record.waitFor(kActivate, 5));
  EXPECT_TRUE(waitForLine("Create assertion reason: Waiting to data context to activate.Time period: 120", 2));
}

TEST_F(OperationWorkerTest, ActivationErrorsBackOffAndEndByTwoMinutes) {
  auto fetch = queue(9, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  settle();
  fireError(kNoError);  // at 0 s: 30 s
  settle();
  advance(30s);
  ASSERT_TRUE(fRadio.record.waitFor(kActivate, 2));
  settle();
  fireError(kNoError);  // at 30 s: 60 s
  settle();
  advance(59s);
  EXPECT_EQ(fRadio.record.count(kActivate), 2u);
  advance(1s);
  ASSERT_TRUE(fRadio.record.waitFor(kActivate, 3));
  settle();
  fireError(kNoError);  // at 90 s: 60 s cut to 30
  ASSERT_TRUE(waitForLine("Updated data context activation error wait timeout to 30"));
  EXPECT_EQ(lines("Data context activation failed with error"), 3u);
  EXPECT_EQ(fetch->fFailed, 0);
}

TEST_F(OperationWorkerTest, AnUnsubscribedServiceOptionFailsEveryQueuedOperation) {
  auto send = queue(10, true, 60);
  auto fetch = queue(11, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  settle();
  fireError(kGprsServiceOptionNotSubscribed);
  ASSERT_TRUE(waitForLine("Controller queue has no pending operation"));
  EXPECT_EQ(send->fFailed, 1);
  EXPECT_EQ(fetch->fFailed, 1);
  EXPECT_EQ(fController->peekNextOperation(), nullptr);
}

TEST_F(OperationWorkerTest, AnActiveContextRunsTheOperationAfterAPause) {
  auto fetch = queue(12, false, 0x7FFFFFFF);
  fetch->fResult = 2;
  fetch->fRetryLimit = 3;
  fetch->fRenewSeconds = 90;
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  settle();
  fireActive(1);  // not the MMS connection's mask: nothing changes
  settle();
  EXPECT_EQ(lines("kDataConnectionMMS data connection state: 2"), 0u);
  fireActive(4);
  ASSERT_TRUE(waitForLine("kDataConnectionMMS data connection state: 2"));
  ASSERT_TRUE(waitForLine("Release assertion reason: Data context activated"));
  // The worker's queue pauses 1 s on virtual time before the operation.
  ASSERT_TRUE(fClock->waitForWaiters(1));
  EXPECT_EQ(fetch->fPerformed, 0);
  fClock->advance(1s);
  ASSERT_TRUE(waitForLine("Release assertion reason: Operation completed"));
  EXPECT_EQ(fetch->fPerformed, 1);
  EXPECT_TRUE(lines("Create assertion reason: Going to perform the operation.Time period: 60") == 1);
  EXPECT_TRUE(lines("Renew assertion: Mms update notification.Time period: 90") == 1);
  // A result of 2 that may retry goes back to the list, due a minute on.
  ASSERT_TRUE(waitForLine("Most recent operation is not ready. Waiting for 60secs"));
  EXPECT_EQ(fController->peekNextOperation(), fetch);
  EXPECT_EQ(fetch->fRetryCount, 1u);
  EXPECT_TRUE(fRadio.record.waitFor("setAsserted 2 false"));
}

TEST_F(OperationWorkerTest, TheInternetConnectionTypeUsesItsOwnMask) {
  fWorker->setPendingConnectionType(kDataConnectionInternet);
  ASSERT_TRUE(waitForLine("Pending connection type is changing to: kDataConnectionInternet"));
  queue(13, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(waitForLine("Active connection type set to kDataConnectionInternet"));
  ASSERT_TRUE(fRadio.record.waitFor("setConnectionActive 1 active ( Wendmire ) Activating PDP context"));
  EXPECT_TRUE(fRadio.record.waitFor("setAsserted 0 true"));
}

TEST_F(OperationWorkerTest, CallsHoldTheQueueAsTheCarrierAllows) {
  // Period 0: until the call ends.
  fWorker->updateCallWaitInfo(true, 0);
  queue(14, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(waitForLine("Waiting infinitely for call to end"));
  advance(600s);
  EXPECT_EQ(fRadio.record.count(kActivate), 0u);
  fWorker->updateCallWaitInfo(false, 0);
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
}

TEST_F(OperationWorkerTest, ANegativePeriodDoesNotWait) {
  fWorker->updateCallWaitInfo(true, -1);
  queue(15, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  EXPECT_EQ(lines("Waiting infinitely for call to end"), 0u);
}

TEST_F(OperationWorkerTest, ALimitedCallWaitFailsSendsAndRetriesFetches) {
  fWorker->updateCallWaitInfo(true, 20);
  auto send = queue(16, true, 60);
  auto fetch = queue(17, false, 0x7FFFFFFF);
  fetch->fRetryLimit = 2;
  fWorker->start();
  ASSERT_TRUE(waitForLine("Waiting 20 seconds for call to end"));
  advance(19s);
  EXPECT_EQ(send->fFailed, 0);
  advance(1s);
  ASSERT_TRUE(waitForLine("Most recent operation is not ready. Waiting for 60secs"));
  EXPECT_EQ(send->fFailed, 1);
  EXPECT_EQ(fetch->fFailed, 0);
  EXPECT_EQ(fetch->fRetryCount, 1u);
  EXPECT_EQ(fRadio.record.count(kActivate), 0u);
}

TEST_F(OperationWorkerTest, TheStateDumpAndTheDestructorsRelease) {
  queue(18, false, 0x7FFFFFFF);
  fWorker->start();
  ASSERT_TRUE(fRadio.record.waitFor(kActivate));
  settle();
  event::dumpState();
  ASSERT_TRUE(waitForLine("MMS controller is present: true"));
  const std::vector<std::string> expected = {
      "Holding power assertion: true",
      "Call wait timer is running: false",
      "Infinite call wait timer is running: false",
      "Operation ready wait timer is running: false",
      "Data context wait timer is running: true",
      "Data context error wait timer is running: false",
      "Data context total activation wait started at: " + std::to_string(fClock->monotonicNanos()),
      "Time it took to activate the data context: 0",
      "Data context activation retry count: 0",
      "Call wait info: Call active: false Max call wait period: -1",
      "Data context is active: false",
      "MMS operation worker is running: true",
      "Data connection type: kDataConnectionMMS",
      "MMS controller is present: true",
  };
  std::vector<std::string> all = fLogs.texts(kWorkerLog);
  std::vector<std::string> dump(all.end() - static_cast<long>(expected.size()), all.end());
  EXPECT_EQ(dump, expected);

  fWorker.reset();
  ASSERT_TRUE(waitForLine("Release assertion reason: Operation worker destroyed"));
}

}  // namespace
