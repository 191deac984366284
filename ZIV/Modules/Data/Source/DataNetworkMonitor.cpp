/*
 * Answers Wi-Fi and interface queries from an observer that is used on the monitor's own queue.
 * start creates it there and the queries run synchronously on the same queue, so fObserver needs
 * no lock.
 */
#include "ZIV/Modules/Data/Source/DataNetworkMonitor.h"

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Modules/Data/Source/NetPathObserver.h"

namespace {
constexpr const char* kName = "DataNetworkMonitor";
constexpr const char* kLoggerName = "DATA.wifi";
}  // namespace

DataNetworkMonitor::DataNetworkMonitor()
    : DataNetworkMonitorInterface(kName),
      SharedLoggable(dispatch::createSerialQueue(kName), kLoggerName, kLoggerName) {}

DataNetworkMonitor::~DataNetworkMonitor() { fObserver.reset(); }

std::shared_ptr<DataNetworkMonitor> DataNetworkMonitor::create() { return make_shared_ptr(new DataNetworkMonitor); }

void DataNetworkMonitor::start() {
  execute([this] {
    // The weak pointer is of use only if a shared_ptr owns the monitor, which create ensures. If
    // creation fails fObserver is null, and the queries answer false and an empty name.
    fObserver = NetPathObserver::initWithMonitor(weak_from_this(), &fLogger);
    if (!fObserver) {
      HVU_LOG(fLogger, 40, "failed to create NetPathObserver");
      return;
    }
    fObserver->doStartObesrving();
  });
}

bool DataNetworkMonitor::isWifiAvailable() {
  return executeSync([this] { return fObserver ? fObserver->isWifiAvaible() : false; });
}

std::string DataNetworkMonitor::getInterfaceName() {
  return executeSync([this] { return fObserver ? fObserver->getInterfaceName() : std::string(); });
}

NetPathObserver* DataNetworkMonitor::observer_sync() const {
  assertSynchronized();
  return fObserver.get();
}
