/*
 * Maps a shared surface for reading on the first bytes() call and unlocks it in the destructor, so
 * the pointer is good only while the object lives.
 */
#include "Vellumar/PlaquenData.h"

#include <limits>

namespace vellumar {

std::unique_ptr<PlaquenData> PlaquenData::initWithPlaquen(std::shared_ptr<plaquen::Surface> surface, uint32_t length) {
  if (!surface) return nullptr;
  const size_t allocation = surface->allocationSize();
  const uint32_t capped = allocation > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                             : static_cast<uint32_t>(allocation);
  // A length of 0, or one too large, means the whole allocation: 5000 asked of 4096 bytes gives
  // 4096.
  const uint32_t used = (length != 0 && length < allocation) ? length : capped;
  return std::unique_ptr<PlaquenData>(new PlaquenData(std::move(surface), used));
}

PlaquenData::~PlaquenData() {
  if (fBytes) {
    fSurface->unlockReadOnly();
    fBytes = nullptr;
  }
}

const void* PlaquenData::bytes() {
  if (!fBytes) {
    const void* base = nullptr;
    if (fSurface->lockReadOnly(&base) == 0) fBytes = base;
  }
  return fBytes;
}

}  // namespace vellumar
