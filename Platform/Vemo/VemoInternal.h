#pragma once
// Inside the message layer: value nodes, connection state, the I/O thread. Not for other layers.

#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoWire.h"

namespace vemo {

namespace detail {

struct Node {
  explicit Node(Type t) : type(t) {}
  virtual ~Node() = default;
  const Type type;
};

struct ScalarNode : Node {
  explicit ScalarNode(Type t) : Node(t) {}
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
  };
};

struct BytesNode : Node {  // strings and data
  BytesNode(Type t, std::string v) : Node(t), bytes(std::move(v)) {}
  std::string bytes;
};

struct UuidNode : Node {
  explicit UuidNode(const Uuid& v) : Node(Type::kUuid), uuid(v) {}
  Uuid uuid;
};

struct ArrayNode : Node {
  ArrayNode() : Node(Type::kArray) {}
  std::vector<object> items;
};

// One transaction of the keep-alive count for its lifetime.
struct ActivityToken {
  ActivityToken();
  ~ActivityToken();
  ActivityToken(const ActivityToken&) = delete;
  ActivityToken& operator=(const ActivityToken&) = delete;
};

// What a received message that expects a reply needs to be answered.
struct ReplyContext {
  ~ReplyContext();
  std::weak_ptr<ConnectionImpl> connection;
  uint64_t requestId = 0;
  uint64_t generation = 0;  // the socket the request came on
  // Its caller waits on the connection's doorbell until the reply is sent (or the request dropped).
  std::atomic<bool> doorbellWaiter{false};
  std::atomic<bool> replyCreated{false};
  // Busy until the reply is sent (reset by the one sender) or the request and reply are dropped.
  std::unique_ptr<ActivityToken> activity = std::make_unique<ActivityToken>();
};

struct DictNode : Node {
  DictNode() : Node(Type::kDictionary) {}
  std::vector<std::pair<std::string, object>> items;
  std::unordered_map<std::string, size_t> index;  // built once the dictionary grows
  // Received messages: their connection. Weak, so that keeping messages (in a handler's state)
  // never keeps their connection alive in a cycle.
  std::weak_ptr<ConnectionImpl> remote;
  std::shared_ptr<ReplyContext> request;          // received messages that expect a reply
  std::shared_ptr<ReplyContext> inReplyTo;        // replies made by createReply
  std::atomic<bool> replySent{false};
  // Received messages: counts against the connection's inbound bound until it is destroyed.
  std::shared_ptr<struct InboundToken> inbound;
  // Received messages: sent by the process that made the connection (its kernel credentials).
  bool fromConnectingProcess = true;

  static constexpr size_t kIndexFrom = 12;
  ptrdiff_t find(std::string_view key) const;
  void rebuildIndex();
};

struct FdNode : Node {  // descriptors and endpoints
  FdNode(Type t, int f) : Node(t), fd(f) {}
  ~FdNode() override;
  int fd;
};

struct ErrorNode : Node {
  explicit ErrorNode(ErrorCode c) : Node(Type::kError), code(c) {}
  ErrorCode code;
};

// ---------------------------------------------------------------------------------------------
// The I/O thread: one epoll loop per process. Sources are kept alive while registered; their
// descriptors are closed only on this thread (commands), so no other thread ever uses a closed
// or reused descriptor.

struct IoSource {
  virtual ~IoSource() = default;
  virtual void onEvents(uint32_t events) = 0;
};

class IoLoop {
 public:
  static IoLoop& instance();
  uint64_t add(std::shared_ptr<IoSource> source, int fd, uint32_t events);
  void modify(uint64_t id, int fd, uint32_t events);
  // On the I/O thread: forgets the source (the caller closes the descriptor next).
  void remove(uint64_t id, int fd);
  void post(std::function<void()> command);
  // Runs `command` on the I/O thread once `due` has passed (within the millisecond after it).
  void postAt(std::chrono::steady_clock::time_point due, std::function<void()> command);
  bool isIoThread() const;

 private:
  IoLoop();
  void run();
  // Waits for events until `limit` at the latest (or an earlier postAt command), then runs the
  // commands due. epoll_wait's result.
  int wait(epoll_event* events, int max, std::chrono::steady_clock::time_point limit);
  void runDueCommands();
  // Arms the round timer for `at` (the zero time point disarms it); false when it cannot.
  bool armRoundTimer(std::chrono::steady_clock::time_point at);
  // One pass over the ready sources, then the commands posted meanwhile.
  void serve(const epoll_event* events, int n);
 public:
  // The passes so far (I/O thread only).
  uint64_t pass() const { return fPass; }

