#include "Platform/Tessaline/TsPreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsFileIO.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUser.h"

using hvu::ts::TsTypeSharedRef;

const TsStringRef kTsPreferencesCurrentUser = TsStringGetConstant("kTsPreferencesCurrentUser");
const TsStringRef kTsPreferencesAnyUser = TsStringGetConstant("kTsPreferencesAnyUser");
const TsStringRef kTsPreferencesCurrentHost = TsStringGetConstant("kTsPreferencesCurrentHost");
const TsStringRef kTsPreferencesAnyHost = TsStringGetConstant("kTsPreferencesAnyHost");
const TsStringRef kTsPreferencesAnyApplication = TsStringGetConstant(".GlobalPreferences");

namespace {

constexpr size_t kMaxFile = kTsPreferencesMaxDomainBytes;  // what the reader takes, so what the writer may write

bool isNamed(TsStringRef s, std::string_view constant) { return s && TsStringGetView(s) == constant; }

bool safeComponent(std::string_view name, bool allowLeadingDot) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  if (name.front() == '.' && !allowLeadingDot) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == 0x7f) return false;
  }
  return true;
}

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  std::string h(buf);
  return safeComponent(h, false) ? h : "localhost";
}

// The device path of the domain file, or empty (logged) when a part is refused.
std::string filePath(TsStringRef domain, TsStringRef user, TsStringRef host) {
  if (!domain || TsGetTypeID(domain) != kTsTypeIDString) {
    ts::log(ts::kLogError, "Preferences: no domain given");
    return {};
  }
  std::string_view d = TsStringGetView(domain);
  if (!safeComponent(d, d == ".GlobalPreferences")) {
    ts::logf(ts::kLogError, "Preferences: refused domain name \"%.*s\"", static_cast<int>(d.size()), d.data());
    return {};
  }
  std::string folder;
  if (isNamed(user, "kTsPreferencesAnyUser")) {
    folder = "/Library/Preferences";
  } else {
    std::string name = !user || isNamed(user, "kTsPreferencesCurrentUser") ? ts::currentUserName()
                                                                            : std::string(TsStringGetView(user));
    auto home = ts::homeDirectoryForUser(name);
    if (!home) {
      ts::logf(ts::kLogError, "Preferences: no home folder for the user \"%s\"", name.c_str());
      return {};
    }
    folder = *home + "/Library/Preferences";
  }
  if (!host || isNamed(host, "kTsPreferencesAnyHost")) return folder + "/" + std::string(d) + ".plist";
  std::string h = isNamed(host, "kTsPreferencesCurrentHost") ? hostName() : std::string(TsStringGetView(host));
  if (!safeComponent(h, false)) {
    ts::logf(ts::kLogError, "Preferences: refused host name \"%s\"", h.c_str());
    return {};
  }
  return folder + "/ByHost/" + std::string(d) + "." + h + ".plist";
}

using Values = std::map<std::string, TsTypeSharedRef>;

// Domains whose files only their owner may read (they hold secrets).
std::mutex& privateLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<std::string>& privateDomains() {
  static auto* s = new std::set<std::string>;
  return *s;
}
bool isPrivateDomain(const std::string& domain) {
  std::lock_guard<std::mutex> held(privateLock());
  return privateDomains().count(domain) != 0;
}

struct Domain {
  std::mutex fLock;
  std::string fDomain;
  std::string fDevicePath;
  std::string fHostPath;
  bool fLoaded = false;
  Values fValues;
  Values fStored;                                   // the file as this process last read or wrote it
  std::map<std::string, TsTypeSharedRef> fChanged;  // null: removed

