#pragma once
// The shared implementation of the data collocations and their two variants: DataCollocation
// drives the PDP manager of its index (a device with a cellular baseband), NoBBDataCollocation
// changes no interface (the Wi-Fi data contexts configure their own tunnels).
//
// Operations run on the queues of the data service controller and of the data contexts; the
// collocation takes no lock of its own. Its monitor targets the controller's queue, and its
// timers run there too (getTimerQueue).
//
//   data_collocations::testing::reset([](int32_t id, const hvu::concurrency::Monitor& parent) {
//     return std::make_unique<MyTestCollocation>(id, parent);
//   });
//   createDataCollocations(controllerMonitor);   // now makes test collocations

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Numbrel/NumbrelInterfaces.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Monitor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataCollocationObserver.h"
#include "ZIV/Modules/Data/Includes/DataTimer.h"

class DataCollocationCommon : public DataCollocationInterface,
                              public hvu::concurrency::Monitor,
                              public DataTimerObserver {
 public:
  DataCollocationCommon(int32_t pdpId, const hvu::concurrency::Monitor& parent, const std::string& variantTag);
  ~DataCollocationCommon() override;

  // DataCollocationInterface. Bringing online, loss and handover are DataCollocationCommonOnline.cpp,
  // the data status DataCollocationStatus.cpp, assertions and inactivity
  // DataCollocationInactivity.cpp, throttling DataCollocationThrottling.cpp.
  ZIVError bringOnline(DataProtocolFamily family, DataCollocationObserver& observer) override;
  ZIVError bringOnlineOnResume(DataProtocolFamily family, DataCollocationObserver& observer) override;
  bool handleDataContextIPOffline(DataProtocolFamily family, DataCollocationObserver& observer) override;
  bool handleDataContextActivateFailed(DataProtocolFamily family, DataCollocationObserver& observer) override;
  bool handleDataContextNetworkDisconnect(DataProtocolFamily family, DataCollocationObserver& observer) override;
  void postPdpContextStateChangeNotification(const std::string& reason, bool notify, bool force) override;
  bool postPdpContextActivateError(DataProtocolFamily family, ZIVError error, DataCollocationObserver& observer,
                                   int32_t techError) override;
  void zapDataStatusCache() override;
  uint32_t getDataStatus(int32_t (&status)[16]) override;
  void fillDataStatus(int32_t (&status)[16]) override;
  uint32_t getActiveIPFamilies() override;
  uint32_t getAvailableProtocolMask() override;
  bool isActive() override;
  int32_t getPdpId() override { return fPdpId; }
  bool isAsserted() override;
  DataContext* getDataContext(DataContextType type) override;
  void setInactivityTimeout(double seconds) override;
  void handleErrorThrottling(int32_t errorCount, ZIVError error) override;
  bool isThrottled() override { return fThrottleTimer != nullptr; }
  void clearThrottling(bool resetCounter) override;
  int32_t dataCollocationAssertionUpdate(bool tearDownNow, bool honourAssertionGone) override;
  int32_t tearDownUnasserted() override;
  void registerObserver(DataCollocationObserver& observer) override;
  void unregisterObserver(DataCollocationObserver& observer) override;
  std::shared_ptr<vemo::dict> copyContextInfo() override;
  void setAssertions(const std::vector<std::string>& assertions) override;
  void changeAssertion(const std::string& holder, bool added) override;
  std::vector<std::string> getAssertions() override { return fAssertions; }
  void shutDownCollocation() override;
  void dump() override;
  bool hasPendingObserverWork() override;

  // DataTimerObserver: the monitor's queue.
  dispatch::QueueRef getTimerQueue() override { return getQueue(); }

  // The variant's work on the interface.
  virtual bool getisDataAttached() = 0;
  // Outgoing, incoming and two further counters (without a baseband: the tunnel link's sent and
  // received packets, then its sent and received bytes).
  virtual void getStatistics(uint32_t& out, uint32_t& in, uint32_t& c3, uint32_t& c4) = 0;
  virtual void goOffline(DataProtocolFamily family) = 0;
  virtual bool goOnline(DataCollocationObserver& observer, DataProtocolFamily family, bool resume) = 0;
  virtual bool refreshIPv6() = 0;
  virtual bool refreshDNS(DataCollocationObserver& observer, DataProtocolFamily family) = 0;
  // The OR of every observer's connection mask.
  uint32_t getConnectionMask();

  const std::string& getCollocationName() const { return fName; }
  const std::vector<DataCollocationObserver*>& observersForTesting() const { return fDataCollocationObservers; }

  // The family rules: active on IPv4 is fIsActivatedV4, on IPv6 fIsActivatedV6, on Any and
  // IPv4v6 either; never above IPv4v6. Marking sets V4 for bit value 1 and V6 for 2, so Any
  // marks nothing.
  static bool isObserverActive(const DataCollocationObserver& observer, DataProtocolFamily family);
  static void markObserverActive(DataCollocationObserver& observer, DataProtocolFamily family, bool active);

  // The throttle time-out table (seconds) by step.
  static uint64_t throttleTimeoutSec(int32_t index);

 protected:
  // Assertions: each logs "from %s to %s" on a change only.
  void setAsserted(bool value);
  void setAssertionGone(bool value);
  // The inactivity timer's handler: an idle interface takes every context down.
  void inactivityCallBack();
  // The throttle timer's handler and the body of clearThrottling.
  void throttleCallBack();
  // Data status: hit when the `count` words equal the cache (each miss logs why).
  bool checkDataStatusCache(const int32_t* status, int32_t count);
  // On the data service controller's queue (the one ours targets), where statuses are posted.
  bool onControllerQueue() const;

  // The logger of one operation: fLoggerName + ":" + operation.
  hvu::StaticLogger logger(const char* operation) const;
  // One empty line under the operation's logger.
  void logEmpty(const char* operation) const;
  // The largest state the observers report for the family; Idle without observers.
  DataContextState highestState(DataProtocolFamily family);

  // Bringing online (DataCollocationCommonOnline.cpp): `resume` reaches only goOnline.
  ZIVError bringInterfaceOnline(DataProtocolFamily family, DataCollocationObserver& observer, bool resume);
  // PDP id 0 only: the manager's rank is the default with the Internet bit in the mask, else
  // "never".
  void updateInterfaceRank();
  // Starts activating `to` in place of `from` (null: none) on the family; false when `to`
  // refuses.
  bool switchOverTo(DataCollocationObserver* from, DataCollocationObserver& to, DataProtocolFamily family);

  // The queue ours targets at the end: the data service controller's, where the _sync
  // operations run.
  dispatch::QueueRef rootQueue() const;

  // PDP-context metrics (DataCollocationCommonMetrics.cpp). The generated ones are built only
  // when the metrics service wants them and are submitted on the caller's queue; the activation
  // end and the deactivation go with copied values to the metrics submitter, when there is one.
  void submitPDPContextHandoverMetric_sync(int32_t pdpId, const DataContextMetricInfo& info, DataContextType contextType,
                                           bool success, int32_t dataDriverValue, bool callActive,
                                           const std::string& textX, const std::string& textY, int32_t errorNumber,
                                           uint32_t connectionMask, int64_t startTimeMs, int32_t handoverPreferredMode);
  // The handover metric of `subject` with `info` (its metric info), the data service's driver
  // value, call flag and preferred mode (-1, false and 0 without a data service) and this
  // collocation's mask.
  void submitHandoverMetric(DataCollocationObserver& subject, const DataContextMetricInfo& info, bool success,
                            const std::string& textX, const std::string& textY, int32_t errorNumber);
  // After each status notification (also a held-back one): the IPv4 and IPv6 state change of
  // each family whose highest state differs from the cached one.
  void submitPDPContextStateChangeMetrics();
  // 1 when a throttle starts, 0 when a running one is cleared.
  static void submitPDPContextPreActivateStateMetric(int32_t pdpId, bool throttled);
  // The end of the observer's activation on the family.
  void submitPDPContextActEndMetric(DataCollocationObserver& observer, DataProtocolFamily family, bool success,
                                    int32_t error);
  // The observer's deactivation, from its metric info.
  void submitPDPContextDeactivateMetric(DataCollocationObserver& observer, const DataContextMetricInfo& info);

  DataContextState fCachedV4Status = kDataContextStateIdle;
  DataContextState fCachedV6Status = kDataContextStateIdle;
  int32_t fPdpId;
  std::vector<DataCollocationObserver*> fDataCollocationObservers;  // registration order, not owned
  std::string fLoggerName;
  std::string fName;
  DataTimer* fInactivityTimer = nullptr;
  uint64_t fInactivityTimeoutSec;
  struct {
    uint32_t _in = 0;
    uint32_t _out = 0;
  } fStatistics;
  int32_t fThrottleTimerArrayIndex = 0;
  DataTimer* fThrottleTimer = nullptr;
  bool fAsserted = false;
  bool fAssertionGone = false;
  int32_t fDataStatusCacheCount = 0;
  int32_t fDataStatusCache[16] = {};
  std::vector<std::string> fAssertions;
};

