#include "mms/MessageOperation.h"

#include <string_view>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/SettingsServices.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsServer.h"
#include "mms/OperationWorker.h"

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr uint32_t kFirstRegistrationId = 0x40000000;

// The timer service's clock (monotonic nanoseconds), which a test clock drives.
int64_t timerServiceNow() { return dispatch::Time::now().nanos(); }

void append(std::string& out, const MmsPduEncoder& e) { out.append(e.fBytes.begin(), e.fBytes.end()); }

// The model a restore reports to; null, logged, when there is none.
std::shared_ptr<MessageCenterModel> modelForRestore() {
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  if (!model) mmsLog(2, "Message center model is null");
  return model;
}

}  // namespace

// --- MessageOperation ----------------------------------------------------------------------------

void MessageOperation::fail(int32_t errorCode, int32_t modemErrorCode) {
  fErrorCode = errorCode;
  fModemErrorCode = modemErrorCode;
  if (!isOutgoing()) return;
  mmsLog(2, "failing message %u", fMessageId);
  if (auto model = MessageCenterModel::getInstance()) model->mmsSendFailed(fMessageId);
}

void MessageOperation::scheduleRetry() {
  // Doubled per retry and capped, without shifting past what the cap allows.
  int64_t delay = fRetryMaxDelay;
  if (fRetryCount < 63 && fRetryBaseDelay >= 0 && fRetryBaseDelay <= (fRetryMaxDelay >> fRetryCount)) {
    delay = fRetryBaseDelay << fRetryCount;
  }
  fReadyTime = timerServiceNow() + delay * kNanosPerSecond;
  ++fRetryCount;
}

int64_t MessageOperation::getSecondsUntilReady() const { return (fReadyTime - timerServiceNow()) / kNanosPerSecond; }

// --- MmsOperation --------------------------------------------------------------------------------

MmsOperation::MmsOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server)
    : MessageOperation(2, kNoMessageId), fMessage(std::move(message)), fServer(std::move(server)) {}

bool MmsOperation::encode(std::string& out, bool payloadOnly) const {
  if (!isValid()) return false;
  MmsPduEncoder pdu;
  if (!pdu.encodeMessage(*fMessage)) return false;
  if (!payloadOnly) {
    MmsPduEncoder head;
    head.writeString(fServer ? fServer->fUrl : std::string());
    head.writeIntegerValue(static_cast<uint32_t>(pdu.fBytes.size()));
    append(out, head);
  }
  append(out, pdu);
  return true;
}

void MmsOperation::releaseSpooledMessage() {
  if (fSpooled && fMessage) fMessage.reset();
}

bool MmsOperation::isSameAs(const MmsOperation& other) const {
  if (std::string_view(getName()) != other.getName() || !fMessage || !other.fMessage) return false;
  if (fMessage == other.fMessage) return true;
  const std::string* mine = fMessage->getStringValue("X-Mms-Transaction-ID");
  const std::string* theirs = other.fMessage->getStringValue("X-Mms-Transaction-ID");
  return mine != nullptr && theirs != nullptr && *mine == *theirs;
}

void MmsOperation::renewPowerAssertion(int64_t seconds) {
  if (fWorker) fWorker->renewPowerAssertion("Mms update notification", seconds);
}

void MmsOperation::setMessage(std::shared_ptr<MmsMessage> message) {
  fMessage = std::move(message);
  fSpooled = false;
}

std::shared_ptr<MmsMessage> MmsOperation::getMessage() {
  if (!fMessage && fMessageId != kNoMessageId && fSpoolState != 'u') {
    if (auto model = MessageCenterModel::getInstance()) {
      if (auto stored = model->readStoredMessage(fMessageId, fSpoolState)) fMessage = stored->fMessage;
    }
  }
  return fMessage;
}

std::shared_ptr<MmsServer> MmsOperation::getCurrentServer() const {
  std::shared_ptr<mms::Controller> controller = fWorker ? fWorker->getController() : nullptr;
  return controller ? controller->getMmsServer() : nullptr;
}

uint32_t MmsOperation::getDefaultCharset() const {
  std::shared_ptr<mms::Controller> controller = fWorker ? fWorker->getController() : nullptr;
  return controller ? controller->getDefaultCharset() : 106;
}

std::shared_ptr<MmsOperation> MmsOperation::decodeSpooledMessage(MmsPduDecoder& record, uint32_t id, char state) {
  std::string url;
  uint32_t length = 0;
  std::unique_ptr<MmsMessage> message;
  if (record.readString(url) && record.readIntegerValue(length) && length <= record.remaining()) {
    MmsPduDecoder pdu = MmsPduDecoder::subDecoder(record, length);
    message = pdu.decodeMessage(true, true);
    record.skip(length);
  }
  if (!message) {
    mmsLog(2, "Unable to decode spooled MMS %u, state = %c", id, state);
    return nullptr;
  }
  auto operation = std::make_shared<MmsOperation>(std::move(message),
                                                  url.empty() ? nullptr : std::make_shared<MmsServer>(url.c_str()));
  operation->fMessageId = id;
  operation->fSpoolState = state;
  return operation;
}