  // Holds the folder's lock, which orders every read-merge-write of the folder's domains
  // against other processes; nothing is held when the folder does not exist yet.
  class FolderLock {
   public:
    explicit FolderLock(const std::string& folder) : fFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
      if (fFd < 0) return;
      while (::flock(fFd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    ~FolderLock() {
      if (fFd >= 0) ::close(fFd);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    int fd() const { return fFd; }

   private:
    int fFd;
  };

  std::string fileName() const { return fHostPath.substr(fHostPath.find_last_of('/') + 1); }

  // Keeps a file this layer cannot read under a new name beside it, stamped with the time, and
  // never over another file: the domain then starts empty, and nothing stored is deleted.
  void setAside(const std::string& why) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    const std::string base = std::string(".unreadable-") + stamp;
    for (int n = 0; n < 100; ++n) {
      std::string suffix = n == 0 ? base : base + "-" + std::to_string(n);
      std::string aside = fHostPath + suffix;
      int err = plat::files::renameNoReplace(plat::files::At::host(fHostPath), plat::files::At::host(aside));
      if (err == 0) {
        ts::logf(ts::kLogError, "Preferences: %s cannot be read (%s); kept it as %s%s, the domain starts empty",
                 fDevicePath.c_str(), why.c_str(), fDevicePath.c_str(), suffix.c_str());
        return;
      }
      errno = err;
      if (err != EEXIST) break;
    }
    ts::logf(ts::kLogError, "Preferences: %s cannot be read (%s) nor set aside: %s", fDevicePath.c_str(), why.c_str(),
             std::strerror(errno));
  }

  // Reads the file, under the folder's lock. A missing file is an empty domain. One too large or
  // not a property-list dictionary is set aside and read as empty; one that cannot be read at all
  // (no permission, not a file) is left alone and answers false, so nothing is written over it.
  bool read(Values& out) {
    out.clear();
    std::string bytes, why;
    struct stat st{};
    if (::stat(fHostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxFile) {
      setAside("a file of " + std::to_string(st.st_size) + " bytes is larger than " + std::to_string(kMaxFile));
      return true;
    }
    auto r = ts::detail::readWholeFile(fHostPath, kMaxFile, bytes, why);
    if (r == ts::detail::ReadResult::kMissing) return true;
    if (r == ts::detail::ReadResult::kFailed) {
      ts::logf(ts::kLogError, "Preferences: cannot read %s: %s", fDevicePath.c_str(), why.c_str());
      return false;
    }
    auto root = TsTypeSharedRef::adopt(
        TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, &why));
    auto dict = hvu::ts::as<TsDictionaryRef>(root.get());
    if (!dict) {
      setAside(root ? "not a property-list dictionary" : "not a property list: " + why);
      return true;
    }
    TsDictionaryApply(dict, [&](TsStringRef k, TsTypeRef v) { out.emplace(std::string(TsStringGetView(k)), TsTypeSharedRef(v)); });
    return true;
  }

  // Temporary files of this domain's writes that a writer killed before its rename left behind:
  // regular files only, never through a link. Runs under the folder's lock, which every writer
  // holds from creating its temporary file to renaming it, so none belongs to a write in progress.
  // Both the file API's names and mkostemp's (".<file>.XXXXXX", the writer's until it uses the
  // file API) are this layer's.
  void removeStaleTemporaries(int folderFd) {
    if (folderFd < 0) return;
    std::string pattern = plat::files::temporaryPatternFor(fileName());
    const std::string hexDigit = "[0-9a-f]";
    std::string legacy = pattern.substr(0, pattern.size() - 12 * hexDigit.size());
    for (int i = 0; i < 6; ++i) legacy += "[A-Za-z0-9]";
    std::vector<std::string> removed;
    plat::files::removeStaleTemporaries(plat::files::At::in(folderFd, "."), {pattern, legacy}, &removed);
    for (const std::string& name : removed) {
      ts::logf(ts::kLogWarning, "Preferences: removed the stale temporary file %s/%s",
               ts::detail::parentFolder(fDevicePath).c_str(), name.c_str());
    }
  }

  void loadIfNeeded() {
    if (fLoaded) return;
    FolderLock lock(ts::detail::parentFolder(fHostPath));
    removeStaleTemporaries(lock.fd());
    read(fValues);
    fStored = fValues;
    fLoaded = true;
  }

  // A synchronize that fails drops this process's unwritten changes, so a change reported as not
  // written never reaches the file later with another one: the cache shows the file as last seen.
  bool fail() {
    fChanged.clear();
    fValues = fStored;
    fLoaded = true;
    return false;
  }

  bool synchronize() {
    std::string why;
    const std::string folder = ts::detail::parentFolder(fHostPath);
    if (!fChanged.empty() && !ts::detail::makeFolders(folder, 0755, why)) {
      ts::logf(ts::kLogError, "Preferences: cannot make the folder of %s: %s", fDevicePath.c_str(), why.c_str());
      return fail();
    }
    FolderLock lock(folder);
    return synchronizeHolding(lock);
  }

  // The read-merge-write of synchronize, with the folder's lock already held by the caller.
  bool synchronizeHolding(const FolderLock& lock) {
    std::string why;
    if (!fLoaded) removeStaleTemporaries(lock.fd());
    Values fresh;
    if (!read(fresh)) return fail();
    fStored = fresh;
    if (!fChanged.empty()) {
      for (auto& [k, v] : fChanged) {
        if (v) {
          fresh[k] = v;
        } else {
          fresh.erase(k);
        }
      }
      auto dict = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      for (auto& [k, v] : fresh) TsDictionarySetValueForKey(dict, k, v);
      auto data = hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(dict, kTsPropertyListXMLFormat, &why));
      if (data && static_cast<size_t>(TsDataGetLength(data)) > kMaxFile) {
        // A file the reader would refuse loses the whole domain at the next start: the change
        // is refused instead, and what the file holds stays as it is.
        ts::logf(ts::kLogError,
                 "Preferences: refused the change of %s: the domain would take %lld bytes, more than %zu",
                 fDevicePath.c_str(), static_cast<long long>(TsDataGetLength(data)), kMaxFile);
        return fail();
      }
      // A private domain's file is made owner-only at every replace, also over an older 0644 one.
      const bool owned = isPrivateDomain(fDomain);
      if (!data || !ts::detail::writeFileAtomically(
                       fHostPath,
                       std::string_view(reinterpret_cast<const char*>(TsDataGetBytePtr(data)), TsDataGetLength(data)),
                       owned ? 0600 : 0644, why, !owned)) {
        ts::logf(ts::kLogError, "Preferences: cannot write %s: %s", fDevicePath.c_str(), why.c_str());
        return fail();
      }
      fChanged.clear();
      fStored = fresh;
    }
    fValues = std::move(fresh);
    fLoaded = true;
    return true;
  }

