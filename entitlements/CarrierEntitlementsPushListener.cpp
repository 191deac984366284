#include "entitlements/CarrierEntitlementsPushListener.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include "Platform/Latrix/LxDateFormatter.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/LocalizationHandler.h"
#include "ZIV/Source/Common/AlertNotification.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"

namespace entitlements {

namespace {

constexpr hvu::LogLevel kLevel = 40;
// Seconds from 1970-01-01 to the Tessaline reference date 2001-01-01.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// At most one registered-location alert in the process: set on a listener's queue when one is
// shown, cleared on the main run loop when it is answered.
std::atomic<bool> gRegLocAlertShown{false};

const lx::DateFormatter& timestampFormatter() {
  static const lx::DateFormatter* f =
      new lx::DateFormatter("en_US_POSIX", "yyyy'-'MM'-'dd'T'HH':'mm':'ssz", "GMT");
  return *f;
}

std::optional<std::string> textOf(TsStringRef s) {
  if (!s) return std::nullopt;
  return std::string(TsStringGetView(s));
}

std::string base64(const std::vector<uint8_t>& bytes) { return vemo::base64Encode(bytes); }

enum class Trigger { kEntitlementsChanged, kServiceTokenInvalidated, kProvisioningChanged, kRegLocUpdate, kPrepaidDataUsageAlert };

std::optional<Trigger> triggerOf(std::string_view text) {
  if (text == "entitlements-changed") return Trigger::kEntitlementsChanged;
  if (text == "service-token-invalidated") return Trigger::kServiceTokenInvalidated;
  if (text == "provisioning-changed") return Trigger::kProvisioningChanged;
  if (text == "reg-loc-update") return Trigger::kRegLocUpdate;
  if (text == "prepaid-data-usage-alert") return Trigger::kPrepaidDataUsageAlert;
  return std::nullopt;
}

}  // namespace

CarrierEntitlementsPushListener::CarrierEntitlementsPushListener(
    const std::shared_ptr<CarrierEntitlementsController>& controller, const std::string& loggerName)
    : SharedLoggable("CarrierEntitlementsPushListener", loggerName),
      fController(controller),
      fConfigSource(controller ? controller->getConfigSource() : 1),
      fRelay(controller && controller->getConfigSource() == 0) {}

CarrierEntitlementsPushListener::~CarrierEntitlementsPushListener() = default;

std::shared_ptr<CarrierEntitlementsPushListener> CarrierEntitlementsPushListener::create(
    const std::shared_ptr<CarrierEntitlementsController>& controller) {
  const std::string prefix = controller ? controller->getLoggerPrefix() : "ent.";
  std::shared_ptr<CarrierEntitlementsPushListener> listener =
      make_shared_ptr(new CarrierEntitlementsPushListener(controller, prefix + "psh"));
  listener->bindEvents();
  listener->execute([l = listener.get()] { l->reset_sync(); });
  return listener;
}

void CarrierEntitlementsPushListener::bindEvents() {
  if (fRelay) {
    hvu::connect(*this, event::enable_push_notification_result_kw, &CarrierEntitlementsPushListener::handleEnableResult_sync);
    hvu::connect(*this, event::disable_push_notification_result_kw,
                 &CarrierEntitlementsPushListener::handleDisableResult_sync);
  } else {
    hvu::connect(*this, event::enable_push_notification_result, &CarrierEntitlementsPushListener::handleEnableResult_sync);
    hvu::connect(*this, event::disable_push_notification_result, &CarrierEntitlementsPushListener::handleDisableResult_sync);
  }
}

std::weak_ptr<push::PushMessageListenerInterface> CarrierEntitlementsPushListener::asListener() {
  std::shared_ptr<push::PushMessageListenerInterface> self = shared_from_this();
  return self;
}

// ---- Topics

std::optional<std::string> CarrierEntitlementsPushListener::generalTopic() const {
  if (fController.expired()) return std::nullopt;
  auto topic = hvu::ts::TsStringSharedRef::adopt(copyPushTopic(fConfigSource));
  return textOf(topic.get());
}

std::optional<std::string> CarrierEntitlementsPushListener::topicForEntitlement(_EntitlementType type) const {
  if (fController.expired()) return std::nullopt;
  if (type == kEntitlementVoWiFi) {
    auto topic = hvu::ts::TsStringSharedRef::adopt(copyVoWiFiPushTopic(fConfigSource));
    return textOf(topic.get());
  }
  if (type == kEntitlementVVM) {
    auto topic = hvu::ts::adoptCast<TsStringRef>(copyVVMPushTopic(fConfigSource));
    return textOf(topic.get());
  }
  return std::nullopt;
}

void CarrierEntitlementsPushListener::setPushEnvironment_sync() {
  assertSynchronized();
  push::PushController::getInstance()->useDevelopmentEnvironment(useDevelopmentPushEnvironment(fConfigSource));
}

// ---- Public operations

void CarrierEntitlementsPushListener::reset() {
  execute([this] { reset_sync(); });
}

void CarrierEntitlementsPushListener::subscribeForPushNotificationIfNeeded(_EntitlementType type) {
  execute([this, type] { subscribe_sync(type); });
}

void CarrierEntitlementsPushListener::handlePushMessage(const std::string& topic,
                                                        const hvu::ts::TsTypeSharedRef& payload) {
  execute([this, topic, payload] { handlePushMessage_sync(topic, payload); });
}

void CarrierEntitlementsPushListener::handleTokenUpdate(const std::vector<uint8_t>& token, const std::string& topic) {
  execute([this, token, topic] { handleTokenUpdate_sync(token, topic); });
}

std::string CarrierEntitlementsPushListener::getPushToken() {
  return executeSync([this] { return fPushToken ? base64(*fPushToken) : std::string(); });
}

void CarrierEntitlementsPushListener::setPushTokenForTesting(std::string token) {
  executeSync([this, &token] { fPushToken = std::vector<uint8_t>(token.begin(), token.end()); });
}

std::map<_EntitlementType, CarrierEntitlementsPushListener::Subscription>
CarrierEntitlementsPushListener::subscriptions_sync() const {
  assertSynchronized();
  return fSubscriptions;
}

// ---- Reset and subscriptions

void CarrierEntitlementsPushListener::reset_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, kLevel, "Reset Push Listener");
  std::optional<std::string> topic = generalTopic();
  if (topic != fTopic) {
    if (fTopic) {
      push::PushController::getInstance()->unregisterFromTopic(*fTopic, asListener());
      fTopic.reset();
      fPushToken.reset();
    }
    if (!fController.expired() && topic) {
      setPushEnvironment_sync();
      push::PushController::getInstance()->registerForTopic(*topic, asListener());
    }
    fTopic = topic;
  }
  std::vector<_EntitlementType> dropped;
  for (auto& [type, s] : fSubscriptions) {
    std::optional<std::string> fresh = topicForEntitlement(type);
    if (fresh && *fresh == s.fTopic) {
      s.fSubscribed = false;
      s.fRequestPending = false;
      continue;
    }
    HVU_LOG(fLogger, kLevel, "unsubscribing %s (%s)", asString(type), s.fTopic.c_str());
    push::PushController::getInstance()->unregisterFromTopic(s.fTopic, asListener());
    dropped.push_back(type);
  }
  for (_EntitlementType type : dropped) fSubscriptions.erase(type);
}

