#pragma once
// Child processes and event recorders for the message-layer tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Vemo/VemoObject.h"
#include "Tests/Support/ChildProcess.h"

namespace vemotest {

inline std::string peerPath() { return std::string(WD_BINARY_DIR) + "/bin/vemo_test_peer"; }
inline std::string vemoctlPath() { return std::string(WD_BINARY_DIR) + "/bin/vemoctl"; }

// A child with its standard output (and error, when asked) on a pipe and a standard input of its
// own; killed at destruction. `inherit`: {child fd, parent fd} pairs given to the child.
class Child : public wdtest::ChildProcess {
 public:
  explicit Child(std::vector<std::string> argv, std::vector<std::pair<int, int>> inherit = {},
                 bool captureStderr = false)
      : ChildProcess(std::move(argv), wdtest::ChildOptions{std::move(inherit), captureStderr, true}) {}
};

// Starts vemo_test_peer serving `service` and waits until it listens.
inline std::unique_ptr<Child> startPeerServer(const std::string& service) {
  auto c = std::make_unique<Child>(std::vector<std::string>{peerPath(), "server", service});
  std::string line;
  if (!c->readLine(line) || line.rfind("ready ", 0) != 0) {
    ADD_FAILURE() << "peer server for " << service << " did not start: " << line;
  }
  return c;
}

// Collects events from any queue; tests wait on a condition, never on time. A handle: copies
// share the events, so a handler may keep one after the test has moved on.
class Recorder {
 public:
  void add(vemo::object event) const {
    {
      std::lock_guard<std::mutex> lock(fState->lock);
      fState->events.push_back(std::move(event));
    }
    fState->cond.notify_all();
  }
  std::function<void(vemo::object)> handler() const {
    auto state = fState;
    return [state](vemo::object e) {
      {
        std::lock_guard<std::mutex> lock(state->lock);
        state->events.push_back(std::move(e));
      }
      state->cond.notify_all();
    };
  }
  // Waits until `pred` holds for the events so far (true) or 20 s pass (false).
  bool waitFor(const std::function<bool(const std::vector<vemo::object>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(fState->lock);
    return fState->cond.wait_for(lock, timeout, [&] { return pred(fState->events); });
  }
  bool waitForCount(size_t n) const {
    return waitFor([n](const std::vector<vemo::object>& e) { return e.size() >= n; });
  }
  bool waitForError(vemo::ErrorCode code) const {
    return waitFor([code](const std::vector<vemo::object>& ev) {
      for (const auto& e : ev) {
        if (e.errorCode() == code) return true;
      }
      return false;
    });
  }
  std::vector<vemo::object> events() const {
    std::lock_guard<std::mutex> lock(fState->lock);
    return fState->events;
  }
  // Lets go of what was recorded (received messages count against their connection until then).
  void clear() const {
    std::vector<vemo::object> gone;
    std::lock_guard<std::mutex> lock(fState->lock);
    gone.swap(fState->events);
  }
  size_t count(vemo::ErrorCode code) const {
    std::lock_guard<std::mutex> lock(fState->lock);
    size_t n = 0;
    for (const auto& e : fState->events) n += e.errorCode() == code;
    return n;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<vemo::object> events;
  };
  std::shared_ptr<State> fState = std::make_shared<State>();
};

}  // namespace vemotest
