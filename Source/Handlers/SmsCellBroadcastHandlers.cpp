#include "Source/Handlers/SmsCellBroadcastHandlers.h"

#include <memory>
#include <optional>
#include <string>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/SMS/Source/NimbrelVVMConfig.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/VoicemailIndicatorModel.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

using namespace handler_values;

constexpr uint32_t kMaskRadioTestMode = 0x1000;
constexpr uint32_t kMaskMessageCenter = 0x20000;
constexpr int64_t kNoTestModeOptions = 255;
constexpr size_t kCellBroadcastTextLimit = 1023;

constexpr uint32_t kZivModuleSms = 3;  // "sms"
#define SMS_LOG(...) HVU_LOG(makeModuleLogger(kZivModuleSms), 40, __VA_ARGS__)

// The SMS facade when the mask has a message center; null otherwise or when there is none.
std::shared_ptr<sms::Controller> smsController() {
  if (!modelMaskContains(kMaskMessageCenter)) return nullptr;
  return sms::Controller::instance();
}

ZIVRadioModule* testModeRadio() {
  if (!modelMaskContains(kMaskRadioTestMode)) return nullptr;
  return getRadioModule();
}

std::optional<std::string> alertTypeArg(const vemo::dict& request) {
  vemo::object v = request.get_value("kSmsCellBroadcastAlertTypes");
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

void handleSetCellBroadcastService(const vemo::dict& request) {
  if (auto controller = smsController()) controller->setCellBroadcastEnabled(boolArg(request, "kSmsCellBroadcastEnabled"));
}

void handleGetCellBroadcastService(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kMaskMessageCenter)) return;
  auto controller = sms::Controller::instance();
  setBool(reply, "kSmsCellBroadcastEnabled", controller && controller->isCellBroadcastEnabled());
}

void handleGetCellBroadcastSetting(const vemo::dict& request, vemo::dict& reply) {
  SMS_LOG("Request to GET the CB setting");
  if (!modelMaskContains(kMaskMessageCenter)) {
    setBool(reply, "kDidSucceed", false);
    return;
  }
  sms::Controller::CellBroadcastSetting setting;
  if (auto controller = sms::Controller::instance()) setting = controller->getCellBroadcastSetting(alertTypeArg(request));
  if (setting.success) setBool(reply, "kSmsCellBroadcastEnabled", setting.enabled);
  setBool(reply, "kDidSucceed", setting.success);
}

void handleSetCellBroadcastSetting(const vemo::dict& request, vemo::dict& reply) {
  // "kDidSucceed" first: it keeps its place when the outcome overwrites it.
  setBool(reply, "kDidSucceed", false);
  const bool enabled = boolArg(request, "kSmsCellBroadcastEnabled");
  SMS_LOG("Request to SET the CB setting");
  if (!modelMaskContains(kMaskMessageCenter)) return;
  const std::optional<std::string> alertType = alertTypeArg(request);
  auto controller = sms::Controller::instance();
  const bool done = controller && controller->setCellBroadcastSetting(alertType, enabled);
  setString(reply, "kSmsCellBroadcastAlertTypes", alertType.value_or(std::string()));
  setBool(reply, "kDidSucceed", done);
}

void handleCopyCellBroadcastAlertTypes(const vemo::dict&, vemo::dict& reply) {
  SMS_LOG("Request to get all cell broadcast types");
  if (!modelMaskContains(kMaskMessageCenter)) return;
  vemo::object types;
  if (auto controller = sms::Controller::instance()) types = controller->copyCellBroadcastAlertTypes();
  reply.set_value("kSmsCellBroadcastAlertTypes", types ? types : vemo::makeString("Failed to create a dictionary"));
}

void handleGetTestMode(const vemo::dict&, vemo::dict& reply) {
  int64_t mode = 0;
  int64_t options = kNoTestModeOptions;
  if (ZIVRadioModule* radio = testModeRadio()) radio->getTestMode(mode, options);
  setInt(reply, "kSmsTestMode", mode);
  setInt(reply, "kSmsTestModeOptions", options);
}

