#pragma once
// One running instance of a program per platform root: an exclusive `flock` on a file in the
// root's run folder, held until the process ends. The kernel drops the lock with its holder, so a
// killed process leaves nothing stale behind; the file itself stays and only names the pid of the
// last holder.
//
//   plat::InstanceLock lock = plat::takeInstanceLock("/var/run/Wendmire.lock");
//   if (lock.state == plat::InstanceLock::kHeld) ...  // lock.holder is the running one's pid
//
// Header-only: the daemon and the helper program take it first thing, before any library of
// theirs has done work.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/Root/PlatformRoot.h"

namespace plat {

struct InstanceLock {
  enum State { kTaken, kHeld, kFailed };
  State state = kFailed;
  int fd = -1;          // kTaken: the open lock file, kept open (and locked) for the process's life
  pid_t holder = 0;     // kHeld: the pid written by the holder, 0 when unreadable
  int error = 0;        // kFailed: the errno of what failed
  std::string file;     // the host path of the lock file
};

namespace detail {

inline pid_t readLockHolder(int fd) {
  char buf[24] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  return pid > 0 && end != buf && (*end == '\n' || *end == '\0') ? static_cast<pid_t>(pid) : 0;
}

}  // namespace detail

// Takes the lock on the device path `devicePath` (under the platform root). Its folder is made
// when missing; nothing is made or changed when another process holds the lock.
inline InstanceLock takeInstanceLock(std::string_view devicePath) {
  InstanceLock out;
  out.file = path(devicePath);
  // The folders on the way, as a device has them (only the last ones can be missing here).
  for (size_t slash = out.file.find('/', 1); slash != std::string::npos; slash = out.file.find('/', slash + 1)) {
    std::string folder = out.file.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      out.error = errno;
      return out;
    }
  }
  int fd = ::open(out.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    out.error = errno;
    if (errno == EWOULDBLOCK) {
      out.state = InstanceLock::kHeld;
      out.holder = detail::readLockHolder(fd);
    }
    ::close(fd);
    return out;
  }
  // The pid over the old one, then cut to its length: a reader never sees an empty file.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
    (void)::ftruncate(fd, static_cast<off_t>(pid.size()));
  }
  out.state = InstanceLock::kTaken;
  out.fd = fd;
  return out;
}

// The line a program that did not get its lock writes: "another <program> is running on <root>
// (pid N)", or "cannot take the lock <file>: <error>".
inline std::string describeLockFailure(const InstanceLock& lock, std::string_view program) {
  if (lock.state == InstanceLock::kHeld) {
    return "another " + std::string(program) + " is running on " + root() + " (pid " + std::to_string(lock.holder) +
           ")";
  }
  return "cannot take the lock " + lock.file + ": " + std::strerror(lock.error);
}

}  // namespace plat
