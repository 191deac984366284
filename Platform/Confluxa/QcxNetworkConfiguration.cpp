/*
 * Keeps network sets, services and their protocol settings as one tree of mutable dictionaries per
 * preferences session, read from the session's file on first use. Getters and setters walk that
 * tree through the same few lookup helpers, so an edit stays in memory until a commit writes the
 * whole tree back. Locking takes a lock shared with other processes and re-reads a changed file,
 * which is why it comes before the edits. Applying is separate from committing: it compares the
 * tree's current set with the dynamic store and publishes the difference. Failures leave a text in
 * a per-thread variable, to be read on the thread that made the failing call.
 */
#include "Platform/Confluxa/QcxNetworkConfiguration.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxPreferencesInternal.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsUUID.h"

const TsStringRef kQcxPropNetInterfaceConfigurationVersion = TsStringGetConstant("Version");
const TsStringRef kQcxNetworkProtocolTypeProxies = TsStringGetConstant("Proxies");

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using Dict = TsSharedRef<TsMutableDictionaryRef>;

constexpr const char* kFolder = "/var/db/confluxa";
constexpr const char* kLockPath = "/var/db/confluxa/preferences.lock";
constexpr size_t kFileLimit = 8 * 1024 * 1024;

// Read once at the start of a lock call, so a change does not affect a wait already running.
std::atomic<int> gLockWaitMs{5000};
std::atomic<bool> gRefuseRank{false};
std::atomic<bool> gRefuseInterfaceConfiguration{false};
// A successful call does not reset this, so the text means something only right after a call on
// this thread reported failure.
thread_local std::string gError = "Success";

// Returns false so that a caller can record the text and leave in one statement.
bool fail(const std::string& text) {
  gError = text;
  return false;
}
// Takes the error as a value, because calls made in between, such as close, may change errno.
bool failErrno(int err) { return fail(std::strerror(err)); }

// The result owns the string. `text(x).get()` works as a call argument because the temporary lives
// to the end of the full expression; a pointer kept longer needs a named owner, as in
// setupEntities.
TsSharedRef<TsStringRef> text(const std::string& s) { return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(s)); }

