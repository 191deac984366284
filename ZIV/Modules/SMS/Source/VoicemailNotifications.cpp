// The voicemail side of carrier notifications: the newest notification of each name is kept
// with the mobile helper, stamped with its time, and announced to clients as the voicemail
// indicator. No line here prints a notification's text, its values or a stored one.

#include <cinttypes>
#include <optional>
#include <string>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/PreferenceHelpers.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/SMS/Source/NetworkNotification.h"
#include "ZIV/Modules/SMS/Source/VoicemailIndicatorModel.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr size_t kHelperTokenLimit = 255;

hvu::StaticLogger& logger() {
  static hvu::StaticLogger* const l = new hvu::StaticLogger(makeNamedLogger("vm"));
  return *l;
}

TsSharedRef<TsStringRef> text(std::string_view s) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(s));
}

// The "_timestamp" of a stored notification: an optional sign and digits; none otherwise.
std::optional<int64_t> storedTimestamp(NetworkNotification& stored) {
  TsTypeRef value = TsDictionaryGetValueForKey(stored.parsedNotification(), "_timestamp");
  if (TsGetTypeID(value) != kTsTypeIDString) return std::nullopt;
  const std::string_view digits = TsStringGetView(static_cast<TsStringRef>(value));
  size_t i = digits.empty() || (digits[0] != '-' && digits[0] != '+') ? 0 : 1;
  if (i >= digits.size()) return std::nullopt;
  int64_t out = 0;
  for (; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    if (out > (INT64_MAX - (digits[i] - '0')) / 10) return std::nullopt;
    out = out * 10 + (digits[i] - '0');
  }
  return digits[0] == '-' ? -out : out;
}

}  // namespace

bool MessageCenterModel::processVoiceMailNetworkNotification(NetworkNotification& notification, int64_t timestamp) {
  if (!isVisualVoicemailEnabled()) {
    logger().log(40, "Device does not support voice mail");
    return false;
  }
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper || !WdHelperGetServerMachPort(helper.get())) {
    // Nothing can be kept or announced without the helper.
    logger().log(80, "Failed to create mobile helper object");
    return false;
  }
  std::string current = notification.notificationString();
  std::optional<std::string> name;
  if (!notification.parsedNotification()) {
    logger().log(40, "Failed to parse the notification dict, going to send the notification text as url");
  } else if (!(name = notification.name())) {
    logger().log(80, "Failed to get the notification name");
  } else {
    TsStringRef stored = nullptr;
    WdHelperResult r = WdMobileHelperCopyVoicemailToken(helper.get(), text(*name).get(), &stored);
    auto held = TsSharedRef<TsStringRef>::adopt(stored);
    if (!WdHelperSucceeded(r) || !held) {
      logger().log(80, "Failed to retrieve the VM token from persistent storage");
    } else {
      NetworkNotification previous(held.get());
      if (!previous.parsedNotification()) {
        logger().log(40, "Parsing of previous VVM notification did not succeed, ignoring it");
      } else if (std::optional<int64_t> kept = storedTimestamp(previous); !kept) {
        logger().log(80, "Failed to get the timestamp string value from notification dictionary");
      } else if (timestamp < *kept) {
        logger().log(40, "Not persisting the VVM notification, there is a more recent notification present");
        return true;
      }
    }
  }
  if (name) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%" PRId64, timestamp);
    if (notification.setValueForKey(stamp, "_timestamp", NetworkNotification::kTrackChanges)) {
      const std::string stamped = notification.notificationString();
      if (stamped.size() > kHelperTokenLimit) {
        logger().log(80, "The stamped VVM notification is longer than the helper keeps (%zu bytes), not stored",
                     stamped.size());
      } else {
        WdMobileHelperSetVoicemailToken(helper.get(), text(*name).get(), text(stamped).get());
        current = stamped;
      }
    } else {
      logger().log(40, "Failed to set the timestamp for the incoming network notification");
    }
  } else {
    WdMobileHelperClearVoicemailToken(helper.get(), text(current).get());
    if (std::shared_ptr<VoicemailIndicatorModel> model = VoicemailIndicatorModel::getInstance()) {
      model->setVoicemailUrl(current);
    }
  }
  if (NetworkNotification::readsAsUrl(current)) {
    vemo::dict payload;
    payload.set_value("kHvIndicatorsVoiceMailURL", vemo::makeString(current));
    payload.set_value("kHvIndicatorsVoiceMailIsNetworkOriginated", vemo::makeBool(false));
    payload.set_value("kHvIndicatorsVoiceMailIsMWI", vemo::makeBool(false));
    clientEventSink().sendEventToClients(kHvEventIndicatorVoiceMail, payload, vemo::object());
  } else {
    logger().log(40, "Failed to convert the notification text to URL");
  }
  return true;
}
