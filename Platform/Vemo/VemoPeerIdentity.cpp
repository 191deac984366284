// Who is at the other end of a socket: credentials from the kernel, checked against the process
// itself through a pidfd so that a pid reused after the peer exited is never mistaken for it.
//
// What the kernel vouches for is the uid, gid and pid of the process that called connect, taken
// at that moment (SO_PEERCRED): a set-uid program exec'd afterwards does not change them. The
// executable is not recorded at connect; /proc/<pid>/exe tells what the process runs when it is
// read, after any exec since connect. So the policy grants only to entries that name a uid or gid
// (VemoPolicy.h), and the path only narrows which of that user's programs: a process of the same
// user can take over that program in other ways anyway (ptrace, its environment). Each message
// also carries its sender's credentials (SO_PASSCRED on peers): a process the socket was handed
// to, or a child that inherited it, is told from the one that connected (isFromConnectingProcess).

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Vemo/VemoInternal.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vemo {

std::string PeerIdentity::processKey() const {
  return std::to_string(pid) + ":" + std::to_string(startTime);
}

namespace detail {
namespace {

uint64_t readStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name may hold blanks and parentheses: fields are counted after the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Field 3 (state) is the first after ')'; start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  char* end = nullptr;
  unsigned long long v = std::strtoull(field.c_str(), &end, 10);
  return (end && *end == '\0') ? v : 0;
}

std::string readExecutable(pid_t pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  static const std::string kDeleted = " (deleted)";
  if (exe.size() >= kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    return "";  // replaced on disk since it started: not the file the policy names
  }
  return exe;
}

bool stillAlive(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  return r == 0;  // readable means the process has exited
}

}  // namespace

PeerIdentity readPeerIdentity(int sock) {
  PeerIdentity id;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return id;
  id.pid = cred.pid;
  id.uid = cred.uid;
  id.gid = cred.gid;
  if (cred.pid <= 0) return id;

  int pidfd = -1;
  len = sizeof pidfd;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0) {
    // Older kernels: the pid may in principle have been reused already, which the start-time
    // and exit checks below narrow down but cannot rule out.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
  }
  uint64_t start = readStartTime(cred.pid);
  std::string exe = readExecutable(cred.pid);
  bool alive = pidfd >= 0 && stillAlive(pidfd);
  if (pidfd >= 0) ::close(pidfd);
  if (alive && start != 0) {
    id.startTime = start;
    id.executable = exe;
  }
  return id;
}

}  // namespace detail
}  // namespace vemo
