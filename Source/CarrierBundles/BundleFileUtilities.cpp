#include "Source/CarrierBundles/BundleFileUtilities.h"

#include <grp.h>
#include <libgen.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/DaemonUtilities.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;

bool statOf(const std::string& device, struct stat* st) { return ::lstat(plat::path(device).c_str(), st) == 0; }

bool isFolder(const std::string& device) {
  struct stat st {};
  return statOf(device, &st) && S_ISDIR(st.st_mode);
}

std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Copies (links as links) or moves in one step; an errno value.
int transfer(const std::string& source, const std::string& destination, bool copy) {
  const std::string from = plat::path(source), to = plat::path(destination);
  std::error_code ec;
  if (copy) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return ec ? (ec.value() ? ec.value() : EIO) : 0;
  }
  int err = plat::files::renameNoReplace(plat::files::At::host(from), plat::files::At::host(to));
  if (err != EXDEV) return err;
  // Another file system: a copy, then the source goes.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return ec.value() ? ec.value() : EIO;
  fs::remove_all(from, ec);
  return 0;
}

int setAttributes(const std::string& device, TsDictionaryRef attributes) {
  const std::string host = plat::path(device);
  int64_t uid = -1, gid = -1, mode = -1;
  auto number = [&](const char* key, int64_t* out) {
    TsTypeRef v = TsDictionaryGetValueForKey(attributes, key);
    if (TsGetTypeID(v) == kTsTypeIDNumber) TsNumberGetInt64(static_cast<TsNumberRef>(v), out);
  };
  number(kFileOwnerAccountID, &uid);
  number(kFileGroupOwnerAccountID, &gid);
  number(kFilePosixPermissions, &mode);
  if ((uid >= 0 || gid >= 0) &&
      ::lchown(host.c_str(), uid >= 0 ? static_cast<uid_t>(uid) : static_cast<uid_t>(-1),
               gid >= 0 ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1)) != 0) {
    return errno;
  }
  struct stat st {};
  if (mode >= 0 && ::lstat(host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
      ::chmod(host.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

int installItem(const std::string& source, const std::string& destination, uid_t uid, gid_t gid, bool copy) {
  struct stat src {};
  if (!statOf(source, &src)) return errno;
  struct stat dst {};
  if (!statOf(destination, &dst)) {
    changeOwner(source, uid, gid, S_ISDIR(src.st_mode));
    int err = transfer(source, destination, copy);
    if (err != 0) return err > 0 ? err : EIO;
    if (copy) changeOwner(destination, uid, gid, S_ISDIR(src.st_mode));  // a copy is the writer's
    return 0;
  }
  if (S_ISDIR(dst.st_mode)) {
    const std::string target = destination + "/" + lastComponent(source);
    struct stat existing {};
    if (statOf(target, &existing) && !S_ISDIR(existing.st_mode)) removeFileAtPath(target);
    changeOwner(source, uid, gid, S_ISDIR(src.st_mode));
    copyOrMoveItem(source, target, copy);
    if (copy) changeOwner(target, uid, gid, S_ISDIR(src.st_mode));
    return 0;
  }
  if (S_ISDIR(src.st_mode)) return EEXIST;
  removeFileAtPath(destination);
  changeOwner(source, uid, gid, false);
  copyOrMoveItem(source, destination, copy);
  if (copy) changeOwner(destination, uid, gid, false);
  return 0;
}

int installItemAsCurrentUser(const std::string& source, const std::string& destination) {
  return installItem(source, destination, ::getuid(), ::getgid(), true);
}

void copyOrMoveItem(const std::string& source, const std::string& destination, bool copy) {
  if (transfer(source, destination, copy) == 0) return;
  if (!isFolder(source)) return;
  std::vector<std::string> items;
  plat::files::walkTree(plat::files::At::device(source), [&](const plat::files::WalkEntry& e) {
    items.push_back(e.relative);
    return plat::files::WalkStep::kContinue;
  });
  for (const std::string& sub : items) {
    const std::string from = source + "/" + sub, to = destination + "/" + sub;
    struct stat s {}, t {};
    if (!statOf(from, &s)) continue;
    if (S_ISDIR(s.st_mode)) {
      createDirectory(to.c_str(), 0755, true);
      continue;
    }
    if (statOf(to, &t) && !S_ISDIR(t.st_mode)) removeFileAtPath(to);
    createDirectory(dirName(to).c_str(), 0755, true);
    transfer(from, to, copy);  // a failed item does not stop the others
  }
  if (!copy) {
    // Folders the moves emptied, deepest first, then the source itself when empty.
    std::sort(items.rbegin(), items.rend());
    for (const std::string& sub : items) {
      if (isFolder(source + "/" + sub)) ::rmdir(plat::path(source + "/" + sub).c_str());
    }
  }
  ::rmdir(plat::path(source).c_str());
}

int setAttributesRecursively(const std::string& path, TsDictionaryRef attributes) {
  struct stat st {};
  if (!statOf(path, &st)) return EIO;
  if (!S_ISDIR(st.st_mode)) return setAttributes(path, attributes);
  int last = 0;
  plat::files::walkTree(plat::files::At::device(path), [&](const plat::files::WalkEntry& e) {
    if (int err = setAttributes(path + "/" + e.relative, attributes); err != 0) last = err;
    return plat::files::WalkStep::kContinue;
  });
  int own = setAttributes(path, attributes);
  return own != 0 ? own : last;
}

int changeOwner(const std::string& path, uid_t uid, gid_t gid, bool recursive) {
  if (!recursive) return ::chown(plat::path(path).c_str(), uid, gid) == 0 ? 0 : errno;
  auto attributes = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(attributes, kFileOwnerAccountID, hvu::ts::makeTsNumber(static_cast<int64_t>(uid)));
  TsDictionarySetValueForKey(attributes, kFileGroupOwnerAccountID, hvu::ts::makeTsNumber(static_cast<int64_t>(gid)));
  return setAttributesRecursively(path, attributes);
}

int createDirectoryWithAttributes(const std::string& path, mode_t permissions, const std::string& owner,
                                  const std::string& group, bool intermediate) {
  if (int err = createDirectory(path.c_str(), permissions, intermediate); err != 0) return err;
  if (owner.empty() && group.empty()) return 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (!owner.empty()) {
    const passwd* p = ::getpwnam(owner.c_str());
    if (!p) return EINVAL;
    uid = p->pw_uid;
  }
  if (!group.empty()) {
    const struct group* g = ::getgrnam(group.c_str());
    if (!g) return EINVAL;
    gid = g->gr_gid;
  }
  return ::chown(plat::path(path).c_str(), uid, gid) == 0 ? 0 : errno;
}

std::string dirName(const std::string& path) {
  char buffer[1024] = {};
  std::strncpy(buffer, path.c_str(), 1023);
  return ::dirname(buffer);
}

std::string realPath(const std::string& path) {
  if (path.empty()) return "";
  char resolved[PATH_MAX];
  if (::realpath(plat::path(path).c_str(), resolved) == nullptr) return "";
  // The root itself may be reached through a link (a temporary folder): compare real with real.
  char rootReal[PATH_MAX];
  if (!plat::isRooted()) return resolved;
  if (::realpath(plat::root().c_str(), rootReal) == nullptr) return "";
  std::string r(rootReal), p(resolved);
  if (p == r) return "/";
  if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') return p.substr(r.size());
  return "";
}

std::string readLink(const std::string& path) {
  char text[1024];
  ssize_t n = ::readlink(plat::path(path).c_str(), text, sizeof text - 1);
  if (n <= 0) return "";
  return plat::linkTargetDevicePath(path, std::string_view(text, static_cast<size_t>(n)));
}

int contentsOfDirectory(const std::string& folder, std::vector<std::string>& entries, bool fullPaths) {
  entries.clear();
  std::error_code ec;
  fs::directory_iterator it(plat::path(folder), ec);
  if (ec) return ec.value();
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec.value();
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) entries.push_back(fullPaths ? folder + "/" + name : name);
  return 0;
}

TsDataRef copyDataWithContentsOfFile(const std::string& path) {
  std::string bytes;
  if (plat::files::readFile(plat::files::At::device(path), kMaxFileBytes, &bytes) != 0) return nullptr;
  return TsDataCreate(bytes.data(), bytes.size());
}

bool writeToFileAtomically(const std::string& path, TsTypeRef object) {
  hvu::ts::TsSharedRef<TsDataRef> bytes;
  if (TsGetTypeID(object) == kTsTypeIDDictionary) {
    bytes = hvu::ts::TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(object, kTsPropertyListXMLFormat, nullptr));
  } else if (TsGetTypeID(object) == kTsTypeIDData) {
    bytes = hvu::ts::TsSharedRef<TsDataRef>(static_cast<TsDataRef>(object));
  }
  if (!bytes) return false;
  const uint8_t* p = TsDataGetBytePtr(bytes);
  std::string_view view(p ? reinterpret_cast<const char*>(p) : "", TsDataGetLength(bytes));
  return plat::files::replaceFile(plat::files::At::device(path), view) == 0;
}

std::string pathOfURL(TsURLRef url) {
  if (!url) return "";
  auto path = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(url));
  return path ? std::string(TsStringGetView(path)) : std::string();
}

TsURLRef urlForPath(const std::string& path) {
  if (path.empty()) return nullptr;
  return TsURLCreateWithFileSystemPath(path, isFolder(path));
}

TsStringRef copyLastPathComponent(TsURLRef url) { return url ? TsURLCopyLastPathComponent(url) : nullptr; }

TsTypeRef stringOrDefault(TsTypeRef object, TsTypeRef defaultValue) {
  return TsGetTypeID(object) == kTsTypeIDString ? object : defaultValue;
}
