#pragma once
// Where ZIV events for clients are delivered: the notification-dispatch thread's run-loop
// sender implements it.

#include <cstdint>

class ZIVEventSender {
 public:
  virtual ~ZIVEventSender() = default;
  // Called on the firing thread; must copy what it keeps.
  virtual void sendEvent(int32_t code, int32_t count, const int32_t* arguments) = 0;
};
