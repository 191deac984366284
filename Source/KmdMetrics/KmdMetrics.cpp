/*
 * Keeps the process's single connection to the metrics service and the serial queue for
 * submissions, and turns plain arguments into metric messages. initKmdMetrics makes the connection
 * once; later users take a shared copy through connectionIfAny and work on it without holding the
 * lock. Most submitters hand submitWith an id and a function that fills the message. The
 * connection, the submitter and the metric state each have their own mutex, and none of these is
 * held while a metric is submitted.
 */
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"

#include <sys/time.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "Source/Events/MetricsEvents.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace kmd::metrics {

namespace {

// Made once, kept until the process ends (never freed: no destructor runs at exit).
std::mutex gConnectionLock;
std::shared_ptr<KmdServerConnection>* gKmdServerConnection = nullptr;

// The metrics lock: the configured-metric list and the SMS send sequence number.
std::mutex gMetricsLock;
// Replaced as a whole by onConfigurationChange and empty until its first call.
std::vector<uint32_t> gConfiguredMetrics;
// Raised by each SMS send start and read by the send end, so the two messages can be matched.
int32_t gSmsSendSequence = 0;

}  // namespace

// Kept for the process, never freed (dropping a timer cancels it); not static, so the store
// stays.
hvu::TimerPtr* gStartupMetricsTimer = nullptr;

void initKmdMetrics(uint32_t component) {
  std::shared_ptr<KmdServerConnection> connection;
  {
    std::lock_guard<std::mutex> held(gConnectionLock);
    // A later call changes nothing, and its `component` is ignored.
    if (gKmdServerConnection) return;
    gKmdServerConnection = new std::shared_ptr<KmdServerConnection>(KmdServerConnection::create(component));
    connection = *gKmdServerConnection;
    // getMetricsSubmitter takes gSubmitterLock while gConnectionLock is held. Code under
    // gSubmitterLock must therefore not call connectionIfAny, or the two locks could be taken in
    // opposite orders. The start metric runs on the submission queue 15 seconds later, when the
    // connection is in place.
    gStartupMetricsTimer = new hvu::TimerPtr(HvTimerService::instance()->createOneShotTimer(
        "Kmd Startup Metrics", hvu::TimerService::kMonotonic, kStartupMetricsDelayMicros,
        getMetricsSubmitter()->getQueue(), [] { submitWendmireStartMetric(); }));
  }
  // Registered after gConnectionLock is released: the mutex is not recursive, so a callback that
  // came back to connectionIfAny on this thread would otherwise deadlock.
  connection->RegisterConfigurationChangeCallback(onConfigurationChange);
}

std::shared_ptr<KmdServerConnection> connectionIfAny() {
  std::lock_guard<std::mutex> held(gConnectionLock);
  // Returns a copy, so the caller's connection stays alive after the lock is dropped.
  return gKmdServerConnection ? *gKmdServerConnection : nullptr;
}

std::shared_ptr<KmdServerConnection> getServerConnection() {
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  // For callers that cannot do without a connection; those that can use connectionIfAny and treat
  // null as "no metrics".
  if (!connection) zivAssertFailed("gKmdServerConnection", "Source/KmdMetrics/KmdMetrics", 101);
  return connection;
}

bool isMetricNecessary(uint32_t id) {
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  // Asks the connection each time, unlike isMetricConfigured, which looks in the list stored here.
  // Before initKmdMetrics the answer is false.
  return connection && connection->isMetricNecessary(id);
}

bool isMetricConfigured(uint32_t id) {
  std::lock_guard<std::mutex> held(gMetricsLock);
  return std::find(gConfiguredMetrics.begin(), gConfiguredMetrics.end(), id) != gConfiguredMetrics.end();
}

void onConfigurationChange(const std::vector<uint32_t>& wanted, const std::vector<uint32_t>&) {
  {
    // The list is swapped before the event fires, so listeners see the new one, and the lock is
    // released first because a listener that calls isMetricConfigured takes it again.
    std::lock_guard<std::mutex> held(gMetricsLock);
    gConfiguredMetrics = wanted;
  }
  event::kmd_config_change();
}

KmdSubmitMetrics::KmdSubmitMetrics() : fQueue(dispatch::createSerialQueue("com.vorlane.Wendmire.KmdSubmitMetrics")) {}

// Returns before the block has run, so the block must own what it captures or otherwise make sure
// it lives long enough.
void KmdSubmitMetrics::execute(std::function<void()> block) { fQueue->async(std::move(block)); }

namespace {
std::mutex gSubmitterLock;
std::shared_ptr<KmdSubmitMetrics>* gSubmitter = nullptr;  // never destroyed
}  // namespace

std::shared_ptr<KmdSubmitMetrics> getMetricsSubmitter() {
  std::lock_guard<std::mutex> held(gSubmitterLock);
  // Made on first use. The test is on the outer pointer, so a null submitter set by
  // setMetricsSubmitter stays null and is not replaced by a new one.
  if (!gSubmitter) gSubmitter = new std::shared_ptr<KmdSubmitMetrics>(std::make_shared<KmdSubmitMetrics>());
  return *gSubmitter;
}

