#include "Platform/Vemo/VemoConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>
#include <utility>

#include <malloc.h>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Vemo/VemoInternal.h"
#include "Platform/Vemo/VemoTesting.h"
#include "Platform/Vemo/VemoPeerBudget.h"
#include "Platform/Vemo/VemoPolicy.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();  // the sanitizer runtime's; it has no header here
#endif

namespace vemo {

using detail::ConnectionImpl;
using detail::IoLoop;
using Kind = ConnectionImpl::Kind;

namespace {

constexpr int kReadsPerWakeup = 64;  // then other sockets get their turn
// Records one user's peers on a listener read in one pass of the I/O thread, all together (a
// lone connection reads as before); then its other ready peers are parked, and this many of them
// are armed again at the end of each pass.
constexpr int kReadsPerUserPass = kReadsPerWakeup;
constexpr int kUnparkedPerPass = 4;
// A synchronous caller whose last round trip was shorter waits on the socket, not the doorbell.
// By default always: measured against the socket, the ring never paid, neither at one client
// (a slow reply's ring costs the caller a poll and a read, the server a send) nor at eight or 32
// on a quiet or a loaded machine, where the ringer's wake-up made the rate fall by a third to
// two thirds while the I/O thread idled (docs/performance.md). Tests still ring.
constexpr int64_t kDirectWaitNs = INT64_MAX;
std::atomic<int64_t> gDirectWaitNs{kDirectWaitNs};
// Synchronous calls this close to each other leave the I/O thread's watch of input stopped
// between them (two epoll_ctl fewer a call); input waits that long at most for the I/O thread.
constexpr std::chrono::microseconds kInputHoldSpan{2000};
constexpr int kConnectTimeoutSeconds = 5;
const char kConnectToken[4] = {'V', 'M', 'O', 'C'};

size_t maxPeersPerUidFromEnvironment() {
  const char* v = std::getenv("WD_VEMO_MAX_CONNECTIONS_PER_UID");
  if (!v || !*v) return kDefaultMaxPeersPerUid;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  return (end && *end == '\0' && n > 0) ? static_cast<size_t>(n) : kDefaultMaxPeersPerUid;
}

}  // namespace

// Connections one user may hold on one listener (its endpoints included): one user then cannot
// take every descriptor (or every place) from the others, whichever listener it fills.
struct detail::PeerBudget {
  std::mutex lock;
  std::unordered_map<uid_t, size_t> open;
  std::unordered_map<uid_t, std::shared_ptr<detail::UserShare>> shares;  // users with open peers
  std::unordered_map<uid_t, uint64_t> refused;  // users at the cap, with what they were refused
  size_t cap = maxPeersPerUid();
  std::string name;  // the listener's, which begins its lines: every listener has a cap of its own
};

namespace {

using detail::PeerBudget;
using detail::UserShare;

// Peers alive in the process, and the most of them since free memory was last given back. When a
// crowd of connections has gone (down to a quarter of the peak, from at least kCrowdPeers) and
// no more have closed for kCrowdGoneQuiet, the allocator's free memory goes back to the system:
// what a flood of connections made the process hold would otherwise stay at its high-water mark.
constexpr int64_t kCrowdPeers = 256;
constexpr auto kCrowdGoneQuiet = std::chrono::milliseconds(500);
std::atomic<int64_t> gLivePeers{0};
std::atomic<int64_t> gPeakPeers{0};
std::atomic<bool> gReleasePending{false};

void releaseFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();  // its allocator stands in for malloc's
#else
  ::malloc_trim(0);
#endif
}

void releaseWhenQuiet(int64_t seen) {
  dispatch::globalQueue()->after(kCrowdGoneQuiet, [seen] {
    const int64_t now = gLivePeers.load();
    if (now != seen) return releaseWhenQuiet(now);  // still closing
    releaseFreeMemory();
    gPeakPeers.store(now);
    gReleasePending.store(false);
  });
}

void peerBorn() {
  const int64_t live = gLivePeers.fetch_add(1) + 1;
  for (int64_t peak = gPeakPeers.load(); live > peak && !gPeakPeers.compare_exchange_weak(peak, live);) {
  }
}

void peerGone() {
  const int64_t live = gLivePeers.fetch_sub(1) - 1;
  const int64_t peak = gPeakPeers.load();
  if (peak < kCrowdPeers || live > peak / 4 || gReleasePending.exchange(true)) return;
  releaseWhenQuiet(live);
}

// Users with parked peers, on the I/O thread (unparkPeers).
std::vector<std::shared_ptr<UserShare>>& usersWithParkedPeers() {
  static auto* users = new std::vector<std::shared_ptr<UserShare>>;  // never destroyed: used at exit
  return *users;
}

// Takes a place for a peer of `uid`; false (and one line per run of refusals) at the cap.
bool takePeerPlace(PeerBudget& b, uid_t uid) {
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(b.lock);
    size_t& open = b.open[uid];
    if (open < b.cap) {
      ++open;
      return true;
    }
    if (b.refused[uid]++ != 0) return false;
    held = open;
  }
  detail::log(80, b.name + ": Refusing connections of uid " + std::to_string(uid) + ": it holds " + std::to_string(held) +
                      ", the most one user may; refused until one closes");
  return false;
}

void givePeerPlace(const std::shared_ptr<PeerBudget>& budget, int64_t uid) {
  if (!budget || uid < 0) return;
  PeerBudget& b = *budget;
  uint64_t refused = 0;
  {
    std::lock_guard<std::mutex> lock(b.lock);
    auto open = b.open.find(static_cast<uid_t>(uid));
    if (open != b.open.end() && --open->second == 0) {
      b.open.erase(open);
      b.shares.erase(static_cast<uid_t>(uid));
    }
    auto r = b.refused.find(static_cast<uid_t>(uid));
    if (r == b.refused.end()) return;
    refused = r->second;
    b.refused.erase(r);
  }
  detail::log(70, b.name + ": Accepting connections of uid " + std::to_string(uid) + " again; " + std::to_string(refused) +
                      " refused");
}

