#pragma once
// The one place that fills a Unix-socket address and the one that passes descriptors
// (SCM_RIGHTS), for every layer that talks over Unix-domain sockets; and plain stream sockets by
// path (the companion link's peer socket).
//
// Socket paths live under the platform root, which may be deep (a test's temporary folder): a
// path too long for sun_path is reached through a descriptor of its folder,
// "/proc/self/fd/<n>/<name>", which the address keeps open until it is dropped, so bind or
// connect must happen while the address lives.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstddef>
#include <string>
#include <vector>

namespace plat::sockets {

class UnixAddress {
 public:
  UnixAddress() = default;
  UnixAddress(UnixAddress&& other) noexcept;
  UnixAddress& operator=(UnixAddress&& other) noexcept;
  UnixAddress(const UnixAddress&) = delete;
  UnixAddress& operator=(const UnixAddress&) = delete;
  ~UnixAddress();

  // An address for `hostPath`; 0 or an errno value (ENAMETOOLONG when even the short form does
  // not fit, or the error opening the folder).
  static int make(const std::string& hostPath, UnixAddress* out);
  // The same for `name` in a folder the caller has open already (the descriptor stays the
  // caller's and must outlive the address).
  static int makeIn(const std::string& folderPath, int folderFd, const std::string& name, UnixAddress* out);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&fAddress); }
  socklen_t length() const { return fLength; }
  // What sun_path holds (the path itself, or its "/proc/self/fd/..." form).
  std::string text() const { return fAddress.sun_path; }

 private:
  int fill(const std::string& path);
  sockaddr_un fAddress{};
  socklen_t fLength = 0;
  int fFolderFd = -1;  // owned: the folder of a long path
};

// The most descriptors one record may carry (the kernel's own limit).
constexpr size_t kMaxDescriptors = 253;

// Sends one record made of `iov` with `fds` attached (none: a plain record). MSG_NOSIGNAL is
// always added to `flags`; EINTR is retried. The bytes sent, or -1 with errno (EINVAL for more
// than kMaxDescriptors).
ssize_t sendWithDescriptors(int socket, const iovec* iov, size_t iovCount, const int* fds, size_t fdCount,
                            int flags = 0);

// Receives one record into `iov`, appending to `*fds` every descriptor that came with it (close-on-
// exec, owned by the caller from then on, even when the record is then refused). At most
// `maxFds` are taken; more set MSG_CTRUNC in `*recordFlags` (the kernel closes the rest), as a
// record cut short sets MSG_TRUNC. EINTR is retried. The bytes received (0 at the peer's end),
// or -1 with errno. `sender`, when given, gets the sending process's credentials as the kernel
// reports them on a socket with SO_PASSCRED (pid 0 when none came).
ssize_t receiveWithDescriptors(int socket, const iovec* iov, size_t iovCount, size_t maxFds, std::vector<int>* fds,
                               int* recordFlags, int flags = 0, ucred* sender = nullptr);

// A stream socket listening on `hostPath` with `backlog`, close-on-exec. A socket file left by a
// listener that ended is replaced; one a live listener answers on is not (EADDRINUSE). The
// descriptor, or -1 with errno.
int listenStream(const std::string& hostPath, int backlog);
// A stream socket connected to `hostPath`, close-on-exec; -1 with errno.
int connectStream(const std::string& hostPath);

}  // namespace plat::sockets
