#pragma once
// The one way the daemon, its helpers and the platform layers change files on disk.
//
// Every operation names its file by a `plat::files::At`: a name inside an open folder
// (`At::in(folderFd, name)`), a host path (`At::host(path)`, already under the platform root) or a
// device path (`At::device("/var/...")`, mapped under the platform root here). Every result is 0
// or an errno value; nothing throws.
//
// Writers never change a file in place: `replaceFile` writes a complete copy to a temporary file
// in the same folder, flushes it to disk, renames it over the name and flushes the folder, so a
// reader (or the next start after a crash) sees the old file or the new one, never a mix. A
// temporary file is named by the caller where its name is fixed ("zivdata.tmp"), otherwise by
// `temporaryNameFor` (".<name>.<12 hex digits>"), whose pattern `temporaryPatternFor` gives to
// `removeStaleTemporaries` at start.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::files {

// A file's place: `name` relative to the open folder `folder`, or a host path when `folder` is
// AT_FDCWD. The folder descriptor stays the caller's.
struct At {
  int folder = AT_FDCWD;
  std::string name;

  static At in(int folderFd, std::string name) { return At{folderFd, std::move(name)}; }
  static At host(std::string hostPath) { return At{AT_FDCWD, std::move(hostPath)}; }
  static At device(std::string_view devicePath);
};

// An owned descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fFd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fFd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fFd; }
  bool valid() const { return fFd >= 0; }
  int release() {
    int fd = fFd;
    fFd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fFd = -1;
};

// Writes all of `data` to `fd`, going on after EINTR and short writes; 0 or an errno value.
int writeAll(int fd, std::string_view data);

// ---------------------------------------------------------------------------------------------
// Atomic replace.

struct ReplaceOptions {
  // The temporary's name in the target's folder when a fixed one is required; any file already
  // there is removed first (never written through). Empty: a fresh `temporaryNameFor` name.
  std::string temporaryName;
  // The mode of the new file, unless `keepMode` finds an old file whose mode it keeps.
  mode_t mode = 0644;
  bool keepMode = false;
  // Give the new file the old file's owner and group where the process may (otherwise it keeps
  // the writer's).
  bool keepOwner = false;
};

// Writes the temporary's contents through its descriptor; 0 or an errno value (which abandons
// the replace). It may write in any pieces it likes: each write reaches the file at once.
using ContentWriter = std::function<int(int fd)>;

// Replaces `target` by what `write` produces: temporary file (created exclusively, never through
// a link), contents, mode, fsync, rename over the name, fsync of the folder. On failure the
// temporary is removed and the old file is untouched. A link at the name is replaced, not
// followed.
int replaceFile(const At& target, const ContentWriter& write, const ReplaceOptions& options = {});
int replaceFile(const At& target, std::string_view bytes, const ReplaceOptions& options = {});

// Replaces `link` by a symbolic link to `target` the same way: the name never goes missing.
int replaceWithSymlink(const At& link, const std::string& target);

// The API's own temporary names for a file named `name`: ".<name>.<12 lowercase hex digits>"
// (names are cut to 200 bytes first), and the fnmatch pattern matching exactly those.
std::string temporaryNameFor(std::string_view name);
std::string temporaryPatternFor(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Other changes.

// Renames `from` to `to` only if nothing is at `to` (EEXIST otherwise), atomically: where the
// file system lacks RENAME_NOREPLACE, a hard link plus unlink of the old name (regular files).
int renameNoReplace(const At& from, const At& to);
// Renames `from` to `to`, atomically replacing whatever file is at `to`.
int renameReplacing(const At& from, const At& to);

// Makes `to` a second name of the file at `from` (a link at `from` is followed, one at `to` is
// never written through): EEXIST when anything is at `to`, EXDEV across file systems.
int hardLink(const At& from, const At& to);

// Creates a new file that must not exist yet, never through a link (O_CREAT|O_EXCL|O_NOFOLLOW);
// `flags` adds to O_WRONLY|O_CLOEXEC (e.g. O_APPEND). The descriptor in `*out`.
int createExclusive(const At& where, mode_t mode, UniqueFd* out, int flags = 0);

// Makes every missing folder of `folder` (like mkdir -p; existing ones are left as they are).
// For `At::device` that is the path under the platform root. ENOTDIR when something on the way
// is not a folder.
int makeFolders(const At& folder, mode_t mode = 0755);

// Reads a whole regular file of at most `limit` bytes (EFBIG above it, EINVAL for anything but a
// regular file). `noFollow` refuses a link at the name (ELOOP). The file's status in `*st`.
int readFile(const At& where, size_t limit, std::string* out, bool noFollow = false,
             struct stat* st = nullptr);

// ---------------------------------------------------------------------------------------------
// Walking a tree without following links.

struct WalkEntry {
  int folderFd;                    // the open folder the entry is in (valid during the call)
  const std::string& name;         // its name there
  const std::string& relative;     // its path below the walk's start ("a/b/c")
  const struct stat& status;       // lstat of the entry: a link is seen as a link
  int depth;                       // 1 for the start's own entries
};
enum class WalkStep { kContinue, kSkip /* do not enter this folder */, kStop };
struct WalkLimits {
  int maxDepth = 16;
  size_t maxEntries = 100000;
};

// Calls `visit` for every entry below `start` (a folder, opened without following a link),
// folders before what they hold, names in sorted order. Links are reported, never followed.
// ENOTDIR for a start that is a link or no folder; E2BIG when the limits are passed; 0 also
// when `visit` stopped the walk.
int walkTree(const At& start, const std::function<WalkStep(const WalkEntry&)>& visit,
             const WalkLimits& limits = {});

// Removes, in `folder` (opened without following a link), the entries whose names match one of
// the fnmatch `patterns` (an exact name matches itself; see `temporaryPatternFor`), but only
// regular files: links, folders and anything else are left. The removed names go to `*removed`.
// A missing folder is 0 (nothing to remove); a link as the folder is ENOTDIR.
int removeStaleTemporaries(const At& folder, const std::vector<std::string>& patterns,
                           std::vector<std::string>* removed = nullptr);

namespace testing {
// Called with the temporary's host path (or name in its folder) just before the rename; false
// leaves it there and answers EINTR, as a crash at that moment would.
using BeforeRename = bool (*)(const char* temporary);
void setBeforeRename(BeforeRename hook);
}  // namespace testing

}  // namespace plat::files