bool validServiceName(std::string_view name) {
  if (name.empty() || name.size() > 96 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string errnoText() { return std::strerror(errno); }

std::shared_ptr<ConnectionImpl> makeImpl(Kind kind, std::string name, dispatch::QueueRef target) {
  auto impl = std::make_shared<ConnectionImpl>(kind, std::move(name));
  impl->target = std::move(target);
  return impl;
}

// Sends one record with its descriptors. Returns the bytes sent or -1 with errno.
ssize_t sendRecord(int fd, const wire::Frame& frame) {
  iovec iov{const_cast<uint8_t*>(frame.bytes.data()), frame.bytes.size()};
  return plat::sockets::sendWithDescriptors(fd, &iov, 1, frame.fds.data(), frame.fds.size(), MSG_DONTWAIT);
}

// Receives one record with its descriptors: the byte count (or -1 with errno) and the record's
// flags (MSG_TRUNC, MSG_CTRUNC). One descriptor more than a record may carry is room enough to
// tell a record with too many. `sender`, when given, gets the kernel's credentials of the sending
// process (sockets with SO_PASSCRED); its pid stays 0 when none came.
// `block`: waits on a blocking socket (up to its receive timeout) instead of failing with EAGAIN.
ssize_t recvRecord(int fd, void* buffer, size_t length, std::vector<int>& fds, int& flags,
                   ucred* sender = nullptr, bool block = false) {
  iovec iov{buffer, length};
  return plat::sockets::receiveWithDescriptors(fd, &iov, 1, wire::kMaxDescriptors + 1, &fds, &flags,
                                               block ? 0 : MSG_DONTWAIT, sender);
}

// Whether a new connection asks its server for a doorbell: only while a threshold is set, since
// no call rides one otherwise (a one-shot client saves the record, the server a socket pair).
bool doorbellWanted() { return gDirectWaitNs.load(std::memory_order_relaxed) != kDirectWaitNs; }

// The first record a client sends: asks the server for a doorbell (VemoWire.h).
wire::Frame doorbellAsk(uint64_t id) {
  wire::Header h;
  h.flags = wire::kFlagDoorbell;
  h.id = id;
  wire::Frame f;
  wire::encode(h, dict(), f);
  return f;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

}  // namespace

namespace detail {

namespace {

// Runs `work` as `q`'s next item when `q` is idle, with what it hands on to other idle queues
// after it, on this thread.
bool runInline(const dispatch::QueueRef& q, const dispatch::Work& work) {
  bool ran = false;
  dispatch::runWithHandOff([&] { ran = q->runIfIdle(work); });
  return ran;
}

// Deliveries made while the I/O thread drains one socket go out together: one post per queue
// instead of one per message, in each queue's order.
struct DeliveryBatch {
  struct Item {
    dispatch::QueueRef queue;
    dispatch::Work work;
    bool inlineOk;
  };
  std::vector<Item> items;

  void flush() {
    if (items.size() == 1) {  // the common case (one request on its socket): nothing to group
      Item& only = items.front();
      if (!only.inlineOk || !runInline(only.queue, only.work)) only.queue->async(std::move(only.work));
      items.clear();
      return;
    }
    std::vector<bool> done(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
      if (done[i]) continue;
      std::vector<dispatch::Work> works;
      bool inlineOk = true;
      for (size_t j = i; j < items.size(); ++j) {
        if (!done[j] && items[j].queue == items[i].queue) {
          works.push_back(std::move(items[j].work));
          inlineOk = inlineOk && items[j].inlineOk;
          done[j] = true;
        }
      }
      dispatch::Work all = works.size() == 1 ? std::move(works[0]) : [works = std::move(works)] {
        for (const auto& w : works) w();
      };
      if (!inlineOk || !runInline(items[i].queue, all)) items[i].queue->async(std::move(all));
    }
    items.clear();
  }
};

thread_local DeliveryBatch* tBatch = nullptr;

// `inlineOk`: the connection lets an idle delivery queue run the event on the receiving thread.
void deliverOn(const dispatch::QueueRef& q, dispatch::Work work, bool inlineOk = false) {
  if (tBatch) {
    tBatch->items.push_back({q, std::move(work), inlineOk});
  } else if (!inlineOk || !runInline(q, work)) {
    q->async(std::move(work));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConnectionImpl

ConnectionImpl::ConnectionImpl(Kind k, std::string service)
    : Node(Type::kConnection), kind(k), serviceName(std::move(service)) {}

ConnectionImpl::~ConnectionImpl() {
  // Only reached when no I/O registration holds the object, so nothing else uses the socket.
  if (fd >= 0) {
    ::close(fd);
    if (kind == Kind::kPeer) openPeers->fetch_sub(1);
  }
  givePeerPlace(budget, budgetUid);
  if (kind == Kind::kPeer && everConnected) peerGone();
  // Messages still held go uncounted from here: no token can reach this connection now.
  if (share && inboundCount > 0) share->release(inboundCount, inboundBytes);
  if (lockFd >= 0) ::close(lockFd);
  for (int d : spares) ::close(d);
}

std::string ConnectionImpl::describe() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
  std::string s = buf;
  if (!serviceName.empty()) s += " " + serviceName;
  switch (kind) {
    case Kind::kNamedListener:
    case Kind::kAnonymousListener: s += " listener"; break;
    case Kind::kPeer: s += " peer pid " + std::to_string(identity.pid); break;
    case Kind::kNamedClient:
    case Kind::kEndpointClient: s += " client"; break;
  }
  return s;
}

void ConnectionImpl::setPeerSocket(int sock) {
  fd = sock;
  if (kind == Kind::kPeer) {
    // Every message then carries the kernel's word on who sent it (see handleRecord).
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }
  identity = readPeerIdentity(sock);
  // Permissions matter to servers only: a client does not ask what its server may do.
  if (kind == Kind::kPeer && identity.verified()) {
    entitlements = policyEntitlementsFor(identity.executable, identity.uid, identity.gid);
  }
}

void ConnectionImpl::chooseDeliveryQueueLocked() {
  if (delivery) return;
  if (target && target->isSerial()) {
    delivery = target;
  } else {
    delivery = dispatch::createSerialQueue("vemo." + (serviceName.empty() ? "connection" : serviceName),
                                           target ? target : dispatch::globalQueue());
  }
}

void ConnectionImpl::postEvent(object event) {
  dispatch::QueueRef q;
  bool inlineOk;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!resumed) return;  // events before resume are only kConnectionInvalid (invalidPending)
    chooseDeliveryQueueLocked();
    q = delivery;
    inlineOk = inlineDelivery && event.isDictionary();
  }
  auto self = shared_from_this();
  auto token = event.isDictionary() ? std::make_shared<ActivityToken>() : nullptr;
  deliverOn(q, [self, event = std::move(event), token] { self->deliver(event); }, inlineOk);
}

void ConnectionImpl::deliver(const object& event) {
  EventHandler h;
  bool last = event.errorCode() == ErrorCode::kConnectionInvalid;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (invalidDelivered) return;
    if (last) {
      invalidDelivered = true;
      h = std::move(handler);  // released after this last call: handlers often hold us
      handler = nullptr;
    } else {
      h = handler;
    }
  }
  if (h) h(event);
}

// ---------------------------------------------------------------------------------------------
// Sending

bool ConnectionImpl::connectUnlocked(std::unique_lock<std::mutex>& lock) {
  // A connect waits while the listener's backlog is full (up to kConnectTimeoutSeconds): sends,
  // cancels and the I/O thread's close path must not wait for it, so it runs without `mu`.
  connecting = true;
  lock.unlock();
  std::string path = plat::path(std::string(kServiceFolder) + "/" + serviceName);
  int s = -1;
  plat::sockets::UnixAddress addr;
  if (plat::sockets::UnixAddress::make(path, &addr) == 0) {  // no folder: no service
    s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      timeval tv{kConnectTimeoutSeconds, 0};
      ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      int r;
      do {
        r = ::connect(s, addr.get(), addr.length());
      } while (r != 0 && errno == EINTR);
      if (r != 0) {
        ::close(s);
        s = -1;
      }
    }
  }
  PeerIdentity peer;
  if (s >= 0) {
    timeval zero{0, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &zero, sizeof zero);
    // Left blocking: every send and the I/O thread's receives pass MSG_DONTWAIT, and a caller
    // waiting for its own reply blocks in its receive (one system call, not a poll and a read).
    peer = readPeerIdentity(s);
  }
  lock.lock();
  connecting = false;
  if (s >= 0 && (cancelled || invalid || closing)) {
    ::close(s);  // closed meanwhile: nobody else ever saw this socket
    s = -1;
  }
  if (s < 0) return false;
  fd = s;
  identity = std::move(peer);
  ++generation;
  everConnected = true;
  if (doorbellWanted()) {
    wire::Frame ask = doorbellAsk(nextId.fetch_add(1));
    sendQueueBytes += ask.bytes.size();
    sendQueue.push_front(std::move(ask));
  }
  // What other senders queued meanwhile goes first, in order; the rest waits for EPOLLOUT.
  if (!writeQueuedLocked()) {
    lock.unlock();
    scheduleClose(Close::kInterrupted, "");
    lock.lock();
    return true;  // the I/O thread reports the broken socket as for any other send
  }
  if (resumed) registerLocked();
  return true;
}

uint32_t ConnectionImpl::interestLocked() const {
  uint32_t out = sendQueue.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT);
  // A caller reads its own reply (or held the watch for the next call): input is not watched.
  if (ownReader || inputHeld) return out;
  // Paused or parked: one-shot, so a hang-up (always reported) fires once instead of every round.
  if (readPaused || parked) return EPOLLONESHOT | out;
  return EPOLLIN | EPOLLRDHUP | out;
}

void ConnectionImpl::registerLocked() {
  if (ioId || fd < 0) return;
  ioId = IoLoop::instance().add(shared_from_this(), fd, interestLocked());
}

void ConnectionImpl::updateInterestLocked() {
  if (!ioId) return;
  IoLoop::instance().modify(ioId, fd, interestLocked());
}

bool ConnectionImpl::writeQueuedLocked() {
  bool ring = false;
  bool ok = true;
  while (!sendQueue.empty()) {
    wire::Frame& f = sendQueue.front();
    ssize_t n = sendRecord(fd, f);
    if (n < 0) {
      ok = errno == EAGAIN || errno == EWOULDBLOCK;
      break;
    }
    ring = ring || f.ringAfter;
    sendQueueBytes -= f.bytes.size();
    sendQueue.pop_front();
  }
  if (ring && doorbell) ringAfterSend(doorbell);
  if (ok && sendQueue.empty()) flushed.notify_all();
  return ok;
}

