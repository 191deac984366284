/*
 * Finds batteries and adapters in the sysfs power-supply folder, turns their changes into messages
 * for a port's owner, and looks up properties in the firmware's device tree. Kernel uevents and a
 * named notification both end in the port's enqueue, which queues a message under fLock and
 * signals the owner's run loop; deliverPending then takes the messages off and calls the handlers.
 * A message carries a supply's name but no readings, which come from readPowerSourceProperties.
 * destroy stops both inputs, and the destructor calls it too.
 */
#include <dirent.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>

#include "Platform/Hardel/HardelInternal.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNotify.h"

namespace hardel {

namespace {

std::string supplyFolder(const std::string& name) { return plat::path(kPowerSupplyFolder) + name + "/"; }

// The first line of a sysfs attribute; none when it cannot be read.
std::optional<std::string> readAttribute(const std::string& folder, const char* attribute) {
  std::ifstream in(folder + attribute);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The whole text has to be one number that fits a long long: "42" gives 42, while "42 mA", an
// empty attribute or an overflow gives none.
std::optional<long long> readNumber(const std::string& folder, const char* attribute) {
  auto text = readAttribute(folder, attribute);
  if (!text || text->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text->c_str(), &end, 10);
  if (errno || *end) return std::nullopt;
  return v;
}

int32_t clamp32(long long v) {
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::vector<std::string> supplyNames() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(plat::path(kPowerSupplyFolder).c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting gives callers the same list for the same supplies.
  std::sort(names.begin(), names.end());
  return names;
}

bool isBattery(const std::string& name) { return readAttribute(supplyFolder(name), "type") == "Battery"; }

bool adapterOnline() {
  for (const std::string& name : supplyNames()) {
    auto type = readAttribute(supplyFolder(name), "type");
    if (type != "Mains" && type != "USB" && type != "Wireless") continue;
    // Any value but 0 counts as online, and an attribute that is missing or not a number counts as
    // offline.
    if (readNumber(supplyFolder(name), "online").value_or(0) != 0) return true;
  }
  return false;
}

}  // namespace

std::vector<PowerSourceService> copyMatchingPowerSources() {
  std::vector<PowerSourceService> out;
  for (const std::string& name : supplyNames()) {
    if (isBattery(name)) out.push_back({name});
  }
  return out;
}

// A field whose attribute cannot be read keeps its default, and a supply that is gone or is not a
// battery yields defaults throughout.
PowerSourceProperties readPowerSourceProperties(const PowerSourceService& service) {
  PowerSourceProperties p;
  const std::string folder = supplyFolder(service.name);
  if (!isBattery(service.name)) return p;
  if (auto now = readNumber(folder, "current_now")) {
    // sysfs reports microamperes, the result is in milliamperes. A current_now of 1500000 or
    // -1500000 gives -1500 when Discharging and 1500 when Charging. With any other status, or
    // none, the driver's sign stands: -2500 gives -2.
    long long ma = std::llabs(*now) / 1000;  // drivers differ in the sign; status says it
    const auto status = readAttribute(folder, "status");
    if (status == "Discharging") ma = -ma;
    else if (status != "Charging") ma = *now / 1000;
    p.amperage = clamp32(ma);
  }
  if (adapterOnline()) p.adapterInfo = 1;
  if (auto cycles = readNumber(folder, "cycle_count")) p.cycleCount = clamp32(*cycles);
  return p;
}

// --- the port --------------------------------------------------------------------------------

struct PowerSourcePort::Impl {
  struct Message {
    bool matched;      // an added supply, else a status change
    std::string name;  // empty: every supply of interest
  };

  ts::RunLoop* fLoop = nullptr;
  ts::RunLoopSourceRef fSource;
  int fUevents = -1;
  uint64_t fWatcher = 0;

  std::mutex fLock;
  bool fValid = true;
  std::deque<Message> fQueue;
  MatchedHandler fMatched;
  std::map<std::string, InterestHandler> fInterest;

  void enqueue(Message m) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      if (!fValid) return;
      fQueue.push_back(std::move(m));
    }
    // The source's own callback is empty, so this only wakes the loop; the message stays queued
    // until deliverPending is called.
    fSource->signal();
  }

