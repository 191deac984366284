#pragma once
// Runs a daemon binary as a child process and waits for its end without sleeping (a pidfd);
// Tests/Support/Files.h waits for what it writes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/Files.h"

namespace wdtest {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  ~DaemonProcess() {
    if (fPid > 0 && !fStatus) {
      ::kill(fPid, SIGKILL);
      waitForExit();
    }
    if (fPidFd >= 0) ::close(fPidFd);
  }

  // Starts `binary` with `args` (argv[0] included) and extra environment entries; a non-zero
  // `openFileLimit` becomes the child's soft and hard descriptor limit before it starts.
  bool start(const std::string& binary, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, rlim_t openFileLimit = 0) {
    fPid = ::fork();
    if (fPid < 0) return false;
    if (fPid == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      if (openFileLimit) {
        rlimit lim{openFileLimit, openFileLimit};
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    fPidFd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
    return fPidFd >= 0;
  }

  pid_t pid() const { return fPid; }
  void signal(int signo) const { ::kill(fPid, signo); }
  // SIGSTOP, returning once every thread of the daemon has stopped (the signal alone returns
  // before they do). False when that did not happen in time.
  bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    ::kill(fPid, SIGSTOP);
    const auto until = std::chrono::steady_clock::now() + timeout;
    const std::string tasks = "/proc/" + std::to_string(fPid) + "/task";
    for (;;) {
      bool all = true;
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') all = false;
      }
      if (all && !ec) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The wait status, or none when the process did not end in time.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (fStatus) return fStatus;
    pollfd p{fPidFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(fPid, &status, 0) != fPid) return std::nullopt;
    fStatus = status;
    return fStatus;
  }
  // The exit code, or -1 when the process did not exit normally (or in time).
  int waitForExitCode(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::optional<int> s = waitForExit(timeout);
    if (!s || !WIFEXITED(*s)) return -1;
    return WEXITSTATUS(*s);
  }

 private:
  pid_t fPid = -1;
  int fPidFd = -1;
  std::optional<int> fStatus;
};

}  // namespace wdtest
