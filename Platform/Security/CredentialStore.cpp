#include "Platform/Security/CredentialStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Security/CheckedFile.h"
#include "Platform/Security/Crypto.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace sec {

namespace {

using hvu::ts::TsSharedRef;
using plat::files::At;
using plat::files::UniqueFd;

constexpr size_t kMaxStoreBytes = 8u << 20;
constexpr mode_t kPrivateModeBits = S_IRWXG | S_IRWXO;

std::atomic<int> gFailChanges{0};
std::atomic<int> gFailNth{0};
std::atomic<int> gFailNthStatus{0};

std::mutex& changeLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

int negative(int err) { return err > 0 ? -err : err; }

// The store's folder, opened and checked: 0 with the descriptor, ENOENT when missing (then made
// when `create`), kSecNotAvailable when it is not a private folder of this user.
int openFolder(const std::string& devicePath, bool create, UniqueFd* out) {
  const std::string host = plat::path(devicePath);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      int err = errno;
      if (err == ENOENT && create && attempt == 0) {
        size_t slash = devicePath.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
          if (int e = plat::files::makeFolders(At::device(devicePath.substr(0, slash))); e != 0) return -e;
        }
        if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
        continue;
      }
      if (err == ENOENT) return ENOENT;
      if (err == ELOOP || err == ENOTDIR || err == EACCES) return kSecNotAvailable;
      return -err;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    // A folder we just made has the mode the umask left; only ours may be put right.
    if (attempt == 1 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) {
      if (::fchmod(fd.get(), 0700) != 0) return -errno;
      st.st_mode = (st.st_mode & ~07777) | 0700;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & kPrivateModeBits) != 0) return kSecNotAvailable;
    *out = std::move(fd);
    return 0;
  }
  return -ENOENT;
}

// The store's items (an empty array when there is no store yet), or a status.
int loadItems(int folderFd, TsSharedRef<TsArrayRef>* items) {
  std::string bytes;
  int err = readCheckedFile(At::in(folderFd, kCredentialStoreFile), {{::geteuid()}, kPrivateModeBits, kMaxStoreBytes},
                            &bytes);
  if (err == ENOENT) {
    *items = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(nullptr, 0));
    return 0;
  }
  if (err == ELOOP || err == EINVAL || err == EPERM || err == EACCES) return kSecNotAvailable;
  if (err != 0) return negative(err);
  auto parsed = hvu::ts::adoptCast<TsArrayRef>(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, nullptr));
  if (!parsed) return -EBADMSG;
  *items = parsed;
  return 0;
}

std::optional<std::string> stringOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

std::optional<std::string> bytesOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDData) return std::nullopt;
  auto data = static_cast<TsDataRef>(value);
  const uint8_t* p = TsDataGetBytePtr(data);
  return p ? std::string(reinterpret_cast<const char*>(p), TsDataGetLength(data)) : std::string();
}

// The item's attributes, or none for an entry that is no item (kept in the store as it is).
std::optional<CredentialItem> itemOf(TsTypeRef entry) {
  if (TsGetTypeID(entry) != kTsTypeIDDictionary) return std::nullopt;
  auto dict = static_cast<TsDictionaryRef>(entry);
  auto service = stringOf(TsDictionaryGetValueForKey(dict, "service"));
  auto account = stringOf(TsDictionaryGetValueForKey(dict, "account"));
  if (!service || !account) return std::nullopt;
  CredentialItem item;
  item.service = *service;
  item.account = *account;
  item.generic = bytesOf(TsDictionaryGetValueForKey(dict, "generic"));
  item.data = bytesOf(TsDictionaryGetValueForKey(dict, "data"));
  item.accessibility = stringOf(TsDictionaryGetValueForKey(dict, "accessibility")).value_or("");
  return item;
}

bool matches(const CredentialItem& item, const CredentialQuery& query) {
  return item.service == query.service && (!query.account || item.account == *query.account) &&
         (!query.generic || (item.generic && *item.generic == *query.generic));
}

TsSharedRef<TsDictionaryRef> entryOf(const CredentialItem& item) {
  auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto put = [&](const char* key, TsTypeRef value) { TsDictionarySetValueForKey(dict, key, value); };
  put("service", hvu::ts::makeTsStringFromStdString(item.service));
  put("account", hvu::ts::makeTsStringFromStdString(item.account));
  if (item.generic) put("generic", hvu::ts::makeTsDataFromBytes(item.generic->data(), item.generic->size()));
  put("data", hvu::ts::makeTsDataFromBytes(item.data->data(), item.data->size()));
  put("accessibility", hvu::ts::makeTsStringFromStdString(item.accessibility));
  return TsSharedRef<TsDictionaryRef>(dict.get());
}

