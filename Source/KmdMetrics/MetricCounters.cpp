/*
 * Keeps running counts and turns them into metric messages when the service asks for an id. The
 * constructor loads the stored records and create() then registers the callbacks; most of these
 * take the period's figures, submit them and start again from zero. Event and byte counters also
 * write each new period to the preferences domain, while durations and signal bars stay in memory.
 * Each group of figures has a lock of its own, and the preferences have one for the whole process.
 */
#include "Source/KmdMetrics/MetricCounters.h"

#include <algorithm>
#include <utility>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/InterfaceHistogramCounter.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/ProductConfiguration.h"

namespace kmd::metrics {

namespace {

using hvu::ts::TsSharedRef;

// Every read and write of the counts domain.
std::mutex& domainLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::mutex gReaderLock;
MetricCounters::InterfaceReader gReader;

std::vector<numbrel::InterfaceStats> readInterfaces() {
  // The reader is copied under the lock and called after its release, so a reader that calls
  // setInterfaceReaderForTesting() does not deadlock. An empty function, the initial state,
  // selects the kernel's list.
  MetricCounters::InterfaceReader reader;
  {
    std::lock_guard<std::mutex> held(gReaderLock);
    reader = gReader;
  }
  if (reader) return reader();
  std::vector<numbrel::InterfaceStats> links;
  numbrel::copyInterfaceStats(&links);
  return links;
}

bool isPdpInterface(const std::string& name) { return name.rfind("pdp_ip", 0) == 0; }

TsSharedRef<TsStringRef> tsString(const std::string& s) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(s));
}

bool readNumber(TsDictionaryRef dict, const char* key, int64_t* out) {
  TsNumberRef n = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(dict, key));
  return n && TsNumberGetInt64(n, out);
}

// The bare message name ("MOSMSSendSuccessfulCount" of "kmd.metrics.MOSMSSendSuccessfulCount").
template <typename T>
std::string bareName() {
  // The default instance supplies the type name without building a message. The result is also the
  // counter's preferences key, so renaming a message class leaves the old record unread.
  std::string name = T::default_instance().GetTypeName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

// ---- the persistent record

void storeCounterValue(const std::string& key, int64_t value, int64_t start) {
  auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto v = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(value));
  auto s = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(start));
  TsDictionarySetValueForKey(dict.get(), "value", v.get());
  TsDictionarySetValueForKey(dict.get(), "starttimestamp", s.get());
  auto domain = tsString(kCountsDomain);
  std::lock_guard<std::mutex> held(domainLock());
  TsPreferencesSetAppValue(tsString(key).get(), dict.get(), domain.get());
  TsPreferencesAppSynchronize(domain.get());
}

void loadCounterValue(const std::string& key, int64_t* value, int64_t* start,
                      const std::function<int64_t()>& defaultValue) {
  {
    // This scope must end before storeCounterValue() below, which takes the same non-recursive
    // lock. A record with a good "value" but no "starttimestamp" has already written *value by
    // then, so both outputs are set afresh on that path.
    auto domain = tsString(kCountsDomain);
    std::lock_guard<std::mutex> held(domainLock());
    auto stored = hvu::ts::adoptCast<TsDictionaryRef>(TsPreferencesCopyAppValue(tsString(key).get(), domain.get()));
    if (stored && readNumber(stored.get(), "value", value) && readNumber(stored.get(), "starttimestamp", start))
      return;
  }
  *value = defaultValue ? defaultValue() : 0;
  *start = getTimeOfDayMs();
  storeCounterValue(key, *value, *start);
}

// ---- event counters

MetricCounter::MetricCounter(uint32_t id) : fId(id) {}

void MetricCounter::increment() {
  std::lock_guard<std::mutex> held(fLock);
  ++fValue;
}

void MetricCounter::report() {
  uint64_t value;
  int64_t start;
  {
    // Count and start are taken and reset in one hold, so an event falls in exactly one period.
    // With fValue 5 and fStart 1000 at time 9000, submit() gets 5 and 1000 and the new period is 0
    // from 9000. The block ends before persist(), which locks fLock itself.
    std::lock_guard<std::mutex> held(fLock);
    value = fValue;
    start = fStart;
    fValue = 0;
    fStart = getTimeOfDayMs();
  }
  // The record holds the new period, so a restart does not report the last one again.
  persist();
  submit(fId, value, start);
}

template <typename T>
OneMetricCounter<T>::OneMetricCounter(uint32_t id, std::string key) : MetricCounter(id), fKey(std::move(key)) {
  int64_t value = 0;
  loadCounterValue(fKey, &value, &fStart, [] { return int64_t{0}; });
  fValue = static_cast<uint64_t>(value);
}

