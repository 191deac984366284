#pragma once
// The network configuration store's settings object, hosted on the notification-dispatch
// thread's run loop. This build has none yet: instance() answers null.

#include <memory>

#include "Platform/Tessaline/RunLoop.h"

class QcxSettings {
 public:
  static std::shared_ptr<QcxSettings> instance() { return nullptr; }
  void start(ts::RunLoop*) {}
  void stop() {}
};
