#include "entitlements/CarrierEntitlementsHandlers.h"

#include <memory>
#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace entitlements {

namespace {

std::shared_ptr<CarrierEntitlementsController> controller() { return CarrierEntitlementsControllerCell::getInstance(); }

// Sends the reply when the last reference goes, from whichever queue releases it.
struct ReplyHolder {
  explicit ReplyHolder(vemo::dict r) : reply(std::move(r)) {}
  ~ReplyHolder() {
    if (!reply.isNull()) vemo::sendReply(reply);
  }
  vemo::dict reply;
};

void handleQueryEntitlements(const vemo::dict& request) {
  vemo::object keys = request.get_value("kCarrierEntitlementsEntitlements");
  if (!keys.isArray()) return;
  auto array = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(keys));
  if (TsGetTypeID(array.get()) != TsArrayGetTypeID()) return;
  controller()->checkEntitlements(static_cast<TsArrayRef>(array.get()));
}

void handleRefreshUserAuthToken(const vemo::dict&, vemo::dict& reply) {
  auto holder = std::make_shared<ReplyHolder>(std::exchange(reply, vemo::dict::nullDict()));
  std::shared_ptr<CarrierEntitlementsController> ctr = controller();
  ctr->getQueue()->async([ctr, holder = std::move(holder)] {
    ctr->invalidateEntitlementsState_sync(kClientInitiated);
    const bool checked = ctr->checkEntitlements_sync(ctr->supportedEntitlements(), kClientInitiated);
    const bool authOnly = ctr->queryAuthOnly_sync();
    if (!holder->reply.isNull()) {
      holder->reply.set_value("kCarrierEntitlementsRefreshUserAuthToken", vemo::makeBool(checked || authOnly));
    }
  });
}

void handleGetUserAuthToken(const vemo::dict&, vemo::dict& reply) {
  std::optional<std::vector<uint8_t>> token = controller()->copyUserAuthToken();
  reply.set_value("kCarrierEntitlementsGetUserAuthToken", token ? vemo::makeData(*token) : vemo::object());
}

void handleGetEntitlements(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<CarrierEntitlementsController> ctr = controller();
  hvu::ts::TsDictionarySharedRef entitlements = ctr->getEntitlements();
  if (!entitlements) {
    HVU_LOG(ctr->getLogger(), 80, "Invalid Entitlement Dictionary");
    return;
  }
  reply.set_value("kCarrierEntitlementResults", hvu::ts_to_vemo(entitlements.get()));
}

void handleQueryAccountInfo(const vemo::dict& request) {
  vemo::object flags = request.get_value("kCarrierAccountInfoQueryTypes");
  controller()->getSubscriptionAndUsageStatus(flags.isInt64() ? static_cast<int>(request.getInt64("kCarrierAccountInfoQueryTypes")) : 0);
}

void handleGetCurrentAccountInfo(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<const SubscriptionAndUsageStatus> info = controller()->copyAccountInfo();
  reply.set_value("kCarrierAccountInfoStatus", vemo::makeInt64(0));
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<SimModel> sim = radio ? radio->getSimModel() : nullptr;
  if (!sim) return;
  hvu::ts::TsMutableDictionarySharedRef dict =
      copyAccountInfoDictionary(info ? *info : SubscriptionAndUsageStatus(), subscriber::copyIccid(*sim));
  reply.set_value("kCarrierAccountInfoData", hvu::ts_to_vemo(dict.get()));
}

void handleUpdatePushToken(const vemo::dict& request) {
  vemo::object token = request.get_value("kCarrierEntitlementsPushToken");
  controller()->updatePushToken(token.isString() ? token.stringValue() : std::string());
}

void handleGetPhoneNumberSignature(const vemo::dict&, vemo::dict& reply) {
  hvu::ts::TsDictionarySharedRef record = controller()->copyPnrSignature();
  if (record) reply.set_value("kCarrierPhoneNumberSignatureInfo", hvu::ts_to_vemo(record.get()));
}

}  // namespace

void installCarrierEntitlementsHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kCarrierEntitlementsQueryEntitlements", &handleQueryEntitlements, kPermissionSpi);
  registry.addReplyHandler("kCarrierEntitlementsRefreshUserAuthToken", &handleRefreshUserAuthToken,
                           kPermissionPublicSubscriberInfo);
  // The user's authentication token is a secret: the same permission as refreshing it.
  registry.addReplyHandler("kCarrierEntitlementsGetUserAuthToken", &handleGetUserAuthToken,
                           kPermissionPublicSubscriberInfo);
  registry.addReplyHandler("kCarrierEntitlementsGetEntitlements", &handleGetEntitlements, kPermissionSpi);
  registry.addHandler("kCarrierQueryAccountInfo", &handleQueryAccountInfo, kPermissionSpi);
  registry.addReplyHandler("kCarrierGetCurrentAccountInfo", &handleGetCurrentAccountInfo, kPermissionSpi);
  registry.addHandler("kCarrierEntitlementsUpdatePushToken", &handleUpdatePushToken, kPermissionInternal);
  registry.addReplyHandler("kCarrierEntitlementsGetPhoneNumberSignature", &handleGetPhoneNumberSignature,
                           kPermissionSpi);
}

namespace {
[[maybe_unused]] const bool kRegistered = registerRequestHandlerInstaller(&installCarrierEntitlementsHandlers);
}  // namespace

}  // namespace entitlements
