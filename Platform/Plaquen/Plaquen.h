#pragma once
// Shared graphics surfaces: an anonymous shared memory file (memfd_create) of a fixed allocation
// size that a producer fills and a consumer maps.
//
//   auto surface = plaquen::Surface::create(bytes.size());
//   surface->write(0, bytes.data(), bytes.size());
//   const void* base = nullptr;
//   if (surface->lockReadOnly(&base) == 0) { ... ; surface->unlockReadOnly(); }
//
// A read-only lock maps the whole surface read-only (locks nest; the last unlock unmaps it).
// Results are 0 or an errno value.

#include <cstddef>
#include <memory>
#include <mutex>

namespace plaquen {

class Surface {
 public:
  // Null when the memory cannot be had (or the size is 0).
  static std::shared_ptr<Surface> create(size_t allocationSize);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  size_t allocationSize() const { return fSize; }
  // Copies `length` bytes in at `offset`; EINVAL past the allocation.
  int write(size_t offset, const void* bytes, size_t length);
  int lockReadOnly(const void** base);
  // EINVAL without a lock.
  int unlockReadOnly();

 private:
  Surface(int fd, size_t size) : fFd(fd), fSize(size) {}

  const int fFd;
  const size_t fSize;
  std::mutex fLock;
  void* fMapping = nullptr;
  size_t fLocks = 0;
};

}  // namespace plaquen