void testing::setMetricsSubmitter(std::shared_ptr<KmdSubmitMetrics> submitter) {
  std::lock_guard<std::mutex> held(gSubmitterLock);
  if (!gSubmitter) gSubmitter = new std::shared_ptr<KmdSubmitMetrics>;
  *gSubmitter = std::move(submitter);
}

// ---- submitters

void submitSmsSendStart(int a, int b) {
  int32_t sequence;
  {
    // The number is taken under the lock, so concurrent sends get different ones, and the lock is
    // gone before submitting. It advances even when the service does not want the metric.
    std::lock_guard<std::mutex> held(gMetricsLock);
    sequence = ++gSmsSendSequence;
  }
  submitWith<MetricWdSMSSendStart>(0x8000B, [&](MetricWdSMSSendStart& m) {
    m.set_sequence(sequence);
    m.set_a(a);
    m.set_b(b);
  });
}

void submitSmsSendEnd(int a, int b) {
  int32_t sequence;
  {
    std::lock_guard<std::mutex> held(gMetricsLock);
    // Reads the number without raising it: after a start that took 7, the end reports 7 too.
    // Before any start it is 0.
    sequence = gSmsSendSequence;
  }
  submitWith<MetricWdSMSSendEnd>(0x8000C, [&](MetricWdSMSSendEnd& m) {
    m.set_sequence(sequence);
    m.set_a(a);
    m.set_b(b);
  });
}

void submitMmsSendStart(const std::string& t, int size, int c) {
  submitWith<MetricWdMMSSendStart>(0x8000E, [&](MetricWdMMSSendStart& m) {
    m.set_text(t);
    m.set_size(size);
    m.set_c(c);
  });
}

void submitMmsSendEnd(int a, int b, const std::string& t) {
  submitWith<MetricWdMMSSendEnd>(0x8000F, [&](MetricWdMMSSendEnd& m) {
    m.set_a(a);
    m.set_b(b);
    m.set_text(t);
  });
}

void submitMmsNotifReceived(const std::string& t, int size) {
  submitWith<MetricWdMMSNotifReceived>(0x80010, [&](MetricWdMMSNotifReceived& m) {
    m.set_text(t);
    m.set_size(size);
  });
}

void submitMmsRetState(int a, int b, int c) {
  submitWith<MetricWdMMSRetState>(0x80011, [&](MetricWdMMSRetState& m) {
    m.set_a(a);
    m.set_b(b);
    m.set_c(c);
  });
}

void submitPnrSmsSendResult(int error, int modemError) {
  submitWith<WendmirePNRSMSSendResult>(0x800E0, [&](WendmirePNRSMSSendResult& m) {
    m.set_error(error);
    m.set_modem_error(modemError);
  });
}

void submitMmsFinishRet(int a, int b, const std::string& t, int c) {
  submitWith<MetricWdMMSFinishRet>(0x80012, [&](MetricWdMMSFinishRet& m) {
    m.set_a(a);
    m.set_b(b);
    m.set_text(t);
    // A zero is left out of the message, so the field counts as not set.
    if (c != 0) m.set_c(c);
  });
}

void submitAirplaneMode(int mode) {
  submitWith<MetricWdAirplaneMode>(0x80014, [&](MetricWdAirplaneMode& m) { m.set_mode(mode); });
}

void submitPdpContextDeactivate(int a, const std::string& t1, const std::string& t2, const std::string& t3,
                                const std::string& t4, const std::string& t5, int b, int c) {
  submitWith<MetricWdPDPContextDeactivate>(0x80013, [&](MetricWdPDPContextDeactivate& m) {
    m.set_a(a);
    m.set_t1(t1);
    m.set_t2(t2);
    m.set_t3(t3);
    m.set_t4(t4);
    m.set_t5(t5);
    m.set_b(b);
    m.set_c(c);
  });
}

void submitPdpContextActStart(int a, const std::string& t1, const std::string& t2, int b, int c) {
  submitWith<MetricWdPDPContextActStart>(0x80009, [&](MetricWdPDPContextActStart& m) {
    m.set_a(a);
    m.set_t1(t1);
    m.set_t2(t2);
    m.set_b(b);
    m.set_c(c);
  });
}

void KmdPostSimpleMetricWithInteger(uint32_t id, int64_t value) {
  submitWith<SimpleIntegerMetric>(id, [&](SimpleIntegerMetric& m) { m.set_value(value); });
}

void maskAddress(std::string& address) {
  // A colon marks an IPv6 address, which is dropped whole.
  if (address.find(':') != std::string::npos) {
    address.clear();
    return;
  }
  size_t first = address.find('.');
  if (first == std::string::npos) return;
  size_t second = address.find('.', first + 1);
  if (second == std::string::npos) return;
  address.replace(second + 1, std::string::npos, "0.0");
}