  // Each datagram is a run of NUL-ended fields: "ACTION=change", "SUBSYSTEM=power_supply" and
  // "POWER_SUPPLY_NAME=BAT0" together queue {false, "BAT0"}. Several events may be waiting, so it
  // reads on until recv yields nothing.
  void readUevents() {
    char buffer[8192];
    for (;;) {
      ssize_t n = ::recv(fUevents, buffer, sizeof buffer - 1, MSG_DONTWAIT);
      if (n <= 0) return;
      // Ends the last field for strlen; recv is offered one byte less than the buffer to leave
      // room for this.
      buffer[n] = 0;
      std::string action, subsystem, name;
      for (ssize_t at = 0; at < n;) {
        const char* field = buffer + at;
        size_t len = std::strlen(field);
        std::string_view f(field, len);
        if (f.rfind("ACTION=", 0) == 0) action = f.substr(7);
        else if (f.rfind("SUBSYSTEM=", 0) == 0) subsystem = f.substr(10);
        else if (f.rfind("POWER_SUPPLY_NAME=", 0) == 0) name = f.substr(18);
        else if (name.empty() && f.rfind("DEVPATH=", 0) == 0) name = f.substr(f.rfind('/') + 1);
        at += static_cast<ssize_t>(len) + 1;
      }
      // Without a POWER_SUPPLY_NAME the name is the last part of DEVPATH, so
      // "/devices/x/power_supply/BAT0" gives "BAT0". The name later becomes a folder name in
      // supplyFolder, so one containing a slash is dropped.
      if (subsystem != "power_supply" || name.empty() || name.find('/') != std::string::npos) continue;
      if (action == "add") enqueue({true, name});
      else if (action == "change") enqueue({false, name});
    }
  }
};

PowerSourcePort::PowerSourcePort() : fImpl(std::make_shared<Impl>()) {
  fSource = ts::RunLoopSource::create([] {});
  fImpl->fSource = fSource;
}

PowerSourcePort::~PowerSourcePort() { destroy(); }

// Has to run on the thread whose loop will serve the port, as it takes the current one. Either
// input is enough; null comes back only when both the notification and the uevent socket fail.
std::shared_ptr<PowerSourcePort> PowerSourcePort::create() {
  auto port = std::make_shared<PowerSourcePort>();
  Impl* impl = port->fImpl.get();
  impl->fLoop = ts::RunLoop::current();
  std::weak_ptr<Impl> weak = port->fImpl;
  impl->fWatcher = ts::notify::addWatcher(kBatteryStatusChangedNotification, [weak] {
    if (auto i = weak.lock()) i->enqueue({false, ""});
  });
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's uevent group
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    impl->fUevents = fd;
    // The raw pointer relies on destroy() unwatching the descriptor before the Impl is released;
    // the notification watcher holds a weak pointer instead.
    impl->fLoop->watchDescriptor(fd, [impl] { impl->readUevents(); });
  } else {
    logLine("No power_supply uevents (%s); battery status follows %s", std::strerror(errno),
            kBatteryStatusChangedNotification);
    if (fd >= 0) ::close(fd);
  }
  if (impl->fWatcher == 0 && impl->fUevents < 0) return nullptr;
  return port;
}

void PowerSourcePort::setMatchedHandler(MatchedHandler handler) {
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  fImpl->fMatched = std::move(handler);
}

void PowerSourcePort::addInterest(const PowerSourceService& service, InterestHandler handler) {
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  fImpl->fInterest[service.name] = std::move(handler);
}

