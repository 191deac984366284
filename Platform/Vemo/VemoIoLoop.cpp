// The I/O thread of the message layer, its log hook and small descriptor helpers.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Vemo/VemoInternal.h"

namespace vemo {

namespace {
std::mutex gLogLock;
LogHandler& logHandler() {
  static LogHandler* h = new LogHandler;  // never destroyed: may be used during exit
  return *h;
}
}  // namespace

void setLogHandler(LogHandler handler) {
  std::lock_guard<std::mutex> lock(gLogLock);
  logHandler() = std::move(handler);
}

namespace detail {

void log(int level, const std::string& line) {
  LogHandler h;
  {
    std::lock_guard<std::mutex> lock(gLogLock);
    h = logHandler();
  }
  if (h) {
    h(level, line);
    return;
  }
  std::fprintf(stderr, "vemo: %s\n", line.c_str());
}

void setCloexec(int fd) {
  int f = ::fcntl(fd, F_GETFD);
  if (f >= 0) ::fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

void setNonBlocking(int fd) {
  int f = ::fcntl(fd, F_GETFL);
  if (f >= 0) ::fcntl(fd, F_SETFL, f | O_NONBLOCK);
}

namespace {
thread_local bool tOnIoThread = false;
}

IoLoop& IoLoop::instance() {
  static IoLoop* loop = new IoLoop;  // lives as long as the process
  return *loop;
}

IoLoop::IoLoop() {
  fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fEpoll < 0 || fWake < 0) dispatch::fatal(std::string("vemo: I/O loop: ") + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWake, &ev);
  // steady_clock is CLOCK_MONOTONIC here, so a round's end arms the timer as it stands.
  fRoundTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fRoundTimer >= 0) {
    ev.data.u64 = kRoundTimerId;
    ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fRoundTimer, &ev);
  }
  // A plain thread: the loop must never wait behind queue work.
  std::thread([this] {
    dispatch::setCurrentThreadName("vemo.io");
    tOnIoThread = true;
    batchRingsOnThisThread();
    // A lone request's log lines share a later write, unless WD_LOG_PROMPT asks for every
    // round's lines at its end (someone following the log live; tests that wait for a line).
    const char* prompt = std::getenv("WD_LOG_PROMPT");
    if (!prompt || !*prompt || std::strcmp(prompt, "0") == 0) dispatch::allowLingeringOnThisThread();
    run();
  }).detach();
}

bool IoLoop::isIoThread() const { return tOnIoThread; }

uint64_t IoLoop::add(std::shared_ptr<IoSource> source, int fd, uint32_t events) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(fLock);
    id = fNextId++;
    fSources.emplace(id, std::move(source));
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  if (::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    log(80, std::string("epoll add failed: ") + std::strerror(errno));
    std::lock_guard<std::mutex> lock(fLock);
    fSources.erase(id);
    return 0;
  }
  return id;
}

void IoLoop::modify(uint64_t id, int fd, uint32_t events) {
  if (!id) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  ::epoll_ctl(fEpoll, EPOLL_CTL_MOD, fd, &ev);
}

void IoLoop::remove(uint64_t id, int fd) {
  if (!id) return;
  ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, fd, nullptr);
  std::shared_ptr<IoSource> keep;  // released outside the lock: its destructor may post
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fSources.find(id);
    if (it != fSources.end()) {
      keep = std::move(it->second);
      fSources.erase(it);
    }
  }
  keep.reset();
}

void IoLoop::post(std::function<void()> command) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fCommands.push_back(std::move(command));
  }
  if (!fWoken.exchange(true)) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fWake, &one, sizeof one);
  }
}

void IoLoop::postAt(std::chrono::steady_clock::time_point due, std::function<void()> command) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fTimed.emplace_back(due, std::move(command));
    // The loop looks again before its next wait; one waiting past `due` must be woken.
    wake = !tOnIoThread && due < fWaitUntil;
  }
  if (wake && !fWoken.exchange(true)) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fWake, &one, sizeof one);
  }
}

int IoLoop::wait(epoll_event* events, int max, std::chrono::steady_clock::time_point limit) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    for (const auto& t : fTimed) limit = std::min(limit, t.first);
    fWaitUntil = limit;  // postAt wakes the loop for anything due earlier
  }
  int n;
  if (limit == std::chrono::steady_clock::time_point::max()) {
    n = ::epoll_pwait2(fEpoll, events, max, nullptr, nullptr);
  } else {
    auto left = std::max<std::chrono::nanoseconds>(limit - std::chrono::steady_clock::now(), {});
    timespec ts{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    n = ::epoll_pwait2(fEpoll, events, max, &ts, nullptr);
  }
  int err = errno;
  runDueCommands();
  errno = err;
  return n;
}

