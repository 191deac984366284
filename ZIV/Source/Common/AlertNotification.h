#pragma once
// User-notification alerts at the plain alert level, shown with a time-out in whole seconds.
// The caller owns the notification (TsUserNotificationRelease).

#include <cstdint>

#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUserNotification.h"

// Header, message and default-button texts.
TsUserNotificationRef createAlertNotification(uint32_t timeoutSeconds, TsStringRef header,
                                              TsStringRef message, TsStringRef button);
// The same; each text that is null is left out of the notification's dictionary (with none at
// all the dictionary is empty).
TsUserNotificationRef createAlertNotificationOptional(uint32_t timeoutSeconds, TsStringRef header,
                                                      TsStringRef message, TsStringRef button);
