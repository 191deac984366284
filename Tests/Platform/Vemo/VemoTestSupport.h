#pragma once
// Child processes and event recorders for the message-layer tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace vemotest {

inline std::string peerPath() { return std::string(WD_BINARY_DIR) + "/bin/vemo_test_peer"; }
inline std::string vemoctlPath() { return std::string(WD_BINARY_DIR) + "/bin/vemoctl"; }

// A child with its standard output (and error) on a pipe; killed at destruction.
class Child {
 public:
  // `inherit`: {child fd, parent fd} pairs given to the child.
  explicit Child(std::vector<std::string> argv, std::vector<std::pair<int, int>> inherit = {},
                 bool captureStderr = false) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (captureStderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    for (auto [childFd, parentFd] : inherit) posix_spawn_file_actions_adddup2(&fa, parentFd, childFd);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&fPid, args[0], &fa, nullptr, args.data(), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    fOut = out[0];
    fIn = in[1];
  }
  ~Child() {
    kill(SIGKILL);
    wait();
    if (fOut >= 0) ::close(fOut);
    if (fIn >= 0) ::close(fIn);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return fPid; }

  // The next line of output (without the newline); false at the end or after `timeout`.
  bool readLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl = fBuffer.find('\n');
      if (nl != std::string::npos) {
        line = fBuffer.substr(0, nl);
        fBuffer.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(fOut, buf, sizeof buf);
      if (n <= 0) {
        if (fBuffer.empty()) return false;
        line = std::move(fBuffer);
        fBuffer.clear();
        return true;
      }
      fBuffer.append(buf, static_cast<size_t>(n));
    }
  }
  // Everything until the child closes its output.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::string all, line;
    while (readLine(line, timeout)) all += line + "\n";
    return all;
  }

  void kill(int sig) {
    if (fPid > 0 && !fReaped) ::kill(fPid, sig);
  }
  // Exit status (or 128 + signal); -1 when there is no child.
  int wait() {
    if (fPid <= 0) return -1;
    if (!fReaped) {
      int st = 0;
      while (::waitpid(fPid, &st, 0) < 0 && errno == EINTR) {
      }
      fStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      fReaped = true;
    }
    return fStatus;
  }

 private:
  pid_t fPid = -1;
  int fOut = -1;
  int fIn = -1;
  bool fReaped = false;
  int fStatus = -1;
  std::string fBuffer;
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