 private:
  uint64_t fPass = 0;
  // How long one round may go on while input keeps coming (its log lines wait that long at most).
  static constexpr std::chrono::microseconds kRoundSpan{2000};
  // A round that begins this soon after the last one ended waits for more input (requests back to back).
  static constexpr std::chrono::microseconds kBackToBack{500};
  int fEpoll = -1;
  int fWake = -1;
  // Ends a round of requests back to back: armed once a round, so the waits inside it need no
  // timeout of their own (each would arm and cancel a kernel timer per request).
  int fRoundTimer = -1;
  bool fRoundTimerFired = false;  // I/O thread only
  static constexpr uint64_t kRoundTimerId = UINT64_MAX;
  std::mutex fLock;
  std::unordered_map<uint64_t, std::shared_ptr<IoSource>> fSources;
  std::vector<std::function<void()>> fCommands;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> fTimed;
  // While the loop waits: when its wait ends at the latest (postAt wakes it for an earlier one).
  std::chrono::steady_clock::time_point fWaitUntil = std::chrono::steady_clock::time_point::min();
  uint64_t fNextId = 1;
  std::atomic<bool> fWoken{false};
};

// ---------------------------------------------------------------------------------------------

struct SyncWait {
  dispatch::Semaphore done;
  std::mutex lock;
  object result;
  bool finished = false;
};

struct PendingReply {
  dispatch::QueueRef queue;
  ReplyHandler handler;
  std::shared_ptr<SyncWait> sync;
};

struct AcceptorSource;
struct ConnectionImpl;
struct PeerBudget;

// One end of a doorbell socket pair (VemoWire.h): the server's, which it rings, or the client's,
// which a caller waiting for its reply polls (shared, so a poll in progress keeps it open).
struct Doorbell {
  explicit Doorbell(int f) : fd(f) {}
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  const int fd;
  std::atomic<bool> queued{false};  // a ring is queued for the end of the pass or the ringer
};
// A new pair: the server's end, and the client's (for the caller to send and close).
bool makeDoorbell(std::shared_ptr<Doorbell>* serverEnd, int* clientEnd);
// After a message went out to a client with a doorbell: on the I/O thread the ring waits for the
// end of its pass over the ready sources (ringPassEnd), elsewhere it is rung at once.
void ringAfterSend(const std::shared_ptr<Doorbell>& bell);
// The end of a pass of the I/O thread: one ring it rings itself (or hands to a ringer that is
// busy anyway), several the two ringer threads share.
void ringPassEnd();
// Called once by the I/O thread: its rings wait for the ends of its passes.
void batchRingsOnThisThread();
void ringDoorbell(int fd);
// Reads what rang; false once the server's end is closed.
bool drainDoorbell(int fd);

// One user's share of a pass of the I/O thread over the ready sources, for its peers on one
// listener together (I/O thread only, but for its creation). A peer that becomes ready after its
// user's share of the pass is spent is parked: out of the epoll interest, so the ready list holds
// few of that user's sockets and other users' sockets come up within a pass or two however many
// the user has ready. Each pass ends by arming a few parked peers of each user again, oldest first.
// The same parking holds the user's peers while it is over its bound of unhandled messages.
struct UserShare {
  uint64_t pass = 0;  // the pass `reads` counts for
  int reads = 0;
  std::deque<std::weak_ptr<ConnectionImpl>> parked;
  bool listed = false;  // among the users with parked peers
  // Received and not handled yet, by all its peers together (any thread).
  std::atomic<size_t> unhandled{0};
  std::atomic<size_t> unhandledBytes{0};
  std::atomic<bool> heldByBound{false};  // peers parked for the bound: the I/O thread is woken at half
  bool overBound() const {
    return unhandled.load() >= kMaxInboundMessagesPerUser || unhandledBytes.load() >= kMaxInboundBytesPerUser;
  }
  void hold(size_t bytes) {
    unhandled.fetch_add(1);
    unhandledBytes.fetch_add(bytes);
  }
  void release(size_t count, size_t bytes);
};
// The end of a pass: parked peers of each user armed again, a few at a time.
void unparkPeers();

// One received message not yet handled: released with the message's last reference.
struct InboundToken {
  std::weak_ptr<ConnectionImpl> connection;
  size_t bytes = 0;
  ~InboundToken();
};

struct ConnectionImpl : Node, IoSource, std::enable_shared_from_this<ConnectionImpl> {
  enum class Kind : uint8_t { kNamedListener, kAnonymousListener, kNamedClient, kEndpointClient, kPeer };
  enum class Close : uint8_t { kInterrupted, kInvalid };

