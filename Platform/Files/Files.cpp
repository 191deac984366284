/*
 * Runs file operations through system calls that take a folder descriptor and a name, so an At
 * works alike for an open folder, a host path or a device path. The two replacing writers split
 * the name, make a temporary entry in the same folder under a random name (replaceFile can also
 * take a fixed one), rename it over the target and sync the folder. Tree walking and stale-file
 * removal both gather a folder's names through listNames before acting on any of them. Errors
 * travel as errno values, read or saved before a later call can overwrite them.
 */
#include "Platform/Files/Files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <random>

#include "Platform/Root/PlatformRoot.h"

namespace plat::files {
namespace {

// Counted in bytes. The longest temporary name is 1 + 200 + 1 + 12 = 214 bytes, which stays under
// the usual 255-byte limit for one name.
constexpr size_t kMaxBaseInTemporary = 200;
constexpr int kTemporaryAttempts = 16;

// Null means no hook. Atomic because one thread may set it while another is inside replaceFile.
std::atomic<testing::BeforeRename> gBeforeRename{nullptr};

// "a/b/name" -> {"a/b", "name"}; "/name" -> {"/", "name"}; "name" -> {"", "name"}.
struct Split {
  std::string folder;
  std::string base;
};
// A trailing slash leaves the base empty: "a/b/" gives {"a/b", ""}, which the writers then refuse
// through isPlainName.
Split split(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

std::string join(const std::string& folder, const std::string& base) {
  if (folder.empty()) return base;
  if (folder.back() == '/') return folder + base;
  return folder + "/" + base;
}

bool isPlainName(const std::string& base) { return !base.empty() && base != "." && base != ".."; }

// An empty name opens `at` itself, which is what split yields for a name without a slash.
// O_NOFOLLOW guards only the last component; links earlier in the path are still followed.
int openFolder(int at, const std::string& name, bool noFollow) {
  return ::openat(at, name.empty() ? "." : name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

// Flushes a folder's entries so that a rename in it survives a power loss. Best effort: the
// rename itself has happened either way.
void syncFolder(int at, const std::string& folder) {
  int fd = openFolder(at, folder, false);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string randomSuffix() {
  // Seeded again in a forked child: otherwise every child of one parent draws the parent's
  // sequence, and the temporaries killed siblings left take each name it tries.
  struct Source {
    pid_t pid = 0;
    std::mt19937_64 random;
  };
  // One generator per thread, so drawing needs no lock. The initial pid 0 never equals getpid(),
  // so the first call on a thread seeds it.
  static thread_local Source source;
  if (const pid_t pid = ::getpid(); source.pid != pid) {
    source.random.seed(std::random_device{}());
    source.pid = pid;
  }
  char suffix[16];
  // The mask keeps 48 bits and the format pads with zeros, so the result has exactly 12 digits:
  // 0xab becomes "0000000000ab". With the ending null that takes 13 of the 16 bytes.
  std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(source.random() & 0xFFFFFFFFFFFFull));
  return suffix;
}

// Used by both the name and the pattern builder, so a long name is cut at the same byte in each
// and the pattern still matches.
std::string cutBase(std::string_view name) { return std::string(name.substr(0, kMaxBaseInTemporary)); }

// A new temporary beside `target`: the fixed name when given (any file there removed first),
// otherwise a fresh one of ours. Its path relative to `at` in `*temporary`.
int createTemporary(int at, const Split& target, const std::string& fixedName, std::string* temporary,
                    UniqueFd* out) {
  // O_EXCL makes the open fail if anything, even a dangling link, is at the name, so existing data
  // is never written through.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!fixedName.empty()) {
    if (!isPlainName(fixedName) || fixedName.find('/') != std::string::npos) return EINVAL;
    *temporary = join(target.folder, fixedName);
    if (::unlinkat(at, temporary->c_str(), 0) != 0 && errno != ENOENT) return errno;
    // Mode 0600 keeps other users out while the contents are incomplete; replaceFile sets the
    // final mode afterwards.
    int fd = ::openat(at, temporary->c_str(), kFlags, 0600);
    if (fd < 0) return errno;
    out->reset(fd);
    return 0;
  }
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    *temporary = join(target.folder, temporaryNameFor(target.base));
    int fd = ::openat(at, temporary->c_str(), kFlags, 0600);
    if (fd >= 0) {
      out->reset(fd);
      return 0;
    }
    // Only a name already taken is worth a new draw; a missing folder or a full disk would fail
    // the same way again.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

std::string escapePattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Makes the wildcard characters of fnmatch literal: "a[1]" becomes "a\[1\]" and matches only
    // that text.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The names in the folder open as `folderFd` (not "." or "..") that `keep` accepts, at most
// `maxEntries` of them (E2BIG past that); 0 or an errno value.
int listNames(int folderFd, size_t maxEntries, const std::function<bool(std::string_view)>& keep,
              std::vector<std::string>* names) {
  // The duplicate shares its read position with folderFd, so listing moves the caller's descriptor
  // too. Both callers pass a folder they have just opened and list it once.
  int listFd = ::dup(folderFd);  // closedir closes it; the caller keeps its own
  if (listFd < 0) return errno;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    int err = errno;
    ::close(listFd);
    return err;
  }
  int result = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !keep(n)) continue;
    // Checked before adding: with a maximum of 2, the third accepted name gives E2BIG and two
    // names stay in the list.
    if (names->size() >= maxEntries) {
      result = E2BIG;
      break;
    }
    names->emplace_back(n);
  }
  ::closedir(dir);
  return result;
}

// State of one walk, shared by all levels of the recursion. It holds references to the visitor and
// the limits, so it must not outlive the walkTree call that made it.
struct Walker {
  const std::function<WalkStep(const WalkEntry&)>& visit;
  const WalkLimits& limits;
  size_t entries = 0;
  bool stopped = false;

