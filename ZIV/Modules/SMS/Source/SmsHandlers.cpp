// The messaging requests of clients: send SMS and MMS, read received and deferred messages,
// acknowledge them, ask for send states, counts and the MMS configuration, run phone-number
// registration, and the two test hooks. Nearly every one works through the message center
// model; without one (no messaging capability) most log "Messaging not configured" and leave the
// reply empty.

#include "ZIV/Modules/SMS/Source/SmsHandlers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"
#include "ZIV/Modules/SMS/Source/MessageStore.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/PhoneNumberRegistrationManager.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsTestHandlers.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"
#include "mms/MessageOperation.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsTransactions.h"

namespace {

using namespace handler_values;

constexpr uint32_t kMaskMessageCenter = 0x20000;
constexpr uint32_t kMaskRadioPresent = 0x1000;
constexpr uint32_t kMaskSettingsModel = 0x2000;
constexpr uint32_t kMaskPhoneNumber = 0x4000;
constexpr uint32_t kMaxClientMessageId = 0x3FFFFFFF;
constexpr uint32_t kNoMessageId = 0xFFFFFFFF;
constexpr int kMessageTypeSms = 1;
constexpr int kMessageTypeMms = 2;
constexpr int32_t kSimNotReady = 1;
constexpr size_t kTokenBufferSize = 256;
constexpr int kMaxHttpAttempts = 10;
constexpr int kMaxSmsAttemptsWithHttp = 15;
constexpr int kMaxSmsAttemptsWithoutHttp = 5;
constexpr int64_t kPnrResponseTimeoutSeconds = 60;
constexpr uint32_t kPnrAttemptCountMetric = 0x800E9;
constexpr uint32_t kCharsetUtf8 = 106;
constexpr const char* kSmsAsMmsFileName = "text_0000.txt";

// mmsLog's levels.
constexpr int kError = 2;
constexpr int kInformation = 1;
constexpr int kNotice = 0;

constexpr uint32_t kZivModuleSms = 3;  // "sms"
#define SMS_LOG(...) HVU_LOG(makeModuleLogger(kZivModuleSms), 40, __VA_ARGS__)

std::shared_ptr<MessageCenterModel> model() { return MessageCenterModel::getInstance(); }

// The phone-number entitlement of the primary carrier bundle.
bool phoneNumberEntitlementListed() {
  return entitlements::getSupportedEntitlements(1, "com.vorlane.carrier").test(entitlements::kEntitlementPhoneNumber);
}

bool isSimReadyForMessaging() {
  std::shared_ptr<SubscriberInterface> subscriber = getSubscriberInterface();
  if (!subscriber) return false;
  return subscriber::getSimReadinessForCalls(*subscriber) != kSimNotReady;
}

void notifyFailedSend(MessageCenterModel& center, uint32_t id, uint32_t type) {
  mmsLog(kNotice, "notifying clients of failed send");
  center.notifyMessageSendResult(static_cast<int32_t>(kHvEventMessageSendError), id, static_cast<int32_t>(type), 0, 0);
}

bool sendMmsPdu(const std::vector<uint8_t>& pdu, uint32_t id) {
  if (!isSimReadyForMessaging()) {
    SMS_LOG("Sim is not ready. MMS sending will fail. Aborting..");
    return false;
  }
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center || !center->isMmsConfigured()) {
    mmsLog(kError, "unable to send message: MMS not configured");
    return false;
  }
  if (!center->isMmsEnabledByUser()) {
    mmsLog(kError, "unable to send message: user disabled MMS");
    return false;
  }
  if (!center->canUseMmsDataContext()) {
    mmsLog(kError, "unable to send message: data not available");
    return false;
  }
  const int64_t max = center->getMaxMmsSize();
  if (max < static_cast<int64_t>(pdu.size())) {
    mmsLog(kError, "unable to send message: too large (%u bytes, max = %u bytes)", static_cast<unsigned>(pdu.size()),
           static_cast<unsigned>(max));
    return false;
  }
  MmsPduDecoder decoder(pdu.data(), pdu.size());
  std::shared_ptr<MmsMessage> message = decoder.decodeMessage(true, true);
  if (!message) return false;
  auto send = std::make_shared<MmsSendOperation>(message, center->getMmsServer());
  send->fMessageId = id;
  if (center->queueMessageAndWait(send, true) != -1) return true;
  kmd::metrics::submitMmsSendEnd(192, 4, "");
  return false;
}

