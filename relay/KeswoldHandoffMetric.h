#pragma once
// The relay handoff metric: for a call pulled in from the paired device, one
// `WendmireKeswoldHandoff` (0x800FA) per outcome (it became active here, or failed on the way),
// built and submitted on the caller's thread. The relay library binds it as the base library's
// handoff-metric submitter at static initialisation, so call control reaches it through
// `submitKeswoldHandoffMetric` of Source/Base/UpwardFacades.h.
//
//   KeswoldHandoffMetric::submit(true, call);   // nothing for a call that was not pulled

#include <cstdint>
#include <memory>

class Call;

class KeswoldHandoffMetric {
 public:
  static constexpr uint32_t kMetricId = 0x800FA;
  static constexpr const char* kLoggerName = "call.metrics";

  // Nothing without a call or for a call not pulled; a message only while the metrics service
  // wants the id, submitted only while its connection exists.
  static void submit(bool success, const std::shared_ptr<Call>& call);
};