bool ConnectionImpl::sendFrame(wire::Frame&& frame, uint64_t id, PendingReply* pendingReply, bool endsWaiter) {
  std::unique_lock<std::mutex> lock(mu);
  if (kind == Kind::kPeer && doorbell) {
    // Rings while a caller waits on the doorbell: this message may be what it waits for, or
    // come before it.
    frame.ringAfter = endsWaiter || doorbellWaiters.load() > 0;
  }
  if (endsWaiter) doorbellWaiters.fetch_sub(1);
  // Only a synchronous call reads for itself: anything else may need the I/O thread to read.
  if (!(pendingReply && pendingReply->sync)) releaseInputHoldLocked();
  auto failNow = [&](ErrorCode code) {
    lock.unlock();
    if (pendingReply) {
      std::map<uint64_t, PendingReply> one;
      one.emplace(id, std::move(*pendingReply));
      failPending(std::move(one), code);
    }
    return false;
  };
  if (cancelled || invalid) return failNow(ErrorCode::kConnectionInvalid);
  if (kind == Kind::kNamedListener || kind == Kind::kAnonymousListener) return failNow(ErrorCode::kConnectionInvalid);
  if (fd < 0 || closing) {
    if (kind != Kind::kNamedClient || closing) {
      return failNow(closing && kind == Kind::kNamedClient ? ErrorCode::kConnectionInterrupted
                                                            : ErrorCode::kConnectionInvalid);
    }
    // Not connected: the message waits in the send queue (behind what others queued while a
    // connect is under way), and this sender connects unless another one already does.
    if (sendQueue.size() >= kMaxSendQueueMessages || sendQueueBytes + frame.bytes.size() > kMaxSendQueueBytes) {
      return failNow(ErrorCode::kConnectionInterrupted);
    }
    if (pendingReply) pending.emplace(id, std::move(*pendingReply));
    sendQueueBytes += frame.bytes.size();
    sendQueue.push_back(std::move(frame));
    if (connecting) return true;
    if (connectUnlocked(lock)) return true;
    if (cancelled || invalid || closing) return false;  // the close reports the queued messages
    if (!everConnected) {
      // Refused before it ever worked: the connection is over; the close fails what waits.
      lock.unlock();
      scheduleClose(Close::kInvalid, "");
      return false;
    }
    // The server is still away: every message queued for this connect is lost, as is this one.
    std::map<uint64_t, PendingReply> lost;
    lost.swap(pending);
    sendQueue.clear();
    sendQueueBytes = 0;
    flushed.notify_all();
    lock.unlock();
    failPending(std::move(lost), ErrorCode::kConnectionInterrupted);
    return false;
  }
  if (pendingReply) pending.emplace(id, std::move(*pendingReply));
  if (sendQueue.empty()) {
    ssize_t n = sendRecord(fd, frame);
    if (n >= 0) {
      if (frame.ringAfter && doorbell) ringAfterSend(doorbell);
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      int err = errno;
      lock.unlock();
      if (err == EMSGSIZE || err == ENOBUFS) {
        log(80, describe() + ": message of " + std::to_string(frame.bytes.size()) +
                    " bytes refused by the socket");
        std::map<uint64_t, PendingReply> one;
        {
          std::lock_guard<std::mutex> relock(mu);
          auto it = pending.find(id);
          if (it != pending.end()) {
            one.emplace(id, std::move(it->second));
            pending.erase(it);
          }
        }
        failPending(std::move(one), ErrorCode::kConnectionInvalid);
        return false;
      }
      // The peer is gone: the message is lost, and the I/O thread closes and reports it (this
      // message's reply handler included).
      scheduleClose(kind == Kind::kNamedClient ? Close::kInterrupted : Close::kInvalid, "");
      return false;
    }
  }
  if (sendQueue.size() >= kMaxSendQueueMessages || sendQueueBytes + frame.bytes.size() > kMaxSendQueueBytes) {
    std::string line = describe() + ": peer is not reading; send queue past " +
                       std::to_string(kMaxSendQueueBytes) + " bytes or " +
                       std::to_string(kMaxSendQueueMessages) + " messages; closing";
    lock.unlock();
    scheduleClose(Close::kInvalid, line);
    return false;
  }
  sendQueueBytes += frame.bytes.size();
  sendQueue.push_back(std::move(frame));
  updateInterestLocked();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Closing

void ConnectionImpl::scheduleClose(Close how, std::string logLine) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (closing) return;
    closing = true;
  }
  auto self = shared_from_this();
  IoLoop::instance().post([self, how, line = std::move(logLine)] { self->closeOnIo(how, line); });
}

void ConnectionImpl::failPending(std::map<uint64_t, PendingReply> replies, ErrorCode code) {
  object err = makeError(code);
  for (auto& [id, p] : replies) {
    if (p.sync) {
      {
        std::lock_guard<std::mutex> lock(p.sync->lock);
        if (p.sync->finished) continue;
        p.sync->finished = true;
        p.sync->result = err;
      }
      p.sync->done.signal();
    } else if (p.handler) {
      dispatch::QueueRef q = p.queue ? p.queue : dispatch::globalQueue();
      q->async([h = std::move(p.handler), err] { h(err); });
    }
  }
}

void ConnectionImpl::closeOnIo(Close how, const std::string& logLine) {
  if (!logLine.empty()) log(80, logLine);
  std::map<uint64_t, PendingReply> replies;
  std::vector<std::shared_ptr<AcceptorSource>> oldAcceptors;
  uint64_t id;
  int oldFd;
  bool interrupt;
  bool post;
  {
    std::lock_guard<std::mutex> lock(mu);
    closing = false;
    interrupt = how == Close::kInterrupted && kind == Kind::kNamedClient && !cancelled && !invalid;
    id = ioId;
    oldFd = fd;
    ioId = 0;
    fd = -1;
    inputHeld = false;
    sendQueue.clear();
    sendQueueBytes = 0;
    doorbell.reset();  // a server's end closes (its client sees the end); a client's is the old server's
    replies.swap(pending);
    oldAcceptors.swap(acceptors);
    if (!interrupt) {
      post = !invalid;
      invalid = true;
      if (!resumed && post) {
        invalidPending = true;
        post = false;
      }
    } else {
      post = resumed;
    }
    flushed.notify_all();
  }
  if (oldFd >= 0) {
    IoLoop::instance().remove(id, oldFd);
    std::unique_lock<std::mutex> lock(mu);
    if (ownReader) {
      ::shutdown(oldFd, SHUT_RDWR);  // wakes the reader's poll; it closes the descriptor
      deferredCloseFd = oldFd;
    } else {
      lock.unlock();
      ::close(oldFd);
    }
    if (kind == Kind::kPeer) openPeers->fetch_sub(1);  // peers never read for themselves
    givePeerPlace(budget, std::exchange(budgetUid, -1));
  }
  for (auto& a : oldAcceptors) a->closeOnIo();
  if (kind == Kind::kNamedListener) {
    std::lock_guard<std::mutex> lock(mu);
    if (atLimit && refusedAtLimit > 0) {
      log(80, takeRefusalLineLocked());
      atLimit = false;
    }
    releaseReserveLocked();
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
    socketPath.clear();
    if (lockFd >= 0) ::close(lockFd);  // releases the name
    lockFd = -1;
  }
  failPending(std::move(replies), interrupt ? ErrorCode::kConnectionInterrupted : ErrorCode::kConnectionInvalid);
  if (post) postEvent(makeError(interrupt ? ErrorCode::kConnectionInterrupted : ErrorCode::kConnectionInvalid));
}

// ---------------------------------------------------------------------------------------------
// I/O thread

