#include "Helper/Daemon/HelperFiles.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Tessaline/TsUser.h"

namespace wdhelperd {
namespace {

constexpr int kMaxTreeDepth = 8;
constexpr size_t kMaxTreeEntries = 4096;

int writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Reads `fd` to its end, handing each chunk to `sink`, which answers 0 or an errno value that
// stops the reading.
template <typename Sink>
int readAll(int fd, Sink&& sink) {
  uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return 0;
    if (int err = sink(buf, static_cast<size_t>(r)); err != 0) return err;
  }
}

// A new temporary file in the folder; its name in `tempName`.
int createTemp(int folderFd, const std::string& name, std::string* tempName) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::string candidate(".");
    candidate.append(name, 0, 200);
    candidate += '.';
    candidate += suffix;
    int fd = ::openat(folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *tempName = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Finishes a temporary file: mode, flush, rename over `name`.
int commitTemp(int fd, int folderFd, const std::string& tempName, const std::string& name, mode_t mode) {
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(folderFd, tempName.c_str(), folderFd, name.c_str()) != 0) err = errno;
  if (err != 0) ::unlinkat(folderFd, tempName.c_str(), 0);
  return err;
}

int openRegular(int folderFd, const std::string& name, struct stat* st) {
  int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int copyTree(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName, int depth,
             size_t* entries) {
  if (depth > kMaxTreeDepth || ++*entries > kMaxTreeEntries) return E2BIG;
  int src = ::openat(fromFolderFd, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (src < 0) return errno;
  if (::mkdirat(toFolderFd, toName.c_str(), 0755) != 0 && errno != EEXIST) {
    int err = errno;
    ::close(src);
    return err;
  }
  int dst = ::openat(toFolderFd, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dst < 0) {
    int err = errno;
    ::close(src);
    return err;
  }
  DIR* dir = ::fdopendir(src);
  if (!dir) {
    int err = errno;
    ::close(src);
    ::close(dst);
    return err;
  }
  int err = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      err = copyTree(::dirfd(dir), name, dst, name, depth + 1, entries);
    } else if (S_ISREG(st.st_mode)) {
      if (++*entries > kMaxTreeEntries) err = E2BIG;
      else err = copyFileAt(::dirfd(dir), name, dst, name, 0644);
    }
    if (err != 0) break;
  }
  ::closedir(dir);
  ::close(dst);
  return err;
}

}  // namespace

std::string mobileHome() { return ts::homeDirectoryForUser(ts::kMobileUserName).value_or("/var/mobile"); }
std::string wirelessHome() { return ts::homeDirectoryForUser(ts::kWirelessUserName).value_or("/var/wireless"); }

int writeFileAt(int folderFd, const std::string& name, const void* data, size_t size, mode_t mode) {
  std::string temp;
  int fd = createTemp(folderFd, name, &temp);
  if (fd < 0) return errno;
  int err = writeAll(fd, static_cast<const uint8_t*>(data), size);
  if (err != 0) {
    ::close(fd);
    ::unlinkat(folderFd, temp.c_str(), 0);
    return err;
  }
  return commitTemp(fd, folderFd, temp, name, mode);
}

int copyFileAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName,
               mode_t mode) {
  struct stat st{};
  int src = openRegular(fromFolderFd, fromName, &st);
  if (src < 0) return errno;
  std::string temp;
  int dst = createTemp(toFolderFd, toName, &temp);
  if (dst < 0) {
    int err = errno;
    ::close(src);
    return err;
  }
  int err = readAll(src, [&](const uint8_t* p, size_t n) { return writeAll(dst, p, n); });
  ::close(src);
  if (err != 0) {
    ::close(dst);
    ::unlinkat(toFolderFd, temp.c_str(), 0);
    return err;
  }
  return commitTemp(dst, toFolderFd, temp, toName, mode);
}

int readFileAt(int folderFd, const std::string& name, size_t limit, std::vector<uint8_t>* out) {
  struct stat st{};
  int fd = openRegular(folderFd, name, &st);
  if (fd < 0) return errno;
  if (static_cast<size_t>(st.st_size) > limit) {
    ::close(fd);
    return EFBIG;
  }
  std::vector<uint8_t> bytes;
  int err = readAll(fd, [&](const uint8_t* p, size_t n) {
    if (bytes.size() + n > limit) return EFBIG;
    bytes.insert(bytes.end(), p, p + n);
    return 0;
  });
  ::close(fd);
  if (err == 0) *out = std::move(bytes);
  return err;
}

int copyTreeAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName) {
  size_t entries = 0;
  return copyTree(fromFolderFd, fromName, toFolderFd, toName, 0, &entries);
}

}  // namespace wdhelperd
