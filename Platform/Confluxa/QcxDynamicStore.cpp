#include "Platform/Confluxa/QcxDynamicStore.h"

#include <regex.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Confluxa/QcxNetworkConfiguration.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

const TsStringRef kQcxDynamicStoreDomainState = TsStringGetConstant("State:");
const TsStringRef kQcxDynamicStoreDomainSetup = TsStringGetConstant("Setup:");
const TsStringRef kQcxDynamicStoreAnyRegex = TsStringGetConstant("[^/]+");
const TsStringRef kQcxEntNetIPv4 = TsStringGetConstant("IPv4");
const TsStringRef kQcxEntNetIPv6 = TsStringGetConstant("IPv6");
const TsStringRef kQcxEntNetDNS = TsStringGetConstant("DNS");
const TsStringRef kQcxEntNetInterface = TsStringGetConstant("Interface");
const TsStringRef kQcxEntNetWendmire = TsStringGetConstant("com.vorlane.Wendmire");
const TsStringRef kQcxPropNetIPv4Addresses = TsStringGetConstant("Addresses");
const TsStringRef kQcxPropNetIPv4Router = TsStringGetConstant("Router");
const TsStringRef kQcxPropNetIPv4SubnetMasks = TsStringGetConstant("SubnetMasks");
const TsStringRef kQcxPropInterfaceName = TsStringGetConstant("InterfaceName");
const TsStringRef kQcxPropNetSignature = TsStringGetConstant("NetworkSignature");
const TsStringRef kQcxPropNetDNSServerAddresses = TsStringGetConstant("ServerAddresses");
const TsStringRef kQcxPropNetIPv6Addresses = TsStringGetConstant("Addresses");
const TsStringRef kQcxPropNetIPv6PrefixLength = TsStringGetConstant("PrefixLength");
const TsStringRef kQcxPropNetInterfaceType = TsStringGetConstant("Type");
const TsStringRef kQcxPropNetInterfaceDeviceName = TsStringGetConstant("DeviceName");
const TsStringRef kQcxPropNetWendmireAvailable = TsStringGetConstant("Available");
const TsStringRef kQcxPropNetWendmireAvailableProtocols = TsStringGetConstant("AvailableProtocols");
const TsStringRef kQcxValNetInterfaceTypeWendmire = TsStringGetConstant("com.vorlane.Wendmire");

namespace {

using hvu::ts::TsTypeSharedRef;

// A compiled pattern that must match the whole key.
class Pattern {
 public:
  static std::unique_ptr<Pattern> compile(std::string_view text) {
    auto p = std::unique_ptr<Pattern>(new Pattern);
    const std::string anchored = "^(" + std::string(text) + ")$";
    if (::regcomp(&p->fRegex, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return nullptr;
    p->fCompiled = true;
    return p;
  }
  ~Pattern() {
    if (fCompiled) ::regfree(&fRegex);
  }
  bool matches(const std::string& key) const { return ::regexec(&fRegex, key.c_str(), 0, nullptr, 0) == 0; }

 private:
  Pattern() = default;
  regex_t fRegex{};
  bool fCompiled = false;
};

}  // namespace

namespace confluxa::detail {

// One store session. The watch set is guarded by the table's lock (it is read while a step
// decides who hears it); the delivery state by the session's own lock, taken after the table's.
struct Session : std::enable_shared_from_this<Session> {
  std::string name;
  QcxDynamicStoreCallBack callout = nullptr;
  void* info = nullptr;
  QcxDynamicStoreRef handle = nullptr;

  std::set<std::string> watchedKeys;
  std::vector<std::unique_ptr<Pattern>> watchedPatterns;

  std::mutex lock;
  bool released = false;
  std::vector<std::string> pending;  // changed keys not yet delivered, in order, each once
  std::set<std::string> pendingSet;
  bool disconnectPending = false;
  QcxDynamicStoreDisconnectCallBack disconnect = nullptr;
  ts::RunLoopSourceRef source;
  dispatch::QueueRef queue;
  bool queuePosted = false;

