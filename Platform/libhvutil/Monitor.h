#pragma once
// A serial execution context: one queue (optionally serialised with a parent monitor's queue),
// a work group counting its outstanding blocks, blocking and non-blocking execution.

#include <chrono>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace hvu::concurrency {

class Monitor {
 public:
  explicit Monitor(std::string name, const Monitor* parent = nullptr);
  virtual ~Monitor();

  const std::string& getName() const { return fName; }
  const dispatch::QueueRef& getQueue() const { return fQueue; }
  const dispatch::GroupRef& getWorkGroup() const { return fWorkGroup; }

  // Posts `block`; it counts in the work group until it has run. The priority is advisory: a
  // monitor's blocks always run in order.
  void executeBlock(dispatch::OnceWork block, dispatch::Priority priority = dispatch::Priority::kDefault);
  // Runs `block` on the monitor and waits for it; timeoutMs < 0 waits without limit. Returns
  // false when the time-out passed first (the block still runs later).
  bool executeBlockAndWait(dispatch::Work block,
                           dispatch::Priority priority = dispatch::Priority::kDefault,
                           long timeoutMs = -1);
  // Posts `block` to the monitor once `group` is empty.
  void notifyOnCompletion(const dispatch::GroupRef& group, dispatch::Priority priority,
                          dispatch::OnceWork block);

  bool isSynchronized() const { return fQueue->isCurrent(); }
  void assertSynchronized() const;

 private:
  std::string fName;
  dispatch::QueueRef fQueue;
  dispatch::GroupRef fWorkGroup;
};

}  // namespace hvu::concurrency