  ConnectionImpl(Kind k, std::string service);
  ~ConnectionImpl() override;

  const Kind kind;
  const std::string serviceName;

  mutable std::mutex mu;
  // configuration and delivery
  dispatch::QueueRef target;
  dispatch::QueueRef delivery;
  EventHandler handler;
  bool resumed = false;
  bool cancelled = false;
  bool invalid = false;           // closed for good; kConnectionInvalid posted or due
  bool invalidPending = false;    // invalid before resume: delivered at resume
  bool invalidDelivered = false;  // handler saw kConnectionInvalid; nothing more is delivered
  bool inlineDelivery = false;    // messages may run on the receiving thread (setInlineDelivery)
  // socket
  int fd = -1;
  uint64_t ioId = 0;  // non-zero while registered with the I/O loop
  uint64_t generation = 0;
  bool everConnected = false;
  bool closing = false;  // a close is queued on the I/O thread
  bool connecting = false;  // a thread connects a named client's socket, outside `mu`
  // One reader of the socket at a time, so that what is read is delivered in order: the I/O
  // thread, or a caller of sendWithReplySync that waits for its own reply (the only waiter).
  bool ioReading = false;
  bool ownReader = false;
  // Calls that follow each other closely: the last own reader left input unwatched, so that the
  // next call need not stop the I/O thread's watch again. Watched again by the next call that
  // does not read for itself, by a send that is not such a call, or by the hold's sweep once no
  // call came for kInputHoldSpan (the I/O thread sees the end of the socket meanwhile).
  bool inputHeld = false;
  bool holdSweepQueued = false;
  std::chrono::steady_clock::time_point ownReadEnd{};  // when the last own reader stopped
  // The own readers' only: the socket's SO_RCVTIMEO (0: none) and the socket it was set on.
  int64_t receiveTimeoutNs = 0;
  uint64_t receiveTimeoutGeneration = 0;
  int deferredCloseFd = -1;  // closed by the own reader when it stops (it may still poll it)
  // A server's peer: the doorbell it rings (null until the client asks). A client: the doorbell
  // its own reader waits on (null until the server sent one).
  std::shared_ptr<Doorbell> doorbell;
  // A server's peer: requests whose callers wait on the doorbell, not answered yet; while there
  // are any, every message sent rings.
  std::atomic<int64_t> doorbellWaiters{0};
  // A client: how long its last synchronous call waited for its reply; picks how the next waits.
  std::atomic<int64_t> lastRoundTripNs{INT64_MAX};
  std::deque<wire::Frame> sendQueue;
  size_t sendQueueBytes = 0;
  std::map<uint64_t, PendingReply> pending;
  std::condition_variable flushed;
  // inbound flow control: received messages not yet handled (InboundToken)
  size_t inboundCount = 0;
  size_t inboundBytes = 0;
  bool readPaused = false;     // over the bound: the socket is not read until it drains
  bool parked = false;         // its user's share of the pass was spent: not read until unparked
  bool unparkedTurn = false;   // armed again after parking: its next read comes before its user's share
  std::shared_ptr<UserShare> share;  // a peer's: its user's share (set at adoption)
  bool resumePosted = false;
  uint64_t pauseEpoch = 0;     // tells one pause from the next, for the stall timer
  // listeners at the descriptor limit
  std::vector<int> spares;     // a reserve, given back to the process while at the limit
  uint64_t refusedAtLimit = 0; // connections refused in the current episode
  bool atLimit = false;        // an episode is open: connections only replace closed peers
  int64_t peersAtLimit = 0;    // open peers when the limit was reached
  // Open peer sockets of a listener (shared with its peers, which count their close).
  std::shared_ptr<std::atomic<int64_t>> openPeers = std::make_shared<std::atomic<int64_t>>(0);
  int limitError = 0;
  bool acceptPaused = false;   // full even without the reserve: not polled until the back-off ends
  std::function<bool(uid_t)> peerFilter;  // a listener's: users it serves (none: all)
  // A listener's places per user, shared with its peers, which give theirs back when they close.
  std::shared_ptr<PeerBudget> budget;
  int64_t budgetUid = -1;      // a peer's: the user its place is held for
  // identity of the peer
  PeerIdentity identity;
  dict entitlements = dict::nullDict();
  // listeners
  int lockFd = -1;
  std::string socketPath;
  std::vector<std::shared_ptr<AcceptorSource>> acceptors;

  std::atomic<uint64_t> nextId{1};

  std::string describe() const;  // for log lines
  void setPeerSocket(int sock);  // adopts a connected socket and reads the peer's identity

  // Event delivery (ordered per connection).
  void chooseDeliveryQueueLocked();
  void postEvent(object event);
  void deliver(const object& event);