  bool watches(const std::string& key) const {
    if (watchedKeys.count(key)) return true;
    for (const auto& p : watchedPatterns) {
      if (p->matches(key)) return true;
    }
    return false;
  }

  // Asks the source or queue to deliver; the caller holds `lock`.
  void kickLocked() {
    if (released) return;
    if (pending.empty() && !disconnectPending) return;
    if (source) {
      source->signal();
    } else if (queue && !queuePosted) {
      queuePosted = true;
      std::weak_ptr<Session> weak = weak_from_this();
      queue->async([weak] {
        if (auto s = weak.lock()) s->deliver();
      });
    }
  }

  // Runs on the source's loop or the queue: the disconnect first, then one change callback.
  void deliver() {
    std::vector<std::string> keys;
    QcxDynamicStoreDisconnectCallBack disconnected = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      queuePosted = false;
      if (released) return;
      if (disconnectPending) disconnected = disconnect;
      disconnectPending = false;
      keys.swap(pending);
      pendingSet.clear();
    }
    if (disconnected) disconnected(handle, info);
    if (keys.empty() || !callout) return;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (released) return;  // the disconnect callback released the session
    }
    auto changed = hvu::ts::TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    for (const auto& k : keys) {
      auto key = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(k));
      if (key) TsArrayAppendValue(changed.get(), key.get());
    }
    callout(handle, changed.get(), info);
  }
};

}  // namespace confluxa::detail

using confluxa::detail::Session;

struct QcxDynamicStore {
  std::shared_ptr<Session> session;
};

namespace {

struct Table {
  std::mutex lock;
  std::map<std::string, TsTypeSharedRef> values;
  std::vector<std::shared_ptr<Session>> sessions;
  std::function<void()> republisher;
  std::map<std::string, QcxServicePrimaryRank> ranks;
};

std::atomic<bool> gRefuseSets{false};

Table& table() {
  static Table* t = new Table;  // sessions may be released by static destructors
  return *t;
}

// The store's start: the Setup domain is published from the preferences file on first use. The
// publication itself uses the store, so it only marks the start as done before it runs.
std::atomic<bool> gStarted{false};
void ensureStarted() {
  if (gStarted.load(std::memory_order_acquire) || gStarted.exchange(true)) return;
  confluxa::detail::publishSetupFromStoreFile();
}

bool keyText(TsTypeRef key, std::string* out) {
  if (TsGetTypeID(key) != kTsTypeIDString) return false;
  *out = std::string(TsStringGetView(static_cast<TsStringRef>(key)));
  return true;
}

bool keysOf(TsArrayRef array, std::vector<std::string>* out) {
  if (array && TsGetTypeID(array) != kTsTypeIDArray) return false;
  for (TsIndex i = 0; i < TsArrayGetCount(array); ++i) {
    std::string k;
    if (!keyText(TsArrayGetValueAtIndex(array, i), &k)) return false;
    out->push_back(std::move(k));
  }
  return true;
}

// The patterns of a caller's array, compiled; false (logged) for an entry that is no string or does
// not compile.
bool compilePatterns(TsArrayRef patterns, const char* caller, std::vector<std::unique_ptr<Pattern>>* out) {
  std::vector<std::string> texts;
  if (!keysOf(patterns, &texts)) return false;
  for (const auto& text : texts) {
    auto p = Pattern::compile(text);
    if (!p) {
      ts::logf(ts::kLogWarning, "%s: pattern \"%s\" does not compile", caller, text.c_str());
      return false;
    }
    out->push_back(std::move(p));
  }
  return true;
}

// Hands the changed keys to each watching session and wakes those that heard something. Called
// with the table's lock held; the sessions are kicked under their own locks.
void distributeLocked(Table& t, const std::vector<std::string>& changed) {
  if (changed.empty()) return;
  for (const auto& s : t.sessions) {
    if (!s->callout) continue;
    std::lock_guard<std::mutex> guard(s->lock);
    bool heard = false;
    for (const auto& k : changed) {
      if (!s->watches(k)) continue;
      heard = true;
      if (s->pendingSet.insert(k).second) s->pending.push_back(k);
    }
    if (heard) s->kickLocked();
  }
}

}  // namespace