void ConnectionImpl::onEvents(uint32_t events) {
  if (kind == Kind::kNamedListener) {
    acceptPeers();
    return;
  }
  bool paused;
  {
    std::lock_guard<std::mutex> lock(mu);
    paused = readPaused || parked;
  }
  if (events & EPOLLOUT) {
    std::unique_lock<std::mutex> lock(mu);
    if (fd >= 0) {
      if (!writeQueuedLocked()) {
        lock.unlock();
        scheduleClose(kind == Kind::kNamedClient ? Close::kInterrupted : Close::kInvalid, "");
        return;
      }
      // A paused socket that hung up stays disarmed until reading resumes and sees the end.
      if (!paused || !(events & (EPOLLHUP | EPOLLERR))) updateInterestLocked();
    }
  }
  if (paused) return;  // what is left is read once the handler has caught up
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) readMessages();
}

void ConnectionImpl::readMessages() {
  int sock;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (closing || ownReader) return;  // an own reader has the socket; it gives it back
    sock = fd;
    if (sock >= 0) ioReading = true;
  }
  if (sock < 0) return;
  DeliveryBatch batch;
  tBatch = &batch;
  readRecords(sock);
  tBatch = nullptr;
  batch.flush();
  std::lock_guard<std::mutex> lock(mu);
  ioReading = false;  // only after the batch is out: a reader after us delivers after it
}

void ConnectionImpl::readRecords(int sock) {
  // One buffer for the I/O thread: a record larger than the cap is cut (MSG_TRUNC) and refused.
  static thread_local std::vector<uint8_t> buffer(wire::kMaxMessageBytes + 1);
  for (int i = 0; i < kReadsPerWakeup; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (overInboundBoundLocked()) {
        pauseReadingLocked();
        return;
      }
      if (parked) return;
    }
    if (share && !takeUserShare(i)) return;
    Read r = readOne(sock, buffer);
    if (r != Read::kRecord && r != Read::kRequest) return;
    // A request that waits for its reply is mostly alone on its socket: another receive would
    // find nothing. Anything after it keeps the socket ready, and the next pass reads it.
    if (r == Read::kRequest) return;
    std::lock_guard<std::mutex> lock(mu);
    if (closing || fd < 0) return;
  }
}

void ConnectionImpl::closeIfCurrent(int sock, Close how, std::string logLine) {
  {
    // An own reader's socket may have been closed and replaced meanwhile: that is reported.
    std::lock_guard<std::mutex> lock(mu);
    if (fd != sock) return;
  }
  scheduleClose(how, std::move(logLine));
}

ConnectionImpl::Read ConnectionImpl::readOne(int sock, std::vector<uint8_t>& buffer, bool block) {
  std::vector<int> fds;
  int flags = 0;
  ucred sender{};
  ssize_t n =
      recvRecord(sock, buffer.data(), buffer.size(), fds, flags, kind == Kind::kPeer ? &sender : nullptr, block);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kAgain;
    closeIfCurrent(sock, kind == Kind::kNamedClient ? Close::kInterrupted : Close::kInvalid, "");
    return Read::kStop;
  }
  if (n == 0 && fds.empty()) {
    // The other side closed.
    closeIfCurrent(sock, kind == Kind::kNamedClient ? Close::kInterrupted : Close::kInvalid, "");
    return Read::kStop;
  }
  if (flags & (MSG_TRUNC | MSG_CTRUNC)) {
    closeAll(fds);
    closeIfCurrent(sock, Close::kInvalid,
                   describe() + ": protocol error: " +
                       ((flags & MSG_TRUNC) ? "message over " + std::to_string(wire::kMaxMessageBytes) + " bytes"
                                            : std::string("too many descriptors")) +
                       "; closing");
    return Read::kStop;
  }
  const ucred* from = kind == Kind::kPeer ? &sender : nullptr;
  return handleRecord(buffer.data(), static_cast<size_t>(n), std::move(fds), from) ? Read::kRequest : Read::kRecord;
}

namespace {

// The own reader's socket waits in its receive for at most about `left` ns: SO_RCVTIMEO is set
// again only when the one set (`*current`, 0: none) would end more than a millisecond late or
// much too early, so that calls with the same timeout set it once. The kernel counts it in
// scheduler ticks, so a call may time out up to a tick (4 ms at 250 Hz) more late: a timeout is
// a least wait here, as it was with the poll's millisecond rounding.
void fitReceiveTimeout(int sock, int64_t left, int64_t* current) {
  constexpr int64_t kLateNs = 1'000'000;
  constexpr int64_t kNoLimitNs = int64_t{365} * 24 * 3600 * 1'000'000'000;
  int64_t want = left >= kNoLimitNs ? 0 : std::max<int64_t>(left, 1000);
  int64_t c = *current;
  bool fits = want == 0 ? c == 0 : (c != 0 && c <= want + kLateNs && c >= want / 2);
  if (fits) return;
  timeval tv{static_cast<time_t>(want / 1'000'000'000), static_cast<suseconds_t>((want % 1'000'000'000 + 999) / 1000)};
  if (tv.tv_usec >= 1'000'000) {
    tv.tv_sec += 1;
    tv.tv_usec -= 1'000'000;
  }
  if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) *current = want;
}

}  // namespace

void ConnectionImpl::releaseInputHoldLocked() {
  if (!inputHeld) return;
  inputHeld = false;
  updateInterestLocked();
}

void ConnectionImpl::queueHoldSweepLocked(std::chrono::steady_clock::time_point due) {
  holdSweepQueued = true;
  std::weak_ptr<ConnectionImpl> weak = shared_from_this();
  IoLoop::instance().postAt(due, [weak] {
    if (auto self = weak.lock()) self->sweepInputHold();
  });
}

void ConnectionImpl::sweepInputHold() {
  // A caller holding the lock is mid-call and renews the hold anyway: the I/O thread looks again
  // a span later rather than sleep on the lock and pay the caller's wake of it.
  std::unique_lock<std::mutex> lock(mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    std::weak_ptr<ConnectionImpl> weak = weak_from_this();
    IoLoop::instance().postAt(std::chrono::steady_clock::now() + kInputHoldSpan, [weak] {
      if (auto self = weak.lock()) self->sweepInputHold();
    });
    return;
  }
  holdSweepQueued = false;
  if (!ioId || fd < 0 || (!inputHeld && !ownReader)) return;
  const auto now = std::chrono::steady_clock::now();
  if (ownReader || now - ownReadEnd < kInputHoldSpan) {
    // Calls still follow each other: look again a span after the last one.
    queueHoldSweepLocked(std::max(now, ownReadEnd) + kInputHoldSpan);
    return;
  }
  releaseInputHoldLocked();
}

void ConnectionImpl::readOwnReply(const std::shared_ptr<SyncWait>& wait, dispatch::Time deadline, bool onDoorbell) {
  // Waking a waiting caller from the I/O thread costs about as much as the round trip itself;
  // a caller that is the only one waiting on this connection reads the socket itself. The I/O
  // thread stops watching it for input meanwhile (output it still writes).
  if (kind != Kind::kNamedClient && kind != Kind::kEndpointClient) return;
  int sock;
  uint64_t socketGeneration;
  std::shared_ptr<Doorbell> bell;
  {
    std::lock_guard<std::mutex> lock(mu);
    // On the I/O thread itself (a handler run there) nobody else would read: it always reads.
    bool onIo = IoLoop::instance().isIoThread();
    // With a test clock, waits follow virtual time: the I/O thread reads.
    if (dispatch::TestClock::isInstalled() || fd < 0 || closing || !ioId || ioReading || ownReader ||
        (pending.size() != 1 && !onIo)) {
      releaseInputHoldLocked();  // the I/O thread reads this reply
      return;
    }
    ownReader = true;
    sock = fd;
    socketGeneration = generation;
    if (inputHeld) {
      inputHeld = false;  // still unwatched from the call before: ownReader keeps it so
    } else {
      updateInterestLocked();
    }
    if (onDoorbell) bell = doorbell;  // the server rings it for this request
  }
  if (receiveTimeoutGeneration != socketGeneration) {
    receiveTimeoutNs = 0;  // a new socket: no receive timeout set yet
    receiveTimeoutGeneration = socketGeneration;
  }
  static thread_local std::vector<uint8_t> buffer(wire::kMaxMessageBytes + 1);
  {
    dispatch::BlockingWait blocked;
    bool readNext = false;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(wait->lock);
        if (wait->finished) break;
      }
      if (!bell) {
        int64_t left = deadline.remaining();
        if (left <= 0) break;
        // The receive itself waits (a close from another thread shuts the socket down, which
        // ends it); records before the reply (events) are handled on the way.
        fitReceiveTimeout(sock, left, &receiveTimeoutNs);
        if (readOne(sock, buffer, true) == Read::kStop) break;
        continue;
      }
      // Just after the send the reply is almost never there yet: wait before the first read.
      if (readNext) {
        Read r = readOne(sock, buffer);
        if (r == Read::kStop) break;
        if (r != Read::kAgain) continue;
      }
      readNext = true;
      int64_t left = deadline.remaining();
      if (left <= 0) break;
      int timeoutMs = static_cast<int>(std::min<int64_t>(left / 1000000 + 1, INT32_MAX));
      // The server rings after each message it sends while this request waits: the socket
      // itself is watched for its end only, so the server's send wakes nobody.
      pollfd p[2] = {{sock, 0, 0}, {bell->fd, POLLIN, 0}};
      ::poll(p, 2, timeoutMs);
      if (p[1].revents && !drainDoorbell(bell->fd)) {
        std::lock_guard<std::mutex> lock(mu);
        if (doorbell == bell) doorbell.reset();  // the server closed it
        bell.reset();                            // so wait on the socket again
      }
    }
  }
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mu);
  ownReader = false;
  const bool closely = now - ownReadEnd < kInputHoldSpan;
  ownReadEnd = now;
  if (deferredCloseFd >= 0) {
    ::close(deferredCloseFd);
    deferredCloseFd = -1;
  } else if (fd == sock) {
    if (closely && pending.empty() && !closing) {
      // Calls follow each other closely: the next one finds the watch stopped already; the
      // sweep watches input again once they stop.
      inputHeld = true;
      if (!holdSweepQueued) queueHoldSweepLocked(now + kInputHoldSpan);
    } else {
      updateInterestLocked();  // level-triggered: input that came meanwhile is seen at once
    }
  }
}