void IoLoop::runDueCommands() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fWaitUntil = std::chrono::steady_clock::time_point::min();
    if (fTimed.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < fTimed.size();) {
      if (fTimed[i].first <= now) {
        due.push_back(std::move(fTimed[i].second));
        fTimed[i] = std::move(fTimed.back());
        fTimed.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (auto& c : due) c();
}

void IoLoop::run() {
  constexpr int kBatch = 64;
  constexpr auto kForever = std::chrono::steady_clock::time_point::max();
  epoll_event events[kBatch];
  std::chrono::steady_clock::time_point lastRoundEnd{};
  for (;;) {
    // No polling before sleeping: measured on a shared VM, a polling I/O thread made round trips
    // several times slower, and it would cost a small device its battery.
    // Work left past its rounds (their log lines) bounds the wait; no timer is armed for it.
    const auto lingerDue = dispatch::lingeringWorkDue();
    int n = wait(events, kBatch, lingerDue);
    if (lingerDue != kForever && std::chrono::steady_clock::now() >= lingerDue) dispatch::runLingeringWork();
    if (n < 0) {
      if (errno == EINTR) continue;
      dispatch::fatal(std::string("vemo: epoll_wait: ") + std::strerror(errno));
    }
    {
      // What the round's items leave for later (their log lines) is done once, when the round
      // ends. In a busy stretch (passes over several ready sources) the round goes on while
      // more input is ready at once; a round that began right after the last one ended
      // (requests back to back) also waits for the next input with that work held; both for
      // kRoundSpan at most, so one write serves the stretch instead of each pass. A request
      // after a pause pays neither: its lines go out before the thread next waits.
      dispatch::Round round;
      const auto start = std::chrono::steady_clock::now();
      const auto roundEnd = start + kRoundSpan;
      const bool backToBack = start - lastRoundEnd < kBackToBack;
      bool timerArmed = false;
      fRoundTimerFired = false;
      for (;;) {
        serve(events, n);
        if (!dispatch::roundWorkHeld() || (n < 2 && !backToBack) || fRoundTimerFired) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= roundEnd) break;
        if (backToBack && fRoundTimer >= 0) {
          // The round's end comes as an event: the waits until then have no timeout.
          if (!timerArmed) timerArmed = armRoundTimer(roundEnd);
          n = wait(events, kBatch, timerArmed ? kForever : roundEnd);
        } else {
          n = wait(events, kBatch, backToBack ? roundEnd : now);
        }
        if (n <= 0) break;  // nothing came (or EINTR, which the next wait sees again)
      }
      // A round ended by other means leaves no timer to wake the thread later.
      if (timerArmed && !fRoundTimerFired) armRoundTimer(std::chrono::steady_clock::time_point{});
    }
    lastRoundEnd = std::chrono::steady_clock::now();
  }
}

bool IoLoop::armRoundTimer(std::chrono::steady_clock::time_point at) {
  itimerspec spec{};  // zero: disarmed
  if (at != std::chrono::steady_clock::time_point{}) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  return ::timerfd_settime(fRoundTimer, TFD_TIMER_ABSTIME, &spec, nullptr) == 0;
}

void IoLoop::serve(const epoll_event* events, int n) {
  ++fPass;
  for (int i = 0; i < n; ++i) {
    uint64_t id = events[i].data.u64;
    if (id == 0) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = ::read(fWake, &v, sizeof v);
      continue;
    }
    if (id == kRoundTimerId) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = ::read(fRoundTimer, &v, sizeof v);
      fRoundTimerFired = true;
      continue;
    }
    std::shared_ptr<IoSource> source;
    {
      std::lock_guard<std::mutex> lock(fLock);
      auto it = fSources.find(id);
      if (it != fSources.end()) source = it->second;
    }
    if (source) source->onEvents(events[i].events);
  }
  // Commands (closes) after the events of this pass: a source closed here is not looked up
  // again, since its id is gone.
  std::vector<std::function<void()>> commands;
  {
    std::lock_guard<std::mutex> lock(fLock);
    commands.swap(fCommands);
    fWoken.store(false);
  }
  for (auto& c : commands) c();
  unparkPeers();  // armed now, so the next wait sees those that are ready
  ringPassEnd();  // what this pass sent wakes its clients now
}

}  // namespace detail
}  // namespace vemo
