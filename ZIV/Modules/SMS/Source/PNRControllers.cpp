#include "ZIV/Modules/SMS/Source/PNRControllers.h"

#include <cstdlib>

#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"
#include "mms/MessageOperation.h"

namespace sms::phonenumberregistration {
namespace {

constexpr uint32_t kResponseTimeoutCountMetric = 0x800EA;

int64_t wallSeconds() { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }

// A carrier text of the carrier domain; empty when absent or not a string.
std::string carrierText(const char* key) {
  auto name = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), name.get(), nullptr, false));
  if (TsGetTypeID(value.get()) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(value.get())));
}

}  // namespace

std::string registrationNonce(const std::string& token, int64_t now) {
  uint32_t first = 0;
  for (size_t i = 0; i < 4 && i < token.size(); ++i) first |= static_cast<uint32_t>(static_cast<uint8_t>(token[i])) << (8 * i);
  unsigned int seed = static_cast<unsigned int>(first * static_cast<uint32_t>(now));
  return std::to_string(rand_r(&seed));
}

RegistrationMessageBuilder::RegistrationMessageBuilder(uint32_t startId, int32_t version, size_t maxLength)
    : fMessageId(startId), fVersion(version), fMaxLength(maxLength) {}

std::string RegistrationMessageBuilder::build(const std::string& prefix, const std::string& token, int64_t now,
                                              bool& dropped) {
  fLastNonce = registrationNonce(token, now);
  std::string text = prefix + "REG-REQ?v=" + std::to_string(fVersion) + ";t=" + token + ";r=" + fLastNonce;
  if (text.size() > fMaxLength) text.resize(fMaxLength);
  fMessageId = fMessageId >= kLastId || fMessageId < kFirstId - 1 ? kFirstId : fMessageId + 1;
  dropped = false;
  if (fPendingTokens.count(fMessageId) == 0 && fPendingTokens.size() >= kMaxPendingTokens) {
    auto oldest = fOrder.begin();
    fPendingTokens.erase(oldest->second);
    fOrder.erase(oldest);
    dropped = true;
  }
  for (auto it = fOrder.begin(); it != fOrder.end(); ++it) {
    if (it->second == fMessageId) {
      fOrder.erase(it);
      break;
    }
  }
  fPendingTokens[fMessageId] = token;
  fOrder[fSequence++] = fMessageId;
  return text;
}

std::optional<std::string> RegistrationMessageBuilder::takeToken(uint32_t messageId) {
  auto it = fPendingTokens.find(messageId);
  if (it == fPendingTokens.end()) return std::nullopt;
  std::string token = std::move(it->second);
  fPendingTokens.erase(it);
  for (auto o = fOrder.begin(); o != fOrder.end(); ++o) {
    if (o->second == messageId) {
      fOrder.erase(o);
      break;
    }
  }
  return token;
}

RegistrationController::RegistrationController(uint32_t startId, int32_t version, size_t maxLength)
    : SharedLoggable(dispatch::createSerialQueue("PNRControllerQuillmere"), "PNRControllerQuillmere", "pnr"),
      fBuilder(startId, version, maxLength) {}

std::shared_ptr<RegistrationController> RegistrationController::create(uint32_t startId, int32_t version,
                                                                        size_t maxLength) {
  return make_shared_ptr(new RegistrationController(startId, version, maxLength));
}

