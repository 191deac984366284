#include "Helper/Daemon/HelperFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsUser.h"

namespace wdhelperd {
namespace {

constexpr int kMaxTreeDepth = 8;
constexpr size_t kMaxTreeEntries = 4096;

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

// Opens a regular file (not a link, and never blocking on a FIFO); -1 with errno otherwise.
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

plat::files::ReplaceOptions withMode(mode_t mode) {
  plat::files::ReplaceOptions options;
  options.mode = mode;
  return options;
}

}  // namespace

std::string mobileHome() { return ts::homeDirectoryForUser(ts::kMobileUserName).value_or("/var/mobile"); }
std::string wirelessHome() { return ts::homeDirectoryForUser(ts::kWirelessUserName).value_or("/var/wireless"); }

int writeFileAt(int folderFd, const std::string& name, const void* data, size_t size, mode_t mode) {
  return plat::files::replaceFile(plat::files::At::in(folderFd, name),
                                  std::string_view(static_cast<const char*>(data), size), withMode(mode));
}

int copyFileAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName,
               mode_t mode) {
  struct stat st{};
  plat::files::UniqueFd src(openRegular(fromFolderFd, fromName, &st));
  if (!src.valid()) return errno;
  return plat::files::replaceFile(
      plat::files::At::in(toFolderFd, toName),
      [&](int dst) {
        return readAll(src.get(), [&](const uint8_t* p, size_t n) {
          return plat::files::writeAll(dst, std::string_view(reinterpret_cast<const char*>(p), n));
        });
      },
      withMode(mode));
}

int readFileAt(int folderFd, const std::string& name, size_t limit, std::vector<uint8_t>* out) {
  std::string bytes;
  int err = plat::files::readFile(plat::files::At::in(folderFd, name), limit, &bytes, true);
  if (err == 0) out->assign(bytes.begin(), bytes.end());
  return err;
}

int copyTreeAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName) {
  if (::mkdirat(toFolderFd, toName.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  // The destination folder of each depth, each opened without following a link.
  std::vector<plat::files::UniqueFd> into;
  into.emplace_back(::openat(toFolderFd, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!into.back().valid()) return errno;
  int err = 0;
  plat::files::WalkLimits limits;
  limits.maxDepth = kMaxTreeDepth + 1;
  limits.maxEntries = kMaxTreeEntries;
  int walked = plat::files::walkTree(
      plat::files::At::in(fromFolderFd, fromName),
      [&](const plat::files::WalkEntry& e) {
        into.resize(static_cast<size_t>(e.depth));  // back out of the folders left behind
        const int to = into.back().get();
        if (S_ISDIR(e.status.st_mode)) {
          if (::mkdirat(to, e.name.c_str(), 0755) != 0 && errno != EEXIST) err = errno;
          if (err == 0) {
            into.emplace_back(::openat(to, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!into.back().valid()) err = errno;
          }
        } else if (S_ISREG(e.status.st_mode)) {
          err = copyFileAt(e.folderFd, e.name, to, e.name, 0644);
        }
        return err == 0 ? plat::files::WalkStep::kContinue : plat::files::WalkStep::kStop;
      },
      limits);
  return err != 0 ? err : walked;
}

}  // namespace wdhelperd
