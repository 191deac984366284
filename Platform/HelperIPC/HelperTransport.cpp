#include "Platform/HelperIPC/HelperTransport.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"

// Wire frame: one SOCK_SEQPACKET record, so a message arrives whole with its descriptors and
// messages of several sending threads never interleave.
//
//   u32 magic "WHP1", u32 inline length, u16 data-block count, u16 port count,
//   u32 flags (bit 0: a reply port is attached), u32 length of each data block,
//   inline bytes, data-block bytes one after the other.
//
// Descriptors (SCM_RIGHTS): the reply port first when attached, then the ports in order.

namespace hipc {
namespace {

constexpr uint32_t kMagic = 0x31504857;  // "WHP1"
constexpr size_t kPrefixBytes = 16;
constexpr uint32_t kFlagReplyPort = 1u << 0;

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t sendErrorFromErrno(int err) {
  switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case EBADF:
    case ENOTSOCK:
    case ECONNREFUSED:
      return kSendInvalidDest;
    case EMSGSIZE:
      return kSendTooLarge;
    case ENOBUFS:
    case ENOMEM:
      return kResourceShortage;
    default:
      return kSendFailed;
  }
}

// Calls `use` with an address for `hostPath` (deep platform roots included); 0 or an errno value.
template <typename F>
int withAddress(const std::string& hostPath, F&& use) {
  plat::sockets::UnixAddress address;
  if (int err = plat::sockets::UnixAddress::make(hostPath, &address); err != 0) return err;
  return use(address);
}

int connectTo(const std::string& hostPath, Port* out) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  Port sock(fd);
  int err = withAddress(hostPath, [&](const plat::sockets::UnixAddress& addr) {
    return ::connect(sock.fd(), addr.get(), addr.length()) == 0 ? 0 : errno;
  });
  if (err != 0) return err;
  *out = std::move(sock);
  return 0;
}

int32_t sendFrame(int fd, Message& message, const Port* replyPort) {
  if (message.bytes.size() < kMinMessageBytes) return kSendInvalidData;
  if (message.dataBlocks.size() > kMaxDataBlocks || message.ports.size() > kMaxPorts) return kSendTooLarge;
  for (const Port& p : message.ports) {
    if (!p.valid()) return kSendInvalidData;
  }
  size_t total = kPrefixBytes + 4 * message.dataBlocks.size() + message.bytes.size();
  for (const auto& block : message.dataBlocks) total += block.size();
  if (total > kMaxMessageBytes) return kSendTooLarge;

  uint8_t prefix[kPrefixBytes + 4 * kMaxDataBlocks];
  putU32(prefix, kMagic);
  putU32(prefix + 4, static_cast<uint32_t>(message.bytes.size()));
  putU16(prefix + 8, static_cast<uint16_t>(message.dataBlocks.size()));
  putU16(prefix + 10, static_cast<uint16_t>(message.ports.size()));
  putU32(prefix + 12, replyPort ? kFlagReplyPort : 0);
  for (size_t i = 0; i < message.dataBlocks.size(); ++i) {
    putU32(prefix + kPrefixBytes + 4 * i, static_cast<uint32_t>(message.dataBlocks[i].size()));
  }

  iovec iov[2 + kMaxDataBlocks];
  size_t n = 0;
  iov[n++] = {prefix, kPrefixBytes + 4 * message.dataBlocks.size()};
  iov[n++] = {message.bytes.data(), message.bytes.size()};
  for (auto& block : message.dataBlocks) {
    if (!block.empty()) iov[n++] = {block.data(), block.size()};
  }

  int fds[kMaxPorts + 1];
  size_t fdCount = 0;
  if (replyPort) fds[fdCount++] = replyPort->fd();
  for (const Port& p : message.ports) fds[fdCount++] = p.fd();
  ssize_t sent = plat::sockets::sendWithDescriptors(fd, iov, n, fds, fdCount);
  if (sent < 0) return sendErrorFromErrno(errno);
  // The rights now travel with the message; ours are released as the kernel's send releases them.
  message.ports.clear();
  message.dataBlocks.clear();
  return kSuccess;
}