void CarrierEntitlementsPushListener::subscribe_sync(_EntitlementType type) {
  assertSynchronized();
  HVU_LOG(fLogger, kLevel, "subscribeForPushNotificationIfNeeded %s", asString(type));
  auto found = fSubscriptions.find(type);
  if (found == fSubscriptions.end()) {
    std::optional<std::string> topic = topicForEntitlement(type);
    if (!topic) {
      HVU_LOG(fLogger, 100, "No topic to subscribe for push notification '%s'", asString(type));
      return;
    }
    if (fController.expired()) return;
    HVU_LOG(fLogger, kLevel, "subscribing %s (%s)", asString(type), topic->c_str());
    Subscription s;
    s.fTopic = *topic;
    fSubscriptions.emplace(type, std::move(s));
    setPushEnvironment_sync();
    push::PushController::getInstance()->registerForTopic(*topic, asListener());
    return;
  }
  const Subscription& s = found->second;
  if (s.fToken && !s.fSubscribed && !s.fRequestPending) sendRequests_sync();
}

// ---- Tokens

void CarrierEntitlementsPushListener::handleTokenUpdate_sync(const std::optional<std::vector<uint8_t>>& token,
                                                             const std::optional<std::string>& topic) {
  assertSynchronized();
  HVU_LOG(fLogger, kLevel, "Received token update");
  if (!token || token->empty() || !topic || topic->empty()) {
    HVU_LOG(fLogger, 100, "handleTokenUpdate: invalid parameters (token %s, topic '%s')",
            token && !token->empty() ? "present" : "missing", topic ? topic->c_str() : "");
    return;
  }
  if (fTopic && *topic == *fTopic) {
    if (fPushToken == token) return;
    fPushToken = token;
    if (std::shared_ptr<CarrierEntitlementsController> c = fController.lock()) c->updatePushToken(base64(*token));
    return;
  }
  for (auto& [type, s] : fSubscriptions) {
    if (s.fTopic != *topic) continue;
    if (s.fToken == token) return;
    if (!s.fOldToken) s.fOldToken = std::move(s.fToken);
    s.fToken = token;
    sendRequests_sync();
    return;
  }
}