  // Removes the file (a folder only when empty, a link itself, never what it points at) under
  // the same locks as a synchronize, so no read-merge-write of this or another process puts old
  // keys back; then forgets the cached values and unwritten changes, and writes the `keep` keys
  // that the cache held back into a new file. 0, or the removal's error number with the cache
  // as it was. A missing file counts as removed.
  int removeFile(const std::vector<std::string>& keep) {
    loadIfNeeded();
    Values kept;
    for (const std::string& k : keep) {
      auto it = fValues.find(k);
      if (it != fValues.end()) kept.emplace(k, it->second);
    }
    std::string why;
    const std::string folder = ts::detail::parentFolder(fHostPath);
    if (!kept.empty() && !ts::detail::makeFolders(folder, 0755, why)) {
      ts::logf(ts::kLogError, "Preferences: cannot make the folder of %s: %s", fDevicePath.c_str(), why.c_str());
    }
    FolderLock lock(folder);
    struct stat st{};
    if (::lstat(fHostPath.c_str(), &st) == 0) {
      const int removed = S_ISDIR(st.st_mode) ? ::rmdir(fHostPath.c_str()) : ::unlink(fHostPath.c_str());
      if (removed != 0) return errno;
    } else if (errno != ENOENT) {
      return errno;
    }
    fValues.clear();
    fStored.clear();
    fChanged.clear();
    fLoaded = true;
    if (kept.empty()) return 0;
    fValues = kept;
    fChanged = std::move(kept);
    if (!synchronizeHolding(lock)) {
      ts::logf(ts::kLogError, "Preferences: removed %s but could not write back the keys it keeps",
               fDevicePath.c_str());
    }
    return 0;
  }

  void set(const std::string& key, TsTypeSharedRef value) {
    loadIfNeeded();
    if (value) {
      fValues[key] = value;
    } else {
      fValues.erase(key);
    }
    fChanged[key] = std::move(value);
  }
};

std::mutex& registryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<std::string, std::shared_ptr<Domain>>& registry() {
  static auto* r = new std::map<std::string, std::shared_ptr<Domain>>;
  return *r;
}

std::shared_ptr<Domain> domainFor(TsStringRef domain, TsStringRef user, TsStringRef host) {
  std::string devicePath = filePath(domain, user, host);
  if (devicePath.empty()) return nullptr;
  std::string hostPath = plat::path(devicePath);
  std::lock_guard<std::mutex> guard(registryLock());
  auto& slot = registry()[hostPath];
  if (!slot) {
    slot = std::make_shared<Domain>();
    slot->fDomain = std::string(TsStringGetView(domain));
    slot->fDevicePath = devicePath;
    slot->fHostPath = hostPath;
  }
  return slot;
}

bool validKey(TsStringRef key) {
  if (key && TsGetTypeID(key) == kTsTypeIDString) return true;
  ts::log(ts::kLogError, "Preferences: the key is not a string");
  return false;
}

// An immutable deep copy of a property-list value; null (logged) for anything else.
bool storable(TsStringRef key, TsPropertyListRef value, TsTypeSharedRef& out) {
  if (!value) return true;
  out = TsTypeSharedRef::adopt(TsPropertyListCreateDeepCopy(value, kTsPropertyListImmutable));
  if (out) return true;
  ts::logf(ts::kLogError, "Preferences: refused a %s for the key %s: not a property-list value",
           TsTypeIDName(TsGetTypeID(value)), TsStringGetUTF8(key));
  return false;
}

}  // namespace

TsPropertyListRef TsPreferencesCopyValue(TsStringRef key, TsStringRef applicationID, TsStringRef userName,
                                         TsStringRef hostName) {
  if (!validKey(key)) return nullptr;
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return nullptr;
  std::lock_guard<std::mutex> guard(d->fLock);
  d->loadIfNeeded();
  auto it = d->fValues.find(std::string(TsStringGetView(key)));
  return it == d->fValues.end() ? nullptr : it->second.retain();
}

