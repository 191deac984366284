#pragma once
// Runs the MMS operations the MMS controller keeps in its pending lists, one at a time: it waits
// for a call in the way to end (as long as the carrier allows), brings up the data context of
// the MMS connection (or the Internet connection when MMS goes over it), keeps the device awake
// while it works and has the system woken for an operation that is not due yet. It owns no
// operation: it asks the controller for the next one each time.
//
//   auto worker = mms::OperationWorker::create(controller);   // on the controller's bootstrap
//   worker->setPendingConnectionType(kDataConnectionMMS);
//   worker->start();
//
// Everything runs on the worker's queue: the entry points post to it, its timers fire on it and
// its event slots are bound to it. A running operation blocks that queue for its exchange.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Helvar/PowerAssertion.h"
#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace mms {

class Controller;

class OperationWorker : public hvu::SharedLoggable<OperationWorker> {
 public:
  static constexpr const char* kPowerAssertionName = "com.vorlane.mms.PowerAssertion";
  static constexpr int64_t kPowerAssertionExtraSeconds = 60;
  static constexpr const char* kSystemWakeIdentifier = "com.vorlane.mms.SystemWake";
  static constexpr int64_t kTotalActivationWaitSeconds = 120;
  static constexpr int64_t kActivationAssertionSeconds = 120;
  static constexpr int64_t kMaxDataContextWaitSeconds = 30;
  static constexpr int64_t kFirstActivationErrorBackoffSeconds = 30;
  static constexpr int64_t kPauseBeforeOperationSeconds = 1;

  struct CallWaitInfo {
    bool fCallActive = false;
    int32_t fMaxCallWaitPeriod = -1;  // seconds; 0 waits without end, negative not at all
  };

  static std::shared_ptr<OperationWorker> create(const std::shared_ptr<Controller>& controller);
  ~OperationWorker() override;
  // What create makes instead (tests record the controller's calls); null: the real worker.
  using Maker = std::shared_ptr<OperationWorker> (*)(const std::shared_ptr<Controller>& controller);
  static void setMakerForTesting(Maker maker);

  virtual void start();
  virtual void setPendingConnectionType(DataConnectionType type);
  virtual void updateCallWaitInfo(bool callActive, int32_t maxCallWaitPeriod);

  // The running operation asks for more time; on the worker's queue.
  void renewPowerAssertion(const std::string& reason, int64_t seconds);

  std::shared_ptr<Controller> getController() const { return fController.lock(); }

 protected:
  explicit OperationWorker(std::weak_ptr<Controller> controller);

 private:

  void subscribe_sync();
  void start_sync();
  void setPendingConnectionType_sync(DataConnectionType type);
  void updateCallWaitInfo_sync(CallWaitInfo info);
  void createPowerAssertion_sync(const std::string& reason, int64_t seconds);
  void releasePowerAssertion_sync(const std::string& reason);
  void takePowerAssertion_sync(int64_t seconds);
  void refreshDataContextActive_sync();
  void processNext_sync();
  void postProcessNext();
  void waitForCallEnd_sync();
  void startDataActivation_sync();
  void waitForDataContext_sync();
  void stopActivation_sync();
  void postRestart_sync();
  void queueRanEmpty_sync();
  void handleContextStateChange_sync(int context, packet::State state, int mask, bool flag, IPFamily family);
  void handleActivateError_sync(int context, ZIVError error, int mask, IPFamily family);
  void onDataContextChange_sync();
  void handleDataActivationError_sync();
  void performNextOperation_sync();
  void dumpState_sync();
  void updateElapsed_sync();
  uint32_t activeMask() const;
  hvu::TimerPtr startTimer_sync(const char* name, int64_t seconds, std::function<void(OperationWorker&)> fired);

  std::unique_ptr<helvar::PowerAssertion> fPowerAssertion;
  hvu::TimerPtr fCallWaitTimer;
  hvu::TimerPtr fReadyWaitTimer;
  hvu::TimerPtr fDataContextWaitTimer;
  hvu::TimerPtr fDataContextErrorWaitTimer;
  int64_t fActivationStartTime = 0;  // timer-service nanoseconds
  uint32_t fDataContextRetryCount = 0;
  int64_t fActivationElapsed = 0;  // seconds
  std::weak_ptr<Controller> fController;
  bool fDataContextActive = false;
  DataConnectionType fPendingConnectionType = kDataConnectionMMS;
  DataConnectionType fActiveConnectionType = kDataConnectionMMS;
  bool fRunning = false;
  bool fWaitingInfinitelyForCall = false;
  CallWaitInfo fCallWaitInfo;
};

}  // namespace mms
