#pragma once
// Runs another program of the build as a child process, collecting its standard output, so tests
// can talk to the code under test from a real second process.
//
//   wdtest::ChildProcess c({path, "listen", service});          // output read in the background
//   std::string line; c.readLine(line);                           // the next line, waited for
//   ASSERT_EQ(c.wait(20s), 0); EXPECT_EQ(c.output(), "...\n");    // everything it printed
//
// Options: descriptors handed to the child ({child fd, parent fd}), its standard error on the
// same pipe or collected apart (`errors()`), and a standard input of its own (a pipe the test
// holds open) instead of the test's.
// The child is killed and reaped at destruction if it still runs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace wdtest {

struct ChildOptions {
  std::vector<std::pair<int, int>> inherit = {};  // {child fd, parent fd}
  bool captureStderr = false;   // standard error into the same pipe as the output
  bool pipeStdin = false;
  bool separateStderr = false;  // standard error collected apart, read with errors()
};

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {}) {
    int out[2];
    int in[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (options.separateStderr && ::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    if (options.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdin) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.captureStderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (options.separateStderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (auto [childFd, parentFd] : options.inherit) posix_spawn_file_actions_adddup2(&actions, parentFd, childFd);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (options.separateStderr) {
      ::close(err[1]);
      fErrorReader = std::thread([this, fd = err[0]] { collect(fd, fErrors); });
    }
    if (options.pipeStdin) {
      ::close(in[0]);
      fIn = in[1];
    }
    fReader = std::thread([this, fd = out[0]] {
      collect(fd, fOutput);
      {
        std::lock_guard<std::mutex> lock(fLock);
        fEnded = true;
      }
      fChanged.notify_all();
    });
  }
  ~ChildProcess() {
    if (fPid > 0 && fStatus < 0) {
      ::kill(fPid, SIGKILL);
      wait();
    }
    if (fReader.joinable()) fReader.join();
    if (fErrorReader.joinable()) fErrorReader.join();
    if (fIn >= 0) ::close(fIn);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return fPid; }

  // The exit status (128 + signal when killed), or -1 when it is still running after `timeout`.
  int wait(std::chrono::milliseconds timeout) {
    if (fPid <= 0) return -1;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (fStatus < 0) {
      if (reap(WNOHANG)) break;
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fReader.joinable()) fReader.join();
    if (fErrorReader.joinable()) fErrorReader.join();
    return fStatus;
  }
  // Blocks until the child ends; its status, -1 when there is no child.
  int wait() {
    if (fPid <= 0) return -1;
    while (fStatus < 0 && !reap(0)) {
      if (errno != EINTR) break;  // no such child any more: nothing to wait for
    }
    if (fReader.joinable()) fReader.join();
    if (fErrorReader.joinable()) fErrorReader.join();
    return fStatus;
  }

  // Writes `line` and a newline to the child's own standard input (`pipeStdin`); false when
  // it has none or the child closed it.
  bool writeLine(const std::string& line) {
    if (fIn < 0) return false;
    ::signal(SIGPIPE, SIG_IGN);  // a child that has gone fails the write instead
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fIn, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void kill(int sig) {
    if (fPid > 0 && fStatus < 0) ::kill(fPid, sig);
  }

  // Everything printed so far.
  std::string output() {
    std::lock_guard<std::mutex> lock(fLock);
    return fOutput;
  }

  // Everything printed on standard error so far (with `separateStderr`).
  std::string errors() {
    std::lock_guard<std::mutex> lock(fLock);
    return fErrors;
  }

  // The next line not read yet (without the newline); false at the end of the output or after
  // `timeout`. A last line without a newline counts once the output has ended.
  bool readLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(fLock);
    bool ready = fChanged.wait_for(lock, timeout, [&] {
      return fOutput.find('\n', fRead) != std::string::npos || fEnded;
    });
    if (!ready) return false;
    size_t nl = fOutput.find('\n', fRead);
    if (nl == std::string::npos) {
      if (fRead == fOutput.size()) return false;
      line = fOutput.substr(fRead);
      fRead = fOutput.size();
      return true;
    }
    line = fOutput.substr(fRead, nl - fRead);
    fRead = nl + 1;
    return true;
  }
  // The lines not read yet, until the child closes its output (each ended by a newline).
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::string all, line;
    while (readLine(line, timeout)) all += line + "\n";
    return all;
  }

 private:
  // Appends what `fd` yields to `into` until its end, waking readLine at each piece; closes it.
  void collect(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> lock(fLock);
        into.append(buf, static_cast<size_t>(n));
      }
      fChanged.notify_all();
    }
    ::close(fd);
  }

  // True once reaped; false while it runs (WNOHANG) or on an error (errno tells).
  bool reap(int flags) {
    int status = 0;
    errno = 0;
    pid_t r = ::waitpid(fPid, &status, flags);
    if (r != fPid) return false;
    fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t fPid = -1;
  int fStatus = -1;
  int fIn = -1;  // the write end of the child's standard input, when it has its own
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fOutput;
  std::string fErrors;
  size_t fRead = 0;  // how much of fOutput readLine has handed out
  bool fEnded = false;
  std::thread fReader;
  std::thread fErrorReader;
};

}  // namespace wdtest
