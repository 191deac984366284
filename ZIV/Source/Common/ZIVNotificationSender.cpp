#include "ZIV/Source/Common/ZIVNotificationSender.h"

#include "Source/Base/ModuleLoggers.h"

namespace {
constexpr uint32_t kZivModuleEvt = 6;
}

ZIVNotificationSender::ZIVNotificationSender() {
  fForwardConnection = gZIVNotificationsIn.connect(
      [this](ZIVNotificationHandler::NotificationType type, int first, int second, void* pointer) {
        forward(type, first, second, pointer);
      });
}

ZIVNotificationSender::~ZIVNotificationSender() {
  // The connection is bound to this object; nothing may reach it once it is gone.
  fForwardConnection.disconnect();
}

void ZIVNotificationSender::sendNotification(ZIVNotificationHandler::NotificationType type,
                                             int first, int second, void* pointer) {
  const hvu::StaticLogger log = makeModuleLogger(kZivModuleEvt);
  HVU_LOG(log, 40,
          "Sending internal notification %s (%d) params={%d, %d, %p}", zivNotificationName(type),
          static_cast<int>(type), first, second, pointer);
  fReceivers(type, first, second, pointer);
  event::ConnectionBlock block(fForwardConnection);
  gZIVNotificationsOut(type, first, second, pointer);
}

void ZIVNotificationSender::forward(ZIVNotificationHandler::NotificationType type, int first,
                                    int second, void* pointer) {
  fReceivers(type, first, second, pointer);
}

event::Connection ZIVNotificationSender::connectReceiver(
    const std::shared_ptr<ZIVNotificationHandler>& receiver) {
  ZIVNotificationHandler* handler = receiver.get();
  return fReceivers.connect(
      [handler](ZIVNotificationHandler::NotificationType type, int first, int second,
                void* pointer) { handler->handleNotification(type, first, second, pointer); },
      std::weak_ptr<void>(receiver));
}
