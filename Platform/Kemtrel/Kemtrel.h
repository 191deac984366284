#pragma once
// The metrics service's client side: a connection per component, the metric factory and its
// containers, the service's clock.
//
//   auto connection = kmd::KmdServerConnection::create(8);
//   auto container = kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(0x8004B);
//   if (container) {                      // none when the service does not want the metric now
//     kmd::metrics::WendmireStart m;
//     m.set_timestamp(kmd::getKmdTimestamp());
//     container->storeMetric(m, container->getMetricId(), m.timestamp());
//     connection->SubmitMetric(std::move(container));
//   }
//
// The service itself runs in this process (KemtrelService.h): it records every submission in a
// file under the platform root and answers `kmdctl` on the listener "com.vorlane.kemtrel".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"

namespace google::protobuf {
class MessageLite;
}

namespace kmd {

// The service's clock: milliseconds since the epoch (the dispatch layer's wall clock).
uint64_t getKmdTimestamp();

// One metric on its way to the service: its id, timestamp and serialised message.
class MetricContainer {
 public:
  explicit MetricContainer(uint32_t id) : fId(id) {}
  uint32_t getMetricId() const { return fId; }
  // Serialises `message` into the container under `id` and `timestamp`; false when it cannot be
  // serialised (nothing stored then).
  bool storeMetric(const google::protobuf::MessageLite& message, uint32_t id, uint64_t timestamp);

  bool hasMessage() const { return fStored; }
  uint64_t getTimestamp() const { return fTimestamp; }
  const std::string& getMessageBytes() const { return fBytes; }

 private:
  uint32_t fId;
  bool fStored = false;
  uint64_t fTimestamp = 0;
  std::string fBytes;
};
using MetricContainerPtr = std::unique_ptr<MetricContainer>;

class MetricFactory {
 public:
  static std::shared_ptr<MetricFactory> getSharedMetricFactory();
  // A container for `id`, or none when the service does not want that metric now.
  MetricContainerPtr newMetricContainerWithIdentifier(uint32_t id) const;
};

class KmdServerConnection {
 public:
  using IdList = std::vector<uint32_t>;
  // The service's new configuration: the wanted ids, and a second list this service leaves
  // empty.
  using ConfigurationChangeCallback = std::function<void(const IdList& wanted, const IdList& other)>;
  using QueriableMetricCallback = std::function<void(uint32_t id)>;
  using LoggingProfileCallback = std::function<void(TsDictionaryRef profile)>;

  // The connection of `component`; also starts the service's listener, once per process.
  static std::shared_ptr<KmdServerConnection> create(uint32_t component);
  explicit KmdServerConnection(uint32_t component) : fComponent(component) {}

  uint32_t getComponent() const { return fComponent; }

  // Callbacks run on the service's own serial queue.
  void RegisterQueriableMetricCallbackForIdentifier(QueriableMetricCallback callback, uint32_t id);
  void RegisterQueriableMetricCallbackForLogging(LoggingProfileCallback callback);
  void RegisterConfigurationChangeCallback(ConfigurationChangeCallback callback);

  // Whether the service wants the metric now.
  bool isMetricNecessary(uint32_t id) const;
  // Hands the container to the service, which records it; false when it holds no message.
  bool SubmitMetric(MetricContainerPtr container);

  // Control operations; each answers the service's result (0).
  int forceUpload();
  int logConfigurations();
  int loadHotship();         // the built-in configuration: every id of the table
  int clearConfiguration();  // no id

 private:
  uint32_t fComponent;
};

}  // namespace kmd
