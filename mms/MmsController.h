#pragma once
// The MMS controller: it decides whether each MMS operation runs now, waits in a deferred list
// or is dropped or failed; it keeps the pending lists its worker runs, answers MMS notifications,
// holds the current MMSC settings with their policy values, the user's MMS switch and the default
// charset, sends the carrier's one-time provisioning message and, on products that switch the
// radio between SIM modes, holds a single-radio-mode assertion while deferred work needs it.
//
//   auto controller = mms::Controller::create();  // loads the settings, makes the worker
//   controller->queueOperation(send);             // run, deferred or failed as the inputs say
//
// State lives on the controller's queue "mms::Controller". The worker's calls (peekNextOperation
// ... onQueueEmpty) run there: the worker makes them with executeSync.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "Source/Rest/RestAssertionManager.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "mms/MMSSettings.h"
#include "mms/MmsServer.h"

class MmsMessage;
class MmsOperation;

namespace mms {

class OperationWorker;

class Controller : public hvu::SharedLoggable<Controller> {
 public:
  // The id of the MMS provisioning message (2^32 - 15).
  static constexpr uint32_t kProvisioningMessageId = 0xFFFFFFF1;
  // Decisions on an operation.
  enum Decision : int { kRun = 0, kDefer = 1, kDrop = 2, kDeferForSingleMode = 3 };

  // Constructs the controller and posts its bootstrap.
  static std::shared_ptr<Controller> create();
  ~Controller() override;

  // --- asynchronous ---------------------------------------------------------------------------
  virtual void setMmsEnabledByUser(bool enabled);
  // The operation becomes ready now and is decided on at the back of its direction.
  virtual void queueOperation(const std::shared_ptr<MmsOperation>& operation);
  virtual void releaseSpooledMessages();
  // An M-Notification.ind numbered `messageId`, received at `receivedTime` (seconds since 1970).
  virtual void handleMmsNotification(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                     int64_t receivedTime);
  // A fetch of a spooled notification under the message id, at the back of the incoming list.
  virtual void fetchMms(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId, int64_t receivedTime);
  // Answers `notification` with an m-notifyresp-ind of `status` ("Retrieved", "Rejected",
  // "Unrecognized"), through the MMSC at `hostingUrl` when it is not empty.
  virtual void sendNotifyResponse(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                  const std::string& hostingUrl);
  // Clears the MMS override settings and reloads them; `hold` is kept until the reload ran.
  virtual void resetMmsSettings(dispatch::GroupHold hold = {});
  // True only for the provisioning message's id.
  virtual bool handleProvisioningMessage(uint32_t messageId, bool success);

  // --- synchronous answers --------------------------------------------------------------------
  // The deferred fetch of that message id, or null.
  virtual std::shared_ptr<MmsOperation> findDeferredMms(uint32_t messageId);
  virtual std::shared_ptr<MmsServer> getMmsServer();
  virtual uint32_t getDefaultCharset();
  bool isMmsOperationAllowed();
  bool isMmsConfigured();
  bool isMmsEnabledByUser();
  int64_t getMaxMmsSize();
  bool isMmsAllowedWhileDataRoaming();
  bool isMmsAllowedWhileDataOff();
  bool canUseDataContext();

  // --- the worker's calls, on the controller's queue --------------------------------------------
  std::shared_ptr<MmsOperation> peekNextOperation();
  std::shared_ptr<MmsOperation> takeReadyOperation();
  int64_t getMinDataWaitLimit();
  void failTimedOutOperations(int64_t elapsedSeconds);
  void handleActivationError();
  void failAllOperations();
  void requeueForRetry(const std::shared_ptr<MmsOperation>& operation);
  void handleCallWaitTimeout();
  void onQueueEmpty();

  std::shared_ptr<OperationWorker> getWorker();

  // The lists' message ids, in order (tests).
  struct Lists {
    std::vector<uint32_t> fPendingIncoming, fPendingOutgoing, fDeferredIncoming, fDeferredOutgoing;
  };
  Lists copyListsForTesting();
  // Whether the single-radio-mode assertion is held (tests).
  bool holdsSingleRadioModeAssertionForTesting();

  // Read and written on the controller's queue (tests set them before anything runs).
  std::shared_ptr<MmsServer> fMmsServer;
  uint32_t fDefaultCharset = 106;

 protected:
  Controller();
  // Lets every operation run, as a configured, enabled controller with a usable data context
  // does (tests of the worker over a controller without a bootstrap).
  void allowEverythingForTesting();

 private:
  using List = std::deque<std::shared_ptr<MmsOperation>>;
  using RadioModeManager = RestAssertionManager<rest::radio_mode_toggle>;

  void bootstrap_sync();
  void subscribe_sync();
  void reloadSettings_sync();
  void updateOperationAllowed_sync();
  void updateCharset_sync();
  bool overInternet_sync() const;
  bool needsSingleRadioMode_sync();
  Decision decideIncoming_sync();
  Decision decideOutgoing_sync(bool requeue);
  Decision enqueueOperation_sync(const std::shared_ptr<MmsOperation>& operation, bool front);
  void reevaluateQueues_sync();
  void kickWorker_sync();
  void acquireSingleRadioModeAssertion_sync();
  void releaseSingleRadioModeAssertion_sync();
  void removeStoredNotifications_sync(List& list);
  void handleMmsNotification_sync(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                  int64_t receivedTime);
  void sendNotifyResponse_sync(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                               const std::string& hostingUrl);
  std::shared_ptr<MmsOperation> peekNextOperation_sync(bool readyOnly);
  bool canUseDataContext_sync();
  void checkProvisioning_sync();
  std::string provisioningMarkerPath_sync();
  bool isProvisioned_sync();
  void markProvisioned_sync(bool success);
  void dump_sync();

  void handleConnectionAvailability_sync(bool flag, std::vector<DataConnectionAvailability> records);
  void handleCarrierBundleSetup_sync(BundleChangeType type, WirelessTechnologyList technologies,
                                     BundleTechnologyType technology);
  void handleRatChanged_sync(RadioAccessTechnology rat);
  void handleSmsOnline_sync(bool online);
  void handleSmscAvailable_sync();
  void handleSmscFetchError_sync();
  void handleInfoAvailable_sync();
  void handleDataAttached_sync();
  void handleDataNotAttached_sync();
  void handleRadioSimModeChanged_sync();
  void handleDataUsageChanged_sync();

  List fPendingIncoming;
  List fPendingOutgoing;
  List fDeferredIncoming;
  List fDeferredOutgoing;
  std::shared_ptr<OperationWorker> fWorker;
  MmsSettingsPolicy fPolicy;
  bool fUserEnabled = false;
  bool fDataContextUsable = false;
  bool fInternetAvailable = false;
  bool fOperationAllowed = false;
  bool fSmsOnline = false;
  bool fSmscAvailable = false;
  bool fRegistered = false;
  bool fDataAttached = false;
  bool fProvisioned = false;
  bool fProvisioningUnderWay = false;
  int32_t fUnusableReason = 1;
  bool fCallActive = false;
  std::unique_ptr<hvu::RestModule> fRestModule;
  rest::property_sink_t<rest::radio_mode> fRadioSimMode;
  rest::property_sink_t<rest::data_usage_status> fDataUsageStatus;
  RadioModeManager::Handle fSingleRadioModeAssertion;
};

}  // namespace mms