void CarrierEntitlementsPushListener::sendRequests_sync() {
  assertSynchronized();
  std::vector<PushNotificationRequest> requests;
  for (auto& [type, s] : fSubscriptions) {
    if (!s.fToken) continue;
    if (s.fSubscribed && !s.fOldToken) continue;
    if (s.fRequestPending) continue;
    PushNotificationRequest r;
    r.type = type;
    if (s.fOldToken) r.oldPushToken = base64(*s.fOldToken);
    r.newPushToken = base64(*s.fToken);
    requests.push_back(std::move(r));
    s.fRequestPending = true;
  }
  if (requests.empty()) {
    HVU_LOG(fLogger, kLevel, "No push notifications to ask for");
    return;
  }
  if (std::shared_ptr<CarrierEntitlementsController> c = fController.lock()) {
    c->enablePushNotification(requests);
  } else {
    HVU_LOG(fLogger, kLevel, "Controller is not present to send push notification request");
  }
}

void CarrierEntitlementsPushListener::handleEnableResult_sync(EventCause cause, const EnablePushNotificationResult& result) {
  assertSynchronized();
  if (cause == kAttemptFailed) return;
  std::vector<_EntitlementType> dropped;
  for (const auto& [type, answer] : result.response) {
    auto found = fSubscriptions.find(type);
    if (found == fSubscriptions.end()) continue;
    Subscription& s = found->second;
    s.fRequestPending = false;
    if (answer == kEntitlementResultForbidden) {
      dropped.push_back(type);
      HVU_LOG(fLogger, kLevel, "Push notification '%s' not allowed", asString(type));
    } else if (answer == kEntitlementResultAllowed) {
      s.fSubscribed = true;
      s.fOldToken.reset();
      HVU_LOG(fLogger, kLevel, "Subscribed on Push Notification '%s'", asString(type));
    } else {
      HVU_LOG(fLogger, 100, "Invalid EnablePushNotification result code: %s", asString(answer));
      dropped.push_back(type);
    }
  }
  for (_EntitlementType type : dropped) fSubscriptions.erase(type);
  // An answer that names no result for a requested type (a cancelled request carries the list
  // only) would leave that subscription pending until the next reset: let the next token update
  // or subscription call send it again.
  // A record with neither list nor results says nothing of what it answers: every pending
  // request is released.
  const bool noRecord = result.request.empty() && result.response.empty();
  std::vector<std::string> released;
  for (auto& [type, s] : fSubscriptions) {
    if (!s.fRequestPending || result.response.count(type)) continue;
    const bool named = std::any_of(result.request.begin(), result.request.end(),
                                   [type = type](const PushNotificationRequest& r) { return r.type == type; });
    if (!named && !noRecord) continue;
    s.fRequestPending = false;
    released.push_back(asString(type));
  }
  if (!released.empty()) {
    std::string names;
    for (const std::string& n : released) names += (names.empty() ? "" : ", ") + n;
    HVU_LOG(fLogger, kLevel, "EnablePushNotification answer (%s) without a result for: %s; no longer pending",
            asString(cause), names.c_str());
  }
}

