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
  // A file grown past the cap by others (or by an earlier run) is rotated before it grows more.
  if (fFd >= 0 && fSize >= fLimits.maxBytes) rotateLocked();
  while (fFd >= 0 && length > 0) {
    // Lines come in batches: the batch is cut after the line that reaches the cap.
    size_t room = static_cast<size_t>(fLimits.maxBytes - fSize);
    size_t chunk = length;
    if (room < length) {
      const void* nl = std::memchr(data + room - 1, '\n', length - (room - 1));
      if (nl) chunk = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
    }
    if (plat::files::writeAll(fFd, std::string_view(data, chunk)) != 0) return;
    fSize += chunk;
    data += chunk;
    length -= chunk;
    if (fSize >= fLimits.maxBytes) rotateLocked();
  }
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
