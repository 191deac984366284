#pragma once
// Runs another program of the build as a child process, collecting its standard output (and, when
// asked, its standard error apart), so tests can talk to the code under test from a real second
// process.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wdtest {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv, bool captureStderr = false) {
    int out[2];
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (captureStderr && ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (captureStderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fReader = std::thread([this, fd = out[0]] { collect(fd, fOutput); });
    if (captureStderr) {
      ::close(err[1]);
      fErrorReader = std::thread([this, fd = err[0]] { collect(fd, fErrors); });
    }
  }
  ~ChildProcess() {
    if (fPid > 0 && fStatus < 0) {
      ::kill(fPid, SIGKILL);
      wait(std::chrono::seconds(10));
    }
    if (fReader.joinable()) fReader.join();
    if (fErrorReader.joinable()) fErrorReader.join();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return fPid; }

  // The exit status, or -1 when it is still running after `timeout` (or was killed by a signal).
  int wait(std::chrono::milliseconds timeout) {
    if (fPid <= 0) return -1;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (fStatus < 0) {
      int status = 0;
      pid_t r = ::waitpid(fPid, &status, WNOHANG);
      if (r == fPid) {
        fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fReader.joinable()) fReader.join();
    if (fErrorReader.joinable()) fErrorReader.join();
    return fStatus;
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(fLock);
    return fOutput;
  }
  // Standard error, when captured.
  std::string errors() {
    std::lock_guard<std::mutex> lock(fLock);
    return fErrors;
  }

 private:
  void collect(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(fLock);
      into.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  pid_t fPid = -1;
  int fStatus = -1;
  std::mutex fLock;
  std::string fOutput;
  std::string fErrors;
  std::thread fReader;
  std::thread fErrorReader;
};

}  // namespace wdtest