bool ConnectionImpl::handleRecord(const uint8_t* data, size_t length, std::vector<int> fds, const ucred* sender) {
  wire::Decoded d;
  std::string why;
  if (!wire::decode(data, length, std::move(fds), d, &why)) {
    scheduleClose(Close::kInvalid, describe() + ": protocol error: " + why + "; closing");
    return false;
  }
  if (d.header.flags & wire::kFlagDoorbell) {
    handleDoorbell(d.body);
    return false;
  }
  DictNode* body = Access::dictNode(d.body);
  body->remote = shared_from_this();
  if (sender) {
    // The connecting process is the one whose identity the permissions were looked up for; a
    // process it handed the socket to (or a child that inherited it) is someone else.
    body->fromConnectingProcess = sender->pid > 0 && sender->pid == identity.pid && sender->uid == identity.uid;
  }
  if (d.header.flags & wire::kFlagIsReply) {
    PendingReply p;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = pending.find(d.header.replyTo);
      if (it == pending.end()) return false;  // late (timed out) or unknown: nobody waits for it
      p = std::move(it->second);
      pending.erase(it);
    }
    if (p.sync) {
      {
        std::lock_guard<std::mutex> lock(p.sync->lock);
        if (p.sync->finished) return false;
        p.sync->finished = true;
        p.sync->result = d.body;
      }
      p.sync->done.signal();
    } else if (p.handler) {
      dispatch::QueueRef q = p.queue;
      if (!q) {
        std::lock_guard<std::mutex> lock(mu);
        chooseDeliveryQueueLocked();
        q = delivery;
      }
      deliverOn(q, [h = std::move(p.handler), reply = d.body] { h(reply); });
    }
    return false;
  }
  if (d.header.flags & wire::kFlagExpectsReply) {
    auto ctx = std::make_shared<ReplyContext>();
    ctx->connection = shared_from_this();
    ctx->requestId = d.header.id;
    {
      std::lock_guard<std::mutex> lock(mu);
      ctx->generation = generation;
      if (kind == Kind::kPeer && doorbell && (d.header.flags & wire::kFlagWaitsOnDoorbell)) {
        ctx->doorbellWaiter = true;
        doorbellWaiters.fetch_add(1);
      }
    }
    body->request = std::move(ctx);
  }
  if (kind == Kind::kPeer) {  // a server's peers: a client reads what it asked for
    auto token = std::make_shared<InboundToken>();
    token->connection = shared_from_this();
    token->bytes = length;
    {
      std::lock_guard<std::mutex> lock(mu);
      ++inboundCount;
      inboundBytes += length;
    }
    if (share) share->hold(length);
    body->inbound = std::move(token);
  }
  bool request = (d.header.flags & wire::kFlagExpectsReply) != 0;
  postEvent(d.body);
  return request;
}

void ConnectionImpl::handleDoorbell(const object& body) {
  if (kind == Kind::kPeer) {
    std::shared_ptr<Doorbell> bell;
    int clientEnd = -1;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (doorbell || fd < 0 || closing) return;  // asked before: one is enough
      // Without one (no descriptors left) the client waits on the socket as before.
      if (!makeDoorbell(&bell, &clientEnd)) return;
      doorbell = bell;  // before its record goes out: every message after it rings
    }
    dict offer;
    offer.set_value(wire::kDoorbellKey, adoptFileDescriptor(clientEnd));
    wire::Header h;
    h.flags = wire::kFlagDoorbell;
    h.id = nextId.fetch_add(1);
    wire::Frame f;
    if (wire::encode(h, offer, f)) sendFrame(std::move(f), h.id, nullptr);
    return;
  }
  // A client: the server's doorbell. A record of that kind without one is the server's fault.
  object end = dict(body).get_value(wire::kDoorbellKey);
  int copy = end.type() == Type::kFileDescriptor ? ::fcntl(end.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
  if (copy < 0) {
    scheduleClose(kind == Kind::kNamedClient ? Close::kInterrupted : Close::kInvalid,
                  describe() + ": protocol error: doorbell record without a doorbell; closing");
    return;
  }
  auto bell = std::make_shared<Doorbell>(copy);
  std::lock_guard<std::mutex> lock(mu);
  doorbell = std::move(bell);
}

// ---------------------------------------------------------------------------------------------
// Inbound flow control

ReplyContext::~ReplyContext() {
  // Dropped without a reply: its caller no longer makes the doorbell ring.
  if (doorbellWaiter.load()) {
    if (auto c = connection.lock()) c->doorbellWaiters.fetch_sub(1);
  }
}

InboundToken::~InboundToken() {
  if (auto c = connection.lock()) c->inboundDone(bytes);
}

bool ConnectionImpl::overInboundBoundLocked() const {
  return inboundCount >= kMaxInboundMessages || inboundBytes >= kMaxInboundBytes;
}

void ConnectionImpl::pauseReadingLocked() {
  if (readPaused) return;
  readPaused = true;
  uint64_t epoch = ++pauseEpoch;
  updateInterestLocked();
  std::weak_ptr<ConnectionImpl> weak = shared_from_this();
  dispatch::globalQueue()->after(kMaxInboundStall, [weak, epoch] {
    auto self = weak.lock();
    if (!self) return;
    size_t count, bytes;
    {
      std::lock_guard<std::mutex> lock(self->mu);
      if (!self->readPaused || self->pauseEpoch != epoch || self->fd < 0) return;
      count = self->inboundCount;
      bytes = self->inboundBytes;
    }
    self->scheduleClose(Close::kInvalid,
                        self->describe() + ": " + std::to_string(count) + " received messages (" + std::to_string(bytes) +
                            " bytes) not handled for " + std::to_string(kMaxInboundStall.count()) + " s; closing");
  });
}

void ConnectionImpl::inboundDone(size_t bytes) {
  std::unique_lock<std::mutex> lock(mu);
  const bool counted = inboundCount > 0;
  if (counted) --inboundCount;
  const size_t taken = std::min(bytes, inboundBytes);
  inboundBytes -= taken;
  if (share && counted) {
    lock.unlock();
    share->release(1, taken);
    lock.lock();
  }
  if (!readPaused || resumePosted) return;
  if (inboundCount > kMaxInboundMessages / 2 || inboundBytes > kMaxInboundBytes / 2) return;
  resumePosted = true;
  auto self = shared_from_this();
  IoLoop::instance().post([self] { self->resumeReadingOnIo(); });
}

