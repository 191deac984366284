#include "Platform/libquorse/QrsTimer.h"

#include <mutex>

namespace {
std::mutex gLock;
dispatch::QueueRef* gQueue = nullptr;  // never freed
}  // namespace

void QrsTimer::timerBootstrap(void*) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gQueue) gQueue = new dispatch::QueueRef(dispatch::createSerialQueue("QrsTimer"));
}

bool QrsTimer::isBootstrapped() {
  std::lock_guard<std::mutex> lock(gLock);
  return gQueue != nullptr;
}

dispatch::QueueRef QrsTimer::getQueue() {
  std::lock_guard<std::mutex> lock(gLock);
  return gQueue ? *gQueue : nullptr;
}
