#include "mms/MmsController.h"

#include <limits>

#include "Source/Base/SettingsServices.h"
#include "Source/Events/MmsEvents.h"
#include "mms/MessageOperation.h"
#include "mms/MmsMessage.h"
#include "mms/MmsTransactions.h"
#include "mms/OperationWorker.h"

namespace mms {

Controller::Controller()
    : SharedLoggable(dispatch::createSerialQueue("mms::Controller"), "mms.controller", "mms.controller") {}

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::create() {
  std::shared_ptr<Controller> controller = make_shared_ptr(new Controller());
  controller->execute([c = controller.get()] { c->bootstrap_sync(); });
  return controller;
}

void Controller::bootstrap_sync() {
  assertSynchronized();
  fWorker = OperationWorker::create(shared_from_this());
  reloadSettings_sync();
}

void Controller::reloadSettings_sync() {
  assertSynchronized();
  fPolicy = MmsSettingsPolicy();
  fMmsServer = MMSSettings::instance()->load(fPolicy);
  if (fWorker) fWorker->updateCallWaitInfo(false, fPolicy.fMaxCallWaitPeriod);
  updateOperationAllowed_sync();
  if (std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance()) {
    model->notifyMmsConfigurationChanged(fMmsServer != nullptr);
  }
}

void Controller::updateOperationAllowed_sync() {
  assertSynchronized();
  fOperationAllowed = fMmsServer != nullptr && fUserEnabled;
  event::mms_ready(fOperationAllowed);
  kickWorker_sync();
  HVU_LOG(fLogger, 40, "MMS operation is enabled: %s", fOperationAllowed ? "true" : "false");
}

void Controller::setMmsEnabledByUser(bool enabled) {
  execute([this, enabled] {
    fUserEnabled = enabled;
    updateOperationAllowed_sync();
  });
}

void Controller::queueOperation(const std::shared_ptr<MmsOperation>& operation) {
  if (!operation) return;
  execute([this, operation] {
    operation->fReadyTime = dispatch::Time::now().nanos();
    enqueue_sync(operation, false);
  });
}

void Controller::enqueue_sync(const std::shared_ptr<MmsOperation>& operation, bool front) {
  assertSynchronized();
  std::deque<std::shared_ptr<MmsOperation>>& list = operation->isOutgoing() ? fPendingOutgoing : fPendingIncoming;
  if (front) {
    list.push_front(operation);
  } else {
    list.push_back(operation);
  }
  kickWorker_sync();
}

void Controller::kickWorker_sync() {
  assertSynchronized();
  if (!fWorker || !peekNextOperation_sync(false)) return;
  fWorker->setPendingConnectionType(kDataConnectionMMS);
  fWorker->start();
}

void Controller::releaseSpooledMessages() {
  execute([this] {
    for (const auto& operation : fPendingIncoming) operation->releaseSpooledMessage();
    for (const auto& operation : fPendingOutgoing) operation->releaseSpooledMessage();
  });
}

void Controller::handleMmsNotification(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                       int64_t receivedTime) {
  std::lock_guard<std::mutex> held(fRecordLock);
  fNotifications.push_back({notification, messageId, receivedTime});
}

std::vector<Controller::Notification> Controller::recordedNotifications() {
  std::lock_guard<std::mutex> held(fRecordLock);
  return fNotifications;
}

std::vector<uint32_t> Controller::recordedDeferredLookups() {
  std::lock_guard<std::mutex> held(fRecordLock);
  return fDeferredLookups;
}

void Controller::fetchMms(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId, int64_t receivedTime) {
  execute([this, notification, messageId, receivedTime] {
    auto fetch = std::make_shared<MmsFetchOperation>(notification, fMmsServer, receivedTime);
    fetch->fMessageId = messageId;
    enqueue_sync(fetch, false);
  });
}

void Controller::sendNotifyResponse(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                    const std::string& hostingUrl) {
  execute([this, notification, status, hostingUrl] { sendNotifyResponse_sync(notification, status, hostingUrl); });
}

void Controller::sendNotifyResponse_sync(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                         const std::string& hostingUrl) {
  assertSynchronized();
  if (fMmsServer && !fMmsServer->fEnableNotifyResponse) {
    HVU_LOG(fLogger, 40, "M-Notify.ind not enabled for this carrier");
    return;
  }
  std::string transaction;
  if (!notification || notification->findHeader("X-Mms-Transaction-ID") == nullptr ||
      !notification->getHeaderValueString("X-Mms-Transaction-ID", transaction) || transaction.empty()) {
    HVU_LOG(fLogger, 80, "M-Notify.ind missing transactionId, can't send response");
    return;
  }
  std::shared_ptr<MmsServer> server = fMmsServer;
  if (!hostingUrl.empty()) {
    HVU_LOG(fLogger, 40, "Updating mmsc url as specified in the WAP push notification");
    server = fMmsServer ? std::make_shared<MmsServer>(*fMmsServer) : std::make_shared<MmsServer>(hostingUrl.c_str());
    server->setUrl(hostingUrl.c_str());
  }
  enqueue_sync(std::make_shared<MmsNotifyResponseOperation>(status, transaction, server), false);
}

void Controller::resetMmsSettings() {
  execute([this] {
    MMSSettings::instance()->clearOverride();
    reloadSettings_sync();
  });
}

bool Controller::handleProvisioningMessage(uint32_t messageId, bool success) {
  if (messageId != kProvisioningMessageId) return false;
  execute([this, success] { markProvisioned_sync(success); });
  return true;
}

void Controller::markProvisioned_sync(bool success) {
  assertSynchronized();
  // The marker file belongs to the provisioning message, which nothing sends yet.
  fProvisioned = success;
}

std::shared_ptr<MmsOperation> Controller::findDeferredMms(uint32_t messageId) {
  std::lock_guard<std::mutex> held(fRecordLock);
  fDeferredLookups.push_back(messageId);
  return nullptr;
}

std::shared_ptr<MmsServer> Controller::getMmsServer() {
  if (isSynchronized()) return fMmsServer;
  return executeSync([this] { return fMmsServer; });
}

uint32_t Controller::getDefaultCharset() {
  if (isSynchronized()) return fDefaultCharset;
  return executeSync([this] { return fDefaultCharset; });
}

bool Controller::isMmsOperationAllowed() {
  return executeSync([this] { return fOperationAllowed; });
}
bool Controller::isMmsConfigured() {
  return executeSync([this] { return fMmsServer != nullptr; });
}
bool Controller::isMmsEnabledByUser() {
  return executeSync([this] { return fUserEnabled; });
}
int64_t Controller::getMaxMmsSize() {
  return executeSync([this] { return fMmsServer ? static_cast<int64_t>(fMmsServer->fMaxMmsSize) : int64_t{-1}; });
}
bool Controller::isMmsAllowedWhileDataRoaming() {
  return executeSync([this] { return fPolicy.fAllowedWhileDataRoaming; });
}
bool Controller::isMmsAllowedWhileDataOff() {
  return executeSync([this] { return fPolicy.fAllowedWhileDataOff; });
}
bool Controller::canUseDataContext() {
  // No data-usability input is followed yet: the context may always be tried.
  return true;
}

std::shared_ptr<OperationWorker> Controller::getWorker() {
  return executeSync([this] { return fWorker; });
}

// --- the worker's calls ----------------------------------------------------------------------------

std::shared_ptr<MmsOperation> Controller::peekNextOperation_sync(bool readyOnly) {
  assertSynchronized();
  std::shared_ptr<MmsOperation> incoming = fPendingIncoming.empty() ? nullptr : fPendingIncoming.front();
  std::shared_ptr<MmsOperation> outgoing = fPendingOutgoing.empty() ? nullptr : fPendingOutgoing.front();
  if (readyOnly) {
    if (incoming && !incoming->isReady()) incoming.reset();
    if (outgoing && !outgoing->isReady()) outgoing.reset();
  }
  if (!incoming) return outgoing;
  if (!outgoing) return incoming;
  // A tie goes to the outgoing one.
  return incoming->fReadyTime < outgoing->fReadyTime ? incoming : outgoing;
}

std::shared_ptr<MmsOperation> Controller::peekNextOperation() {
  return executeSync([this] { return peekNextOperation_sync(false); });
}

std::shared_ptr<MmsOperation> Controller::takeReadyOperation() {
  return executeSync([this]() -> std::shared_ptr<MmsOperation> {
    std::shared_ptr<MmsOperation> next = peekNextOperation_sync(true);
    if (!next) return nullptr;
    std::deque<std::shared_ptr<MmsOperation>>& list = next->isOutgoing() ? fPendingOutgoing : fPendingIncoming;
    list.pop_front();
    return next;
  });
}

int64_t Controller::getMinDataWaitLimit() {
  return executeSync([this] {
    int64_t limit = std::numeric_limits<int64_t>::max();
    for (const auto& operation : fPendingIncoming) limit = std::min(limit, operation->fDataWaitLimit);
    for (const auto& operation : fPendingOutgoing) limit = std::min(limit, operation->fDataWaitLimit);
    return limit;
  });
}

namespace {

// Fails and removes the operations `drop` picks.
template <typename Pick>
void failWhere(std::deque<std::shared_ptr<MmsOperation>>& list, Pick drop) {
  std::deque<std::shared_ptr<MmsOperation>> kept;
  for (auto& operation : list) {
    if (drop(*operation)) {
      operation->fail(0, 0);
    } else {
      kept.push_back(std::move(operation));
    }
  }
  list.swap(kept);
}

}  // namespace

void Controller::failTimedOutOperations(int64_t elapsedSeconds) {
  executeSync([this, elapsedSeconds] {
    auto timedOut = [elapsedSeconds](const MmsOperation& o) { return o.fDataWaitLimit <= elapsedSeconds; };
    failWhere(fPendingIncoming, timedOut);
    failWhere(fPendingOutgoing, timedOut);
  });
}

void Controller::handleActivationError() {
  executeSync([this] {
    failWhere(fPendingOutgoing, [this](MmsOperation& o) {
      if (o.canRetry()) {
        o.scheduleRetry();
        return false;
      }
      HVU_LOG(fLogger, 80, "Data activation error, failing outgoing message %u", o.fMessageId);
      return true;
    });
  });
}

void Controller::failAllOperations() {
  executeSync([this] {
    auto all = [](const MmsOperation&) { return true; };
    failWhere(fPendingOutgoing, all);
    failWhere(fPendingIncoming, all);
  });
}

void Controller::requeueForRetry(const std::shared_ptr<MmsOperation>& operation) {
  executeSync([this, operation] {
    // Calls are not followed yet: a retry always counts.
    operation->scheduleRetry();
    enqueue_sync(operation, true);
  });
}

void Controller::handleCallWaitTimeout() {
  executeSync([this] {
    auto giveUp = [](MmsOperation& o) {
      if (!o.isOutgoing() && o.canRetry()) {
        o.scheduleRetry();
        return false;
      }
      return true;
    };
    failWhere(fPendingIncoming, giveUp);
    failWhere(fPendingOutgoing, giveUp);
  });
}

void Controller::onQueueEmpty() {
  // The single-radio-mode assertion it would release is not held by this controller yet.
}

}  // namespace mms