// A value of another type counts as absent, so a wrongly typed entry in the file is never cast to
// a string.
std::optional<std::string> textOf(TsTypeRef v) {
  if (TsGetTypeID(v) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

// The mutable dictionary under `key` of `parent` (made, or made mutable, when `create`); null
// when absent and not created.
TsMutableDictionaryRef child(TsMutableDictionaryRef parent, std::string_view key, bool create) {
  // Passing null through lets lookups be nested, as in `child(child(document(prefs), "Sets",
  // create), set, create)`, with one check at the end.
  if (!parent) return nullptr;
  TsTypeRef v = TsDictionaryGetValueForKey(parent, key);
  if (TsGetTypeID(v) == kTsTypeIDDictionary && TsDictionaryIsMutable(static_cast<TsDictionaryRef>(v))) {
    return const_cast<TsMutableDictionaryRef>(static_cast<TsDictionaryRef>(v));
  }
  // Even without `create`, an immutable dictionary is swapped for a mutable copy, so that writes
  // through the result land in the document. With `create`, a value that is not a dictionary is
  // replaced by an empty one.
  if (!create && TsGetTypeID(v) != kTsTypeIDDictionary) return nullptr;
  Dict made = Dict::adopt(TsGetTypeID(v) == kTsTypeIDDictionary
                              ? const_cast<TsMutableDictionaryRef>(static_cast<TsDictionaryRef>(
                                    TsPropertyListCreateDeepCopy(v, kTsPropertyListMutableContainers)))
                              : TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(parent, key, made.get());
  // The result is borrowed: `made` drops its own reference here, and the entry in the parent keeps
  // the dictionary alive. It must not be released or used after that entry is replaced or removed.
  return made.get();
}

// A new set or service ID; empty (the failure's text set) when none can be made.
std::string newID() {
  auto uuid = TsSharedRef<TsUUIDRef>::adopt(TsUUIDCreate());
  auto t = TsSharedRef<TsStringRef>::adopt(uuid ? TsUUIDCreateString(uuid.get()) : nullptr);
  if (!t) fail("No identifier");
  return t ? std::string(TsStringGetView(t.get())) : std::string();
}

// The tree behind almost every function below, borrowed from the session. A later synchronize may
// put a new dictionary in its place, so pointers into the tree must not be kept across one. Null
// means that the session is not backed by the store's file.
TsMutableDictionaryRef document(QcxPreferencesRef prefs) {
  if (!prefs || !prefs->storeFile) return nullptr;
  // haveRead is set only by a read that succeeded, so after a failure the next access tries the
  // file again.
  if (!prefs->haveRead) confluxa::detail::synchronizeStoreFile(prefs);
  if (!prefs->document) prefs->document = Dict::adopt(TsDictionaryCreateMutable());
  return prefs->document.get();
}

TsMutableDictionaryRef serviceOf(QcxPreferencesRef prefs, const std::string& service, bool create = false) {
  // The top-level "Services" is a dictionary from service ID to service. The "Services" inside a
  // set is an array of those IDs, so one names what the other holds.
  TsMutableDictionaryRef services = child(document(prefs), "Services", create);
  TsMutableDictionaryRef s = child(services, service, create);
  if (!s) fail("No such service " + service);
  return s;
}

// Finds a set under "Sets" by its ID. A missing one sets the error text here, so callers can
// simply return.
TsMutableDictionaryRef setOf(QcxPreferencesRef prefs, const std::string& set, bool create = false) {
  TsMutableDictionaryRef s = child(child(document(prefs), "Sets", create), set, create);
  if (!s) fail("No such set " + set);
  return s;
}

// Stores a copy of `config` as the "Configuration" of `owner` (null removes it), so what the
// caller changes later stays out of the document.
bool setConfiguration(TsMutableDictionaryRef owner, TsDictionaryRef config) {
  if (!config) {
    TsDictionaryRemoveValue(owner, TSSTR("Configuration"));
    return true;
  }
  // Mutable containers let later edits work in place. The copy is made before the owner is
  // touched, so a failure leaves the previous configuration as it was.
  auto copy = TsTypeSharedRef::adopt(TsPropertyListCreateDeepCopy(config, kTsPropertyListMutableContainers));
  if (!copy) return fail("Not a property list");
  TsDictionarySetValueForKey(owner, "Configuration", copy.get());
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  // A file replaced by a rename has another inode, so the change shows even when size and time
  // agree. A rewrite in place shows by its modification time, compared to the nanosecond.
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The Setup Interface entities of the current set's services, keyed by their store keys.
Dict setupEntities(QcxPreferencesRef prefs) {
  Dict out = Dict::adopt(TsDictionaryCreateMutable());
  auto set = QcxNetworkSetCopyCurrent(prefs);
  // No current set gives an empty dictionary rather than a failure; QcxPreferencesApplyChanges
  // then removes all the interface entities it finds in the store.
  if (!set) return out;
  for (const std::string& service : QcxNetworkSetCopyServices(prefs, *set).value_or(std::vector<std::string>{})) {
    auto interface = QcxNetworkServiceGetInterface(prefs, service);
    if (!interface) continue;
    auto type = text(interface->fType);
    auto device = text(interface->fDeviceName);
    // Keys and values pair up by index, so both arrays must keep the same order.
    TsStringRef keys[] = {kQcxPropNetInterfaceType, kQcxPropNetInterfaceDeviceName};
    TsTypeRef values[] = {type.get(), device.get()};
    auto entity = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 2));
    // For a service "A1" the key is "Setup:/Network/Service/A1/Interface", and the value holds the
    // type and the device name, without the interface's "Configuration".
    auto key = TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(
        kQcxDynamicStoreDomainSetup, text(service).get(), kQcxEntNetInterface));
    if (key) TsDictionarySetValue(out.get(), key.get(), entity.get());
  }
  return out;
}

}  // namespace