  // Sending.
  // `endsWaiter`: the reply to a request whose caller waits on the doorbell.
  bool sendFrame(wire::Frame&& frame, uint64_t id, PendingReply* pendingReply, bool endsWaiter = false);
  // Connects a named client: `lock` (on `mu`) is released across the blocking connect and held
  // again on return. False when the service cannot be reached or the connection closed meanwhile.
  bool connectUnlocked(std::unique_lock<std::mutex>& lock);
  void registerLocked();
  bool writeQueuedLocked();  // false on a broken socket
  void updateInterestLocked();

  // Closing (closeOnIo runs on the I/O thread only).
  void scheduleClose(Close how, std::string logLine);
  void closeOnIo(Close how, const std::string& logLine);
  void failPending(std::map<uint64_t, PendingReply> pendingReplies, ErrorCode code);

  // I/O thread.
  void onEvents(uint32_t events) override;
  void readMessages();
  void readRecords(int sock);
  enum class Read : uint8_t { kRecord, kRequest, kAgain, kStop };  // kRequest: one that expects a reply
  // Receives and handles one record of `sock` into `buffer`; kStop once the socket is closing.
  // `block`: on the own reader's socket (a client's, blocking), waits up to its receive timeout.
  Read readOne(int sock, std::vector<uint8_t>& buffer, bool block = false);
  // Watches input again when a hold left it unwatched.
  void releaseInputHoldLocked();
  // On the I/O thread: ends a hold no call has renewed within kInputHoldSpan.
  void sweepInputHold();
  void queueHoldSweepLocked(std::chrono::steady_clock::time_point due);
  void closeIfCurrent(int sock, Close how, std::string logLine);
  // sendWithReplySync: reads the socket on the calling thread until `wait` finishes or
  // `deadline` passes, when it may (no other waiter, no other reader); at once otherwise.
  // `onDoorbell`: the request said its caller waits on the doorbell (the server rings for it).
  void readOwnReply(const std::shared_ptr<SyncWait>& wait, dispatch::Time deadline, bool onDoorbell);
  void acceptPeers();
  // True for a request that expects a reply.
  bool handleRecord(const uint8_t* data, size_t length, std::vector<int> fds, const ucred* sender);
  // A doorbell record (VemoWire.h): a client's ask, on a server's peer; a server's doorbell, on a client.
  void handleDoorbell(const object& body);
  // Whether a new peer's user is served and within its cap (then its place is taken: `uid`).
  bool admitPeerSocket(int sock, int64_t* uid);
  void adoptPeer(int sock, int64_t budgetUid);
  bool overInboundBoundLocked() const;
  void pauseReadingLocked();
  void inboundDone(size_t bytes);
  // On the I/O thread: false (and the peer parked) when its user has had its share of the pass.
  bool takeUserShare(int readsSoFar);
  void resumeReadingOnIo();
  uint32_t interestLocked() const;
  bool enterLimitEpisode(int listenFd, int err);
  bool admitAtLimit();
  // The line of an episode of refusals at the descriptor limit (empty without one); its count restarts.
  std::string takeRefusalLineLocked();
  bool takeReserveLocked();
  void releaseReserveLocked();
};

// An endpoint's listening end: receives the sockets that connecting processes send over it.
struct AcceptorSource : IoSource, std::enable_shared_from_this<AcceptorSource> {
  std::weak_ptr<ConnectionImpl> listener;
  int fd = -1;
  uint64_t ioId = 0;
  ~AcceptorSource() override;
  void onEvents(uint32_t events) override;
  void closeOnIo();
};

void log(int level, const std::string& line);
PeerIdentity readPeerIdentity(int sock);
void setCloexec(int fd);
void setNonBlocking(int fd);

}  // namespace detail

struct Access {
  static const std::shared_ptr<detail::Node>& node(const object& o) { return o.fNode; }
  static object wrap(std::shared_ptr<detail::Node> n) { return object(std::move(n)); }
  static connection wrapConnection(std::shared_ptr<detail::ConnectionImpl> c) {
    return connection(std::static_pointer_cast<detail::Node>(std::move(c)));
  }
  static detail::DictNode* dictNode(const object& o) {
    return o.type() == Type::kDictionary ? static_cast<detail::DictNode*>(o.fNode.get()) : nullptr;
  }
  static std::shared_ptr<detail::ConnectionImpl> connectionImpl(const object& o) {
    if (o.type() != Type::kConnection) return nullptr;
    return std::static_pointer_cast<detail::ConnectionImpl>(o.fNode);
  }
};

}  // namespace vemo
