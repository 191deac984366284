/*
 * Gathers sleep and wake messages from named notifications and from logind, and hands them to a
 * callback on request. Each one gets an id and enters both the port's queue and its list of
 * unacknowledged messages; deliverPending passes it to the callback, and allowPowerChange later
 * finds the port by connection number and acknowledges the id. Acknowledging a will-sleep that
 * came from logind releases the inhibitor, which lets the sleep go on. A sleep announced both ways
 * yields two messages with separate ids.
 */
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "Platform/Hardel/HardelInternal.h"
#include "Platform/Tessaline/TsNotify.h"

namespace hardel {

namespace {

std::atomic<intptr_t> gNextMessageId{1};
std::atomic<uint32_t> gNextConnection{1};

struct Message {
  uint32_t type;
  intptr_t id;
  MessageSource source;
};

}  // namespace

struct SystemPowerPort::Impl {
  PowerCallback fCallback;
  uint32_t fConnection = 0;
  ts::RunLoopSourceRef fSource;

  std::mutex fLock;
  bool fRegistered = true;
  std::deque<Message> fQueue;
  // Entries are added together with the queue's but outlive delivery, as the acknowledgement comes
  // later, from allowPowerChange.
  std::map<intptr_t, Message> fUnacknowledged;
  std::vector<uint64_t> fWatchers;
  std::unique_ptr<LogindInhibitor> fLogind;  // touched on the owner's thread, closed from any

  void enqueue(uint32_t type, MessageSource source) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      if (!fRegistered) return;
      Message m{type, gNextMessageId.fetch_add(1), source};
      fQueue.push_back(m);
      fUnacknowledged[m.id] = m;
    }
    fSource->signal();
  }

  // Succeeds once per id; a repeated or unknown id returns false and posts nothing. fLock is held
  // across closeInhibitor so that deregister cannot move fLogind out and destroy it meanwhile.
  bool acknowledge(intptr_t id) {
    Message message{};
    {
      std::lock_guard<std::mutex> lock(fLock);
      auto it = fUnacknowledged.find(id);
      if (it == fUnacknowledged.end()) return false;
      message = it->second;
      fUnacknowledged.erase(it);
      if (message.source == MessageSource::kLogind && message.type == kMessageSystemWillSleep && fLogind) {
        fLogind->closeInhibitor();
      }
    }
    // The state is set before the post, so an observer woken by the notification can already read
    // the id.
    TsNotifySetStateForName(kAcknowledgedNotification, static_cast<uint64_t>(message.id));
    TsNotifyPost(kAcknowledgedNotification);
    return true;
  }
};

namespace {

std::mutex gPortsLock;
// Weak pointers keep the table from prolonging a port's life. The map is never destroyed, so it
// can still be used during static destruction.
std::map<uint32_t, std::weak_ptr<SystemPowerPort::Impl>>& ports() {
  static auto* map = new std::map<uint32_t, std::weak_ptr<SystemPowerPort::Impl>>;
  return *map;
}

}  // namespace

SystemPowerPort::SystemPowerPort(PowerCallback callback) : fImpl(std::make_shared<Impl>()) {
  fConnection = gNextConnection.fetch_add(1);
  // Signalling only wakes the owner's loop; deliverPending does the work.
  fSource = ts::RunLoopSource::create([] {});
  fImpl->fCallback = std::move(callback);
  fImpl->fConnection = fConnection;
  fImpl->fSource = fSource;
}

SystemPowerPort::~SystemPowerPort() { deregister(); }

std::shared_ptr<SystemPowerPort> SystemPowerPort::registerForSystemPower(PowerCallback callback) {
  auto port = std::make_shared<SystemPowerPort>(std::move(callback));
  std::weak_ptr<Impl> weak = port->fImpl;
  struct Row {
    const char* name;
    uint32_t type;
  };
  const Row rows[] = {{kWillSleepNotification, kMessageSystemWillSleep},
                      {kWillNotSleepNotification, kMessageSystemWillNotSleep},
                      {kWillPowerOnNotification, kMessageSystemWillPowerOn}};
  for (const Row& row : rows) {
    uint64_t watcher = ts::notify::addWatcher(row.name, [weak, type = row.type] {
      if (auto impl = weak.lock()) impl->enqueue(type, MessageSource::kNamedNotification);
    });
    if (watcher == 0) {
      logLine("Cannot watch the power notification %s", row.name);
      // Removes the watchers that earlier rows have already added.
      port->deregister();
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(port->fImpl->fLock);
    port->fImpl->fWatchers.push_back(watcher);
  }
  // Called without fLock, because connect dispatches messages and its handler may enter enqueue,
  // which takes that lock. A null result is accepted: the port then runs on the named
  // notifications alone.
  auto logind = LogindInhibitor::connect(ts::RunLoop::current(), [weak](uint32_t type) {
    if (auto impl = weak.lock()) impl->enqueue(type, MessageSource::kLogind);
  });
  {
    std::lock_guard<std::mutex> lock(port->fImpl->fLock);
    port->fImpl->fLogind = std::move(logind);
  }
  std::lock_guard<std::mutex> lock(gPortsLock);
  ports()[port->fConnection] = port->fImpl;
  return port;
}

size_t SystemPowerPort::deliverPending() {
  size_t delivered = 0;
  for (;;) {
    Message m{};
    {
      std::lock_guard<std::mutex> lock(fImpl->fLock);
      if (!fImpl->fRegistered || fImpl->fQueue.empty()) return delivered;
      m = fImpl->fQueue.front();
      fImpl->fQueue.pop_front();
    }
    ++delivered;
    // Called unlocked, so the callback may acknowledge the id through allowPowerChange straight
    // away.
    if (fImpl->fCallback) fImpl->fCallback(fConnection, m.type, m.id);
  }
}

// Runs once; later calls return at the flag. The watchers and the inhibitor are moved out under
// the lock but torn down after it, and since the inhibitor's teardown touches its run loop, this
// belongs on the owner's thread.
void SystemPowerPort::deregister() {
  std::vector<uint64_t> watchers;
  std::unique_ptr<LogindInhibitor> logind;
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    if (!fImpl->fRegistered) return;
    fImpl->fRegistered = false;
    watchers.swap(fImpl->fWatchers);
    logind = std::move(fImpl->fLogind);
    fImpl->fQueue.clear();
  }
  for (uint64_t w : watchers) ts::notify::removeWatcher(w);
  logind.reset();  // leaves the bus; an open inhibitor closes with it
  fSource->invalidate();
  std::lock_guard<std::mutex> lock(gPortsLock);
  ports().erase(fConnection);
}

bool allowPowerChange(uint32_t connection, intptr_t id) {
  std::shared_ptr<SystemPowerPort::Impl> impl;
  {
    std::lock_guard<std::mutex> lock(gPortsLock);
    auto it = ports().find(connection);
    // The shared pointer keeps the Impl alive through acknowledge even if the port is destroyed
    // meanwhile, so gPortsLock is needed only for the lookup.
    if (it != ports().end()) impl = it->second.lock();
  }
  return impl && impl->acknowledge(id);
}

}  // namespace hardel