void ConnectionImpl::resumeReadingOnIo() {
  {
    std::lock_guard<std::mutex> lock(mu);
    resumePosted = false;
    if (!readPaused) return;
    readPaused = false;
    if (fd < 0 || closing) return;
    updateInterestLocked();
  }
  readMessages();
}

void UserShare::release(size_t count, size_t bytes) {
  unhandled.fetch_sub(count);
  unhandledBytes.fetch_sub(bytes);
  if (!heldByBound.load()) return;
  if (unhandled.load() > kMaxInboundMessagesPerUser / 2 || unhandledBytes.load() > kMaxInboundBytesPerUser / 2) return;
  // The I/O thread may be asleep with all of this user's peers parked: its pass end arms them.
  if (heldByBound.exchange(false)) IoLoop::instance().post([] {});
}

bool ConnectionImpl::takeUserShare(int readsSoFar) {
  UserShare& user = *share;
  const bool overBound = user.overBound();
  if (!overBound && unparkedTurn) {
    // Armed again after waiting: one read whatever its user has read this pass, or a peer that
    // comes after a flooding one in every pass would be parked again before it is ever read.
    unparkedTurn = false;
    return true;
  }
  if (!overBound) {
    const uint64_t pass = IoLoop::instance().pass();
    if (user.pass != pass) {
      user.pass = pass;
      user.reads = 0;
    }
    if (user.reads < kReadsPerUserPass) {
      ++user.reads;
      return true;
    }
    // A socket that spent the share itself stays ready for the next pass, unless others of its
    // user wait: then it waits behind them.
    if (readsSoFar > 0 && user.parked.empty()) return false;
  }
  if (overBound) user.heldByBound.store(true);
  {
    std::lock_guard<std::mutex> lock(mu);
    if (parked || fd < 0 || closing) return false;
    parked = true;
    updateInterestLocked();
  }
  user.parked.push_back(weak_from_this());
  if (!user.listed) {
    user.listed = true;
    usersWithParkedPeers().push_back(share);
  }
  return false;
}

void unparkPeers() {
  auto& users = usersWithParkedPeers();
  for (size_t i = 0; i < users.size();) {
    UserShare& user = *users[i];
    // Over its bound: armed once its messages are down to half (the release wakes this thread).
    for (int armed = 0; armed < kUnparkedPerPass && !user.parked.empty() && !user.overBound();) {
      std::shared_ptr<ConnectionImpl> peer = user.parked.front().lock();
      user.parked.pop_front();
      if (!peer) continue;
      std::lock_guard<std::mutex> lock(peer->mu);
      if (!peer->parked) continue;
      peer->parked = false;
      if (peer->fd < 0 || peer->closing) continue;
      peer->unparkedTurn = true;
      peer->updateInterestLocked();  // level-triggered: ready again at once if input waits
      ++armed;
    }
    if (!user.parked.empty()) {
      ++i;
      continue;
    }
    std::deque<std::weak_ptr<ConnectionImpl>>().swap(user.parked);  // what a flood grew goes
    user.listed = false;
    users[i] = std::move(users.back());
    users.pop_back();
  }
}

void ConnectionImpl::adoptPeer(int sock, int64_t budgetUid) {
  setCloexec(sock);
  setNonBlocking(sock);
  auto peer = std::make_shared<ConnectionImpl>(Kind::kPeer, serviceName);
  peer->budgetUid = budgetUid;
  {
    std::lock_guard<std::mutex> lock(mu);
    peer->budget = budget;
  }
  if (peer->budget && budgetUid >= 0) {
    std::lock_guard<std::mutex> lock(peer->budget->lock);
    std::shared_ptr<UserShare>& user = peer->budget->shares[static_cast<uid_t>(budgetUid)];
    if (!user) user = std::make_shared<UserShare>();
    peer->share = user;
  }
  peer->openPeers = openPeers;
  openPeers->fetch_add(1);
  peerBorn();
  peer->setPeerSocket(sock);
  peer->everConnected = true;
  peer->generation = 1;
  postEvent(Access::wrapConnection(peer));
}

void ConnectionImpl::acceptPeers() {
  int listenFd;
  {
    std::lock_guard<std::mutex> lock(mu);
    listenFd = fd;
  }
  if (listenFd < 0) return;
  for (int i = 0; i < kReadsPerWakeup; ++i) {
    int s = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // A level-triggered listener would report the waiting connection every round: give the
        // reserve back and refuse (or stop polling for a while), never spin on it.
        if (enterLimitEpisode(listenFd, errno)) continue;
        return;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) log(70, describe() + ": accept: " + errnoText());
      return;
    }
    if (!admitAtLimit()) {
      ::close(s);  // refused: no peer of ours has closed since the limit was reached
      continue;
    }
    int64_t uid = -1;
    if (!admitPeerSocket(s, &uid)) {
      ::close(s);
      continue;
    }
    adoptPeer(s, uid);
  }
}

bool ConnectionImpl::admitPeerSocket(int sock, int64_t* uid) {
  // Who connects, as the kernel tells it: a user this listener does not serve, or one at its
  // cap, is closed at once instead of holding a descriptor while it stays silent.
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  std::function<bool(uid_t)> filter;
  std::shared_ptr<PeerBudget> places;
  {
    std::lock_guard<std::mutex> lock(mu);
    filter = peerFilter;
    if (!budget) {
      budget = std::make_shared<PeerBudget>();
      budget->name = serviceName.empty() ? "an anonymous listener" : serviceName;
    }
    places = budget;
  }
  if ((filter && !filter(cred.uid)) || !takePeerPlace(*places, cred.uid)) return false;
  *uid = cred.uid;
  return true;
}

bool ConnectionImpl::takeReserveLocked() {
  while (spares.size() < kSpareDescriptors) {
    int d = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (d < 0) return false;
    spares.push_back(d);
  }
  return true;
}

void ConnectionImpl::releaseReserveLocked() {
  for (int d : spares) ::close(d);
  spares.clear();
}

bool ConnectionImpl::enterLimitEpisode(int listenFd, int err) {
  std::lock_guard<std::mutex> lock(mu);
  if (!atLimit) {
    atLimit = true;
    limitError = err;
    peersAtLimit = openPeers->load();
  }
  if (!spares.empty()) {
    // The reserve lets the rest of the process (logs, identities) go on at the limit; new
    // connections only take the places of peers that close.
    releaseReserveLocked();
    return true;
  }
  // Full even without the reserve: stop polling this listener for a moment.
  if (!acceptPaused && ioId) {
    acceptPaused = true;
    IoLoop::instance().modify(ioId, listenFd, 0);
    std::weak_ptr<ConnectionImpl> weak = shared_from_this();
    dispatch::globalQueue()->after(kAcceptBackoff, [weak] {
      auto self = weak.lock();
      if (!self) return;
      IoLoop::instance().post([self] {
        std::lock_guard<std::mutex> relock(self->mu);
        self->acceptPaused = false;
        if (self->ioId && self->fd >= 0) IoLoop::instance().modify(self->ioId, self->fd, EPOLLIN);
      });
    });
  }
  return false;
}

std::string ConnectionImpl::takeRefusalLineLocked() {
  if (refusedAtLimit == 0) return {};
  std::string line = describe() + ": accept: " + std::strerror(limitError) + "; refused " +
                     std::to_string(refusedAtLimit) + " connections at the descriptor limit";
  refusedAtLimit = 0;
  return line;
}

bool ConnectionImpl::admitAtLimit() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!atLimit) return true;
    int64_t open = openPeers->load();
    if (open >= peersAtLimit) {
      ++refusedAtLimit;
      return false;
    }
    line = takeRefusalLineLocked();
    // Enough peers have gone to take the reserve back: the episode is over.
    if (open + static_cast<int64_t>(kSpareDescriptors) < peersAtLimit) {
      if (takeReserveLocked()) atLimit = false;
      else releaseReserveLocked();
    }
  }
  if (!line.empty()) log(80, line);  // one line per run of refusals, with its count
  return true;
}

AcceptorSource::~AcceptorSource() {
  if (fd >= 0) ::close(fd);
}

void AcceptorSource::closeOnIo() {
  if (fd < 0) return;
  if (ioId) IoLoop::instance().remove(ioId, fd);
  ioId = 0;
  ::close(fd);
  fd = -1;
}

