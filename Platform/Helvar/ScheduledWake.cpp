/*
 * Arms, replaces, cancels and queries alarm timers that wake the system at a wall-clock time. The
 * armed descriptors sit in one process-wide table, and scheduling, cancelling and querying hold
 * its lock throughout. Scheduling closes the identifier's old timer before it tries a new one, so
 * a failure leaves that identifier without a wake. While a recorder is installed, schedule and
 * cancel calls go to it and leave the table untouched.
 */
#include "Platform/Helvar/ScheduledWake.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "Platform/Tessaline/TsLog.h"

namespace helvar {

namespace {

// Every field is read and written under lock. A descriptor stays in timers from a successful
// arming until closeTimer removes it, so an expired timer is still listed.
struct Wakes {
  std::mutex lock;
  std::map<std::string, int> timers;  // identifier -> armed timerfd
  bool refusedLogged = false;
  int forcedError = 0;
  ScheduledWakeRecorder* recorder = nullptr;
};

Wakes& wakes() {
  static Wakes* w = new Wakes;  // never destroyed: used from any thread at exit
  return *w;
}

// The caller must hold w.lock. Closing the descriptor disarms the timer, and the entry must go
// with it, or a reused descriptor number could be closed later.
void closeTimer(Wakes& w, const std::string& identifier) {
  auto it = w.timers.find(identifier);
  if (it == w.timers.end()) return;
  ::close(it->second);
  w.timers.erase(it);
}

}  // namespace

void scheduleWake(const std::string& identifier, std::chrono::system_clock::time_point at) {
  Wakes& w = wakes();
  std::lock_guard<std::mutex> held(w.lock);
  if (w.recorder) {
    // The recorder takes its own lock inside w.lock; calls() takes just the inner one, so the two
    // cannot deadlock.
    w.recorder->record({ScheduledWakeRecorder::Call::kSchedule, identifier, at});
    return;
  }
  closeTimer(w, identifier);
  int fd = -1;
  int error = w.forcedError;
  if (error == 0) {
    fd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) error = errno;
  }
  // fd is also -1 when a forced error skipped the creation.
  if (fd < 0) {
    if (!w.refusedLogged) {
      w.refusedLogged = true;
      ts::logf(ts::kLogNotice, "Scheduled wakes: no alarm timer (%s; CAP_WAKE_ALARM needed); no wake is scheduled",
               std::strerror(error));
    }
    return;
  }
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec spec{};
  // A time at or before the epoch would disarm the timer; the earliest armable time stands in.
  const int64_t nanos = sinceEpoch > 0 ? sinceEpoch : 1;
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns; the kernel refuses a tv_nsec of a whole
  // second or more.
  spec.it_value.tv_sec = static_cast<time_t>(nanos / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(nanos % 1000000000);
  if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
    ts::logf(ts::kLogNotice, "Scheduled wake %s: the alarm timer could not be armed (%s)", identifier.c_str(),
             std::strerror(errno));
    ::close(fd);
    return;
  }
  w.timers[identifier] = fd;
}

void cancelScheduledWake(const std::string& identifier) {
  Wakes& w = wakes();
  std::lock_guard<std::mutex> held(w.lock);
  if (w.recorder) {
    w.recorder->record({ScheduledWakeRecorder::Call::kCancel, identifier, {}});
    return;
  }
  closeTimer(w, identifier);
}

std::optional<std::chrono::system_clock::time_point> scheduledWakeTime(const std::string& identifier) {
  Wakes& w = wakes();
  std::lock_guard<std::mutex> held(w.lock);
  auto it = w.timers.find(identifier);
  if (it == w.timers.end()) return std::nullopt;
  itimerspec left{};
  if (::timerfd_gettime(it->second, &left) != 0) return std::nullopt;
  if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0) return std::nullopt;  // passed
  // The kernel answers the time left; the wall clock gives it back as a time.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // At 100.9 s with 5.2 s left the sum is 106,100,000,000 ns; one integer needs no carry between
  // seconds and nanoseconds.
  const int64_t at = (static_cast<int64_t>(now.tv_sec) + left.it_value.tv_sec) * 1000000000 + now.tv_nsec +
                     left.it_value.tv_nsec;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(at)));
}

ScheduledWakeRecorder::ScheduledWakeRecorder() {
  Wakes& w = wakes();
  std::lock_guard<std::mutex> held(w.lock);
  w.recorder = this;
}

ScheduledWakeRecorder::~ScheduledWakeRecorder() {
  Wakes& w = wakes();
  std::lock_guard<std::mutex> held(w.lock);
  // A recorder installed later stays in place when an earlier one is destroyed.
  if (w.recorder == this) w.recorder = nullptr;
}

std::vector<ScheduledWakeRecorder::Call> ScheduledWakeRecorder::calls() const {
  std::lock_guard<std::mutex> held(fLock);
  return fCalls;
}

void ScheduledWakeRecorder::record(Call call) {
  std::lock_guard<std::mutex> held(fLock);
  fCalls.push_back(std::move(call));
}

namespace testing {
void failTimerCreationWith(int error) {
  Wakes& w = wakes();
  std::lock_guard<std::mutex> held(w.lock);
  w.forcedError = error;
  w.refusedLogged = false;
}
}  // namespace testing

}  // namespace helvar
