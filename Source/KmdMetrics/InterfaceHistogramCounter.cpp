/*
 * Measures traffic on the default routes by querying each route source for its counters and adding
 * up the differences. A route waits in fPending until its first counts become its baseline, sits
 * in fBaselined until the second counts arrive, and then stays in fSteady. The timer flags the
 * baselined and steady records and queries them; once no flag is left, the accumulators of the
 * four kinds become one bucket per kind. A report sends the buckets and empties them. The maps,
 * accumulators and timer state have no lock of their own, so the _sync methods must run on the
 * counter's queue.
 */
#include "Source/KmdMetrics/InterfaceHistogramCounter.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Platform/libhvutil/Hex.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/PlatformGlue.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace kmd::metrics {

namespace {

// The smaller of two values that are not zero (zero when both are).
int32_t smallerNonZero(int32_t a, int32_t b) {
  // Zero stands for "no measurement", so it must not win as the minimum: (0, 20000) gives 20000,
  // and (30000, 20000) gives 20000 as well.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// A count below its baseline is a reset: the current count is the delta.
uint64_t grown(uint64_t current, uint64_t baseline) { return current >= baseline ? current - baseline : current; }


// Checks the half-open range from `from` to `to`. Bytes past the end of the vector count as zero,
// so callers test the size first; otherwise a short mask would pass as all zero.
bool allZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  for (size_t i = from; i < to && i < bytes.size(); ++i)
    if (bytes[i]) return false;
  return true;
}

}  // namespace

std::shared_ptr<InterfaceHistogramCounter> InterfaceHistogramCounter::create() {
  // start_sync needs weak_from_this, which works only once a shared_ptr owns the object, so it is
  // run from here and not from the constructor.
  std::shared_ptr<InterfaceHistogramCounter> counter = make_shared_ptr(new InterfaceHistogramCounter);
  counter->execute([c = counter.get()] { c->start_sync(); });
  return counter;
}

std::vector<int> InterfaceHistogramCounter::trackedKinds_sync() const {
  assertSynchronized();
  std::vector<int> kinds;
  for (const SourceMap* m : {&fPending, &fBaselined, &fSteady})
    for (const auto& [k, r] : *m) kinds.push_back(r.kind);
  // The maps are ordered by pointer, so the kinds come out in no useful order until sorted.
  // Duplicates stay: two Wi-Fi IPv4 routes give 3, 3.
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

void InterfaceHistogramCounter::start_sync() {
  assertSynchronized();
  // The counter owns the manager, and the callbacks hold the counter weakly, so they neither keep
  // it alive nor run on it after it is gone.
  std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
  fManager = numbrel::createManager(getQueue(), [weak](numbrel::SourceRef source) {
    if (auto self = weak.lock()) self->handleNewSource_sync(std::move(source));
  });
  // Without a manager there are no routes to count, so neither the query callback nor the timer is
  // set up.
  if (!fManager) {
    HVU_LOG(fLogger, 70, "Could not create the QlovManager");
    return;
  }
  fManager->addAllRoutes();
  // The query callback is registered at this point alone, so initKmdMetrics must have made the
  // connection before this runs for the metric to be queriable.
  if (std::shared_ptr<KmdServerConnection> connection = connectionIfAny()) {
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak](uint32_t) {
          if (auto self = weak.lock()) self->getQueue()->sync([s = self.get()] { s->report_sync(); });
        },
        kMetricId);
  }
  armTimer_sync();
}

void InterfaceHistogramCounter::handleNewSource_sync(numbrel::SourceRef source) {
  assertSynchronized();
  std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
  // The raw pointer serves as a map key and in log lines; the handlers that receive it look it up
  // and do not dereference it.
  numbrel::Source* key = source.get();
  source->setRemovalCallback([weak, key] {
    if (auto self = weak.lock()) self->handleRemoval_sync(key);
  });
  // This callback is stored in the source itself, so capturing a strong reference would make the
  // source keep itself alive.
  std::weak_ptr<numbrel::Source> weakSource = source;
  source->setDescriptionCallback([weak, weakSource](const numbrel::RouteDescription& d) {
    auto self = weak.lock();
    auto s = weakSource.lock();
    if (self && s) self->handleDescription_sync(s, d);
  });
  // Asked last, when the callback that takes the answer is in place.
  source->queryDescription();
}

