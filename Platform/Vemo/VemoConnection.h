#pragma once
// Connections of the inter-process message service, over Unix-domain sockets.
//
// Kinds:
//  - a named listener holds a service name: its socket is "<platform root>/var/run/vemo/<name>".
//    A name that a live listener holds is refused (null object); a stale socket file is replaced.
//  - an anonymous listener has no name; it is reached only through its endpoints.
//  - a client of a named service, and a client made from an endpoint.
//  - a peer: the server side of one client, handed to the listener's event handler.
//
// Every connection starts suspended. Set its event handler and target queue, then `resume`. The
// handler runs on the target queue (serialised per connection, in arrival order) with:
//  - a dictionary: a message (`dict::remoteConnection`, `createReply`);
//  - a connection (listeners only): a new peer, suspended;
//  - the error kConnectionInterrupted: a named-service client lost its server; it keeps its
//    pending state and reconnects on its next send. Pending replies get this error.
//  - the error kConnectionInvalid: cancelled, refused, broken (peers and endpoint clients whose
//    other side went away), a protocol error, or a send queue past its bound. Delivered once;
//    no event follows it and the handler is released afterwards.
//
// Sending never blocks: a message goes straight to the socket, or waits in the connection's send
// queue while the peer is slow. A queue past kMaxSendQueueBytes or kMaxSendQueueMessages closes
// the connection (one log line, then kConnectionInvalid).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoObject.h"

namespace vemo {

// Bounds of one connection's send queue (messages waiting while the peer does not read).
inline constexpr size_t kMaxSendQueueBytes = 8u << 20;   // 8 MiB
inline constexpr size_t kMaxSendQueueMessages = 4096;

// Bounds of one connection's received messages that its handler has not finished with (a
// message counts until its last reference is dropped). Past either bound the socket is not read
// until the count falls to half, so a flooding peer slows only itself; a peer whose messages stay
// past the bound for kMaxInboundStall is closed (one log line, then kConnectionInvalid).
inline constexpr size_t kMaxInboundMessages = 256;
inline constexpr size_t kMaxInboundBytes = 4u << 20;  // 4 MiB
inline constexpr std::chrono::seconds kMaxInboundStall{30};
// The bounds for all the peers of one user (as the kernel tells it at accept) on one listener
// together: past either, that user's sockets are not read until its count falls to half. A user
// flooding from many connections then holds little more than one connection could.
inline constexpr size_t kMaxInboundMessagesPerUser = 4 * kMaxInboundMessages;
inline constexpr size_t kMaxInboundBytesPerUser = 2 * kMaxInboundBytes;

// A named listener keeps a reserve of kSpareDescriptors. At the process's descriptor limit
// (EMFILE, ENFILE) it gives the reserve back, so the rest of the process goes on working, and
// from then on a new connection only takes the place of a peer that closed: others are refused
// (accepted and closed at once), with one log line per run of refusals giving their count. Once
// enough peers have closed it takes the reserve again. Full even without the reserve, it stops
// polling its socket for kAcceptBackoff.
inline constexpr size_t kSpareDescriptors = 8;
inline constexpr std::chrono::milliseconds kAcceptBackoff{250};

// Folder of the named listeners' sockets, under the platform root.
inline constexpr const char* kServiceFolder = "/var/run/vemo";

// Identity of the process at the other end, taken when the connection was made.
struct PeerIdentity {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // Start time of the process in clock ticks since boot (/proc/<pid>/stat); with the pid it names
  // one process for the life of the system, so a reused pid is a different key. 0 when unknown.
  uint64_t startTime = 0;
  // The executable, read from /proc/<pid>/exe while the process was known to be the peer
  // (checked through its pidfd). Empty when it could not be verified.
  std::string executable;
  bool verified() const { return startTime != 0 && !executable.empty(); }
  // "<pid>:<start time>": equal for every connection of one process, never for another process.
  std::string processKey() const;
};

using EventHandler = std::function<void(object event)>;
using ReplyHandler = std::function<void(object reply)>;

class connection : public object {
 public:
  connection() = default;  // the null object
  explicit connection(const object& other);  // the same connection, or the null object

