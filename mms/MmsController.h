#pragma once
// The MMS controller: it keeps the pending lists of MMS operations that its worker runs, the
// current MMSC settings with their policy values, the user's MMS switch and the default charset.
// So far every queued operation may run at once (no decisions on data usability, calls or radio
// modes), incoming notifications and deferred look-ups are only recorded, and no named event
// but "mms_ready" is used.
//
//   auto controller = mms::Controller::create();  // loads the settings, makes the worker
//   controller->queueOperation(send);             // runs once the data context is up
//
// State lives on the controller's queue "mms::Controller". The worker's calls (peekNextOperation
// ... onQueueEmpty) run there: the worker makes them with executeSync.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "mms/MMSSettings.h"
#include "mms/MmsServer.h"

class MmsMessage;
class MmsOperation;

namespace mms {

class OperationWorker;

class Controller : public hvu::SharedLoggable<Controller> {
 public:
  // An incoming notification, as handed over (recorded until the controller decides on it).
  struct Notification {
    std::shared_ptr<MmsMessage> fNotification;
    uint32_t fMessageId = 0;
    int64_t fReceivedTime = 0;
  };
  // The id of the MMS provisioning message (2^32 - 15).
  static constexpr uint32_t kProvisioningMessageId = 0xFFFFFFF1;

  // Constructs the controller and posts its bootstrap.
  static std::shared_ptr<Controller> create();
  ~Controller() override;

  // --- asynchronous ---------------------------------------------------------------------------
  virtual void setMmsEnabledByUser(bool enabled);
  // The operation becomes ready now and joins the back of its direction's list.
  virtual void queueOperation(const std::shared_ptr<MmsOperation>& operation);
  virtual void releaseSpooledMessages();
  virtual void handleMmsNotification(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                     int64_t receivedTime);
  // A fetch of the notification under the message id, at the back of the incoming list.
  virtual void fetchMms(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId, int64_t receivedTime);
  // Answers `notification` with an m-notifyresp-ind of `status` ("Retrieved", "Rejected",
  // "Unrecognized"), through the MMSC at `hostingUrl` when it is not empty.
  virtual void sendNotifyResponse(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                  const std::string& hostingUrl);
  virtual void resetMmsSettings();
  // True only for the provisioning message's id.
  virtual bool handleProvisioningMessage(uint32_t messageId, bool success);

  // --- synchronous answers --------------------------------------------------------------------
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
  std::vector<Notification> recordedNotifications();
  std::vector<uint32_t> recordedDeferredLookups();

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

  // Read and written on the controller's queue (tests set them before anything runs).
  std::shared_ptr<MmsServer> fMmsServer;
  uint32_t fDefaultCharset = 106;

 protected:
  Controller();

 private:
  void bootstrap_sync();
  void reloadSettings_sync();
  void updateOperationAllowed_sync();
  void enqueue_sync(const std::shared_ptr<MmsOperation>& operation, bool front);
  void kickWorker_sync();
  void sendNotifyResponse_sync(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                               const std::string& hostingUrl);
  std::shared_ptr<MmsOperation> peekNextOperation_sync(bool readyOnly);
  void markProvisioned_sync(bool success);

  std::deque<std::shared_ptr<MmsOperation>> fPendingIncoming;
  std::deque<std::shared_ptr<MmsOperation>> fPendingOutgoing;
  std::shared_ptr<OperationWorker> fWorker;
  MmsSettingsPolicy fPolicy;
  bool fUserEnabled = false;
  bool fOperationAllowed = false;
  bool fProvisioned = false;
  std::mutex fRecordLock;
  std::vector<Notification> fNotifications;
  std::vector<uint32_t> fDeferredLookups;
};

}  // namespace mms
