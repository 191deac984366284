#include "mms/MmsTransactions.h"

#include <strings.h>

#include <optional>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/SettingsServices.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsContentType.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsServer.h"
#include "mms/MmsServerConnection.h"
#include "mms/OperationWorker.h"

namespace km = kmd::metrics;

namespace {

constexpr uint8_t kResponseStatusOk = 128;
constexpr uint8_t kMessageFormatCorrupt = 131;
constexpr uint8_t kPermanentMessageFormatCorrupt = 226;

int64_t wallSeconds() { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }

std::string textOf(const MmsMessage& message, const char* name) {
  std::string out;
  return message.findHeader(name) != nullptr && message.getHeaderValueString(name, out) ? out : std::string();
}

// The well-known code of "type/subtype" of a content type; 0 without one.
int contentTypeCode(const MmsContentType* type) {
  if (type == nullptr || type->getType().empty()) return 0;
  return wellKnownCodeForString(type->getType() + "/" + type->getSubtype());
}

bool sameUrl(const std::shared_ptr<MmsServer>& a, const std::shared_ptr<MmsServer>& b) {
  return a && b && strcasecmp(a->fUrl.c_str(), b->fUrl.c_str()) == 0;
}

std::shared_ptr<mms::Controller> controllerOf(const MmsOperation& operation) {
  return operation.fWorker ? operation.fWorker->getController() : nullptr;
}

void sendNotifyResponse(const MmsOperation& operation, const std::shared_ptr<MmsMessage>& notification,
                        const char* status, const std::string& hostingUrl) {
  if (auto controller = controllerOf(operation)) controller->sendNotifyResponse(notification, status, hostingUrl);
}

std::shared_ptr<MmsMessage> reportMessage(uint8_t type, const std::shared_ptr<MmsServer>& server) {
  auto message = std::make_shared<MmsMessage>();
  message->setMessageType(type);
  message->addHeader("X-Mms-Report-Allowed", server && server->fAllowReports ? "Yes" : "No", false);
  return message;
}

// Posts a report `message` to `server` and waits for its answer: the HTTP status, or none when no
// connection could be made (its line written). `connection` holds it meanwhile, for the renewals.
std::optional<int> postReport(std::shared_ptr<MmsServerConnection>& connection, std::shared_ptr<MmsServer> server,
                              std::pair<int64_t, int64_t> timeouts, MmsServerConnectionDelegate* delegate,
                              MmsMessage& message, const std::string& transactionId) {
  connection = std::make_shared<MmsServerConnection>(std::move(server), timeouts);
  connection->fDelegate = delegate;
  if (!connection->sendMessage(message, nullptr, transactionId.c_str())) connection.reset();
  if (!connection) {
    mmsLog(2, "connection to MMSC failed");
    return std::nullopt;
  }
  const int status = connection->waitForResult();
  connection.reset();
  return status;
}

}  // namespace

// --- MmsOperation::awaitResponse -----------------------------------------------------------------

MmsOperation::Response MmsOperation::awaitResponse(MmsServerConnection* connection, uint8_t expectedType) {
  Response r;
  if (connection == nullptr) {
    mmsLog(2, "connection to MMSC failed");
    return r;
  }
  r.fStatus = connection->waitForResult();
  if (!MmsServerConnection::isHttpSuccess(r.fStatus)) {
    if (r.fStatus > 0) mmsLog(2, "MMSC HTTP response was %s", connection->fStatusLine.c_str());
    r.fResult = MmsServerConnection::isRetryableFailure(r.fStatus) ? 2 : 1;
    return r;
  }
  std::shared_ptr<MmsMessage> response(connection->receiveResponse(nullptr));
  r.fResult = 1;
  if (!response) return r;
  if (expectedType != 0 && response->getMessageType() != expectedType) {
    mmsLog(2, "unexpected response from MMSC (expected %.2x, found %.2x)", expectedType, response->getMessageType());
    response->dump(2, true);
    return r;
  }
  r.fMessage = std::move(response);
  r.fResult = 0;
  return r;
}

// --- MmsSendOperation ----------------------------------------------------------------------------

MmsSendOperation::MmsSendOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server)
    : MmsOperation(std::move(message), std::move(server)),
      fPowerActivity(hvu::VemoPruvelAssertion::instance()->createActivity("MO MMS")) {
  fSpoolState = 'p';
  fRetryLimit = 1;
  fRetryBaseDelay = 1;
  fDataWaitLimit = 60;
  if (fMessage) {
    fMessage->setMessageType(128);
    if (fServer) fServer->prepareMessage(*fMessage, nullptr);
  }
}

MmsSendOperation::~MmsSendOperation() = default;

bool MmsSendOperation::isValid() const {
  return fMessage != nullptr && fMessage->getMessageType() != 0 && fMessage->prepareForSend();
}