namespace confluxa::detail {

// Brings the document in line with the file. An unchanged file leaves the document alone,
// uncommitted edits included; a changed one replaces it, and those edits are gone.
bool synchronizeStoreFile(QcxPreferencesRef prefs) {
  struct stat st {};
  const std::string host = plat::path(prefs->devicePath);
  if (::stat(host.c_str(), &st) != 0) {
    // A missing file is a valid state and reads as empty preferences; other stat errors are
    // failures and leave the document as it is.
    if (errno != ENOENT) return failErrno(errno);
    // Empties the document on the first read or when the file has since disappeared. If it was
    // already missing last time, edits stay: a service created before the first commit survives
    // another synchronize.
    if (!prefs->haveRead || prefs->fileExisted) prefs->document = Dict::adopt(TsDictionaryCreateMutable());
    prefs->haveRead = true;
    prefs->fileExisted = false;
    return true;
  }
  if (prefs->haveRead && prefs->fileExisted && sameFile(st, prefs->readStatus)) return true;
  std::string bytes;
  // An error here leaves the document and the remembered status untouched, so the next call tries
  // again.
  if (int err = plat::files::readFile(plat::files::At::host(host), kFileLimit, &bytes, true, &st); err != 0) {
    return failErrno(err);
  }
  std::string error;
  auto root = TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListMutableContainers, nullptr, &error));
  if (TsGetTypeID(root.get()) != kTsTypeIDDictionary) {
    // A damaged file is read as empty; it stays on disk until the next commit replaces it.
    ts::logf(ts::kLogError, "Confluxa: %s is not a preferences dictionary: %s", prefs->devicePath.c_str(),
             error.c_str());
    prefs->document = Dict::adopt(TsDictionaryCreateMutable());
  } else {
    prefs->document = Dict::adopt(const_cast<TsMutableDictionaryRef>(
        static_cast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(root.get(), kTsPropertyListMutableContainers))));
  }
  // Reached for a damaged file too, so the same damaged file is not parsed and logged again until
  // its status changes.
  prefs->haveRead = true;
  prefs->fileExisted = true;
  prefs->readStatus = st;
  return true;
}

// Drops the lock if the session still holds it. Without one, the unlock merely sets the error
// text, and its answer is ignored.
void releaseStoreFile(QcxPreferencesRef prefs) { QcxPreferencesUnlock(prefs); }

// The caller owns the copy, and later edits of the document do not show in it.
TsPropertyListRef copyStoreFileValue(QcxPreferencesRef prefs, TsStringRef key) {
  TsTypeRef v = TsDictionaryGetValue(document(prefs), key);
  return v ? TsPropertyListCreateDeepCopy(v, kTsPropertyListImmutable) : nullptr;
}

// Uses a session of its own, so what it publishes comes from the file and not from another
// session's uncommitted edits. It sets keys but removes none, unlike QcxPreferencesApplyChanges.
void publishSetupFromStoreFile() {
  QcxPreferencesRef prefs = QcxPreferencesCreate("confluxa:start", nullptr);
  if (!prefs) return;
  if (QcxPreferencesSynchronize(prefs)) {
    Dict entities = setupEntities(prefs);
    if (TsDictionaryGetCount(entities.get()) > 0) QcxDynamicStoreSetMultiple(nullptr, entities.get(), nullptr, nullptr);
  }
  QcxPreferencesRelease(prefs);
}

}  // namespace confluxa::detail

