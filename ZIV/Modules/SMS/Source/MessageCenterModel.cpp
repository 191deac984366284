#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"

#include <mutex>

#include "Platform/Dispatch/MemoryStatusSource.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/MmsEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "ZIV/Modules/SMS/Source/MessageStore.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "mms/MMSSettings.h"
#include "mms/MessageOperation.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"

namespace {

constexpr const char* kMmsEnabledNotification = "com.vorlane.Missivel.MMSEnabled.changed";
constexpr uint8_t kNotificationIndication = 130;

const char* typeName(int32_t type) {
  switch (type) {
    case 0: return "HvMessageTypeUnknown";
    case 1: return "HvMessageTypeSMS";
    case 2: return "HvMessageTypeMMS";
    default: return "Undefined";
  }
}

kmd::metrics::MetricCounters& counters() { return *kmd::metrics::MetricCounters::instance(); }

template <typename T>
struct InstanceSlot {
  std::mutex lock;
  std::shared_ptr<T> value;
};

template <typename T>
InstanceSlot<T>& instanceSlot() {
  static InstanceSlot<T> slot;
  return slot;
}

template <typename T>
std::shared_ptr<T> getSlot() {
  InstanceSlot<T>& s = instanceSlot<T>();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.value;
}

template <typename T>
void setSlot(std::shared_ptr<T> value) {
  InstanceSlot<T>& s = instanceSlot<T>();
  std::lock_guard<std::mutex> guard(s.lock);
  s.value = std::move(value);
}

bool messagesAppBool(TsStringRef key, bool defaultValue) {
  return MMSSettings::instance()->getMessagesAppBoolPreference(key, defaultValue);
}

void updateMessageDatabaseFull() {
  std::shared_ptr<sms::Controller> controller = sms::Controller::instance();
  if (!controller) return;
  controller->setMessageDatabaseFull(messagesAppBool(TSSTR("MessageDatabaseFull"), false));
}

void applyMmsEnabledPreference(const std::shared_ptr<mms::Controller>& controller) {
  if (!controller) return;
  controller->setMmsEnabledByUser(messagesAppBool(TSSTR("MMSEnabled"), true));
}

}  // namespace

std::shared_ptr<PNRControllerQuillmere> PNRControllerQuillmere::getInstance() {
  return getSlot<PNRControllerQuillmere>();
}
void PNRControllerQuillmere::installForTesting(std::shared_ptr<PNRControllerQuillmere> controller) {
  setSlot(std::move(controller));
}
std::shared_ptr<PNRController> PNRController::getInstance() { return getSlot<PNRController>(); }
void PNRController::installForTesting(std::shared_ptr<PNRController> controller) { setSlot(std::move(controller)); }

SmsMessageCenterModel::SmsMessageCenterModel()
    : SharedLoggable(dispatch::createSerialQueue("MessageCenterModel"), "msg", "msg") {
  if (readWendmireBoolPreference(TSSTR("enableMessageStore"), true)) {
    fMessageStore = std::make_shared<FSMessageStore>(std::string(_GetWirelessUserDirectory()) + "/spool");
  } else {
    fMessageStore = std::make_shared<NullMessageStore>();
  }
  fKeepAcknowledgedMessages = readWendmireBoolPreference(TSSTR("keepAcknowledgedMessages"), false);
  fMemoryPressureSource = dispatch::MemoryStatusSource::create(dispatch::globalQueue());
}

SmsMessageCenterModel::~SmsMessageCenterModel() {
  if (fMemoryPressureSource) fMemoryPressureSource->cancel();
  fMmsReadyConnection.disconnect();
  for (int32_t token : fNotifyTokens) TsNotifyCancel(token);
}

std::shared_ptr<SmsMessageCenterModel> SmsMessageCenterModel::make() {
  std::shared_ptr<SmsMessageCenterModel> model = make_shared_ptr(new SmsMessageCenterModel());
  model->execute([m = model.get()] { m->bootstrap_sync(); });
  return model;
}

void SmsMessageCenterModel::create() {
  installIfNone([] { return std::static_pointer_cast<MessageCenterModel>(make()); });
}

std::shared_ptr<SmsMessageCenterModel> SmsMessageCenterModel::createStarted() { return make(); }