template <typename T>
void OneMetricCounter<T>::persist() {
  uint64_t value;
  int64_t start;
  {
    // Copies under the lock and writes after it, so increment() does not wait for the preferences.
    // Events counted since the reset in report() are part of the record.
    std::lock_guard<std::mutex> held(fLock);
    value = fValue;
    start = fStart;
  }
  storeCounterValue(fKey, static_cast<int64_t>(value), start);
}

template <typename T>
void OneMetricCounter<T>::submit(uint32_t id, uint64_t value, int64_t start) {
  submitWith<T>(id, [&](T& m) {
    m.set_period_start(start);
    m.set_count(static_cast<uint32_t>(value));
  });
}

// ---- the holder

std::shared_ptr<MetricCounters> MetricCounters::create() {
  // weak_from_this() gives an empty pointer until a shared_ptr owns the object, so registration
  // cannot be done in the constructor.
  std::shared_ptr<MetricCounters> counters = make_shared_ptr(new MetricCounters);
  counters->registerCallbacks();
  return counters;
}

MetricCounters::~MetricCounters() = default;

void MetricCounters::setInterfaceReaderForTesting(InterfaceReader reader) {
  std::lock_guard<std::mutex> held(gReaderLock);
  gReader = std::move(reader);
}

MetricCounters::MetricCounters() : SharedLoggable("MetricCounters", "kmd") {
  auto add = [this](auto* tag, uint32_t id) {
    using T = std::remove_pointer_t<decltype(tag)>;
    fCounters.push_back(std::make_unique<OneMetricCounter<T>>(id, bareName<T>()));
  };
  // The getters in the header pick counters by position, for example fCounters[9] for 0x800C4, so
  // this order is fixed and a new counter belongs at the end.
  add(static_cast<MOSMSSendSuccessfulCount*>(nullptr), 0x8001F);
  add(static_cast<MOSMSSendFailedCount*>(nullptr), 0x80020);
  add(static_cast<MTSMSRecvSuccessfulCount*>(nullptr), 0x80021);
  add(static_cast<MTSMSRecvFailedCount*>(nullptr), 0x80022);
  add(static_cast<MOMMSSendSuccessfulCount*>(nullptr), 0x80023);
  add(static_cast<MOMMSSendFailedCount*>(nullptr), 0x80024);
  add(static_cast<MTMMSRecvSuccessfulCount*>(nullptr), 0x80025);
  add(static_cast<MTMMSRecvFailedCount*>(nullptr), 0x80026);
  add(static_cast<VVMNotificationsRecvedCount*>(nullptr), 0x80029);
  add(static_cast<SRUMB_Attempt_Count*>(nullptr), 0x800C4);

  // `last` is seeded with the present counts so that the first report adds just the growth from
  // here. With no stored record and one interface at 700, value becomes 700; a report at 1000
  // gives 700 + 300 = 1000. With a stored value of 0 the same report gives 300.
  for (ByteCounter* c : {&fSent, &fReceived}) {
    const int direction = c->direction;
    loadCounterValue(c->key, &c->value, &c->start,
                     [this, direction] { return static_cast<int64_t>(getRawBytesForAllPDPs(direction)); });
    for (const auto& s : readPdpInterfaces(direction)) c->last[s.name] = {s.ifindex, countOf(s, direction)};
  }
}

void MetricCounters::registerCallbacks() {
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  if (!connection) return;
  // The callbacks hold a weak pointer, so the connection does not keep this object alive, and a
  // call after its end does nothing. The index i stays valid because fCounters is filled only in
  // the constructor.
  std::weak_ptr<MetricCounters> weak = weak_from_this();
  for (size_t i = 0; i < fCounters.size(); ++i) {
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak, i](uint32_t) {
          if (auto self = weak.lock()) self->fCounters[i]->report();
        },
        fCounters[i]->getId());
  }
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        if (auto self = weak.lock()) self->reportSignalBars();
      },
      0x8002B);
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        if (auto self = weak.lock()) self->reportSignalBarFluctuation();
      },
      0x80032);
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        if (auto self = weak.lock()) self->reportBytes(self->fSent);
      },
      0x80027);
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        if (auto self = weak.lock()) self->reportBytes(self->fReceived);
      },
      0x80028);
  // Raises an event rather than reporting: the message for this id is built by
  // submitRegistrationDurations(). It captures nothing, so it does not depend on this object being
  // alive.
  connection->RegisterQueriableMetricCallbackForIdentifier([](uint32_t) { event::KmdRegCollection(); }, 0x800C2);
}

