#pragma once
// The kernel request/reply messages of the helper processes, carried over Unix-domain sockets
// under the platform root.
//
// A message is the byte image an interface layer builds (header, descriptors, NDR record,
// arguments; see Helper/Shared/Client/WdHelperMessages.h) plus what the descriptors stand for:
// out-of-line data blocks and port rights, in descriptor order. The transport moves the bytes
// unchanged except for the header's size and port words, which it sets on receipt: the size word
// holds the inline size that arrived, the remote-port word
// holds the name of the request's reply port (0 when there is none) and the local-port word the
// name of the port the message arrived on.
//
// Every request carries a send-once reply port made for that call. A receiver answers it once
// with `sendReply`; a reply port destroyed without an answer (the receiver gave up or its process
// died) reaches the waiting sender as the send-once notification: a 24-byte header-only message
// with identifier kSendOnceNotificationId.
//
// Services are looked up by name like a bootstrap name server: a listening socket
// "/var/run/<service name>" under the platform root.
//
// Server side:
//   hipc::ServiceListener listener;
//   hipc::ServiceListener::create("com.example.service", &listener);
//   hipc::Port conn; listener.accept(&conn, &peerUid);
//   hipc::Message request; hipc::receive(conn, &request);
//   hipc::sendReply(std::move(request.replyPort), reply);
//
// Client side:
//   hipc::SendRight service; hipc::lookUp("com.example.service", &service);
//   hipc::Message reply; int32_t kr = hipc::sendReceive(service, request, &reply);

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "Platform/HelperIPC/HelperPort.h"

namespace hipc {

// Status codes of the transport ("the kernel's send/receive results"). 0 is success.
enum : int32_t {
  kSuccess = 0,
  kSendInvalidDest = 0x10000003,     // no port, or its receiver is gone
  kSendInvalidData = 0x10000002,     // the message is malformed (sizes, descriptor counts)
  kSendTooLarge = 0x1000000A,        // above the transport's caps
  kSendFailed = 0x10000010,          // any other failure to send
  kRcvPortDied = 0x10004005,         // the port being received on was closed by its peer
  kRcvInvalidData = 0x10004008,      // a frame that is not a well-formed message
  kRcvFailed = 0x10004010,           // any other failure to receive
  kResourceShortage = 6,             // descriptors or memory could not be had
  kUnknownService = 1102,            // bootstrap look-up: no such service
};

// The message identifier of the send-once notification.
inline constexpr int32_t kSendOnceNotificationId = 71;

// Caps of one message on the wire; anything larger is refused by the sender and the receiver.
inline constexpr size_t kMaxMessageBytes = 128 * 1024;  // inline bytes, data blocks and framing
inline constexpr size_t kMaxDataBlocks = 4;
inline constexpr size_t kMaxPorts = 4;
inline constexpr size_t kMinMessageBytes = 24;  // a header

struct Message {
  std::vector<uint8_t> bytes;                   // header first
  std::vector<std::vector<uint8_t>> dataBlocks;  // out-of-line data, in descriptor order
  std::vector<Port> ports;                      // port rights, in descriptor order
  Port replyPort;                               // received requests: the send-once reply right

  // Header words (little-endian) of `bytes`; 0 when the message is shorter than a header.
  int32_t id() const;
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// Bootstrap look-up of a service's port.
int32_t lookUp(std::string_view serviceName, SendRight* servicePort);

// Sends `request` to `destination` with a fresh reply port and waits for the reply, without a
// time-out. The request's data blocks and ports are consumed.
int32_t sendReceive(const SendRight& destination, Message& request, Message* reply);

// Sends a one-way message (no reply port).
int32_t send(const SendRight& destination, Message& message);

// Receives the next message on `port`; kRcvPortDied when the peer closed it.
int32_t receive(const Port& port, Message* message);

// Answers a request's reply port (consumed whatever the outcome).
int32_t sendReply(Port replyPort, Message& reply);

// The descriptor path of a service's socket (before the platform root is applied).
std::string servicePath(std::string_view serviceName);
// A service name is one path component: 1 to 128 bytes of letters, digits, '.', '-' and '_'.
bool isValidServiceName(std::string_view serviceName);

class ServiceListener {
 public:
  ServiceListener() = default;
  ~ServiceListener();
  ServiceListener(ServiceListener&& other) noexcept;
  ServiceListener& operator=(ServiceListener&& other) noexcept;
  ServiceListener(const ServiceListener&) = delete;
  ServiceListener& operator=(const ServiceListener&) = delete;

  // Binds the service's socket (mode 0660, its folder made as needed). A socket left behind by a
  // process that died is replaced; one that answers belongs to a running server and makes this
  // fail with EADDRINUSE. Returns 0 or an errno value.
  static int create(std::string_view serviceName, ServiceListener* out);

  // Waits for the next client. Returns 0 with the connection and the peer's user id (and, when
  // asked, its process id), or an errno value (EBADF after `shutdown`).
  int accept(Port* connection, uid_t* peerUid, pid_t* peerPid = nullptr);
  // Wakes a blocked `accept`, which then fails; for stopping a server thread.
  void shutdown();
  // Removes the socket file; the destructor does it too.
  void close();

  const std::string& hostPath() const { return fHostPath; }

 private:
  Port fSocket;
  std::string fHostPath;
};

}  // namespace hipc