void SmsMessageCenterModel::bootstrap_sync() {
  assertSynchronized();
  fMmsController = mms::Controller::create();
  std::weak_ptr<SmsMessageCenterModel> weak = weak_from_this();
  fMmsReadyConnection = event::mms_ready.connect([weak](bool ready) {
    if (!ready) return;
    if (auto model = weak.lock()) model->execute([m = model.get()] { m->loadSpooledMessages_sync(); });
  });
  int32_t token = -1;
  if (TsNotifyRegisterDispatch(kHvMessageDatabaseFullNotification, &token, getQueue(),
                               [](int32_t) { updateMessageDatabaseFull(); }) == kTsNotifyStatusOK) {
    fNotifyTokens.push_back(token);
  }
  if (TsNotifyRegisterDispatch(kMmsEnabledNotification, &token, getQueue(), [weak](int32_t) {
        if (auto model = weak.lock()) applyMmsEnabledPreference(model->fMmsController);
      }) == kTsNotifyStatusOK) {
    fNotifyTokens.push_back(token);
  }
  // At the warning level the controller drops the messages that are safe in the spool.
  fMemoryPressureSource->setEventHandler([controller = fMmsController] {
    if (controller) controller->releaseSpooledMessages();
  });
  if (!fMemoryPressureSource->resume()) {
    HVU_LOG(fLogger, 40, "No memory pressure information (/proc/pressure/memory): memory warnings never arrive");
  }
  updateMessageDatabaseFull();
  applyMmsEnabledPreference(fMmsController);
  if (fMmsController->isMmsOperationAllowed()) loadSpooledMessages_sync();
}

void SmsMessageCenterModel::loadSpooledMessages_sync() {
  assertSynchronized();
  // Loaded at most once a run: an enabled store has been loaded already.
  if (fMessageStore->isEnabled()) return;
  if (!fMessageStore->enable()) return;
  fMessageStore->loadMessages(fNextReceivedMessageId);
  HVU_LOG(fLogger, 20, "Starting received message ids at %u", fNextReceivedMessageId);
}

std::shared_ptr<mms::Controller> SmsMessageCenterModel::getMmsController() {
  return executeSync([this] { return fMmsController; });
}

uint32_t SmsMessageCenterModel::receiveMessage_sync(const std::shared_ptr<MessageOperation>& operation, bool persist) {
  assertSynchronized();
  if (!operation) {
    HVU_LOG(fLogger, 80, "Received message is null");
    return kInvalidMessageId;
  }
  if (operation->fMessageId == kInvalidMessageId) operation->fMessageId = fNextReceivedMessageId++;
  fReceivedMessages.emplace(operation->fMessageId, operation);  // an earlier entry of the id stays
  if (persist) fMessageStore->storeReceived(*operation, true);
  return operation->fMessageId;
}

uint32_t SmsMessageCenterModel::receiveMms_sync(const std::shared_ptr<MmsMessage>& message, uint32_t messageId,
                                                bool persist) {
  assertSynchronized();
  auto operation = std::make_shared<MmsOperation>(message, nullptr);
  operation->fMessageId = messageId;
  operation->fSpoolState = 'r';
  return receiveMessage_sync(operation, persist);
}

void SmsMessageCenterModel::receiveMms(const std::shared_ptr<MmsMessage>& message, uint32_t messageId) {
  execute([this, message, messageId] {
    uint32_t id = receiveMms_sync(message, messageId, true);
    if (id == kInvalidMessageId) {
      HVU_LOG(fLogger, 80, "receiveMms_sync returned invalid message id");
      return;
    }
    notifyMessageReceived(id);
  });
}

void SmsMessageCenterModel::receiveSpooledMms(const std::shared_ptr<MmsMessage>& message, uint32_t messageId) {
  execute([this, message, messageId] { receiveMms_sync(message, messageId, false); });
}

void SmsMessageCenterModel::receiveSpooledSms(const std::shared_ptr<SmsOperation>& operation, bool persist) {
  execute([this, operation, persist] { receiveMessage_sync(operation, persist); });
}

void SmsMessageCenterModel::queueMessage_sync(const std::shared_ptr<MessageOperation>& operation, bool persist) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Queuing message type: %s message id: %u persist: %s", typeName(operation->fMessageType),
          operation->fMessageId, persist ? "true" : "false");
  if (persist) fMessageStore->storePending(*operation);
  if (operation->fMessageType == 1) {
    operation->perform();
  } else if (operation->fMessageType == 2) {
    if (auto mms = std::dynamic_pointer_cast<MmsOperation>(operation)) fMmsController->queueOperation(mms);
  }
}

void SmsMessageCenterModel::queueMessage(const std::shared_ptr<MessageOperation>& operation, bool persist) {
  if (!operation) return;
  execute([this, operation, persist] { queueMessage_sync(operation, persist); });
}

