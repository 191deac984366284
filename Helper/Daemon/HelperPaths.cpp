#include "Helper/Daemon/HelperPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Root/PlatformRoot.h"

namespace wdhelperd {
namespace {

std::string realPathOf(const std::string& hostPath) {
  char resolved[PATH_MAX];
  if (!::realpath(hostPath.c_str(), resolved)) return {};
  return resolved;
}

std::string descriptorPath(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool within(const std::string& path, const std::string& folder, bool anyDepth) {
  if (path == folder) return true;
  if (!anyDepth) return false;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string_view dropTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

OpenFolder::~OpenFolder() {
  if (fFd >= 0) ::close(fFd);
}
OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fFd(other.fFd), fRealPath(std::move(other.fRealPath)) {
  other.fFd = -1;
}
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fFd >= 0) ::close(fFd);
    fFd = other.fFd;
    fRealPath = std::move(other.fRealPath);
    other.fFd = -1;
  }
  return *this;
}

bool OpenFolder::open(const std::string& realHostPath) {
  int fd = ::open(realHostPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The folder may have been swapped for a link since it was resolved: trust only what the
  // descriptor itself names.
  if (descriptorPath(fd) != realHostPath) {
    ::close(fd);
    return false;
  }
  if (fFd >= 0) ::close(fFd);
  fFd = fd;
  fRealPath = realHostPath;
  return true;
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool resolveUnfollowed(std::string_view devicePath, ResolvedPath* out, std::string* why) {
  if (devicePath.empty() || devicePath.front() != '/') {
    *why = "not an absolute path";
    return false;
  }
  devicePath = dropTrailingSlashes(devicePath);
  size_t slash = devicePath.rfind('/');
  std::string_view name = devicePath.substr(slash + 1);
  if (!isPlainName(name)) {
    *why = "no file name";
    return false;
  }
  std::string parentDevice(slash == 0 ? std::string_view("/") : devicePath.substr(0, slash));
  std::string real = realPathOf(plat::path(parentDevice));
  if (real.empty()) {
    *why = std::string("its folder cannot be resolved: ") + std::strerror(errno);
    return false;
  }
  if (!out->fParent.open(real)) {
    *why = "its folder changed while it was checked";
    return false;
  }
  out->fName = std::string(name);
  return true;
}

bool resolveFolder(std::string_view deviceFolder, OpenFolder* out, std::string* why) {
  if (deviceFolder.empty() || deviceFolder.front() != '/') {
    *why = "not an absolute path";
    return false;
  }
  std::string real = realPathOf(plat::path(dropTrailingSlashes(deviceFolder)));
  if (real.empty()) {
    *why = std::string("the folder cannot be resolved: ") + std::strerror(errno);
    return false;
  }
  if (!out->open(real)) {
    *why = "not a folder, or it changed while it was checked";
    return false;
  }
  return true;
}

std::string realFolder(std::string_view deviceFolder) { return realPathOf(plat::path(deviceFolder)); }

namespace {

// An allowed folder's real path, when no link leads to it: a folder of an operation that has
// been replaced by a link (or sits below one) would carry the operation wherever the link points.
std::string allowedReal(const std::string& deviceFolder) {
  std::string rootReal = realPathOf(plat::root());
  if (rootReal.empty()) return {};
  std::string expected = (rootReal == "/" ? std::string() : rootReal) + std::string(dropTrailingSlashes(deviceFolder));
  std::string real = realFolder(deviceFolder);
  return real == expected ? real : std::string();
}

// The real host path a device path reaches, every link followed. A missing tail is added by name
// to the deepest folder that exists (no link can redirect what does not exist); a dangling link
// on the way reaches nothing that can be known, so it gives an empty result, as does ENOTDIR.
std::string reachedPath(std::string_view devicePath) {
  std::string host = plat::path(dropTrailingSlashes(devicePath));
  std::string tail;
  for (;;) {
    std::string real = realPathOf(host);
    if (!real.empty()) return tail.empty() ? real : (real == "/" ? std::string() : real) + tail;
    struct stat st{};
    if (errno != ENOENT || ::lstat(host.c_str(), &st) == 0) return {};
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    tail.insert(0, host, slash, std::string::npos);
    host.resize(slash);
  }
}

}  // namespace

bool reachesInside(std::string_view deviceTarget, const std::vector<AllowedFolder>& folders, std::string* why) {
  const std::string reached = reachedPath(deviceTarget);
  if (reached.empty()) {
    *why = "it does not resolve (a dangling link or a file on the way)";
    return false;
  }
  const std::string rootReal = realPathOf(plat::root());
  for (const AllowedFolder& f : folders) {
    // As for an allowed folder: one reached through a link counts as absent.
    const std::string real = reachedPath(f.devicePath);
    const std::string expected =
        (rootReal == "/" ? std::string() : rootReal) + std::string(dropTrailingSlashes(f.devicePath));
    if (!rootReal.empty() && real == expected && within(reached, real, f.anyDepth)) return true;
  }
  *why = "it resolves to " + reached + ", outside the folders of this operation";
  return false;
}

bool isInside(const ResolvedPath& path, const std::vector<AllowedFolder>& folders, std::string* why) {
  for (const AllowedFolder& f : folders) {
    std::string real = allowedReal(f.devicePath);
    if (!real.empty() && within(path.realParent(), real, f.anyDepth)) return true;
  }
  *why = "outside the folders of this operation (it resolves to " + path.hostPath() + ")";
  return false;
}

bool isAllowedFolder(const OpenFolder& folder, const std::vector<AllowedFolder>& folders, std::string* why) {
  for (const AllowedFolder& f : folders) {
    std::string real = allowedReal(f.devicePath);
    if (!real.empty() && within(folder.realPath(), real, f.anyDepth)) return true;
  }
  *why = "not a folder of this operation (it resolves to " + folder.realPath() + ")";
  return false;
}

bool openOperationFolder(std::string_view deviceFolder, bool create, mode_t mode, OpenFolder* out, std::string* why,
                         int* err) {
  int ignored = 0;
  if (!err) err = &ignored;
  *err = EINVAL;
  deviceFolder = dropTrailingSlashes(deviceFolder);
  if (deviceFolder.empty() || deviceFolder.front() != '/') {
    *why = "not an absolute path";
    return false;
  }
  std::string rootReal = realPathOf(plat::root());
  if (rootReal.empty()) {
    *err = errno;
    *why = "the platform root cannot be resolved";
    return false;
  }
  int fd = ::open(rootReal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    *why = std::string("the platform root cannot be opened: ") + std::strerror(errno);
    return false;
  }
  std::string walked = rootReal == "/" ? std::string() : rootReal;
  size_t pos = 1;
  while (pos <= deviceFolder.size()) {
    size_t next = deviceFolder.find('/', pos);
    if (next == std::string_view::npos) next = deviceFolder.size();
    std::string name(deviceFolder.substr(pos, next - pos));
    pos = next + 1;
    if (name.empty()) continue;
    if (name == "." || name == "..") {
      ::close(fd);
      *why = "a dot component on the way";
      return false;
    }
    walked += '/';
    walked += name;
    int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        *err = errno;
        *why = "cannot make " + walked + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
      child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (child < 0) {
      *err = errno;
      // A link fails the no-follow open with ELOOP (or ENOTDIR): the path is not the folder.
      *why = walked + (errno == ELOOP || errno == ENOTDIR ? std::string(" is a link or not a folder")
                                                          : std::string(": ") + std::strerror(errno));
      ::close(fd);
      return false;
    }
    ::close(fd);
    fd = child;
  }
  if (mode != 0 && ::fchmod(fd, mode) != 0) {
    *err = errno;
    *why = "cannot set the mode of " + walked + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::close(fd);
  if (!out->open(walked.empty() ? rootReal : walked)) {
    *err = EAGAIN;
    *why = "the folder changed while it was checked";
    return false;
  }
  *err = 0;
  return true;
}

}  // namespace wdhelperd
