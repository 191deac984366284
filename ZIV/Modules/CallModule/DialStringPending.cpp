#include "ZIV/Modules/CallModule/DialStringPending.h"

#include <mutex>

namespace {
std::mutex gLock;
uint32_t gPending = 0;
}  // namespace

uint32_t getDialStringPendingFlags() {
  std::lock_guard<std::mutex> held(gLock);
  return gPending;
}

void setDialStringPendingFlags(uint32_t bits) {
  std::lock_guard<std::mutex> held(gLock);
  gPending |= bits;
}

void clearDialStringPendingFlags(uint32_t bits) {
  std::lock_guard<std::mutex> held(gLock);
  gPending &= ~bits;
}
