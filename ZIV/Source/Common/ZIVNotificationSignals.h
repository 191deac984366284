#pragma once
// The two process-wide notification signals between the radio-side core and named events.
// Every unit that includes an event header creates them (once for the process) before its
// events.
//   gZIVNotificationsIn:  notifications addressed to the ZIV side (the events' back-bindings
//                         emit here; the radio module's ZIVNotificationSender forwards them).
//   gZIVNotificationsOut: notifications sent by the ZIV side (the adapters that fire named
//                         events listen here).

#include "Source/Events/Signal.h"
#include "ZIV/Source/Common/ZIVNotificationHandler.h"

using ZIVNotificationSignal =
    event::Signal<void(ZIVNotificationHandler::NotificationType, int, int, void*)>;

inline ZIVNotificationSignal gZIVNotificationsIn;
inline ZIVNotificationSignal gZIVNotificationsOut;
