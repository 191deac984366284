#include "Platform/Kemtrel/Kemtrel.h"

#include <google/protobuf/message_lite.h>

#include <mutex>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"

namespace kmd {

uint64_t getKmdTimestamp() {
  return static_cast<uint64_t>(dispatch::Time::wallNow().nanos() / 1'000'000);
}

bool MetricContainer::storeMetric(const google::protobuf::MessageLite& message, uint32_t id,
                                  uint64_t timestamp) {
  std::string bytes;
  if (!message.SerializeToString(&bytes)) return false;
  fId = id;
  fTimestamp = timestamp;
  fBytes = std::move(bytes);
  fStored = true;
  return true;
}

std::shared_ptr<MetricFactory> MetricFactory::getSharedMetricFactory() {
  static const auto* factory = new std::shared_ptr<MetricFactory>(std::make_shared<MetricFactory>());
  return *factory;
}

MetricContainerPtr MetricFactory::newMetricContainerWithIdentifier(uint32_t id) const {
  if (!LocalService::shared()->isWanted(id)) return nullptr;
  return std::make_unique<MetricContainer>(id);
}

std::shared_ptr<KmdServerConnection> KmdServerConnection::create(uint32_t component) {
  static std::once_flag listening;
  std::call_once(listening, [] { LocalService::shared()->startListener(); });
  return std::make_shared<KmdServerConnection>(component);
}

void KmdServerConnection::RegisterQueriableMetricCallbackForIdentifier(QueriableMetricCallback callback,
                                                                       uint32_t id) {
  LocalService::shared()->registerQueriable(id, std::move(callback));
}

void KmdServerConnection::RegisterQueriableMetricCallbackForLogging(LoggingProfileCallback callback) {
  LocalService::shared()->registerLoggingProfile(std::move(callback));
}

void KmdServerConnection::RegisterConfigurationChangeCallback(ConfigurationChangeCallback callback) {
  LocalService::shared()->registerConfigurationChange(std::move(callback));
}

bool KmdServerConnection::isMetricNecessary(uint32_t id) const { return LocalService::shared()->isWanted(id); }

bool KmdServerConnection::SubmitMetric(MetricContainerPtr container) {
  if (!container || !container->hasMessage()) return false;
  return LocalService::shared()->submit(fComponent, *container) == 0;
}

int KmdServerConnection::forceUpload() {
  LocalService::shared()->sync();
  return 0;
}

int KmdServerConnection::logConfigurations() { return 0; }

int KmdServerConnection::loadHotship() {
  LocalService::shared()->setConfiguration(metrics::allMetricIds());
  return 0;
}

int KmdServerConnection::clearConfiguration() {
  LocalService::shared()->setConfiguration({});
  return 0;
}

}  // namespace kmd