bool QcxPreferencesLock(QcxPreferencesRef prefs, bool wait) {
  if (!prefs || !prefs->storeFile) return fail("Not the store's preferences");
  // The lock is not counted: a second call succeeds at once without re-reading the file, and a
  // single unlock releases it.
  if (prefs->lockFd >= 0) return true;
  // The folder must exist before the lock file can be created in it.
  if (int err = plat::files::makeFolders(plat::files::At::device(kFolder), 0700); err != 0) return failErrno(err);
  // The lock is a file apart from the preferences because a commit replaces that file by a rename;
  // a lock on it would stay with the old inode and exclude nobody who opens the new one.
  const std::string host = plat::path(kLockPath);
  // flock belongs to the open file description, so a descriptor inherited across exec would keep
  // the lock held after this process closed its own; O_CLOEXEC prevents that. O_NOFOLLOW makes the
  // open fail if the path is a symbolic link.
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failErrno(errno);
  // Without `wait` the deadline is now, which leaves exactly one attempt. With 5000 ms and a pause
  // of 10 ms there are at most about 500. The steady clock keeps changes of the system time out of
  // this.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait ? gLockWaitMs.load() : 0);
  dispatch::BlockingWait blocking;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    // Saved before the close below, which may overwrite errno. A busy lock and an interrupted call
    // are retried until the deadline; other errors end the wait at once.
    const int err = errno;
    if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return failErrno(err);
    }
    ::poll(nullptr, 0, 10);  // flock has no timed wait
  }
  // Set before the steps below so that QcxPreferencesUnlock can release the lock if the read
  // fails.
  prefs->lockFd = fd;
  // A writer killed between its temporary and the rename left the temporary; only the lock's
  // holder may remove it.
  const std::string name = prefs->fileName;
  plat::files::removeStaleTemporaries(plat::files::At::device(kFolder), {plat::files::temporaryPatternFor(name)});
  // Reading under the lock makes the edits that follow start from the last commit. On failure the
  // unlock succeeds and sets no text, so the error of the read is what the caller sees.
  if (!confluxa::detail::synchronizeStoreFile(prefs)) {
    QcxPreferencesUnlock(prefs);
    return false;
  }
  return true;
}

bool QcxPreferencesUnlock(QcxPreferencesRef prefs) {
  if (!prefs || prefs->lockFd < 0) return fail("Not locked");
  ::flock(prefs->lockFd, LOCK_UN);
  ::close(prefs->lockFd);
  // Marks the lock as not held. The document stays in memory with its edits.
  prefs->lockFd = -1;
  return true;
}

bool QcxPreferencesCommitChanges(QcxPreferencesRef prefs) {
  TsMutableDictionaryRef doc = document(prefs);
  if (!doc) return fail("Not the store's preferences");
  std::string error;
  // Serialized before anything on disk is touched, so a document that cannot be written out leaves
  // the old file in place.
  auto data = TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(doc, kTsPropertyListXMLFormat, &error));
  if (!data) return fail(error);
  if (int err = plat::files::makeFolders(plat::files::At::device(kFolder), 0700); err != 0) return failErrno(err);
  // "Setup" holds APN passwords: the folder and the file are the daemon user's alone.
  if (::chmod(plat::path(kFolder).c_str(), 0700) != 0) return failErrno(errno);
  plat::files::ReplaceOptions options;
  options.mode = 0600;
  const std::string_view bytes(reinterpret_cast<const char*>(TsDataGetBytePtr(data.get())),
                               static_cast<size_t>(TsDataGetLength(data.get())));
  if (int err = plat::files::replaceFile(plat::files::At::device(prefs->devicePath), bytes, options); err != 0) {
    return failErrno(err);
  }
  // Remembers the status of the file just written, so the next synchronize takes it as unchanged
  // and keeps the document. If this stat fails, the commit still counts and the file is read again
  // later.
  struct stat st {};
  if (::stat(plat::path(prefs->devicePath).c_str(), &st) == 0) {
    prefs->readStatus = st;
    prefs->fileExisted = true;
  }
  return true;
}

// Publishes the document as it is in memory, committed or not. Only the interface entities of the
// current set's services go out; names, ranks and protocols do not.
bool QcxPreferencesApplyChanges(QcxPreferencesRef prefs) {
  if (!document(prefs)) return fail("Not the store's preferences");
  Dict entities = setupEntities(prefs);
  // Matches the interface entity of any service in the Setup domain:
  // "Setup:/Network/Service/[^/]+/Interface".
  auto pattern = TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(
      kQcxDynamicStoreDomainSetup, kQcxDynamicStoreAnyRegex, kQcxEntNetInterface));
  TsTypeRef patterns[] = {pattern.get()};
  auto patternArray = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(patterns, 1));
  auto present = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(nullptr, nullptr, patternArray.get()));
  auto gone = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  // Collects the keys that no longer belong. With A and B in the store and B and C in the current
  // set, A is removed while B and C are set.
  TsDictionaryApply(present.get(), [&](TsStringRef key, TsTypeRef) {
    if (!TsDictionaryContainsKey(entities.get(), key)) TsArrayAppendValue(gone.get(), key);
  });
  // Setting and removing in one call keeps readers of the store from seeing the new services next
  // to the old ones.
  if (!QcxDynamicStoreSetMultiple(nullptr, entities.get(), gone.get(), nullptr)) return fail("The store refused the set");
  return true;
}

