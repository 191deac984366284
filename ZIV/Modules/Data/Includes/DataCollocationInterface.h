#pragma once
// The data collocation of one PDP context index: where the data contexts of that index meet,
// and what brings the index's network interface up and down, throttles, asserts and reports it.
// The collocations are made once (createDataCollocations) and live until the process ends
// (DataCollocationCommon.h has the variants and the test maker).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Source/Common/IPAddress.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace hvu::concurrency {
class Monitor;
}
namespace vemo {
class dict;
}

class DataCollocationObserver;
class DataContext;

class DataCollocationInterface {
 public:
  virtual ~DataCollocationInterface() = default;
  virtual ZIVError bringOnline(DataProtocolFamily family, DataCollocationObserver& observer) = 0;
  virtual ZIVError bringOnlineOnResume(DataProtocolFamily family, DataCollocationObserver& observer) = 0;
  virtual bool handleDataContextIPOffline(DataProtocolFamily family, DataCollocationObserver& observer) = 0;
  virtual bool handleDataContextActivateFailed(DataProtocolFamily family, DataCollocationObserver& observer) = 0;
  virtual bool handleDataContextNetworkDisconnect(DataProtocolFamily family, DataCollocationObserver& observer) = 0;
  virtual void postPdpContextStateChangeNotification(const std::string& reason, bool notify, bool force) = 0;
  virtual bool postPdpContextActivateError(DataProtocolFamily family, ZIVError error,
                                           DataCollocationObserver& observer, int32_t techError) = 0;
  virtual void zapDataStatusCache() = 0;
  // Fills the record; the number of words.
  virtual uint32_t getDataStatus(int32_t (&status)[16]) = 0;
  virtual void fillDataStatus(int32_t (&status)[16]) = 0;
  virtual uint32_t getActiveIPFamilies() = 0;
  virtual uint32_t getAvailableProtocolMask() = 0;
  virtual bool isActive() = 0;
  virtual int32_t getPdpId() = 0;
  virtual bool isAsserted() = 0;
  virtual IPAddress getContextAddress(DataProtocolFamily family) = 0;
  virtual IPAddress getInterfaceAddress(DataProtocolFamily family) = 0;
  virtual DataContext* getDataContext(DataContextType type) = 0;
  virtual void setProtocolAvailable(const std::string& reason) = 0;
  virtual void setInactivityTimeout(double seconds) = 0;
  virtual void handleErrorThrottling(int32_t errorCount, ZIVError error) = 0;
  virtual bool isThrottled() = 0;
  virtual void clearThrottling(bool resetCounter) = 0;
  // The number of contexts torn down.
  virtual int32_t dataCollocationAssertionUpdate(bool tearDownNow, bool honourAssertionGone) = 0;
  virtual int32_t tearDownUnasserted() = 0;
  virtual void registerObserver(DataCollocationObserver& observer) = 0;
  virtual void unregisterObserver(DataCollocationObserver& observer) = 0;
  // Null when there is no context information.
  virtual std::shared_ptr<vemo::dict> copyContextInfo() = 0;
  virtual void setAssertions(const std::vector<std::string>& assertions) = 0;
  // One holder name more, or the first entry of that name fewer.
  virtual void changeAssertion(const std::string& holder, bool added) = 0;
  virtual std::vector<std::string> getAssertions() = 0;
  virtual std::string getInterfaceName() = 0;
  virtual void shutDownCollocation() = 0;
  virtual void dump() = 0;
  virtual bool hasPendingObserverWork() = 0;
};

// One collocation per PDP context index, children of `parent` (the controller's monitor), the
// variant the product configuration names; nothing when they exist or the count is 0.
void createDataCollocations(const hvu::concurrency::Monitor& parent);
// The collocation of the index, or null outside 0 to the count minus 1.
DataCollocationInterface* getDataCollocation(int32_t index);
// The number of collocation slots (the product configuration's PDP context count).
int32_t getDataCollocationCount();