void InterfaceHistogramCounter::handleDescription_sync(const numbrel::SourceRef& source,
                                                       const numbrel::RouteDescription& d) {
  assertSynchronized();
  const bool host = d.flags & numbrel::kRouteHost;
  const bool up = d.flags & numbrel::kRouteUp;
  const bool condemned = d.flags & numbrel::kRouteCondemned;
  // In a BSD socket address byte 0 is the length and byte 1 the family. A destination too short to
  // hold both gives family 0, which matches neither IP version.
  const uint8_t family = d.destination.size() >= 2 ? d.destination[1] : 0;
  // A description without a mask goes on as a candidate default route; host routes, which also
  // have no use for a mask, are turned away by the flag test in handleDefaultRoute_sync.
  if (d.mask.empty()) {
    HVU_LOG(fLogger, 20,
            "Interface histogram got description for %p (is host:%d, up:%d, condemned:%d) with interface %d and no mask",
            static_cast<void*>(source.get()), host, up, condemned, d.ifindex);
    handleDefaultRoute_sync(source, d, family);
    return;
  }
  HVU_LOG(fLogger, 20,
          "Interface histogram got description for %p (is host:%d, up:%d, condemned:%d) with interface %d and mask %s "
          "(mask length from TsData is %zu)",
          static_cast<void*>(source.get()), host, up, condemned, d.ifindex,
          hvu::hexContiguous(d.mask.data(), d.mask.size()).c_str(), d.mask.size());
  if (family == numbrel::kFamilyInet6) {
    // A sockaddr_in6 has 28 bytes with the address in bytes 8 to 23. Those 16 bytes all zero mean
    // prefix length 0, the default route; a mask that ends before byte 24 is not taken for one.
    std::vector<uint8_t> mask(d.mask.begin(), d.mask.begin() + std::min<size_t>(d.mask.size(), 28));
    if (mask.size() >= 24 && allZero(mask, 8, 24)) handleDefaultRoute_sync(source, d, family);
  } else if (family == numbrel::kFamilyInet) {
    std::vector<uint8_t> mask(d.mask.begin(), d.mask.begin() + std::min<size_t>(d.mask.size(), 16));
    if (mask.size() >= 8 && allZero(mask, 4, 8)) handleDefaultRoute_sync(source, d, family);
  }
}

void InterfaceHistogramCounter::handleDefaultRoute_sync(const numbrel::SourceRef& source,
                                                        const numbrel::RouteDescription& d, uint8_t family) {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Interface histogram got description for %p (ifidx:%d, flags:%x, family:%d",
          static_cast<void*>(source.get()), d.ifindex, d.flags, family);
  // Without the data service the context stays 0 and the cellular interface looked up is pdp_ip0.
  int context = 0;
  if (DataServiceInterface* data = getDataServiceInterface()) context = data->getIdByMask(1);
  const std::string cellular = "pdp_ip" + std::to_string(context);
  const int cellularIndex = fManager->interfaceIndex(cellular);
  const int wifiIndex = fManager->interfaceIndex("en0");
  // Index 0 means the interface was not found, so it must not match a description whose own index
  // is 0.
  bool onCellular = cellularIndex != 0 && d.ifindex == cellularIndex;
  if (!onCellular && wifiIndex == 0) return;  // no Wi-Fi interface: not counted
  const bool ok = (d.flags & numbrel::kRouteUp) && !(d.flags & numbrel::kRouteHost) &&
                  !(d.flags & numbrel::kRouteCondemned);
  if (!ok) return;
  numbrel::Source* key = source.get();
  // A source can be described again. A tracked one keeps its record, kind and baseline, so a
  // repeated description does not restart its counting.
  if (fPending.count(key) || fBaselined.count(key) || fSteady.count(key)) return;
  HVU_LOG(fLogger, 20, "Interface histogram got default route for %p (sizes %d %d %d)", static_cast<void*>(key),
          static_cast<int>(fPending.size()), static_cast<int>(fBaselined.size()), static_cast<int>(fSteady.size()));
  // Kind stays 0 for a family that is neither IPv4 nor IPv6. Such a route is tracked, but
  // accumulateDelta_sync adds its traffic to no accumulator.
  int kind = 0;
  if (family == numbrel::kFamilyInet) kind = onCellular ? 1 : 3;
  else if (family == numbrel::kFamilyInet6) kind = onCellular ? 2 : 4;
  SourceRecord record;
  record.source = source;
  record.kind = kind;
  // The record must be stored before the counts are queried, because handleCounts_sync ignores a
  // source it finds in none of the maps.
  fPending.emplace(key, std::move(record));
  std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
  source->setCountsCallback([weak, key](const numbrel::RouteCounts& counts) {
    if (auto self = weak.lock()) self->handleCounts_sync(key, counts);
  });
  source->queryCounts();
}

