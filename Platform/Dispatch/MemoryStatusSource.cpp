/*
 * Turns memory-pressure events into handler runs on a queue. resume opens the kernel trigger and
 * an eventfd and starts a thread that polls both; fire copies the handler under the lock and posts
 * it. The eventfd carries both test warnings and the stop request, and fStop tells them apart.
 * cancel marks the source first, then wakes and joins the thread, and closes the descriptors last,
 * so none is closed while another thread still polls it.
 */
#include "Platform/Dispatch/MemoryStatusSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Platform/Root/PlatformRoot.h"

namespace dispatch {

namespace {

std::mutex& registryLock() {
  static std::mutex m;
  return m;
}
// Guarded by registryLock. The pointers are weak, so being listed keeps no source alive; expired
// ones are dropped by raiseWarningForTesting.
std::vector<std::weak_ptr<MemoryStatusSource>>& registry() {
  static std::vector<std::weak_ptr<MemoryStatusSource>> sources;
  return sources;
}

// Adds one to the eventfd's counter; several wakes before the thread reads it merge into one
// firing.
void wake(int fd) {
  uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::shared_ptr<MemoryStatusSource> MemoryStatusSource::create(QueueRef queue) {
  return std::shared_ptr<MemoryStatusSource>(new MemoryStatusSource(std::move(queue)));
}

MemoryStatusSource::MemoryStatusSource(QueueRef queue) : fQueue(std::move(queue)) {}

MemoryStatusSource::~MemoryStatusSource() { cancel(); }

void MemoryStatusSource::setEventHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(fLock);
  fHandler = std::move(handler);
}

bool MemoryStatusSource::resume() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    // A repeated call starts no second thread and just reports whether the trigger is open.
    if (fResumed || fCancelled) return fTriggerFd >= 0;
    fResumed = true;
  }
  {
    std::lock_guard<std::mutex> guard(registryLock());
    registry().push_back(weak_from_this());
  }
  fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::string psi = plat::path("/proc/pressure/memory");
  int fd = ::open(psi.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const size_t size = std::strlen(kWarningTrigger) + 1;  // the kernel wants the terminator
    if (::write(fd, kWarningTrigger, size) != static_cast<ssize_t>(size)) {
      ::close(fd);
      fd = -1;
    }
  }
  fTriggerFd = fd;
  // The thread starts even without a trigger, so test warnings still arrive.
  if (fWakeFd >= 0) fThread = std::thread([this] { watch(); });
  return fTriggerFd >= 0;
}

void MemoryStatusSource::watch() {
  // A poll of the trigger (POLLPRI on pressure) and the wake descriptor (a test warning or the
  // cancellation).
  while (!fStop.load()) {
    pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {fTriggerFd, POLLPRI, 0}};
    const nfds_t n = fTriggerFd >= 0 ? 2 : 1;
    int r = ::poll(fds, n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the wake descriptor, or the wake-up sent by cancel would count as a warning.
    if (fStop.load()) return;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      // Reading sets the counter back to zero; otherwise the next poll would return at once.
      while (::read(fWakeFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
      fire();
    }
    if (n == 2 && (fds[1].revents & POLLPRI)) fire();
    if (n == 2 && (fds[1].revents & (POLLERR | POLLNVAL))) {
      ::close(fTriggerFd);  // the trigger went away: only test warnings from now on
      fTriggerFd = -1;
    }
  }
}

void MemoryStatusSource::fire() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> guard(fLock);
    if (fCancelled) return;
    handler = fHandler;
  }
  if (!handler) return;
  std::weak_ptr<MemoryStatusSource> weak = weak_from_this();
  // The task holds the source weakly, so a queued event does not prolong its life, and it looks at
  // fCancelled again because cancel may come between the post and the run.
  fQueue->async([weak, handler] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> guard(self->fLock);
      if (self->fCancelled) return;
    }
    handler();
  });
}

void MemoryStatusSource::cancel() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    if (fCancelled) return;
    fCancelled = true;
  }
  // Set before the wake, or the thread could wake, find it false and go back to an endless poll.
  fStop.store(true);
  if (fWakeFd >= 0) wake(fWakeFd);
  // A thread cannot join itself, so a cancel on the watching thread detaches it instead.
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
  if (fThread.joinable()) fThread.detach();
  if (fTriggerFd >= 0) ::close(fTriggerFd);
  if (fWakeFd >= 0) ::close(fWakeFd);
  fTriggerFd = -1;
  fWakeFd = -1;
}

void MemoryStatusSource::raiseWarningForTesting() {
  std::vector<std::shared_ptr<MemoryStatusSource>> live;
  {
    std::lock_guard<std::mutex> guard(registryLock());
    auto& all = registry();
    for (auto it = all.begin(); it != all.end();) {
      if (auto s = it->lock()) {
        live.push_back(std::move(s));
        ++it;
      } else {
        it = all.erase(it);
      }
    }
  }
  // Runs after registryLock is released, so that lock is not held while a source's own lock is
  // taken.
  for (const auto& s : live) {
    std::lock_guard<std::mutex> guard(s->fLock);
    if (!s->fCancelled && s->fWakeFd >= 0) wake(s->fWakeFd);
  }
}

}  // namespace dispatch
