// The handoff metric of calls pulled in from the paired device, through the base library's seam
// that call control calls, into the real local metrics service's record file under the test's
// root: calls with fixed ages on a fixed call clock, the service's wanted ids, and end to end a
// controller with the real call-status machines and the recording IMS driver.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "relay/KeswoldHandoffMetric.h"

namespace {

namespace km = kmd::metrics;

constexpr int64_t kInit = 1'700'000'000'000'000'000;  // the calls' init time on the fixed clock
// The clock hook takes a plain function pointer, so the time has to live in a global rather than
// in the fixture. It is atomic because code running on the controller's queue can read it while
// the test thread sets it.
std::atomic<int64_t> gNow{kInit};
int64_t fixedNow() { return gNow.load(); }

class HandoffMetricTest : public wdtest::RestFixture {
 public:
  void SetUp() override {
    RestFixture::SetUp();
    // Goes in before any call is made, because a call takes its creation time from this clock. A
    // call built earlier would carry real time, and the ages below would mean nothing.
    Call::setClockForTesting(&fixedNow);
    gNow = kInit;
    km::initKmdMetrics(8);
    want(km::allMetricIds());
  }
  void TearDown() override {
    // The metrics service is shared by the whole process, so a test that narrowed the wanted ids
    // would otherwise leave them narrowed for the next one.
    want(km::allMetricIds());
    Call::setClockForTesting(nullptr);
    RestFixture::TearDown();
  }
  static void want(std::vector<uint32_t> ids) {
    kmd::LocalService::shared()->setConfiguration(std::move(ids));
    kmd::LocalService::shared()->drain();  // applied on the service's queue
  }
  // Drains the service first, so that a submission still on its queue has reached the record file
  // before it is read. The result holds every handoff record found, not only the newest, so
  // callers either take a count beforehand or rely on starting with none.
  static std::vector<km::WendmireKeswoldHandoff> handoffs() {
    kmd::LocalService::shared()->drain();
    std::vector<km::WendmireKeswoldHandoff> out;
    for (const auto& r : metrictest::recordsOf(KeswoldHandoffMetric::kMetricId)) {
      out.push_back(metrictest::decode<km::WendmireKeswoldHandoff>(r));
    }
    return out;
  }
  std::vector<std::string> metricLines() {
    // Log lines are delivered asynchronously, so the flush is awaited, for at most ten seconds,
    // before the captured text is read.
    fLog->flush()->wait(std::chrono::seconds(10));
    return fLines->textsOf(KeswoldHandoffMetric::kLoggerName);
  }
  // A call made at kInit, without a controller.
  static std::shared_ptr<Call> callWith(bool pulled, CallStatus status, CallCommandDriverType driver,
                                        std::optional<ZIVError> error) {
    auto call = std::make_shared<Call>(1, 0, "", nullptr);
    call->init("5551234", false, false);
    call->setPulledCall(pulled);
    call->setCallStatus(status);
    call->setCommandDriverType(driver);
    // Without an error the call keeps its initial disconnect code, which the table below expects
    // to be recorded as cause 0.
    if (error) call->setDisconnectErrorCode(*error);
    return call;
  }
};

// Each row builds a call at kInit, moves the clock by the row's age and submits once, then
// compares only what that submission added to the records and the log.
TEST_F(HandoffMetricTest, EachOutcomeOfAPulledCallGivesOneRecord) {
  struct Case {
    const char* what;
    bool pulled;
    CallStatus status;
    CallCommandDriverType driver;
    std::optional<ZIVError> error;
    int64_t age;  // nanoseconds since init at the submission
    int32_t value;
    bool recorded;
    std::optional<int64_t> durationMs;
    uint64_t cause;
  };
  // The durations pin down the rounding: nanoseconds are divided by 1,000,000 and cut toward zero.
  // 2,500,999,999 ns gives 2500 ms, not 2501, and -2,500,999,999 ns gives -2500, where rounding
  // down would give -2501. A negative age is recorded as it is, not clamped to zero. The rows that
  // fail while dialling carry no duration at all.
  const Case cases[] = {
      {"not pulled", false, CallStatus::kActive, CallCommandDriverType::IMS, std::nullopt, 2'500'000'000, 1, false,
       std::nullopt, 0},
      {"active after 2.5 s", true, CallStatus::kActive, CallCommandDriverType::IMS, std::nullopt, 2'500'000'000, 1,
       true, 2500, 0},
      {"active just before 2.501 s", true, CallStatus::kActive, CallCommandDriverType::IMS, std::nullopt,
       2'500'999'999, 1, true, 2500, 0},
      {"the clock went back", true, CallStatus::kActive, CallCommandDriverType::IMS, std::nullopt, -2'500'999'999, 1,
       true, -2500, 0},
      {"ended while dialling", true, CallStatus::kDialing, CallCommandDriverType::IMS, kUserBusy, 900'000'000, 0, true,
       std::nullopt, kUserBusy},
      {"redialled over CS", true, CallStatus::kDialing, CallCommandDriverType::Zalmer, std::nullopt, 400'000'000, 0,
       true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one record file and one log, so the counts before the submission mark where
    // this row's output begins.
    const size_t recordsBefore = handoffs().size();
    const size_t linesBefore = metricLines().size();
    // The previous row left the clock at its own age, so it is set back before the next call is
    // made.
    gNow = kInit;
    auto call = callWith(c.pulled, c.status, c.driver, c.error);
    EXPECT_EQ(call->getCreationTime(), kInit);
    gNow = kInit + c.age;
    EXPECT_EQ(call->getTimeSinceInit(), c.age);
    submitKeswoldHandoffMetric(c.value, call->getUUIDString(), call);
    // Checked ahead of the branch on recorded, so it holds for the call that was not pulled too:
    // the seam notes every submission as value and UUID, even when no record follows.
    EXPECT_EQ(copyKeswoldHandoffMetricsForTesting().back(), std::to_string(c.value) + " " + call->getUUIDString());

    const auto records = handoffs();
    const auto lines = metricLines();
    if (!c.recorded) {
      EXPECT_EQ(records.size(), recordsBefore);
      EXPECT_EQ(lines.size(), linesBefore);
      continue;
    }
    // Fatal on mismatch, since back() below needs a record that this row added.
    ASSERT_EQ(records.size(), recordsBefore + 1);
    const km::WendmireKeswoldHandoff& m = records.back();
    EXPECT_TRUE(m.has_timestamp());
    ASSERT_TRUE(m.has_handoff_succeeded());
    EXPECT_EQ(m.handoff_succeeded(), c.value != 0);
    ASSERT_TRUE(m.has_command_driver_type());
    EXPECT_EQ(m.command_driver_type(), static_cast<int64_t>(c.driver));
    ASSERT_TRUE(m.has_disconnect_cause());
    EXPECT_EQ(m.disconnect_cause(), c.cause);
    // Presence is checked apart from the value, so a duration wrongly written as 0 for a failed
    // handoff would still be caught.
    EXPECT_EQ(m.has_duration_ms(), c.durationMs.has_value());
    if (c.durationMs) {
      EXPECT_EQ(m.duration_ms(), *c.durationMs);
    }

    // The order matters: the submitting line comes first, and the duration line follows only when
    // a duration is set.
    std::vector<std::string> expected = {std::string("Submitting Keswold Handoff metric with ") +
                                         (c.value != 0 ? "true" : "false")};
    if (c.durationMs) {
      expected.push_back("Setting duration field of Keswold Handoff to " + std::to_string(*c.durationMs) + " ms");
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(linesBefore), lines.end()), expected);
  }
}

TEST_F(HandoffMetricTest, AnIdTheServiceDoesNotWantIsOnlyLogged) {
  std::vector<uint32_t> others;
  for (uint32_t id : km::allMetricIds()) {
    if (id != KeswoldHandoffMetric::kMetricId) others.push_back(id);
  }
  want(others);
  auto call = callWith(true, CallStatus::kActive, CallCommandDriverType::IMS, std::nullopt);
  submitKeswoldHandoffMetric(1, call->getUUIDString(), call);
  EXPECT_TRUE(handoffs().empty());
  // Compares the whole log of the test, so the refusal must be the only line, with no submitting
  // line beside it.
  EXPECT_EQ(metricLines(), (std::vector<std::string>{"Not submitting Keswold Handoff metric since it's not collectable"}));

  want(km::allMetricIds());
  submitKeswoldHandoffMetric(1, call->getUUIDString(), call);
  // Exactly one record shows that the refused submission was dropped, not held back until the id
  // became wanted; otherwise there would be two.
  EXPECT_EQ(handoffs().size(), 1u);
}

TEST_F(HandoffMetricTest, NoCallSubmitsNothing) {
  // A null call is accepted and ends before anything is logged or recorded.
  submitKeswoldHandoffMetric(1, "no-call", nullptr);
  EXPECT_TRUE(handoffs().empty());
  EXPECT_TRUE(metricLines().empty());
}

// ---- end to end: the controller's call-status delegate and its silent redial

class HandoffCallTest : public HandoffMetricTest {
 public:
  void SetUp() override {
    // The device kind and role are set before the controller starts, and the controller starts
    // last, once the base fixture has put the fixed clock and the metrics service in place.
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    getProductConfiguration().fIsPrimaryDevice = true;  // the role that pulls calls in
    wdtest::FakeRadioModule::installed().reset();
    HandoffMetricTest::SetUp();
    fController = calltest::startWithRecordingIms(fIms);
  }
  void TearDown() override {
    // The controller goes first, while the driver maker, the call clock and the metrics service it
    // may still use are in place.
    fController.reset();
    IMSCommandDriver::bindMaker(nullptr);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    HandoffMetricTest::TearDown();
  }
  template <typename F>
  void onQueue(F&& f) {
    // Runs the step on the controller's queue and waits for it, so the captured references stay
    // valid and the test can check the outcome on the next line.
    fController->executeSync([&] {
      f();
      return 0;
    });
  }
  // The one call, pulled in from the other device and dialling over IMS.
  std::shared_ptr<Call> pull() {
    const CallInfo pulled = fController->pullCallFromOtherDevice("5551234", "Ann", 30, 1, CallUUIDRef());
    EXPECT_TRUE(pulled.hasValidUUID());
    auto calls = fController->copyCallsForTesting();
    EXPECT_EQ(calls.size(), 1u);
    // A fatal assertion cannot be used in a function that returns a value, so a wrong count yields
    // null and the tests assert on the result.
    if (calls.size() != 1) return nullptr;
    EXPECT_TRUE(calls.front()->isPulledCall());
    EXPECT_EQ(calls.front()->getCallStatus(), CallStatus::kDialing);
    return calls.front();
  }

  // Installed as a member initializer, so it is in place before SetUp starts the controller. It is
  // separate from gNow, which alone decides the age of a call.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::FakeClientEventSink fEvents;
  calltest::ScriptedImsConfig fImsConfig;
  std::shared_ptr<CallController> fController;
  std::shared_ptr<calltest::RecordingDriver> fIms;
};

TEST_F(HandoffCallTest, APulledCallGoingActiveReportsItsSuccessWithItsAge) {
  std::shared_ptr<Call> call = pull();
  ASSERT_TRUE(call);
  // Moved before the call goes active, because the age is read when the metric is submitted:
  // 1,250,000,000 ns becomes 1250 ms.
  gNow = kInit + 1'250'000'000;
  onQueue([&] { call->gotCallId(3); });
  onQueue([&] { call->callActive(); });
  ASSERT_EQ(call->getCallStatus(), CallStatus::kActive);
  const auto records = handoffs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].handoff_succeeded());
  EXPECT_EQ(records[0].command_driver_type(), static_cast<int64_t>(CallCommandDriverType::IMS));
  EXPECT_EQ(records[0].duration_ms(), 1250);
  EXPECT_EQ(records[0].disconnect_cause(), 0u);
}

