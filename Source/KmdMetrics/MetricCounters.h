#pragma once
// The daemon's counted metrics, one process-wide object.

#include <memory>

#include "Platform/libhvutil/Singleton.h"

namespace kmd::metrics {

class MetricCounters
    : public hvu::Singleton<MetricCounters, MetricCounters, hvu::PthreadMutexGuardPolicy<MetricCounters>> {
 public:
  static std::shared_ptr<MetricCounters> create();
};

}  // namespace kmd::metrics