void InterfaceHistogramCounter::handleCounts_sync(numbrel::Source* source, const numbrel::RouteCounts& c) {
  assertSynchronized();
  Traffic t;
  t.rxBytes = c.rxBytes;
  t.txBytes = c.txBytes;
  t.retransmittedBytes = c.retransmittedBytes;
  // Round-trip times are kept as whole microseconds: 0.025 becomes 25000.
  t.minRtt = static_cast<int32_t>(c.minRtt * 1'000'000);
  t.avgRtt = static_cast<int32_t>(c.avgRtt * 1'000'000);
  t.varRtt = static_cast<int32_t>(c.varRtt * 1'000'000);
  HVU_LOG(fLogger, 20,
          "Interface histogram got counts for %p with rxbytes %lld, minrtt %d, avgrtt %d, varrtt %d (sizes %d %d %d)",
          static_cast<void*>(source), static_cast<long long>(t.rxBytes), t.minRtt, t.avgRtt, t.varRtt,
          static_cast<int>(fPending.size()), static_cast<int>(fBaselined.size()), static_cast<int>(fSteady.size()));
  // The first answer is the baseline, so traffic from before the route was tracked is left out.
  // Moving the map node keeps the record itself in place, without a copy.
  if (auto it = fPending.find(source); it != fPending.end()) {
    it->second.baseline = t;
    fBaselined.insert(fPending.extract(it));
  } else if (auto it = fBaselined.find(source); it != fBaselined.end()) {
    it->second.current = t;
    auto node = fBaselined.extract(it);
    auto moved = fSteady.insert(std::move(node));
    // An answer to the hourly query is added up at once. An unflagged one just updates `current`,
    // and its traffic is counted at the next flagged answer or at removal.
    if (moved.position->second.flagged) accumulateDelta_sync(moved.position->second);
  } else if (auto it = fSteady.find(source); it != fSteady.end()) {
    it->second.current = t;
    if (it->second.flagged) accumulateDelta_sync(it->second);
  }
}

void InterfaceHistogramCounter::accumulateDelta_sync(SourceRecord& record) {
  assertSynchronized();
  const Traffic& base = record.baseline;
  const Traffic& cur = record.current;
  Traffic delta;
  // With baseline 1000 and current 5000 the delta is 4000; after a reset to 300 it is 300.
  delta.rxBytes = grown(cur.rxBytes, base.rxBytes);
  delta.txBytes = grown(cur.txBytes, base.txBytes);
  delta.retransmittedBytes = grown(cur.retransmittedBytes, base.retransmittedBytes);
  delta.minRtt = smallerNonZero(base.minRtt, cur.minRtt);
  delta.avgRtt = base.avgRtt ? base.avgRtt : cur.avgRtt;
  delta.varRtt = base.varRtt ? base.varRtt : cur.varRtt;
  HVU_LOG(fLogger, 20, "Interface histogram got delta %lld for type %d", static_cast<long long>(delta.rxBytes),
          record.kind);
  // Kinds 1 to 4 map to accumulators 0 to 3. A record of kind 0 skips this but still clears its
  // flag below, so it cannot hold the hour open.
  if (record.kind >= 1 && record.kind <= 4) {
    Traffic& acc = fAccumulators[record.kind - 1];
    acc.rxBytes += delta.rxBytes;
    acc.txBytes += delta.txBytes;
    acc.retransmittedBytes += delta.retransmittedBytes;
    acc.minRtt = smallerNonZero(acc.minRtt, delta.minRtt);
    // Average and variance are not combined across routes: the latest value that is not zero
    // replaces the earlier one.
    if (delta.avgRtt) acc.avgRtt = delta.avgRtt;
    if (delta.varRtt) acc.varRtt = delta.varRtt;
  }
  // Moving the baseline up keeps the same bytes from being counted again by the next delta.
  record.baseline = record.current;
  // The flag is cleared before the check, or this record would itself keep the hour open. The
  // delta is already in the accumulator, because the check may turn the accumulators into buckets.
  if (record.flagged) {
    record.flagged = false;
    checkAllReported_sync();
  }
}

void InterfaceHistogramCounter::checkAllReported_sync() {
  assertSynchronized();
  // fPending is not scanned: handleTimer_sync flags no record there, so a route still waiting for
  // its baseline does not delay the hour.
  for (const SourceMap* m : {&fBaselined, &fSteady})
    for (const auto& [k, r] : *m)
      if (r.flagged) return;
  closeHour_sync();
}