int64_t SmsMessageCenterModel::queueMessageAndWait(const std::shared_ptr<MessageOperation>& operation, bool persist) {
  if (!operation || (operation->fMessageType != 1 && operation->fMessageType != 2)) return -1;
  return executeSync([&]() -> int64_t {
    queueMessage_sync(operation, persist);
    return operation->fMessageId;
  });
}

void SmsMessageCenterModel::removeSentMessage(uint32_t messageId) {
  execute([this, messageId] { acknowledgeSentMessage_sync(messageId); });
}

void SmsMessageCenterModel::removeOutgoingMessage(uint32_t messageId) {
  execute([this, messageId] {
    if (!fMessageStore->removePending(messageId)) fMessageStore->removeSent(messageId);
  });
}

void SmsMessageCenterModel::storeMmsNotification(const std::shared_ptr<MmsOperation>& operation) {
  if (!operation) return;
  execute([this, operation] { fMessageStore->storeNotification(*operation); });
}

void SmsMessageCenterModel::removeMmsNotification(uint32_t messageId) {
  execute([this, messageId] { fMessageStore->removeNotification(messageId); });
}

void SmsMessageCenterModel::fetchMms(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                     int64_t value) {
  execute([this, notification, messageId, value] { fMmsController->fetchMms(notification, messageId, value); });
}

void SmsMessageCenterModel::resetMmsSettings(dispatch::GroupHold hold) {
  execute([this, hold = std::move(hold)]() mutable {
    // The controller keeps the hold until it has its settings back.
    fMmsController->resetMmsSettings(std::move(hold));
  });
}

void SmsMessageCenterModel::smsSent(uint32_t messageId) {
  counters().getMOSMSSendSuccessfulCounter().increment();
  postSendResult(true, messageId, 0, 0);
}

void SmsMessageCenterModel::smsSendFailed(uint32_t messageId, uint32_t error, uint32_t modemError) {
  counters().getMOSMSSendFailedCounter().increment();
  postSendResult(false, messageId, error, modemError);
}

void SmsMessageCenterModel::postSendResult(bool success, uint32_t messageId, uint32_t error, uint32_t modemError) {
  execute([this, success, messageId, error, modemError] {
    int route = routeRegistrationSmsResult(messageId, success);
    if (route == 1) {
      kmd::metrics::submitPnrSmsSendResult(static_cast<int>(error), static_cast<int>(modemError));
    } else if (route == 0) {
      reportSendResult_sync(success, messageId, 1, error, modemError);
    }
  });
}

void SmsMessageCenterModel::mmsSent(uint32_t messageId) {
  counters().getMOMMSSendSuccessfulCounter().increment();
  execute([this, messageId] { reportSendResult_sync(true, messageId, 2, 0, 0); });
}

void SmsMessageCenterModel::mmsSendFailed(uint32_t messageId) {
  counters().getMOMMSSendFailedCounter().increment();
  execute([this, messageId] { reportSendResult_sync(false, messageId, 2, 0, 0); });
}

int SmsMessageCenterModel::routeRegistrationSmsResult(uint32_t messageId, bool success) {
  if (auto pnr = PNRControllerQuillmere::getInstance(); pnr && pnr->hasPendingRequest(messageId)) {
    HVU_LOG(fLogger, 40, "Handling as phone number registration request");
    pnr->handlePhoneNumberRegistrationRequest(messageId, success);
    return 1;
  }
  if (auto terminal = PNRController::getInstance(); terminal && terminal->hasPendingTerminalRegistration(messageId)) {
    HVU_LOG(fLogger, 40, "Handling as terminal registration request");
    terminal->handleTerminalRegistrationRequest(messageId);
    return 2;
  }
  return 0;
}

void SmsMessageCenterModel::reportSendResult_sync(bool success, uint32_t messageId, int32_t type, uint32_t error,
                                                  uint32_t modemError) {
  assertSynchronized();
  if (messageId == kInvalidMessageId) {
    HVU_LOG(fLogger, 80, "Not firing event invalid message id");
    return;
  }
  if (messageId >= kFirstInternalMessageId) {
    if (fMmsController->handleProvisioningMessage(messageId, success)) {
      HVU_LOG(fLogger, 40, "Handled as MMS provisioning message");
    } else {
      HVU_LOG(fLogger, 40, "Not firing event, internal message id");
    }
    return;
  }
  notifyMessageSendResult(static_cast<int32_t>(success ? kHvEventMessageSent : kHvEventMessageSendError), messageId, type, error,
                          modemError);
  updateStoreAfterSend_sync(messageId, success);
}