bool MmsOperation::restoreSpooledMessage(MmsPduDecoder& record, uint32_t id, char state) {
  std::shared_ptr<MessageCenterModel> model = modelForRestore();
  if (!model) return false;
  if (state == 'f') {
    model->mmsSendFailed(id);
    mmsLog(0, "found failed MMS %u", id);
    return true;
  }
  std::shared_ptr<MmsOperation> operation = decodeSpooledMessage(record, id, state);
  if (!operation) return false;
  const std::shared_ptr<MmsMessage>& message = operation->fMessage;
  message->dump(1, true);
  const uint8_t type = message->getMessageType();
  switch (state) {
    case 'n': {
      if (type != 130) {
        mmsLog(2, "loaded MmsFetch operation with message type %u, discarding", type);
        return false;
      }
      mmsLog(0, "found MMS notification %u, fetching", id);
      uint32_t received = 0;
      const int64_t receivedTime = record.readIntegerValue(received)
                                       ? static_cast<int64_t>(received)
                                       : dispatch::Time::wallNow().nanos() / kNanosPerSecond;
      model->fetchMms(message, id, receivedTime);
      return true;
    }
    case 'p':
      mmsLog(0, "found pending send MMS %u, failing", id);
      model->mmsSendFailed(id);
      return true;
    case 'r':
      if (type != 132) {
        mmsLog(2, "loaded received MMS with mms type %u, discarding", type);
        return false;
      }
      mmsLog(0, "found received MMS %u, re-receiving", id);
      model->receiveSpooledMms(message, id);
      return true;
    case 's':
      if (type != 128) {
        mmsLog(2, "loaded sent MMS with mms type %u, discarding", type);
        return false;
      }
      mmsLog(0, "found sent MMS %u, sending notification", id);
      model->mmsSent(id);
      return true;
    default:
      return false;
  }
}

// --- SmsOperation --------------------------------------------------------------------------------

SmsOperation::SmsOperation(const std::string& address, const std::string& text, const std::string& third,
                           int32_t number)
    : MessageOperation(1, kNoMessageId),
      fModel(std::make_unique<SmsOperationModel>(address, text, third, std::string(), number)) {}

SmsOperation::~SmsOperation() = default;

bool SmsOperation::isValid() const { return fModel && !fModel->fAddress.empty() && !fModel->fText.empty(); }

bool SmsOperation::encode(std::string& out, bool) const {
  if (!fModel) return false;
  MmsPduEncoder e;
  e.encodeSmsRecord(static_cast<uint32_t>(fModel->fNumber), fModel->fAddress.c_str(), fModel->fText.c_str(),
                    fModel->fThird.c_str(), fModel->fFourth.c_str());
  e.writeIntegerValue(fSpoolFlag);
  append(out, e);
  return true;
}

bool SmsOperation::restoreSpooledMessage(MmsPduDecoder& record, uint32_t id, char state) {
  std::shared_ptr<MessageCenterModel> model = modelForRestore();
  if (!model) return false;
  if (state == 'f') {
    model->smsSendFailed(id, 0, 0);
    mmsLog(0, "Found failed SMS %u", id);
    return true;
  }
  uint32_t number = 0;
  std::string address, text, third, fourth;
  if (!record.decodeSmsRecord(number, address, text, third, fourth)) {
    mmsLog(2, "Unable to decode spooled SMS %u, state = %c", id, state);
    return false;
  }
  switch (state) {
    case 's':
      if (id >= kFirstRegistrationId) {
        mmsLog(0, "found old phone number registration SMS %u, cleaning up!", id);
        model->removeSentMessage(id);
      } else {
        mmsLog(0, "found sent SMS %u, sending notification", id);
        model->smsSent(id);
      }
      return true;
    case 'r': {
      uint32_t flag = 0;
      if (!record.readIntegerValue(flag)) flag = 0;
      auto operation = std::make_shared<SmsOperation>(address, text, third, static_cast<int32_t>(number));
      operation->fMessageId = id;
      if (flag != 0) operation->fSpoolFlag = flag;
      model->receiveSpooledSms(operation, false);
      return true;
    }
    case 'p':
      mmsLog(0, "found pending send SMS %u, failing", id);
      model->smsSendFailed(id, 0, 0);
      return true;
    default:
      mmsLog(2, "unable to decode SMS %u in invalid state %c", id, state);
      return false;
  }
}

// --- SmsSendOperation ----------------------------------------------------------------------------

SmsSendOperation::SmsSendOperation(const std::string& address, const std::string& text, const std::string& third,
                                   int32_t number, uint8_t sendFlag)
    : SmsOperation(address, text, third, number) {
  fModel = std::make_unique<SmsSendOperationModel>(address, text, third, number, sendFlag);
}

int SmsSendOperation::perform() {
  auto* send = dynamic_cast<SmsSendOperationModel*>(fModel.get());
  if (send == nullptr) return 0;
  if (fMessageId >= kFirstRegistrationId) send->fSendValue = 30;
  std::shared_ptr<sms::Controller> facade = sms::Controller::instance();
  // Without a facade nothing will ever report this send: it fails now, as a refusal does.
  if (facade && facade->sendMessage(send, fMessageId)) return 0;
  if (auto model = MessageCenterModel::getInstance()) {
    model->smsSendFailed(fMessageId, static_cast<uint32_t>(fErrorCode), static_cast<uint32_t>(fModemErrorCode));
  }
  return 1;
}
