// Short codes that some carriers route by the caller's location: refused while location services
// are not usable, with an alert that offers the location settings.

#include "Platform/Launchwell/LwApplicationWorkspace.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/LocalizationHandler.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "relay/PhoneServicesControl.h"

using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

hvu::StaticLogger methodLogger(const char* method) { return makeNamedLogger((std::string("ps.ctl:") + method).c_str()); }

TsStringSharedRef localized(const char* key, const char* defaultText) {
  auto k = TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto d = defaultText ? TsStringSharedRef::adopt(TsStringCreateWithCString(defaultText)) : TsStringSharedRef();
  return LocalizationHandler::instance()->copyLocalizedString(TSSTR(kLocalizationTableAlertDialog), k.get(), d.get());
}

}  // namespace

bool PhoneServicesControl::canDialNumber(const std::string& number) {
  if (hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->isLocationServiceAuthorized()) return true;
  auto codes = TsTypeSharedRef::adopt(CopyIMSConfigValue(nullptr, TSSTR("LocalShortCodeNumbers"), nullptr, false));
  if (TsGetTypeID(codes.get()) != kTsTypeIDArray) return true;
  auto array = static_cast<TsArrayRef>(codes.get());
  for (TsIndex i = 0, n = TsArrayGetCount(array); i < n; ++i) {
    TsTypeRef code = TsArrayGetValueAtIndex(array, i);
    if (TsGetTypeID(code) != kTsTypeIDString || TsStringGetView(static_cast<TsStringRef>(code)) != number) continue;
    HVU_LOG(methodLogger("canDialNumber"), 40, "Dialed number matches shortcodeNumber. locationService is disabled");
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    execute([weak, number] {
      if (auto self = weak.lock()) self->showShortCodeLocationAlert(number);
    });
    return false;
  }
  return true;
}

std::string PhoneServicesControl::shortCodeAlertMessage(const std::string& number) {
  if (!number.empty()) {
    if (TsStringSharedRef text = localized("SHORT_CODE_CALLING_WITHOUT_LOCATION", nullptr)) {
      // The text may come from a carrier bundle: the number goes in by plain substitution, never
      // through a format.
      std::string message(TsStringGetView(text.get()));
      size_t at = std::min(message.find("%@"), message.find("%s"));
      if (at != std::string::npos) message.replace(at, 2, number);
      return message;
    }
  }
  TsStringSharedRef missing = localized("SHORT_CODE_CALLING_WITHOUT_LOCATION_AND_MISSING_NUMBER", nullptr);
  return missing ? std::string(TsStringGetView(missing.get())) : std::string();
}

void PhoneServicesControl::showShortCodeLocationAlert(std::string number) {
  assertSynchronized();
  hvu::StaticLogger log = methodLogger("showShortCodeLocationAlert");
  HVU_LOG(log, 40, "%s", ("Show location service off alert. number: '" + number + "'").c_str());
  auto message = TsTypeSharedRef::adopt(TsStringCreateWithCString(shortCodeAlertMessage(number).c_str()));
  TsStringSharedRef cancel = localized("CANCEL", "Cancel");
  TsStringSharedRef settings = localized("SETTINGS", "Settings");
  std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
  // The user may take long to answer: the wait holds a pool worker, not this queue.
  dispatch::globalQueue()->async([weak, message, cancel, settings] {
    TsOptionFlags response = kTsUserNotificationCancelResponse;
    {
      dispatch::BlockingWait waiting;
      TsUserNotificationDisplayAlert(0, 0, nullptr, nullptr, nullptr, nullptr,
                                     static_cast<TsStringRef>(message.get()), cancel.get(), settings.get(), nullptr,
                                     &response);
    }
    if (response != kTsUserNotificationAlternateResponse) return;
    if (auto self = weak.lock()) {
      self->execute([] {
        HVU_LOG(methodLogger("showShortCodeLocationAlert"), 40, "Launch Settings");
        openSensitiveSettingsUrl(TSSTR(kLocationSettingsURL));
      });
    }
  });
}

void PhoneServicesControl::openSensitiveSettingsUrl(TsStringRef url) {
  if (!url) return;
  auto link = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithTsString(url));
  (void)LwApplicationWorkspace::defaultWorkspace().openSensitiveURL(link.get());
}