std::string QcxCopyErrorString() { return gError; }

std::optional<std::string> QcxNetworkSetCopyCurrent(QcxPreferencesRef prefs) {
  auto current = textOf(TsDictionaryGetValueForKey(document(prefs), "CurrentSet"));
  // A "CurrentSet" that names a set missing from "Sets" counts as no current set.
  if (!current || !setOf(prefs, *current)) {
    fail("No current set");
    return std::nullopt;
  }
  return current;
}

// The new set has no name and an empty service list, and it does not become current until
// QcxNetworkSetSetCurrent is called.
std::optional<std::string> QcxNetworkSetCreate(QcxPreferencesRef prefs) {
  const std::string id = document(prefs) ? newID() : std::string();
  if (id.empty()) return std::nullopt;
  TsMutableDictionaryRef set = setOf(prefs, id, true);
  auto services = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  TsDictionarySetValueForKey(set, "Services", services.get());
  return id;
}

bool QcxNetworkSetSetName(QcxPreferencesRef prefs, const std::string& set, const std::string& name) {
  TsMutableDictionaryRef s = setOf(prefs, set);
  // For a missing set the text is already set by setOf, so plain false keeps it; an empty name
  // gets its own text.
  if (!s || name.empty()) return s ? fail("Empty name") : false;
  TsDictionarySetValueForKey(s, "Name", text(name).get());
  return true;
}

std::optional<std::string> QcxNetworkSetGetName(QcxPreferencesRef prefs, const std::string& set) {
  return textOf(TsDictionaryGetValueForKey(setOf(prefs, set), "Name"));
}

bool QcxNetworkSetEstablishDefaultConfiguration(QcxPreferencesRef prefs, const std::string& set) {
  // A set's default configuration is its (empty) service list; this system adds its own services.
  TsMutableDictionaryRef s = setOf(prefs, set);
  if (!s) return false;
  // A list that exists is left alone, so calling this on a set already in use keeps its services.
  if (TsGetTypeID(TsDictionaryGetValueForKey(s, "Services")) != kTsTypeIDArray) {
    auto services = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    TsDictionarySetValueForKey(s, "Services", services.get());
  }
  return true;
}

bool QcxNetworkSetSetCurrent(QcxPreferencesRef prefs, const std::string& set) {
  // Refusing unknown sets keeps "CurrentSet" from being pointed at a set that does not exist.
  if (!setOf(prefs, set)) return false;
  TsDictionarySetValueForKey(document(prefs), "CurrentSet", text(set).get());
  return true;
}

// Tells an unknown set (nullopt) from a set without services (an empty vector). Entries that are
// not strings are skipped.
std::optional<std::vector<std::string>> QcxNetworkSetCopyServices(QcxPreferencesRef prefs, const std::string& set) {
  TsMutableDictionaryRef s = setOf(prefs, set);
  if (!s) return std::nullopt;
  std::vector<std::string> out;
  TsTypeRef list = TsDictionaryGetValueForKey(s, "Services");
  if (TsGetTypeID(list) != kTsTypeIDArray) return out;
  TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef v) {
    if (auto id = textOf(v)) out.push_back(*id);
  });
  return out;
}