void AcceptorSource::onEvents(uint32_t) {
  auto l = listener.lock();
  for (int i = 0; i < kReadsPerWakeup && fd >= 0; ++i) {
    char token[sizeof kConnectToken];
    std::vector<int> fds;
    int flags = 0;
    ssize_t n = recvRecord(fd, token, sizeof token, fds, flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0 && fds.empty()) {
      // Every copy of the endpoint is closed: nobody can connect through it any more.
      auto self = shared_from_this();
      if (l) {
        std::lock_guard<std::mutex> lock(l->mu);
        auto& v = l->acceptors;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (it->get() == this) {
            v.erase(it);
            break;
          }
        }
      }
      closeOnIo();
      return;
    }
    bool good = l && n == static_cast<ssize_t>(sizeof token) && std::memcmp(token, kConnectToken, sizeof token) == 0 &&
                fds.size() == 1 && !(flags & (MSG_TRUNC | MSG_CTRUNC));
    if (!good) {
      if (l) log(70, l->describe() + ": malformed connect request on an endpoint; ignored");
      closeAll(fds);
      continue;
    }
    struct stat st {};
    int type = 0;
    socklen_t len = sizeof type;
    if (::fstat(fds[0], &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getsockopt(fds[0], SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) {
      log(70, l->describe() + ": connect request without a socket; ignored");
      closeAll(fds);
      continue;
    }
    int64_t uid = -1;
    if (!l->admitPeerSocket(fds[0], &uid)) {
      closeAll(fds);
      continue;
    }
    l->adoptPeer(fds[0], uid);
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// connection

connection::connection(const object& other)
    : object(other.type() == Type::kConnection ? Access::node(other) : nullptr) {}

connection connection::createListener(std::string_view serviceName, dispatch::QueueRef target) {
  if (!validServiceName(serviceName)) {
    detail::log(80, "refused listener name '" + std::string(serviceName) + "'");
    return connection();
  }
  std::string folder = plat::path(kServiceFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string path = folder + "/" + std::string(serviceName);
  plat::sockets::UnixAddress addr;
  if (plat::sockets::UnixAddress::make(path, &addr) != 0) {
    detail::log(80, "service socket path unusable: " + path);
    return connection();
  }
  // The name belongs to whoever holds the lock on "<name>.lock"; the kernel drops the lock with
  // its holder, so a socket file left by a dead listener is stale and may be replaced.
  std::string lockPath = path + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lockFd < 0) {
    detail::log(80, "cannot open " + lockPath + ": " + errnoText());
    return connection();
  }
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    detail::log(70, "service '" + std::string(serviceName) + "' is held by a live listener");
    return connection();
  }
  ::unlink(path.c_str());
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0 || ::bind(s, addr.get(), addr.length()) != 0 || ::listen(s, 128) != 0) {
    detail::log(80, "cannot listen on " + path + ": " + errnoText());
    if (s >= 0) ::close(s);
    ::close(lockFd);
    return connection();
  }
  // Who may use the service is decided by entitlements, not by file modes.
  ::chmod(path.c_str(), 0666);
  // Set before any client connects, so that even messages sent before the accept carry their
  // sender's credentials (see handleRecord).
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  auto impl = makeImpl(Kind::kNamedListener, std::string(serviceName), std::move(target));
  impl->fd = s;
  impl->lockFd = lockFd;
  impl->socketPath = path;
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->takeReserveLocked();  // see enterLimitEpisode
  }
  return Access::wrapConnection(impl);
}

connection connection::createAnonymousListener(dispatch::QueueRef target) {
  return Access::wrapConnection(makeImpl(Kind::kAnonymousListener, "", std::move(target)));
}

connection connection::createClient(std::string_view serviceName, dispatch::QueueRef target) {
  if (!validServiceName(serviceName)) {
    detail::log(80, "refused service name '" + std::string(serviceName) + "'");
    return connection();
  }
  return Access::wrapConnection(makeImpl(Kind::kNamedClient, std::string(serviceName), std::move(target)));
}

connection connection::createFromEndpoint(const object& endpoint, dispatch::QueueRef target) {
  if (!endpoint.isEndpoint()) return connection();
  auto impl = makeImpl(Kind::kEndpointClient, "", std::move(target));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return connection();
  // The server's end carries each message's sender credentials from the first one on (it gets
  // to the server only later; see handleRecord).
  int on = 1;
  ::setsockopt(pair[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  wire::Frame f;
  f.bytes.assign(kConnectToken, kConnectToken + sizeof kConnectToken);
  f.fds.push_back(pair[1]);  // closed with the frame: the listener has its own copy
  ssize_t n = sendRecord(endpoint.fileDescriptor(), f);
  if (n != static_cast<ssize_t>(sizeof kConnectToken)) {
    // The listener is gone (or cannot take more): refused, so the connection is invalid.
    ::close(pair[0]);
    impl->invalid = true;
    impl->invalidPending = true;
    return Access::wrapConnection(impl);
  }
  // Left blocking, as a named client's socket (connectUnlocked).
  impl->setPeerSocket(pair[0]);
  impl->everConnected = true;
  impl->generation = 1;
  if (doorbellWanted()) sendRecord(pair[0], doorbellAsk(impl->nextId.fetch_add(1)));  // a fresh socket has room
  return Access::wrapConnection(impl);
}

object connection::createEndpoint() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl || (impl->kind != Kind::kNamedListener && impl->kind != Kind::kAnonymousListener)) return object();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return object();
  auto acceptor = std::make_shared<detail::AcceptorSource>();
  acceptor->listener = impl;
  acceptor->fd = pair[0];
  detail::setNonBlocking(pair[0]);  // only this process holds this end
  std::lock_guard<std::mutex> lock(impl->mu);
  if (impl->cancelled || impl->invalid) {
    ::close(pair[1]);
    return object();  // the acceptor closes its end
  }
  impl->acceptors.push_back(acceptor);
  if (impl->resumed) acceptor->ioId = IoLoop::instance().add(acceptor, acceptor->fd, EPOLLIN);
  return Access::wrap(std::make_shared<detail::FdNode>(Type::kEndpoint, pair[1]));
}

object adoptEndpoint(int fd) {
  if (fd < 0) return object();
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) {
    ::close(fd);
    return object();
  }
  detail::setCloexec(fd);
  return Access::wrap(std::make_shared<detail::FdNode>(Type::kEndpoint, fd));
}

void connection::setEventHandler(EventHandler handler) const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return;
  std::lock_guard<std::mutex> lock(impl->mu);
  if (impl->invalidDelivered) return;
  impl->handler = std::move(handler);
}

void connection::setTargetQueue(dispatch::QueueRef target) const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return;
  std::lock_guard<std::mutex> lock(impl->mu);
  if (impl->resumed) {
    detail::log(70, impl->describe() + ": target queue set after resume; ignored");
    return;
  }
  impl->target = std::move(target);
}

void connection::setInlineDelivery() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return;
  std::lock_guard<std::mutex> lock(impl->mu);
  impl->inlineDelivery = true;
}

void connection::resume() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return;
  bool postInvalid = false;
  bool refused = false;
  {
    std::unique_lock<std::mutex> lock(impl->mu);
    if (impl->resumed) return;
    impl->resumed = true;
    impl->chooseDeliveryQueueLocked();
    if (impl->invalid || impl->cancelled) {
      postInvalid = impl->invalidPending;
      impl->invalidPending = false;
    } else if (impl->kind == Kind::kNamedClient) {
      if (impl->fd < 0 && !impl->everConnected && !impl->connecting && !impl->closing) {
        // A sender connecting meanwhile registers the socket itself, since `resumed` is set.
        refused = !impl->connectUnlocked(lock) && !impl->cancelled && !impl->invalid;
      } else {
        impl->registerLocked();
      }
    } else if (impl->kind == Kind::kNamedListener || impl->kind == Kind::kAnonymousListener) {
      if (impl->fd >= 0) impl->ioId = IoLoop::instance().add(impl, impl->fd, EPOLLIN);
      for (auto& a : impl->acceptors) {
        if (!a->ioId && a->fd >= 0) a->ioId = IoLoop::instance().add(a, a->fd, EPOLLIN);
      }
    } else {
      impl->registerLocked();
    }
  }
  if (postInvalid) impl->postEvent(makeError(ErrorCode::kConnectionInvalid));
  if (refused) impl->scheduleClose(ConnectionImpl::Close::kInvalid, "");
}

