#pragma once
// The direct subscriber of "notifyClientsOfZIVEvent": hands each event's type, parameter count
// and parameters to the process's ZIV event sender, on the firing thread.

#include "ZIV/Source/Common/ZIVEvent.h"
#include "ZIV/Source/Common/ZIVEventSender.h"

class EventSenderAdapter {
 public:
  explicit EventSenderAdapter(ZIVEventSender* sender) : fSender(sender) {}
  void sendEvent(const event::ZIVEvent& event) const;
  void operator()(const event::ZIVEvent& event) const { sendEvent(event); }

 private:
  ZIVEventSender* fSender;
};