int32_t receiveFrame(int fd, uint32_t localName, Message* out) {
  // One buffer per thread: a frame may be up to the cap, and clearing that much for every
  // message would cost more than the message.
  static thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxMessageBytes]);
  iovec iov{buffer.get(), kMaxMessageBytes};
  std::vector<int> received;
  int recordFlags = 0;
  ssize_t got = plat::sockets::receiveWithDescriptors(fd, &iov, 1, kMaxPorts + 1, &received, &recordFlags);
  if (got < 0) return (errno == ECONNRESET || errno == EBADF) ? kRcvPortDied : kRcvFailed;

  // Take every descriptor first, so none leaks whatever the frame turns out to be.
  std::vector<Port> fds;
  for (int r : received) fds.emplace_back(r);
  if (got == 0) return kRcvPortDied;
  if ((recordFlags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return kRcvInvalidData;

  const size_t length = static_cast<size_t>(got);
  const uint8_t* p = buffer.get();
  if (length < kPrefixBytes || getU32(p) != kMagic) return kRcvInvalidData;
  const size_t inlineBytes = getU32(p + 4);
  const size_t blockCount = getU16(p + 8);
  const size_t portCount = getU16(p + 10);
  const uint32_t flags = getU32(p + 12);
  if (blockCount > kMaxDataBlocks || portCount > kMaxPorts || (flags & ~kFlagReplyPort) != 0) return kRcvInvalidData;
  const bool hasReply = (flags & kFlagReplyPort) != 0;
  if (fds.size() != portCount + (hasReply ? 1 : 0)) return kRcvInvalidData;
  size_t offset = kPrefixBytes + 4 * blockCount;
  if (offset > length) return kRcvInvalidData;
  std::vector<size_t> blockSizes(blockCount);
  size_t needed = offset;
  if (inlineBytes < kMinMessageBytes || inlineBytes > length) return kRcvInvalidData;
  needed += inlineBytes;
  for (size_t i = 0; i < blockCount; ++i) {
    blockSizes[i] = getU32(p + kPrefixBytes + 4 * i);
    if (blockSizes[i] > length) return kRcvInvalidData;
    needed += blockSizes[i];
  }
  if (needed != length) return kRcvInvalidData;

  Message m;
  m.bytes.assign(p + offset, p + offset + inlineBytes);
  offset += inlineBytes;
  for (size_t size : blockSizes) {
    m.dataBlocks.emplace_back(p + offset, p + offset + size);
    offset += size;
  }
  size_t next = 0;
  if (hasReply) m.replyPort = std::move(fds[next++]);
  while (next < fds.size()) m.ports.push_back(std::move(fds[next++]));
  putU32(m.bytes.data() + 4, static_cast<uint32_t>(inlineBytes));
  putU32(m.bytes.data() + 8, m.replyPort.name());
  putU32(m.bytes.data() + 12, localName);
  *out = std::move(m);
  return kSuccess;
}

Message sendOnceNotification(uint32_t localName) {
  Message m;
  m.bytes.assign(24, 0);
  putU32(m.bytes.data(), 0);
  putU32(m.bytes.data() + 4, 24);
  putU32(m.bytes.data() + 12, localName);
  putU32(m.bytes.data() + 20, static_cast<uint32_t>(kSendOnceNotificationId));
  return m;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Ports.

Port::Port(int fd) : fFd(fd) {
  if (fFd == 0) {
    fFd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::close(0);
  }
}
Port::~Port() { reset(); }
Port::Port(Port&& other) noexcept : fFd(other.fFd) { other.fFd = -1; }
Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    reset();
    fFd = other.fFd;
    other.fFd = -1;
  }
  return *this;
}
int Port::release() {
  int fd = fFd;
  fFd = -1;
  return fd;
}
void Port::reset() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

SendRight SendRight::adopt(Port port) {
  SendRight right;
  if (port.valid()) {
    right.fShared = std::make_shared<Shared>();
    right.fShared->port = std::move(port);
  }
  return right;
}

int32_t makePortPair(Port* receive, Port* send) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return kResourceShortage;
  *receive = Port(sv[0]);
  *send = Port(sv[1]);
  return kSuccess;
}

int32_t Message::id() const {
  if (bytes.size() < 24) return 0;
  return static_cast<int32_t>(getU32(bytes.data() + 20));
}

// ------------------------------------------------------------------------------------------
// Messages.

