#include "ZIV/TraceModuleExtreme/OstrelTraceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Root/PlatformRoot.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

OstrelTraceFile::OstrelTraceFile(std::string path, uint32_t capacity, uint32_t mode)
    : fPath(std::move(path)), fCapacity(capacity), fMode(mode) {
  // The ring index is a mask of the running total.
  ZIV_ASSERT(fCapacity != 0);
  ZIV_ASSERT(( fCapacity & ( fCapacity - 1 ) ) == 0);
  fBuffer = std::make_unique<uint8_t[]>(fCapacity);
}

OstrelTraceFile::~OstrelTraceFile() = default;

uint32_t OstrelTraceFile::write(const void* bytes, uint32_t length) {
  ZIV_ASSERT(getState() == kStateInMemory);
  const uint32_t free = getFreeSpace();
  uint32_t taken = length;
  if (length <= free) {
    fHeld += length;
  } else if (fMode & kOstrelTraceFileOverwrite) {
    fDropped += length - free;
    fHeld = fCapacity;
  } else {
    if (free == 0) return 0;
    fHeld = fCapacity;
    taken = free;
  }
  // Of a write longer than the ring only its last capacity's worth survives: copy just that.
  const auto* from = static_cast<const uint8_t*>(bytes);
  uint32_t skip = taken > fCapacity ? taken - fCapacity : 0;
  const uint32_t mask = fCapacity - 1;
  uint32_t index = (fTotal + skip) & mask;
  uint32_t left = taken - skip;
  from += skip;
  while (left > 0) {
    uint32_t chunk = std::min(left, fCapacity - index);
    std::memcpy(fBuffer.get() + index, from, chunk);
    from += chunk;
    left -= chunk;
    index = (index + chunk) & mask;
  }
  fTotal += taken;
  return taken;
}

bool OstrelTraceFile::writeToDisk() {
  ZIV_ASSERT(getState() != kStateInDisk);
  const std::string hostPath = plat::path(fPath);
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    HVU_LOG(traceLogger(), 40, "Opening %s failed, errno = %s\n", fPath.c_str(), std::strerror(errno));
    return false;
  }
  const uint32_t start = fDropped & (fCapacity - 1);
  const uint32_t first = std::min(fHeld, fCapacity - start);
  bool written = TraceWriteAll(fd, fBuffer.get() + start, first, fPath) &&
                 TraceWriteAll(fd, fBuffer.get(), fHeld - first, fPath);
  int err = errno;
  if (!written) {
    ::close(fd);
    HVU_LOG(traceLogger(), 40, "Writing to %s failed. errno = %d\n", fPath.c_str(), err);
    return false;
  }
  setState(kStateInDisk);
  fBuffer.reset();
  ::close(fd);
  return true;
}
