#pragma once
// The daemon's side of the link selection with the wireless coexistence manager: the
// subscriptions (application type, handover algorithm type) and, per critical application type
// (1 and 2), the state reported to the manager. A monitor "iRatController" whose queue targets
// the data service controller's, so the callers of the interface (which run on that queue) and
// the monitor's own work (client deliveries, event slots, the timer) never overlap.
//
// The subclass decides the link types, the policy service type and what a link preference does.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Monitor.h"
#include "Source/Events/Signal.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatClient.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatClientHandler.h"

class DataServiceInterface;

// What the manager was told of one critical application type.
struct iRatAppState {
  DataContextType fContextType = kDataContextUnknown;    // the context type last reported
  DataContextType fTransportType = kDataContextUnknown;  // the link the connection uses
  std::string fConnectionId;
  int32_t fServiceState = 0;
  bool fIWLanPolicy = false;  // Wi-Fi use allowed for the type
};

inline constexpr int32_t kiRatTypeTotal = 3;

class DataiRatControllerBase : public DataiRatControllerInterface,
                               public DataiRatClientHandler,
                               public hvu::concurrency::Monitor {
 public:
  // Makes the transport; the default is the real client. Tests record instead.
  using ClientMaker = std::function<std::shared_ptr<DataiRatClient>(DataiRatClientHandler& handler)>;

  DataiRatControllerBase(DataServiceInterface& service, const hvu::concurrency::Monitor* parent,
                         const ClientMaker& maker);
  ~DataiRatControllerBase() override;

  // --- DataiRatControllerInterface, on the caller's thread ----------------------------------
  void subscribeLineTypes(const iRatSubscriptionSet& types) override;
  bool reportServiceStatus(int32_t applicationType, int32_t state) override;
  bool reportConnStatus(DataConnectionType type, DataContextType contextType, DataContextType transportType,
                        const std::string& identifier) override;
  bool reportConnFailure(DataConnectionType type) override;
  DataContextType getiRatAppLinkType(int32_t applicationType) override;

  // --- DataiRatClientHandler, on the client's queue: the work moves onto the monitor --------
  void handleVEMORegistered() override;
  void handleiRatPrefNotification(IRatMessageListRef list) override;

 protected:
  virtual void subscribeLineTypes_sync(const iRatSubscriptionSet& types);
  virtual bool reportServiceStatus_sync(int32_t applicationType, int32_t state);
  virtual bool reportConnStatus_sync(DataConnectionType type, DataContextType contextType,
                                     DataContextType transportType, const std::string& identifier);
  virtual bool reportConnFailure_sync(DataConnectionType type);
  virtual DataContextType getiRatAppLinkType_sync(int32_t applicationType) = 0;
  // On the monitor: the subscriptions, then the status of every known critical type.
  virtual void handleVEMORegistered_sync();
  virtual void handleNewiRatMsg_sync(const IRatMessage& message) = 0;
  virtual int32_t getPolicyServiceType() = 0;

  // The login-session step: starts the client from the monitor. Posted by the most-derived
  // constructor, last, so that the client's first report finds the controller whole.
  void postLoginSession();
  // Posts `work` onto the monitor; it is skipped once the controller stopped its work.
  void post(std::function<void()> work);
  // An event slot that runs `function` on the monitor with copies of the arguments, while the
  // controller lives; disconnected by stopWork.
  template <typename Event, typename F>
  void connectSlot(Event& event, F function);
  // First step of the most-derived destructor: no slot, post or client delivery runs after it.
  void stopWork();

  // Where the interface's bodies run: the data service controller's queue (the monitor's
  // target), which the monitor's own work runs on as well.
  const dispatch::QueueRef& callerQueue() const;
  hvu::StaticLogger logger(const char* method) const;

  iRatAppState* findAppState(int32_t applicationType) const;
  iRatAppState& appState(int32_t applicationType);  // made on first use
  IRatMessageListRef subscriptionList();
  IRatMessageRef statusEntry(int32_t applicationType) const;
  void sendStatus(int32_t applicationType);

  DataServiceInterface& fService;
  std::shared_ptr<DataiRatClient> fiRatClient;
  iRatSubscriptionSet fSubscriptions;
  std::array<std::unique_ptr<iRatAppState>, kiRatTypeTotal> fAppStates;

 private:
  std::shared_ptr<std::atomic<bool>> fWorking = std::make_shared<std::atomic<bool>>(true);
  std::vector<event::Connection> fEventConnections;
};

template <typename Event, typename F>
void DataiRatControllerBase::connectSlot(Event& event, F function) {
  dispatch::QueueRef queue = getQueue();
  std::shared_ptr<std::atomic<bool>> working = fWorking;
  fEventConnections.push_back(event.connect([queue, working, function](const auto&... args) {
    queue->async([working, function, ... copies = std::decay_t<decltype(args)>(args)]() mutable {
      if (working->load()) function(copies...);
    });
  }));
}