// The text as an MMS of one text part, encoded; empty when it cannot be.
std::vector<uint8_t> encodeSmsAsMms(const std::string& recipient, const std::string& text) {
  MmsMessage message;
  message.setMessageType(0x80);
  std::string to = copyHvPhoneNumberEncodedString(recipient);
  if (to.empty()) to = recipient;
  message.addTo(to, true);
  const std::string type = std::string("text/plain;filename=") + kSmsAsMmsFileName;
  MmsMimePart* part = message.createPart(reinterpret_cast<const uint8_t*>(text.data()), text.size(), type.c_str());
  if (part == nullptr) return {};
  if (MmsContentType* content = part->getContentType()) content->fParameters.setCharset(kCharsetUtf8);
  if (auto* disposition =
          dynamic_cast<MmsContentDispositionHeader*>(part->addHeader(kMmsHeaderNameContentDisposition, "Attachment", false))) {
    disposition->fParameters.addHeader("filename", kSmsAsMmsFileName, false);
  }
  part->addHeader("Content-Location", kSmsAsMmsFileName, false);
  part->addHeader("Content-ID", "0", false);
  MmsPduEncoder encoder;
  if (!encoder.encodeMessage(message)) return {};
  return encoder.fBytes;
}

bool sendSms(MessageCenterModel& center, const std::vector<uint8_t>& body, uint32_t id, bool moreMessages) {
  if (!getProductConfiguration().fSupportsMessaging) {
    mmsLog(kError, "Device does not support MO sms: cancelling SMS message send");
    return false;
  }
  if (!isSimReadyForMessaging()) {
    SMS_LOG("Sim is not ready. SMS sending will fail. Aborting...");
    return false;
  }
  MmsPduDecoder decoder(body.data(), body.size());
  uint32_t number = 0;
  std::string recipient, text, third, fourth;
  if (!decoder.decodeSmsRecord(number, recipient, text, third, fourth)) {
    mmsLog(kError, "unable to deserialize sms");
    return false;
  }
  if (recipient.empty()) {
    mmsLog(kError, "SMS: no recipient address specified");
    return false;
  }
  if (isVisualVoicemailDisabled() || isDeviceManagementDisallowed(TSSTR("kHvAutomaticSMS"))) {
    mmsLog(kError, "VVM has been disabled.");
    auto beacon = hvu::ts::TsSharedRef<TsStringRef>::adopt(copyVoicemailBeaconAddress());
    if (beacon) {
      const std::string address(TsStringGetView(beacon.get()));
      mmsLog(kError, "VVM beacon address %s.", address.c_str());
      if (address == recipient) {
        mmsLog(kError, "VVM SMS detected when VVM is turned off, dropping the current VVM SMS.");
        return false;
      }
    }
  }
  const int sizeAsMms = getSmsSizeInBytesSentAsMms();
  if (sizeAsMms > 0) {
    std::shared_ptr<sms::Controller> facade = sms::Controller::instance();
    if (facade && facade->encodedMessageBodyExceedsSizeInBytes(text, sizeAsMms)) {
      std::vector<uint8_t> pdu = encodeSmsAsMms(recipient, text);
      if (pdu.empty()) {
        mmsLog(kError, "unable to encode SMS as MMS");
        return false;
      }
      mmsLog(kNotice, "sending SMS %d as MMS due to carrier size restrictions", static_cast<int>(id));
      return sendMmsPdu(pdu, id);
    }
  }
  auto send = std::make_shared<SmsSendOperation>(recipient, text, third, 0, moreMessages ? 1 : 0);
  send->fMessageId = id;
  return center.queueMessageAndWait(send, true) != -1;
}

void handleSendMessage(const vemo::dict& request, vemo::dict& reply) {
  uint32_t id = uint32Arg(request, "kSmsMessageID");
  const uint32_t type = uint32Arg(request, "kSmsMessageType");
  const std::vector<uint8_t> body = request.get_value("kSmsMessageBody").dataValue();
  const bool moreMessages = boolArg(request, "kSmsMoreMessages");
  mmsLog(kInformation, "server_HvSendMessage: messageId = %d\n", static_cast<int>(id));
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center) {
    mmsLog(kError, "Messaging not configured");
    return;
  }
  if (id > kMaxClientMessageId) {
    mmsLog(kError, "Message ID out of range!: %lx", static_cast<unsigned long>(id));
    id &= kMaxClientMessageId;
  }
  bool result = false;
  if (!modelMaskContains(kMaskMessageCenter)) {
    mmsLog(kError, "unable to send message when telephony isn't up");
  } else if (type == kMessageTypeSms) {
    result = sendSms(*center, body, id, moreMessages);
  } else if (type == kMessageTypeMms) {
    result = sendMmsPdu(body, id);
  } else {
    mmsLog(kError, "can't queue unknown message type %u", type);
  }
  if (!result) notifyFailedSend(*center, id, type);
  setBool(reply, "kSmsMessageResult", result);
}

