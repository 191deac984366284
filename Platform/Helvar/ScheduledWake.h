#pragma once
// Scheduled wake-ups: the system leaves suspend at a wall-clock time named by an identifier.
//
//   helvar::scheduleWake("com.example.Refresh", std::chrono::system_clock::now() + std::chrono::hours(24));
//   helvar::cancelScheduledWake("com.example.Refresh");
//
// Each identifier holds one wake: scheduling it again replaces the time, cancelling it removes
// it (an unknown identifier is no error). A wake is a timerfd of CLOCK_REALTIME_ALARM armed at
// the absolute time; nobody reads it, the kernel only wakes the system for it. A process without
// CAP_WAKE_ALARM (or a kernel without alarm timers) writes one line to the Tessaline log the
// first time and schedules no wakes: the caller's own timers still run once the system is awake.
// Every function may be called from any thread.
//
// Tests install a recorder in place of the kernel timers (ScheduledWakeRecorder below).

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace helvar {

void scheduleWake(const std::string& identifier, std::chrono::system_clock::time_point at);
void cancelScheduledWake(const std::string& identifier);

// The time the identifier's wake is armed for, as the kernel holds it; none when it has none
// (also after it passed).
std::optional<std::chrono::system_clock::time_point> scheduledWakeTime(const std::string& identifier);

// While it lives, scheduling and cancelling are recorded here instead of arming timers.
class ScheduledWakeRecorder {
 public:
  struct Call {
    enum Kind { kSchedule, kCancel } kind;
    std::string identifier;
    std::chrono::system_clock::time_point at;  // for kSchedule
    bool operator==(const Call&) const = default;
  };
  ScheduledWakeRecorder();
  ~ScheduledWakeRecorder();
  ScheduledWakeRecorder(const ScheduledWakeRecorder&) = delete;
  ScheduledWakeRecorder& operator=(const ScheduledWakeRecorder&) = delete;

  std::vector<Call> calls() const;

  void record(Call call);

 private:
  mutable std::mutex fLock;
  std::vector<Call> fCalls;
};

namespace testing {
// Makes the next timer creations fail with `error` (0 restores the kernel's answer), and forgets
// that the failure line was written, as a new process would.
void failTimerCreationWith(int error);
}  // namespace testing

}  // namespace helvar