void handleSetTestMode(const vemo::dict& request) {
  if (ZIVRadioModule* radio = testModeRadio()) {
    radio->setTestMode(intArg(request, "kSmsTestMode"), intArg(request, "kSmsTestModeOptions"));
  }
}

// A cell broadcast as the radio would report one (1, 0, 131073), for testing clients without a
// radio.
void handleSendCellBroadcast(const vemo::dict& request) {
  const std::string text(vemo::utf8Prefix(stringArg(request, "kSmsSendCellBroadcast"), kCellBroadcastTextLimit));
  const uint8_t uuid[16] = {};
  postServerNotification(toWire(kHvEventSMSMessageCellBroadcastReceived), 0, nullptr, uuid, "CB [1, 0, 131073]", "",
                         text.c_str());
}

void handleSetSmsTestingMode(const vemo::dict& request, vemo::dict&) {
  if (auto controller = smsController()) controller->setSmsTestingMode(boolArg(request, "kSetSMSTestingMode"));
}

void handleInjectCellBroadcastMessage(const vemo::dict& request) {
  if (auto controller = smsController()) {
    controller->injectCellBroadcastMessage(stringArg(request, "kInjectCellBroadcastMessage"));
  }
}

void handleGetVoicemailCount(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<VoicemailIndicatorModel> store = VoicemailIndicatorModel::getInstance();
  auto putUrl = [&] {
    if (!store) return;
    const std::string url = store->copyVoicemailUrl();
    if (!url.empty()) setString(reply, "kVoicemailUrl", url);
  };
  bool available = false;
  int32_t count = 0;
  if (!modelMaskContains(kMaskMessageCenter)) {
    SMS_LOG("sGetVoicemailCount: kSmsModel is not supported, check Nimbrel transport");
    const int32_t pushed = NimbrelVVMConfig::getInstance()->getVoicemailCount();
    if (pushed != 0) {
      putUrl();
      available = true;
      count = pushed;
    }
  } else {
    putUrl();
    if (store) {
      available = store->isVoicemailAvailable();
      if (available && store->isVoicemailCountValid()) count = store->getVoicemailCount();
    }
  }
  setBool(reply, "kVoicemailAvailable", available);
  setInt(reply, "kVoicemailCount", count);
  SMS_LOG("sGetVoicemailCount: available:%s, cnt:%d", trueFalse(available), count);
}

const bool kRegistered = registerRequestHandlerInstaller(&installSmsCellBroadcastHandlers);

}  // namespace

void installSmsCellBroadcastHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addHandler("kSmsSetCellBroadcastService", &handleSetCellBroadcastService, kPermissionSpi);
  registry.addReplyHandler("kSmsGetCellBroadcastService", &handleGetCellBroadcastService, kPermissionSpi);
  registry.addReplyHandler("kSmsGetCellBroadcastSettingForAlertType", &handleGetCellBroadcastSetting, kPermissionSpi);
  registry.addReplyHandler("kSmsSetCellBroadcastSettingForAlertType", &handleSetCellBroadcastSetting, kPermissionSpi);
  registry.addReplyHandler("kSmsCopyCellBroadcastAlertTypes", &handleCopyCellBroadcastAlertTypes, kPermissionSpi);
  registry.addReplyHandler("kSmsGetTestModeFunction", &handleGetTestMode, kPermissionSpi);
  registry.addHandler("kSmsSetTestModeFunction", &handleSetTestMode, kPermissionSpi);
  registry.addHandler("kSmsSendCellBroadcast", &handleSendCellBroadcast, kPermissionSpi);
  registry.addReplyHandler("kSetSMSTestingMode", &handleSetSmsTestingMode, kPermissionInternal);
  registry.addHandler("kInjectCellBroadcastMessage", &handleInjectCellBroadcastMessage, kPermissionSpi);
  registry.addReplyHandler("kGetVoicemailCount", &handleGetVoicemailCount, kPermissionSpi);
}
