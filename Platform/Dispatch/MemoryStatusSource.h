#pragma once
// Memory-status events at the warning level: the kernel's pressure-stall trigger on
// /proc/pressure/memory (under the platform root), watched for POLLPRI on a thread of its own;
// each firing runs the handler on the source's queue.
//
//   auto source = dispatch::MemoryStatusSource::create(dispatch::globalQueue());
//   source->setEventHandler([] { dropCaches(); });
//   if (!source->resume()) { /* no pressure information here: it never fires */ }
//
// A kernel without pressure-stall information (or a root without the file) gives a source that
// never fires; resume says so once per source.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace dispatch {

class MemoryStatusSource : public std::enable_shared_from_this<MemoryStatusSource> {
 public:
  // Some task stalled on memory for 150 ms within a 1 s window.
  static constexpr const char* kWarningTrigger = "some 150000 1000000";

  static std::shared_ptr<MemoryStatusSource> create(QueueRef queue);
  ~MemoryStatusSource();
  MemoryStatusSource(const MemoryStatusSource&) = delete;
  MemoryStatusSource& operator=(const MemoryStatusSource&) = delete;

  // Before resume.
  void setEventHandler(std::function<void()> handler);
  // Starts watching; false when the trigger cannot be set (the source then never fires).
  bool resume();
  // No handler starts afterwards; the watching thread has ended on return.
  void cancel();

  // Fires a warning at every resumed source of this process, as the kernel's trigger would.
  static void raiseWarningForTesting();

 private:
  explicit MemoryStatusSource(QueueRef queue);
  void watch();
  void fire();

  QueueRef fQueue;
  std::function<void()> fHandler;
  std::mutex fLock;
  bool fResumed = false;
  bool fCancelled = false;
  int fTriggerFd = -1;
  int fWakeFd = -1;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

}  // namespace dispatch