int readMatching(const std::string& folder, const CredentialQuery& query, bool all, std::vector<CredentialItem>* out) {
  out->clear();
  UniqueFd fd;
  int status = openFolder(folder, false, &fd);
  if (status == ENOENT) return kSecItemNotFound;
  if (status != 0) return status;
  TsSharedRef<TsArrayRef> items;
  if (int err = loadItems(fd.get(), &items); err != 0) return err;
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    auto item = itemOf(TsArrayGetValueAtIndex(items, i));
    if (!item || !matches(*item, query)) continue;
    out->push_back(std::move(*item));
    if (!all) break;
  }
  return out->empty() ? kSecItemNotFound : 0;
}

// One read-modify-write under the locks. `change` edits a mutable copy of the items and answers
// 0 to write it, or a status to leave the store as it is.
int changeItems(const std::string& folder, bool create,
                const std::function<int(TsMutableArrayRef items)>& change) {
  std::lock_guard<std::mutex> inProcess(changeLock());
  UniqueFd dir;
  int status = openFolder(folder, create, &dir);
  if (status == ENOENT) return kSecItemNotFound;
  if (status != 0) return status;

  UniqueFd lock(::openat(dir.get(), kCredentialLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock.valid()) return errno == ELOOP || errno == EACCES ? kSecNotAvailable : -errno;
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return -errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return kSecNotAvailable;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return -errno;
  }

  TsSharedRef<TsArrayRef> items;
  if (int err = loadItems(dir.get(), &items); err != 0) return err;
  if (int failure = gFailChanges.load(); failure != 0) return failure;
  if (gFailNth.load() > 0 && gFailNth.fetch_sub(1) == 1) return gFailNthStatus.load();
  auto edited = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutableCopy(items));
  if (!edited) return -ENOMEM;
  if (int err = change(edited); err != 0) return err;

  std::string error;
  auto bytes = TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(edited, kTsPropertyListBinaryFormat, &error));
  if (!bytes) return -EINVAL;
  // Temporaries that writers killed before their rename left behind.
  plat::files::removeStaleTemporaries(At::in(dir.get(), "."), {plat::files::temporaryPatternFor(kCredentialStoreFile)});
  const uint8_t* p = TsDataGetBytePtr(bytes);
  std::string_view view(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const uint8_t*>("")),
                        TsDataGetLength(bytes));
  plat::files::ReplaceOptions options;
  options.mode = 0600;
  return negative(plat::files::replaceFile(At::in(dir.get(), kCredentialStoreFile), view, options));
}

}  // namespace

int CredentialStore::copyFirst(const CredentialQuery& query, CredentialItem* out) const {
  std::vector<CredentialItem> found;
  int status = readMatching(fFolder, query, false, &found);
  if (status == 0 && out) *out = std::move(found.front());
  return status;
}

int CredentialStore::copyAll(const CredentialQuery& query, std::vector<CredentialItem>* out) const {
  std::vector<CredentialItem> found;
  int status = readMatching(fFolder, query, true, &found);
  if (out) *out = std::move(found);
  return status;
}

int CredentialStore::replaceOrAdd(const CredentialItem& item) {
  if (item.service.empty() || item.account.empty() || !item.data) return -EINVAL;
  return changeItems(fFolder, true, [&](TsMutableArrayRef items) {
    auto entry = entryOf(item);
    CredentialQuery same{item.service, item.account, std::nullopt};
    for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
      auto old = itemOf(TsArrayGetValueAtIndex(items, i));
      if (old && matches(*old, same)) {
        TsArraySetValueAtIndex(items, i, entry);
        return 0;
      }
    }
    TsArrayAppendValue(items, entry);
    return 0;
  });
}

int CredentialStore::remove(const CredentialQuery& query) {
  return changeItems(fFolder, false, [&](TsMutableArrayRef items) {
    bool removed = false;
    for (TsIndex i = TsArrayGetCount(items); i > 0; --i) {
      auto old = itemOf(TsArrayGetValueAtIndex(items, i - 1));
      if (old && matches(*old, query)) {
        TsArrayRemoveValueAtIndex(items, i - 1);
        removed = true;
      }
    }
    return removed ? 0 : kSecItemNotFound;
  });
}

// ---- key and certificate objects: entries with a "class", which generic queries never match
// (they have no service and account).

