#pragma once
// The common submission steps, for messages built outside the metrics layer's own submitters.
//
//   auto m = std::make_unique<kmd::metrics::WendmireMobikeResult>(); ...;
//   kmd::metrics::submitMetric(std::move(m), 0x80104);    // the message is released on every path
//
//   kmd::metrics::ScopedMetric<kmd::metrics::WendmirePDPContextPreActivateState> metric(0x80095);
//   if (metric) metric->set_throttled(1);                  // submitted when `metric` ends
//
// A library that includes this header names `kmdmetrics` among its DEPS (the generated classes).

#include <memory>
#include <utility>

#include "Platform/Kemtrel/Kemtrel.h"
#include "Platform/libkmdmetrics/kmdmetrics.pb.h"
#include "Source/KmdMetrics/KmdMetrics.h"

namespace kmd::metrics {

// ---- common steps

// Sets the message's timestamp to the service's clock when it has none, stores it into the
// container under the container's id and that timestamp.
template <typename Message>
void storeWithTimestamp(Message& message, MetricContainer& container) {
  if (!message.has_timestamp()) message.set_timestamp(getKmdTimestamp());
  container.storeMetric(message, container.getMetricId(), message.timestamp());
}

// Steps 1 to 5 for a message built by `fill` (called only when a container exists).
template <typename Message, typename Fill>
void submitWith(uint32_t id, Fill&& fill) {
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  if (!connection) return;
  MetricContainerPtr container = MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(id);
  if (!container) return;
  Message message;
  fill(message);
  storeWithTimestamp(message, *container);
  connection->SubmitMetric(std::move(container));
}

// A message built elsewhere: steps 1, 2, 4 and 5; the message is released on every path.
template <typename Message>
void submitMetric(std::unique_ptr<Message> message, uint32_t id) {
  if (!message) return;
  std::shared_ptr<KmdServerConnection> connection = connectionIfAny();
  if (!connection) return;
  MetricContainerPtr container = MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(id);
  if (!container) return;
  storeWithTimestamp(*message, *container);
  connection->SubmitMetric(std::move(container));
}

// A message of `id` built only when the service wants the id now, submitted (submitMetric) when
// the holder ends. Without a message every field access is skipped by the caller's test.
template <typename Message>
class ScopedMetric {
 public:
  explicit ScopedMetric(uint32_t id) : fId(id) {
    if (isMetricNecessary(id)) fMessage = std::make_unique<Message>();
  }
  ~ScopedMetric() { submitMetric(std::move(fMessage), fId); }
  ScopedMetric(const ScopedMetric&) = delete;
  ScopedMetric& operator=(const ScopedMetric&) = delete;

  explicit operator bool() const { return fMessage != nullptr; }
  Message* operator->() const { return fMessage.get(); }

 private:
  uint32_t fId;
  std::unique_ptr<Message> fMessage;
};

}  // namespace kmd::metrics
