#include "Platform/libhvutil/CappedLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Files/Files.h"

namespace hvu {

namespace {

constexpr unsigned kMaxKeep = 100;

uint64_t environmentNumber(const char* name, uint64_t fallback, uint64_t lowest) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (!end || *end != '\0' || n < lowest) return fallback;
  return n;
}

int openForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
}

}  // namespace

CappedLogFile::Limits CappedLogFile::limitsFromEnvironment() {
  Limits l;
  // A cap below a few lines would rotate on every line.
  l.maxBytes = environmentNumber("WD_LOG_FILE_MAX_BYTES", kDefaultMaxBytes, 4096);
  uint64_t keep = environmentNumber("WD_LOG_FILE_KEEP", kDefaultKeep, 0);
  l.keep = static_cast<unsigned>(keep > kMaxKeep ? kMaxKeep : keep);
  return l;
}

std::unique_ptr<CappedLogFile> CappedLogFile::open(const std::string& hostPath, Limits limits) {
  int fd = openForAppend(hostPath);
  if (fd < 0) return nullptr;
  struct stat st {};
  uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return std::unique_ptr<CappedLogFile>(new CappedLogFile(hostPath, fd, size, limits));
}

CappedLogFile::CappedLogFile(std::string path, int fd, uint64_t size, Limits limits)
    : fPath(std::move(path)), fLimits(limits), fFd(fd), fSize(size) {}

CappedLogFile::~CappedLogFile() {
  if (fFd >= 0) ::close(fFd);
}

void CappedLogFile::write(const char* data, size_t length) {
  std::lock_guard<std::mutex> lock(fLock);
  if (fFd < 0) return;
  // A file grown past the cap by others (or by an earlier run) is rotated before it grows more.
  if (fSize >= fLimits.maxBytes) rotateLocked();
  if (fFd < 0) return;
  if (plat::files::writeAll(fFd, std::string_view(data, length)) == 0) fSize += length;
  if (fSize >= fLimits.maxBytes) rotateLocked();
}

void CappedLogFile::rotateLocked() {
  using plat::files::At;
  auto name = [this](unsigned i) { return fPath + "." + std::to_string(i); };
  if (fLimits.keep == 0) {
    ::unlink(fPath.c_str());
  } else {
    ::unlink(name(fLimits.keep).c_str());
    for (unsigned i = fLimits.keep - 1; i >= 1; --i) {
      plat::files::renameNoReplace(At::host(name(i)), At::host(name(i + 1)));
    }
    // Not renamed (a file someone placed there): start over in the same file rather than append
    // without bound.
    if (plat::files::renameNoReplace(At::host(fPath), At::host(name(1))) != 0) {
      if (::ftruncate(fFd, 0) == 0) fSize = 0;
      return;
    }
  }
  int fd = openForAppend(fPath);
  ::close(fFd);  // without a new file, nothing more is written rather than rotate every line
  fFd = fd;
  fSize = 0;
}

}  // namespace hvu