QcxDynamicStoreRef QcxDynamicStoreCreate(const char* name, QcxDynamicStoreCallBack callout, void* info) {
  if (!name || !*name) return nullptr;
  auto session = std::make_shared<Session>();
  session->name = name;
  session->callout = callout;
  session->info = info;
  auto* handle = new QcxDynamicStore{session};
  session->handle = handle;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.sessions.push_back(session);
  return handle;
}

void QcxDynamicStoreRelease(QcxDynamicStoreRef store) {
  if (!store) return;
  std::shared_ptr<Session> session = store->session;
  {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::erase(t.sessions, session);
  }
  ts::RunLoopSourceRef source;
  {
    std::lock_guard<std::mutex> guard(session->lock);
    session->released = true;
    session->pending.clear();
    session->pendingSet.clear();
    source = std::move(session->source);
    session->queue.reset();
  }
  if (source) source->invalidate();
  delete store;
}

const char* QcxDynamicStoreGetName(QcxDynamicStoreRef store) { return store ? store->session->name.c_str() : ""; }

TsPropertyListRef QcxDynamicStoreCopyValue(QcxDynamicStoreRef, TsStringRef key) {
  ensureStarted();
  std::string k;
  if (!keyText(key, &k)) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.values.find(k);
  return it == t.values.end() ? nullptr : TsRetain(it->second.get());
}

TsDictionaryRef QcxDynamicStoreCopyMultiple(QcxDynamicStoreRef, TsArrayRef keys, TsArrayRef patterns) {
  ensureStarted();
  std::vector<std::string> exact;
  std::vector<std::unique_ptr<Pattern>> compiled;
  if (!keysOf(keys, &exact) || !compilePatterns(patterns, "QcxDynamicStoreCopyMultiple", &compiled)) return nullptr;
  auto out = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& k : exact) {
      auto it = t.values.find(k);
      if (it != t.values.end()) TsDictionarySetValueForKey(out.get(), k, it->second.get());
    }
    if (!compiled.empty()) {
      for (const auto& [k, v] : t.values) {
        for (const auto& p : compiled) {
          if (!p->matches(k)) continue;
          TsDictionarySetValueForKey(out.get(), k, v.get());
          break;
        }
      }
    }
  }
  return TsDictionaryCreateCopy(out.get());
}

bool QcxDynamicStoreSetMultiple(QcxDynamicStoreRef, TsDictionaryRef keysToSet, TsArrayRef keysToRemove,
                                TsArrayRef keysToNotify) {
  ensureStarted();
  if (gRefuseSets) return false;
  if (keysToSet && TsGetTypeID(keysToSet) != kTsTypeIDDictionary) return false;
  // Checked and copied before the lock: a refused entry changes nothing.
  std::vector<std::pair<std::string, TsTypeSharedRef>> sets;
  bool valid = true;
  TsDictionaryApply(keysToSet, [&](TsStringRef key, TsTypeRef value) {
    auto copy = TsTypeSharedRef::adopt(TsPropertyListCreateDeepCopy(value, kTsPropertyListImmutable));
    if (!copy) {
      valid = false;
      return;
    }
    sets.emplace_back(std::string(TsStringGetView(key)), std::move(copy));
  });
  std::vector<std::string> removes, notifies;
  if (!valid || !keysOf(keysToRemove, &removes) || !keysOf(keysToNotify, &notifies)) return false;

  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::string> changed;
  for (auto& [k, v] : sets) {
    auto it = t.values.find(k);
    if (it != t.values.end() && TsEqual(it->second.get(), v.get())) continue;
    t.values[k] = std::move(v);
    changed.push_back(k);
  }
  for (const auto& k : removes) {
    if (t.values.erase(k)) changed.push_back(k);
  }
  changed.insert(changed.end(), notifies.begin(), notifies.end());
  distributeLocked(t, changed);
  return true;
}

