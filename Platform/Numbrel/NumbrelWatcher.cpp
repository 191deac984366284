#include "Platform/Numbrel/NumbrelWatcher.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Tessaline/TsLog.h"

namespace numbrel {

namespace {

// Calls f(type, value, length) for each attribute; false when one's length cannot be trusted.
template <typename F>
bool forEachAttribute(const uint8_t* p, size_t length, F f) {
  while (length >= sizeof(rtattr)) {
    rtattr a;
    std::memcpy(&a, p, sizeof a);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > length) return false;
    if (!f(a.rta_type, p + sizeof(rtattr), a.rta_len - sizeof(rtattr))) return false;
    const size_t step = RTA_ALIGN(a.rta_len);
    if (step >= length) break;
    p += step;
    length -= step;
  }
  return true;
}

bool readU32(const uint8_t* v, size_t n, uint32_t* out) {
  if (n < sizeof(uint32_t)) return false;
  std::memcpy(out, v, sizeof *out);
  return true;
}

// An address attribute of `family`: exactly its length.
bool readAddress(uint8_t family, const uint8_t* v, size_t n, std::vector<uint8_t>* out) {
  const size_t want = family == AF_INET ? 4 : 16;
  if (n != want) return false;
  out->assign(v, v + n);
  return true;
}

// The three decoders: false for a message that does not decode; a family this layer does not
// watch leaves `out` without a kind.
bool decodeLink(const uint8_t* p, size_t n, Change* out) {
  if (n < sizeof(ifinfomsg)) return false;
  ifinfomsg info;
  std::memcpy(&info, p, sizeof info);
  out->kind = kChangeLink;
  out->ifindex = info.ifi_index;
  out->linkFlags = info.ifi_flags;
  return forEachAttribute(p + NLMSG_ALIGN(sizeof info), n - std::min(n, size_t(NLMSG_ALIGN(sizeof info))),
                          [&](unsigned type, const uint8_t* v, size_t len) {
                            if (type == IFLA_IFNAME)
                              out->name.assign(reinterpret_cast<const char*>(v), ::strnlen(reinterpret_cast<const char*>(v), len));
                            return true;
                          });
}

bool decodeAddress(const uint8_t* p, size_t n, Change* out) {
  if (n < sizeof(ifaddrmsg)) return false;
  ifaddrmsg info;
  std::memcpy(&info, p, sizeof info);
  if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6) return true;
  out->kind = info.ifa_family == AF_INET ? kChangeAddress4 : kChangeAddress6;
  out->ifindex = static_cast<int>(info.ifa_index);
  out->prefixLength = info.ifa_prefixlen;
  out->scope = info.ifa_scope;
  out->addressFlags = info.ifa_flags;
  std::vector<uint8_t> address, local;
  const bool ok = forEachAttribute(p + NLMSG_ALIGN(sizeof info), n - std::min(n, size_t(NLMSG_ALIGN(sizeof info))),
                                   [&](unsigned type, const uint8_t* v, size_t len) {
                                     switch (type) {
                                       case IFA_ADDRESS: return readAddress(info.ifa_family, v, len, &address);
                                       case IFA_LOCAL: return readAddress(info.ifa_family, v, len, &local);
                                       case IFA_FLAGS: return readU32(v, len, &out->addressFlags);
                                       default: return true;
                                     }
                                   });
  // IPv4 point-to-point links carry the peer in IFA_ADDRESS; the address of this end is IFA_LOCAL.
  out->address = !local.empty() && info.ifa_family == AF_INET ? local : (address.empty() ? local : address);
  return ok && !out->address.empty();
}

bool decodeRoute(const uint8_t* p, size_t n, Change* out) {
  if (n < sizeof(rtmsg)) return false;
  rtmsg info;
  std::memcpy(&info, p, sizeof info);
  if (info.rtm_family != AF_INET && info.rtm_family != AF_INET6) return true;
  if (info.rtm_dst_len > (info.rtm_family == AF_INET ? 32 : 128)) return false;
  out->kind = info.rtm_family == AF_INET ? kChangeRoute4 : kChangeRoute6;
  out->destinationLength = info.rtm_dst_len;
  out->table = info.rtm_table;
  out->routeType = info.rtm_type;
  return forEachAttribute(p + NLMSG_ALIGN(sizeof info), n - std::min(n, size_t(NLMSG_ALIGN(sizeof info))),
                          [&](unsigned type, const uint8_t* v, size_t len) {
                            uint32_t value = 0;
                            switch (type) {
                              case RTA_DST: return readAddress(info.rtm_family, v, len, &out->destination);
                              case RTA_GATEWAY: return readAddress(info.rtm_family, v, len, &out->gateway);
                              case RTA_PRIORITY: return readU32(v, len, &out->metric);
                              case RTA_TABLE: return readU32(v, len, &out->table);
                              case RTA_OIF:
                                if (!readU32(v, len, &value)) return false;
                                out->ifindex = static_cast<int>(value);
                                return true;
                              default: return true;
                            }
                          });
}

}  // namespace

