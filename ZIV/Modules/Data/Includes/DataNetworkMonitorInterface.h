#pragma once
// Whether the device's current network path goes over Wi-Fi, and on which interface. One
// process-wide monitor answers (DataWifiMonitor.h); the named event "dataWifiAvailable"
// (Source/Events/DataPathEvents.h) reports its changes.

#include <string>
#include <utility>

class DataNetworkMonitorInterface {
 public:
  explicit DataNetworkMonitorInterface(std::string name) : fName(std::move(name)) {}
  DataNetworkMonitorInterface(const DataNetworkMonitorInterface&) = delete;
  DataNetworkMonitorInterface& operator=(const DataNetworkMonitorInterface&) = delete;

  const std::string& getName() const { return fName; }

  virtual void start() = 0;
  // Both wait for the monitor's queue: never from that queue.
  virtual bool isWifiAvailable() = 0;
  virtual std::string getInterfaceName() = 0;
  virtual ~DataNetworkMonitorInterface() = default;

 protected:
  std::string fName;
};
