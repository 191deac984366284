/*
 * Offers one shared Wi-Fi monitor to the process, created and started on first use, and passes its
 * questions on to the DataNetworkMonitor it owns.
 */
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"

#include <mutex>

#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Data/Source/DataNetworkMonitor.h"

namespace {

std::mutex gInstanceLock;
std::shared_ptr<DataWifiMonitor> gInstance;

bool askWifiMonitor() { return DataWifiMonitor::instance()->isWifiAvailable(); }

}  // namespace

DataWifiMonitor::DataWifiMonitor() : fMonitor(DataNetworkMonitor::create()) { fMonitor->start(); }

std::shared_ptr<DataWifiMonitor> DataWifiMonitor::instance() {
  // Held over the test, the creation and the binding, so that concurrent first callers get the
  // same object and the callback is bound once.
  std::lock_guard<std::mutex> held(gInstanceLock);
  if (!gInstance) {
    gInstance.reset(new DataWifiMonitor);
    // The call library asks below this one: from now on it is answered here.
    bindDataWifiAvailability(&askWifiMonitor);
  }
  return gInstance;
}

bool DataWifiMonitor::isWifiAvailable() { return fMonitor->isWifiAvailable(); }

std::string DataWifiMonitor::getInterfaceName() { return fMonitor->getInterfaceName(); }
