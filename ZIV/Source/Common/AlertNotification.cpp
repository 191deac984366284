#include "ZIV/Source/Common/AlertNotification.h"

#include "Platform/Tessaline/TsSharedRef.h"

TsUserNotificationRef createAlertNotificationOptional(uint32_t timeoutSeconds, TsStringRef header,
                                                      TsStringRef message, TsStringRef button) {
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  if (header != nullptr) TsDictionarySetValue(dict.get(), kTsUserNotificationAlertHeaderKey, header);
  if (message != nullptr) TsDictionarySetValue(dict.get(), kTsUserNotificationAlertMessageKey, message);
  if (button != nullptr) {
    TsDictionarySetValue(dict.get(), kTsUserNotificationDefaultButtonTitleKey, button);
  }
  return TsUserNotificationCreate(static_cast<TsTimeInterval>(timeoutSeconds),
                                  kTsUserNotificationPlainAlertLevel, nullptr, dict.get());
}

TsUserNotificationRef createAlertNotification(uint32_t timeoutSeconds, TsStringRef header,
                                              TsStringRef message, TsStringRef button) {
  // A missing text must not reach the dictionary as a null value.
  return createAlertNotificationOptional(timeoutSeconds, header, message, button);
}