// The collocation of a device with a cellular baseband ("BB").
class DataCollocation : public DataCollocationCommon {
 public:
  DataCollocation(int32_t pdpId, const hvu::concurrency::Monitor& parent);
  ~DataCollocation() override;

  IPAddress getContextAddress(DataProtocolFamily family) override;
  IPAddress getInterfaceAddress(DataProtocolFamily family) override;
  void setProtocolAvailable(const std::string& reason) override;
  std::string getInterfaceName() override;
  bool getisDataAttached() override;
  void getStatistics(uint32_t& out, uint32_t& in, uint32_t& c3, uint32_t& c4) override;
  void goOffline(DataProtocolFamily family) override;
  bool goOnline(DataCollocationObserver& observer, DataProtocolFamily family, bool resume) override;
  bool refreshIPv6() override;
  bool refreshDNS(DataCollocationObserver& observer, DataProtocolFamily family) override;
};

// The collocation of a device without baseband ("NoBB"): its Wi-Fi data contexts configure
// their own interfaces, so it touches none and answers fixed values.
class NoBBDataCollocation : public DataCollocationCommon {
 public:
  NoBBDataCollocation(int32_t pdpId, const hvu::concurrency::Monitor& parent);
  ~NoBBDataCollocation() override;

  IPAddress getContextAddress(DataProtocolFamily family) override;
  IPAddress getInterfaceAddress(DataProtocolFamily family) override;
  void setProtocolAvailable(const std::string& reason) override;
  std::string getInterfaceName() override;
  bool getisDataAttached() override;
  void getStatistics(uint32_t& out, uint32_t& in, uint32_t& c3, uint32_t& c4) override;
  void goOffline(DataProtocolFamily family) override;
  bool goOnline(DataCollocationObserver& observer, DataProtocolFamily family, bool resume) override;
  bool refreshIPv6() override;
  bool refreshDNS(DataCollocationObserver& observer, DataProtocolFamily family) override;

  // How getStatistics reads the tunnel link by name: 0 and the link, or an errno-like value when
  // there is none (tests; the default asks the kernel, numbrel::copyInterfaceStatsByName).
  using LinkReader = std::function<int(const std::string& name, numbrel::InterfaceStats* out)>;
  static void setLinkReaderForTesting(LinkReader reader);
};

namespace data_collocations::testing {
// Makes the collocation of one PDP id in place of the product configuration's variant.
using Maker = std::function<std::unique_ptr<DataCollocationCommon>(int32_t pdpId,
                                                                   const hvu::concurrency::Monitor& parent)>;
// Empties the collocation list (its collocations are destroyed: nothing may use them any more)
// and makes the next createDataCollocations use `maker`; an empty maker restores the variants.
void reset(Maker maker = {});
}  // namespace data_collocations::testing
