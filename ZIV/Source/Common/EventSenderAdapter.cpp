#include "ZIV/Source/Common/EventSenderAdapter.h"

void EventSenderAdapter::sendEvent(const event::ZIVEvent& event) const {
  if (fSender == nullptr) return;
  fSender->sendEvent(event.fType, static_cast<int32_t>(event.fParams.size()),
                     event.fParams.empty() ? nullptr : event.fParams.data());
}