  int walk(int folderFd, const std::string& prefix, int depth) {
    std::vector<std::string> names;
    // The listing is complete and closed before the first visit, so a visitor may change the
    // folder without disturbing it. The limit here is per folder; the counter below covers the
    // whole tree.
    if (int err = listNames(folderFd, limits.maxEntries, [](std::string_view) { return true; }, &names)) return err;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (++entries > limits.maxEntries) return E2BIG;
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      WalkStep step = visit(WalkEntry{folderFd, name, relative, st, depth});
      if (step == WalkStep::kStop) {
        // Needed because 0 also means a finished folder: the flag tells each outer level to stop
        // instead of going on with its next name.
        stopped = true;
        return 0;
      }
      if (step == WalkStep::kSkip || !S_ISDIR(st.st_mode)) continue;
      // With maxDepth 16 an entry at depth 16 is still visited, but entering a folder there gives
      // E2BIG, even an empty one, unless the visitor answered kSkip.
      if (depth + 1 > limits.maxDepth) return E2BIG;
      // Opened without following, since the entry may have become a link after the fstatat above.
      int sub = openFolder(folderFd, name, true);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        return errno;
      }
      // Each level keeps its folder open during the recursion, so a walk holds up to maxDepth
      // descriptors of its own.
      int err = walk(sub, relative, depth + 1);
      ::close(sub);
      if (err != 0 || stopped) return err;
    }
    return 0;
  }
};

}  // namespace

At At::device(std::string_view devicePath) { return At{AT_FDCWD, plat::path(devicePath)}; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  // `fd` must not be the descriptor already held: it would be closed here and then kept as if
  // open.
  if (fFd >= 0) ::close(fFd);
  fFd = fd;
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing makes no progress; the error ends a loop that could otherwise
    // spin forever.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "." + a temporary string.
std::string temporaryNameFor(std::string_view name) {
  std::string temporary(1, '.');
  temporary += cutBase(name);
  temporary += '.';
  temporary += randomSuffix();
  return temporary;
}

std::string temporaryPatternFor(std::string_view name) {
  std::string pattern(1, '.');
  pattern += escapePattern(cutBase(name));
  pattern += '.';
  // The count must equal the digits randomSuffix prints, or removeStaleTemporaries would miss the
  // files left behind.
  for (int i = 0; i < 12; ++i) pattern += "[0-9a-f]";
  return pattern;
}

int replaceFile(const At& target, const ContentWriter& write, const ReplaceOptions& options) {
  const Split where = split(target.name);
  if (!isPlainName(where.base)) return EINVAL;

  std::string temporary;
  UniqueFd fd;
  if (int err = createTemporary(target.folder, where, options.temporaryName, &temporary, &fd); err != 0) return err;

  mode_t mode = options.mode;
  struct stat old {};
  // Follows a link at the name, so the mode and owner kept are those of the file it points to.
  bool hadOld = (options.keepMode || options.keepOwner) && ::fstatat(target.folder, target.name.c_str(), &old, 0) == 0;
  if (hadOld && options.keepMode) mode = old.st_mode & 07777;
  // Comes before fchmod because a change of owner can clear the set-user-ID and set-group-ID bits,
  // which the kept mode may include.
  if (hadOld && options.keepOwner && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
    // not allowed for an unprivileged writer: the file then belongs to the writer
  }

  int err = write ? write(fd.get()) : 0;
  if (err == 0 && ::fchmod(fd.get(), mode) != 0) err = errno;
  // The data must be on disk before the rename; otherwise a power loss could leave the name
  // pointing at an empty or partial file.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // Closed even after an earlier error, whose value is kept. release() stops the destructor from
  // closing the same number a second time.
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  if (err == 0) {
    // Returns past the cleanup below on purpose, so the temporary stays as it would after a crash.
    if (auto hook = gBeforeRename.load(); hook && !hook(temporary.c_str())) return EINTR;
    if (::renameat(target.folder, temporary.c_str(), target.folder, target.name.c_str()) != 0) err = errno;
  }
  if (err != 0) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return err;
  }
  syncFolder(target.folder, where.folder);
  return 0;
}

int replaceFile(const At& target, std::string_view bytes, const ReplaceOptions& options) {
  return replaceFile(target, [bytes](int fd) { return writeAll(fd, bytes); }, options);
}

