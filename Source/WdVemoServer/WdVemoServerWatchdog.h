#pragma once
// Probes both request-server queues. Started on the server queue with an endpoint of the server's
// listener.

#include <memory>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoObject.h"

class WdVemoServerWatchdog {
 public:
  static std::shared_ptr<WdVemoServerWatchdog> create(const vemo::object& endpoint, dispatch::QueueRef serverQueue,
                                                      dispatch::QueueRef callbackQueue);
  // A probe that reached the server queue (server queue).
  void checkIn_sync(const vemo::dict& probe);
  void stop();

 private:
  explicit WdVemoServerWatchdog(dispatch::QueueRef serverQueue) : fServerQueue(std::move(serverQueue)) {}
  dispatch::QueueRef fServerQueue;
};