bool QcxDynamicStoreSetValue(QcxDynamicStoreRef store, TsStringRef key, TsPropertyListRef value) {
  if (TsGetTypeID(key) != kTsTypeIDString || !value) return false;
  TsStringRef keys[] = {key};
  TsTypeRef values[] = {value};
  auto dict = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 1));
  return QcxDynamicStoreSetMultiple(store, dict.get(), nullptr, nullptr);
}

bool QcxDynamicStoreRemoveValue(QcxDynamicStoreRef store, TsStringRef key) {
  if (TsGetTypeID(key) != kTsTypeIDString) return false;
  TsTypeRef keys[] = {key};
  auto array = hvu::ts::TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(keys, 1));
  return QcxDynamicStoreSetMultiple(store, nullptr, array.get(), nullptr);
}

bool QcxDynamicStoreNotifyValue(QcxDynamicStoreRef store, TsStringRef key) {
  if (TsGetTypeID(key) != kTsTypeIDString) return false;
  TsTypeRef keys[] = {key};
  auto array = hvu::ts::TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(keys, 1));
  return QcxDynamicStoreSetMultiple(store, nullptr, nullptr, array.get());
}

bool QcxDynamicStoreSetNotificationKeys(QcxDynamicStoreRef store, TsArrayRef keys, TsArrayRef patterns) {
  if (!store) return false;
  std::vector<std::string> exact;
  std::vector<std::unique_ptr<Pattern>> compiled;
  if (!keysOf(keys, &exact) || !compilePatterns(patterns, "QcxDynamicStoreSetNotificationKeys", &compiled)) return false;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Session& s = *store->session;
  s.watchedKeys = std::set<std::string>(exact.begin(), exact.end());
  s.watchedPatterns = std::move(compiled);
  return true;
}

ts::RunLoopSourceRef QcxDynamicStoreCreateRunLoopSource(QcxDynamicStoreRef store) {
  if (!store) return nullptr;
  Session& s = *store->session;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.queue) return nullptr;
  if (!s.source) {
    std::weak_ptr<Session> weak = store->session;
    s.source = ts::RunLoopSource::create([weak] {
      if (auto session = weak.lock()) session->deliver();
    });
    s.kickLocked();  // what arrived before the source existed
  }
  return s.source;
}

bool QcxDynamicStoreSetDispatchQueue(QcxDynamicStoreRef store, dispatch::QueueRef queue) {
  if (!store) return false;
  Session& s = *store->session;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.source) return false;
  s.queue = std::move(queue);
  s.queuePosted = false;  // a post to the old queue still delivers, harmlessly early
  s.kickLocked();
  return true;
}

bool QcxDynamicStoreSetDisconnectCallBack(QcxDynamicStoreRef store, QcxDynamicStoreDisconnectCallBack callout) {
  if (!store) return false;
  Session& s = *store->session;
  std::lock_guard<std::mutex> guard(s.lock);
  s.disconnect = callout;
  return true;
}

namespace {

TsStringRef entityKey(TsStringRef domain, const char* kind, TsStringRef id, TsStringRef entity) {
  if (TsGetTypeID(domain) != kTsTypeIDString || TsGetTypeID(id) != kTsTypeIDString) return nullptr;
  if (entity && TsGetTypeID(entity) != kTsTypeIDString) return nullptr;
  std::string key(TsStringGetView(domain));
  key.append("/Network/").append(kind).append("/").append(TsStringGetView(id));
  if (entity) key.append("/").append(TsStringGetView(entity));
  return TsStringCreateWithStdString(key);
}

}  // namespace

TsStringRef QcxDynamicStoreKeyCreateNetworkServiceEntity(TsStringRef domain, TsStringRef serviceID,
                                                         TsStringRef entity) {
  return entityKey(domain, "Service", serviceID, entity);
}

