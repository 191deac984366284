/*
 * Keeps the whole content in memory, rewrites its file after each change it applies, and exchanges
 * changes with a service over one link. A local change goes into the content and the pending
 * records; synchronize sends those records and clears what the service took. Changes from the
 * service arrive as events on the store's queue, go into the content and the file, and are then
 * posted as notifications. A lost link leads to a delayed retry with a growing wait. One lock
 * guards the content and the pending records, and the link's callbacks hold the store only weakly.
 */
#include "Platform/Nimbrel/NimbrelStore.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoTessaline.h"

namespace nimbrel {

namespace {

using hvu::ts::TsTypeSharedRef;

// Long enough for the link to write the changes to its file; a daemon never waits longer.
constexpr std::chrono::seconds kSynchronizeTimeout{10};
// While the service is away, the store tries it again after a second at first, the wait doubling
// up to a minute, so a device whose link never comes is seldom woken.
constexpr std::chrono::seconds kReconnectInterval{1};
constexpr std::chrono::seconds kReconnectIntervalMax{60};

std::mutex& defaultLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: used from any thread at exit
  return *m;
}
// Callers hold defaultLock() while they use the slot. It is never destroyed either, so a store
// still in it at exit is not torn down.
std::shared_ptr<KeyValueStore>& defaultSlot() {
  static auto* store = new std::shared_ptr<KeyValueStore>;
  return *store;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

const char* changeReasonName(int reason) {
  switch (reason) {
    case kNimbrelServerChange: return "kNimbrelServerChange";
    case kNimbrelInitialSyncChange: return "kNimbrelInitialSyncChange";
    case kNimbrelQuotaViolationChange: return "kNimbrelQuotaViolationChange";
    case kNimbrelAccountChange: return "kNimbrelAccountChange";
    default: return nullptr;
  }
}

std::shared_ptr<KeyValueStore> KeyValueStore::defaultStore() {
  std::lock_guard<std::mutex> held(defaultLock());
  if (!defaultSlot()) {
    // The store must belong to a shared_ptr before connect runs, because connect takes
    // weak_from_this for its callbacks; a call from the constructor would get an empty reference.
    defaultSlot() = std::make_shared<KeyValueStore>(kNimbrelStoreFile);
    // At once, so the service's first contact (reason 1, every key) comes without a write first.
    std::lock_guard<std::mutex> link(defaultSlot()->fLock);
    // connect expects fLock to be held. The lock order is the default lock first, then the
    // store's.
    defaultSlot()->connect();
  }
  return defaultSlot();
}

namespace testing {
void resetDefaultStore() {
  std::lock_guard<std::mutex> held(defaultLock());
  defaultSlot().reset();
}
}  // namespace testing

KeyValueStore::KeyValueStore(std::string fileDevicePath)
    : fFile(std::move(fileDevicePath)),
      fContent(hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable())),
      fPending(hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable())) {
  // A missing or unreadable file is an empty store; it is replaced only at the next change.
  std::string bytes;
  if (plat::files::readFile(plat::files::At::device(fFile), kNimbrelStoreFileLimit, &bytes, true) == 0) {
    auto stored = TsTypeSharedRef::adopt(TsPropertyListCreateWithBytes(bytes.data(), bytes.size(),
                                                                        kTsPropertyListImmutable, nullptr, nullptr));
    // Only a dictionary at the top counts; anything else leaves the empty content made above. The
    // list is parsed as immutable, so later changes need the mutable copy.
    if (TsGetTypeID(stored.get()) == kTsTypeIDDictionary) {
      fContent = hvu::ts::TsMutableDictionarySharedRef::adopt(
          TsDictionaryCreateMutableCopy(static_cast<TsDictionaryRef>(stored.get())));
    }
  }
}

KeyValueStore::~KeyValueStore() {
  if (fLink) fLink.cancel();
}