void SmsMessageCenterModel::updateStoreAfterSend_sync(uint32_t messageId, bool success) {
  assertSynchronized();
  if (readWendmireBoolPreference(TSSTR("ExpectSentMessageAck"), true)) {
    if (success) {
      fMessageStore->markSent(messageId);
    } else {
      fMessageStore->markFailed(messageId);
    }
  } else if (!fMessageStore->removePending(messageId)) {
    fMessageStore->removeSent(messageId);
  }
}

bool SmsMessageCenterModel::acknowledgeSentMessage_sync(uint32_t messageId) {
  assertSynchronized();
  if (fKeepAcknowledgedMessages) {
    HVU_LOG(fLogger, 20, "Keeping spool file for sent message: %u", messageId);
    return fMessageStore->markAcknowledged(messageId);
  }
  return fMessageStore->removeSent(messageId);
}

bool SmsMessageCenterModel::acknowledgeSentMessage(uint32_t messageId) {
  return executeSync([&] { return acknowledgeSentMessage_sync(messageId); });
}

bool SmsMessageCenterModel::acknowledgeReceivedMessage(uint32_t messageId) {
  return executeSync([&] {
    execute([this, messageId] {
      if (fKeepAcknowledgedMessages) {
        HVU_LOG(fLogger, 20, "Keeping spool file for received message: %u", messageId);
        fMessageStore->markAcknowledged(messageId);
      } else {
        fMessageStore->removeReceived(messageId);
      }
    });
    return fReceivedMessages.erase(messageId) > 0;
  });
}

size_t SmsMessageCenterModel::getReceivedMessageCount() {
  return executeSync([this] { return fReceivedMessages.size(); });
}

std::shared_ptr<MessageOperation> SmsMessageCenterModel::getReceivedMessage(uint32_t messageId) {
  return executeSync([&]() -> std::shared_ptr<MessageOperation> {
    auto it = fReceivedMessages.find(messageId);
    return it == fReceivedMessages.end() ? nullptr : it->second;
  });
}

void SmsMessageCenterModel::getReceivedMessageIds(std::vector<uint32_t>& smsIds, std::vector<uint32_t>& mmsIds) {
  executeSync([&] {
    for (const auto& [id, operation] : fReceivedMessages) {
      if (!operation) continue;
      if (operation->fMessageType == 1) smsIds.push_back(id);
      if (operation->fMessageType == 2) mmsIds.push_back(id);
    }
  });
}

bool SmsMessageCenterModel::listMobileOriginatedMessages(std::vector<OutgoingMessageStatus>& out) {
  return executeSync([&] { return fMessageStore && fMessageStore->listMobileOriginated(out); });
}

std::shared_ptr<MmsOperation> SmsMessageCenterModel::readStoredMessage(uint32_t messageId, char state) {
  return executeSync([&] { return fMessageStore->readMessage(messageId, state); });
}

std::shared_ptr<MmsOperation> SmsMessageCenterModel::findDeferredMms(uint32_t messageId) {
  std::shared_ptr<mms::Controller> controller = getMmsController();
  return controller ? controller->findDeferredMms(messageId) : nullptr;
}

bool SmsMessageCenterModel::getCharacterCountAndThresholdForSmsMessage(const std::string& text, size_t* count,
                                                                        size_t* threshold) {
  if (!count || !threshold) {
    HVU_LOG(fLogger, 80, "MessageCenterModel::getCharacterCountAndThresholdForSmsMessage got an invalid argument");
    return false;
  }
  return executeSync([&] {
    *count = 0;
    *threshold = 0;
    std::shared_ptr<sms::Controller> controller = sms::Controller::instance();
    if (!controller) return false;
    controller->getMessageSizeInEncodedCharactersAndSplitThreshold(text, *count, *threshold);
    return true;
  });
}

bool SmsMessageCenterModel::isMmsConfigured() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c && c->isMmsConfigured();
}
bool SmsMessageCenterModel::canUseMmsDataContext() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c && c->canUseDataContext();
}
bool SmsMessageCenterModel::isMmsEnabledByUser() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c && c->isMmsEnabledByUser();
}
std::shared_ptr<MmsServer> SmsMessageCenterModel::getMmsServer() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c ? c->getMmsServer() : nullptr;
}
int64_t SmsMessageCenterModel::getMaxMmsSize() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c ? c->getMaxMmsSize() : -1;
}
bool SmsMessageCenterModel::isMmsAllowedWhileDataRoaming() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c && c->isMmsAllowedWhileDataRoaming();
}
bool SmsMessageCenterModel::isMmsAllowedWhileDataOff() {
  std::shared_ptr<mms::Controller> c = getMmsController();
  return c && c->isMmsAllowedWhileDataOff();
}

