#pragma once
// The cellular IMS connectivity helper: brings up the IMS PDN (connection type
// kDataConnectionIM, mask 0x20000) through the packet-data service, retries a bring-up on a fixed
// schedule, holds connectivity down for the network's back-off (T3402, or the carrier's value for
// a prefix failure), narrows the allowed IP families after the IPv4- and IPv6-disallowed rejects,
// and reports connectivity and PDN changes to the manager. It lives on the manager's queue: every
// operation below runs there, and so do its timers and event handlers.
//
//   fHelpers[HelperHv] = IMSConnectivityHelperHv::create(getQueue(), this);
//   fHelpers[HelperHv]->start();

#include <memory>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/Events/Signal.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Source/Common/ZIVError.h"
#include "ims/IMSConnectivityHelperInterface.h"

class IMSConnectivityHelperHv final : public IMSConnectivityHelperInterface,
                                      public hvu::SharedLoggable<IMSConnectivityHelperHv> {
 public:
  // Seconds before each bring-up attempt, by attempt count (the last for every later one).
  static constexpr uint32_t kBringUpRetryDelays[] = {0, 5, 10, 30, 60, 120, 240, 300};
  static constexpr uint32_t kDefaultT3402Milliseconds = 720000;

  static std::shared_ptr<IMSConnectivityHelperHv> create(dispatch::QueueRef managerQueue,
                                                          IMSConnHelperManagerInterface* manager);

  void start() override;
  void stop() override;
  void activatePDN() override;
  void deactivatePDN() override;
  bool clearBackoffTimer() override;
  std::string getNetworkInterfaceName() override;
  void resetServiceMasks() override {}
  bool resetUnsubscribe() override;
  DataContextType getTransportType() override;

  // Connection available, no back-off running and some IP family allowed.
  bool isConnectivityAvailable(bool log) const;

 private:
  IMSConnectivityHelperHv(dispatch::QueueRef queue, IMSConnHelperManagerInterface* manager);

  template <typename Event, typename M>
  event::Connection subscribe(Event& event, M member);

  // Applies `change` between two connectivity readings; reports a flip to the manager (true).
  template <typename F>
  bool updateConnectivity(F&& change);
  void reportConnectivity();
  void setConnectionAvailable(bool available);
  void reloadAllowedPdpType_sync();
  void createBackoffTimer(uint32_t milliseconds);
  void cancelTimers();

  void schedulePdnBringUp(bool immediate);
  void handleBringUpTimer();
  void activatePdpContext();
  void deactivatePdpContext();
  uint32_t backoffTimerForError(ZIVError error) const;
  void handleActivateErrorCode_sync(int mask, ZIVError error);
  void handleBackoffTimerExpired();

  void handleT3402Changed(unsigned int milliseconds);
  void handleConnectionAvailability(bool flag, const std::vector<DataConnectionAvailability>& list);
  void handleDataContextStatusChanged_sync(int contextId, packet::State state, int mask,
                                           const std::vector<DataModeConnectionMask>& modes,
                                           unsigned long long serviceMask);
  void handleDataContextActivateError_sync(int contextId, ZIVError error, int mask, IPFamily family);
  void handleCarrierBundleSetup(BundleChangeType type);

  bool fConnectionAvailable = false;
  int fPdpState = 0;
  uint32_t fBringUpAttempts = 0;
  uint32_t fT3402Value = kDefaultT3402Milliseconds;
  hvu::TimerPtr fBackoffTimer;
  hvu::TimerPtr fBringUpTimer;
  int fAllowedPdpType = 0;
  event::Connection fT3402Connection;
  std::vector<event::Connection> fConnections;
};
