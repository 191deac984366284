#pragma once
// Port rights of the helper-process transport. On this system a port is one end of a Unix-domain
// socket: a `Port` owns the descriptor, and a `SendRight` is a shared, copyable reference to a
// port that messages are sent to. A port's name is its descriptor number; 0 stands for "no port".
// Messages are SOCK_SEQPACKET records, so senders on several threads never interleave.
//
//   hipc::Port receive, send;
//   hipc::makePortPair(&receive, &send);     // the receiving end and a right that can be handed on
//   hipc::SendRight server = hipc::SendRight::adopt(std::move(port));
//   hipc::sendReceive(server, request, &reply);
//
// A SendRight keeps its descriptor open for as long as any copy of it lives, so a sender that
// took a copy under a lock can send after the lock is released without racing a close.

#include <cstdint>
#include <memory>

namespace hipc {

class Port {
 public:
  Port() = default;
  // Takes the descriptor. Descriptor 0 is moved to a higher number, since name 0 means none.
  explicit Port(int fd);
  ~Port();
  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool valid() const { return fFd > 0; }
  explicit operator bool() const { return valid(); }
  int fd() const { return fFd; }
  // The name carried in message headers and descriptors; 0 when there is no port.
  uint32_t name() const { return valid() ? static_cast<uint32_t>(fFd) : 0; }
  // Gives the descriptor to the caller.
  int release();
  void reset();

 private:
  int fFd = -1;
};

class SendRight {
 public:
  SendRight() = default;
  static SendRight adopt(Port port);

  bool valid() const { return fShared && fShared->port.valid(); }
  explicit operator bool() const { return valid(); }
  uint32_t name() const { return fShared ? fShared->port.name() : 0; }
  int fd() const { return fShared ? fShared->port.fd() : -1; }
  void reset() { fShared.reset(); }

 private:
  struct Shared {
    Port port;
  };
  std::shared_ptr<Shared> fShared;
};

// A connected pair: `receive` stays with the caller, `send` is handed to the peer in a message.
// Returns 0 or one of the transport's status codes (HelperTransport.h).
int32_t makePortPair(Port* receive, Port* send);

}  // namespace hipc