int decodeMessages(const uint8_t* data, size_t length, std::vector<Change>* out) {
  int bad = 0;
  size_t offset = 0;
  while (data && length - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, data + offset, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) {
      ts::logf(ts::kLogWarning, "Numbrel: netlink message of length %u in %zu bytes; the rest is skipped",
               header.nlmsg_len, length - offset);
      ++bad;
      offset = length;
      break;
    }
    const uint8_t* payload = data + offset + NLMSG_HDRLEN;
    const size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
    Change change;
    bool ok = true;
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK: ok = decodeLink(payload, payloadLength, &change); break;
      case RTM_NEWADDR:
      case RTM_DELADDR: ok = decodeAddress(payload, payloadLength, &change); break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE: ok = decodeRoute(payload, payloadLength, &change); break;
      default: break;
    }
    if (!ok) {
      ts::logf(ts::kLogWarning, "Numbrel: netlink message of type %u (%zu bytes) does not decode; skipped",
               header.nlmsg_type, payloadLength);
      ++bad;
    } else if (change.kind) {
      change.removed = header.nlmsg_type == RTM_DELLINK || header.nlmsg_type == RTM_DELADDR ||
                       header.nlmsg_type == RTM_DELROUTE;
      out->push_back(std::move(change));
    }
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    offset = step > length - offset ? length : offset + step;
  }
  if (data && offset < length) {
    ts::logf(ts::kLogWarning, "Numbrel: %zu bytes after the last netlink message skipped", length - offset);
    ++bad;
  }
  return bad;
}

namespace {
// The watcher whose thread this is (null on every other thread).
thread_local const RtnetlinkWatcher::Impl* tWatcherOf = nullptr;
}  // namespace

namespace {

// One dump request and its replies, up to NLMSG_DONE.
int dump(int fd, uint16_t type, uint32_t sequence, std::vector<Change>* out) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.rtgen_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return errno;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (from.nl_pid != 0) continue;  // only the kernel answers
    // The end of the dump, or its failure, is in the headers; the rest decodes as changes.
    bool done = false;
    int error = 0;
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size_t(n);) {
      nlmsghdr header;
      std::memcpy(&header, buffer.data() + offset, sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > size_t(n) - offset) break;
      if (header.nlmsg_seq == sequence && header.nlmsg_type == NLMSG_DONE) done = true;
      if (header.nlmsg_seq == sequence && header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr e{};
        if (header.nlmsg_len >= NLMSG_LENGTH(sizeof e)) std::memcpy(&e, buffer.data() + offset + NLMSG_HDRLEN, sizeof e);
        error = e.error ? -e.error : EIO;
        done = true;
      }
      offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    decodeMessages(buffer.data(), static_cast<size_t>(n), out);
    if (done) return error;
  }
}

}  // namespace

int copyCurrentState(std::vector<Change>* out) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  timeval limit{5, 0};  // the kernel answers at once; never hang a caller on a lost reply
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int error = 0;
  uint32_t sequence = 1;
  for (uint16_t type : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE})
    if (!error) error = dump(fd, type, sequence++, out);
  ::close(fd);
  return error;
}

struct RtnetlinkWatcher::Impl {
  struct Subscription {
    uint32_t kinds;
    std::shared_ptr<Callback> callback;
  };

  int fFd = -1;
  int fStopFd = -1;
  bool fFromKernel = true;
  std::thread fThread;

  std::mutex fLock;
  std::condition_variable fIdle;
  std::map<SubscriptionId, Subscription> fSubscriptions;
  SubscriptionId fNextId = 1;
  SubscriptionId fRunning = 0;

  ~Impl() {
    if (fFd >= 0) ::close(fFd);
    if (fStopFd >= 0) ::close(fStopFd);
  }

  void deliver(const Change& change) {
    std::vector<SubscriptionId> ids;
    {
      std::lock_guard<std::mutex> held(fLock);
      for (auto& [id, s] : fSubscriptions)
        if ((s.kinds & change.kind) || change.kind == kChangeResync) ids.push_back(id);
    }
    for (SubscriptionId id : ids) {
      std::shared_ptr<Callback> callback;
      {
        std::lock_guard<std::mutex> held(fLock);
        auto it = fSubscriptions.find(id);
        if (it == fSubscriptions.end()) continue;  // unsubscribed meanwhile
        callback = it->second.callback;
        fRunning = id;
      }
      (*callback)(change);
      {
        std::lock_guard<std::mutex> held(fLock);
        fRunning = 0;
      }
      fIdle.notify_all();
    }
  }

  // The thread's receive buffer: held by the watcher rather than the thread's stack, so a leak
  // check at exit that runs while the thread still waits finds it.
  std::vector<uint8_t> fBuffer;

