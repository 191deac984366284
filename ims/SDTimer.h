#pragma once
// One of the registration policy's one-shot timers, started in seconds on the daemon's timer
// service; it expires on the manager's queue. Only used on that queue.

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Source/Common/HvTimerService.h"

class SDTimer {
 public:
  SDTimer(std::string name, dispatch::QueueRef queue, std::function<void()> onExpiry)
      : fName(std::move(name)), fQueue(std::move(queue)), fOnExpiry(std::move(onExpiry)) {}
  ~SDTimer() { cancel(); }
  SDTimer(const SDTimer&) = delete;
  SDTimer& operator=(const SDTimer&) = delete;

  // Cancels a running timer first.
  void start(uint32_t seconds);
  void cancel();
  bool isRunning() const { return fRunning; }

 private:
  std::string fName;
  dispatch::QueueRef fQueue;
  std::function<void()> fOnExpiry;
  hvu::TimerPtr fTimer;
  bool fRunning = false;
};
