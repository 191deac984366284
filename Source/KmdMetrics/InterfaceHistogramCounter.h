#pragma once
// Hour by hour, the traffic of the device's default routes in four kinds (1 cellular IPv4,
// 2 cellular IPv6, 3 Wi-Fi IPv4, 4 Wi-Fi IPv6), at most kMaxBuckets hours per kind, reported as
// the queriable metric 0x80031 (`InterfaceHistogram`).
//
//   auto counter = kmd::metrics::InterfaceHistogramCounter::create();   // starts on its queue
//
// Counts are 64-bit: a count below its baseline is a reset, and the current count is the delta.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Numbrel/NumbrelRoutes.h"
#include "Platform/libhvutil/Loggable.h"

namespace kmd::metrics {

class InterfaceHistogramCounter : public hvu::SharedLoggable<InterfaceHistogramCounter> {
 public:
  static constexpr uint32_t kMetricId = 0x80031;
  static constexpr size_t kMaxBuckets = 48;
  static constexpr int64_t kPeriodSeconds = 3600;
  static constexpr int64_t kWakeSeconds = 3595;

  struct Traffic {
    uint64_t rxBytes = 0;
    uint64_t txBytes = 0;
    uint64_t retransmittedBytes = 0;
    int32_t minRtt = 0;  // microseconds
    int32_t avgRtt = 0;
    int32_t varRtt = 0;
    uint64_t start = 0;  // service timestamps
    uint64_t end = 0;
  };

  static std::shared_ptr<InterfaceHistogramCounter> create();

  void report_sync();

  // Tests: the buckets of a kind (1 to 4), oldest first, and whether the hourly timer is armed.
  std::deque<Traffic> buckets_sync(int kind) const {
    assertSynchronized();
    return fBuckets[kind - 1];
  }
  bool isArmed_sync() const {
    assertSynchronized();
    return fArmed;
  }
  // The kinds of the tracked default routes, ascending.
  std::vector<int> trackedKinds_sync() const;
  size_t trackedCount_sync() const {
    assertSynchronized();
    return fPending.size() + fBaselined.size() + fSteady.size();
  }

 private:
  struct SourceRecord {
    numbrel::SourceRef source;
    int kind = 0;
    bool flagged = false;
    Traffic baseline;
    Traffic current;
  };
  using SourceMap = std::map<numbrel::Source*, SourceRecord>;

  InterfaceHistogramCounter() : SharedLoggable("kmd:InterfaceHistogramCounter", "kmd") {}

  void start_sync();
  void handleNewSource_sync(numbrel::SourceRef source);
  void handleDescription_sync(const numbrel::SourceRef& source, const numbrel::RouteDescription& d);
  void handleDefaultRoute_sync(const numbrel::SourceRef& source, const numbrel::RouteDescription& d, uint8_t family);
  void handleCounts_sync(numbrel::Source* source, const numbrel::RouteCounts& counts);
  void accumulateDelta_sync(SourceRecord& record);
  void checkAllReported_sync();
  void closeHour_sync();
  void armTimer_sync();
  void handleTimer_sync();
  void handleRemoval_sync(numbrel::Source* source);

  std::array<Traffic, 4> fAccumulators{};
  bool fArmed = false;
  uint64_t fLastClose = 0;
  std::array<std::deque<Traffic>, 4> fBuckets;
  std::unique_ptr<numbrel::Manager> fManager;
  SourceMap fPending;
  SourceMap fBaselined;
  SourceMap fSteady;
};

}  // namespace kmd::metrics
