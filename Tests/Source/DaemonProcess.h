#pragma once
// Runs a daemon binary as a child process and waits for what it writes, without sleeping:
// lines in a file are awaited with inotify, the end of the process with a pidfd.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace wdtest {

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a file that contain `needle`.
inline std::vector<std::string> linesContaining(const std::string& path, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(readWholeFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Blocks until the file holds `needle` (true) or `timeout` passed (false). The file's folder
// must exist; the file may appear later.
inline bool waitForText(const std::string& path, const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const std::string folder = path.substr(0, path.rfind('/'));
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = false;
  for (;;) {
    if (readWholeFile(path).find(needle) != std::string::npos) {
      found = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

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

  // Starts `binary` with `args` (argv[0] included) and extra environment entries.
  bool start(const std::string& binary, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
    fPid = ::fork();
    if (fPid < 0) return false;
    if (fPid == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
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
