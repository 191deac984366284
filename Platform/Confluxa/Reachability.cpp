#include "Platform/Confluxa/Reachability.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "Platform/Numbrel/NumbrelWatcher.h"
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
  // Link and IPv4 route changes, from the process's one rtnetlink watcher.
  std::shared_ptr<numbrel::RtnetlinkWatcher> fRoutes;
  numbrel::RtnetlinkWatcher::SubscriptionId fRoutesId = 0;
  // A burst of changes (an interface going with its routes) makes one look, not one each.
  std::atomic<bool> fLookPending{false};

  void routesChanged() {
    if (!fLookPending.exchange(true)) changed();
  }

  void changed() {
    dispatch::QueueRef queue;
    {
      std::lock_guard<std::mutex> lock(fLock);
      queue = fQueue;
    }
    if (!queue) return;
    queue->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (self) self->fLookPending = false;  // later changes need a look of their own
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

  void stop() {
    if (fWatcher) ts::notify::removeWatcher(fWatcher);
    fWatcher = 0;
    if (fRoutes) fRoutes->unsubscribe(fRoutesId);  // waits for a callback still running
    fRoutes.reset();
    fRoutesId = 0;
    fLookPending = false;  // a look dropped while detached must not hold back the next one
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
  impl->fRoutes = numbrel::RtnetlinkWatcher::shared();
  if (!impl->fRoutes->watching())
    ts::logf(ts::kLogWarning, "Reachability: no route changes; the named notification still works");
  impl->fRoutesId = impl->fRoutes->subscribe(numbrel::kChangeLink | numbrel::kChangeRoute4,
                                             [weak = std::weak_ptr<Impl>(fImpl)](const numbrel::Change&) {
                                               if (auto self = weak.lock()) self->routesChanged();
                                             });
  return true;
}

bool ReachabilityTarget::getFlags(uint32_t* flags) const { return flags && Impl::currentFlags(flags); }

}  // namespace confluxa