// Records a change in the content, which readers see at once, and in the pending records for
// synchronize; nothing is sent from here. The file is written before the lock is released. A key
// that is not a string is ignored.
void KeyValueStore::setObject(TsStringRef key, TsPropertyListRef value) {
  if (TsGetTypeID(key) != kTsTypeIDString) return;
  std::lock_guard<std::mutex> held(fLock);
  if (value) {
    TsDictionarySetValue(fContent.get(), key, value);
  } else {
    TsDictionaryRemoveValue(fContent.get(), key);
  }
  // A key is in at most one of the two pending records, so the latest change wins: setting "a" and
  // then removing it leaves only the removal to send, and setting it again leaves only the value.
  std::string name(TsStringGetView(key));
  if (value) {
    TsDictionarySetValue(fPending.get(), key, value);
    fPendingRemovals.erase(name);
  } else {
    TsDictionaryRemoveValue(fPending.get(), key);
    fPendingRemovals.insert(name);
  }
  writeFileLocked();
}

void KeyValueStore::removeObject(TsStringRef key) { setObject(key, nullptr); }

TsDictionaryRef KeyValueStore::copyDictionaryRepresentation() const {
  std::lock_guard<std::mutex> held(fLock);
  return TsDictionaryCreateCopy(fContent.get());
}

// Needs fLock held, so that the content stays still during the write. The folder is made first
// because a fresh root may not have it.
void KeyValueStore::writeFileLocked() {
  plat::files::makeFolders(plat::files::At::device(parentOf(fFile)), 0700);
  TsPropertyListWriteToFile(fContent.get(), fFile, kTsPropertyListBinaryFormat, nullptr);
}

// Needs fLock held. Does nothing while a live link exists, so it can be called before each use; a
// cancelled or cleared link is replaced and greeted with a new hello.
void KeyValueStore::connect() {
  if (fLink && !fLink.isCancelled()) return;
  fLink = vemo::connection::createClient(kNimbrelServiceName, fQueue);
  if (!fLink) return;
  std::weak_ptr<KeyValueStore> weak = weak_from_this();
  vemo::connection mine = fLink;
  // The handler keeps the link it was set on, so that linkLost can tell an error of this link from
  // one of its successor.
  fLink.setEventHandler([weak, mine](vemo::object event) {
    std::shared_ptr<KeyValueStore> self = weak.lock();
    if (!self) return;
    if (event.isDictionary()) {
      self->applyExternalChange(vemo::dict(event));
    } else if (event.isError()) {
      self->linkLost(mine, event.errorCode() == vemo::ErrorCode::kConnectionInvalid);
    }
  });
  // The handler is in place before resume, so no event can arrive without one.
  fLink.resume();
  sayHelloLocked();
}

// Needs fLock held for the send; the reply comes later on fQueue and takes the lock itself. Any
// dictionary counts as an answer and brings the wait back to one second. Anything else counts as a
// loss that leaves the link in place, so the retry says hello on it again.
void KeyValueStore::sayHelloLocked() {
  vemo::dict hello;
  hello.set_value("kRequest", vemo::makeString("hello"));
  std::weak_ptr<KeyValueStore> weak = weak_from_this();
  vemo::connection mine = fLink;
  fLink.sendWithReply(hello, fQueue, [weak, mine](vemo::object reply) {
    auto self = weak.lock();
    if (!self) return;
    if (!reply.isDictionary()) {
      self->linkLost(mine, false);
      return;
    }
    std::lock_guard<std::mutex> held(self->fLock);
    self->fRetryWait = kReconnectInterval;
  });
}

// On fQueue: the service is away (a daemon may start before its link). Tried again after the
// retry wait, so its changes reach this process once it is back.
void KeyValueStore::linkLost(const vemo::connection& which, bool invalid) {
  std::lock_guard<std::mutex> held(fLock);
  // A late report from a link already replaced or cleared must not disturb the current one.
  if (fLink.identity() != which.identity()) return;
  // Cleared before the fRetrying check, so a retry already waiting finds no link and connects
  // anew.
  if (invalid) fLink = vemo::connection();
  // The event handler and a failed hello may both report one loss; only the first starts a timer
  // and doubles the wait.
  if (fRetrying) return;
  fRetrying = true;
  std::weak_ptr<KeyValueStore> weak = weak_from_this();
  const std::chrono::seconds wait = fRetryWait;
  // The waits run 1, 2, 4, 8, 16, 32 and then 60 seconds, since min(64, 60) is 60.
  fRetryWait = std::min(fRetryWait * 2, kReconnectIntervalMax);
  fQueue->after(wait, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> again(self->fLock);
    // Reset before the new attempt, so that its failure can start the next retry.
    self->fRetrying = false;
    if (self->fLink && !self->fLink.isCancelled()) {
      self->sayHelloLocked();
    } else {
      self->connect();
    }
  });
}