void InterfaceHistogramCounter::closeHour_sync() {
  assertSynchronized();
  // When the timer could not be armed again, late answers still add to the accumulators but close
  // no bucket.
  if (!fArmed) return;
  const uint64_t now = getKmdTimestamp();
  // Each kind gets a bucket, even one without traffic, so the hours of the four kinds line up. At
  // 48 buckets the oldest goes first, leaving 47 before the push.
  for (size_t k = 0; k < 4; ++k) {
    while (fBuckets[k].size() >= kMaxBuckets) fBuckets[k].pop_front();
    fAccumulators[k].start = fLastClose;
    fAccumulators[k].end = now;
    fBuckets[k].push_back(fAccumulators[k]);
    fAccumulators[k] = Traffic();
  }
  fLastClose = now;
}

void InterfaceHistogramCounter::armTimer_sync() {
  assertSynchronized();
  if (fArmed) return;
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  // The container is made just to learn whether the service wants the metric, and is then dropped.
  if (connection && MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(kMetricId)) {
    // The device wake is asked for 3595 seconds ahead, 5 seconds before the timer is due, so that
    // it is awake when the timer fires.
    auto wake = hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(TsAbsoluteTimeGetCurrent() + kWakeSeconds));
    scheduleWakeAtDate(wake.get(), "com.vorlane.Wendmire.InterfaceHistogram");
    std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
    getQueue()->afterTime(dispatch::Time::wallAfter(std::chrono::seconds(kPeriodSeconds)), [weak] {
      if (auto self = weak.lock()) self->handleTimer_sync();
    });
    fArmed = true;
    return;
  }
  // An unwanted metric keeps no history. With fArmed still false, a later report_sync can start
  // the timer again.
  for (auto& b : fBuckets) b.clear();
  fLastClose = 0;
}

void InterfaceHistogramCounter::handleTimer_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "In timer callback function for Interface histogram");
  if (fArmed) {
    // Flag every counted record first, so an early answer cannot close the hour alone.
    std::vector<numbrel::SourceRef> ask;
    // The queries go out after this loop, from a separate list, since an answer can move records
    // between the very maps being walked.
    for (SourceMap* m : {&fBaselined, &fSteady})
      for (auto& [k, r] : *m) {
        r.flagged = true;
        ask.push_back(r.source);
      }
    for (auto& s : ask) s->queryCounts();
    // armTimer_sync returns at once while fArmed is set, so it must be cleared for the next period
    // to start.
    fArmed = false;
  }
  armTimer_sync();
}

void InterfaceHistogramCounter::handleRemoval_sync(numbrel::Source* source) {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Interface histogram got removal for %p (sizes %d %d %d)", static_cast<void*>(source),
          static_cast<int>(fPending.size()), static_cast<int>(fBaselined.size()), static_cast<int>(fSteady.size()));
  // A pending route has no baseline yet, so there is nothing to count and no flag to settle.
  if (fPending.erase(source)) return;
  if (auto it = fBaselined.find(source); it != fBaselined.end()) {
    const bool flagged = it->second.flagged;
    fBaselined.erase(it);  // its partial traffic is not counted
    // The removed record may have been the last one awaited. It is erased first, so its own flag
    // does not stop the hour from closing.
    if (flagged) checkAllReported_sync();
    return;
  }
  if (auto it = fSteady.find(source); it != fSteady.end()) {
    // No new counts are requested: the delta runs up to the last stored ones, and its byte counts
    // are 0 if those were already added. A set flag is settled here too.
    accumulateDelta_sync(it->second);
    fSteady.erase(source);
  }
}

void InterfaceHistogramCounter::report_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "In Kmd callback function for Interface histogram");
  // Rounds down to a multiple of 1024: 5000 becomes 4096, and 1023 becomes 0.
  auto round = [](uint64_t v) { return v - v % 1024; };
  submitWith<InterfaceHistogram>(kMetricId, [&](InterfaceHistogram& m) {
    for (int kind = 1; kind <= 4; ++kind)
      for (const Traffic& t : fBuckets[kind - 1]) {
        InterfaceBucket* b = m.add_buckets();
        b->set_start(t.start);
        b->set_end(t.end);
        b->set_rx_bytes(round(t.rxBytes));
        b->set_tx_bytes(round(t.txBytes));
        b->set_retransmitted_bytes(round(t.retransmittedBytes));
        b->set_avg_rtt(t.avgRtt);
        b->set_var_rtt(t.varRtt);
        b->set_min_rtt(t.minRtt);
        b->set_kind(kind);
      }
  });
  // Each closed hour is reported at most once. The accumulators stay, so the hour in progress goes
  // on across a report.
  for (auto& b : fBuckets) b.clear();
  // Does nothing while the timer runs; it restarts one that stopped because the metric was not
  // wanted.
  armTimer_sync();
}

}  // namespace kmd::metrics