// The payload of `operation` with the subscriber's MCC, as both retrieve requests reply.
void replyMessage(const MessageOperation& operation, int64_t type, const std::string& mcc, vemo::dict& reply) {
  std::string bytes;
  if (!operation.encode(bytes, true)) {
    mmsLog(kError, "unable to encode message for rpc");
    return;
  }
  reply.set_value("kSmsMessageBody", vemo::makeData(bytes.data(), bytes.size()));
  reply.set_value("kSmsMobileCountryCode", vemo::makeString(mcc));
  setInt(reply, "kSmsMessageType", type);
}

// The model and the radio module both exist (else logged); the MCC once they do.
bool retrievePrerequisites(std::shared_ptr<MessageCenterModel>& center) {
  center = model();
  if (!center) {
    mmsLog(kError, "Messaging not configured");
    return false;
  }
  if (!getRadioModule()) {
    mmsLog(kError, "No radio module");
    return false;
  }
  return true;
}

void handleRetrieveDeferredMessage(const vemo::dict& request, vemo::dict& reply) {
  const uint32_t id = uint32Arg(request, "kSmsMessageID");
  if (id == kNoMessageId) return;
  std::shared_ptr<MessageCenterModel> center;
  if (!retrievePrerequisites(center)) return;
  const std::string mcc = subscriberMcc();
  std::shared_ptr<MmsOperation> operation = center->findDeferredMms(id);
  if (!operation) {
    mmsLog(kError, "HvRetrieveDeferredMessage: no message with id %u", id);
    return;
  }
  replyMessage(*operation, kMessageTypeMms, mcc, reply);
}

void handleRetrieveMessage(const vemo::dict& request, vemo::dict& reply) {
  const uint32_t id = uint32Arg(request, "kSmsMessageID");
  if (id == kNoMessageId) return;
  std::shared_ptr<MessageCenterModel> center;
  if (!retrievePrerequisites(center)) return;
  const std::string mcc = subscriberMcc();
  std::shared_ptr<MessageOperation> operation = center->getReceivedMessage(id);
  if (!operation) {
    mmsLog(kError, "HvRetrieveMessage: no message with id %u", id);
    return;
  }
  replyMessage(*operation, operation->fMessageType, mcc, reply);
}

vemo::object idArray(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  vemo::array out;
  for (uint32_t id : ids) out.append(vemo::makeInt64(id));
  return out;
}

void handleGetReceivedMessageIds(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center) {
    mmsLog(kError, "Messaging not configured");
    return;
  }
  std::vector<uint32_t> smsIds, mmsIds;
  center->getReceivedMessageIds(smsIds, mmsIds);
  if (!smsIds.empty()) reply.set_value("kSmsRecievedSmsMessageIds", idArray(smsIds));
  if (!mmsIds.empty()) reply.set_value("kSmsRecievedMmsMessageIds", idArray(mmsIds));
}

void handleOutgoingMessageStatus(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center) {
    mmsLog(kError, "Messaging not configured");
    return;
  }
  std::vector<OutgoingMessageStatus> statuses;
  center->listMobileOriginatedMessages(statuses);
  reply.set_value("kSmsOutgoingMessageStatuses",
                  vemo::makeData(statuses.data(), statuses.size() * sizeof(OutgoingMessageStatus)));
}

void handleGetIncomingMessageCount(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center) {
    mmsLog(kError, "Messaging not configured");
    return;
  }
  setInt(reply, "kSmsIncomingMessageCount", static_cast<int64_t>(center->getReceivedMessageCount()));
}

void handleAcknowledgeMessage(const vemo::dict& request, vemo::dict& reply) {
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center) {
    mmsLog(kError, "Messaging not configured");
    return;
  }
  vemo::object idValue = request.get_value("kSmsMessageID");
  const uint32_t id = idValue.isInt64() || idValue.isUInt64() ? uint32Arg(request, "kSmsMessageID") : kNoMessageId;
  bool acknowledged = false;
  if (id != kNoMessageId) {
    acknowledged = boolArg(request, "kSmsMessageIsMobileOriginated") ? center->acknowledgeSentMessage(id)
                                                                      : center->acknowledgeReceivedMessage(id);
  }
  setBool(reply, "kSmsMessageWasAcknowledged", acknowledged);
}

