#pragma once
// The events of one connection, waited for by a command-line tool's main thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "Platform/Vemo/VemoConnection.h"
#include "Tools/Common/ToolOptions.h"

namespace tooloptions {

class Inbox {
 public:
  // Never freed: the connection's handler may run until the process ends.
  static Inbox& create() { return *new Inbox; }

  vemo::EventHandler handler() {
    return [this](vemo::object e) {
      {
        std::lock_guard<std::mutex> l(fLock);
        fEvents.push_back(std::move(e));
      }
      fCond.notify_one();
    };
  }

  // The next event; nothing when `deadline` passed first (without one, waits as long as it takes).
  std::optional<vemo::object> next(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    std::unique_lock<std::mutex> l(fLock);
    auto ready = [&] { return !fEvents.empty(); };
    if (deadline) {
      if (!fCond.wait_until(l, *deadline, ready)) return std::nullopt;
    } else {
      fCond.wait(l, ready);
    }
    vemo::object e = std::move(fEvents.front());
    fEvents.pop_front();
    return e;
  }

 private:
  Inbox() = default;
  std::mutex fLock;
  std::condition_variable fCond;
  std::deque<vemo::object> fEvents;
};

// The deadline of "--timeout": none without one.
inline std::optional<std::chrono::steady_clock::time_point> deadlineAfter(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(toNanos(*seconds));
}

}  // namespace tooloptions
