#pragma once
// The data network monitor's view of the default path: a path evaluator for no endpoint and no
// parameters, observed on the path layer's queue. Each report posts onto the monitor's queue,
// where the Wi-Fi use is computed and, when it changed, "dataWifiAvailable" fires with the
// path's interface name; a report after the monitor's end is dropped.
//
//   auto observer = NetPathObserver::initWithMonitor(monitor->weak_from_this(), &logger);
//   observer->doStartObesrving();    // on the monitor's queue

#include <memory>
#include <string>

#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/libhvutil/Logger.h"

class DataNetworkMonitor;

class NetPathObserver {
 public:
  // Logs "NetPathObserver created" (level 20) on `logger`, which outlives the observer.
  static std::unique_ptr<NetPathObserver> initWithMonitor(std::weak_ptr<DataNetworkMonitor> monitor,
                                                          const hvu::TrackedLogger* logger);
  // Stops observing; waits for a report that is running.
  ~NetPathObserver();
  NetPathObserver(const NetPathObserver&) = delete;
  NetPathObserver& operator=(const NetPathObserver&) = delete;

  void doStartObesrving();
  bool isWifiAvaible() const { return _wifiAvailable; }
  std::string getInterfaceName() const;
  // On the monitor's queue.
  void doUpdateWifiAvailability();
  // On the path layer's queue.
  void observeValueForKeyPath(const std::string& keyPath, const nethrel::PathEvaluator& object, void* context);

  const std::shared_ptr<nethrel::PathEvaluator>& evaluator() const { return _evaluator; }
  void setEvaluator(std::shared_ptr<nethrel::PathEvaluator> evaluator) { _evaluator = std::move(evaluator); }

 private:
  NetPathObserver(std::weak_ptr<DataNetworkMonitor> monitor, const hvu::TrackedLogger* logger);

  std::weak_ptr<DataNetworkMonitor> _netMonitor;
  const hvu::TrackedLogger* _logger;
  bool _wifiAvailable = false;
  std::shared_ptr<nethrel::PathEvaluator> _evaluator;
  nethrel::PathEvaluator::ObservationId fObservation = 0;
};
