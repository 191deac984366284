#include "Platform/HelperIPC/PortDeathWatch.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace hipc {
namespace {

class Watcher {
 public:
  static Watcher& instance() {
    static Watcher* watcher = new Watcher();  // lives until the process ends, with its thread
    return *watcher;
  }

  PortDeathWatch add(const SendRight& port, std::function<void()> handler) {
    if (!port || fEpoll < 0) return 0;
    std::lock_guard<std::mutex> lock(fLock);
    PortDeathWatch id = ++fNextId;
    epoll_event ev{};
    ev.events = EPOLLRDHUP;  // hang-ups and errors are always reported
    ev.data.u64 = id;
    if (::epoll_ctl(fEpoll, EPOLL_CTL_ADD, port.fd(), &ev) != 0) return 0;
    fEntries.emplace(id, Entry{port, std::move(handler)});
    return id;
  }

  void cancel(PortDeathWatch id) {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fEntries.find(id);
    if (it == fEntries.end()) return;
    ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, it->second.port.fd(), nullptr);
    fEntries.erase(it);
  }

 private:
  struct Entry {
    SendRight port;
    std::function<void()> handler;
  };

  Watcher() : fEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
    if (fEpoll >= 0) std::thread([this] { run(); }).detach();
  }

  void run() {
    epoll_event events[16];
    for (;;) {
      int n = ::epoll_wait(fEpoll, events, 16, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        std::function<void()> handler;
        SendRight port;
        {
          std::lock_guard<std::mutex> lock(fLock);
          auto it = fEntries.find(events[i].data.u64);
          if (it == fEntries.end()) continue;  // cancelled meanwhile
          ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, it->second.port.fd(), nullptr);
          handler = std::move(it->second.handler);
          port = std::move(it->second.port);
          fEntries.erase(it);
        }
        if (handler) handler();
      }
    }
  }

  const int fEpoll;
  std::mutex fLock;
  PortDeathWatch fNextId = 0;
  std::map<PortDeathWatch, Entry> fEntries;
};

}  // namespace

PortDeathWatch watchPortDeath(const SendRight& port, std::function<void()> handler) {
  return Watcher::instance().add(port, std::move(handler));
}

void cancelPortDeathWatch(PortDeathWatch watch) {
  if (watch != 0) Watcher::instance().cancel(watch);
}

}  // namespace hipc
