#pragma once
// The direct subscriber of "notifyClientsOfZIVEvent": hands each event's type, parameter count
// and parameters to the process's ZIV event sender, on the firing thread. The adapter shares the
// sender, so an event already inside a copy of the slot when the adapter is disconnected still
// reaches a live sender; the last release may then happen on a firing thread.

#include <memory>

#include "ZIV/Source/Common/ZIVEvent.h"
#include "ZIV/Source/Common/ZIVEventSender.h"

class EventSenderAdapter {
 public:
  explicit EventSenderAdapter(std::shared_ptr<ZIVEventSender> sender) : fSender(std::move(sender)) {}
  // A sender the caller keeps alive for as long as the adapter is connected.
  explicit EventSenderAdapter(ZIVEventSender* sender)
      : fSender(std::shared_ptr<ZIVEventSender>(std::shared_ptr<ZIVEventSender>(), sender)) {}
  void sendEvent(const event::ZIVEvent& event) const;
  void operator()(const event::ZIVEvent& event) const { sendEvent(event); }

 private:
  std::shared_ptr<ZIVEventSender> fSender;
};