void RegistrationController::issuePhoneNumberRegistrationRequest(const std::string& token, bool& queued,
                                                                 bool& available) {
  available = true;
  queued = false;
  const std::string serviceCenter = carrierText("PhoneNumberRegistrationServiceCenter");
  std::optional<std::string> gateway = copyPnrGatewayAddress();
  if (!gateway) {
    HVU_LOG(fLogger, 40, "issuePhoneNumberRegistrationRequest: Gateway address absent in carrier bundle");
    return;
  }
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  if (!model) {
    HVU_LOG(fLogger, 40, "issuePhoneNumberRegistrationRequest: Message center model is null");
    return;
  }
  const std::string prefix = carrierText("PhoneNumberRegistrationMessagePrefix");
  uint32_t id = 0;
  const std::string text = executeSync([&] {
    if (!fBuilder.fLastNonce.empty()) {
      ++fBuilder.fRetryCount;
      kmd::metrics::KmdPostSimpleMetricWithInteger(kResponseTimeoutCountMetric, fBuilder.fRetryCount);
    }
    bool dropped = false;
    std::string built = fBuilder.build(prefix, token, wallSeconds(), dropped);
    if (dropped) {
      HVU_LOG(fLogger, 40, "issuePhoneNumberRegistrationRequest: too many pending requests, the oldest one dropped");
    }
    id = fBuilder.fMessageId;
    return built;
  });
  auto send = std::make_shared<SmsSendOperation>(*gateway, text, serviceCenter, 0, 0);
  send->fMessageId = id;
  if (model->queueMessageAndWait(send, true) == -1) {
    HVU_LOG(fLogger, 40, "issuePhoneNumberRegistrationRequest: Failed to queue the sms");
    return;
  }
  queued = true;
}

bool RegistrationController::hasPendingRequest(uint32_t messageId) {
  return executeSync([this, messageId] { return fBuilder.hasToken(messageId); });
}

void RegistrationController::handlePhoneNumberRegistrationRequest(uint32_t messageId, bool success) {
  execute([this, messageId, success] { handleResult_sync(messageId, success); });
}

void RegistrationController::handleResult_sync(uint32_t messageId, bool success) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "handlePhoneNumberRegistrationRequest: Handling Terminal Registration send %x", messageId);
  std::optional<std::string> token = fBuilder.takeToken(messageId);
  if (!token) {
    HVU_LOG(fLogger, 40, "handlePhoneNumberRegistrationRequest: Token for message id %x not found", messageId);
    return;
  }
  vemo::dict payload;
  payload.set_value(kHvPhoneNumberRegistrationRequestResultKey, vemo::makeBool(success));
  payload.set_value(kHvPhoneNumberRegistrationTokenKey, vemo::makeString(*token));
  clientEventSink().sendEventToClients(kHvEventPhoneNumberRequestResult, payload, vemo::object());
  if (std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance()) {
    model->removeOutgoingMessage(messageId);
  } else {
    HVU_LOG(fLogger, 40, "handlePhoneNumberRegistrationRequest: Invalid Message Center Model");
  }
}

RegistrationMessageBuilder RegistrationController::copyBuilderForTesting() {
  return executeSync([this] { return fBuilder; });
}

TerminalRegistrationController::TerminalRegistrationController()
    : SharedLoggable(dispatch::createSerialQueue("PNRController"), "PNRController", "pnr") {}

std::shared_ptr<TerminalRegistrationController> TerminalRegistrationController::create() {
  return make_shared_ptr(new TerminalRegistrationController());
}

bool TerminalRegistrationController::hasPendingTerminalRegistration(uint32_t messageId) {
  return executeSync([this, messageId] { return fPendingTerminalMessages.count(messageId) != 0; });
}

void TerminalRegistrationController::handleTerminalRegistrationRequest(uint32_t messageId) {
  execute([this, messageId] {
    HVU_LOG(fLogger, 40, "handleTerminalRegistrationRequest: Handling Terminal Registration send %x", messageId);
    fPendingTerminalMessages.erase(messageId);
    if (std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance()) {
      model->removeOutgoingMessage(messageId);
    } else {
      HVU_LOG(fLogger, 40, "handleTerminalRegistrationRequest: Invalid Message Center Model");
    }
  });
}

std::shared_ptr<RegistrationController> installRegistrationController(uint32_t startId, int32_t version,
                                                                      size_t maxLength) {
  std::shared_ptr<RegistrationController> controller = RegistrationController::create(startId, version, maxLength);
  ::PNRControllerQuillmere::installForTesting(controller);
  return controller;
}

}  // namespace sms::phonenumberregistration
