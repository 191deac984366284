// The Wi-Fi manager's clients: devices from sysfs under the platform root, attachments from the
// rtnetlink watcher delivered on the client's run loop, the Wake-on-Wi-Fi switch and the
// "ActiveDuringSleepSupported" entities.
#include "Platform/Skeinwave/Skeinwave.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Numbrel/NumbrelWatcher.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNumber.h"

namespace {

constexpr const char* kNetClass = "/sys/class/net";

bool isFolder(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isListed(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  return isFolder(plat::path(std::string(kNetClass) + "/" + name + "/wireless"));
}

// The Wi-Fi interfaces the root lists, in name order; nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> listedNames() {
  std::error_code error;
  std::filesystem::directory_iterator it(plat::path(kNetClass), error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    std::string name = it->path().filename().string();
    if (isListed(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TsStringRef copyEntityKey(const std::string& name) {
  TsStringRef ifname = TsStringCreateWithCString(name.c_str());
  TsStringRef entity = TsStringCreateWithCString(kSkeinwaveActiveDuringSleepEntity);
  TsStringRef key = QcxDynamicStoreKeyCreateNetworkInterfaceEntity(kQcxDynamicStoreDomainState, ifname, entity);
  TsRelease(entity);
  TsRelease(ifname);
  return key;
}

// Publishes the interface's sleep support when its wiphy reports Wake-on-WLAN triggers.
bool publishSleepSupport(const std::string& name) {
  std::optional<uint32_t> wiphy = skeinwave::wiphyIndexOf(name);
  if (!wiphy || !skeinwave::wiphyHasWowlanTriggers(*wiphy)) return false;
  TsStringRef key = copyEntityKey(name);
  const bool set = QcxDynamicStoreSetValue(nullptr, key, kTsBooleanTrue);
  TsRelease(key);
  return set;
}

void withdrawSleepSupport(const std::string& name) {
  TsStringRef key = copyEntityKey(name);
  QcxDynamicStoreRemoveValue(nullptr, key);
  TsRelease(key);
}

struct ClientState {
  std::mutex lock;
  std::condition_variable callbackDone;
  SkeinwaveManagerClientRef handle = nullptr;
  SkeinwaveDeviceAttachmentCallback callback = nullptr;
  void* context = nullptr;
  int running = 0;  // callbacks running now
  std::thread::id callingThread;
  ts::RunLoop* runLoop = nullptr;
  ts::RunLoopSourceRef source;
  std::deque<SkeinwaveDeviceRef> pending;
  std::set<std::string> known;      // listed Wi-Fi links seen
  std::set<std::string> published;  // interfaces whose sleep support this client set
  std::shared_ptr<numbrel::RtnetlinkWatcher> watcher;
  numbrel::RtnetlinkWatcher::SubscriptionId subscription = 0;
};

std::mutex gClientsLock;
std::vector<std::weak_ptr<ClientState>> gClients;

std::mutex gSwitchesLock;
std::vector<skeinwave::testing::Switch> gSwitches;

// On the run loop: every waiting attachment to the callback of the moment.
void deliverPending(const std::shared_ptr<ClientState>& state) {
  std::unique_lock<std::mutex> held(state->lock);
  while (!state->pending.empty()) {
    SkeinwaveDeviceRef device = std::move(state->pending.front());
    state->pending.pop_front();
    SkeinwaveDeviceAttachmentCallback callback = state->callback;
    if (!callback) continue;
    void* context = state->context;
    ++state->running;
    state->callingThread = std::this_thread::get_id();
    held.unlock();
    callback(state->handle, device, context);
    held.lock();
    --state->running;
    state->callbackDone.notify_all();
  }
}

// A link change from the watcher's thread (or the test hook).
void handleLink(const std::shared_ptr<ClientState>& state, const std::string& name, bool removed) {
  if (name.empty()) return;
  if (removed) {
    bool withdraw = false;
    {
      std::lock_guard<std::mutex> held(state->lock);
      state->known.erase(name);
      withdraw = state->published.erase(name) > 0;
    }
    if (withdraw) withdrawSleepSupport(name);
    return;
  }
  {
    std::lock_guard<std::mutex> held(state->lock);
    if (state->known.count(name) != 0) return;
  }
  if (!isListed(name)) return;
  const bool published = publishSleepSupport(name);
  std::lock_guard<std::mutex> held(state->lock);
  if (!state->known.insert(name).second) return;
  if (published) state->published.insert(name);
  if (!state->callback) return;  // nobody to tell
  state->pending.push_back(std::make_shared<const SkeinwaveDevice>(SkeinwaveDevice{name}));
  if (state->runLoop) state->source->signal();
}

// Waits until no callback runs, unless the caller is the one running it.
void waitForCallbacks(std::unique_lock<std::mutex>& held, ClientState& state) {
  state.callbackDone.wait(held, [&] {
    return state.running == 0 || state.callingThread == std::this_thread::get_id();
  });
}

}  // namespace

struct SkeinwaveManagerClient {
  std::shared_ptr<ClientState> state;
};

SkeinwaveManagerClientRef SkeinwaveManagerClientCreate() {
  std::optional<std::vector<std::string>> names = listedNames();
  if (!names) return nullptr;
  auto state = std::make_shared<ClientState>();
  auto* client = new SkeinwaveManagerClient{state};
  state->handle = client;
  std::weak_ptr<ClientState> weak = state;
  state->source = ts::RunLoopSource::create([weak] {
    if (std::shared_ptr<ClientState> s = weak.lock()) deliverPending(s);
  });
  for (const std::string& name : *names) {
    state->known.insert(name);
    if (publishSleepSupport(name)) state->published.insert(name);
  }
  state->watcher = numbrel::RtnetlinkWatcher::shared();
  state->subscription = state->watcher->subscribe(numbrel::kChangeLink, [weak](const numbrel::Change& change) {
    if (change.kind != numbrel::kChangeLink) return;
    if (std::shared_ptr<ClientState> s = weak.lock()) handleLink(s, change.name, change.removed);
  });
  std::lock_guard<std::mutex> held(gClientsLock);
  gClients.erase(std::remove_if(gClients.begin(), gClients.end(), [](const auto& w) { return w.expired(); }),
                 gClients.end());
  gClients.push_back(state);
  return client;
}

void SkeinwaveManagerClientRelease(SkeinwaveManagerClientRef client) {
  if (!client) return;
  std::shared_ptr<ClientState> state = client->state;
  state->watcher->unsubscribe(state->subscription);
  std::set<std::string> published;
  {
    std::unique_lock<std::mutex> held(state->lock);
    state->callback = nullptr;
    state->context = nullptr;
    state->pending.clear();
    waitForCallbacks(held, *state);
    state->runLoop = nullptr;
    published.swap(state->published);
  }
  state->source->invalidate();
  for (const std::string& name : published) withdrawSleepSupport(name);
  {
    std::lock_guard<std::mutex> held(gClientsLock);
    gClients.erase(std::remove_if(gClients.begin(), gClients.end(),
                                  [&](const auto& w) { return w.expired() || w.lock() == state; }),
                   gClients.end());
  }
  delete client;
}

void SkeinwaveManagerClientScheduleWithRunLoop(SkeinwaveManagerClientRef client, ts::RunLoop* runLoop) {
  if (!client || !runLoop) return;
  ClientState& state = *client->state;
  std::lock_guard<std::mutex> held(state.lock);
  if (state.runLoop == runLoop) return;
  if (state.runLoop) state.runLoop->removeSource(state.source);
  state.runLoop = runLoop;
  runLoop->addSource(state.source);
  if (!state.pending.empty()) state.source->signal();
}

void SkeinwaveManagerClientUnscheduleFromRunLoop(SkeinwaveManagerClientRef client, ts::RunLoop* runLoop) {
  if (!client || !runLoop) return;
  ClientState& state = *client->state;
  std::lock_guard<std::mutex> held(state.lock);
  if (state.runLoop != runLoop) return;
  runLoop->removeSource(state.source);
  state.runLoop = nullptr;
}

void SkeinwaveManagerClientRegisterDeviceAttachmentCallback(SkeinwaveManagerClientRef client,
                                                            SkeinwaveDeviceAttachmentCallback callback, void* context) {
  if (!client) return;
  ClientState& state = *client->state;
  std::unique_lock<std::mutex> held(state.lock);
  state.callback = callback;
  state.context = callback ? context : nullptr;
  if (callback) return;
  state.pending.clear();
  waitForCallbacks(held, state);
}

std::optional<std::vector<SkeinwaveDeviceRef>> SkeinwaveManagerClientCopyDevices(SkeinwaveManagerClientRef client) {
  if (!client) return std::nullopt;
  std::optional<std::vector<std::string>> names = listedNames();
  if (!names) return std::nullopt;
  std::vector<SkeinwaveDeviceRef> devices;
  for (std::string& name : *names) devices.push_back(std::make_shared<const SkeinwaveDevice>(SkeinwaveDevice{std::move(name)}));
  return devices;
}

std::string SkeinwaveDeviceGetInterfaceName(const SkeinwaveDeviceRef& device) {
  return device ? device->interfaceName : std::string();
}

bool SkeinwaveManagerClientSetWoWState(SkeinwaveManagerClientRef client, bool enabled) {
  skeinwave::testing::Switch record;
  record.enabled = enabled;
  if (client) {
    for (const std::string& name : listedNames().value_or(std::vector<std::string>{})) {
      std::optional<uint32_t> wiphy = skeinwave::wiphyIndexOf(name);
      if (!wiphy) continue;
      record.sentTo.push_back(name);
      if (skeinwave::setWowlan(*wiphy, enabled)) record.answered = true;
    }
  }
  std::lock_guard<std::mutex> held(gSwitchesLock);
  gSwitches.push_back(record);
  return record.answered;
}

namespace skeinwave::testing {

std::vector<Switch> switches() {
  std::lock_guard<std::mutex> held(gSwitchesLock);
  return gSwitches;
}

void clearSwitches() {
  std::lock_guard<std::mutex> held(gSwitchesLock);
  gSwitches.clear();
}

long liveClients() {
  std::lock_guard<std::mutex> held(gClientsLock);
  return static_cast<long>(std::count_if(gClients.begin(), gClients.end(), [](const auto& w) { return !w.expired(); }));
}

void announceLink(const std::string& interfaceName) {
  std::vector<std::shared_ptr<ClientState>> clients;
  {
    std::lock_guard<std::mutex> held(gClientsLock);
    for (const auto& w : gClients)
      if (auto s = w.lock()) clients.push_back(std::move(s));
  }
  for (const auto& s : clients) handleLink(s, interfaceName, false);
}

}  // namespace skeinwave::testing
