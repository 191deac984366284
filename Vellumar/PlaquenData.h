#pragma once
// Read-only bytes held in a shared graphics surface: the hardware coder's JPEG output, read
// without another copy. The surface is locked read-only when the bytes are first asked for and
// unlocked when the object goes. Not shared between requests.

#include <cstdint>
#include <memory>

#include "Platform/Plaquen/Plaquen.h"

namespace vellumar {

class PlaquenData {
 public:
  // Null without a surface. The length is `length` when that is non-zero and smaller than the
  // surface's allocation, else the allocation size.
  static std::unique_ptr<PlaquenData> initWithPlaquen(std::shared_ptr<plaquen::Surface> surface, uint32_t length);
  ~PlaquenData();
  PlaquenData(const PlaquenData&) = delete;
  PlaquenData& operator=(const PlaquenData&) = delete;

  uint32_t length() const { return fLength; }
  // Null when the surface cannot be mapped.
  const void* bytes();

 private:
  PlaquenData(std::shared_ptr<plaquen::Surface> surface, uint32_t length)
      : fSurface(std::move(surface)), fLength(length) {}

  std::shared_ptr<plaquen::Surface> fSurface;
  const void* fBytes = nullptr;
  uint32_t fLength;
};

}  // namespace vellumar
