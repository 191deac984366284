#include "Source/Handlers/CarrierBundleHandlers.h"

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundleFeatures.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"

namespace {

constexpr uint32_t kMaskBundleReset = 0x20;
constexpr uint32_t kMaskAttachAPN = 0x4000;
// Either bit alone lets the bundle update requests through.
constexpr uint32_t kMaskBundleUpdate = 0x8000;
constexpr uint32_t kMaskBundleUpdateAlternate = 0x100000;

constexpr uint32_t kZivModuleCb = 22;  // "cb"
#define CB_LOG(...) HVU_LOG(makeModuleLogger(kZivModuleCb), 40, __VA_ARGS__)

bool updateGateOpen() { return modelMaskContains(kMaskBundleUpdate) || modelMaskContains(kMaskBundleUpdateAlternate); }

vemo::object toMessageValue(TsTypeRef value) { return value ? hvu::ts_to_vemo(value) : vemo::object(); }

void handleResetCarrierBundle(const vemo::dict&) {
  if (!modelMaskContains(kMaskBundleReset)) return;
  CarrierBundleInterface::instance()->resetCarrierBundle();
}

void handleGetUpdatedCarrierBundle(const vemo::dict&) {
  if (!updateGateOpen()) return;
  CarrierBundleInterface::instance()->checkForBundleUpdate();
}

void handleSetOTAServerOverrideUrl(const vemo::dict& request) {
  if (!updateGateOpen()) return;
  const vemo::object value = request.get_value("kCarrierBundleOTAServerOverrideUrl");
  std::optional<std::string> url;
  if (value.isString()) url = value.stringValue();
  CarrierBundleInterface::setOTAServerOverrideUrl(url);
}

void handleGetOTAServerOverrideUrl(const vemo::dict&, vemo::dict& reply) {
  if (!updateGateOpen()) return;
  handler_values::setString(reply, "kCarrierBundleOTAServerOverrideUrl", CarrierBundleInterface::copyOTAServerOverrideUrl());
}

void handleModifyAttachAPNSettings(const vemo::dict& request) {
  if (!modelMaskContains(kMaskAttachAPN)) return;
  const vemo::dict given = handler_values::dictArg(request, "kCarrierBundleAttachAPNSettings");
  const vemo::dict threeGPP = given.isNull() ? vemo::dict::nullDict() : given.getDict("3GPP");
  hvu::ts::TsDictionarySharedRef settings;
  if (!threeGPP.isNull()) {
    vemo::dict attach;
    attach.set_value("3GPP", threeGPP);
    vemo::dict wrapped;
    wrapped.set_value("AttachAPN", attach);
    settings = hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(wrapped));
  } else if (!given.isNull()) {
    // The dictionary may hold an APN password: it is printed redacted.
    CB_LOG("3GPP dictionary was not found in the provided Attach APN dictionary: %s", redactedDescription(given).c_str());
  }
  dm::data::setAttachAPNSettings(settings.get());
}

void handleGetAttachAPNSettings(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kMaskAttachAPN)) return;
  hvu::ts::TsDictionarySharedRef stored = dm::data::copyAttachAPNSettings();
  if (!stored) return;
  auto attach = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(stored.get(), "AttachAPN"));
  reply.set_value("kCarrierBundleAttachAPNSettings", attach ? toMessageValue(attach.get()) : vemo::makeNull());
}

void handleAttachAPNSettingAllowed(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kMaskAttachAPN)) return;
  const uint64_t mode = dm::data::getAttachAPNMode();
  handler_values::setBool(reply, "kAttachAPNSettingAllowed", mode == 3 || mode == 4);
}

void handleCopyFeatures(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kMaskAttachAPN)) return;
  if (hvu::ts::TsDictionarySharedRef features = copyCarrierBundleFeatures()) {
    reply.set_value("kCarrierBundleCopyFeatures", toMessageValue(features.get()));
  }
}

// One key per element, in order; an element that is not a string is an empty key. A value that
// is not an array is an empty path.
std::vector<std::string> keyPath(const vemo::object& value) {
  std::vector<std::string> keys;
  const vemo::array elements(value);
  if (elements.isNull()) return keys;
  for (size_t i = 0; i < elements.size(); ++i) keys.push_back(elements.at(i).stringValue());
  return keys;
}

void handleVoiceCarrierBundleValueGet(const vemo::dict& request, vemo::dict& reply) {
  if (!request.contains("kVoiceCarrierBundleKeyHierarchy")) return;
  const std::vector<std::string> keys = keyPath(request.get_value("kVoiceCarrierBundleKeyHierarchy"));
  vemo::object value;
  if (getProductConfiguration().fUsesOwnCarrierBundle) {
    CarrierSettingsBase::Value found = CarrierSettingsBase::getShared()->CopyValueFromBundleForKeyHierarchyWithDefault(
        kCarrierSettingsCarrierDomain, keys, nullptr, false);
    value = toMessageValue(found.get());
  } else {
    // This device reads the carrier values the paired phone relays.
    value = PhoneServicesInterface::getInstance()->copyCBValue(keys, vemo::object());
  }
  if (!value.isNull()) reply.set_value("kVoiceCarrierBundleValue", value);
}

const bool kRegistered = registerRequestHandlerInstaller(&installCarrierBundleHandlers);

}  // namespace

void installCarrierBundleHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addHandler("kCarrierBundleTriggerResetCarrierBundle", &handleResetCarrierBundle, kPermissionSpi);
  registry.addHandler("kCarrierBundleTriggerGetUpdatedCarrierBundle", &handleGetUpdatedCarrierBundle, kPermissionSpi);
  registry.addHandler("kCarrierBundleSetOTAServerOverrideUrl", &handleSetOTAServerOverrideUrl, kPermissionSpi);
  registry.addReplyHandler("kCarrierBundleGetOTAServerOverrideUrl", &handleGetOTAServerOverrideUrl, kPermissionSpi);
  registry.addHandler("kCarrierBundleModifyAttachAPNSettings", &handleModifyAttachAPNSettings, kPermissionSpi);
  registry.addReplyHandler("kCarrierBundleGetAttachAPNSettings", &handleGetAttachAPNSettings, kPermissionSpi);
  registry.addReplyHandler("kCarrierBundleAttachAPNSettingAllowed", &handleAttachAPNSettingAllowed, kPermissionSpi);
  registry.addReplyHandler("kCarrierBundleCopyFeatures", &handleCopyFeatures, kPermissionSpi);
  registry.addReplyHandler("kVoiceCarrierBundleValueGet", &handleVoiceCarrierBundleValueGet, kPermissionSpi);
}