namespace {

std::optional<CredentialObject> objectOf(TsTypeRef entry) {
  if (TsGetTypeID(entry) != kTsTypeIDDictionary) return std::nullopt;
  auto dict = static_cast<TsDictionaryRef>(entry);
  auto itemClass = stringOf(TsDictionaryGetValueForKey(dict, "class"));
  auto group = stringOf(TsDictionaryGetValueForKey(dict, "group"));
  auto data = bytesOf(TsDictionaryGetValueForKey(dict, "data"));
  if (!itemClass || !group || !data) return std::nullopt;
  CredentialObject object;
  object.itemClass = *itemClass;
  object.label = stringOf(TsDictionaryGetValueForKey(dict, "label"));
  object.accessGroup = *group;
  object.accessibility = stringOf(TsDictionaryGetValueForKey(dict, "accessibility")).value_or("");
  object.permanent = TsDictionaryGetValueForKey(dict, "permanent") == kTsBooleanTrue;
  object.data = *data;
  object.reference = stringOf(TsDictionaryGetValueForKey(dict, "ref")).value_or("");
  return object;
}

int removeWhere(const std::string& folder, const std::function<bool(const CredentialObject&)>& match) {
  return changeItems(folder, false, [&](TsMutableArrayRef items) {
    bool removed = false;
    for (TsIndex i = TsArrayGetCount(items); i > 0; --i) {
      auto old = objectOf(TsArrayGetValueAtIndex(items, i - 1));
      if (old && match(*old)) {
        TsArrayRemoveValueAtIndex(items, i - 1);
        removed = true;
      }
    }
    return removed ? 0 : kSecItemNotFound;
  });
}

}  // namespace

int CredentialStore::addObject(const CredentialObject& object, std::string* reference) {
  if ((object.itemClass != kItemClassKey && object.itemClass != kItemClassCertificate) || object.accessGroup.empty() ||
      object.data.empty()) {
    return -EINVAL;
  }
  uint8_t random[12];
  if (int err = randomFill(random, sizeof random); err != 0) return negative(err);
  static const char kHex[] = "0123456789ABCDEF";
  std::string ref = object.itemClass + "-";
  for (uint8_t b : random) {
    ref += kHex[b >> 4];
    ref += kHex[b & 15];
  }
  int status = changeItems(fFolder, true, [&](TsMutableArrayRef items) {
    auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    auto put = [&](const char* key, TsTypeRef value) { TsDictionarySetValueForKey(dict, key, value); };
    put("class", hvu::ts::makeTsStringFromStdString(object.itemClass));
    if (object.label) put("label", hvu::ts::makeTsStringFromStdString(*object.label));
    put("group", hvu::ts::makeTsStringFromStdString(object.accessGroup));
    put("accessibility", hvu::ts::makeTsStringFromStdString(object.accessibility));
    put("permanent", TsBooleanGet(object.permanent));
    put("data", hvu::ts::makeTsDataFromBytes(object.data.data(), object.data.size()));
    put("ref", hvu::ts::makeTsStringFromStdString(ref));
    TsArrayAppendValue(items, dict);
    return 0;
  });
  if (status == 0 && reference) *reference = ref;
  return status;
}

int CredentialStore::removeObjects(const std::string& itemClass, const std::string& label,
                                   const std::string& accessGroup) {
  return removeWhere(fFolder, [&](const CredentialObject& o) {
    return o.itemClass == itemClass && o.label && *o.label == label && o.accessGroup == accessGroup;
  });
}

int CredentialStore::removeCertificate(const std::string& der, const std::string& accessGroup) {
  return removeWhere(fFolder, [&](const CredentialObject& o) {
    return o.itemClass == kItemClassCertificate && o.data == der && o.accessGroup == accessGroup;
  });
}

int CredentialStore::copyObjects(const std::string& itemClass, const std::string& accessGroup,
                                 std::vector<CredentialObject>* out) const {
  std::vector<CredentialObject> found;
  UniqueFd fd;
  int status = openFolder(fFolder, false, &fd);
  if (status == 0) {
    TsSharedRef<TsArrayRef> items;
    status = loadItems(fd.get(), &items);
    for (TsIndex i = 0; status == 0 && i < TsArrayGetCount(items); ++i) {
      auto object = objectOf(TsArrayGetValueAtIndex(items, i));
      if (object && object->itemClass == itemClass && object->accessGroup == accessGroup) {
        found.push_back(std::move(*object));
      }
    }
    if (status == 0 && found.empty()) status = kSecItemNotFound;
  } else if (status == ENOENT) {
    status = kSecItemNotFound;
  }
  if (out) *out = std::move(found);
  return status;
}

namespace testing {
void setFailChanges(int status) { gFailChanges.store(status); }
void setFailNthChange(int n, int status) {
  gFailNthStatus.store(status);
  gFailNth.store(n);
}
}  // namespace testing

}  // namespace sec
