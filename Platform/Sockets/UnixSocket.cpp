#include "Platform/Sockets/UnixSocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace plat::sockets {

UnixAddress::UnixAddress(UnixAddress&& other) noexcept
    : fAddress(other.fAddress), fLength(other.fLength), fFolderFd(std::exchange(other.fFolderFd, -1)) {}

UnixAddress& UnixAddress::operator=(UnixAddress&& other) noexcept {
  if (this != &other) {
    if (fFolderFd >= 0) ::close(fFolderFd);
    fAddress = other.fAddress;
    fLength = other.fLength;
    fFolderFd = std::exchange(other.fFolderFd, -1);
  }
  return *this;
}

UnixAddress::~UnixAddress() {
  if (fFolderFd >= 0) ::close(fFolderFd);
}

int UnixAddress::fill(const std::string& path) {
  if (path.empty() || path.size() >= sizeof fAddress.sun_path) return ENAMETOOLONG;
  std::memset(&fAddress, 0, sizeof fAddress);
  fAddress.sun_family = AF_UNIX;
  std::memcpy(fAddress.sun_path, path.c_str(), path.size() + 1);
  fLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return 0;
}

int UnixAddress::make(const std::string& hostPath, UnixAddress* out) {
  UnixAddress a;
  if (hostPath.size() < sizeof a.fAddress.sun_path) {
    if (int err = a.fill(hostPath); err != 0) return err;
    *out = std::move(a);
    return 0;
  }
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ENAMETOOLONG;
  const std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
  a.fFolderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (a.fFolderFd < 0) return errno;
  if (int err = a.fill("/proc/self/fd/" + std::to_string(a.fFolderFd) + hostPath.substr(slash)); err != 0) return err;
  *out = std::move(a);
  return 0;
}

int UnixAddress::makeIn(const std::string& folderPath, int folderFd, const std::string& name, UnixAddress* out) {
  UnixAddress a;
  if (a.fill(folderPath + "/" + name) != 0) {
    if (folderFd < 0) return ENAMETOOLONG;
    if (int err = a.fill("/proc/self/fd/" + std::to_string(folderFd) + "/" + name); err != 0) return err;
  }
  *out = std::move(a);
  return 0;
}

namespace {
// Room for the most descriptors a record may carry, aligned for the control headers.
union Control {
  cmsghdr header;
  char bytes[CMSG_SPACE(sizeof(int) * kMaxDescriptors) + CMSG_SPACE(sizeof(ucred))];
};
}  // namespace

ssize_t sendWithDescriptors(int socket, const iovec* iov, size_t iovCount, const int* fds, size_t fdCount, int flags) {
  if (fdCount > kMaxDescriptors) {
    errno = EINVAL;
    return -1;
  }
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = iovCount;
  Control control;
  if (fdCount > 0) {
    const size_t bytes = sizeof(int) * fdCount;
    std::memset(control.bytes, 0, CMSG_SPACE(bytes));
    msg.msg_control = control.bytes;
    msg.msg_controllen = CMSG_SPACE(bytes);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(bytes);
    std::memcpy(CMSG_DATA(c), fds, bytes);
  }
  ssize_t n;
  do {
    n = ::sendmsg(socket, &msg, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t receiveWithDescriptors(int socket, const iovec* iov, size_t iovCount, size_t maxFds, std::vector<int>* fds,
                               int* recordFlags, int flags, ucred* sender) {
  if (maxFds > kMaxDescriptors) maxFds = kMaxDescriptors;
  Control control;
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = iovCount;
  // Room for the sender's credentials too: on a socket with SO_PASSCRED they come with every
  // record, and without room the record would look cut short.
  size_t room = (maxFds > 0 ? CMSG_SPACE(sizeof(int) * maxFds) : 0) + (sender ? CMSG_SPACE(sizeof(ucred)) : 0);
  if (room > 0) {
    msg.msg_control = control.bytes;
    msg.msg_controllen = room;
  }
  if (sender) *sender = ucred{};
  ssize_t n;
  do {
    n = ::recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  size_t taken = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (sender && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      std::memcpy(sender, CMSG_DATA(c), sizeof(ucred));
      continue;
    }
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (taken++ < maxFds) {
        fds->push_back(fd);
      } else {
        ::close(fd);  // the control space rounds up: more than asked for may fit
        msg.msg_flags |= MSG_CTRUNC;
      }
    }
  }
  if (recordFlags) *recordFlags = msg.msg_flags;
  return n;
}

int connectStream(const std::string& hostPath) {
  UnixAddress address;
  if (int rc = UnixAddress::make(hostPath, &address)) {
    errno = rc;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (::connect(fd, address.get(), address.length()) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int listenStream(const std::string& hostPath, int backlog) {
  int live = connectStream(hostPath);
  if (live >= 0) {
    ::close(live);
    errno = EADDRINUSE;
    return -1;
  }
  UnixAddress address;
  if (int rc = UnixAddress::make(hostPath, &address)) {
    errno = rc;
    return -1;
  }
  ::unlink(hostPath.c_str());  // a file nobody answers on: an ended listener's
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, address.get(), address.length()) != 0 || ::listen(fd, backlog) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace plat::sockets