TsDictionaryRef TsPreferencesCopyMultiple(TsArrayRef keys, TsStringRef applicationID, TsStringRef userName,
                                          TsStringRef hostName) {
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return nullptr;
  TsMutableDictionaryRef out = TsDictionaryCreateMutable();
  std::lock_guard<std::mutex> guard(d->fLock);
  d->loadIfNeeded();
  if (!keys) {
    for (auto& [k, v] : d->fValues) TsDictionarySetValueForKey(out, k, v);
  } else {
    TsArrayApply(keys, [&](TsTypeRef k) {
      auto ks = hvu::ts::as<TsStringRef>(k);
      if (!ks) return;
      auto it = d->fValues.find(std::string(TsStringGetView(ks)));
      if (it != d->fValues.end()) TsDictionarySetValue(out, ks, it->second);
    });
  }
  TsDictionaryRef frozen = TsDictionaryCreateCopy(out);
  TsRelease(out);
  return frozen;
}

TsArrayRef TsPreferencesCopyKeyList(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName) {
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return nullptr;
  TsMutableArrayRef out = TsArrayCreateMutable();
  std::lock_guard<std::mutex> guard(d->fLock);
  d->loadIfNeeded();
  for (auto& [k, v] : d->fValues) {
    TsStringRef s = TsStringCreateWithStdString(k);
    TsArrayAppendValue(out, s);
    TsRelease(s);
  }
  TsArrayRef frozen = TsArrayCreateCopy(out);
  TsRelease(out);
  return frozen;
}

void TsPreferencesSetValue(TsStringRef key, TsPropertyListRef value, TsStringRef applicationID, TsStringRef userName,
                           TsStringRef hostName) {
  if (!validKey(key)) return;
  TsTypeSharedRef copy;
  if (!storable(key, value, copy)) return;
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return;
  std::lock_guard<std::mutex> guard(d->fLock);
  d->set(std::string(TsStringGetView(key)), std::move(copy));
}

void TsPreferencesSetMultiple(TsDictionaryRef keysToSet, TsArrayRef keysToRemove, TsStringRef applicationID,
                              TsStringRef userName, TsStringRef hostName) {
  std::vector<std::pair<std::string, TsTypeSharedRef>> changes;
  bool ok = true;
  TsDictionaryApply(keysToSet, [&](TsStringRef k, TsTypeRef v) {
    TsTypeSharedRef copy;
    if (storable(k, v, copy)) {
      changes.emplace_back(std::string(TsStringGetView(k)), std::move(copy));
    } else {
      ok = false;
    }
  });
  TsArrayApply(keysToRemove, [&](TsTypeRef k) {
    if (auto ks = hvu::ts::as<TsStringRef>(k)) changes.emplace_back(std::string(TsStringGetView(ks)), TsTypeSharedRef());
  });
  (void)ok;  // a refused value is logged and left out; the others are stored
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return;
  std::lock_guard<std::mutex> guard(d->fLock);
  for (auto& [k, v] : changes) d->set(k, std::move(v));
}

bool TsPreferencesSynchronize(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName) {
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return false;
  std::lock_guard<std::mutex> guard(d->fLock);
  return d->synchronize();
}

int TsPreferencesRemoveDomainFile(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName,
                                  TsArrayRef keysToKeep) {
  std::vector<std::string> keep;
  TsArrayApply(keysToKeep, [&](TsTypeRef k) {
    if (auto ks = hvu::ts::as<TsStringRef>(k)) keep.emplace_back(TsStringGetView(ks));
  });
  auto d = domainFor(applicationID, userName, hostName);
  if (!d) return EINVAL;
  std::lock_guard<std::mutex> guard(d->fLock);
  return d->removeFile(keep);
}

TsPropertyListRef TsPreferencesCopyAppValue(TsStringRef key, TsStringRef applicationID) {
  return TsPreferencesCopyValue(key, applicationID, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

void TsPreferencesSetAppValue(TsStringRef key, TsPropertyListRef value, TsStringRef applicationID) {
  TsPreferencesSetValue(key, value, applicationID, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

bool TsPreferencesAppSynchronize(TsStringRef applicationID) {
  return TsPreferencesSynchronize(applicationID, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

void TsPreferencesRegisterPrivateDomain(const std::string& applicationID) {
  std::lock_guard<std::mutex> held(privateLock());
  privateDomains().insert(applicationID);
}

std::string TsPreferencesFilePath(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName) {
  return filePath(applicationID, userName, hostName);
}

namespace ts::testing {
void resetPreferencesCache() {
  std::lock_guard<std::mutex> guard(registryLock());
  registry().clear();
}
}  // namespace ts::testing
