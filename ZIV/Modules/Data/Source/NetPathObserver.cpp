#include "ZIV/Modules/Data/Source/NetPathObserver.h"

#include <utility>

#include "Source/Events/DataPathEvents.h"
#include "ZIV/Modules/Data/Source/DataNetworkMonitor.h"

NetPathObserver::NetPathObserver(std::weak_ptr<DataNetworkMonitor> monitor, const hvu::TrackedLogger* logger)
    : _netMonitor(std::move(monitor)), _logger(logger) {}

std::unique_ptr<NetPathObserver> NetPathObserver::initWithMonitor(std::weak_ptr<DataNetworkMonitor> monitor,
                                                                  const hvu::TrackedLogger* logger) {
  if (!logger) return nullptr;
  std::unique_ptr<NetPathObserver> observer(new NetPathObserver(std::move(monitor), logger));
  HVU_LOG(*logger, 20, "NetPathObserver created");
  return observer;
}

NetPathObserver::~NetPathObserver() {
  if (_evaluator) _evaluator->removeObserver(fObservation);
  _evaluator.reset();
  // A report that is running reads this object.
  nethrel::waitForDeliveries();
}

void NetPathObserver::doStartObesrving() {
  setEvaluator(nethrel::PathEvaluator::create({}));  // no endpoint, no parameters: the default path
  if (!_evaluator) {
    HVU_LOG(*_logger, 40, "[NqPathEvaluator initWithEndpoint] failed");
    return;
  }
  fObservation = _evaluator->addObserver(
      "path", nethrel::kObservingNew | nethrel::kObservingInitial, nullptr,
      [this](const nethrel::PathEvaluator& e, const nethrel::Path&, void* context) {
        observeValueForKeyPath("path", e, context);
      });
}

std::string NetPathObserver::getInterfaceName() const { return _evaluator ? _evaluator->path().interfaceName : ""; }

void NetPathObserver::observeValueForKeyPath(const std::string&, const nethrel::PathEvaluator& object, void*) {
  HVU_LOG(*_logger, 20, "Path: %s\n", object.path().description().c_str());
  std::shared_ptr<DataNetworkMonitor> monitor = _netMonitor.lock();
  if (!monitor) return;
  monitor->execute([m = monitor.get()] {
    if (NetPathObserver* observer = m->observer_sync()) observer->doUpdateWifiAvailability();
  });
}

void NetPathObserver::doUpdateWifiAvailability() {
  const nethrel::Path path = _evaluator ? _evaluator->path() : nethrel::Path{};
  const bool wifi = path.usesInterfaceType(nethrel::kInterfaceTypeWifi);
  if (wifi == _wifiAvailable) return;
  _wifiAvailable = wifi;
  event::dataWifiAvailable(wifi, {path.interfaceName});
}
