// The memory-status source under a temporary root: the trigger it writes, a root without
// pressure information, test warnings on the source's queue, and cancellation.
#include "Platform/Dispatch/MemoryStatusSource.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// The handler calls add() on the queue's thread while the test waits on its own, so the lock
// guards both fields. Once one call arrives off the queue, onQueue stays false.
struct Firings {
  std::mutex lock;
  std::condition_variable cond;
  int count = 0;
  bool onQueue = true;
  void add(bool current) {
    std::lock_guard<std::mutex> g(lock);
    ++count;
    onQueue = onQueue && current;
    cond.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> g(lock);
    // The predicate is checked before sleeping, so a firing that came before the wait still
    // counts. The 30 seconds turn a lost event into a failure instead of a hang.
    return cond.wait_for(g, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

TEST(MemoryStatusSourceTest, WithoutPressureInformationItNeverFiresButTestWarningsArrive) {
  wdtest::TempRoot root;
  dispatch::QueueRef queue = dispatch::createSerialQueue("memory-test");
  Firings firings;
  auto source = dispatch::MemoryStatusSource::create(queue);
  source->setEventHandler([&] { firings.add(queue->isCurrent()); });
  EXPECT_FALSE(source->resume());
  dispatch::MemoryStatusSource::raiseWarningForTesting();
  ASSERT_TRUE(firings.waitFor(1));
  EXPECT_TRUE(firings.onQueue);
  source->cancel();
  dispatch::MemoryStatusSource::raiseWarningForTesting();
  // The queue is serial, so this empty block runs after whatever was queued before it. A warning
  // wrongly queued after cancel() would have been counted by the time count is read.
  queue->sync([] {});
  EXPECT_EQ(firings.count, 1);
}

TEST(MemoryStatusSourceTest, TheWarningTriggerIsWrittenToThePressureFile) {
  wdtest::TempRoot root;
  fs::create_directories(root("/proc/pressure"));
  // The file starts empty, so what is read back below was written by the source.
  std::ofstream(root("/proc/pressure/memory")) << "";
  auto source = dispatch::MemoryStatusSource::create(dispatch::createSerialQueue("memory-test"));
  EXPECT_TRUE(source->resume());
  source->cancel();
  std::ifstream in(root("/proc/pressure/memory"), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The trigger includes its closing NUL, appended separately because a string built from a
  // literal stops at the first NUL. In the kernel's pressure format it asks for 150 ms of stall
  // within a 1 s window.
  EXPECT_EQ(written, std::string("some 150000 1000000") + '\0');
}

TEST(MemoryStatusSourceTest, AnUnresumedOrDestroyedSourceGetsNoWarning) {
  wdtest::TempRoot root;
  dispatch::QueueRef queue = dispatch::createSerialQueue("memory-test");
  Firings firings;
  // One source has a handler but is never resumed; the other is resumed but destroyed at the end
  // of the inner block. Neither may reach the shared counter.
  auto idle = dispatch::MemoryStatusSource::create(queue);
  idle->setEventHandler([&] { firings.add(true); });
  {
    auto gone = dispatch::MemoryStatusSource::create(queue);
    gone->setEventHandler([&] { firings.add(true); });
    gone->resume();
  }
  dispatch::MemoryStatusSource::raiseWarningForTesting();
  queue->sync([] {});
  EXPECT_EQ(firings.count, 0);
}

}  // namespace