bool SmsMessageCenterModel::handleWapPush(const std::string& push, uint32_t value) {
  MmsPduDecoder decoder(reinterpret_cast<const uint8_t*>(push.data()), push.size());
  int status = 0;
  std::shared_ptr<MmsMessage> message = decoder.decodeWapPush(status);
  if (message) {
    if (message->getMessageType() != kNotificationIndication) {
      HVU_LOG(fLogger, 40, "MMS wap push is not of type notification indication");
      return false;
    }
    execute([this, message, value] {
      uint32_t id = fNextReceivedMessageId++;
      fMmsController->handleMmsNotification(message, id, value);
    });
    return true;
  }
  if (status == 1) return false;  // a push of another content type is not ours
  HVU_LOG(fLogger, 80, "unable to decode WAP Push");
  decoder.dumpPdu("wap_push");
  counters().getMTMMSRecvFailedCounter().increment();
  kmd::metrics::submitMmsRetState(0, 229, 10);
  return false;
}

void SmsMessageCenterModel::notifyMessageReceived(uint32_t messageId) {
  vemo::dict payload;
  payload.set_value(kHvMessageIdKey, vemo::makeInt64(messageId));
  payload.set_value(kHvMessageTypeKey, vemo::makeInt64(2));
  clientEventSink().sendEventToClients(kHvEventMessageReceived, payload, vemo::object());
  counters().getMTMMSRecvSuccessfulCounter().increment();
}

void SmsMessageCenterModel::notifyMessageReceiveDeferred(uint32_t messageId) {
  vemo::dict payload;
  payload.set_value(kHvMessageIdKey, vemo::makeInt64(messageId));
  payload.set_value(kHvMessageTypeKey, vemo::makeInt64(2));
  clientEventSink().sendEventToClients(kHvEventMessageReceiveDeferred, payload, vemo::object());
}

void SmsMessageCenterModel::notifyMessageSendResult(int32_t event, uint32_t messageId, int32_t type, uint32_t error,
                                                    uint32_t modemError) {
  vemo::dict payload;
  payload.set_value(kHvMessageIdKey, vemo::makeInt64(messageId));
  payload.set_value(kHvMessageTypeKey, vemo::makeInt64(type));
  if (error != 0) payload.set_value(kHvMessageSendErrorKey, vemo::makeInt64(error));
  if (modemError != 0) payload.set_value(kHvMessageSendModemErrorKey, vemo::makeInt64(modemError));
  clientEventSink().sendEventToClients(static_cast<HvEvent>(event), payload, vemo::object());
}

void SmsMessageCenterModel::notifyMessageSendProgress(uint32_t messageId, uint32_t bytes, uint32_t total) {
  vemo::dict payload;
  payload.set_value(kHvMessageIdKey, vemo::makeInt64(messageId));
  payload.set_value(kHvMessageSendBytesKey, vemo::makeInt64(bytes));
  payload.set_value(kHvMessageSendTotalBytesKey, vemo::makeInt64(total));
  clientEventSink().sendEventToClients(kHvEventMessageSendProgress, payload, vemo::object());
}

void SmsMessageCenterModel::notifyMmsConfigurationChanged(bool configured) {
  vemo::dict payload;
  payload.set_value(kHvMMSConfiguredKey, vemo::makeBool(configured));
  clientEventSink().sendEventToClients(kHvEventMMSConfigurationChanged, payload, vemo::object());
}

void SmsMessageCenterModel::notifyDataActivateFailed(int32_t contextId, bool attached) {
  vemo::dict payload;
  payload.set_value(kHvRegistrationDataContextID, vemo::makeInt64(contextId));
  payload.set_value(kHvRegistrationDataActive, vemo::makeBool(false));
  payload.set_value(kHvRegistrationDataAttached, vemo::makeBool(attached));
  payload.set_value(kHvRegistrationDataActivationWasForMMS, vemo::makeBool(true));
  payload.set_value(kHvRegistrationDataActivationPreventionReason,
                    vemo::makeString(kHvRegistrationDataActivationPreventionReasonIntlRoamingOff));
  clientEventSink().sendEventToClients(kHvEventRegistrationDataActivateFailed, payload, vemo::object());
}