void CarrierEntitlementsPushListener::handleDisableResult_sync(EventCause, const DisablePushNotificationResult&) {
  assertSynchronized();
}

// ---- Push messages

void CarrierEntitlementsPushListener::handlePushMessage_sync(const std::optional<std::string>& topic,
                                                             const hvu::ts::TsTypeSharedRef& payload) {
  assertSynchronized();
  bool accepted = topic && fTopic && *topic == *fTopic;
  if (topic && !accepted) {
    for (const auto& [type, s] : fSubscriptions) accepted = accepted || (s.fSubscribed && s.fTopic == *topic);
  }
  if (!accepted) {
    HVU_LOG(fLogger, kLevel, "Ignoring push message due to topic mismatch");
    return;
  }
  HVU_LOG(fLogger, kLevel, "Got push message");
  auto refuse = [this](const char* why) {
    HVU_LOG(fLogger, kLevel, "%s", why);
    HVU_LOG(fLogger, kLevel, "Unexpected Push Message Format");
  };
  TsDictionaryRef message = hvu::ts::as<TsDictionaryRef>(payload.get());
  if (!message) return refuse("push message is not a dictionary");
  TsDictionaryRef update = hvu::ts::as<TsDictionaryRef>(TsDictionaryGetValueForKey(message, "entitlement-update"));
  if (!update) return refuse("push message has missing entitlements update or invalid type");
  TsArrayRef actions = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(update, "trigger-actions"));
  if (!actions || TsArrayGetCount(actions) == 0) {
    return refuse("Entitlements update has missing trigger actions or invalid type");
  }
  TsStringRef stamp = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(update, "timestamp"));
  if (!stamp) return refuse("Entitlements update has missing timestamp or invalid type");
  std::optional<double> time = timestampFormatter().absoluteTimeFromString(TsStringGetView(stamp));
  if (!time || *time == 0) return refuse("Timestamp date format is invalid");

  std::set<Trigger> triggers;
  for (TsIndex i = 0; i < TsArrayGetCount(actions); ++i) {
    TsStringRef action = hvu::ts::as<TsStringRef>(TsArrayGetValueAtIndex(actions, i));
    if (!action) {
      HVU_LOG(fLogger, kLevel, "One of the update trigger actions has an invalid type");
      break;
    }
    if (std::optional<Trigger> t = triggerOf(TsStringGetView(action))) {
      triggers.insert(*t);
    } else {
      HVU_LOG(fLogger, kLevel, "One of the update trigger actions is not recognized.");
    }
  }
  HVU_LOG(fLogger, kLevel, "Push message format is valid");

  std::shared_ptr<CarrierEntitlementsController> controller = fController.lock();
  if (controller) {
    auto vvmTopic = hvu::ts::adoptCast<TsStringRef>(copyVVMPushTopic(fConfigSource));
    if (vvmTopic && TsStringGetView(vvmTopic.get()) == *topic) visualVoicemail_sync(message, update, *time);
  }
  if (triggers.count(Trigger::kPrepaidDataUsageAlert)) {
    if (std::shared_ptr<CellularDataPlanManager> plan = getCellularDataPlanManager()) {
      plan->handlePrepaidDataUsageAlert(*time + kSecondsFrom1970To2001);
    }
  }
  const bool check = triggers.count(Trigger::kServiceTokenInvalidated) || triggers.count(Trigger::kEntitlementsChanged) ||
                     triggers.count(Trigger::kProvisioningChanged);
  if (check && controller) {
    HVU_LOG(fLogger, kLevel, "Triggering entitlements check");
    controller->checkEntitlements(getSupportedEntitlements(fConfigSource, getCarrierBundleDomain(1)));
  }
  const bool regLoc = triggers.count(Trigger::kRegLocUpdate) > 0;
  if (regLoc) showRegLocUpdatePopup_sync();
  if ((regLoc || triggers.count(Trigger::kProvisioningChanged)) && controller) {
    if (fRelay) {
      event::registered_location_status_changed_kw();
    } else {
      event::registered_location_status_changed();
    }
  }
}

