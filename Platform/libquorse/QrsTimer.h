#pragma once
// The AT-command library's timers run on one serial queue; timerBootstrap creates it (once; the
// driver argument is accepted for the library's interface and unused here).

#include "Platform/Dispatch/Dispatch.h"

class QrsTimer {
 public:
  static void timerBootstrap(void* driver = nullptr);
  static bool isBootstrapped();
  // The timers' queue; null before timerBootstrap.
  static dispatch::QueueRef getQueue();
};