int MmsSendOperation::perform() {
  fLastProgress = 0;
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  std::shared_ptr<MmsMessage> message = getMessage();
  if (!message) {
    if (model) model->mmsSendFailed(fMessageId);
    km::submitMmsSendEnd(133, 2, "");
    return 1;
  }
  const std::string version = textOf(*message, "X-Mms-MMS-Version");
  if (const size_t parts = message->getPartCount(); parts > 0) {
    const MmsContentType* type = message->getPart(parts - 1)->getContentType();
    if (type != nullptr && !type->getType().empty()) {
      km::submitMmsSendStart(version, static_cast<int>(message->getIntegerValue("X-Mms-Message-Size")),
                             contentTypeCode(type));
    }
  }
  MmsPduEncoder encoder;
  encoder.fCharset = getDefaultCharset();
  fConnection = std::make_shared<MmsServerConnection>(getCurrentServer(), getConnectionTimeouts());
  fConnection->addAcceptedContentType(kMmsContentType);
  if (!fConnection->sendMessage(*message, &encoder, nullptr)) {
    fConnection.reset();
    km::submitMmsSendEnd(224, 15, version);
  }
  fTotalBytes = static_cast<uint32_t>(encoder.fBytes.size());
  if (fConnection) fConnection->fDelegate = this;
  int result = handleSendResponse();
  if (result == 0) {
    km::submitMmsSendEnd(128, 0, version);
    if (model) model->mmsSent(fMessageId);
    return 0;
  }
  if (result == 2) {
    if (canRetry()) return 2;
    km::submitMmsSendEnd(224, 3, version);
  }
  km::submitMmsSendEnd(224, 15, version);
  if (model) model->mmsSendFailed(fMessageId);
  return 1;
}

int MmsSendOperation::handleSendResponse() {
  Response r = awaitResponse(fConnection.get(), 129);
  fConnection.reset();
  if (r.fMessage) {
    const uint8_t status = r.fMessage->getEnumValue("X-Mms-Response-Status");
    if (status == kResponseStatusOk) {
      mmsLog(1, "mms send succeeded");
      r.fMessage->dump(1, true);
      return 0;
    }
    if (MmsMessage::isTransientStatus(status)) {
      mmsLog(2, "transient error sending MMS, will retry");
      r.fMessage->dump(2, true);
      return 2;
    }
    if ((status == kMessageFormatCorrupt || status == kPermanentMessageFormatCorrupt) && fMessage) {
      MmsPduEncoder again;
      again.fCharset = getDefaultCharset();
      if (again.encodeMessage(*fMessage)) {
        MmsPduEncoder::dumpPduBytes("corrupt_message", again.fBytes.data(), again.fBytes.size());
      }
    }
    mmsLog(2, "mms send failed");
    r.fMessage->dump(2, true);
    return 1;
  }
  if (r.fStatus == kMmsConnectionTimedOut && fLastProgress == 100) {
    mmsLog(2, "Timeout occurred after sending all of the message data; will not automatically retry");
    km::submitMmsSendEnd(224, 13, "");
    return 1;
  }
  return r.fResult;
}

void MmsSendOperation::reportProgress(uint64_t bytesSent) {
  if (fTotalBytes == 0) return;
  const uint32_t sent = static_cast<uint32_t>(bytesSent);
  const uint32_t percent = sent * 100u / fTotalBytes;
  if (percent == 100 || percent < 10 || percent >= fLastProgress + 10) {
    mmsLog(1, "sent %d of %d (%d%%)", static_cast<int>(sent), static_cast<int>(fTotalBytes), static_cast<int>(percent));
    if (auto model = MessageCenterModel::getInstance()) model->notifyMessageSendProgress(fMessageId, sent, fTotalBytes);
    fLastProgress = percent;
  }
}

// --- MmsFetchOperation ---------------------------------------------------------------------------

MmsFetchOperation::MmsFetchOperation(std::shared_ptr<MmsMessage> notification, std::shared_ptr<MmsServer> server,
                                     int64_t receivedTime)
    : MmsOperation(std::move(notification), std::move(server)),
      fPowerActivity(hvu::VemoPruvelAssertion::instance()->createActivity("MT MMS " + std::to_string(receivedTime))),
      fReceivedTime(receivedTime) {
  fSpoolState = 'n';
  fRetryLimit = 10;
  fRetryBaseDelay = 60;
  if (fMessage) {
    if (const auto* expiry = dynamic_cast<const MmsExpiryHeader*>(fMessage->findHeader("X-Mms-Expiry"))) {
      fExpiry = expiry->getSecondsFrom(static_cast<uint32_t>(receivedTime));
    }
  }
}

MmsFetchOperation::~MmsFetchOperation() = default;

bool MmsFetchOperation::isValid() const {
  return fMessage != nullptr && fMessage->findHeader("X-Mms-Content-Location") != nullptr;
}