  // Factories: the null object when the platform refuses (name held by a live listener, bad
  // name, socket failure). `target` may be set later with `setTargetQueue`, before `resume`.
  static connection createListener(std::string_view serviceName, dispatch::QueueRef target = nullptr);
  static connection createAnonymousListener(dispatch::QueueRef target = nullptr);
  static connection createClient(std::string_view serviceName, dispatch::QueueRef target = nullptr);
  static connection createFromEndpoint(const object& endpoint, dispatch::QueueRef target = nullptr);

  // An endpoint of this listener: a value that may travel inside messages (as a descriptor) and
  // be connected to with `createFromEndpoint`, any number of times, in this process or another.
  // The null object for anything but a listener that is not cancelled.
  object createEndpoint() const;

  void setEventHandler(EventHandler handler) const;
  // Before `resume` only; later calls are ignored with a log line. A serial target keeps the
  // connection's events in order; a concurrent one gets a private serial queue in between.
  void setTargetQueue(dispatch::QueueRef target) const;
  // Messages whose delivery queue is idle run at once on the thread that received them (the
  // layer's I/O thread) instead of waking a worker, and so does the work they post to another
  // idle serial queue, after them (dispatch::runWithHandOff); otherwise they are queued as
  // usual, in order. While such work runs, no connection's input is read: for servers whose
  // handlers answer promptly.
  void setInlineDelivery() const;
  void resume() const;
  // Delivers kConnectionInvalid once (after `resume`, if still suspended) and closes the socket;
  // pending replies get kConnectionInvalid. Safe from any queue, more than once.
  void cancel() const;

  // Sends a message (a dictionary), or a reply made by `createReply`. False when the connection
  // is cancelled or invalid, the value cannot travel (a connection or error inside, too large,
  // too deep), a reply was sent before, or a named service cannot be reached.
  bool send(const dict& message) const;
  // Sends a message that expects a reply; `handler` runs once on `queue` (the connection's
  // target when null) with the reply dictionary or an error (interrupted, invalid) — never
  // silence. No time-out here: a reply that never comes is the peer's choice.
  void sendWithReply(const dict& message, dispatch::QueueRef queue, ReplyHandler handler) const;
  // Blocks until the reply arrives or `timeout` passes (kTimedOut). Never call it from a queue
  // the peer's answer depends on.
  object sendWithReplySync(const dict& message, dispatch::Nanos timeout) const;
  // Waits until every queued message has been written to the socket and read by the peer (or
  // the connection closed). False when `timeout` passed first.
  bool flush(dispatch::Nanos timeout) const;

  // Peer identity and permissions. Meaningful on peers (the client process, as a server needs
  // it) and on clients of a named service (the listener's process). A client made from an
  // endpoint made its socket itself, so it reports its own process; listeners report nothing.
  // Entitlements are looked up for peers only.
  pid_t pid() const;
  uid_t uid() const;
  gid_t gid() const;
  PeerIdentity peerIdentity() const;
  // The peer's entitlements from the policy file (VemoPolicy.h): a copy, or the null object when
  // the peer is in no entry or its identity could not be verified.
  dict copyEntitlements() const;
  object copyEntitlement(std::string_view key) const;

  std::string name() const;  // the service name, "" for anonymous ones
  bool isListener() const;
  bool isCancelled() const;

 private:
  explicit connection(std::shared_ptr<detail::Node> node) : object(std::move(node)) {}
  friend struct detail::ConnectionImpl;
  friend struct Access;
};

// True when a received message was sent by the process that made its connection, as the kernel
// reports the sender of each message; false when another process (one the socket was handed to,
// or a child that inherited it) sent it. Permissions of the peer apply only to the former.
bool isFromConnectingProcess(const dict& message);

// Makes an endpoint object from a descriptor of an endpoint socket that reached this process by
// other means (inherited from a launcher); takes ownership of `fd`.
object adoptEndpoint(int fd);

// Log lines of the layer (protocol errors, overflows) go here; default: standard error.
// Levels follow the daemon's: 40 info, 70 warning, 80 error.
using LogHandler = std::function<void(int level, const std::string& line)>;
void setLogHandler(LogHandler handler);

}  // namespace vemo
