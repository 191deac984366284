#pragma once
// What the inter-RAT client reports to its owner, on the client's queue.

#include "ZIV/Modules/Data/Source/DataiRatController/IRatMessage.h"

class DataiRatClientHandler {
 public:
  virtual ~DataiRatClientHandler() = default;
  // The client (re)registered with the coexistence manager: time to replay the state.
  virtual void handleVEMORegistered() = 0;
  // A link preference notification's entries, in order.
  virtual void handleiRatPrefNotification(IRatMessageListRef list) = 0;
};
