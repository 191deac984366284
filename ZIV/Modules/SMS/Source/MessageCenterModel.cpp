#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"

#include "Platform/libhvutil/Logger.h"

void SmsMessageCenterModel::create() {
  installIfNone([] { return std::make_shared<SmsMessageCenterModel>(); });
}

void SmsMessageCenterModel::resetMmsSettings(dispatch::GroupHold) {}

void SmsMessageCenterModel::smsSent(uint32_t messageId) {
  hvu::StaticLogger logger("sms.mcm");
  HVU_LOG(logger, hvu::kLogLevelInfo, "smsSent: message %u", messageId);
}

void SmsMessageCenterModel::smsSendFailed(uint32_t messageId, uint32_t error, uint32_t modemError) {
  hvu::StaticLogger logger("sms.mcm");
  HVU_LOG(logger, hvu::kLogLevelInfo, "smsSendFailed: message %u, error %u, modem error %u",
          messageId, error, modemError);
}

void SmsMessageCenterModel::handleWapPush(const std::string& push, uint32_t value) {
  hvu::StaticLogger logger("sms.mcm");
  HVU_LOG(logger, hvu::kLogLevelInfo, "unable to decode WAP Push (%zu bytes, %u)", push.size(), value);
}
