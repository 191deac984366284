#pragma once
// The process-wide holder of the data network monitor: made on first use, it makes the monitor
// and starts it, and answers the daemon's Wi-Fi data question (Source/Base/UpwardFacades.h)
// from then on.
//
//   auto wifi = DataWifiMonitor::instance();
//   if (wifi->isWifiAvailable()) ... wifi->getInterfaceName() ...
//   // changes: the named event "dataWifiAvailable" (available, {interface name})

#include <memory>
#include <string>

class DataNetworkMonitorInterface;

class DataWifiMonitor {
 public:
  static std::shared_ptr<DataWifiMonitor> instance();
  DataWifiMonitor(const DataWifiMonitor&) = delete;
  DataWifiMonitor& operator=(const DataWifiMonitor&) = delete;

  // Both wait for the monitor's queue; false and "" until its observer exists.
  bool isWifiAvailable();
  std::string getInterfaceName();

 private:
  DataWifiMonitor();
  std::shared_ptr<DataNetworkMonitorInterface> fMonitor;
};