void MetricCounters::startInterfaceHistogram() {
  // The counter is created before fCountersLock is taken, so getInterfaceHistogram() and
  // reportBytes() are not held up meanwhile.
  std::call_once(fHistogramOnce, [this] {
    auto counter = InterfaceHistogramCounter::create();
    std::lock_guard<std::mutex> held(fCountersLock);
    fInterfaceHistogram = std::move(counter);
  });
}

std::shared_ptr<InterfaceHistogramCounter> MetricCounters::getInterfaceHistogram() const {
  std::lock_guard<std::mutex> held(fCountersLock);
  return fInterfaceHistogram;
}

// ---- byte counters

std::vector<numbrel::InterfaceStats> MetricCounters::readPdpInterfaces(int direction) {
  HVU_LOG(fLogger, 20, "In kmd::metrics::MetricCounters::getRawBytesForAllPDPs, there are %d PDPs",
          static_cast<int>(getProductConfiguration().pdpContextCount()));
  std::vector<numbrel::InterfaceStats> pdps;
  const char* what = direction == 1 ? "sent" : direction == 2 ? "recved" : "(unknown)";
  for (auto& s : readInterfaces()) {
    if (!isPdpInterface(s.name)) continue;
    HVU_LOG(fLogger, 20, "Bytes %s on %s: %llu", what, s.name.c_str(),
            static_cast<unsigned long long>(countOf(s, direction)));
    pdps.push_back(std::move(s));
  }
  return pdps;
}

uint64_t MetricCounters::getRawBytesForAllPDPs(int direction) {
  uint64_t sum = 0;
  for (const auto& s : readPdpInterfaces(direction)) sum += countOf(s, direction);
  return sum;
}

void MetricCounters::reportBytes(ByteCounter& counter) {
  uint64_t count;
  int64_t oldStart;
  {
    std::lock_guard<std::mutex> held(fCountersLock);
    // Each interface adds its own growth; one that is new, was recreated (another ifindex) or
    // whose count fell (reset) adds its whole count; one that went away adds nothing.
    std::map<std::string, std::pair<int, uint64_t>> now;
    // For a `last` entry of {4, 1000}: a reading of {4, 1500} adds 500, {4, 300} adds 300, and {7,
    // 1200} adds 1200 because its ifindex differs.
    uint64_t growth = 0;
    for (const auto& s : readPdpInterfaces(counter.direction)) {
      const uint64_t c = countOf(s, counter.direction);
      auto it = counter.last.find(s.name);
      if (it != counter.last.end() && it->second.first == s.ifindex && c >= it->second.second)
        growth += c - it->second.second;
      else
        growth += c;
      now[s.name] = {s.ifindex, c};
    }
    count = static_cast<uint64_t>(counter.value) + growth;
    oldStart = counter.start;
    counter.value = 0;
    // Replacing the whole map forgets interfaces that are gone, so one that comes back adds its
    // full count.
    counter.last = std::move(now);
    counter.start = getTimeOfDayMs();
    // Takes the preferences lock inside fCountersLock; code holding the preferences lock must
    // therefore not ask for fCountersLock.
    storeCounterValue(counter.key, 0, counter.start);
  }
  auto fill = [&](auto& m) {
    m.set_count(count);
    m.set_period_start(oldStart);
  };
  if (counter.direction == 1) submitWith<DataSentOnInternetCtxCount>(counter.id, fill);
  else submitWith<DataRecvedOnInternetCtxCount>(counter.id, fill);
}

// ---- registration durations

namespace {
constexpr int kTotal = 24;
constexpr int kNone = -1;

// Picks at most one position for a sample. Registered in category 3 gives 5 for cause 13 and 2 for
// other causes; when registered, `alternate` matters only for categories not listed.
int durationPosition(int cause, uint32_t flags, int state, int category, bool alternate) {
  bool registered = state == 1;
  // Categories 7 and 8 need a capability bit to count as registered. Bit 0 wins over bit 1, so
  // flags 3 give 23; with neither bit the sample goes on as unregistered, to 16 if alternate, else
  // to 24.
  if ((category == 7 || category == 8) && registered) {
    if (flags & 1u) return 23;
    if (flags & 2u) return 6;
    registered = false;
  }
  const bool c13 = cause == 13;
  if (registered) {
    switch (category) {
      case 0: case 1: return 7;
      case 2: return 9;
      case 3: return c13 ? 5 : 2;
      case 4: return c13 ? 5 : 3;
      case 5: return c13 ? 5 : 4;
      case 9: return 8;
      default: return alternate ? kTotal : kNone;
    }
  }
  // These positions are the registered ones plus 10: category 2 gives 19 instead of 9, and
  // category 3 gives 12 or 15 instead of 2 or 5.
  if (alternate) {
    switch (category) {
      case 0: case 1: return 17;
      case 2: return 19;
      case 3: return c13 ? 15 : 12;
      case 4: return c13 ? 15 : 13;
      case 5: return c13 ? 15 : 14;
      case 7: case 8: return 16;
      case 9: return 18;
      default: return kTotal;
    }
  }
  switch (category) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: return kTotal;
    default: return kNone;
  }
}
}  // namespace

