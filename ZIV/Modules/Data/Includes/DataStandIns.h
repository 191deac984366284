#pragma once
// The record of the packet-data stand-ins that the data service controller calls: each call is
// recorded (PacketDataStandIns.h) with " [off queue]" appended when it did not run on the
// controller's queue, so a test sees both what was called and where.

#include <string>

#include "Platform/Dispatch/Dispatch.h"

void recordControllerStandInCall(const std::string& call);
// The controller's queue, set by the controller at its construction.
void setDataControllerQueue(const dispatch::QueueRef& queue);
