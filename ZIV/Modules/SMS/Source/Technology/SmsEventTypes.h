#pragma once
// The notification-SMS record that the event "triggerDCN" carries: how the network is told of
// an emergency call.

#include <cstdint>

namespace sms {

enum NCNStatusSignalingType : int32_t {
  kNCNStatusSignalingCS = 0,
  kNCNStatusSignalingPS = 1,
  kNCNStatusSignalingCSPS = 2,
};

enum NCNStatusCallType : int32_t {
  kNCNStatusCallNone = 0,
  kNCNStatusCallE911Start = 16,
  kNCNStatusCallE911End = 32,
};

}  // namespace sms
