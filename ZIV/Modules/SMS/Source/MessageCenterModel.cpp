#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"

#include <mutex>

#include "Platform/libhvutil/Logger.h"

namespace {

std::mutex& instanceLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::shared_ptr<MessageCenterModel>& instanceSlot() {
  static auto* slot = new std::shared_ptr<MessageCenterModel>();
  return *slot;
}

}  // namespace

void MessageCenterModel::create() {
  std::lock_guard<std::mutex> lock(instanceLock());
  if (!instanceSlot()) instanceSlot().reset(new MessageCenterModel());
}

std::shared_ptr<MessageCenterModel> MessageCenterModel::getInstance() {
  std::lock_guard<std::mutex> lock(instanceLock());
  return instanceSlot();
}

void MessageCenterModel::setInstance(std::shared_ptr<MessageCenterModel> model) {
  std::lock_guard<std::mutex> lock(instanceLock());
  instanceSlot() = std::move(model);
}

void MessageCenterModel::smsSent(uint32_t messageId) {
  hvu::StaticLogger logger("sms.mcm");
  HVU_LOG(logger, hvu::kLogLevelInfo, "smsSent: message %u", messageId);
}

void MessageCenterModel::smsSendFailed(uint32_t messageId, uint32_t error, uint32_t modemError) {
  hvu::StaticLogger logger("sms.mcm");
  HVU_LOG(logger, hvu::kLogLevelInfo, "smsSendFailed: message %u, error %u, modem error %u",
          messageId, error, modemError);
}

void MessageCenterModel::handleWapPush(const std::string& push, uint32_t value) {
  hvu::StaticLogger logger("sms.mcm");
  HVU_LOG(logger, hvu::kLogLevelInfo, "unable to decode WAP Push (%zu bytes, %u)", push.size(), value);
}