void handleIsMmsConfigured(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<MessageCenterModel> center = isRadioModuleLoaded() ? model() : nullptr;
  setBool(reply, "kSmsMmsIsConfigured", center && center->isMmsConfigured());
}

void handleIsPhoneNumberRegistrationSupported(const vemo::dict&, vemo::dict& reply) {
  bool supported = false;
  if (phoneNumberEntitlementListed()) {
    SMS_LOG("Carrier Supports PNR over entitlements");
    supported = true;
  } else if (!model()) {
    SMS_LOG("Message center is invalid?");
  } else if (!getProductConfiguration().fSupportsPhoneNumberRegistration) {
    SMS_LOG("Device does not support PNR");
  } else if (std::optional<std::string> gateway = copyPnrGatewayAddress(); !gateway) {
    SMS_LOG("Failed to find gateway address");
  } else if (gateway->empty()) {
    SMS_LOG("Gateway address is not valid?");
  } else {
    supported = true;
  }
  if (supported && !modelMaskContains(kMaskRadioPresent)) {
    SMS_LOG("Radio Module is not present, Phone number registration is not supported");
    supported = false;
  }
  setBool(reply, "kSmsPhoneNumberRegistrationIsSupported", supported);
}

void handleSendPhoneNumberRegistrationRequest(const vemo::dict& request, vemo::dict& reply) {
  SMS_LOG("In server_HvSendPhoneNumberRegistrationRequest #pnr");
  vemo::object tokenValue = request.get_value("kSmsToken");
  if (!tokenValue.isString()) return;
  std::string token = tokenValue.stringValue();
  // The token buffer holds 255 bytes and the terminator; a longer token leaves it empty.
  if (token.size() >= kTokenBufferSize) token.clear();
  const bool httpPossible = phoneNumberEntitlementListed();
  const int attempt = static_cast<int>(intArg(request, "kSmsPhoneNumberRegistrationAttemptCount"));
  if (attempt > 0) kmd::metrics::KmdPostSimpleMetricWithInteger(kPnrAttemptCountMetric, attempt);
  bool succeeded = false;
  bool available = false;
  const int smsLimit = httpPossible ? kMaxSmsAttemptsWithHttp : kMaxSmsAttemptsWithoutHttp;
  if (attempt < kMaxHttpAttempts && httpPossible) {
    SMS_LOG("In server_HvSendPhoneNumberRegistrationRequest, found Phone Number Entitlement, using HTTP. (attempt %d, "
            "http ok=%d) #pnr",
            attempt, httpPossible);
    // An empty token goes neither way.
    if (!token.empty()) {
      available = true;
      const std::string answer = CarrierEntitlementsInterface::getInstance()->getPhoneNumber(token);
      succeeded = true;
      vemo::dict payload;
      setInt(payload, kHvPhoneNumberRegistrationRequestResultKey, 1);
      payload.set_value(kHvPhoneNumberRegistrationTokenKey, vemo::makeString(answer));
      setInt(payload, kHvPhoneNumberRegistrationResponseTimeout, kPnrResponseTimeoutSeconds);
      clientEventSink().sendEventToClients(kHvEventPhoneNumberRequestResult, payload, vemo::object());
    }
  } else if (attempt < smsLimit && !isDeviceManagementDisallowed(TSSTR("kHvAutomaticSMS"))) {
    SMS_LOG("In server_HvSendPhoneNumberRegistrationRequest, did not find Phone Number Entitlement, using SMS. (attempt "
            "%d, http ok=%d) #pnr",
            attempt, httpPossible);
    std::shared_ptr<PNRControllerQuillmere> controller = PNRControllerQuillmere::getInstance();
    if (!controller) {
      SMS_LOG("Phone number registration request through sms not supported on this device #pnr");
    } else if (!token.empty()) {
      controller->issuePhoneNumberRegistrationRequest(token, succeeded, available);
    }
  } else {
    SMS_LOG("In server_HvSendPhoneNumberRegistrationRequest, aborted due to attempt count. (attempt %d, http ok=%d) "
            "#pnr",
            attempt, httpPossible);
  }
  setBool(reply, "kDidSucceed", succeeded);
  setBool(reply, "kSmsPhoneNumberRegistrationIsAvailable", available);
}

