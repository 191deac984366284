#include "Platform/Confluxa/Reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNotify.h"

namespace confluxa {

namespace {

bool interfaceIsUp(const std::string& name) {
  // Asked of this process's network namespace (sysfs may show another one's).
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
  ::close(fd);
  return up;
}

}  // namespace

uint32_t routeFlags() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flagsText;
    if (!(fields >> iface >> destination >> gateway >> flagsText)) continue;
    const unsigned long routeFlagBits = std::strtoul(flagsText.c_str(), nullptr, 16);
    if (destination != "00000000" || !(routeFlagBits & 0x1 /* RTF_UP */)) continue;
    if (!interfaceIsUp(iface)) continue;
    uint32_t flags = kReachable;
    if (iface.rfind("pdp_ip", 0) == 0) flags |= kIsWWAN;
    return flags;
  }
  return 0;
}

struct ReachabilityTarget::Impl : std::enable_shared_from_this<ReachabilityTarget::Impl> {
  std::mutex fLock;
  std::function<void(uint32_t)> fCallback;
  dispatch::QueueRef fQueue;
  uint64_t fWatcher = 0;
  int fNetlink = -1;
  int fStopFd = -1;
  std::thread fThread;

  void changed() {
    dispatch::QueueRef queue;
    {
      std::lock_guard<std::mutex> lock(fLock);
      queue = fQueue;
    }
    if (!queue) return;
    queue->async([weak = weak_from_this()] {
      auto self = weak.lock();
      uint32_t flags = 0;
      if (!self || !currentFlags(&flags)) return;
      std::function<void(uint32_t)> callback;
      {
        std::lock_guard<std::mutex> lock(self->fLock);
        if (!self->fQueue) return;  // detached meanwhile
        callback = self->fCallback;
      }
      if (callback) callback(flags);
    });
  }

  static bool currentFlags(uint32_t* flags) {
    bool hasState = false;
    TsNotifyHasStateForName(kReachabilityNotification, &hasState);
    if (hasState) {
      uint64_t state = 0;
      if (TsNotifyGetStateForName(kReachabilityNotification, &state) != kTsNotifyStatusOK) return false;
      *flags = static_cast<uint32_t>(state & 0xFFFFFFFFu);
      return true;
    }
    *flags = routeFlags();
    return true;
  }

  void watchRoutes() {
    char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{fNetlink, POLLIN, 0}, {fStopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      bool any = false;
      while (::recv(fNetlink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) any = true;
      if (any) changed();
    }
  }

  void stop() {
    if (fWatcher) ts::notify::removeWatcher(fWatcher);
    fWatcher = 0;
    if (fThread.joinable()) {
      uint64_t one = 1;
      ssize_t n = ::write(fStopFd, &one, sizeof one);
      (void)n;
      fThread.join();
    }
    if (fNetlink >= 0) ::close(fNetlink);
    if (fStopFd >= 0) ::close(fStopFd);
    fNetlink = fStopFd = -1;
  }
};

ReachabilityTarget::ReachabilityTarget() : fImpl(std::make_shared<Impl>()) {}

ReachabilityTarget::~ReachabilityTarget() { attachToQueue(nullptr); }

std::shared_ptr<ReachabilityTarget> ReachabilityTarget::createWithAddress(const void* bytes, size_t length) {
  if (!bytes || length < sizeof(sockaddr_in)) return nullptr;
  sockaddr_in address{};
  std::memcpy(&address, bytes, sizeof address);
  if (address.sin_family != AF_INET || address.sin_addr.s_addr != INADDR_ANY) return nullptr;
  return std::make_shared<ReachabilityTarget>();
}

std::shared_ptr<ReachabilityTarget> ReachabilityTarget::createForInternet() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  return createWithAddress(&address, sizeof address);
}

void ReachabilityTarget::setCallback(std::function<void(uint32_t)> callback) {
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  fImpl->fCallback = std::move(callback);
}

bool ReachabilityTarget::attachToQueue(dispatch::QueueRef queue) {
  Impl* impl = fImpl.get();
  impl->stop();
  {
    std::lock_guard<std::mutex> lock(impl->fLock);
    impl->fQueue = queue;
  }
  if (!queue) return true;
  impl->fWatcher = ts::notify::addWatcher(kReachabilityNotification, [weak = std::weak_ptr<Impl>(fImpl)] {
    if (auto self = weak.lock()) self->changed();
  });
  impl->fNetlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
  if (impl->fNetlink < 0 || ::bind(impl->fNetlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ts::logf(ts::kLogWarning, "Reachability: no route changes (%s); the named notification still works",
             std::strerror(errno));
    if (impl->fNetlink >= 0) ::close(impl->fNetlink);
    impl->fNetlink = -1;
    return true;
  }
  impl->fStopFd = ::eventfd(0, EFD_CLOEXEC);
  impl->fThread = std::thread([impl] { impl->watchRoutes(); });
  return true;
}

bool ReachabilityTarget::getFlags(uint32_t* flags) const { return flags && Impl::currentFlags(flags); }

}  // namespace confluxa