// Sends a snapshot of the pending records and waits for the answer without the lock, so other
// threads can use the store meanwhile. Unless the reply is a dictionary whose "taken" is true, the
// records stay and the next call sends them again. Empty records are sent too.
bool KeyValueStore::synchronize() {
  vemo::dict message;
  vemo::dict set;
  vemo::array removed;
  std::set<std::string> handed;
  hvu::ts::TsDictionarySharedRef handedSets;
  {
    std::lock_guard<std::mutex> held(fLock);
    connect();
    if (!fLink) return false;
    TsDictionaryApply(fPending.get(), [&](TsStringRef key, TsTypeRef value) {
      set.set_value(TsStringGetView(key), hvu::ts_to_vemo(value));
    });
    for (const std::string& name : fPendingRemovals) removed.append(vemo::makeString(name));
    handed = fPendingRemovals;
    handedSets = hvu::ts::TsDictionarySharedRef::adopt(TsDictionaryCreateCopy(fPending.get()));
  }
  message.set_value("kRequest", vemo::makeString("synchronize"));
  message.set_value("set", set);
  message.set_value("removed", removed);
  vemo::object reply = fLink.sendWithReplySync(message, kSynchronizeTimeout);
  if (!reply.isDictionary() || !vemo::dict(reply).getBool("taken")) return false;
  std::lock_guard<std::mutex> held(fLock);
  // Only what was handed over leaves the pending list; a change made since waits for the next one.
  TsDictionaryApply(handedSets.get(), [&](TsStringRef key, TsTypeRef value) {
    // If "a" was sent as 1 and set to 2 during the wait, the values differ and 2 stays pending.
    if (TsEqual(TsDictionaryGetValue(fPending.get(), key), value)) TsDictionaryRemoveValue(fPending.get(), key);
  });
  for (const std::string& name : handed) {
    auto key = hvu::ts::makeTsStringFromStdString(name);
    // A key set again during the wait is in the content, and setObject has already taken it off
    // the removals.
    if (!TsDictionaryContainsKey(fContent.get(), key.get())) fPendingRemovals.erase(name);
  }
  return true;
}

// A message of an unknown kind is dropped without a write or a notification.
void KeyValueStore::applyExternalChange(const vemo::dict& message) {
  const std::string kind = message.getString("kNotification");
  if (kind == "identityDidChange") {
    TsNotificationCenterPostNotification(TsNotificationCenterGetLocalCenter(),
                                         TSSTR(kNimbrelCloudIdentityDidChangeNotification), nullptr, nullptr, true);
    return;
  }
  if (kind != "storeDidChange") return;
  auto keys = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  {
    std::lock_guard<std::mutex> held(fLock);
    auto set = TsTypeSharedRef::adopt(vemo::bridge(message.get_value("set")));
    if (TsGetTypeID(set.get()) == kTsTypeIDDictionary) {
      TsDictionaryApply(static_cast<TsDictionaryRef>(set.get()), [&](TsStringRef key, TsTypeRef value) {
        TsDictionarySetValue(fContent.get(), key, value);
        TsArrayAppendValue(keys.get(), key);
      });
    }
    vemo::array removed(message.get_value("removed"));
    for (size_t i = 0; removed && i < removed.size(); ++i) {
      auto name = hvu::ts::makeTsStringFromStdString(removed.at(i).stringValue());
      if (!name) continue;
      TsDictionaryRemoveValue(fContent.get(), name.get());
      TsArrayAppendValue(keys.get(), name.get());
    }
    writeFileLocked();
  }
  // The lock is released by now: it is not recursive, and an observer that reads the store from
  // its callback would otherwise block on it. A message without a reason counts as
  // kNimbrelServerChange.
  auto reason = TsTypeSharedRef::adopt(TsNumberCreateInt64(message.getInt64("reason", kNimbrelServerChange)));
  auto info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(info.get(), kNimbrelChangeReasonKey, reason.get());
  TsDictionarySetValueForKey(info.get(), kNimbrelChangedKeysKey, keys.get());
  TsNotificationCenterPostNotification(TsNotificationCenterGetLocalCenter(),
                                       TSSTR(kNimbrelStoreDidChangeExternallyNotification), this, info.get(), true);
}

}  // namespace nimbrel
