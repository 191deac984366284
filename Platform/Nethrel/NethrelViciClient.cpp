#include "Platform/Nethrel/NethrelViciClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"

namespace nethrel {

int ViciConnection::connect(const std::string& devicePath, std::unique_ptr<ViciConnection>* out) {
  plat::sockets::UnixAddress address;
  if (int err = plat::sockets::UnixAddress::make(plat::path(devicePath), &address)) return err;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::connect(fd, address.get(), address.length());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  *out = std::make_unique<ViciConnection>(fd);
  return 0;
}

ViciConnection::ViciConnection(int fd) : fFd(fd) {}

ViciConnection::~ViciConnection() {
  if (fFd >= 0) ::close(fFd);
}

void ViciConnection::shutdown() { ::shutdown(fFd, SHUT_RDWR); }

ViciConnection::Result ViciConnection::send(const vici::Packet& packet) {
  std::vector<uint8_t> bytes;
  if (!vici::encodeSegment(packet, bytes)) return kMalformed;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kClosed;
    sent += static_cast<size_t>(n);
  }
  return kOk;
}

ViciConnection::Result ViciConnection::read(vici::Packet* packet, int timeoutMs) {
  for (;;) {
    size_t used = 0;
    switch (vici::decodeSegment(fBuffer.data(), fBuffer.size(), packet, &used)) {
      case vici::kDecoded:
        fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(used));
        return kOk;
      case vici::kMalformed:
        return kMalformed;  // the stream cannot be followed any further
      case vici::kNeedMore:
        break;
    }
    pollfd p{fFd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return kTimedOut;
    if (rc < 0) return kClosed;
    uint8_t chunk[4096];
    ssize_t n;
    do {
      n = ::recv(fFd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return kClosed;
    fBuffer.insert(fBuffer.end(), chunk, chunk + n);
  }
}

ViciConnection::Result ViciConnection::command(const std::string& name, const vici::Section& body, vici::Section* answer,
                                               int timeoutMs) {
  if (Result r = send({vici::kCmdRequest, name, body}); r != kOk) return r;
  for (;;) {
    vici::Packet reply;
    if (Result r = read(&reply, timeoutMs); r != kOk) return r;
    if (reply.type == vici::kEvent) continue;
    if (reply.type == vici::kCmdUnknown) return kUnknown;
    if (reply.type != vici::kCmdResponse) return kMalformed;
    if (answer) *answer = std::move(reply.body);
    return kOk;
  }
}

ViciConnection::Result ViciConnection::registerEvent(const std::string& name, bool enable, int timeoutMs) {
  if (Result r = send({enable ? vici::kEventRegister : vici::kEventUnregister, name, {}}); r != kOk) return r;
  for (;;) {
    vici::Packet reply;
    if (Result r = read(&reply, timeoutMs); r != kOk) return r;
    if (reply.type == vici::kEvent) continue;
    if (reply.type == vici::kEventUnknown) return kUnknown;
    return reply.type == vici::kEventConfirm ? kOk : kMalformed;
  }
}

ViciEventReader::ViciEventReader(std::unique_ptr<ViciConnection> connection, OnEvent onEvent, OnClosed onClosed)
    : fConnection(std::move(connection)) {
  fThread = std::thread([this, onEvent = std::move(onEvent), onClosed = std::move(onClosed)] {
    for (;;) {
      vici::Packet packet;
      const ViciConnection::Result r = fConnection->read(&packet, -1);
      if (fStopping.load()) return;
      if (r != ViciConnection::kOk) {
        if (onClosed) onClosed();
        return;
      }
      if (packet.type == vici::kEvent && onEvent) onEvent(std::move(packet));
    }
  });
}

ViciEventReader::~ViciEventReader() {
  fStopping = true;
  fConnection->shutdown();
  if (fThread.joinable()) fThread.join();
}

}  // namespace nethrel
