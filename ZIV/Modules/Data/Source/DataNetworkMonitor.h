#pragma once
// The data network monitor: owns a NetPathObserver (made on its queue by start) that follows
// the device's default path and tells whether it uses Wi-Fi and which interface it uses. Queue
// and name "DataNetworkMonitor", logger "DATA.wifi".
//
//   auto monitor = DataNetworkMonitor::create();
//   monitor->start();
//   monitor->isWifiAvailable();      // from any queue but the monitor's own

#include <memory>
#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/Data/Includes/DataNetworkMonitorInterface.h"

class NetPathObserver;

class DataNetworkMonitor final : public DataNetworkMonitorInterface, public hvu::SharedLoggable<DataNetworkMonitor> {
 public:
  static std::shared_ptr<DataNetworkMonitor> create();
  ~DataNetworkMonitor() override;

  void start() override;
  bool isWifiAvailable() override;
  std::string getInterfaceName() override;

  // On the monitor's queue: the observer, null before start has run there.
  NetPathObserver* observer_sync() const;

 private:
  DataNetworkMonitor();
  std::unique_ptr<NetPathObserver> fObserver;
};