void handleGetCharacterCountAndThreshold(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskMessageCenter)) return;
  std::shared_ptr<MessageCenterModel> center = model();
  if (!center) return;
  size_t count = 0;
  size_t threshold = 0;
  const bool succeeded = center->getCharacterCountAndThresholdForSmsMessage(stringArg(request, "kSmsMessageBody"),
                                                                            &count, &threshold);
  setInt(reply, "kSmsCharacterCount", static_cast<int64_t>(count));
  setInt(reply, "kSmsThreshold", static_cast<int64_t>(threshold));
  setBool(reply, "kDidSucceed", succeeded);
}

void handleGetPhoneNumberRegistrationState(const vemo::dict&, vemo::dict& reply) {
  setBool(reply, "kSmsIsPhoneNumberRegistered", false);
  if (!modelMaskContains(kMaskSettingsModel) || !modelMaskContains(kMaskPhoneNumber)) return;
  bool read = false;
  std::string number;
  if (ZIVRadioModule* radio = getRadioModule()) {
    if (std::shared_ptr<ZIVSettingsModel> settings = radio->getSettingsModel()) {
      SettingsModelInterface::PhoneNumberEntry entry;
      read = settings->getPhoneNumber(0, entry);
      if (read) number = entry.fNumber.getDialString();
    }
  }
  const bool registered =
      hvu::Singleton<PhoneNumberRegistrationManager>::instance()->getPhoneNumberRegistrationState();
  if (!read) {
    SMS_LOG("Phone number read has not been attempted yet, saying 'Not Registered', current registration status: %s "
            "#pnr",
            trueFalse(registered));
    setBool(reply, "kSmsIsPhoneNumberRegistered", false);
  } else {
    SMS_LOG("Phone number is read, processing the query with registered: %s, number: %s #pnr", trueFalse(registered),
            number.c_str());
    setBool(reply, "kSmsIsPhoneNumberRegistered", registered);
  }
  reply.set_value("kSmsRegisteredPhoneNumber", vemo::makeString(number));
}

void handleGetSmsReadyState(const vemo::dict&, vemo::dict& reply) {
  setBool(reply, "kSmsReadyState", false);
  if (!modelMaskContains(kMaskMessageCenter)) return;
  if (std::shared_ptr<sms::Controller> facade = sms::Controller::instance()) {
    setBool(reply, "kSmsReadyState", facade->getSmsReadyState());
  }
}

const bool kRegistered = registerRequestHandlerInstaller(&installSmsHandlers);

}  // namespace

void installSmsHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kSmsSendMessage", &handleSendMessage, kPermissionSms);
  registry.addReplyHandler("kSmsRetrieveDeferredMessage", &handleRetrieveDeferredMessage, kPermissionSpi);
  registry.addReplyHandler("kSmsRetrieveMessage", &handleRetrieveMessage, kPermissionSpi);
  registry.addReplyHandler("kSmsGetRecievedMessageIds", &handleGetReceivedMessageIds, kPermissionSpi);
  registry.addReplyHandler("kSmsOutgoingMessageStatus", &handleOutgoingMessageStatus, kPermissionSpi);
  registry.addReplyHandler("kSmsGetIncomingMessageCount", &handleGetIncomingMessageCount, kPermissionSpi);
  registry.addReplyHandler("kSmsAcknowledgeMessage", &handleAcknowledgeMessage, kPermissionSpi);
  registry.addReplyHandler("kSmsIsMmsConfigured", &handleIsMmsConfigured, kPermissionPublic);
  registry.addReplyHandler("kSmsIsPhoneNumberRegistrationSupported", &handleIsPhoneNumberRegistrationSupported,
                           kPermissionSpi);
  registry.addReplyHandler("kSendPhoneNumberRegistrationRequest", &handleSendPhoneNumberRegistrationRequest,
                           kPermissionSpi);
  registry.addReplyHandler("kSmsGetCharacterCountAndThresholdForMessage", &handleGetCharacterCountAndThreshold,
                           kPermissionSpi);
  registry.addReplyHandler("kGetPhoneNumberRegistrationState", &handleGetPhoneNumberRegistrationState,
                           kPermissionIdentity);
  registry.addReplyHandler("kSimulateSmsReceived", &handleSimulateSmsReceived, kPermissionSms);
  registry.addReplyHandler("kSimulateDeferredMessage", &handleSimulateDeferredMessage, kPermissionSms);
  registry.addReplyHandler("kGetSmsReadyState", &handleGetSmsReadyState, kPermissionSpi);
}