// `target` is stored as given and not checked to exist; a relative one is resolved from the folder
// that holds the link.
int replaceWithSymlink(const At& link, const std::string& target) {
  const Split where = split(link.name);
  if (!isPlainName(where.base) || target.empty()) return EINVAL;
  std::string temporary;
  int err = EEXIST;
  // symlinkat never overwrites, so a taken name shows as EEXIST and draws another. Starting from
  // EEXIST lets the first round run.
  for (int attempt = 0; attempt < kTemporaryAttempts && err == EEXIST; ++attempt) {
    temporary = join(where.folder, temporaryNameFor(where.base));
    err = ::symlinkat(target.c_str(), link.folder, temporary.c_str()) == 0 ? 0 : errno;
  }
  if (err != 0) return err;
  if (::renameat(link.folder, temporary.c_str(), link.folder, link.name.c_str()) != 0) {
    err = errno;
    ::unlinkat(link.folder, temporary.c_str(), 0);
    return err;
  }
  syncFolder(link.folder, where.folder);
  return 0;
}

int renameNoReplace(const At& from, const At& to) {
  if (::renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link never replaces either.
  if (::linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), 0) != 0) return errno;
  ::unlinkat(from.folder, from.name.c_str(), 0);  // the file is at its new name either way
  return 0;
}

int renameReplacing(const At& from, const At& to) {
  if (::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) != 0) return errno;
  return 0;
}

// The process umask applies to `mode` here, unlike in replaceFile, where fchmod sets it exactly.
int createExclusive(const At& where, mode_t mode, UniqueFd* out, int flags) {
  int fd = ::openat(where.folder, where.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags,
                    mode);
  if (fd < 0) return errno;
  out->reset(fd);
  return 0;
}

int hardLink(const At& from, const At& to) {
  if (::linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

int makeFolders(const At& folder, mode_t mode) {
  const std::string& path = folder.name;
  if (path.empty()) return EINVAL;
  // Stops at the end of each component: "/x/y" tries "/x" at pos 2 and "/x/y" at pos 4. For "/"
  // alone nothing is tried and the last check decides.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;  // "a//b" or a trailing slash
    const std::string prefix = path.substr(0, pos);
    struct stat st {};
    if (::fstatat(folder.folder, prefix.c_str(), &st, 0) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    if (errno != ENOENT) return errno;
    // EEXIST means something appeared since the check. If it is no folder, the next step or the
    // final status check reports it.
    if (::mkdirat(folder.folder, prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::fstatat(folder.folder, path.c_str(), &st, 0) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int readFile(const At& where, size_t limit, std::string* out, bool noFollow, struct stat* status) {
  // O_NONBLOCK: a FIFO at the name must not hang the reader before it is refused.
  UniqueFd fd(::openat(where.folder, where.name.c_str(),
                       O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  // Filled in before the type and size checks, so a caller also gets the status with EINVAL or
  // EFBIG. `*out` changes only on success.
  if (status) *status = st;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > limit) return EFBIG;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    // Checked again because the file can grow after fstat, and some file systems report size 0 for
    // files with contents.
    if (bytes.size() + static_cast<size_t>(n) > limit) return EFBIG;
    bytes.append(buf, static_cast<size_t>(n));
  }
  *out = std::move(bytes);
  return 0;
}

int walkTree(const At& start, const std::function<WalkStep(const WalkEntry&)>& visit, const WalkLimits& limits) {
  UniqueFd top(openFolder(start.folder, start.name, true));
  if (!top.valid()) return errno;
  Walker walker{visit, limits};
  return walker.walk(top.get(), "", 1);
}

int removeStaleTemporaries(const At& folder, const std::vector<std::string>& patterns,
                           std::vector<std::string>* removed) {
  UniqueFd fd(openFolder(folder.folder, folder.name, true));
  if (!fd.valid()) return errno == ENOENT ? 0 : errno;
  std::vector<std::string> matching;
  auto matches = [&](std::string_view name) {
    const std::string n(name);
    for (const std::string& p : patterns) {
      if (::fnmatch(p.c_str(), n.c_str(), 0) == 0) return true;
    }
    return false;
  };
  // No limit on the count. All matches are gathered first, so nothing is removed while the folder
  // is being read.
  if (int err = listNames(fd.get(), SIZE_MAX, matches, &matching)) return err;
  int result = 0;
  for (const std::string& name : matching) {
    struct stat st {};
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // unlinkat never follows the name: swapped for a link meanwhile, the link goes, not its target.
    if (::unlinkat(fd.get(), name.c_str(), 0) != 0) {
      // The first failure is remembered and the remaining names are still tried; a file already
      // gone is no failure.
      if (errno != ENOENT && result == 0) result = errno;
      continue;
    }
    if (removed) removed->push_back(name);
  }
  return result;
}

namespace testing {
// Applies to the whole process until changed; null turns it off.
void setBeforeRename(BeforeRename hook) { gBeforeRename.store(hook); }
}  // namespace testing

}  // namespace plat::files