// The redial reports its failure first; this device then refuses the redial over CS, which ends
// the call while it is dialling, the second failure.
TEST_F(HandoffCallTest, APulledCallRedialledSilentlyOverCSReportsAFailure) {
  std::shared_ptr<Call> call = pull();
  ASSERT_TRUE(call);
  const CallInfo info = call->getCallInfo();
  // Goes in through the IMS driver's delegate, the way the driver itself reports to the
  // controller, so the controller's own redial handling submits the metric.
  onQueue([&] { fIms->getDelegate()->triggerSilentRedialOverCS(info, SilentRedialOverCSReason::Timeout); });
  EXPECT_EQ(logged("triggerSilentRedialOverCS: Redial now"), 1u);
  EXPECT_EQ(logged("CallEnded occured while in Dialing state. Going to process the disconnect"), 1u);
  const auto records = handoffs();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_FALSE(r.handoff_succeeded());
    EXPECT_FALSE(r.has_duration_ms());
    // Both records name IMS, the second one too, although it follows the attempt to redial over
    // CS.
    EXPECT_EQ(r.command_driver_type(), static_cast<int64_t>(CallCommandDriverType::IMS));
  }
  // The records are in submission order. At the redial the call has no disconnect error yet, hence
  // 0; the second record carries the code set when the call ended.
  EXPECT_EQ(records[0].disconnect_cause(), 0u);
  EXPECT_EQ(records[1].disconnect_cause(), static_cast<uint64_t>(call->getDisconnectErrorCode()));
  // Keeps the comparison above from passing merely because both sides are 0.
  EXPECT_NE(records[1].disconnect_cause(), 0u);
}

}  // namespace