void connection::cancel() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return;
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    if (impl->cancelled) return;
    impl->cancelled = true;
    // The close runs on the I/O thread, which a process about to end may not wait for: a
    // listener's socket file goes now, so no client finds one that refuses. The name itself
    // stays taken (its lock) until the close.
    if (impl->kind == ConnectionImpl::Kind::kNamedListener && !impl->socketPath.empty()) {
      ::unlink(impl->socketPath.c_str());
      impl->socketPath.clear();
    }
  }
  // A close already queued for another reason sees `cancelled` and ends as invalid too.
  impl->scheduleClose(ConnectionImpl::Close::kInvalid, "");
}

bool connection::send(const dict& message) const {
  auto impl = Access::connectionImpl(*this);
  if (!impl || !message.isDictionary()) return false;
  detail::DictNode* n = Access::dictNode(message);
  wire::Header h;
  h.id = impl->nextId.fetch_add(1);
  if (n->inReplyTo) {
    auto origin = n->inReplyTo->connection.lock();
    if (origin != impl) {
      detail::log(70, impl->describe() + ": reply sent on a connection its request did not come on; refused");
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      if (n->inReplyTo->generation != impl->generation) return false;  // that socket is gone
    }
    if (n->replySent.exchange(true)) {
      detail::log(70, impl->describe() + ": reply sent twice; the second is refused");
      return false;
    }
    h.flags = wire::kFlagIsReply;
    h.replyTo = n->inReplyTo->requestId;
  }
  wire::Frame f;
  std::string why;
  if (!wire::encode(h, message, f, &why)) {
    detail::log(80, impl->describe() + ": message not sent: " + why);
    return false;
  }
  bool endsWaiter = n->inReplyTo && n->inReplyTo->doorbellWaiter.exchange(false);
  bool ok = impl->sendFrame(std::move(f), h.id, nullptr, endsWaiter);
  if (n->inReplyTo) n->inReplyTo->activity.reset();  // the request's activity ends with its reply
  return ok;
}

void connection::sendWithReply(const dict& message, dispatch::QueueRef queue, ReplyHandler handler) const {
  auto impl = Access::connectionImpl(*this);
  if (!handler) return;
  dispatch::QueueRef q = queue ? queue : dispatch::globalQueue();
  if (!impl) {
    q->async([handler] { handler(makeError(ErrorCode::kConnectionInvalid)); });
    return;
  }
  if (!queue) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->chooseDeliveryQueueLocked();
    q = impl->delivery;
  }
  wire::Header h;
  h.id = impl->nextId.fetch_add(1);
  h.flags = wire::kFlagExpectsReply;
  wire::Frame f;
  std::string why;
  detail::PendingReply p{q, std::move(handler), nullptr};
  if (!message.isDictionary() || !wire::encode(h, message, f, &why)) {
    detail::log(80, impl->describe() + ": message not sent: " + (why.empty() ? "not a dictionary" : why));
    q->async([h = std::move(p.handler)] { h(makeError(ErrorCode::kConnectionInvalid)); });
    return;
  }
  impl->sendFrame(std::move(f), h.id, &p);
}

object connection::sendWithReplySync(const dict& message, dispatch::Nanos timeout) const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return makeError(ErrorCode::kConnectionInvalid);
  wire::Header h;
  h.id = impl->nextId.fetch_add(1);
  h.flags = wire::kFlagExpectsReply;
  // The doorbell moves the caller's wake-up off the thread that sends every client's replies; a
  // caller whose last reply came within the direct-wait threshold (all of them, unless a test
  // sets one) waits on the socket, which saves the ring and its read.
  const auto sentAt = std::chrono::steady_clock::now();
  bool onDoorbell;
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    const int64_t threshold = gDirectWaitNs.load(std::memory_order_relaxed);
    onDoorbell = impl->doorbell != nullptr && threshold != kDirectWaitNs && impl->lastRoundTripNs >= threshold;
  }
  if (onDoorbell) h.flags |= wire::kFlagWaitsOnDoorbell;
  wire::Frame f;
  std::string why;
  if (!message.isDictionary() || !wire::encode(h, message, f, &why)) {
    detail::log(80, impl->describe() + ": message not sent: " + (why.empty() ? "not a dictionary" : why));
    return makeError(ErrorCode::kConnectionInvalid);
  }
  auto wait = std::make_shared<detail::SyncWait>();
  detail::PendingReply p{nullptr, nullptr, wait};
  dispatch::Time deadline = dispatch::Time::after(timeout);
  impl->sendFrame(std::move(f), h.id, &p);
  // Returns once the reply is handled, or when it may not or can no longer read: the wait below
  // then ends at once, or when the I/O thread (or a close) finishes it.
  impl->readOwnReply(wait, deadline, onDoorbell);
  bool got = wait->done.wait(deadline);
  impl->lastRoundTripNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - sentAt).count();
  std::lock_guard<std::mutex> lock(wait->lock);
  if (!got && !wait->finished) {
    wait->finished = true;
    std::lock_guard<std::mutex> clock(impl->mu);
    impl->pending.erase(h.id);
    return makeError(ErrorCode::kTimedOut);
  }
  return wait->result;
}

bool connection::flush(dispatch::Nanos timeout) const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(impl->mu);
  if (!impl->flushed.wait_until(lock, deadline, [&] { return impl->sendQueue.empty() || impl->fd < 0; }) ||
      !impl->sendQueue.empty()) {
    return false;
  }
  // Written is not taken: a sender that exits before the service accepted and read its message
  // leaves it nobody the kernel can still vouch for, so wait until the peer has read every byte
  // (the kernel counts what a Unix socket peer has not read against its sender).
  for (auto pause = std::chrono::microseconds(200);; pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
    if (impl->fd < 0) return true;
    int unread = 0;
    if (::ioctl(impl->fd, SIOCOUTQ, &unread) != 0 || unread == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    lock.unlock();
    std::this_thread::sleep_for(pause);
    lock.lock();
  }
}

bool isFromConnectingProcess(const dict& message) {
  detail::DictNode* n = Access::dictNode(message);
  return n && n->fromConnectingProcess;
}

pid_t connection::pid() const { return peerIdentity().pid; }
uid_t connection::uid() const { return peerIdentity().uid; }
gid_t connection::gid() const { return peerIdentity().gid; }

PeerIdentity connection::peerIdentity() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return {};
  std::lock_guard<std::mutex> lock(impl->mu);
  return impl->identity;
}

dict connection::copyEntitlements() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return dict::nullDict();
  std::lock_guard<std::mutex> lock(impl->mu);
  return dict(impl->entitlements.copy());
}

object connection::copyEntitlement(std::string_view key) const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return object();
  std::lock_guard<std::mutex> lock(impl->mu);
  return impl->entitlements.get_value(key).copy();
}

std::string connection::name() const {
  auto impl = Access::connectionImpl(*this);
  return impl ? impl->serviceName : "";
}

bool connection::isListener() const {
  auto impl = Access::connectionImpl(*this);
  return impl && (impl->kind == Kind::kNamedListener || impl->kind == Kind::kAnonymousListener);
}

bool connection::isCancelled() const {
  auto impl = Access::connectionImpl(*this);
  if (!impl) return true;
  std::lock_guard<std::mutex> lock(impl->mu);
  return impl->cancelled;
}

size_t maxPeersPerUid() {
  static const size_t cap = maxPeersPerUidFromEnvironment();
  return cap;
}

void setPeerFilter(const connection& listener, std::function<bool(uid_t)> serves) {
  auto impl = Access::connectionImpl(listener);
  if (!impl) return;
  std::lock_guard<std::mutex> lock(impl->mu);
  impl->peerFilter = std::move(serves);
}

void testing::setDirectWaitThreshold(std::chrono::nanoseconds threshold) {
  gDirectWaitNs.store(threshold.count() > 0 ? threshold.count() : kDirectWaitNs, std::memory_order_relaxed);
}

}  // namespace vemo
