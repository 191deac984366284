#pragma once
// Whether the paired phone is near, as the identity service sees it: the number of devices that
// are the default-paired one and nearby, told to the caller on its queue whenever it changes.
//
//   auto monitor = VyrProximityMonitor::create(queue, [](uint32_t count) { near = count != 0; });
//   monitor->isNearby();   // false until the first count arrives
//
// Logs on "nearby" at 40.

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Dispatch/Dispatch.h"

class VyrProximityMonitor {
 public:
  using Callback = std::function<void(uint32_t devicesCount)>;
  // The callback runs on `queue`, first with the initial count, then with each change.
  static std::shared_ptr<VyrProximityMonitor> create(dispatch::QueueRef queue, Callback callback);

  virtual bool isNearby() = 0;
  virtual uint32_t devicesCount() = 0;
  virtual ~VyrProximityMonitor() = default;
};
