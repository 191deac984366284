#include "Source/ModelMask.h"

#include <atomic>

namespace {

std::atomic<uint32_t> gModelMask{0};

}  // namespace

bool modelMaskContains(uint32_t mask) {
  mask &= kModelMaskBits;
  return (gModelMask.load(std::memory_order_acquire) & mask) == mask;
}

void setModelMask(uint32_t mask) { gModelMask.store(mask & kModelMaskBits, std::memory_order_release); }

uint32_t getModelMask() { return gModelMask.load(std::memory_order_acquire); }
