/*
 * Runs blocks on one serial queue, tied to the parent's queue when there is one. Posted blocks are
 * counted in the work group; blocks waited for, or run on a group's completion, are not.
 */
#include "Platform/libhvutil/Monitor.h"

#include <memory>

namespace hvu::concurrency {

// The queue is made from fName, so fName must stay declared before fQueue.
Monitor::Monitor(std::string name, const Monitor* parent)
    : fName(std::move(name)),
      fQueue(dispatch::createSerialQueue(fName, parent ? parent->getQueue() : nullptr)),
      fWorkGroup(dispatch::Group::create()) {}

Monitor::~Monitor() = default;

void Monitor::executeBlock(dispatch::OnceWork block, dispatch::Priority) {
  fWorkGroup->async(fQueue, std::move(block));
}

bool Monitor::executeBlockAndWait(dispatch::Work block, dispatch::Priority, long timeoutMs) {
  if (timeoutMs < 0) {
    fQueue->sync(block);
    return true;
  }
  // The block could not start while its own queue waits here, so this is fatal.
  if (fQueue->isCurrent()) {
    dispatch::fatal("executeBlockAndWait on monitor '" + fName + "' from its own queue");
  }
  // A group of its own lets the wait end with this block, whatever else is outstanding in
  // fWorkGroup.
  auto done = dispatch::Group::create();
  done->async(fQueue, std::move(block));
  return done->wait(std::chrono::milliseconds(timeoutMs));
}

void Monitor::notifyOnCompletion(const dispatch::GroupRef& group, dispatch::Priority,
                                 dispatch::OnceWork block) {
  group->notify(fQueue, std::move(block));
}

void Monitor::assertSynchronized() const {
  if (!fQueue->isCurrent()) {
    dispatch::fatal("not on monitor '" + fName + "' (running on '" +
                    dispatch::currentQueueLabel() + "')");
  }
}

}  // namespace hvu::concurrency