bool QcxNetworkSetAddService(QcxPreferencesRef prefs, const std::string& set, const std::string& service) {
  TsMutableDictionaryRef s = setOf(prefs, set);
  // The service must already exist in the document, so a set is not given an ID that leads
  // nowhere.
  if (!s || !serviceOf(prefs, service)) return false;
  auto services = QcxNetworkSetCopyServices(prefs, set).value_or(std::vector<std::string>{});
  for (const auto& id : services) {
    if (id == service) return fail("The service is in the set already");
  }
  // Builds a fresh array and swaps it in, so the stored one need not be mutable. Order is kept and
  // the new ID goes last: A, B plus C gives A, B, C, while adding B again is refused above.
  auto list = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  services.push_back(service);
  for (const auto& id : services) TsArrayAppendValue(list.get(), text(id).get());
  TsDictionarySetValueForKey(s, "Services", list.get());
  return true;
}

// Needs both the type and the device name as strings. Other keys are ignored, so it also accepts a
// service's "Interface" dictionary that carries a "Configuration".
std::optional<QcxNetworkInterface> QcxNetworkInterfaceCreateWithEntity(TsDictionaryRef entity) {
  auto type = textOf(TsDictionaryGetValue(entity, kQcxPropNetInterfaceType));
  auto device = textOf(TsDictionaryGetValue(entity, kQcxPropNetInterfaceDeviceName));
  if (!type || !device) {
    fail("Not an interface entity");
    return std::nullopt;
  }
  return QcxNetworkInterface{*type, *device};
}

// The service belongs to no set yet. Until QcxNetworkSetAddService puts it into the current one,
// QcxPreferencesApplyChanges does not publish it.
std::optional<std::string> QcxNetworkServiceCreate(QcxPreferencesRef prefs, const QcxNetworkInterface& interface) {
  const std::string id = document(prefs) ? newID() : std::string();
  if (id.empty()) return std::nullopt;
  TsMutableDictionaryRef service = serviceOf(prefs, id, true);
  TsMutableDictionaryRef entity = child(service, "Interface", true);
  TsDictionarySetValue(entity, kQcxPropNetInterfaceType, text(interface.fType).get());
  TsDictionarySetValue(entity, kQcxPropNetInterfaceDeviceName, text(interface.fDeviceName).get());
  return id;
}

std::optional<QcxNetworkInterface> QcxNetworkServiceGetInterface(QcxPreferencesRef prefs, const std::string& service) {
  TsMutableDictionaryRef entity = child(serviceOf(prefs, service), "Interface", false);
  if (!entity) {
    fail("The service has no interface");
    return std::nullopt;
  }
  return QcxNetworkInterfaceCreateWithEntity(entity);
}

// The caller owns the immutable copy. Null stands for a missing service, interface or
// configuration alike.
TsDictionaryRef QcxNetworkInterfaceCopyConfiguration(QcxPreferencesRef prefs, const std::string& service) {
  TsTypeRef config = TsDictionaryGetValueForKey(child(serviceOf(prefs, service), "Interface", false), "Configuration");
  if (TsGetTypeID(config) != kTsTypeIDDictionary) return nullptr;
  return static_cast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(config, kTsPropertyListImmutable));
}

bool QcxNetworkInterfaceSetConfiguration(QcxPreferencesRef prefs, const std::string& service, TsDictionaryRef config) {
  if (gRefuseInterfaceConfiguration) return fail("Permission denied");
  TsMutableDictionaryRef entity = child(serviceOf(prefs, service), "Interface", false);
  // Also the final text when the service itself is missing, since it replaces the one set by
  // serviceOf.
  if (!entity) return fail("The service has no interface");
  return setConfiguration(entity, config);
}

// Records the rank in the document only. It is separate from the rank the dynamic store keeps per
// service ID, and applying does not carry it over.
bool QcxNetworkServiceSetPrimaryRank(QcxPreferencesRef prefs, const std::string& service,
                                     QcxNetworkServicePrimaryRank rank) {
  if (gRefuseRank) return fail("Permission denied");
  TsMutableDictionaryRef s = serviceOf(prefs, service);
  if (!s) return false;
  auto number = TsTypeSharedRef::adopt(TsNumberCreateInt32(rank));
  TsDictionarySetValueForKey(s, "PrimaryRank", number.get());
  return true;
}

