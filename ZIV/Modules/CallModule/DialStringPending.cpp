#include "ZIV/Modules/CallModule/DialStringPending.h"

std::mutex gDialStringLock;
uint32_t gDialStringPendingFlags = 0;

uint32_t getDialStringPendingFlags() {
  std::lock_guard<std::mutex> held(gDialStringLock);
  return gDialStringPendingFlags;
}

void setDialStringPendingFlags(uint32_t bits) {
  std::lock_guard<std::mutex> held(gDialStringLock);
  gDialStringPendingFlags |= bits;
}

void clearDialStringPendingFlags(uint32_t bits) {
  std::lock_guard<std::mutex> held(gDialStringLock);
  gDialStringPendingFlags &= ~bits;
}
