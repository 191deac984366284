#pragma once
// The radio module's sender of ZIV notifications. It hands each notification to the ZIV
// receivers connected to it, then to the named-event adapters; and it forwards to the receivers
// what named events send back towards the ZIV side (gZIVNotificationsIn).
//
// While it emits on gZIVNotificationsOut it blocks its own forwarding connection, so that the
// adapters' events, which send themselves back as notifications, do not reach the receivers a
// second time.

#include "Source/Events/Signal.h"
#include "ZIV/Source/Common/ZIVNotificationSignals.h"

class ZIVNotificationSender {
 public:
  ZIVNotificationSender();
  ~ZIVNotificationSender();
  ZIVNotificationSender(const ZIVNotificationSender&) = delete;
  ZIVNotificationSender& operator=(const ZIVNotificationSender&) = delete;

  // Logs "Sending internal notification %s (%d) params={%d, %d, %p}" (logger "evt", level 40),
  // emits to the receivers, then on gZIVNotificationsOut with the forwarding blocked.
  void sendNotification(ZIVNotificationHandler::NotificationType type, int first, int second,
                        void* pointer);
  // Emits the four values unchanged to the receivers.
  void forward(ZIVNotificationHandler::NotificationType type, int first, int second, void* pointer);

  // Where ZIV receivers connect.
  ZIVNotificationSignal& receivers() { return fReceivers; }
  // Connects a receiver object; the connection ends when the receiver expires.
  event::Connection connectReceiver(const std::shared_ptr<ZIVNotificationHandler>& receiver);

 private:
  ZIVNotificationSignal fReceivers;
  event::Connection fForwardConnection;
};