int32_t sendReceive(const SendRight& destination, Message& request, Message* reply) {
  if (!destination) return kSendInvalidDest;
  Port replyReceive, replySend;
  int32_t kr = makePortPair(&replyReceive, &replySend);
  if (kr != kSuccess) return kr;
  kr = sendFrame(destination.fd(), request, &replySend);
  replySend.reset();  // only the receiver holds the send-once right now
  if (kr != kSuccess) return kr;
  Message answer;
  kr = receiveFrame(replyReceive.fd(), replyReceive.name(), &answer);
  if (kr == kRcvPortDied) {
    *reply = sendOnceNotification(replyReceive.name());
    return kSuccess;
  }
  if (kr != kSuccess) return kr;
  *reply = std::move(answer);
  return kSuccess;
}

int32_t send(const SendRight& destination, Message& message) {
  if (!destination) return kSendInvalidDest;
  return sendFrame(destination.fd(), message, nullptr);
}

int32_t receive(const Port& port, Message* message) {
  if (!port) return kRcvFailed;
  return receiveFrame(port.fd(), port.name(), message);
}

int32_t sendReply(Port replyPort, Message& reply) {
  if (!replyPort) return kSendInvalidDest;
  return sendFrame(replyPort.fd(), reply, nullptr);
}

// ------------------------------------------------------------------------------------------
// Services.

bool isValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string servicePath(std::string_view serviceName) {
  std::string path = "/var/run/";
  path += serviceName;
  return path;
}

int32_t lookUp(std::string_view serviceName, SendRight* servicePort) {
  if (!isValidServiceName(serviceName)) return kUnknownService;
  Port conn;
  if (connectTo(plat::path(servicePath(serviceName)), &conn) != 0) return kUnknownService;
  *servicePort = SendRight::adopt(std::move(conn));
  return kSuccess;
}

ServiceListener::~ServiceListener() { close(); }
ServiceListener::ServiceListener(ServiceListener&& other) noexcept
    : fSocket(std::move(other.fSocket)), fHostPath(std::move(other.fHostPath)) {
  other.fHostPath.clear();
}
ServiceListener& ServiceListener::operator=(ServiceListener&& other) noexcept {
  if (this != &other) {
    close();
    fSocket = std::move(other.fSocket);
    fHostPath = std::move(other.fHostPath);
    other.fHostPath.clear();
  }
  return *this;
}

int ServiceListener::create(std::string_view serviceName, ServiceListener* out) {
  if (!isValidServiceName(serviceName)) return EINVAL;
  std::string hostPath = plat::path(servicePath(serviceName));
  if (int err = plat::files::makeFolders(plat::files::At::host(hostPath.substr(0, hostPath.rfind('/'))));
      err != 0) {
    return err;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  Port sock(fd);
  auto bindIt = [&]() {
    return withAddress(hostPath, [&](const plat::sockets::UnixAddress& addr) {
      return ::bind(sock.fd(), addr.get(), addr.length()) == 0 ? 0 : errno;
    });
  };
  int err = bindIt();
  if (err == EADDRINUSE) {
    Port probe;
    if (connectTo(hostPath, &probe) == 0) return EADDRINUSE;  // a live server has it
    ::unlink(hostPath.c_str());
    err = bindIt();
  }
  if (err != 0) return err;
  ::chmod(hostPath.c_str(), 0660);
  if (::listen(sock.fd(), 64) != 0) {
    err = errno;
    ::unlink(hostPath.c_str());
    return err;
  }
  out->close();
  out->fSocket = std::move(sock);
  out->fHostPath = std::move(hostPath);
  return 0;
}

int ServiceListener::accept(Port* connection, uid_t* peerUid, pid_t* peerPid) {
  if (!fSocket) return EBADF;
  int fd;
  do {
    fd = ::accept4(fSocket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EINVAL ? EBADF : errno;
  Port conn(fd);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn.fd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno;
  *peerUid = cred.uid;
  if (peerPid) *peerPid = cred.pid;
  *connection = std::move(conn);
  return 0;
}

void ServiceListener::shutdown() {
  if (fSocket) ::shutdown(fSocket.fd(), SHUT_RDWR);
}

void ServiceListener::close() {
  if (!fHostPath.empty()) ::unlink(fHostPath.c_str());
  fHostPath.clear();
  fSocket.reset();
}

}  // namespace hipc