bool MmsFetchOperation::isExpired() const { return fExpiry != 0 && fReceivedTime + fExpiry < wallSeconds(); }

int MmsFetchOperation::perform() {
  if (isExpired()) {
    mmsLog(2, "message %u expired", fMessageId);
    km::submitMmsFinishRet(226, 5, "", 0);
    return 1;
  }
  std::shared_ptr<MmsMessage> notification = getMessage();
  if (!notification) {
    km::submitMmsFinishRet(192, 2, "", 0);
    return 1;
  }
  const std::string version = textOf(*notification, "X-Mms-MMS-Version");
  std::string location;
  if (notification->findHeader("X-Mms-Content-Location") == nullptr ||
      !notification->getHeaderValueString("X-Mms-Content-Location", location)) {
    sendNotifyResponse(*this, notification, "Unrecognized", "");
    km::submitMmsFinishRet(229, 6, version, 0);
    return 1;
  }
  fRetrieveUrl = location;
  if (fServer && fServer->fCanUseTransactionIdWithContentLocation) {
    if (!fRetrieveUrl.empty() && fRetrieveUrl.back() == '=') {
      mmsLog(1, "Content-Location does not include UID value, manually appending");
      const std::string transaction = textOf(*notification, "X-Mms-Transaction-ID");
      if (transaction.empty()) {
        mmsLog(1, "Error: No value for header '%s', cannot assemble complete MMS URL to fetch!", "X-Mms-Transaction-ID");
        return 1;
      }
      fRetrieveUrl += transaction;
    } else {
      mmsLog(1, "Content-Location already had UID included");
    }
  }
  fMmscUrl = fRetrieveUrl.substr(0, fRetrieveUrl.find('?'));
  mmsLog(1, "Calculated fMmscUrl for MmsFetchOperation: %s (full path was: %s)", fMmscUrl.c_str(), fRetrieveUrl.c_str());
  if (!sameUrl(getCurrentServer(), fServer)) {
    km::submitMmsFinishRet(24, 7, version, 0);
    return 1;
  }
  fExpectedSize = notification->getIntegerValue("X-Mms-Message-Size");
  fConnection = std::make_shared<MmsServerConnection>(fServer, getConnectionTimeouts());
  fConnection->addAcceptedContentType(kMmsContentType);
  fConnection->fDelegate = this;
  if (fConnection->getMessage(fRetrieveUrl)) {
    km::submitMmsRetState(7, 128, 0);
  } else {
    fConnection.reset();
    mmsLog(2, "Unable to retrieve message from url %s", fRetrieveUrl.c_str());
    km::submitMmsFinishRet(24, 14, "", 0);
  }
  return handleRetrieveResponse();
}

int MmsFetchOperation::handleRetrieveResponse() {
  Response r = awaitResponse(fConnection.get(), 132);
  fConnection.reset();
  if (r.fMessage) {
    int result = processRetrieveConf(r.fMessage);
    if (result == 2 && !canRetry()) {
      km::submitMmsFinishRet(24, 3, "", 0);
      result = 1;
    }
    if (result == 0) {
      if (fMessage) {
        sendNotifyResponse(*this, fMessage, "Retrieved", fMmscUrl);
        km::submitMmsFinishRet(128, 0, textOf(*fMessage, "X-Mms-MMS-Version"), contentTypeCode(fMessage->getContentType()));
      } else {
        km::submitMmsFinishRet(128, 0, "", 0);
      }
      return 0;
    }
    // A retry reads the notification back: it goes only at the end of the fetch.
    if (result == 1) {
      if (auto model = MessageCenterModel::getInstance()) model->removeMmsNotification(fMessageId);
    }
    return result;
  }
  const bool tooLarge = r.fStatus == kMmsConnectionTooLarge;
  if (MmsServerConnection::isHttpSuccess(r.fStatus) || (tooLarge && fServer && fServer->fSendRejectNotificationIfTooLarge)) {
    if (fMessage) sendNotifyResponse(*this, fMessage, "Rejected", fMmscUrl);
    if (tooLarge) km::submitMmsRetState(7, 229, 16);
    return 1;
  }
  return r.fResult;
}

