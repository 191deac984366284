#pragma once
// The metric ids the daemon submits and the name of each one's message (the message type
// "kmd.metrics.<name>" of kmdmetrics.proto). One table for the factory, the local service and
// the tools.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kmd::metrics {

struct MetricName {
  uint32_t id;
  const char* name;
};

// Every id of the table, in id order.
const std::vector<MetricName>& metricNames();
// The message name of `id`, or empty when the table has no such id.
std::string_view metricNameForId(uint32_t id);
// The lowest id whose message is `name`, or 0.
uint32_t metricIdForName(std::string_view name);
// Every id of the table (the built-in configuration).
std::vector<uint32_t> allMetricIds();

}  // namespace kmd::metrics
