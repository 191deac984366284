#include "ZIV/Modules/SMS/Source/SmsAppDelegate.h"

#include "Platform/libhvutil/Logger.h"
#include "Source/Base/SettingsServices.h"

namespace sms {

AppDelegate::AppDelegate() : Delegate(0, true) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::handleSendResult(const SendResult& result) {
  uint32_t failed = result.fFailed;
  uint32_t messageId = result.fMessageId;
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  // The model exists only when the radio's capabilities ask for it; without one the outcome has
  // no receiver.
  if (!model) {
    hvu::StaticLogger logger("sms.app");
    HVU_LOG(logger, hvu::kLogLevelWarning,
            "No message center model: dropping the send result of message %u (%s)", messageId,
            failed ? "failed" : "sent");
    return;
  }
  if (failed != 0) {
    model->smsSendFailed(messageId, result.fError, result.fModemError);
  } else {
    model->smsSent(messageId);
  }
}

}  // namespace sms