TsStringRef QcxDynamicStoreKeyCreateNetworkInterfaceEntity(TsStringRef domain, TsStringRef ifname,
                                                           TsStringRef entity) {
  return entityKey(domain, "Interface", ifname, entity);
}

namespace {

bool serviceActiveLocked(Table& t, const std::string& id) {
  const std::string prefix = "State:/Network/Service/" + id + "/";
  return t.values.count(prefix + "IPv4") > 0 || t.values.count(prefix + "IPv6") > 0;
}

}  // namespace

bool QcxDynamicStoreServiceIsActive(QcxDynamicStoreRef, TsStringRef serviceID) {
  std::string id;
  if (!keyText(serviceID, &id)) return false;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return serviceActiveLocked(t, id);
}

bool QcxDynamicStoreSetServicePrimaryRank(QcxDynamicStoreRef, TsStringRef serviceID, QcxServicePrimaryRank rank) {
  std::string id;
  if (!keyText(serviceID, &id)) return false;
  Table& t = table();
  std::vector<std::string> present;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (!serviceActiveLocked(t, id)) return false;
    auto it = t.ranks.find(id);
    const QcxServicePrimaryRank before = it == t.ranks.end() ? kQcxServicePrimaryRankDefault : it->second;
    t.ranks[id] = rank;
    if (before == rank) return true;
    for (const char* entity : {"IPv4", "IPv6"}) {
      const std::string key = "State:/Network/Service/" + id + "/" + entity;
      if (t.values.count(key)) present.push_back(key);
    }
  }
  // The service's address entities are told, so what follows them (the routes) hears the new rank.
  for (const std::string& key : present) {
    QcxDynamicStoreNotifyValue(nullptr, hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key)).get());
  }
  return true;
}

QcxServicePrimaryRank QcxDynamicStoreGetServicePrimaryRank(TsStringRef serviceID) {
  std::string id;
  if (!keyText(serviceID, &id)) return kQcxServicePrimaryRankDefault;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.ranks.find(id);
  return it == t.ranks.end() ? kQcxServicePrimaryRankDefault : it->second;
}

std::string QcxDynamicStoreCopyDescription() {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::string out;
  for (const auto& entry : t.values) out += entry.first + "\n";
  for (const auto& [id, rank] : t.ranks) {
    out += "rank " + id + " = " + (rank == kQcxServicePrimaryRankNever ? "Never" : "Default") + "\n";
  }
  return out;
}

namespace confluxa {

void setRestartRepublisher(std::function<void()> republish) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.republisher = std::move(republish);
}

QcxDynamicStoreRef createQueueWatcher(const char* name, QcxDynamicStoreCallBack changed,
                                      QcxDynamicStoreDisconnectCallBack disconnected, void* info,
                                      const std::vector<std::string>& patterns, dispatch::QueueRef queue) {
  QcxDynamicStoreRef store = QcxDynamicStoreCreate(name, changed, info);
  if (!store) return nullptr;
  auto list = hvu::ts::TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const std::string& pattern : patterns) {
    TsArrayAppendValue(list.get(), hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(pattern)).get());
  }
  if (!QcxDynamicStoreSetNotificationKeys(store, nullptr, list.get()) ||
      !QcxDynamicStoreSetDisconnectCallBack(store, disconnected) || !QcxDynamicStoreSetDispatchQueue(store, queue)) {
    QcxDynamicStoreRelease(store);
    return nullptr;
  }
  return store;
}

namespace testing {

void setRefuseSets(bool refuse) { gRefuseSets = refuse; }

void simulateRestart() {
  Table& t = table();
  std::function<void()> republish;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    t.values.clear();
    t.ranks.clear();
    republish = t.republisher;
  }
  gStarted = true;
  confluxa::detail::publishSetupFromStoreFile();
  if (republish) republish();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const auto& s : t.sessions) {
    std::lock_guard<std::mutex> sessionGuard(s->lock);
    if (!s->disconnect) continue;
    s->disconnectPending = true;
    s->kickLocked();
  }
}

}  // namespace testing
}  // namespace confluxa
