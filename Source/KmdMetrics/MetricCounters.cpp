#include "Source/KmdMetrics/MetricCounters.h"

// Stand-in until the metric counters are built: the singleton exists and counts nothing.

namespace kmd::metrics {

std::shared_ptr<MetricCounters> MetricCounters::create() { return std::make_shared<MetricCounters>(); }

}  // namespace kmd::metrics