void CarrierEntitlementsPushListener::visualVoicemail_sync(TsDictionaryRef payload, TsDictionaryRef update,
                                                           double absoluteTime) {
  assertSynchronized();
  std::set<VVMNotificationType> triggers;
  TsArrayRef actions = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(update, "trigger-actions"));
  for (TsIndex i = 0; i < TsArrayGetCount(actions); ++i) {
    TsStringRef action = hvu::ts::as<TsStringRef>(TsArrayGetValueAtIndex(actions, i));
    if (!action) continue;
    const std::string text(TsStringGetView(action));
    VVMNotificationType type = getVVMNotificationType(text);
    if (type == kVVMNotificationUnknown) {
      HVU_LOG_STREAM(fLogger, 70) << "Unrecognized VVM trigger: " << text;
      continue;
    }
    triggers.insert(type);
  }
  bool requiresEntitlements = false;
  if (TsNumberRef n = hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(payload, "requires-entitlements"))) {
    double value = 0;
    TsNumberGetDouble(n, &value);
    requiresEntitlements = value != 0;
  }
  const double since1970 = absoluteTime + kSecondsFrom1970To2001;
  const auto seconds = static_cast<int32_t>(static_cast<int64_t>(since1970));
  if (std::shared_ptr<CarrierEntitlementsController> c = fController.lock()) {
    c->handleVoicemailPushNotification(triggers, seconds, requiresEntitlements);
  }
}

// ---- The registered-location alert

void CarrierEntitlementsPushListener::showRegLocUpdatePopup_sync() {
  assertSynchronized();
  bool idle = false;
  if (!gRegLocAlertShown.compare_exchange_strong(idle, true)) return;  // one is shown
  const TsStringRef table = TSSTR(kLocalizationTableAlertDialog);
  std::shared_ptr<LocalizationHandler> l10n = LocalizationHandler::instance();
  hvu::ts::TsStringSharedRef header = l10n->copyLocalizedString(table, TSSTR("WIFI_CALLING"), TSSTR("Wi-Fi Calling"));
  hvu::ts::TsStringSharedRef message =
      l10n->copyLocalizedString(table, TSSTR("EMERGENCY_ADDRESS_UPDATED"), TSSTR("Emergency Address Updated"));
  hvu::ts::TsStringSharedRef button = l10n->copyLocalizedString(table, TSSTR("OK"), TSSTR("OK"));
  TsUserNotificationRef alert = createAlertNotification(0, header.get(), message.get(), button.get());
  if (!alert) {
    HVU_LOG(fLogger, kLevel, "Could not create showRegLocUpdatePopup notification (1)");
    gRegLocAlertShown = false;
    return;
  }
  // The source holds itself through `holder` until the answer came; the answer breaks the cycle.
  auto holder = std::make_shared<ts::RunLoopSourceRef>();
  ts::RunLoopSourceRef source = TsUserNotificationCreateRunLoopSource(
      alert,
      [holder](TsUserNotificationRef answered, TsOptionFlags) {
        ts::RunLoopSourceRef keep = std::move(*holder);
        TsUserNotificationCancel(answered);
        TsUserNotificationRelease(answered);  // invalidates the source
        gRegLocAlertShown = false;
      },
      0);
  if (!source) {
    HVU_LOG(fLogger, kLevel, "Could not create showRegLocUpdatePopup notification (2)");
    TsUserNotificationRelease(alert);
    gRegLocAlertShown = false;
    return;
  }
  *holder = source;
  ts::RunLoop::main()->addSource(source);
}

}  // namespace entitlements
