#pragma once
// The message center model, the process-wide MessageCenterModel: it numbers received messages,
// keeps those clients have not acknowledged, queues outgoing ones (an SMS runs at once, an MMS
// goes to the MMS controller it owns), keeps them in the spool and brings the spool back once
// MMS may run, and turns send results into client events and spool moves.
//
//   SmsMessageCenterModel::create();   // system init, under the messaging capability
//   MessageCenterModel::getInstance()->queueMessageAndWait(send, true);  // p.sms.<id>, then sent
//
// State lives on the queue "MessageCenterModel"; the event senders run on the caller's thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Events/Signal.h"

class MessageStore;
namespace dispatch {
class MemoryStatusSource;
}
namespace mms {
class Controller;
}

class SmsMessageCenterModel : public MessageCenterModel, public hvu::SharedLoggable<SmsMessageCenterModel> {
 public:
  static constexpr uint32_t kFirstReceivedMessageId = 0x80000000;
  static constexpr uint32_t kInvalidMessageId = 0xFFFFFFFF;
  static constexpr uint32_t kFirstInternalMessageId = 0xFFFFFFF0;

  // Installs the model unless one is there and starts it on its queue; getInstance reaches it.
  static void create();
  // A model not installed anywhere, started (tests).
  static std::shared_ptr<SmsMessageCenterModel> createStarted();
  ~SmsMessageCenterModel() override;

  void resetMmsSettings(dispatch::GroupHold hold) override;
  bool isMmsAllowedWhileDataRoaming() override;
  bool isMmsAllowedWhileDataOff() override;
  void smsSent(uint32_t messageId) override;
  void smsSendFailed(uint32_t messageId, uint32_t error, uint32_t modemError) override;
  void mmsSent(uint32_t messageId) override;
  void mmsSendFailed(uint32_t messageId) override;
  bool handleWapPush(const std::string& push, uint32_t value) override;
  void fetchMms(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId, int64_t value) override;
  void receiveSpooledMms(const std::shared_ptr<MmsMessage>& message, uint32_t messageId) override;
  void receiveSpooledSms(const std::shared_ptr<SmsOperation>& operation, bool persist) override;
  void removeSentMessage(uint32_t messageId) override;
  std::shared_ptr<MmsOperation> readStoredMessage(uint32_t messageId, char state) override;
  void notifyMessageSendProgress(uint32_t messageId, uint32_t bytes, uint32_t total) override;
  void receiveMms(const std::shared_ptr<MmsMessage>& message, uint32_t messageId) override;
  void removeMmsNotification(uint32_t messageId) override;
  void notifyMmsConfigurationChanged(bool configured) override;

  void queueMessage(const std::shared_ptr<MessageOperation>& operation, bool persist) override;
  int64_t queueMessageAndWait(const std::shared_ptr<MessageOperation>& operation, bool persist) override;
  void removeOutgoingMessage(uint32_t messageId) override;
  void storeMmsNotification(const std::shared_ptr<MmsOperation>& operation) override;
  size_t getReceivedMessageCount() override;
  std::shared_ptr<MessageOperation> getReceivedMessage(uint32_t messageId) override;
  void getReceivedMessageIds(std::vector<uint32_t>& smsIds, std::vector<uint32_t>& mmsIds) override;
  bool listMobileOriginatedMessages(std::vector<OutgoingMessageStatus>& out) override;
  bool acknowledgeReceivedMessage(uint32_t messageId) override;
  bool acknowledgeSentMessage(uint32_t messageId) override;
  std::shared_ptr<MmsOperation> findDeferredMms(uint32_t messageId) override;
  bool getCharacterCountAndThresholdForSmsMessage(const std::string& text, size_t* count, size_t* threshold) override;
  bool isMmsConfigured() override;
  bool canUseMmsDataContext() override;
  bool isMmsEnabledByUser() override;
  std::shared_ptr<MmsServer> getMmsServer() override;
  int64_t getMaxMmsSize() override;

  void notifyMessageReceived(uint32_t messageId) override;
  void notifyMessageReceiveDeferred(uint32_t messageId) override;
  void notifyMessageSendResult(int32_t event, uint32_t messageId, int32_t type, uint32_t error,
                               uint32_t modemError) override;
  void notifyDataActivateFailed(int32_t contextId, bool attached) override;

  // The controller the model made at its start (null before).
  std::shared_ptr<mms::Controller> getMmsController();

 private:
  SmsMessageCenterModel();
  static std::shared_ptr<SmsMessageCenterModel> make();

  void bootstrap_sync();
  void loadSpooledMessages_sync();
  uint32_t receiveMessage_sync(const std::shared_ptr<MessageOperation>& operation, bool persist);
  uint32_t receiveMms_sync(const std::shared_ptr<MmsMessage>& message, uint32_t messageId, bool persist);
  void queueMessage_sync(const std::shared_ptr<MessageOperation>& operation, bool persist);
  // 0 not a registration message, 1 a phone-number registration's, 2 a terminal registration's.
  int routeRegistrationSmsResult(uint32_t messageId, bool success);
  void reportSendResult_sync(bool success, uint32_t messageId, int32_t type, uint32_t error, uint32_t modemError);
  void updateStoreAfterSend_sync(uint32_t messageId, bool success);
  bool acknowledgeSentMessage_sync(uint32_t messageId);
  void postSendResult(bool success, uint32_t messageId, uint32_t error, uint32_t modemError);

  uint32_t fNextReceivedMessageId = kFirstReceivedMessageId;
  std::shared_ptr<MessageStore> fMessageStore;
  std::shared_ptr<mms::Controller> fMmsController;
  std::map<uint32_t, std::shared_ptr<MessageOperation>> fReceivedMessages;
  bool fKeepAcknowledgedMessages = false;
  event::Connection fMmsReadyConnection;
  std::vector<int32_t> fNotifyTokens;
  std::shared_ptr<dispatch::MemoryStatusSource> fMemoryPressureSource;
};

// The registration controllers' claims on send results of their own messages: slots that stay
// empty until those controllers exist.
class PNRControllerQuillmere {
 public:
  virtual ~PNRControllerQuillmere() = default;
  virtual bool hasPendingRequest(uint32_t messageId) = 0;
  virtual void handlePhoneNumberRegistrationRequest(uint32_t messageId, bool success) = 0;
  // Sends the registration SMS for `token`; sets whether it went and whether registration is
  // available. The slot's base sends nothing.
  virtual void issuePhoneNumberRegistrationRequest(const std::string& token, bool& succeeded, bool& available) {
    (void)token;
    succeeded = false;
    available = false;
  }
  static std::shared_ptr<PNRControllerQuillmere> getInstance();
  static void installForTesting(std::shared_ptr<PNRControllerQuillmere> controller);
};

class PNRController {
 public:
  virtual ~PNRController() = default;
  virtual bool hasPendingTerminalRegistration(uint32_t messageId) = 0;
  virtual void handleTerminalRegistrationRequest(uint32_t messageId) = 0;
  static std::shared_ptr<PNRController> getInstance();
  static void installForTesting(std::shared_ptr<PNRController> controller);
};