// Counts the messages taken, whether or not a handler ran. Handlers are copied under the lock and
// called without it, so they may call addInterest or destroy on this port; fValid is checked again
// before the next message.
size_t PowerSourcePort::deliverPending() {
  size_t delivered = 0;
  for (;;) {
    Impl::Message m;
    MatchedHandler matched;
    std::vector<std::pair<std::string, InterestHandler>> interest;
    {
      std::lock_guard<std::mutex> lock(fImpl->fLock);
      if (!fImpl->fValid || fImpl->fQueue.empty()) return delivered;
      m = std::move(fImpl->fQueue.front());
      fImpl->fQueue.pop_front();
      matched = fImpl->fMatched;
      for (auto& [name, handler] : fImpl->fInterest) {
        // With BAT0 and BAT1 registered, an empty name selects both handlers and "BAT1" only the
        // second.
        if (m.name.empty() || m.name == name) interest.emplace_back(name, handler);
      }
    }
    ++delivered;
    if (m.matched) {
      // An added supply may be an adapter, so its type is read before the handler is told.
      if (matched && isBattery(m.name)) matched({PowerSourceService{m.name}});
    } else {
      for (auto& [name, handler] : interest) {
        if (handler) handler(PowerSourceService{name}, kMessageBatteryStatusChanged);
      }
    }
  }
}

// A second call returns at once. fValid falls before the inputs are removed, so an event that
// still arrives meanwhile is dropped by enqueue.
void PowerSourcePort::destroy() {
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    if (!fImpl->fValid) return;
    fImpl->fValid = false;
    fImpl->fQueue.clear();
    fImpl->fInterest.clear();
    fImpl->fMatched = nullptr;
  }
  if (fImpl->fWatcher) ts::notify::removeWatcher(fImpl->fWatcher);
  if (fImpl->fUevents >= 0) {
    fImpl->fLoop->unwatchDescriptor(fImpl->fUevents);
    ::close(fImpl->fUevents);
    fImpl->fUevents = -1;
  }
  fSource->invalidate();
}

// --- the registry ----------------------------------------------------------------------------

namespace {

// Searches depth first in name order and stops at the first regular file called `name`. Looking
// for "model" beside a folder "cpus", it enters "cpus" first, so "cpus/model" wins over the
// "model" next to it. A folder that cannot be opened counts as holding nothing.
bool searchTree(const std::string& folder, std::string_view name, std::vector<uint8_t>* value, int depth) {
  if (depth > 64) return false;
  std::vector<std::string> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // The names are collected and the folder closed before the recursion, so a deep tree does not
  // hold one open descriptor per level.
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const std::string path = folder + "/" + entry;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;  // links are never followed
    if (S_ISREG(st.st_mode) && entry == name) {
      std::ifstream in(path, std::ios::binary);
      value->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return true;
    }
    if (S_ISDIR(st.st_mode) && searchTree(path, name, value, depth + 1)) return true;
  }
  return false;
}

}  // namespace

RegistryLookup copyRegistryProperty(std::string_view name, std::vector<uint8_t>* value) {
  std::string top = plat::path(kDeviceTreeFolder);
  // On real kernels the top is a link to the firmware's tree: resolve it (an absolute target
  // under the platform root), then walk without following anything.
  for (int hops = 0; hops < 8; ++hops) {
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0) return RegistryLookup::kNoRegistry;
    if (!S_ISLNK(st.st_mode)) break;
    char target[4096];
    ssize_t n = ::readlink(top.c_str(), target, sizeof target - 1);
    if (n <= 0) return RegistryLookup::kNoRegistry;
    target[n] = 0;
    // A relative target is joined to the folder that holds the link: "/a/b/tree" pointing to
    // "../fw" becomes "/a/b/../fw".
    top = target[0] == '/' ? plat::path(target) : top.substr(0, top.rfind('/') + 1) + target;
  }
  struct stat st {};
  if (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return RegistryLookup::kNoRegistry;
  std::vector<uint8_t> found;
  if (!searchTree(top, name, &found, 0)) return RegistryLookup::kNotFound;
  // The caller's vector changes only on success, and a null `value` turns the call into a test for
  // existence.
  if (value) *value = std::move(found);
  return RegistryLookup::kFound;
}

}  // namespace hardel