  void run() {
    tWatcherOf = this;
    fBuffer.resize(64 * 1024);
    std::vector<uint8_t>& buffer = fBuffer;
    for (;;) {
      pollfd fds[2] = {{fFd, POLLIN, 0}, {fStopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ts::logf(ts::kLogError, "Numbrel: watching netlink stopped (%s)", std::strerror(errno));
        return;
      }
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      sockaddr_nl from{};
      iovec io{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      const ssize_t n = ::recvmsg(fFd, &message, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ENOBUFS) {
          ts::log(ts::kLogWarning, "Numbrel: netlink changes were lost; subscribers look again");
          Change resync;
          resync.kind = kChangeResync;
          deliver(resync);
          continue;
        }
        ts::logf(ts::kLogError, "Numbrel: watching netlink stopped (%s)", std::strerror(errno));
        return;
      }
      if (n == 0 && !fFromKernel) return;  // the test's end closed
      if (message.msg_flags & MSG_TRUNC) {
        ts::logf(ts::kLogWarning, "Numbrel: a netlink datagram longer than %zu bytes was skipped", buffer.size());
        continue;
      }
      // Only the kernel speaks on this socket's groups; anything else is not believed.
      if (fFromKernel && (message.msg_namelen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0)) {
        ts::logf(ts::kLogWarning, "Numbrel: a netlink datagram not from the kernel (port %u) was skipped", from.nl_pid);
        continue;
      }
      std::vector<Change> changes;
      decodeMessages(buffer.data(), static_cast<size_t>(n), &changes);
      for (const Change& change : changes) deliver(change);
    }
  }
};

namespace {

int openKernelSocket() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    ts::logf(ts::kLogError, "Numbrel: no netlink socket (%s); no link, address or route changes", std::strerror(errno));
    return -1;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ts::logf(ts::kLogError, "Numbrel: netlink bind failed (%s); no link, address or route changes", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  for (int group : {RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE}) {
    if (::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      ts::logf(ts::kLogError, "Numbrel: netlink group %d refused (%s)", group, std::strerror(errno));
      ::close(fd);
      return -1;
    }
  }
  // A burst (an interface going with its addresses and routes) fits; an overflow is a resync.
  int size = 1 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

}  // namespace

RtnetlinkWatcher::RtnetlinkWatcher(int fd, bool fromKernel) : fImpl(std::make_shared<Impl>()) {
  fImpl->fFd = fd;
  fImpl->fFromKernel = fromKernel;
  if (fd < 0) return;
  fImpl->fStopFd = ::eventfd(0, EFD_CLOEXEC);
  if (fImpl->fStopFd < 0) {
    ts::logf(ts::kLogError, "Numbrel: no eventfd (%s); no link, address or route changes", std::strerror(errno));
    return;
  }
  // The thread holds the state too: should the last reference go in one of its callbacks, the
  // thread is detached and ends on its own.
  fImpl->fThread = std::thread([impl = fImpl] { impl->run(); });
}

RtnetlinkWatcher::~RtnetlinkWatcher() {
  if (!fImpl->fThread.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fImpl->fStopFd, &one, sizeof one);
  if (tWatcherOf == fImpl.get())
    fImpl->fThread.detach();
  else
    fImpl->fThread.join();
}

std::shared_ptr<RtnetlinkWatcher> RtnetlinkWatcher::shared() {
  static std::mutex lock;
  static std::shared_ptr<RtnetlinkWatcher> watcher;
  std::lock_guard<std::mutex> held(lock);
  if (!watcher) watcher = create();
  return watcher;
}

std::shared_ptr<RtnetlinkWatcher> RtnetlinkWatcher::create() {
  return std::shared_ptr<RtnetlinkWatcher>(new RtnetlinkWatcher(openKernelSocket(), true));
}

std::shared_ptr<RtnetlinkWatcher> RtnetlinkWatcher::createOnDescriptorForTesting(int fd) {
  return std::shared_ptr<RtnetlinkWatcher>(new RtnetlinkWatcher(fd, false));
}

bool RtnetlinkWatcher::watching() const { return fImpl->fThread.joinable(); }

RtnetlinkWatcher::SubscriptionId RtnetlinkWatcher::subscribe(uint32_t kinds, Callback callback) {
  std::lock_guard<std::mutex> held(fImpl->fLock);
  const SubscriptionId id = fImpl->fNextId++;
  fImpl->fSubscriptions[id] = {kinds, std::make_shared<Callback>(std::move(callback))};
  return id;
}

void RtnetlinkWatcher::unsubscribe(SubscriptionId id) {
  std::unique_lock<std::mutex> held(fImpl->fLock);
  fImpl->fSubscriptions.erase(id);
  if (tWatcherOf == fImpl.get()) return;
  fImpl->fIdle.wait(held, [&] { return fImpl->fRunning != id; });
}

}  // namespace numbrel
