/*
 * Keeps a surface in a memfd that is filled with pwrite and read through one shared mapping. The
 * first lock creates the mapping, nested locks get the same address, and the unlock that brings
 * the count to zero unmaps it, after which earlier base pointers are invalid.
 */
#include "Platform/Plaquen/Plaquen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace plaquen {

std::shared_ptr<Surface> Surface::create(size_t allocationSize) {
  if (allocationSize == 0) return nullptr;
  const int fd = ::memfd_create("plaquen", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::ftruncate(fd, static_cast<off_t>(allocationSize)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<Surface>(new Surface(fd, allocationSize));
}

Surface::~Surface() {
  if (fMapping) ::munmap(fMapping, fSize);
  ::close(fFd);
}

int Surface::write(size_t offset, const void* bytes, size_t length) {
  // Subtracts instead of adding so nothing wraps: offset 8 plus length SIZE_MAX - 3 would come to
  // 4 and pass.
  if (offset > fSize || length > fSize - offset) return EINVAL;
  const char* from = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fFd, from + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int Surface::lockReadOnly(const void** base) {
  std::lock_guard<std::mutex> held(fLock);
  if (!fMapping) {
    void* m = ::mmap(nullptr, fSize, PROT_READ, MAP_SHARED, fFd, 0);
    if (m == MAP_FAILED) return errno;
    fMapping = m;
  }
  // Counted only once the mapping exists, so a failed lock needs no unlock.
  ++fLocks;
  if (base) *base = fMapping;
  return 0;
}

int Surface::unlockReadOnly() {
  std::lock_guard<std::mutex> held(fLock);
  if (fLocks == 0) return EINVAL;
  if (--fLocks == 0) {
    ::munmap(fMapping, fSize);
    fMapping = nullptr;
  }
  return 0;
}

}  // namespace plaquen