int MmsFetchOperation::processRetrieveConf(const std::shared_ptr<MmsMessage>& response) {
  response->dump(1, true);
  if (response->findHeader("X-Mms-Retrieve-Status") != nullptr) {
    const uint8_t code = response->getEnumValue("X-Mms-Retrieve-Status");
    if (code != kResponseStatusOk) {
      const std::string text = textOf(*response, "X-Mms-Retrieve-Status");
      mmsLog(2, "MMS retrieve failed with status 0x%.2x (%s)", code, text.c_str());
      return MmsMessage::isTransientStatus(code) ? 2 : 1;
    }
  } else {
    mmsLog(1, "no X-Mms-Retrieve-status in M-retrieve.conf PDU, assuming status = Ok");
  }
  std::shared_ptr<MmsServer> current = getCurrentServer();
  if (response->findHeader("From") != nullptr && current && current->fNumberPrefixRequiresInternationalSymbol != -1) {
    const auto prefix = static_cast<uint32_t>(current->fNumberPrefixRequiresInternationalSymbol);
    const std::string digits = std::to_string(prefix);
    const std::string from = textOf(*response, "From");
    if (from.compare(0, digits.size(), digits) == 0 && from.find('@') == std::string::npos &&
        from.find("/TYPE=PLMN") != std::string::npos) {
      const std::string international = "+" + from;
      response->setFrom(international);
      mmsLog(0, "Prepended '+' to address for prefix \"%u\" to form address [%s]", prefix, international.c_str());
    }
  }
  if (response->findHeader("X-Mms-Transaction-ID") != nullptr) queueAcknowledge(*response);
  if (auto model = MessageCenterModel::getInstance()) model->receiveMms(response, fMessageId);
  return 0;
}

void MmsFetchOperation::queueAcknowledge(const MmsMessage& response) {
  if (!fServer || !fServer->fEnableAck) return;
  const std::string transaction = textOf(response, "X-Mms-Transaction-ID");
  if (transaction.empty()) {
    mmsLog(2, "MMS missing transactionId, can't ACK");
    return;
  }
  if (auto controller = controllerOf(*this)) controller->queueOperation(std::make_shared<MmsAckOperation>(transaction, fServer));
}

void MmsFetchOperation::reportProgress(uint64_t bytesReceived) {
  if (fExpectedSize == 0) return;
  const uint32_t received = static_cast<uint32_t>(bytesReceived);
  const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(received) * 100u / fExpectedSize);
  if (percent == 100 || percent >= fLastProgress + 10) {
    mmsLog(1, "received %d of %d bytes (%d%%)", static_cast<int>(received), static_cast<int>(fExpectedSize),
           static_cast<int>(percent));
    fLastProgress = percent;
  }
}

// --- MmsAckOperation -----------------------------------------------------------------------------

MmsAckOperation::MmsAckOperation(const std::string& transactionId, std::shared_ptr<MmsServer> server)
    : MmsOperation(nullptr, std::move(server)), fTransactionId(transactionId) {
  setMessage(reportMessage(133, fServer));
}

MmsAckOperation::~MmsAckOperation() = default;

int MmsAckOperation::perform() {
  if (!sameUrl(getCurrentServer(), fServer)) return 1;
  if (!fMessage) return 1;
  const std::optional<int> status =
      postReport(fConnection, fServer, getConnectionTimeouts(), this, *fMessage, fTransactionId);
  if (!status) return 2;
  if (*status == 200) {
    mmsLog(1, "ack %s", fTransactionId.c_str());
    return 0;
  }
  mmsLog(2, "ack %s failed", fTransactionId.c_str());
  return 1;
}

// --- MmsNotifyResponseOperation ------------------------------------------------------------------

MmsNotifyResponseOperation::MmsNotifyResponseOperation(const std::string& status, const std::string& transactionId,
                                                       std::shared_ptr<MmsServer> server)
    : MmsOperation(nullptr, std::move(server)), fTransactionId(transactionId), fStatus(status) {
  std::shared_ptr<MmsMessage> message = reportMessage(131, fServer);
  message->addHeader("X-Mms-Status", status.c_str(), false);
  setMessage(std::move(message));
}

MmsNotifyResponseOperation::~MmsNotifyResponseOperation() = default;

int MmsNotifyResponseOperation::perform() {
  std::shared_ptr<MmsServer> current = getCurrentServer();
  std::shared_ptr<MmsServer> chosen;
  if (sameUrl(current, fServer)) {
    chosen = current;
  } else if (fServer && fServer->fAllowFetchFromMultipleMmscs) {
    mmsLog(1, "Sending m-notifyresp-ind to MMSC that hosted the message (%s)", fServer->fUrl.c_str());
    chosen = fServer;
  }
  if (!chosen) {
    if (!current) return 1;
    mmsLog(1, "Sending m-notifyresp-ind to our carrier configured MMSC (%s)", current->fUrl.c_str());
    chosen = current;
  }
  if (!fMessage) return 1;
  const std::optional<int> status =
      postReport(fConnection, chosen, getConnectionTimeouts(), this, *fMessage, fTransactionId);
  if (!status) return 2;
  if (*status == 200) {
    mmsLog(1, "notifyresp %s %s", fTransactionId.c_str(), fStatus.c_str());
    return 0;
  }
  mmsLog(2, "notifyresp %s %s failed", fTransactionId.c_str(), fStatus.c_str());
  return 1;
}