std::optional<QcxNetworkServicePrimaryRank> QcxNetworkServiceGetPrimaryRank(QcxPreferencesRef prefs,
                                                                           const std::string& service) {
  TsTypeRef v = TsDictionaryGetValueForKey(serviceOf(prefs, service), "PrimaryRank");
  int32_t rank = 0;
  // The type is checked before the cast. A service without a stored rank gives nullopt, so callers
  // can tell unset from any stored rank.
  if (TsGetTypeID(v) != kTsTypeIDNumber || !TsNumberGetInt32(static_cast<TsNumberRef>(v), &rank)) return std::nullopt;
  return static_cast<QcxNetworkServicePrimaryRank>(rank);
}

bool QcxNetworkServiceAddProtocolType(QcxPreferencesRef prefs, const std::string& service, TsStringRef type) {
  // Makes "Protocols" on first use, but not the service: a missing one gives a null parent and so
  // null here.
  TsMutableDictionaryRef protocols = child(serviceOf(prefs, service), "Protocols", true);
  if (!protocols || !type) return false;
  // Without this check, adding a type again would replace its configuration with an empty
  // dictionary.
  if (TsDictionaryContainsKey(protocols, type)) return fail("The protocol is present already");
  auto empty = Dict::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(protocols, type, empty.get());
  return true;
}

// Drops the type together with its configuration; adding it again starts empty.
bool QcxNetworkServiceRemoveProtocolType(QcxPreferencesRef prefs, const std::string& service, TsStringRef type) {
  TsMutableDictionaryRef protocols = child(serviceOf(prefs, service), "Protocols", false);
  if (!protocols || !type || !TsDictionaryContainsKey(protocols, type)) return fail("No such protocol");
  TsDictionaryRemoveValue(protocols, type);
  return true;
}

bool QcxNetworkServiceHasProtocolType(QcxPreferencesRef prefs, const std::string& service, TsStringRef type) {
  return TsDictionaryContainsKey(child(serviceOf(prefs, service), "Protocols", false), type);
}

TsDictionaryRef QcxNetworkServiceCopyProtocolConfiguration(QcxPreferencesRef prefs, const std::string& service,
                                                           TsStringRef type) {
  TsMutableDictionaryRef protocols = child(serviceOf(prefs, service), "Protocols", false);
  // Configurations sit one level down, as type, then "Configuration". A protocol that was added
  // but never configured therefore exists and still gives null here.
  TsTypeRef protocol = TsDictionaryGetValue(protocols, type);
  if (TsGetTypeID(protocol) != kTsTypeIDDictionary) return nullptr;
  TsTypeRef config = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(protocol), "Configuration");
  if (TsGetTypeID(config) != kTsTypeIDDictionary) return nullptr;
  return static_cast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(config, kTsPropertyListImmutable));
}

bool QcxNetworkProtocolSetConfiguration(QcxPreferencesRef prefs, const std::string& service, TsStringRef type,
                                        TsDictionaryRef config) {
  TsMutableDictionaryRef protocols = child(serviceOf(prefs, service), "Protocols", false);
  if (!type) return false;
  // The protocol must have been added first; it is not made here. A null `config` clears the
  // configuration but keeps the protocol, so QcxNetworkServiceHasProtocolType still answers true.
  TsMutableDictionaryRef protocol = child(protocols, TsStringGetView(type), false);
  if (!protocol) return fail("No such protocol");
  return setConfiguration(protocol, config);
}

namespace qcx::testing {
// Affects locks taken with `wait`; 0 makes them give up after the first attempt, as without it.
void setLockWaitMilliseconds(int milliseconds) { gLockWaitMs = milliseconds; }
// While set, QcxNetworkServiceSetPrimaryRank fails before it looks at the document; reading ranks
// still works.
void setRefuseRank(bool refuse) { gRefuseRank = refuse; }
void setRefuseInterfaceConfiguration(bool refuse) { gRefuseInterfaceConfiguration = refuse; }
}  // namespace qcx::testing
