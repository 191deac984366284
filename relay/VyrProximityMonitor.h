#pragma once
// Whether the paired phone is near, as the identity service sees it: the number of devices that
// are the default-paired one and nearby, told to the caller on its queue whenever it changes.
// The interface is the base library's (Source/Base/UpwardFacades.h), so the entitlement driver
// below this library reaches it; this library binds its maker at static initialisation.
//
//   auto monitor = VyrProximityMonitor::create(queue, [](uint32_t count) { near = count != 0; });
//   monitor->isNearby();   // false until the first count arrives
//
// Logs on "nearby" at 40.

#include <memory>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/UpwardFacades.h"

// The identity service's monitor, as the bound maker makes it.
std::shared_ptr<VyrProximityMonitor> makeVyrProximityMonitor(dispatch::QueueRef queue,
                                                             VyrProximityMonitor::Callback callback);