void MetricCounters::addDurationSample(uint64_t seconds, int cause, uint32_t capabilityFlags,
                                       int registrationState, int category, bool alternate) {
  const int p = durationPosition(cause, capabilityFlags, registrationState, category, alternate);
  if (p == kNone) return;
  std::lock_guard<std::mutex> held(fDurationLock);
  fDurations[p] += static_cast<uint32_t>(seconds);
}

void MetricCounters::submitRegistrationDurations() {
  // Held over both submit and reset, so a sample from another thread falls in one period.
  // durationPosition() never returns 0, 1, 10, 11 or 20 to 22, and the message gets none of these.
  std::lock_guard<std::mutex> held(fDurationLock);
  submitWith<SoundUMB_ATM_REG_Duration>(0x800C2, [&](SoundUMB_ATM_REG_Duration& m) {
    const uint32_t* d = fDurations;
    m.set_p2(d[2]); m.set_p3(d[3]); m.set_p4(d[4]); m.set_p5(d[5]); m.set_p6(d[6]);
    m.set_p7(d[7]); m.set_p8(d[8]); m.set_p9(d[9]);
    m.set_p12(d[12]); m.set_p13(d[13]); m.set_p14(d[14]); m.set_p15(d[15]); m.set_p16(d[16]);
    m.set_p17(d[17]); m.set_p18(d[18]); m.set_p19(d[19]);
    m.set_p23(d[23]);
    m.set_total(d[kTotal]);
  });
  // Runs even when submitWith() found no connection or container and skipped the message; that
  // period's durations are then dropped.
  std::fill(std::begin(fDurations), std::end(fDurations), 0u);
}

void MetricCounters::clearRegistrationDurations() {
  std::lock_guard<std::mutex> held(fDurationLock);
  std::fill(std::begin(fDurations), std::end(fDurations), 0u);
}

// ---- signal bars

void MetricCounters::reportSignalBars() {
  SignalBarRecord& r = fSignalBars;
  std::lock_guard<std::mutex> held(r.lock);
  submitWith<SignalBarHistogram>(0x8002B, [&](SignalBarHistogram& m) {
    m.set_level0(r.levels[0]); m.set_level1(r.levels[1]); m.set_level2(r.levels[2]);
    m.set_level3(r.levels[3]); m.set_level4(r.levels[4]); m.set_level5(r.levels[5]);
    m.set_value1(r.histValues[0]);
    m.set_value2(r.histValues[1]);
  });
  std::fill(std::begin(r.levels), std::end(r.levels), uint16_t{0});
  r.histValues[0] = r.histValues[1] = 0;
}

void MetricCounters::reportSignalBarFluctuation() {
  SignalBarRecord& r = fSignalBars;
  std::lock_guard<std::mutex> held(r.lock);
  submitWith<SignalBarFluctuationHistogram>(0x80032, [&](SignalBarFluctuationHistogram& m) {
    const uint32_t* b = r.fluctuation;
    m.set_bucket0(b[0]); m.set_bucket1(b[1]); m.set_bucket2(b[2]); m.set_bucket3(b[3]);
    m.set_bucket4(b[4]); m.set_bucket5(b[5]); m.set_bucket6(b[6]); m.set_bucket7(b[7]);
    m.set_value1(r.fluctuationValues[0]);
    m.set_value2(r.fluctuationValues[1]);
    if (r.lastFluctuationReport != 0) m.set_last_report(r.lastFluctuationReport);
  });
  std::fill(std::begin(r.fluctuation), std::end(r.fluctuation), 0u);
  r.fluctuationValues[0] = r.fluctuationValues[1] = 0;
  // Set after the fill, so a message carries the time of the report before it, and the first one
  // after a start carries none. Milliseconds become whole seconds: 12345 gives 12.
  r.lastFluctuationReport = static_cast<uint64_t>(getTimeOfDayMs() / 1000);
}

}  // namespace kmd::metrics