void submitPdpContextActEnd(int a, int b, int c, std::string& address, const std::string& t1,
                            const std::string& t2, int d, int64_t n, const std::string& o1,
                            const std::string& o2, const std::string& o3, int f) {
  // Runs before the message is filled, so the full address does not reach the metric. The caller's
  // own string is changed as well, even when nothing is submitted.
  maskAddress(address);
  submitWith<MetricWdPDPContextActEnd>(0x8000A, [&](MetricWdPDPContextActEnd& m) {
    m.set_a(a);
    m.set_b(b);
    m.set_c(c);
    m.set_address(address);
    m.set_t1(t1);
    m.set_t2(t2);
    m.set_d(d);
    m.set_n(n);
    // The last three strings are optional: an empty one leaves its field unset instead of storing
    // an empty value.
    if (!o1.empty()) m.set_o1(o1);
    if (!o2.empty()) m.set_o2(o2);
    if (!o3.empty()) m.set_o3(o3);
    m.set_f(f);
  });
}

void submitRatSelectionChange(int rat) {
  submitWith<MetricRatSelectionChange>(0x8001D, [&](MetricRatSelectionChange& m) { m.set_rat(rat); });
}

void submitAPSleepState(int state) {
  submitWith<WendmireAPSleepState>(0x80072, [&](WendmireAPSleepState& m) { m.set_state(state); });
}
void submitAtrionScreenChange(bool displayOn) {
  submitWith<AtrionScreenChange>(0x160001, [&](AtrionScreenChange& m) { m.set_display_on(displayOn); });
}

void submitAtrionLockStateChange(bool locked) {
  submitWith<AtrionLockStateChange>(0x160002, [&](AtrionLockStateChange& m) { m.set_locked(locked); });
}

// The system observer lives below this library: it reaches these submitters through its binding.
[[maybe_unused]] const bool kSystemObserverMetricsBound =
    (SystemObserver::bindMetricSubmitters(&submitAtrionScreenChange, &submitAtrionLockStateChange), true);

void submitAPSleepStateSleeping() { submitAPSleepState(0); }
void submitAPSleepStateAwake() { submitAPSleepState(1); }
void submitAPSleepStateWillNotSleep() { submitAPSleepState(2); }

void submitMobikeResult(int a, const std::string& t, int b, int c, int d, const std::string& o, int e,
                        bool g, int h) {
  // Unlike its neighbours, this one builds the message itself and gives up ownership to
  // submitMetric, so `m` must not be used after the move.
  auto m = std::make_unique<WendmireMobikeResult>();
  m->set_a(a);
  m->set_text(t);
  m->set_b(b);
  m->set_c(c);
  m->set_d(d);
  // An empty string leaves the field unset.
  if (!o.empty()) m->set_o(o);
  m->set_e(e);
  m->set_g(g);
  m->set_h(h);
  submitMetric(std::move(m), 0x80104);
}

// ---- control operations

namespace {
// Shared body of the four operations below, which differ just in the member function passed in.
// The local copy keeps the connection alive during the call, which runs without gConnectionLock.
int control(int (KmdServerConnection::*operation)()) {
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  return connection ? ((*connection).*operation)() : 0;
}
}  // namespace

int forceUpload() { return control(&KmdServerConnection::forceUpload); }
int logConfigurations() { return control(&KmdServerConnection::logConfigurations); }
int loadHotship() { return control(&KmdServerConnection::loadHotship); }
int clearConfiguration() { return control(&KmdServerConnection::clearConfiguration); }

// ---- other

int64_t getTimeOfDayMs() {
  // Each division drops the remainder, so the result is rounded down to a whole millisecond:
  // 5,123,456,789 ns gives 5 seconds and 123,456 microseconds, hence 5123.
  const int64_t nanos = dispatch::Time::wallNow().nanos();
  const int64_t seconds = nanos / 1'000'000'000;
  const int64_t micros = (nanos % 1'000'000'000) / 1000;
  return seconds * 1000 + micros / 1000;
}

const char* switchStateName(int state) {
  // Returns string literals, so the pointer stays valid and must not be freed. Values outside the
  // enum, such as 3, reach the default text.
  switch (state) {
    case kSwitchDisabled: return "kmd::metrics::kSwitchDisabled";
    case kSwitchEnabled: return "kmd::metrics::kSwitchEnabled";
    case kSwitchInvalid: return "kmd::metrics::kSwitchInvalid";
    default: return "switch state unknown?";
  }
}

}  // namespace kmd::metrics

void submitWendmireStartMetric() {
  using namespace kmd::metrics;
  std::shared_ptr<kmd::KmdServerConnection> connection = connectionIfAny();
  if (!connection) return;
  kmd::MetricContainerPtr container =
      kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(kWendmireStartMetricId);
  // No container means the service does not want the metric, so the observer is not asked.
  if (!container) return;
  WendmireStart message;
  // The start count includes the current start: 1 means the first since boot and gives false, 2 or
  // more gives true.
  message.set_restart(SystemObserver::instance()->getStartsSinceBoot() > 1);
  // The message must be stored before the container is moved into SubmitMetric, which leaves the
  // local pointer empty.
  storeWithTimestamp(message, *container);
  connection->SubmitMetric(std::move(container));
}
